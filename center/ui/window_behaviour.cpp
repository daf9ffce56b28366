/*
 * Positions and moves frameless windows. Placement helpers compute a target corner from the frame
 * size and either the screen's available area or the owner's frame. TDragMover installs itself as
 * an event filter on the window and on every descendant, including those added later, then turns
 * left-button drags on non-control widgets into window moves. It never consumes an event.
 */
#include "center/ui/window_behaviour.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

namespace nv {

void MakeBorderlessOnTop(QWidget* window) {
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

QPoint BottomRightPosition(const QSize& size, const QRect& available, int margin) {
    // With available area (0,0,1920,1040), a size of 300x200 and margin 10, this gives (1610,830).
    return QPoint(available.x() + available.width() - size.width() - margin,
                  available.y() + available.height() - size.height() - margin);
}

namespace {
QRect AvailableArea(const QWidget* window) {
    // Uses the primary screen when the window has no screen yet, and a fixed 1024x768 area when
    // there is no screen at all.
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}
}  // namespace

void PlaceBottomRight(QWidget* window, int margin) {
    window->move(BottomRightPosition(window->frameGeometry().size(), AvailableArea(window), margin));
}

void CenterOn(QWidget* window, const QWidget* owner) {
    const QRect area = owner != nullptr ? owner->frameGeometry() : AvailableArea(window);
    const QSize size = window->frameGeometry().size();
    // Integer halves: on an owner frame of (100,100,800,600), a 400x300 window goes to (300,250).
    // A larger window gets a negative offset and overhangs evenly.
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

// Parented to the window, so Qt deletes it with the window and the caller need not keep the
// pointer.
TDragMover* TDragMover::Install(QWidget* window) { return new TDragMover(window); }

TDragMover::TDragMover(QWidget* window) : QObject(window), window_(window) { Watch(window); }

bool TDragMover::IsControl(const QWidget* widget) {
    if (widget->property("nvNoDrag").toBool()) return true;
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
        qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
        qobject_cast<const QAbstractScrollArea*>(widget)) {
        return true;
    }
    // A label with links or selectable text handles its own clicks.
    auto* label = qobject_cast<const QLabel*>(widget);
    return label != nullptr && label->textInteractionFlags() != Qt::NoTextInteraction;
}

void TDragMover::Watch(QWidget* widget) {
    // A press goes to the child under the cursor, not to the window, so every descendant needs the
    // filter.
    widget->installEventFilter(this);
    const auto children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) Watch(child);
}

bool TDragMover::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    switch (event->type()) {
        case QEvent::ChildAdded: {
            auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
            if (child != nullptr) Watch(child);
            return false;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The check applies to the widget that received the press, so a drag started on a
            // panel next to a button still moves the window.
            if (mouse->button() != Qt::LeftButton || IsControl(widget)) return false;
            dragging_ = true;
            pressGlobal_ = mouse->globalPosition().toPoint();
            // The press point and window origin are kept and each move is computed from them, so
            // no error builds up over many moves.
            windowStart_ = window_->pos();
            return false;  // the widget still sees its press (a picture button's events run)
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Also requires the left button to still be down, so a release delivered elsewhere
            // ends the drag on the next move.
            if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) return false;
            // With the window at (500,300), a press at (600,320) and the mouse at (650,340), the
            // window moves to (550,320).
            window_->move(windowStart_ + mouse->globalPosition().toPoint() - pressGlobal_);
            return false;
        }
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            return false;
        default:
            return false;
    }
}

}  // namespace nv
