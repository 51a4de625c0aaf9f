// The parameter editor and the two hidden service windows in Win32, opened from the main window as
// a person opens them (a button, the double-clicks) and driven from inside their modal loops,
// against velsa-sim on VELSA_TEST_GUI_COM.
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
#include "ui/win32/can/can_chart_form.h"
#include "ui/win32/can/can_hacker_form.h"
#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"
#include "ui/win32/common/win32_ui_loop.h"
#include "ui/win32/console/diagnostic_form.h"
#include "ui/win32/editor/parameters_edit_form.h"
#include "ui/win32/main/main_form.h"

using namespace std::chrono_literals;
using ::testing::StartsWith;
using velsa::platform::PortStore;
using namespace velsa::win32::test;

namespace {

class ServiceFormsTest : public testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("VELSA_TEST_GUI_COM");
        ASSERT_NE(port, nullptr) << "VELSA_TEST_GUI_COM names the controller's port (scripts/test-windows)";
        storedBefore = PortStore::readPort();
        ASSERT_TRUE(PortStore::writePort(port));
        main = std::make_unique<TMainForm>(loop, [] { return std::vector<velsa::platform::PortInfo>{}; });
        main->show();
    }
    void TearDown() override {
        main.reset();
        PortStore::writePort(storedBefore);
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

    std::string storedBefore;
    velsa::win32::Win32UiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<velsa::app::Timer> ticker;
};

