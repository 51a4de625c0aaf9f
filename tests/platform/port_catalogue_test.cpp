#include "platform/port_catalogue.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velsa::platform {
namespace {

namespace fs = std::filesystem;

// A fake /dev and /sys laid out the way the kernel lays out the real ones.
class PortCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dev());
        fs::create_directories(dev() / "pts");
        fs::create_directories(classTty());
    }

    fs::path dev() const { return tmp.path() / "dev"; }
    fs::path sys() const { return tmp.path() / "sys"; }
    fs::path classTty() const { return sys() / "class" / "tty"; }

    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    void node(const std::string& name) { write(dev() / name, ""); }

    // A built-in UART: its class entry, with the device link and the port type when given.
    void builtin(const std::string& name, bool device, const char* type) {
        node(name);
        fs::create_directories(classTty() / name);
        if (device)
            fs::create_directories(classTty() / name / "device");
        if (type)
            write(classTty() / name / "type", std::string(type) + "\n");
    }

    // A USB serial port whose interface sits below a USB device with its product strings.
    void usb(const std::string& name, const std::string& usbDevice, const char* manufacturer,
             const char* product) {
        node(name);
        fs::path device = sys() / "devices" / "pci0000:00" / "usb1" / usbDevice;
        fs::path interface = device / (usbDevice + ":1.0");
        fs::create_directories(interface / "tty" / name);
        write(interface / "bInterfaceClass", "02\n");
        if (manufacturer)
            write(device / "manufacturer", std::string(manufacturer) + "\n");
        if (product)
            write(device / "product", std::string(product) + "\n");
        fs::create_directories(classTty() / name);
        fs::create_directory_symlink(interface, classTty() / name / "device");
    }

    std::vector<PortInfo> scan() const { return listSerialPortsIn(dev().string(), sys().string()); }

    test::TempDir tmp;
};

TEST_F(PortCatalogueTest, ListsRealSerialPortsInNaturalOrder) {
    usb("ttyACM10", "1-3", "Velsa", "GSM Controller");
    usb("ttyACM2", "1-2", nullptr, "CDC Port");
    usb("ttyACM0", "1-1", "Maker", nullptr);
    node("ttyUSB0"); // no sysfs entry: listed, without a description
    builtin("ttyS0", true, "4");
    builtin("ttyS1", true, "0"); // a placeholder the 8250 driver made
    builtin("ttyS2", false, "4");
    builtin("ttyS3", true, nullptr);
    for (const char* other : {"tty", "tty0", "tty12", "console", "ptmx", "ttyprintk", "ttyACM", "ttyUSBx",
                              "ttySa", "ttyACM1.bak"})
        node(other);
    write(dev() / "pts" / "0", "");

    const std::string d = dev().string();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {d + "/ttyACM0", "Maker"}, {d + "/ttyACM2", "CDC Port"}, {d + "/ttyACM10", "Velsa GSM Controller"},
        {d + "/ttyS0", ""},        {d + "/ttyS3", ""},           {d + "/ttyUSB0", ""},
    };
    auto ports = scan();
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].path, expected[i].first);
        EXPECT_EQ(ports[i].description, expected[i].second) << ports[i].path;
    }
}

TEST_F(PortCatalogueTest, MissingRootsGiveAnEmptyList) {
    EXPECT_TRUE(listSerialPortsIn((tmp.path() / "none").string(), sys().string()).empty());
    node("ttyACM0");
    node("ttyS0");
    auto ports = listSerialPortsIn(dev().string(), (tmp.path() / "none").string());
    ASSERT_EQ(ports.size(), 1u); // without sysfs no built-in port can be told real
    EXPECT_EQ(ports[0].path, dev().string() + "/ttyACM0");
}

TEST(NaturalOrder, ComparesDigitRunsByValue) {
    struct Case {
        std::string a, b;
        bool less;
    };
    const std::vector<Case> cases = {
        {"ttyACM2", "ttyACM10", true}, {"ttyACM10", "ttyACM2", false}, {"ttyACM9", "ttyACM9", false},
        {"ttyACM1", "ttyUSB0", true},  {"ttyS10", "ttyUSB1", true},    {"ttyS", "ttyS0", true},
        {"a007", "a8", true},          {"a1b2", "a1b10", true},        {"ttyACM1", "ttyACM01", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(PortCatalogue, DefaultPortIsTheUsualCdcDevice) {
    EXPECT_EQ(defaultPortName(), "/dev/ttyACM0");
}

} // namespace
} // namespace velsa::platform
