#include "platform/system_error.h"

#include <cstring>

namespace velsa::platform {

std::string systemErrorText(int code) {
    return std::strerror(code);
}

} // namespace velsa::platform