TEST_F(ServiceFormsTest, ConsolePollsAndEscapeClosesItOnceThePollIsBack) {
    TDiagnosticForm console(loop, main->layer().worker());
    main->setWindows({{}, [&] { console.showModal(); }, {}});
    HWND memo = console.control(IDC_DiagnosticMemo1);
    std::string title, label, shown;
    bool escaped = false;
    everyTick([&] {
        if (console.console().polls() < 2)
            return false;
        if (!escaped) {
            title = textOf(console.handle());
            label = textOf(console.control(IDC_DiagnosticLabel1));
            shown = textOf(memo);
            // Escape as the memo gets it from the keyboard, while a poll may be on its way.
            ::PostMessageW(memo, WM_KEYDOWN, VK_ESCAPE, 0);
            escaped = true;
        }
        return true;
    });
    // The double-click on the log opens the console; it returns when the console is closed.
    ::SendMessageW(mainItem(IDC_Memo1), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_TRUE(escaped);
    EXPECT_EQ(classOf(console.handle()), "TDiagnosticForm");
    EXPECT_EQ(title, "DiagnosticForm");
    EXPECT_EQ(label, "Label1");
    EXPECT_THAT(shown, StartsWith("Poll: "));
    EXPECT_NE(shown.find("\r\n"), std::string::npos); // its lines as lines
    EXPECT_FALSE(::IsWindowVisible(console.handle()));
    EXPECT_FALSE(console.console().polling());
    // No poll follows the closing.
    const int polls = console.console().polls();
    loop.runUntil([] { return false; }, 700ms);
    EXPECT_EQ(console.console().polls(), polls);
    EXPECT_TRUE(::IsWindowEnabled(main->handle()));
}

// The chart's side: the field list with the ticked fields and latest values, a tick that reaches
// the chart, the readout under the pointer, and a recording from the record box.
TEST_F(ServiceFormsTest, ConsoleChartsTheTickedFieldsAndRecordsThem) {
    TDiagnosticForm console(loop, main->layer().worker());
    main->setWindows({{}, [&] { console.showModal(); }, {}});
    HWND list = console.control(IDC_DiagnosticFieldList);
    const auto csv = std::filesystem::temp_directory_path() / "velsa-win32-diag.csv";
    std::filesystem::remove(csv);
    int state = 0, recordFrom = 0, supply = -1;
    std::string supplyName, supplyValue, recordCaption, rangeText;
    int rangeItems = 0;
    bool supplyTicked = false, supplyDrawn = false, supplyGone = false, readout = false;
    auto drawnIn = [&](COLORREF colour) {
        RECT r;
        ::GetClientRect(console.chart().handle(), &r);
        for (int y = 0; y < r.bottom; ++y)
            for (int x = 0; x < r.right; ++x)
                if (console.chart().pixelAt(x, y) == colour)
                    return true;
        return false;
    };
    everyTick([&] {
        switch (state) {
        case 0: {
            if (console.console().polls() < 3 || ListView_GetItemCount(list) < 8)
                return false;
            wchar_t text[128] = L"";
            for (int i = 0; i < ListView_GetItemCount(list) && supply < 0; ++i) {
                ListView_GetItemText(list, i, 0, text, 128);
                if (std::wstring(text) == L"Supply")
                    supply = i;
            }
            if (supply < 0)
                return true;
            supplyName = "Supply";
            ListView_GetItemText(list, supply, 1, text, 128);
            supplyValue = velsa::win32::narrow(text);
            supplyTicked = ListView_GetCheckState(list, static_cast<UINT>(supply)) != 0;
            ::UpdateWindow(console.chart().handle());
            const auto c = velsa::app::fieldColour(static_cast<std::size_t>(supply));
            supplyDrawn = drawnIn(RGB(c.r, c.g, c.b));
            // Unticked as a click on its box does.
            ListView_SetCheckState(list, static_cast<UINT>(supply), FALSE);
            ::InvalidateRect(console.chart().handle(), nullptr, FALSE);
            ::UpdateWindow(console.chart().handle());
            supplyGone = !drawnIn(RGB(c.r, c.g, c.b));
            const auto& last = console.chart().picture().lines.back().points.back();
            ::SendMessageW(console.chart().handle(), WM_MOUSEMOVE, 0, MAKELPARAM(last.x, last.y));
            readout = console.chart().readout().shown;
            recordCaption = textOf(console.control(IDC_DiagnosticRecordBox));
            rangeText = textOf(console.control(IDC_DiagnosticRangeBox));
            rangeItems =
                static_cast<int>(::SendMessageW(console.control(IDC_DiagnosticRangeBox), CB_GETCOUNT, 0, 0));
            boxes.answerFile(velsa::platform::utf8FromPath(csv));
            ::SendMessageW(console.control(IDC_DiagnosticRecordBox), BM_CLICK, 0, 0);
            recordFrom = console.console().polls();
            state = 1;
            return false;
        }
        case 1:
            if (console.console().polls() < recordFrom + 2)
                return false;
            ::SendMessageW(console.control(IDC_DiagnosticRecordBox), BM_CLICK, 0, 0);
            ::PostMessageW(console.handle(), WM_CLOSE, 0, 0);
            return true;
        default:
            return true;
        }
    });
    ::SendMessageW(mainItem(IDC_Memo1), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    ASSERT_GE(supply, 0) << "no Supply row";
    EXPECT_TRUE(supplyTicked);
    EXPECT_THAT(supplyValue, ::testing::EndsWith(" V"));
    EXPECT_TRUE(supplyDrawn);
    EXPECT_TRUE(supplyGone);
    EXPECT_TRUE(readout);
    EXPECT_EQ(recordCaption, "Запись…");
    EXPECT_EQ(rangeText, "1 мин");
    EXPECT_EQ(rangeItems, 3);
    EXPECT_EQ(classOf(console.chart().handle()), "TDiagnosticChart");
    EXPECT_FALSE(console.console().recording());
    std::ifstream in(csv, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(bytes, StartsWith("\xEF\xBB\xBFtime,seconds,Poll,"));
    EXPECT_GE(std::count(bytes.begin(), bytes.end(), '\n'), 3);
    in.close();
    std::filesystem::remove(csv);
}

TEST_F(ServiceFormsTest, CanMonitorOpensDrawsFiltersAndClosesItsChannel) {
    TCanHackerForm can(loop, main->layer().worker());
    main->setWindows({{}, {}, [&] { can.showModal(); }});
    auto item = [&](int id) { return can.control(id); };
    int state = 0;
    std::string openCaption, openedCaption, frames;
    std::size_t drawn = 0;
    COLORREF changedBit = CLR_INVALID;
    everyTick([&] {
        switch (state) {
        case 0:
            openCaption = textOf(item(IDC_PortButton));
            ::SendMessageW(item(IDC_PortButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1:
            if (!can.hacker().readerActive() || can.hacker().monitor().Records.size() < 3 ||
                can.panel().drawnRows().count < 3)
                return false;
            // A bit that changed with the last frame is drawn bold and blue (the controller's counters
            // change from frame to frame).
            for (int x = 0; x < can.scale(700) && changedBit == CLR_INVALID; ++x) {
                for (int y = 0; y < can.scale(36) * 3 && changedBit == CLR_INVALID; ++y) {
                    if (can.panel().pictureAt(x, y) == RGB(0, 0, 0xFF))
                        changedBit = RGB(0, 0, 0xFF);
                }
            }
            if (changedBit == CLR_INVALID)
                return false;
            openedCaption = textOf(item(IDC_PortButton));
            frames = textOf(item(IDC_MessageCounterLabel));
            drawn = can.panel().drawnRows().count;
            ::SendMessageW(item(IDC_BitCheckBox), BM_CLICK, 0, 0);
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        default:
            return true;
        }
    });
    // The double-click on the port group's frame opens the monitor.
    RECT group;
    ::GetWindowRect(mainItem(IDC_GroupBox1), &group);
    ::MapWindowPoints(nullptr, main->handle(), reinterpret_cast<POINT*>(&group), 2);
    ::SendMessageW(main->handle(), WM_LBUTTONDBLCLK, MK_LBUTTON,
                   MAKELPARAM(group.left + main->scale(4), (group.top + group.bottom) / 2));
    EXPECT_EQ(state, 3);
    EXPECT_EQ(classOf(can.handle()), "TCanHackerForm");
    EXPECT_EQ(textOf(can.handle()), "CanHacker");
    EXPECT_EQ(openCaption, "Open CAN");
    EXPECT_NE(openedCaption, openCaption);
    EXPECT_NE(frames, "0");
    EXPECT_GE(drawn, 3u);
    EXPECT_EQ(::SendMessageW(item(IDC_BitCheckBox), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(can.hacker().monitor().bitFilter);
    EXPECT_EQ(changedBit, RGB(0, 0, 0xFF));
    // Closing the window closed the channel first.
    EXPECT_FALSE(::IsWindowVisible(can.handle()));
    EXPECT_FALSE(can.hacker().readerActive());
    EXPECT_FALSE(can.hacker().busy());
    EXPECT_EQ(textOf(item(IDC_PortButton)), "Open CAN");
    // The main window's device work goes on as before.
    ::SendMessageW(mainItem(IDC_GetSerialButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(loop.runUntil([&] { return !main->layer().busy(); }, 30s));
    EXPECT_EQ(linesOf(mainItem(IDC_Memo1)), std::vector<std::string>{"Серийный номер устройства 12345"});
}

TEST_F(ServiceFormsTest, CanMonitorPlaysALogWithTimingAndFadedRows) {
    // Two 11-bit identifiers and a 29-bit one; 0x200 falls silent after the first second of five.
    const auto path = std::filesystem::temp_directory_path() / "velsa-win32-desk.log";
    {
        std::ofstream out(path, std::ios::binary);
        for (int ms = 0; ms <= 5000; ms += 100) {
            char line[128];
            const int seconds = 1700000000 + ms / 1000;
            const int micros = ms % 1000 * 1000;
            std::snprintf(line, sizeof line, "(%d.%06d) can0 100#%02X\r\n", seconds, micros, ms / 100);
            out << line;
            if (ms <= 1000) {
                std::snprintf(line, sizeof line, "(%d.%06d) can0 200#01\r\n", seconds, micros);
                out << line;
            }
            std::snprintf(line, sizeof line, "(%d.%06d) can0 18DAF110#00%02X\r\n", seconds, micros, ms / 500);
            out << line;
        }
        out << "(1700000000.600000) can0 123##1AA\r\n";
    }
    TCanHackerForm can(loop, main->layer().worker());
    auto item = [&](int id) { return can.control(id); };
    int state = 0;
    std::string stepped, note;
    COLORREF fadedPixel = CLR_INVALID, timingPixel = CLR_INVALID;
    bool darkInFadedRow = false;
    everyTick([&] {
        switch (state) {
        case 0:
            boxes.answerFile(path.string());
            ::SendMessageW(item(IDC_LogButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1:
            if (!can.hacker().logOpen())
                return false;
            ::SendMessageW(item(IDC_StepButton), BM_CLICK, 0, 0);
            stepped = textOf(item(IDC_PositionLabel));
            note = textOf(item(IDC_LogNoteLabel));
            // As fast as possible, chosen as a person chooses it.
            ::SendMessageW(item(IDC_PlaySpeedList), CB_SETCURSEL, 3, 0);
            ::SendMessageW(can.handle(), WM_COMMAND, MAKEWPARAM(IDC_PlaySpeedList, CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(item(IDC_PlaySpeedList)));
            ::SendMessageW(item(IDC_PlayButton), BM_CLICK, 0, 0);
            state = 2;
            return false;
        case 2: {
            if (can.hacker().playing() || can.panel().drawnRows().count < 3)
                return false;
            can.hacker().redraw();
            // Row 1 (0x200) is faded: the faded ink and nothing dark in its text; row 0 has its
            // timing column in black.
            for (int x = 0; x < can.scale(740); ++x) {
                for (int y = can.scale(36) + 1; y < can.scale(36) + can.scale(30); ++y) {
                    const COLORREF c = can.panel().pictureAt(x, y);
                    if (c == RGB(0xA0, 0xA0, 0xA0))
                        fadedPixel = c;
                    if (c != CLR_INVALID && GetRValue(c) < 0x60)
                        darkInFadedRow = true;
                }
                for (int y = 0; y < can.scale(30) && x >= can.scale(645); ++y) {
                    if (can.panel().pictureAt(x, y) == RGB(0, 0, 0))
                        timingPixel = RGB(0, 0, 0);
                }
            }
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        }
        default:
            return true;
        }
    });
    can.showModal();
    std::filesystem::remove(path);
    EXPECT_EQ(state, 3);
    EXPECT_THAT(stepped, StartsWith("кадр 1 из 113, 1700000000.000000"));
    EXPECT_EQ(note, "пропущено: строк CAN FD 1");
    ASSERT_EQ(can.hacker().monitor().Records.size(), 3u);
    EXPECT_TRUE(can.hacker().monitor().Records.records()[2].extended);
    EXPECT_EQ(fadedPixel, RGB(0xA0, 0xA0, 0xA0));
    EXPECT_FALSE(darkInFadedRow);
    EXPECT_EQ(timingPixel, RGB(0, 0, 0));
    EXPECT_FALSE(can.hacker().logOpen()) << "closing the window closes the log";
}

// The tree's node with this caption, looked for as a person reads the tree.
HTREEITEM findNode(HWND tree, const std::wstring& caption) {
    for (auto group = reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); group;
         group = reinterpret_cast<HTREEITEM>(
             ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(group)))) {
        for (auto item = reinterpret_cast<HTREEITEM>(
                 ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(group)));
             item; item = reinterpret_cast<HTREEITEM>(
                       ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
            wchar_t text[256] = {};
            TVITEMW tv{};
            tv.mask = TVIF_TEXT | TVIF_HANDLE;
            tv.hItem = item;
            tv.pszText = text;
            tv.cchTextMax = 256;
            ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
            if (caption == text)
                return item;
        }
    }
    return nullptr;
}

bool bold(HWND tree, HTREEITEM item) {
    return ::SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_BOLD) & TVIS_BOLD;
}

TEST_F(ServiceFormsTest, EditorReadsRefusesAValueWritesSavesFiltersAndOpens) {
    TParametersEditForm editor(loop, &main->layer().worker());
    main->setWindows({[&](velsa::params::ParameterList& list) {
                          editor.editor().setParameterList(&list);
                          editor.showModal();
                      },
                      {},
                      {}});
    const std::filesystem::path saved = std::filesystem::temp_directory_path() / L"velsa настройки.txt";
    std::filesystem::remove(saved);
    HWND tree = editor.control(IDC_Tree);
    HWND value = editor.control(IDC_ValueEdit);
    HTREEITEM mic = nullptr, other = nullptr;
    auto caret = [&] {
        return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    };
    auto select = [&](HTREEITEM item) {
        ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    };
    int state = 0;
    std::string shownValue, newValue, sms, modifiedTitle, refusedBox, reopenedValue;
    LRESULT allNodes = 0, filteredNodes = 0, unfilteredNodes = 0;
    bool filteredMic = false;
    bool vetoed = false, boldAfter = false;
    everyTick([&] {
        switch (state) {
        case 0:
            mic = findNode(tree, L"Чувствительность микрофона");
            other = findNode(tree, L"Режим CAN-шины");
            if (!mic || !other)
                return false;
            select(mic);
            shownValue = textOf(value);
            sms = textOf(editor.control(IDC_SmsLabel));
            // A value the rules refuse keeps the selection where it is.
            ::SendMessageW(value, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"99"));
            boxes.clear();
            select(other);
            vetoed = caret() == mic;
            refusedBox = boxes.shown().empty() ? "" : boxes.shown()[0].caption + ": " + boxes.shown()[0].text;
            // A value the controller does not hold yet (an earlier run may have written 12).
            newValue = shownValue == "12" ? "13" : "12";
            ::SendMessageW(value, WM_SETTEXT, 0,
                           reinterpret_cast<LPARAM>(velsa::win32::widen(newValue).c_str()));
            select(other);
            boldAfter = bold(tree, mic);
            modifiedTitle = textOf(editor.handle());
            boxes.answerFile(velsa::win32::narrow(saved.wstring()));
            ::SendMessageW(editor.handle(), WM_COMMAND, IDM_SaveAction, 0);
            ::SendMessageW(editor.handle(), WM_COMMAND, IDM_SendAction, 0);
            state = 1;
            return false;
        case 1: {
            if (editor.editor().busy())
                return false;
            // The filter leaves the matching node and its group in the tree, and gives the rest back.
            const auto count = [&] { return ::SendMessageW(tree, TVM_GETCOUNT, 0, 0); };
            allNodes = count();
            ::SendMessageW(editor.control(IDC_FilterEdit), WM_SETTEXT, 0,
                           reinterpret_cast<LPARAM>(L"MicLevel"));
            filteredNodes = count();
            filteredMic = findNode(tree, L"Чувствительность микрофона") != nullptr;
            ::SendMessageW(editor.control(IDC_FilterEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
            unfilteredNodes = count();
            ::PostMessageW(editor.handle(), WM_CLOSE, 0, 0);
            state = 2;
            return false;
        }
        case 2:
            if (::IsWindowVisible(editor.handle()))
                return false;
            // The saved file opened again from the main window.
            boxes.answerFile(velsa::win32::narrow(saved.wstring()));
            ::PostMessageW(mainItem(IDC_OpenFileButton), BM_CLICK, 0, 0);
            state = 3;
            return false;
        case 3:
            if (!::IsWindowVisible(editor.handle()) || !(mic = findNode(tree, L"Чувствительность микрофона")))
                return false;
            select(mic);
            reopenedValue = textOf(value);
            ::PostMessageW(editor.handle(), WM_CLOSE, 0, 0);
            state = 4;
            return true;
        default:
            return true;
        }
    });
    ::SendMessageW(mainItem(IDC_ReadButton), BM_CLICK, 0, 0);
    // The read is on the worker; the editor comes when it is back.
    ASSERT_TRUE(loop.runUntil([&] { return state == 4 && !::IsWindowVisible(editor.handle()); }, 60s));
    EXPECT_GT(allNodes, 10);
    EXPECT_EQ(filteredNodes, 2);
    EXPECT_TRUE(filteredMic);
    EXPECT_EQ(unfilteredNodes, allNodes);
    EXPECT_EQ(reopenedValue, newValue);
    EXPECT_EQ(classOf(editor.handle()), "TParametersEditForm");
    EXPECT_THAT(sms, StartsWith("Set,MicLevel="));
    EXPECT_EQ(sms, "Set,MicLevel=" + shownValue);
    EXPECT_TRUE(vetoed);
    EXPECT_EQ(refusedBox, "Ошибка: 99 - многовато будет.");
    EXPECT_TRUE(boldAfter);
    EXPECT_EQ(modifiedTitle, velsa::app::ParametersEditor::kModifiedCaption);
    std::ifstream file(saved, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // Saved under its Cyrillic name, with the new value.
    EXPECT_NE(text.str().find("MicLevel=" + newValue + "\r\n"), std::string::npos) << text.str();
    std::vector<std::string> shown;
    for (const auto& b : boxes.shown())
        shown.push_back(b.caption + ": " + b.text);
    EXPECT_THAT(shown, ::testing::Contains("Сообщение: Настройки записаны."));
    EXPECT_FALSE(::IsWindowVisible(editor.handle()));
    file.close();
    std::filesystem::remove(saved);
}

TEST_F(ServiceFormsTest, CanMonitorOpensADbcAndShowsTheMessageBesideItsRow) {
    TCanHackerForm can(loop, main->layer().worker());
    main->setWindows({{}, {}, [&] { can.showModal(); }});
    auto item = [&](int id) { return can.control(id); };
    const auto dbc = std::filesystem::temp_directory_path() / "velsa-win32-test.dbc";
    int state = 0;
    bool noteDrawn = false;
    int clientWidth = 0;
    int clientWidthBefore = 0;
    RECT frame{};
    everyTick([&] {
        switch (state) {
        case 0: {
            RECT client{};
            ::GetClientRect(can.handle(), &client);
            clientWidthBefore = client.right;
            ::SendMessageW(item(IDC_PortButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        }
        case 1: {
            if (!can.hacker().readerActive() || can.hacker().monitor().Records.size() < 1)
                return false;
            // A file naming the first identifier the controller sends.
            const auto& first = can.hacker().monitor().Records.records()[0];
            std::ofstream(dbc) << "BO_ " << first.id
                               << " FirstMessage: 8 ECU\n SG_ Low : 0|4@1+ (1,0) [0|15] \"\" ECU\n";
            boxes.answerFile(dbc.string());
            ::SendMessageW(item(IDC_DbcButton), BM_CLICK, 0, 0);
            state = 2;
            return false;
        }
        case 2: {
            if (!can.hacker().dbc().database())
                return false;
            const int x0 =
                can.scale(velsa::app::rowNoteX(can.hacker().monitor().Records.records()[0].length));
            for (int x = x0; x < x0 + can.scale(80) && !noteDrawn; ++x) {
                for (int y = 0; y < can.scale(30) && !noteDrawn; ++y)
                    noteDrawn = can.panel().pictureAt(x, y) == RGB(0, 0, 0);
            }
            if (!noteDrawn)
                return false;
            RECT client{};
            ::GetClientRect(can.handle(), &client);
            clientWidth = client.right;
            ::GetWindowRect(can.handle(), &frame);
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        }
        default:
            return true;
        }
    });
    RECT group;
    ::GetWindowRect(mainItem(IDC_GroupBox1), &group);
    ::MapWindowPoints(nullptr, main->handle(), reinterpret_cast<POINT*>(&group), 2);
    ::SendMessageW(main->handle(), WM_LBUTTONDBLCLK, MK_LBUTTON,
                   MAKELPARAM(group.left + main->scale(4), (group.top + group.bottom) / 2));
    EXPECT_EQ(state, 3);
    EXPECT_TRUE(noteDrawn);
    // Wider for the notes, as far as the screen goes.
    RECT screen{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
    EXPECT_GT(clientWidth, clientWidthBefore);
    EXPECT_TRUE(clientWidth >= can.scale(velsa::app::kRowsWithNotesWidth) || frame.right >= screen.right)
        << clientWidth << " wide, up to " << frame.right;
    EXPECT_LE(frame.right, std::max(screen.right, frame.left + clientWidthBefore + can.scale(40)));
    for (int id : {IDC_DbcButton, IDC_SaveDbcButton, IDC_SkeletonButton, IDC_HideKnownBox})
        EXPECT_NE(item(id), nullptr) << id;
    EXPECT_EQ(textOf(item(IDC_SaveDbcButton)), "Сохранить DBC…");
    EXPECT_EQ(textOf(item(IDC_HideKnownBox)), "Скрыть известные биты");
    std::filesystem::remove(dbc);
}

} // namespace

namespace {

TEST_F(ServiceFormsTest, CanChartOpensFromTheMonitorAndForwardsItsEvents) {
    // One identifier whose first byte counts up over two seconds.
    const auto path = std::filesystem::temp_directory_path() / "velsa-win32-chart.log";
    {
        std::ofstream out(path, std::ios::binary);
        for (int ms = 0; ms <= 2000; ms += 10) {
            char line[96];
            std::snprintf(line, sizeof line, "(%d.%06d) can0 321#%02X00\r\n", 1700000000 + ms / 1000,
                          ms % 1000 * 1000, ms / 10);
            out << line;
        }
    }
    TCanHackerForm can(loop, main->layer().worker());
    int state = 0;
    std::string chartClass, title, exportCaption, ticked;
    std::uint64_t playedAfterClick = 0;
    bool allControls = true, zoomed = false, unticked = false;
    everyTick([&] {
        switch (state) {
        case 0:
            boxes.answerFile(path.string());
            ::SendMessageW(can.control(IDC_LogButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1: {
            if (!can.hacker().logOpen())
                return false;
            ::SendMessageW(can.control(IDC_ChartButton), BM_CLICK, 0, 0);
            TCanChartForm* chart = can.chartForm();
            if (!chart)
                return true;
            chartClass = classOf(chart->handle());
            title = textOf(chart->handle());
            exportCaption = textOf(chart->control(IDC_ChartExportButton));
            for (int id :
                 {IDC_ChartSignalList, IDC_ChartBitsButton, IDC_ChartZoomInButton, IDC_ChartZoomOutButton,
                  IDC_ChartWholeButton, IDC_ChartExportButton, IDC_ChartNoteLabel, IDC_Chart})
                allControls = allControls && chart->control(id) != nullptr;
            chart->chart().addBitRange(0x321, false, 0, 8, velsa::can::dbc::ByteOrder::Intel, false);
            state = 2;
            return false;
        }
        case 2: {
            TCanChartForm* chart = can.chartForm();
            if (chart->chart().loading())
                return false;
            HWND list = chart->control(IDC_ChartSignalList);
            ticked = ListView_GetCheckState(list, 0) ? "ticked" : "not ticked";
            // A click in the middle of the chart moves the player; the wheel zooms there.
            HWND view = chart->control(IDC_Chart);
            RECT r{};
            ::GetClientRect(view, &r);
            const LPARAM middle = MAKELPARAM(r.right / 2, r.bottom / 2);
            ::SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, middle);
            ::SendMessageW(view, WM_LBUTTONUP, 0, middle);
            playedAfterClick = can.hacker().player().played();
            const auto before = chart->chart().span().width();
            POINT screen{r.right / 2, r.bottom / 2};
            ::ClientToScreen(view, &screen);
            ::SendMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(screen.x, screen.y));
            zoomed = chart->chart().span().width() < before;
            // Unticked in the list as a person unticks it: the layer hears it.
            ListView_SetCheckState(list, 0, FALSE);
            unticked = !chart->chart().rows()[0].checked;
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        }
        default:
            return true;
        }
    });
    can.showModal();
    std::filesystem::remove(path);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(chartClass, "TCanChartForm");
    EXPECT_EQ(title, "График сигналов");
    EXPECT_EQ(exportCaption, "Экспорт CSV…");
    EXPECT_TRUE(allControls);
    EXPECT_EQ(ticked, "ticked");
    EXPECT_GT(playedAfterClick, 50u);
    EXPECT_LT(playedAfterClick, 150u);
    EXPECT_TRUE(zoomed);
    EXPECT_TRUE(unticked);
}

} // namespace
