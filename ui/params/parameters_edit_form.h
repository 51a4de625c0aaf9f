#pragma once
// The parameter editor: the groups and parameters of the model as a tree, one value edited at a
// time, the SMS command for it, and saving the settings to a file or writing them to the controller.
#include <QDialog>
#include <QString>

#include <memory>
#include <string>

#include "params/parameter_list.h"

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
class DeviceInterface;

namespace velsa::ui {
class ParameterTree;
}

class TParametersEditForm : public QDialog {
    Q_OBJECT

public:
    explicit TParametersEditForm(QWidget* parent = nullptr);
    ~TParametersEditForm() override;

    // The model shown; set before every showing. Not owned; its values are edited in place.
    void setParameterList(velsa::params::ParameterList* list);
    velsa::params::ParameterList* list() const { return parameterList; }
    const velsa::params::Parameter* current() const { return currentParameter; }
    bool isModified() const { return modified; }

    // Puts the parameter of `node` back to its default through the usual commit (selecting the
    // node first, which a rejected value being edited can refuse).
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
    QLabel* DeviceValueLabel; // the controller's value, when it differs from the one shown
    QGroupBox* GroupBox3;
    QLabel* SmsLabel;
    QGroupBox* GroupBox2;
    QLabel* DescriptionLabel;
    QMenu* NodeMenu;
    QAction* ResetAction;

    // The texts the window uses (UTF-8).
    static constexpr const char* kCaption = "Редактор параметров";
    static constexpr const char* kModifiedCaption = "Редактор параметров. Настройки изменены!";
    static constexpr const char* kFileFilter = "текстовые файлы настроек | *.txt";
    static constexpr const char* kFileExtension = "txt";
    // A parameter node whose value differs from the controller's (after a comparison) carries the
    // controller's value (UTF-8) in this role.
    static constexpr int kDeviceValueRole = Qt::UserRole + 2;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void reject() override;

private:
    void FormShow();
    void TreeChanging(QTreeWidgetItem* node, bool& allowChange);
    void ValueEditChange();
    void ValueEditExit();
    void EnumValueChange();
    void SaveActionExecute();
    void SendActionExecute();
    void CompareActionExecute();
    void CloseActionExecute();
    void FormCloseQuery(bool& canClose);

    // Applies the rules to the text of ValueEdit; on success *accepted (when given) receives it as
    // cp1251. On rejection the user is told and the text is selected.
    bool validateValue(const velsa::params::Parameter& parameter, std::string* accepted = nullptr);
    void commitValueEdit();
    void setModified(bool flag);
    QString smsCommandText() const;

    void buildTree();
    void storeValue(const std::string& value);
    void selectEnumItem(const std::string& value);
    void refreshMarks();
    void showDeviceValue();
    // The controller's settings as last read for a comparison; marks follow every change of a value.
    void setDeviceSettings(const std::string& text);
    // After a write: the check, and what to tell the user. True when the controller keeps it all.
    bool verifyWrite(DeviceInterface& device, const std::string& written);
    void applyFilter(const QString& text);
    void showNodeMenu(const QPoint& pos);
    void layoutGroupBoxes();

    velsa::params::ParameterList* parameterList = nullptr;
    velsa::params::Parameter* currentParameter = nullptr;
    const velsa::params::EnumValueList* currentEnumList = nullptr;
    bool modified = false;
    std::unique_ptr<velsa::params::ParameterList> deviceSettings_;

    // Counts every move in the tree and every commit, so that a commit scheduled when the text box
    // lost the focus is dropped when one of them has taken the text over in the meantime.
    unsigned editSerial_ = 0;
    bool closeQueryPassed_ = false;
    QTreeWidgetItem* menuNode_ = nullptr;
};
