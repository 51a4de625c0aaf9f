/*
 * Builds a throwaway /dev and /sys tree in a temporary folder and checks that listSerialPortsIn
 * picks the real serial ports out of it. It checks that they come in natural order, and that each
 * carries the description, USB ids, serial number and by-id link read from sysfs. PortMonitorTest
 * puts a PortMonitor over the same tree, fed by FakePortEvents: a test edits the tree, sends an
 * event, checks the descriptor is readable, then calls eventsReady or refresh and inspects the
 * change lists the listener collected. The free functions usbDescription, usbIdText, portChanges,
 * naturalLess and defaultPortName are checked with case tables, and makeSystemPortEvents only
 * where the system offers device events.
 */
#include "../support/fake_port_events.h"
#include "platform/port_catalogue.h"
#include "platform/port_monitor.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>

namespace velsa::platform {
namespace {

namespace fs = std::filesystem;

// A fake /dev and /sys laid out the way the kernel lays out the real ones.
class PortCatalogueTest : public ::testing::Test {
protected:
    // pts and class/tty exist even when a test adds nothing to them, so a scan meets empty folders
    // rather than missing roots; missing roots are tested on their own.
    void SetUp() override {
        fs::create_directories(dev());
        fs::create_directories(dev() / "pts");
        fs::create_directories(classTty());
    }

    // Every root hangs off tmp.path(), so no test touches the real /dev or /sys.
    fs::path dev() const { return tmp.path() / "dev"; }
    fs::path sys() const { return tmp.path() / "sys"; }
    fs::path classTty() const { return sys() / "class" / "tty"; }

    // Parent folders are made first, so callers can write deep attribute files without preparing
    // the path; the temporary stream is flushed and closed at the end of the statement.
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // A device node is only an empty regular file here, so the scan has to go by the name and by
    // sysfs, not by the node's file type.
    void node(const std::string& name) { write(dev() / name, ""); }

    // A built-in UART: its class entry, with the device link and the port type when given.
    void builtin(const std::string& name, bool device, const char* type) {
        node(name);
        fs::create_directories(classTty() / name);
        // Without the device link the entry stands for a UART with no hardware behind it; ttyS2 in
        // the listing test shows such an entry is left out.
        if (device)
            fs::create_directories(classTty() / name / "device");
        // The type file holds the port type plus a newline; the listing test keeps type 4 and a
        // missing type file, and drops type 0.
        if (type)
            write(classTty() / name / "type", std::string(type) + "\n");
    }

    // A USB serial port whose interface sits below a USB device with its ids and strings.
    struct Usb {
        // A null string means the attribute file is not written at all, which differs from writing
        // an empty value.
        const char* manufacturer = nullptr;
        const char* product = nullptr;
        const char* serial = nullptr;
        const char* vendorId = nullptr;
        const char* productId = nullptr;
    };
    void usb(const std::string& name, const std::string& usbDevice, const Usb& strings) {
        node(name);
        // Ids and strings sit in the USB device folder, one level above the interface folder
        // (suffix :1.0) that the class entry's device link points at.
        fs::path device = sys() / "devices" / "pci0000:00" / "usb1" / usbDevice;
        fs::path interface = device / (usbDevice + ":1.0");
        fs::create_directories(interface / "tty" / name);
        // Interface class 02 is the USB communications class, as a CDC ACM interface reports it.
        write(interface / "bInterfaceClass", "02\n");
        const std::pair<const char*, const char*> attributes[] = {{"manufacturer", strings.manufacturer},
                                                                  {"product", strings.product},
                                                                  {"serial", strings.serial},
                                                                  {"idVendor", strings.vendorId},
                                                                  {"idProduct", strings.productId}};
        // Only non-null attributes become files, each with the trailing newline sysfs prints.
        for (const auto& [file, value] : attributes)
            if (value)
                write(device / file, std::string(value) + "\n");
        fs::create_directories(classTty() / name);
        // The class entry's device is an absolute directory symlink to the interface, so the scan
        // must follow it and climb to the parent to reach the ids.
        fs::create_directory_symlink(interface, classTty() / name / "device");
    }
    void usb(const std::string& name, const std::string& usbDevice, const char* manufacturer,
             const char* product) {
        // Aggregate initialisation leaves serial and both ids null, so these ports carry only
        // their strings.
        usb(name, usbDevice, Usb{manufacturer, product});
    }

