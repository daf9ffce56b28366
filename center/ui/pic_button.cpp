/*
 * Implements a custom-painted picture button. Mouse events update the shown state, the down flag
 * and the button's group. Each repaint picks the picture for the current state through the
 * fallbacks, draws it scaled, nine-piece or unscaled, and then draws any child labels and the
 * text. SetDown first asks down siblings of the same group to let go, and SetDownState moves the
 * shown state to its down or up twin and emits downChanged. Every setter calls update so the
 * change is painted.
 */
#include "center/ui/pic_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "center/ui/pic_cache.h"

namespace nv {

QFont TPicBtnUTF8::DefaultFont() {
    QFont font;
    // The families are tried in order, so the font still resolves where the first one is missing.
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPointSize(8);
    font.setBold(true);
    return font;
}

TPicBtnUTF8::TPicBtnUTF8(QWidget* parent)
    : QWidget(parent), font_(DefaultFont()), textColor_(0x34, 0x51, 0x7D), clearColor_(0xF0, 0xF0, 0xF0) {
    // Mouse tracking lets mouseMoved fire with no button held, and WA_Hover supplies enter and
    // leave repaints.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

void TPicBtnUTF8::SetPic(TPicState state, const QString& path) {
    // An empty path stores a null pixmap, which PictureFor treats as having no picture.
    SetPicture(state, path.isEmpty() ? QPixmap() : TPicCache::Instance().Get(path));
}

void TPicBtnUTF8::SetPicture(TPicState state, const QPixmap& picture) {
    pics_[Index(state)] = picture;
    update();
}

QPixmap TPicBtnUTF8::PictureFor(TPicState state) const {
    auto own = [this](TPicState s) { return pics_[Index(s)]; };
    QPixmap picture = own(state);
    if (!picture.isNull()) return picture;
    switch (state) {
        case TPicState::OverDown:
            picture = own(TPicState::Down);
            break;
        case TPicState::PressDown:
            picture = own(TPicState::Press);
            break;
        default:
            break;
    }
    // A chain that ends in null returns the normal picture; for example, OverDown with neither its
    // own picture nor a Down picture gives Normal, which may itself be null.
    return picture.isNull() ? own(TPicState::Normal) : picture;
}

void TPicBtnUTF8::SetText(const QString& text) {
    text_ = text;
    update();
}
void TPicBtnUTF8::SetTextFont(const QFont& font) {
    font_ = font;
    update();
}
void TPicBtnUTF8::SetTextColor(const QColor& color) {
    textColor_ = color;
    update();
}
void TPicBtnUTF8::SetTextOffset(int offset) {
    textOffset_ = offset;
    update();
}
void TPicBtnUTF8::SetTextOffsetX(int offset) {
    textOffsetX_ = offset;
    update();
}
void TPicBtnUTF8::SetTextCenter(bool on) {
    textCenter_ = on;
    update();
}
void TPicBtnUTF8::SetClearColor(const QColor& color) {
    clearColor_ = color;
    update();
}
void TPicBtnUTF8::SetTransparent(bool on) {
    transparent_ = on;
    update();
}
void TPicBtnUTF8::SetLabelsDraw(bool on) {
    labelsDraw_ = on;
    update();
}
void TPicBtnUTF8::SetStretchDisable(bool on) {
    stretchDisable_ = on;
    update();
}
void TPicBtnUTF8::SetStretchType(TStretchType type) {
    stretchType_ = type;
    update();
}
void TPicBtnUTF8::SetStretchRect(int left, int top, int right, int bottom) {
    stretchLeft_ = left;
    stretchTop_ = top;
    stretchRight_ = right;
    stretchBottom_ = bottom;
    update();
}

QSize TPicBtnUTF8::sizeHint() const {
    const QPixmap& normal = pics_[Index(TPicState::Normal)];
    return normal.isNull() ? QWidget::sizeHint() : normal.size();
}

// Disabled overrides the mouse and down state without changing state_, so re-enabling the button
// restores what it showed before.
TPicState TPicBtnUTF8::State() const { return isEnabled() ? state_ : TPicState::Disabled; }

void TPicBtnUTF8::ShowState(TPicState state) {
    if (state_ == state) return;
    state_ = state;
    update();
}

// The down flag moves the shown state to its twin (normal <-> down, over <-> over while
// down, pressed <-> pressed while down).
void TPicBtnUTF8::SetDownState(bool down) {
    // The early return means downChanged fires only on a real change.
    if (down_ == down) return;
    down_ = down;
    switch (state_) {
        case TPicState::Normal:
        case TPicState::Down:
            ShowState(down ? TPicState::Down : TPicState::Normal);
            break;
        case TPicState::Over:
        case TPicState::OverDown:
            ShowState(down ? TPicState::OverDown : TPicState::Over);
            break;
        case TPicState::Press:
        case TPicState::PressDown:
            ShowState(down ? TPicState::PressDown : TPicState::Press);
            break;
        case TPicState::Disabled:
            break;
    }
    update();
    emit downChanged(down_);
}

bool TPicBtnUTF8::LetGoOfGroup() {
    // A negative index or no parent means there is no group to ask. Index 0 still forms a group
    // here, even though it toggles on a click like an ungrouped button.
    if (groupIndex_ < 0 || parentWidget() == nullptr) return true;
    const auto siblings = parentWidget()->findChildren<TPicBtnUTF8*>(Qt::FindDirectChildrenOnly);
    for (TPicBtnUTF8* sibling : siblings) {
        // Down siblings are asked in order and released one at a time, so a later refusal leaves
        // the earlier ones released. For example, if A in group 2 is down and B is set down, A's
        // check decides whether B may become down.
        if (sibling == this || sibling->groupIndex_ != groupIndex_ || !sibling->down_) continue;
        if (sibling->checkLeaveDown_ && !sibling->checkLeaveDown_(sibling)) return false;
        sibling->SetDownState(false);
    }
    return true;
}

void TPicBtnUTF8::SetDown(bool down) {
    // Releasing a button never consults the group.
    if (down && !LetGoOfGroup()) return;
    SetDownState(down);
}

void TPicBtnUTF8::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    ShowState(down_ ? TPicState::OverDown : TPicState::Over);
    emit mouseEntered();
}

void TPicBtnUTF8::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    ShowState(down_ ? TPicState::Down : TPicState::Normal);
    emit mouseLeft();
}

