#pragma once
// The parameter editor window: its controls, their layout and wiring. What it does and every text
// it shows come from the window layer (app/parameters_editor.h).
#include <QDialog>

#include <memory>

#include "app/editor/parameters_editor.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QSplitter;
class QTreeWidgetItem;
class QWidget;

namespace velsa::ui {
class ParameterTree;
}

class TParametersEditForm : public QDialog, public velsa::app::ParametersEditView {
    Q_OBJECT

public:
    // `worker`: the main window's device worker; null when there is no device object.
    TParametersEditForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker* worker, QWidget* parent = nullptr);
    ~TParametersEditForm() override;

    // The model shown; set before every showing. Not owned; its values are edited in place.
    void setParameterList(velsa::params::ParameterList* list) { editor_->setParameterList(list); }
    velsa::params::ParameterList* list() const { return editor_->list(); }
    const velsa::params::Parameter* current() const { return editor_->current(); }
    bool isModified() const { return editor_->isModified(); }
    // Device work of this window is under way.
    bool busy() const { return editor_->busy(); }
    velsa::app::ParametersEditor& editor() { return *editor_; }

    // The node's parameter back to its default (what the node menu's item does).
    void resetToDefault(QTreeWidgetItem* node);

    QMenuBar* MainMenu1;
    QAction* SaveAction;
    QAction* SendAction;
    QAction* CompareAction;
    QAction* CloseAction;
    QLineEdit* FilterEdit;
    velsa::ui::ParameterTree* Tree;
    QSplitter* Splitter1;
    QWidget* Panel1;
    QGroupBox* GroupBox1;
    QLineEdit* ValueEdit;
    QComboBox* EnumValue;
    QLabel* DeviceValueLabel;
    QGroupBox* GroupBox3;
    QLabel* SmsLabel;
    QGroupBox* GroupBox2;
    QLabel* DescriptionLabel;
    QMenu* NodeMenu;
    QAction* ResetAction;

    // A parameter node whose value differs from the controller's (after a comparison) carries the
    // controller's value in this role.
    static constexpr int kDeviceValueRole = Qt::UserRole + 2;

    // ParametersEditView.
    const void* owner() const override;
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::EditControl control, const std::string& text) override;
    void setCue(velsa::app::EditControl control, const std::string& text) override;
    void showControl(velsa::app::EditControl control, bool visible) override;
    void enable(velsa::app::EditControl control, bool enabled) override;
    void focus(velsa::app::EditControl control) override;
    void setWaitCursor(bool on) override;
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
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void reject() override;

private:
    QWidget* widget(velsa::app::EditControl control) const;
    QAction* action(velsa::app::EditControl control) const;
    QTreeWidgetItem* item(velsa::app::NodeId node) const;
    velsa::app::NodeId nodeOf(const QTreeWidgetItem* item) const;
    void layoutGroupBoxes();

    std::unique_ptr<velsa::app::ParametersEditor> editor_;
    bool closeQueryPassed_ = false;
};
