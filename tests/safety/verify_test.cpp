// The check after a write: what the controller kept, compared with what was written.
#include "safety/verify.h"
#include "safety_support.h"

#include <gtest/gtest.h>

namespace velsa::safety::test {
namespace {

class VerifyOnController : public OnController {
protected:
    const params::ParameterList description;
};

TEST_F(VerifyOnController, AControllerThatKeptTheTextPasses) {
    const std::string written = "MicLevel=12\nAutoStart=24\n";
    ASSERT_EQ(device->writeSettings(written), 1);
    const VerifyOutcome v = verifyWrittenSettings(*device, description, written);
    EXPECT_TRUE(v.ok());
    EXPECT_EQ(v.readBack, written);
}

TEST_F(VerifyOnController, AcknowledgedButNotKeptIsCaughtKeyByKey) {
    sim.setSettings("MicLevel=3\nNameBT=Old\n");
    sim.setFaults({.keepsOldSettings = true});
    const std::string written = "MicLevel=12\nNameBT=Old\nAutoStart=24\n";
    ASSERT_EQ(device->writeSettings(written), 1); // the controller says yes
    const VerifyOutcome v = verifyWrittenSettings(*device, description, written);
    EXPECT_FALSE(v.ok());
    EXPECT_FALSE(v.readFailed());
    std::vector<std::string> got;
    for (const auto& d : v.differences)
        got.push_back(d.key + ": " + d.left + " / " + d.right);
    std::vector<std::string> expected;
    for (const auto& p : description.parameters()) {
        if (p.key == "MicLevel")
            expected.push_back("MicLevel: 12 / 3");
        if (p.key == "AutoStart")
            expected.push_back("AutoStart: 24 / 0");
    }
    EXPECT_EQ(got, expected);
}

TEST_F(VerifyOnController, AReadBackThatFailsIsNoPass) {
    sim.setFaults({.dropNth = 2}); // the write is answered, the read-back is not
    device->setReplyTimeout(100);
    ASSERT_EQ(device->writeSettings("MicLevel=12\n"), 1);
    const VerifyOutcome v = verifyWrittenSettings(*device, description, "MicLevel=12\n");
    EXPECT_TRUE(v.readFailed());
    EXPECT_FALSE(v.ok());
    EXPECT_TRUE(v.differences.empty());
}

} // namespace
} // namespace velsa::safety::test
