// How the product's windows behave on the desktop: borderless and always on top, moved by
// dragging anywhere on them, placed 10 pixels from the bottom-right of the work area or
// centred on their owner.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace nv {

inline constexpr int kScreenEdgeMargin = 10;

// Borderless and always on top (keeps the window's other flags).
void MakeBorderlessOnTop(QWidget* window);

// The top-left corner of a window of that size, margin pixels from the right and bottom
// edges of the available area.
QPoint BottomRightPosition(const QSize& size, const QRect& available, int margin = kScreenEdgeMargin);
// Moves the window there on its screen's available area (the primary screen before it is
// shown).
void PlaceBottomRight(QWidget* window, int margin = kScreenEdgeMargin);
// Centres the window on its owner, or on the available area of the screen without one.
void CenterOn(QWidget* window, const QWidget* owner);

// Moves its window when the mouse drags any part of it that is not a control: the window
// itself, its panels and labels, the header bar. Buttons, edit boxes, lists and widgets with
// the property "nvNoDrag" keep their own mouse handling. Children added later are covered
// too. Owned by the window.
class TDragMover : public QObject {
    Q_OBJECT
public:
    static TDragMover* Install(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TDragMover(QWidget* window);
    void Watch(QWidget* widget);
    static bool IsControl(const QWidget* widget);

    QWidget* window_;
    bool dragging_ = false;
    QPoint pressGlobal_;
    QPoint windowStart_;
};

}  // namespace nv
