#include "ui/qt/common/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace velsa::ui {

void placeOnScreen(QWidget& window, const QWidget* owner) {
    if (owner && (!owner->isVisible() || owner->isMinimized()))
        owner = nullptr;
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame's size: the platform's when it says (the window made, not yet shown), else the
    // owner's frame, which the window will get too.
    window.winId();
    QSize frame;
    if (const QWindow* handle = window.windowHandle(); handle && !handle->frameMargins().isNull()) {
        const QMargins m = handle->frameMargins();
        frame = QSize(m.left() + m.right(), m.top() + m.bottom());
    } else if (owner) {
        frame = owner->frameGeometry().size() - owner->size();
    }
    const QSize room(std::max(1, area.width() - frame.width()), std::max(1, area.height() - frame.height()));
    const QSize size = window.size().boundedTo(room);
    if (size != window.size()) {
        window.setMinimumSize(window.minimumSize().boundedTo(size));
        window.resize(size);
    }
    QRect placed(QPoint(), size + frame);
    placed.moveCenter(owner ? owner->frameGeometry().center() : area.center());
    const int x =
        std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() + 1 - placed.width()));
    const int y =
        std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height()));
    window.move(x, y);
}

} // namespace velsa::ui
