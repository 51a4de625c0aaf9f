#pragma once
// A write that the controller acknowledged is no proof that it holds what was sent: after each
// write the settings are read back and compared, value by value through the parameter model.
#include <string>
#include <string_view>
#include <vector>

#include "params/parameter_list.h"
#include "params/settings_diff.h"

class DeviceInterface;

namespace velsa::safety {

struct VerifyOutcome {
    int readResult = 1;                               // the read-back's result; <= 0: nothing to compare
    std::string readBack;                             // the controller's text (cp1251)
    std::vector<params::ValueDifference> differences; // left: written, right: the controller's
    bool readFailed() const { return readResult <= 0; }
    bool ok() const { return !readFailed() && differences.empty(); }
};

// Reads the settings back and compares them with the text that was written; both texts are read
// into copies of `description`.
VerifyOutcome verifyWrittenSettings(DeviceInterface& device, const params::ParameterList& description,
                                    std::string_view written);

} // namespace velsa::safety
