#include <string>

#include <windows.h>

#include "platform/serial_handle.h"
#include "platform/system_error.h"

namespace velsa::platform {

// Windows refuses a second, unshared open of a port with "access denied": the port is held elsewhere.
std::string portOpenProblem(int err) {
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)
        return systemErrorText(err) + "; another program holds the port";
    return systemErrorText(err);
}

std::string portOpenProblemRu(int err) {
    switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "Порт занят другой программой.";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "Порт не найден: устройство не подключено.";
    default:
        return "Порт не открывается: " + systemErrorText(err);
    }
}

} // namespace velsa::platform
