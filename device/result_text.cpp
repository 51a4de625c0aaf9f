/*
 * Turns a negative result of the device object into an English sentence naming the port, with the
 * system's reason for an open failure when openError is known.
 */
#include "device/result_text.h"

#include "platform/serial_handle.h"

namespace velsa::device {

std::string describeResult(int result, const std::string& port, int openError) {
    switch (result) {
    case -1:
        if (openError != 0)
            return "cannot open port " + port + ": " + platform::portOpenProblem(openError);
        return "cannot open port " + port;
    case -2:
        return "no reply from the controller on " + port + " in time";
    case -3:
        return "unexpected reply from the controller on " + port;
    case -4:
        return "the request is too long to send; nothing was sent to " + port;
    default:
        // Codes other than -1 to -4, positive ones included, land here with their number.
        return "the controller on " + port + " did not confirm (result " + std::to_string(result) + ")";
    }
}

} // namespace velsa::device
