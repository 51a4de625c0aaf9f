#pragma once
// An exception that escapes an event handler is shown in the error box and the program goes on; for
// toolkits whose event dispatch an exception must not cross (a Win32 window procedure).
#include <exception>

#include "app/core/common_texts.h"

namespace velsa::app {

// Runs `handler`; what escapes it is shown in the error box.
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
