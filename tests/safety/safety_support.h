#pragma once
// A temporary folder, environment variables put back after a test, and a device on the virtual
// controller for the settings safety tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "../platform/test_support.h"
#include "device/device.h"
#include "sim/virtual_controller.h"

namespace velsa::safety::test {

using platform::test::ScopedEnv;
using platform::test::TempDir;

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The device object on a running virtual controller.
class OnController : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        ASSERT_TRUE(sim.start()) << sim.error();
        device = std::make_unique<B220_Device>(); // after the stored port's folder is ours
        device->setPortName(sim.portPath());
    }

    std::vector<std::uint16_t> requestTypes() const {
        std::vector<std::uint16_t> types;
        for (const auto& f : sim.received())
            types.push_back(f.typeWord & 0x7FFF);
        return types;
    }

    TempDir dir;
    sim::VirtualController sim;
    std::unique_ptr<B220_Device> device;
};

} // namespace velsa::safety::test
