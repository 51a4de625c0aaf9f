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

#include "device/device.h"
#include "sim/virtual_controller.h"

namespace velsa::safety::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velsa-safety-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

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
