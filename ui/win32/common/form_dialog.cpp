#include "ui/win32/common/form_dialog.h"

#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/common_texts.h"
#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"

namespace velsa::win32 {

namespace {

// The template's words: DWORD-aligned items, strings as UTF-16 words.
class Template {
public:
    void word(std::uint16_t w) { words_.push_back(w); }
    void dword(std::uint32_t d) {
        word(static_cast<std::uint16_t>(d & 0xFFFF));
        word(static_cast<std::uint16_t>(d >> 16));
    }
    void text(const std::wstring& s) {
        for (const wchar_t c : s)
            word(static_cast<std::uint16_t>(c));
        word(0);
    }
    void align() {
        if (words_.size() % 2)
            word(0);
    }
    // One control in dialog units; the class as its atom (0x80 button, 0x81 edit, 0x82 static,
    // 0x85 combo box).
    void item(DWORD style, int x, int y, int cx, int cy, int id, std::uint16_t atom) {
        align();
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        word(static_cast<std::uint16_t>(x));
        word(static_cast<std::uint16_t>(y));
        word(static_cast<std::uint16_t>(cx));
        word(static_cast<std::uint16_t>(cy));
        word(static_cast<std::uint16_t>(id));
        word(0xFFFF);
        word(atom);
        word(0); // no title: set when the dialog starts
        word(0);
        ++items_;
    }
    std::vector<std::uint16_t>& words() { return words_; }
    int items() const { return items_; }

private:
    std::vector<std::uint16_t> words_;
    int items_ = 0;
};

struct State {
    app::FormRequest* form;
};

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        ::SetWindowLongPtrW(dialog, DWLP_USER, l);
        state = reinterpret_cast<State*>(l);
        const app::FormRequest& form = *state->form;
        ::SetWindowTextW(dialog, widen(form.title).c_str());
        ::SetDlgItemTextW(dialog, IDC_FormNote, widen(form.note).c_str());
        for (std::size_t i = 0; i < form.fields.size(); ++i) {
            const auto& f = form.fields[i];
            const int id = IDC_FormField0 + static_cast<int>(i);
            ::SetDlgItemTextW(dialog, IDC_FormLabel0 + static_cast<int>(i), widen(f.label).c_str());
            HWND c = ::GetDlgItem(dialog, id);
            if (f.choices.empty()) {
                ::SetWindowTextW(c, widen(f.value).c_str());
                continue;
            }
            for (const auto& choice : f.choices) {
                const LRESULT at =
                    ::SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(choice).c_str()));
                if (choice == f.value)
                    ::SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
            }
        }
        ::SetDlgItemTextW(dialog, IDOK, widen(app::buttonText(platform::Answer::Ok)).c_str());
        ::SetDlgItemTextW(dialog, IDCANCEL, widen(app::buttonText(platform::Answer::Cancel)).c_str());
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(w) == IDOK) {
            auto& fields = state->form->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                HWND c = ::GetDlgItem(dialog, IDC_FormField0 + static_cast<int>(i));
                std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(c)) + 1, L'\0');
                text.resize(static_cast<std::size_t>(
                    ::GetWindowTextW(c, text.data(), static_cast<int>(text.size()))));
                fields[i].value = narrow(text);
            }
            ::EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(w) == IDCANCEL) {
            ::EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

bool showFormDialog(HWND owner, app::FormRequest& form) {
    constexpr int kRow = 16;
    const int fields = static_cast<int>(form.fields.size());
    const int noteHeight = form.note.empty() ? 0 : 24;
    const int height = 10 + noteHeight + fields * kRow + 26;
    Template t;
    t.dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.dword(0);
    const std::size_t countAt = t.words().size();
    t.word(0); // item count, filled in below
    t.word(0);
    t.word(0);
    t.word(260);
    t.word(static_cast<std::uint16_t>(height));
    t.word(0); // no menu
    t.word(0); // the dialog class
    t.word(0); // title set when it starts
    t.word(8);
    t.text(L"Tahoma");
    t.item(SS_LEFT, 7, 6, 246, noteHeight ? noteHeight - 4 : 1, IDC_FormNote, 0x82);
    for (int i = 0; i < fields; ++i) {
        const int y = 8 + noteHeight + i * kRow;
        const bool choice = !form.fields[static_cast<std::size_t>(i)].choices.empty();
        t.item(SS_LEFT, 7, y + 2, 76, 10, IDC_FormLabel0 + i, 0x82);
        if (choice)
            t.item(CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 86, y, 167, 80, IDC_FormField0 + i, 0x85);
        else
            t.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 86, y, 167, 12, IDC_FormField0 + i, 0x81);
    }
    t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 146, height - 20, 50, 14, IDOK, 0x80);
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 203, height - 20, 50, 14, IDCANCEL, 0x80);
    t.words()[countAt] = static_cast<std::uint16_t>(t.items());
    State state{&form};
    const INT_PTR result = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr),
                                                     reinterpret_cast<LPCDLGTEMPLATEW>(t.words().data()),
                                                     owner, dialogProc, reinterpret_cast<LPARAM>(&state));
    return result == IDOK;
}

} // namespace velsa::win32
