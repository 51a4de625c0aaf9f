/*
 * Turns the error code of a failed serial-port open into text for the user, in English through
 * portOpenProblem and in Russian through portOpenProblemRu. Permission errors get advice to join
 * the dialout group, and a busy port gets a hint that another program holds it. Other codes fall
 * back to systemErrorText.
 */
#include <cerrno>
#include <string>

#include "platform/serial_handle.h"
#include "platform/system_error.h"

namespace velsa::platform {

namespace {
// Both languages print this one command, so their advice stays the same.
const char* const kDialout = "sudo usermod -aG dialout $USER";
}

std::string portOpenProblem(int err) {
    switch (err) {
    // EACCES and EPERM both mean the user lacks rights, so they get the same advice.
    case EACCES:
    case EPERM:
        return systemErrorText(err) + "; add your user to the group dialout (" + kDialout +
               ") and log in again";
    case EBUSY:
        return systemErrorText(err) +
               "; another program holds the port (on Linux usually ModemManager, which probes USB modems: "
               "stop it or make it leave the port alone)";
    default:
        return systemErrorText(err);
    }
}

std::string portOpenProblemRu(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return std::string("Нет доступа к порту: добавьте пользователя в группу dialout (") + kDialout +
               ") и войдите в систему заново.";
    case EBUSY:
        return "Порт занят другой программой (в Linux обычно это ModemManager, который опрашивает "
               "USB-модемы).";
    // Only the Russian text has a not-found case; in English, systemErrorText already names it.
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "Порт не найден: устройство не подключено.";
    default:
        return "Порт не открывается: " + systemErrorText(err);
    }
}

} // namespace velsa::platform
