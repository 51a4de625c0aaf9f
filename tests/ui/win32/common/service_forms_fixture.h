#pragma once
// The fixture of the Win32 windows opened from the main window as a person opens them (a button,
// the double-clicks) and driven from inside their modal loops, against velsa-sim on VELSA_TEST_GUI_COM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "platform/utf8.h"
#include "tests/ui/win32/common/win32_test_support.h"
#include "ui/win32/can/can_hacker_form.h"
#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"
#include "ui/win32/common/win32_ui_loop.h"
#include "ui/win32/console/diagnostic_form.h"
#include "ui/win32/editor/parameters_edit_form.h"
#include "ui/win32/main/main_form.h"

namespace velsa::win32::test {

using namespace std::chrono_literals;

class ServiceFormsTest : public testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("VELSA_TEST_GUI_COM");
        ASSERT_NE(port, nullptr) << "VELSA_TEST_GUI_COM names the controller's port (scripts/test-windows)";
        storedBefore = platform::PortStore::readPort();
        ASSERT_TRUE(platform::PortStore::writePort(port));
        main = std::make_unique<TMainForm>(loop, [] { return std::vector<velsa::platform::PortInfo>{}; });
        main->show();
    }
    void TearDown() override {
        main.reset();
        platform::PortStore::writePort(storedBefore);
    }

    // Steps `step` every 20 ms inside whatever loop runs (the modal window's) until it answers true,
    // or gives up after a minute by asking the window in front to close.
    void everyTick(std::function<bool()> step) {
        const auto deadline = Clock::now() + 60s;
        ticker = loop.makeTimer([this, step, deadline] {
            if (step())
                return;
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the window did not get where the test was waiting for";
                ::PostMessageW(::GetActiveWindow(), WM_CLOSE, 0, 0);
            }
            ticker->start(20);
        });
        ticker->start(20);
    }
    HWND mainItem(int id) const { return ::GetDlgItem(main->handle(), id); }
    // A double-click on the port group's frame: it opens the CAN monitor.
    void doubleClickPortGroup() const {
        RECT group;
        ::GetWindowRect(mainItem(IDC_GroupBox1), &group);
        ::MapWindowPoints(nullptr, main->handle(), reinterpret_cast<POINT*>(&group), 2);
        ::SendMessageW(main->handle(), WM_LBUTTONDBLCLK, MK_LBUTTON,
                       MAKELPARAM(group.left + main->scale(4), (group.top + group.bottom) / 2));
    }

    std::string storedBefore;
    velsa::win32::Win32UiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<velsa::app::Timer> ticker;
};

} // namespace velsa::win32::test
