// The CAN monitor's comparison window in Win32: opened by "Сравнить…", a choice in its tree marks the
// row's found bits in their colour, and "Сделать сигналом" opens the monitor's signal form filled from
// the range. The behaviour itself is tested in the layer's tests.
#include "tests/ui/win32/common/service_forms_fixture.h"
#include "ui/win32/can/can_compare_form.h"

using namespace velsa::win32::test;

namespace {

// Writes 40 frames, identifiers 0x100 to 0x127 with data 00, at `seconds` plus i milliseconds. It
// then writes the `last` frame at 100 ms with CRLF line ends, so 2C1 sorts below all forty rows.
void writeLog(const std::filesystem::path& path, int seconds, const char* last) {
    std::ofstream out(path, std::ios::binary);
    char line[96];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#00\r\n", seconds, i * 1000, 0x100 + i);
        out << line;
    }
    out << "(" << seconds << ".100000) can0 " << last << "\r\n";
}

TEST_F(ServiceFormsTest, CanCompareMarksTheFoundBitsAndMakesASignal) {
    // In ACTION 2C1 takes bits 0.3 and 0.2; forty identifiers come first, so its row lies below.
    const auto base = std::filesystem::temp_directory_path() / "velsa-win32-base.log";
    const auto action = std::filesystem::temp_directory_path() / "velsa-win32-action.log";
    writeLog(base, 1700000000, "2C1#00");
    // 0x0C is binary 00001100, so only bits 3 and 2 of byte 0 differ from the base.
    writeLog(action, 1700000100, "2C1#0C");
    TCanHackerForm can(loop, main->layer().worker());
    int state = 0;
    std::string caption, compareClass, title, makeCaption, note, start, length;
    std::vector<std::string> groups;
    // Each flag starts opposite to its expected value, so a step that is never reached fails its
    // check.
    bool allControls = true, enabledBefore = true, enabledAfter = false, scrolled = false;
    COLORREF marked = CLR_INVALID, unmarked = CLR_INVALID, afterClose = CLR_INVALID;
    RECT compareRect{}, chartRect{};
    int at = -1;
    // Samples the monitor picture at bit `bit` of byte 0, 3 pixels in and just above the separator
    // of row `at`, scaled through can.scale.
    auto pixelUnder = [&](int bit) {
        return can.panel().pictureAt(
            can.scale(velsa::can::CanRowText::bitX(0, bit) + 3),
            can.scale(at * velsa::can::kCanRowHeight + velsa::can::CanRowText::kSeparatorY - 2));
    };
    everyTick([&] {
        switch (state) {
        case 0:
            caption = textOf(can.control(IDC_CompareButton));
            ::GetWindowRect(can.control(IDC_CompareButton), &compareRect);
            ::GetWindowRect(can.control(IDC_ChartButton), &chartRect);
            // The two answers are used in order: the first becomes BASE, as the note checked below
            // shows, and the second becomes ACTION.
            boxes.answerFile(base.string());
            boxes.answerFile(action.string());
            ::SendMessageW(can.control(IDC_CompareButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1: {
            TCanCompareForm* compare = can.compareForm();
            if (!compare)
                return true;
            // Waits until the comparison has finished and the log is fully loaded before reading
            // the window.
            if (compare->compare().running() || !can.hacker().logOpen() || can.hacker().logLoading())
                return false;
            compareClass = classOf(compare->handle());
            title = textOf(compare->handle());
            makeCaption = textOf(compare->control(IDC_MakeSignalButton));
            note = textOf(compare->control(IDC_CompareNoteLabel));
            for (int id : {IDC_CompareList, IDC_MakeSignalButton, IDC_CompareNoteLabel})
                allControls = allControls && compare->control(id) != nullptr;
            HWND tree = compare->control(IDC_CompareList);
            // Walks only the top-level items, the three groups with their counts.
            for (HTREEITEM i = TreeView_GetRoot(tree); i; i = TreeView_GetNextSibling(tree, i)) {
                wchar_t text[128] = L"";
                TVITEMW it{};
                it.mask = TVIF_TEXT;
                it.hItem = i;
                it.pszText = text;
                it.cchTextMax = 128;
                TreeView_GetItem(tree, &it);
                groups.push_back(velsa::win32::narrow(text));
            }
            // The make-signal button stays disabled until a range is selected.
            enabledBefore = ::IsWindowEnabled(compare->control(IDC_MakeSignalButton));
            // The range under 2C1, chosen as a person chooses it.
            const auto& items = compare->compare().items();
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].text == "0.3–0.2 — 2 бита")
                    TreeView_SelectItem(tree, compare->itemOf(i));
            const auto* row = can.hacker().monitor().Records.find(0x2C1, false);
            if (!row)
                return true;
            // The row index comes from the pointer difference into records(), which relies on find
            // returning a pointer into that same array.
            at = static_cast<int>(row - can.hacker().monitor().Records.records().data());
            // With forty rows above 2C1, reaching its row must have scrolled the panel.
            scrolled = can.panel().scrollTop() > 0;
            // Redraws first so that the sampled pixels show the selection's marks.
            can.hacker().redraw();
            marked = pixelUnder(3);
            unmarked = pixelUnder(4);
            enabledAfter = ::IsWindowEnabled(compare->control(IDC_MakeSignalButton));
            ::PostMessageW(compare->control(IDC_MakeSignalButton), BM_CLICK, 0, 0);
            state = 2;
            return false;
        }
        case 2: {
            // The monitor's signal form, modal over the windows.
            HWND dialog = ::GetActiveWindow();
            // Waits for the active window to be a standard system dialog, the class that the
            // signal form uses.
            if (!dialog || classOf(dialog) != "#32770")
                return false;
            // Field +1 holds the start and field +2 the length. The range 0.3–0.2 gives start 2
            // and 2 bits.
            start = textOf(::GetDlgItem(dialog, IDC_FormField0 + 1));
            length = textOf(::GetDlgItem(dialog, IDC_FormField0 + 2));
            ::SetWindowTextW(::GetDlgItem(dialog, IDC_FormField0), L"DoorOpen");
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            state = 3;
            return false;
        }
        case 3: {
            // The database exists only once the signal form's OK has been handled.
            if (!can.hacker().dbc().database())
                return false;
            // Closed: the marks go.
            ::SendMessageW(can.compareForm()->handle(), WM_CLOSE, 0, 0);
            can.hacker().redraw();
            afterClose = pixelUnder(3);
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 4;
            return true;
        }
        default:
            return true;
        }
    });
    can.showModal();
    std::filesystem::remove(base);
    std::filesystem::remove(action);
    EXPECT_EQ(state, 4);
    EXPECT_EQ(caption, "Сравнить…");
    // The chart button must lie entirely to the left of the compare button.
    EXPECT_LE(chartRect.right, compareRect.left);
    EXPECT_EQ(compareClass, "TCanCompareForm");
    EXPECT_EQ(title, "Сравнение");
    EXPECT_EQ(makeCaption, "Сделать сигналом");
    EXPECT_THAT(note, ::testing::StartsWith("BASE: velsa-win32-base.log"));
    EXPECT_TRUE(allControls);
    EXPECT_EQ(groups,
              (std::vector<std::string>{"Только в ACTION (0)", "Только в BASE (0)", "Изменились (1)"}));
    EXPECT_FALSE(enabledBefore);
    EXPECT_TRUE(enabledAfter);
    EXPECT_TRUE(scrolled);
    EXPECT_EQ(marked, RGB(0xFF, 0x8C, 0x00));
    EXPECT_NE(unmarked, RGB(0xFF, 0x8C, 0x00));
    EXPECT_NE(afterClose, RGB(0xFF, 0x8C, 0x00));
    EXPECT_EQ(start, "2");
    EXPECT_EQ(length, "2");
    const auto* db = can.hacker().dbc().database();
    ASSERT_NE(db, nullptr);
    ASSERT_NE(db->find(0x2C1, false), nullptr);
    EXPECT_NE(db->find(0x2C1, false)->findSignal("DoorOpen"), nullptr);
}

} // namespace