    // A stable name as udev makes it: a relative link to the node.
    void byId(const std::string& link, const std::string& name) {
        fs::create_directories(dev() / "serial" / "by-id");
        // The target ../../name is relative to dev/serial/by-id and resolves to dev/name, so the
        // scan has to resolve it from the link's own folder to match it to a port.
        fs::create_symlink("../../" + name, dev() / "serial" / "by-id" / link);
    }

    // Scans the fake roots instead of the system ones; the monitor tests reuse this as their
    // listing function.
    std::vector<PortInfo> scan() const { return listSerialPortsIn(dev().string(), sys().string()); }

    test::TempDir tmp;
};

// ACM ports come by numeric value (0, 2, 10), then ttyS, then ttyUSB. A description joins
// manufacturer and product with a space, or uses whichever exists, and is empty for built-in UARTs
// and for a node with no sysfs entry. ttyS1 (type 0), ttyS2 (no device link) and every name that
// merely resembles a port are left out.
TEST_F(PortCatalogueTest, ListsRealSerialPortsInNaturalOrder) {
    usb("ttyACM10", "1-3", "Velsa", "GSM Controller");
    usb("ttyACM2", "1-2", nullptr, "CDC Port");
    usb("ttyACM0", "1-1", "Maker", nullptr);
    node("ttyUSB0"); // no sysfs entry: listed, without a description
    builtin("ttyS0", true, "4");
    builtin("ttyS1", true, "0"); // a placeholder the 8250 driver made
    builtin("ttyS2", false, "4");
    builtin("ttyS3", true, nullptr);
    // Console, pseudo-terminal and malformed names: none may appear, including tty0 and tty12
    // whose names do end in digits.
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
    // ASSERT rather than EXPECT, because the loop below indexes expected by the size of ports.
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].path, expected[i].first);
        EXPECT_EQ(ports[i].description, expected[i].second) << ports[i].path;
    }
}

// Ids are read as hex in either case, so 1A86 becomes 0x1a86. zz83 is not hex and 57401 is too
// long for a 16-bit id, so ttyACM1 gets neither id but still keeps its serial. Only a by-id link
// whose target exists is attached; the link to the vanished ttyACM7 is dropped. ttyUSB3 has ids
// but no strings, so its description stays empty.
TEST_F(PortCatalogueTest, UsbPortsCarryTheirIdsSerialNumberAndStableName) {
    usb("ttyACM0", "1-1", Usb{"Velsa", "GSM Controller", "0001A7", "0483", "5740"});
    usb("ttyUSB3", "1-4", Usb{nullptr, nullptr, nullptr, "1A86", "7523"});   // ids only, upper-case hex
    usb("ttyACM1", "1-2", Usb{nullptr, "CDC Port", "XYZ", "zz83", "57401"}); // ids that are not ids
    builtin("ttyS0", true, "4");
    byId("usb-Velsa_GSM_Controller_0001A7-if00", "ttyACM0");
    byId("usb-gone-if00", "ttyACM7"); // a link left behind by a device that went away

    const std::string d = dev().string();
    auto entry = [](std::string path, std::string description, std::optional<std::uint16_t> vid,
                    std::optional<std::uint16_t> pid, std::string serial, std::string byId) {
        // PortInfo takes path and description and the rest is set afterwards, so comparing whole
        // vectors with == checks every field at once.
        PortInfo p(std::move(path), std::move(description));
        p.vid = vid;
        p.pid = pid;
        p.serial = std::move(serial);
        p.by_id = std::move(byId);
        return p;
    };
    // A serial number is appended to the name as ", S/N" and the serial, and ttyUSB3 sorts after
    // ttyS0 because S precedes U.
    const std::vector<PortInfo> expected = {
        entry(d + "/ttyACM0", "Velsa GSM Controller, S/N 0001A7", 0x0483, 0x5740, "0001A7",
              d + "/serial/by-id/usb-Velsa_GSM_Controller_0001A7-if00"),
        entry(d + "/ttyACM1", "CDC Port, S/N XYZ", std::nullopt, std::nullopt, "XYZ", ""),
        entry(d + "/ttyS0", "", std::nullopt, std::nullopt, "", ""),
        entry(d + "/ttyUSB3", "", 0x1a86, 0x7523, "", ""),
    };
    EXPECT_EQ(scan(), expected);
}

