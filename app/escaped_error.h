#pragma once
// An exception that escapes an event handler is shown in the error box and the program goes on.
#include <exception>

namespace velsa::app {

// The box for an escaped error; nullptr: an error without a text of its own.
void showEscapedError(const char* what);

// Runs `handler`; what escapes it is shown in the box. For toolkits whose event dispatch an
// exception must not cross (a Win32 window procedure).
template <class Handler> void runGuarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showEscapedError(e.what());
    } catch (...) {
        showEscapedError(nullptr);
    }
}

} // namespace velsa::app
