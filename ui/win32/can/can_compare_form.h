#pragma once
// The CAN monitor's comparison window ("Сравнение") as a native Win32 view: the note naming BASE and
// ACTION, the tree of the three groups with their identifiers and found bit ranges, and "Сделать
// сигналом". What it does lives in app::CanCompare.
#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <vector>

#include "app/can/can_compare.h"
#include "ui/win32/common/form.h"

class TCanCompareForm : public velsa::win32::Form, public velsa::app::CanCompareView {
public:
    // The monitor and the loop outlive the window. Made hidden.
    TCanCompareForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker);
    ~TCanCompareForm() override;

    velsa::app::CanCompare& compare() { return *compare_; }
    // The tree's item of a line of the list (null when there is none).
    HTREEITEM itemOf(std::size_t line) const { return line < items_.size() ? items_[line] : nullptr; }
    // Hides the window as its close button does: the comparison stops, the marks go.
    void closeWindow();

    const void* owner() const override { return handle(); }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::CanCompareControl control, const std::string& text) override;
    void enable(velsa::app::CanCompareControl control, bool enabled) override;
    void showItems(const std::vector<velsa::app::CanCompareItem>& items) override;
    void showWindow() override;
    int askMenu(const std::vector<std::string>& items) override;
    void setWaitCursor(bool on) override { Form::setWaitCursor(on); }

    static int controlId(velsa::app::CanCompareControl control);

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    // Closing hides it: the monitor keeps it for the next comparison.
    bool closeQuery() override;
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l) override;

private:
    std::unique_ptr<velsa::app::CanCompare> compare_;
    std::vector<HTREEITEM> items_;
    bool filling_ = false;
};