// Each empty part is dropped together with its separator: the space between manufacturer and
// product, and the ", " before "S/N". usbIdText gives four lower-case hex digits, keeping leading
// zeros.
TEST(UsbDescription, LeavesOutWhatIsEmpty) {
    struct Case {
        const char *manufacturer, *product, *serial, *text;
    };
    const Case cases[] = {
        {"Velsa", "GSM Controller", "12", "Velsa GSM Controller, S/N 12"},
        {"", "GSM Controller", "12", "GSM Controller, S/N 12"},
        {"Velsa", "", "", "Velsa"},
        {"", "", "12", "S/N 12"},
        {"", "", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usbDescription(c.manufacturer, c.product, c.serial), c.text);
    EXPECT_EQ(usbIdText(0x0483), "0483");
    EXPECT_EQ(usbIdText(0xABCD), "abcd");
}

// An absent /dev root yields nothing. With /dev present but /sys absent, ttyACM0 is still listed,
// since ACM names need no sysfs entry.
TEST_F(PortCatalogueTest, MissingRootsGiveAnEmptyList) {
    EXPECT_TRUE(listSerialPortsIn((tmp.path() / "none").string(), sys().string()).empty());
    node("ttyACM0");
    node("ttyS0");
    auto ports = listSerialPortsIn(dev().string(), (tmp.path() / "none").string());
    ASSERT_EQ(ports.size(), 1u); // without sysfs no built-in port can be told real
    EXPECT_EQ(ports[0].path, dev().string() + "/ttyACM0");
}

// --- the monitor, woken by made-up device events over the fake tree ---

class PortMonitorTest : public PortCatalogueTest {
protected:
    // The listing function counts each call in listings before scanning, so tests can see how many
    // rescans a batch of events cost. The constructor lists once, which is why the event test
    // later expects 2. The monitor owns the FakePortEvents; events is a raw pointer used to send
    // events only while monitor lives.
    void SetUp() override {
        PortCatalogueTest::SetUp();
        usb("ttyACM0", "1-1", Usb{"Velsa", "GSM Controller", "0001", "0483", "5740"});
        auto source = std::make_unique<testing::FakePortEvents>();
        events = source.get();
        monitor = std::make_unique<PortMonitor>(std::move(source), [this] {
            ++listings;
            return scan();
        });
        // Each listener call becomes one entry, so heard.size() counts notifications and
        // heard[i].size() counts the changes in one of them.
        monitor->setListener([this](const std::vector<PortChange>& c) { heard.push_back(c); });
    }

    // What an event loop does: wait for the descriptor, then hand over.
    bool readable() const {
        // A zero timeout makes poll return at once: 1 when data waits on the descriptor, 0
        // otherwise.
        pollfd pfd{monitor->descriptor(), POLLIN, 0};
        return ::poll(&pfd, 1, 0) == 1;
    }

    // The USB device folder under sys/devices stays in place; with the node and class entry gone,
    // the port no longer lists.
    void unplug(const std::string& name) {
        fs::remove(dev() / name);
        fs::remove_all(classTty() / name);
    }

    testing::FakePortEvents* events = nullptr;
    std::unique_ptr<PortMonitor> monitor;
    int listings = 0;
    std::vector<std::vector<PortChange>> heard;
};

// After one send the descriptor is readable. eventsReady drains it, rescans, and reports the new
// port as one Added change carrying its full entry, by-id link included. The removal then reports
// the entry the monitor held before the rescan, because the sysfs strings are already gone.
TEST_F(PortMonitorTest, PlugAndPullAreHeardWithTheWholeEntry) {
    const std::string d = dev().string();
    ASSERT_EQ(monitor->ports().size(), 1u);

    usb("ttyUSB0", "1-2", Usb{"FTDI", "FT232R USB UART", "A10K", "0403", "6001"});
    byId("usb-FTDI_FT232R_USB_UART_A10K-if00-port0", "ttyUSB0");
    events->send();
    ASSERT_TRUE(readable());
    monitor->eventsReady();
    EXPECT_FALSE(readable()) << "every waiting event is taken";
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(heard[0].size(), 1u);
    EXPECT_EQ(heard[0][0].kind, PortChange::Kind::Added);
    EXPECT_EQ(heard[0][0].port.path, d + "/ttyUSB0");
    EXPECT_EQ(heard[0][0].port.description, "FTDI FT232R USB UART, S/N A10K");
    EXPECT_EQ(heard[0][0].port.by_id, d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0");
    EXPECT_EQ(monitor->ports().size(), 2u);

    unplug("ttyACM0");
    events->send();
    monitor->eventsReady();
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_EQ(heard[1].size(), 1u);
    EXPECT_EQ(heard[1][0].kind, PortChange::Kind::Removed);
    EXPECT_EQ(heard[1][0].port.path, d + "/ttyACM0");
    EXPECT_EQ(heard[1][0].port.description, "Velsa GSM Controller, S/N 0001") << "the entry as it was";
}

// tty7 and pts/3 change the tree, but the scan ignores both, so the lists before and after are
// equal and the listener is never called. Both waiting events are taken by a single eventsReady.
TEST_F(PortMonitorTest, EventsThatChangeNoPortAreNotPassedOn) {
    // A virtual console or a pseudo-terminal came and went: events, but no serial port.
    node("tty7");
    write(dev() / "pts" / "3", "");
    events->send();
    events->send();
    monitor->eventsReady();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(listings, 2) << "two events waiting: one listing";

    // Woken without an event (a spurious wake-up): no listing at all.
    monitor->eventsReady();
    // Still 2: with nothing to take from the source, eventsReady does not rescan.
    EXPECT_EQ(listings, 2);
}

// refresh rescans without any event. The second refresh compares against the list the first
// stored, so an unchanged tree brings no further call.
TEST_F(PortMonitorTest, RefreshFindsWhatNoEventAnnounced) {
    usb("ttyACM1", "1-3", Usb{nullptr, "CDC Port"});
    monitor->refresh();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0][0].port.path, dev().string() + "/ttyACM1");
    monitor->refresh();
    EXPECT_EQ(heard.size(), 1u) << "nothing new the second time";
}