void TPicBtnUTF8::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    emit mouseMoved(event->position().toPoint());
}

void TPicBtnUTF8::mousePressEvent(QMouseEvent* event) {
    // mousePressed is emitted for every mouse button before the left button is filtered out.
    emit mousePressed(event->button(), event->position().toPoint());
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Marks the press so that only a release following a press on this button counts as a click.
    pressedHere_ = true;
    ShowState(down_ ? TPicState::PressDown : TPicState::Press);
    event->accept();
}

void TPicBtnUTF8::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // A right release emits its two signals and returns, without base handling or any state
    // change.
    if (event->button() == Qt::RightButton) {
        emit mouseReleased(event->button(), pos);
        emit rightButtonUp(pos);
        return;
    }
    if (event->button() != Qt::LeftButton || !pressedHere_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressedHere_ = false;
    const bool inside = rect().contains(pos);
    // A group index of 0 or less toggles the button, while a positive group only sets it down, so
    // clicking a down button in that group leaves it down.
    if (inside && canBeDown_) {
        if (groupIndex_ <= 0) {
            SetDown(!down_);
        } else if (!down_) {
            SetDown(true);
        }
    }
    if (inside) {
        ShowState(down_ ? TPicState::Down : TPicState::Over);
    } else {
        ShowState(down_ ? TPicState::Down : TPicState::Normal);
    }
    emit mouseReleased(event->button(), pos);
    // clicked fires only when the release is inside the button after a left press that began on
    // it.
    if (inside) emit clicked();
}

