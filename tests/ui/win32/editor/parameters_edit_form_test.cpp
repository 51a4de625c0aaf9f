// The parameter editor in Win32, opened from the main window and driven inside its modal loop.
#include "tests/ui/win32/common/service_forms_fixture.h"

using namespace std::chrono_literals;
using ::testing::StartsWith;
using velsa::platform::PortStore;
using namespace velsa::win32::test;

namespace {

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

} // namespace
