// TPicBtnUTF8: the picture button of every window's frame and of the center's tab and link
// buttons. A custom-drawn control with a Unicode text and a picture for each state:
//   normal "Pic", mouse over "PicOver", pressed "PicPress", down "PicDown", over while down
//   "PicOverDown", pressed while down "PicPressDown", disabled "PicDisabled".
// A state without its own picture falls back: over while down -> down -> normal; pressed
// while down -> pressed -> normal; over, down, disabled -> normal.
//
// Down and groups: a button that can be down toggles on a click when its group index is 0
// or less, and otherwise becomes down unless it already is. Setting a button down with a
// group index of 0 or more first asks the down sibling of the same parent and group
// (CheckLeaveDown); when it refuses nothing changes, otherwise it is released. DownChanged
// runs when a button's down state changes.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

namespace nv {

enum class TPicState { Normal = 0, Over, Press, Down, OverDown, PressDown, Disabled };
inline constexpr int kPicStateCount = 7;

enum class TStretchType { stNormal, stRect, stRectRepeatBorder };

class TPicBtnUTF8 : public QWidget {
    Q_OBJECT
public:
    explicit TPicBtnUTF8(QWidget* parent = nullptr);

    // Pictures by path through the picture cache (an empty path: none), or given directly.
    void SetPic(TPicState state, const QString& path);
    void SetPicture(TPicState state, const QPixmap& picture);
    QPixmap Picture(TPicState state) const { return pics_[Index(state)]; }
    // The picture painted for a state, after the fallbacks.
    QPixmap PictureFor(TPicState state) const;

    // "Text": lines separated by "|".
    void SetText(const QString& text);
    QString Text() const { return text_; }
    // The font and its colour (default: bold "MS Sans Serif" 8 points, RGB 34 51 7D).
    void SetTextFont(const QFont& font);
    QFont TextFont() const { return font_; }
    void SetTextColor(const QColor& color);
    QColor TextColor() const { return textColor_; }
    void SetTextOffset(int offset);
    void SetTextOffsetX(int offset);
    void SetTextCenter(bool on);
    int TextOffset() const { return textOffset_; }
    int TextOffsetX() const { return textOffsetX_; }
    bool TextCenter() const { return textCenter_; }

    void SetDown(bool down);
    bool Down() const { return down_; }
    void SetCanBeDown(bool on) { canBeDown_ = on; }
    bool CanBeDown() const { return canBeDown_; }
    void SetGroupIndex(int index) { groupIndex_ = index; }
    int GroupIndex() const { return groupIndex_; }
    // Asked when this button is down and a sibling of its group is to become down: true lets
    // it go. Unset: it always lets go.
    void SetCheckLeaveDown(std::function<bool(TPicBtnUTF8*)> check) { checkLeaveDown_ = std::move(check); }

    void SetClearColor(const QColor& color);
    QColor ClearColor() const { return clearColor_; }
    void SetTransparent(bool on);
    bool Transparent() const { return transparent_; }
    // Child labels are drawn into the button (their own font and bounds) and hidden.
    void SetLabelsDraw(bool on);
    void SetStretchDisable(bool on);
    void SetStretchType(TStretchType type);
    // StretchRectLeft/Top from the left and top edges; Right/Bottom added to the picture's
    // width and height (0 or negative).
    void SetStretchRect(int left, int top, int right, int bottom);

    // Inside layouts: the size of the normal picture (when there is one).
    QSize sizeHint() const override;

    // The state shown now (a disabled button always shows TPicState::Disabled).
    TPicState State() const;

    // Disabled text colour, RGB AA B7 C8.
    static QColor DisabledTextColor() { return QColor(0xAA, 0xB7, 0xC8); }
    static QFont DefaultFont();

signals:
    void clicked();
    void downChanged(bool down);
    void mouseEntered();
    void mouseLeft();
    void mouseMoved(QPoint pos);
    void mousePressed(Qt::MouseButton button, QPoint pos);
    void mouseReleased(Qt::MouseButton button, QPoint pos);
    void rightButtonUp(QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static int Index(TPicState state) { return static_cast<int>(state); }
    bool LetGoOfGroup();
    void SetDownState(bool down);
    void ShowState(TPicState state);
    void PaintPicture(QPainter& painter, const QPixmap& picture);
    void PaintNinePieces(QPainter& painter, const QPixmap& picture);
    void PaintLabels(QPainter& painter);
    void PaintText(QPainter& painter);

    std::array<QPixmap, kPicStateCount> pics_;
    QString text_;
    QFont font_;
    QColor textColor_;
    int textOffset_ = 0;
    int textOffsetX_ = 0;
    bool textCenter_ = true;
    bool down_ = false;
    bool canBeDown_ = false;
    int groupIndex_ = -1;
    std::function<bool(TPicBtnUTF8*)> checkLeaveDown_;
    QColor clearColor_;
    bool transparent_ = false;
    bool labelsDraw_ = false;
    bool stretchDisable_ = false;
    TStretchType stretchType_ = TStretchType::stNormal;
    int stretchLeft_ = 0, stretchTop_ = 0, stretchRight_ = 0, stretchBottom_ = 0;
    TPicState state_ = TPicState::Normal;  // the state of the mouse and the down flag
    bool pressedHere_ = false;
};

}  // namespace nv
