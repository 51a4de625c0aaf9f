#pragma once
// Where a window opens: within the screen, centred on the window that opened it.
class QWidget;

namespace velsa::ui {

// Fits a top-level window into the available area of its owner's screen (without an owner, its
// own), the layout following the size, and centres it on the owner (without one, on that area).
// Called as the window is about to be shown.
void placeOnScreen(QWidget& window, const QWidget* owner);

} // namespace velsa::ui
