// The Win32 station window in-process: its class and named controls with the layer's texts, ticks
// and clicks reaching the layer, and, opened from the main window's menu as a person opens it, a run
// against the controller on VELSA_TEST_STATION_COM (registered as present by scripts/test-windows),
// then closing it while it still watches the ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "tests/ui/win32/common/win32_test_support.h"
#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/win32_ui_loop.h"
#include "ui/win32/main/main_form.h"
#include "ui/win32/station/station_form.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using velsa::platform::PortStore;
using namespace velsa::win32::test;

namespace {

std::vector<velsa::platform::PortInfo> noPorts() {
    return {};
}

// A cell of the list view as another program reads it.
std::string cellOf(HWND list, int row, int column) {
    wchar_t text[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return velsa::win32::narrow(text);
}

std::vector<std::string> columnsOf(HWND list) {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        wchar_t text[256] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = 256;
        if (!::SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)))
            break;
        out.push_back(velsa::win32::narrow(text));
    }
    return out;
}

class StationFormTest : public testing::Test {
protected:
    velsa::app::station::StationOptions defaults() const {
        velsa::app::station::StationOptions o;
        o.backupFolder = std::filesystem::temp_directory_path() / "velsa-station-form-backups";
        o.replyTimeout = 2000ms;
        return o;
    }

    velsa::win32::Win32UiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    std::unique_ptr<velsa::app::Timer> ticker;
};

TEST_F(StationFormTest, NamedControlsShowTheLayersTextsAndForwardTheirClicks) {
    TStationForm form(loop, noPorts, nullptr, defaults());
    auto item = [&](int id) { return form.control(id); };
    EXPECT_EQ(classOf(form.handle()), "TStationForm");
    EXPECT_EQ(textOf(form.handle()), "Станция");
    for (const int id :
         {IDC_PortsLabel, IDC_PortsEdit, IDC_TemplateLabel, IDC_TemplateEdit, IDC_TemplateButton,
          IDC_ReportLabel, IDC_ReportEdit, IDC_ReportButton, IDC_FirmwareCheckBox, IDC_SoundCheckBox,
          IDC_ForceCheckBox, IDC_AgainCheckBox, IDC_JobsLabel, IDC_JobsEdit, IDC_JobsUpDown, IDC_StartButton,
          IDC_PortsView, IDC_StatusLabel})
        EXPECT_NE(item(id), nullptr) << id;
    EXPECT_EQ(classOf(item(IDC_PortsView)), "SysListView32");
    EXPECT_EQ(textOf(item(IDC_StartButton)), "Старт");
    EXPECT_EQ(textOf(item(IDC_FirmwareCheckBox)), "Обновить прошивку до 000.047");
    EXPECT_EQ(textOf(item(IDC_TemplateLabel)), "Шаблон настроек:");
    EXPECT_EQ(textOf(item(IDC_JobsEdit)), "0");
    EXPECT_THAT(columnsOf(item(IDC_PortsView)),
                ElementsAre("Порт", "Серийный номер", "Шаг", "Ход", "Результат"));

    // A tick of the firmware box offers "force"; a second takes it back.
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_ForceCheckBox)));
    ::SendMessageW(item(IDC_FirmwareCheckBox), BM_CLICK, 0, 0);
    EXPECT_TRUE(::IsWindowEnabled(item(IDC_ForceCheckBox)));
    ::SendMessageW(item(IDC_FirmwareCheckBox), BM_CLICK, 0, 0);
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_ForceCheckBox)));

    // The file buttons ask; the answer lands in the field beside.
    boxes.answerFile("C:\\шаблон.txt");
    ::SendMessageW(item(IDC_TemplateButton), BM_CLICK, 0, 0);
    EXPECT_EQ(textOf(item(IDC_TemplateEdit)), "C:\\шаблон.txt");
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(boxes.filesAsked()[0].owner, form.handle());

    // A number the window cannot take is refused with a box, and nothing starts.
    ::SendMessageW(item(IDC_JobsEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1000"));
    ::SendMessageW(item(IDC_StartButton), BM_CLICK, 0, 0);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_FALSE(form.layer().running());
    EXPECT_EQ(textOf(item(IDC_StartButton)), "Старт");
}

TEST_F(StationFormTest, OpenedFromTheWindowMenuServesAControllerAndClosesOnceStopped) {
    const char* port = std::getenv("VELSA_TEST_STATION_COM");
    ASSERT_NE(port, nullptr)
        << "VELSA_TEST_STATION_COM names a present controller's port (scripts/test-windows)";
    const std::string storedBefore = PortStore::readPort();
    TMainForm main(loop, noPorts);
    main.show();
    std::unique_ptr<TStationForm> form;
    main.setStationWindow([&] {
        form = std::make_unique<TStationForm>(loop, velsa::platform::listSerialPorts, nullptr, defaults());
        form->showModal();
    });
    wchar_t menuText[64] = {};
    ::GetMenuStringW(::GetSystemMenu(main.handle(), FALSE), IDM_StationItem, menuText, 64, MF_BYCOMMAND);
    EXPECT_EQ(velsa::win32::narrow(menuText), "Станция…");

    int state = 0;
    std::string stopCaption, serial, result, status;
    bool optionsOff = false;
    const auto deadline = Clock::now() + 60s;
    ticker = loop.makeTimer([&] {
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the station window did not get where the test was waiting for";
            if (form)
                ::PostMessageW(form->handle(), WM_CLOSE, 0, 0);
            return;
        }
        if (!form || !form->showingModal()) {
            ticker->start(20);
            return;
        }
        HWND list = form->control(IDC_PortsView);
        switch (state) {
        case 0:
            ::SendMessageW(form->control(IDC_PortsEdit), WM_SETTEXT, 0,
                           reinterpret_cast<LPARAM>(velsa::win32::widen(port).c_str()));
            ::SendMessageW(form->control(IDC_StartButton), BM_CLICK, 0, 0);
            stopCaption = textOf(form->control(IDC_StartButton));
            optionsOff = !::IsWindowEnabled(form->control(IDC_PortsEdit));
            state = 1;
            break;
        case 1:
            if (ListView_GetItemCount(list) < 1 || cellOf(list, 0, 4).empty())
                break;
            serial = cellOf(list, 0, 1);
            result = cellOf(list, 0, 4);
            status = textOf(form->control(IDC_StatusLabel));
            // Closed while the station still watches: the scripted box answers yes.
            ::PostMessageW(form->handle(), WM_CLOSE, 0, 0);
            state = 2;
            return;
        default:
            return;
        }
        ticker->start(20);
    });
    ticker->start(20);
    // The window menu's item opens the station window; this returns when it is closed.
    ::SendMessageW(main.handle(), WM_SYSCOMMAND, IDM_StationItem, 0);
    ASSERT_EQ(state, 2);
    EXPECT_EQ(stopCaption, "Стоп");
    EXPECT_TRUE(optionsOff);
    EXPECT_EQ(serial, "7001");
    EXPECT_THAT(result, StartsWith("готово")) << ::testing::PrintToString(boxes.shown().size());
    EXPECT_THAT(status, ::testing::HasSubstr("готово: 1"));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_FALSE(::IsWindowVisible(form->handle()));
    EXPECT_FALSE(form->layer().running());
    EXPECT_TRUE(::IsWindowEnabled(main.handle()));
    PortStore::writePort(storedBefore);
}

} // namespace
