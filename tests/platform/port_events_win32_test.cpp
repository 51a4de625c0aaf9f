// The WM_DEVICECHANGE handler, fed made-up messages, and the port list it keeps current.
#include "platform/port_events_win32.h"

#include <dbt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velsa::platform {
namespace {

// The port's name would run on past the structure; the handler never reads it.
DEV_BROADCAST_PORT_W portBroadcast() {
    // Only size and device type are set; value initialisation zeroes the rest.
    DEV_BROADCAST_PORT_W b{};
    b.dbcp_size = sizeof b;
    b.dbcp_devicetype = DBT_DEVTYP_PORT;
    return b;
}

// Builds an interface broadcast whose class GUID is the one the handler compares with
// kComPortInterface.
DEV_BROADCAST_DEVICEINTERFACE_W interfaceBroadcast(const GUID& cls) {
    DEV_BROADCAST_DEVICEINTERFACE_W b{};
    b.dbcc_size = sizeof b;
    b.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b.dbcc_classguid = cls;
    return b;
}

// The only changes that count are WM_DEVICECHANGE with DBT_DEVICEARRIVAL or
// DBT_DEVICEREMOVECOMPLETE, carrying a port header or a COM-port-class interface header. A removal
// query, a node-tree change, another device type, another interface class or a null lParam does
// not count.
TEST(DeviceChange, OnlyArrivalsAndRemovalsOfSerialPortsCount) {
    const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    auto port = portBroadcast();
    auto comInterface = interfaceBroadcast(kComPortInterface);
    auto hidInterface = interfaceBroadcast(hid);
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    // WM_DEVICECHANGE passes the broadcast's address in lParam, so the cases do the same.
    auto at = [](const void* p) { return reinterpret_cast<LPARAM>(p); };

    struct Case {
        const char* what;
        UINT message;
        WPARAM event;
        LPARAM data;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"a port arrives", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, at(&port), true},
        {"a port is removed", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, at(&port), true},
        {"a COM-port interface arrives", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, at(&comInterface), true},
        {"a COM-port interface goes", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, at(&comInterface), true},
        {"another interface class", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, at(&hidInterface), false},
        {"a disk", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, at(&volume), false},
        {"only asked whether it may go", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, at(&port), false},
        {"the device tree changed, nothing said", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, false},
        {"no data", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, false},
        {"another message", WM_SETTINGCHANGE, DBT_DEVICEARRIVAL, at(&port), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPortDeviceChange(c.message, c.event, c.data), c.counts) << c.what;
}

// A message-only window whose procedure hands WM_DEVICECHANGE to the events, as the program's
// windows do.
class DeviceChangeWindow : public ::testing::Test {
protected:
    // The fixture pointer in the window's user data is set right after creation; messages before
    // that find null and go to DefWindowProcW. A counted change is handed to the monitor at once,
    // in place of polling a descriptor, and every WM_DEVICECHANGE returns TRUE, which also grants
    // any removal query.
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<DeviceChangeWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && message == WM_DEVICECHANGE) {
            if (self->events->handleMessage(message, wParam, lParam))
                self->monitor->eventsReady();
            return TRUE;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }

    // The listing function returns the listing member, so a test sets listing before sending a
    // message to decide what the rescan finds. HWND_MESSAGE makes the window message-only.
    void SetUp() override {
        WNDCLASSW cls{};
        cls.lpfnWndProc = procedure;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"VelsaDeviceChangeTest";
        ::RegisterClassW(&cls);
        window = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   cls.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

        auto source = std::make_unique<DeviceChangeEvents>();
        events = source.get();
        monitor = std::make_unique<PortMonitor>(std::move(source), [this] { return listing; });
        monitor->setListener([this](const std::vector<PortChange>& changes) {
            for (const auto& c : changes)
                heard.push_back((c.kind == PortChange::Kind::Added ? "+ " : "- ") + c.port.path + " " +
                                c.port.description);
        });
    }
    // The monitor, which owns the DeviceChangeEvents, is reset before the window it may be
    // registered with is destroyed.
    void TearDown() override {
        monitor.reset();
        if (window)
            ::DestroyWindow(window);
    }

    // Names COM2 to COM255 are all listed, with only the one numbered present marked present; 0
    // marks none.
    static std::vector<PortInfo> comList(int present, const char* description) {
        std::vector<PortInfo> list;
        for (int n = 2; n <= 255; ++n) {
            PortInfo p("COM" + std::to_string(n), n == present ? description : "");
            p.present = n == present;
            list.push_back(p);
        }
        return list;
    }

    HWND window = nullptr;
    DeviceChangeEvents* events = nullptr;
    std::unique_ptr<PortMonitor> monitor;
    // No port is present at first, and this is also what the monitor lists when it is built.
    std::vector<PortInfo> listing = comList(0, "");
    std::vector<std::string> heard;
};

// registerWindow must succeed before any message is sent. The arrival rescans, and only COM7,
// newly present, is heard as Added with its description; the 253 absent names produce nothing.
TEST_F(DeviceChangeWindow, ThePortThatArrivesIsHeardWithItsFriendlyName) {
    EXPECT_TRUE(events->registerWindow(window));

    listing = comList(7, "USB Serial Device (COM7)");
    auto arrival = portBroadcast();
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
    EXPECT_EQ(heard, std::vector<std::string>{"+ COM7 USB Serial Device (COM7)"});
    EXPECT_EQ(monitor->ports().size(), 254u) << "COM2 to COM255 all stay listed";

    // A message about something else lists nothing again, even when the ports did change.
    listing = comList(0, "");
    auto hid =
        interfaceBroadcast({0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}});
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&hid));
    // The hid interface broadcast does not count, so no rescan happens, and COM7's disappearance
    // from listing goes unheard until a counted message arrives.
    EXPECT_EQ(heard.size(), 1u);

    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&arrival));
    // The counted removal rescans and reports COM7 with the description the monitor held before.
    EXPECT_EQ(heard.back(), "- COM7 USB Serial Device (COM7)");
}

} // namespace
} // namespace velsa::platform