void TPicBtnUTF8::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap picture = PictureFor(State());
    // The clear colour is filled when there is no picture or stretching is off, unless the button
    // is transparent.
    if ((picture.isNull() || stretchDisable_) && !transparent_) painter.fillRect(rect(), clearColor_);
    if (!picture.isNull()) PaintPicture(painter, picture);
    if (labelsDraw_) PaintLabels(painter);
    PaintText(painter);
}

void TPicBtnUTF8::PaintPicture(QPainter& painter, const QPixmap& picture) {
    if (stretchDisable_) {
        // Unstretched pictures are right-aligned unless the text is centred or offset; for a
        // 100-pixel button with a 16-pixel picture, x is 84.
        const int x = (textCenter_ || textOffsetX_ != 0) ? 0 : width() - picture.width();
        painter.drawPixmap(x, 0, picture);
        return;
    }
    switch (stretchType_) {
        case TStretchType::stNormal:
            // stNormal scales the whole picture to the button with smoothing.
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(rect(), picture);
            break;
        case TStretchType::stRect:
            PaintNinePieces(painter, picture);
            break;
        case TStretchType::stRectRepeatBorder:
            break;  // declared for window definitions; no window uses it and it draws nothing
    }
}

// Cuts the picture and the button by the same margins: corners unscaled, edges stretched
// along, the centre both ways.
void TPicBtnUTF8::PaintNinePieces(QPainter& painter, const QPixmap& picture) {
    // For a 30-pixel picture with left 5 and right -5, the source columns are 0–5, 5–25 and 25–30;
    // in a 100-pixel button they become 0–5, 5–95 and 95–100, so the middle 20 pixels stretch to
    // 90.
    const int srcX[4] = {0, stretchLeft_, picture.width() + stretchRight_, picture.width()};
    const int srcY[4] = {0, stretchTop_, picture.height() + stretchBottom_, picture.height()};
    const int dstX[4] = {0, stretchLeft_, width() + stretchRight_, width()};
    const int dstY[4] = {0, stretchTop_, height() + stretchBottom_, height()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRect source(srcX[col], srcY[row], srcX[col + 1] - srcX[col], srcY[row + 1] - srcY[row]);
            const QRect target(dstX[col], dstY[row], dstX[col + 1] - dstX[col], dstY[row + 1] - dstY[row]);
            // Pieces with no size are skipped; a margin of 0, for example, leaves an empty first
            // column.
            if (source.isEmpty() || target.isEmpty()) continue;
            painter.drawPixmap(target, picture, source);
        }
    }
}

void TPicBtnUTF8::PaintLabels(QPainter& painter) {
    // The labels still exist after being hidden, so every paint draws them again from their
    // geometry and text.
    const auto labels = findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        painter.save();
        painter.setFont(label->font());
        painter.setPen(label->palette().color(QPalette::WindowText));
        painter.drawText(label->geometry(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
        painter.restore();
        label->hide();
    }
}

void TPicBtnUTF8::PaintText(QPainter& painter) {
    if (text_.isEmpty()) return;
    painter.setFont(font_);
    painter.setPen(isEnabled() ? textColor_ : DisabledTextColor());
    const QFontMetrics metrics(font_);
    const int lineHeight = metrics.height();
    // The first line is centred on the button's height and later lines follow below it; for a
    // height of 40 and a line height of 13, the tops are 14 and 27.
    const QStringList lines = text_.split('|');
    const int left = textOffsetX_;
    // Each line spans from the x offset to the right edge, and centring happens within that span.
    const int span = width() - left;
    for (int i = 0; i < lines.size(); ++i) {
        const int top = i * lineHeight + textOffset_ + height() / 2 - lineHeight / 2;
        const QRect line(left, top, span, lineHeight);
        painter.drawText(line, (textCenter_ ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop, lines[i]);
    }
}

}  // namespace nv
