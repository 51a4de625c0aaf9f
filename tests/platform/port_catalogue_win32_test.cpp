// The COM names offered and scanned, and the device paths made of them.
#include "platform/port_catalogue.h"
#include "platform/serial_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velsa::platform {
namespace {

std::vector<std::string> comNames(int first, int last) {
    std::vector<std::string> names;
    for (int n = first; n <= last; ++n)
        names.push_back("COM" + std::to_string(n));
    return names;
}

TEST(ComPortCatalogue, OffersCom2ToCom255AndScansCom2ToCom254) {
    std::vector<std::string> listed;
    for (const auto& p : listSerialPorts())
        listed.push_back(p.path);
    EXPECT_EQ(listed, comNames(2, 255));
    EXPECT_EQ(scanCandidates(), comNames(2, 254));
    EXPECT_EQ(defaultPortName(), "COM5");
}

TEST(ComPortCatalogue, MarksThePortsThatArePresent) {
    // scripts/test-windows maps a virtual controller to this name and registers it as the serial
    // drivers register their ports; nothing is mapped to COM199.
    const char* mapped = std::getenv("VELSA_TEST_COM");
    if (!mapped)
        GTEST_SKIP() << "VELSA_TEST_COM is not set";
    bool sawMapped = false;
    for (const auto& p : listSerialPorts()) {
        if (p.path == mapped) {
            sawMapped = true;
            EXPECT_TRUE(p.present);
        }
        if (p.path == "COM199") {
            EXPECT_FALSE(p.present);
            EXPECT_EQ(p.description, "");
        }
    }
    EXPECT_TRUE(sawMapped);
}

TEST(ComPortCatalogue, DevicePathsTakeThePrefixOnce) {
    struct Case {
        std::string name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"COM12", "\\\\.\\COM12"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"COM2", "\\\\.\\COM2"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devicePathFor(c.name), c.path) << c.name;
}

} // namespace
} // namespace velsa::platform
