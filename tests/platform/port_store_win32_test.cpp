// The port store in the registry: written for the user, read from the user's key first and
// from the machine's key when the user has none.
#include "platform/port_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velsa::platform {
namespace {

constexpr const char* kKey = "SOFTWARE\\ZV\\QN_USB_PORT";

std::optional<std::string> rawValue(HKEY root) {
    char text[256];
    DWORD size = sizeof text;
    if (::RegGetValueA(root, kKey, "Port", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::string(text);
}

void setRawValue(HKEY root, const std::optional<std::string>& value) {
    if (!value) {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(root, kKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            ::RegDeleteValueA(key, "Port");
            ::RegCloseKey(key);
        }
        return;
    }
    ASSERT_EQ(
        ::RegSetKeyValueA(root, kKey, "Port", REG_SZ, value->c_str(), static_cast<DWORD>(value->size() + 1)),
        ERROR_SUCCESS);
}

// Keeps whatever both keys held before the test and puts it back afterwards.
class RegistryPortStore : public testing::Test {
protected:
    void SetUp() override {
        savedUser_ = rawValue(HKEY_CURRENT_USER);
        savedMachine_ = rawValue(HKEY_LOCAL_MACHINE);
        setRawValue(HKEY_CURRENT_USER, std::nullopt);
    }
    void TearDown() override {
        setRawValue(HKEY_CURRENT_USER, savedUser_);
        // Writing the machine's key needs administrator rights; a test that could not change it
        // has nothing to put back.
        if (rawValue(HKEY_LOCAL_MACHINE) != savedMachine_)
            setRawValue(HKEY_LOCAL_MACHINE, savedMachine_);
    }

    // True when this account may write the machine's key (administrators, and Wine).
    bool setMachineValue(const std::optional<std::string>& value) {
        HKEY key = nullptr;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(key);
        setRawValue(HKEY_LOCAL_MACHINE, value);
        return true;
    }

private:
    std::optional<std::string> savedUser_;
    std::optional<std::string> savedMachine_;
};

TEST_F(RegistryPortStore, WritesUnderTheUsersKeyAndReadsItBack) {
    for (const std::string name : {"COM12", "", "COM5 "}) {
        ASSERT_TRUE(PortStore::writePort(name)) << name;
        EXPECT_EQ(rawValue(HKEY_CURRENT_USER), name);
        EXPECT_EQ(PortStore::readPort(), name);
    }
    EXPECT_EQ(PortStore::location(), "HKEY_CURRENT_USER\\SOFTWARE\\ZV\\QN_USB_PORT\\Port");
}

TEST_F(RegistryPortStore, FallsBackToTheMachinesKeyOnlyWhenTheUserHasNoValue) {
    if (!setMachineValue("COM7"))
        GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
    EXPECT_EQ(PortStore::readPort(), "COM7") << "a port stored by an earlier installation is found";

    ASSERT_TRUE(PortStore::writePort("COM9"));
    EXPECT_EQ(PortStore::readPort(), "COM9");
    EXPECT_EQ(rawValue(HKEY_LOCAL_MACHINE), "COM7") << "the machine's key is never written";

    // An empty user value is a choice of its own, not a missing one.
    ASSERT_TRUE(PortStore::writePort(""));
    EXPECT_EQ(PortStore::readPort(), "");
}

TEST_F(RegistryPortStore, NothingStoredAnywhereReadsEmpty) {
    if (!setMachineValue(std::nullopt))
        GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
    EXPECT_EQ(PortStore::readPort(), "");
}

TEST_F(RegistryPortStore, RefusesANameTheRegistryWouldCut) {
    ASSERT_TRUE(PortStore::writePort("COM3"));
    EXPECT_FALSE(PortStore::writePort(std::string("COM1\0x", 6)));
    EXPECT_EQ(PortStore::readPort(), "COM3");
}

} // namespace
} // namespace velsa::platform
