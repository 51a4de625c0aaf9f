#pragma once
// The parameter editor as a native Win32 view: the main menu, the filter field above the tree view,
// the splitter, and the value panel (the value's edit box or drop-down list, the SMS command, the
// description). What it does and every text it shows come from app::ParametersEditor.
#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/parameters_editor.h"
#include "ui/win32/common/form.h"

class TParametersEditForm : public velsa::win32::Form, public velsa::app::ParametersEditView {
public:
    // `worker`: the main window's device worker (null: no device object). Made hidden.
    TParametersEditForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker* worker);
    ~TParametersEditForm() override;

    velsa::app::ParametersEditor& editor() { return *editor_; }
    // The tree node of a place, or nullptr when it is not in the tree (filtered out).
    HTREEITEM treeItem(velsa::app::NodeId node) const;
    velsa::app::NodeId nodeOf(HTREEITEM item) const;

    // ParametersEditView.
    const void* owner() const override { return handle(); }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::EditControl control, const std::string& text) override;
    void setCue(velsa::app::EditControl control, const std::string& text) override;
    void showControl(velsa::app::EditControl control, bool visible) override;
    void enable(velsa::app::EditControl control, bool enabled) override;
    void focus(velsa::app::EditControl control) override;
    void setWaitCursor(bool on) override { Form::setWaitCursor(on); }
    void setTree(const std::vector<velsa::app::GroupNode>& groups) override;
    void setMarks(velsa::app::NodeId node, const velsa::app::NodeMarks& marks) override;
    void setNodeVisible(velsa::app::NodeId node, bool visible) override;
    void setExpanded(int group, bool open) override;
    void selectNode(velsa::app::NodeId node) override;
    void setEnumItems(const std::vector<std::string>& items, int selected) override;
    void selectEnumItem(int index) override;
    void selectValueText() override;
    void closeWindow() override;

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    bool closeQuery() override;
    void onShown() override;
    void onDpiChanged() override;
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l) override;

private:
    struct Node {
        HTREEITEM item = nullptr; // null while filtered out
        bool visible = true;
        velsa::app::NodeMarks marks;
        std::wstring caption;
        std::wstring key;
    };

    Node* node(velsa::app::NodeId id);
    HTREEITEM insert(velsa::app::NodeId id, HTREEITEM parent, HTREEITEM after);
    void applyBold(const Node& n);
    LRESULT onNotify(NMHDR& header);
    void makeFonts();
    RECT splitterRect() const;
    static LRESULT CALLBACK valueEditProc(HWND edit, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                          DWORD_PTR self);

    std::unique_ptr<velsa::app::ParametersEditor> editor_;
    HMENU menu_ = nullptr;
    HMENU nodeMenu_ = nullptr;
    HFONT smsFont_ = nullptr;
    HFONT descriptionFont_ = nullptr;
    std::vector<Node> groups_;
    std::vector<std::vector<Node>> parameters_;
    bool panelShown_ = true;
    bool valueEditShown_ = true;
    bool enumShown_ = false;
    bool deviceValueShown_ = false;
    int treeWidth96_ = 297;
    bool dragging_ = false;
    bool quiet_ = false;           // the tree is being changed by the program: nothing is reported
    bool exitOnTreeClick_ = false; // the value box lost the focus to a click in the tree
};
