/*
 * Reads the settings back from the device and, only when that read succeeds, compares them with
 * the written text value by value.
 */
#include "safety/verify.h"

#include "device/device.h"

namespace velsa::safety {

VerifyOutcome verifyWrittenSettings(DeviceInterface& device, const params::ParameterList& description,
                                    std::string_view written) {
    VerifyOutcome out;
    out.readResult = device.readSettings(out.readBack);
    if (out.readFailed())
        return out;
    out.differences = params::differingValues(description, written, out.readBack);
    return out;
}

} // namespace velsa::safety