// portChanges pairs entries by path and treats an entry marked absent as no entry. A path present
// only after is Added; one present only before is Removed, with its old entry. The same path with
// a different entry (here the description) gives Removed and then Added. So absent to present is
// Added, and present to absent is Removed.
TEST(PortChanges, ComparePresentEntriesByPath) {
    using K = PortChange::Kind;
    const PortInfo a{"A", "first"}, b{"B", ""}, a2{"A", "another device"};
    PortInfo absentC{"C", ""}, presentC{"C", "USB Serial Device (C)"};
    absentC.present = false;
    struct Case {
        const char* what;
        std::vector<PortInfo> before, after;
        std::vector<std::pair<K, std::string>> changes; // kind and description
    };
    const std::vector<Case> cases = {
        {"nothing changed", {a, b}, {a, b}, {}},
        {"one added", {b}, {a, b}, {{K::Added, "first"}}},
        {"one gone", {a, b}, {a}, {{K::Removed, ""}}},
        {"another device on the same path", {a}, {a2}, {{K::Removed, "first"}, {K::Added, "another device"}}},
        {"a listed name becomes present", {absentC}, {presentC}, {{K::Added, "USB Serial Device (C)"}}},
        {"a present name stays listed but absent",
         {presentC},
         {absentC},
         {{K::Removed, "USB Serial Device (C)"}}},
        {"absent names alone say nothing", {}, {absentC}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<K, std::string>> got;
        for (const auto& change : portChanges(c.before, c.after))
            got.emplace_back(change.kind, change.port.description);
        EXPECT_EQ(got, c.changes) << c.what;
    }
}

// A real source must hand out a valid descriptor that an event loop can poll.
TEST(SystemPortEvents, OpenAndTakeWithoutBlocking) {
    // Where the system has no device events (a container without netlink), there is no source.
    auto source = makeSystemPortEvents();
    if (!source)
        GTEST_SKIP() << "no device events on this system";
    EXPECT_GE(source->descriptor(), 0);
    source->takeEvents(); // returns at once whether or not anything was waiting
}

// Digit runs compare by value and other characters one by one, so ttyACM10 follows ttyACM2 and
// a007 precedes a8 (7 < 8). A shorter prefix comes first (ttyS before ttyS0), ttyS10 precedes
// ttyUSB1 because S precedes U, and ttyACM1 is not less than ttyACM01.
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

// A fixed name that does not depend on any scan, which is why this test needs no fake tree.
TEST(PortCatalogue, DefaultPortIsTheUsualCdcDevice) {
    EXPECT_EQ(defaultPortName(), "/dev/ttyACM0");
}

} // namespace
} // namespace velsa::platform
