#pragma once
// The CAN monitor's comparison window ("Сравнение"): the note naming BASE and ACTION, the list of
// the three groups with their identifiers and found bit ranges, and "Сделать сигналом". What it does
// lives in app::CanCompare; this shows it and forwards the choices.
#include <QDialog>

#include <memory>

#include "app/can/can_compare.h"
#include "ui/qt/common/form_parts.h"

class QLabel;
class QPushButton;
class QTreeWidget;

class TCanCompareForm : public QDialog, public velsa::app::CanCompareView {
    Q_OBJECT
public:
    // The monitor and the loop outlive the window. Made hidden.
    TCanCompareForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker, QWidget* parent = nullptr);
    ~TCanCompareForm() override;

    QLabel* NoteLabel;
    QTreeWidget* CompareList;
    QPushButton* MakeSignalButton;

    velsa::app::CanCompare& compare() { return *compare_; }

    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::CanCompareControl control, const std::string& text) override;
    void enable(velsa::app::CanCompareControl control, bool enabled) override;
    void showItems(const std::vector<velsa::app::CanCompareItem>& items) override;
    void showWindow() override;
    int askMenu(const std::vector<std::string>& items) override;
    void setWaitCursor(bool on) override;

    // Every way of closing comes here: the comparison stops and the marks go.
    void done(int result) override;

private:
    QWidget* control(velsa::app::CanCompareControl control) const;

    std::unique_ptr<velsa::app::CanCompare> compare_;
    velsa::ui::WaitCursor waitCursor_;
};
