// The diagnostic console in Win32, opened from the main window and driven inside its modal loop.
#include "tests/ui/win32/common/service_forms_fixture.h"

using namespace std::chrono_literals;
using ::testing::StartsWith;
using velsa::platform::PortStore;
using namespace velsa::win32::test;

namespace {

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
    bool fileKept = false, folderUnticked = false;
    std::string folderSaid;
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
            // Ticked and unticked before a poll is back: the chosen file as it was. A folder: the box
            // goes off and says it is one.
            HWND record = console.control(IDC_DiagnosticRecordBox);
            std::ofstream(csv, std::ios::binary) << "kept";
            boxes.answerFile(velsa::platform::utf8FromPath(csv));
            ::SendMessageW(record, BM_CLICK, 0, 0);
            ::SendMessageW(record, BM_CLICK, 0, 0);
            std::ifstream kept(csv, std::ios::binary);
            fileKept =
                std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()) == "kept";
            kept.close();
            boxes.answerFile(velsa::platform::utf8FromPath(std::filesystem::temp_directory_path()));
            ::SendMessageW(record, BM_CLICK, 0, 0);
            folderUnticked = ::SendMessageW(record, BM_GETCHECK, 0, 0) == BST_UNCHECKED;
            if (!boxes.shown().empty())
                folderSaid = boxes.shown().back().text;
            boxes.answerFile(velsa::platform::utf8FromPath(csv));
            ::SendMessageW(record, BM_CLICK, 0, 0);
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
    EXPECT_TRUE(fileKept);
    EXPECT_TRUE(folderUnticked);
    EXPECT_THAT(folderSaid, ::testing::EndsWith(": Is a directory"));
    EXPECT_FALSE(console.console().recording());
    std::ifstream in(csv, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(bytes, StartsWith("\xEF\xBB\xBFtime,seconds,Poll,"));
    EXPECT_GE(std::count(bytes.begin(), bytes.end(), '\n'), 3);
    in.close();
    std::filesystem::remove(csv);
}

} // namespace
