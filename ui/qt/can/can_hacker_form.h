#pragma once
// The CAN monitor's window: the rate list, the open/close button, the counters, the filter,
// capture and record boxes, and the scroll box with the drawing panel. What it does lives in
// app::CanHacker; this shows it and forwards the clicks.
#include <QDialog>

#include <memory>

#include "app/can/can_hacker.h"
#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "ui/qt/common/form_parts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class TCanChartForm;
class TCanCompareForm;

namespace velsa::ui {
class CanPanel;
}

class TCanHackerForm : public QDialog, public velsa::app::CanHackerView {
    Q_OBJECT
public:
    // The worker is the main window's; both must outlive the window.
    TCanHackerForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker, QWidget* parent = nullptr);
    ~TCanHackerForm() override;

    QWidget* Panel2;
    QComboBox* SpeedList;
    QPushButton* PortButton;
    QLabel* MessageCounterLabel;
    QLabel* UnicumCounterLabel;
    QCheckBox* BitCheckBox;
    QCheckBox* ByteCheckBox;
    QLabel* CounterLabel;
    QCheckBox* CaptureBox;
    QCheckBox* RecordBox;
    QPushButton* LogButton;
    QPushButton* PlayButton;
    QComboBox* PlaySpeedList;
    QPushButton* StepButton;
    QPushButton* RewindButton;
    QPushButton* ResetButton;
    QComboBox* FadeList;
    QComboBox* ChannelList;
    QLabel* PositionLabel;
    QLabel* LogNoteLabel;
    QPushButton* DbcButton;
    QPushButton* SaveDbcButton;
    QPushButton* SkeletonButton;
    QCheckBox* HideKnownBox;
    QPushButton* ChartButton;
    QPushButton* CompareButton;
    QScrollArea* ScrollBox1;
    velsa::ui::CanPanel* Panel1;

    velsa::app::CanHacker& hacker() { return *hacker_; }
    // The chart window ChartButton opened (null before).
    TCanChartForm* chartForm() { return chart_.get(); }
    // The comparison window CompareButton made (null before).
    TCanCompareForm* compareForm() { return compare_.get(); }

    // The view.
    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::CanHackerControl control, const std::string& text) override;
    void setHint(velsa::app::CanHackerControl control, const std::string& text) override;
    void enable(velsa::app::CanHackerControl control, bool enabled) override;
    void setChecked(velsa::app::CanHackerControl control, bool checked) override;
    void setSpeedItems(const std::vector<std::string>& items, int selected) override;
    int speedIndex() const override;
    void setWaitCursor(bool on) override;
    void closeWindow() override;
    void showRows(const std::vector<velsa::can::CanRecord>& records, velsa::can::CanView view,
                  int panelHeight) override;
    void setRowNotes(const std::vector<const velsa::app::CanRowNote*>& notes) override;
    bool askForm(velsa::app::FormRequest& form) override;
    int askMenu(const std::vector<std::string>& items) override;
    void setRowMarks(const std::vector<const std::uint8_t*>& marks) override;
    void scrollToRow(std::size_t row) override;

    void setListItems(velsa::app::CanHackerControl control, const std::vector<std::string>& items,
                      int selected) override;
    void setRowTiming(const std::vector<velsa::can::CanRowTiming>& timing) override;

    // Every way of closing comes here: the monitor keeps the window until its channel is closed.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* control(velsa::app::CanHackerControl control) const;

    void ChartButtonClick();
    void CompareButtonClick();

    velsa::app::UiLoop* ui_;
    std::unique_ptr<velsa::app::CanHacker> hacker_;
    std::unique_ptr<TCanChartForm> chart_; // goes before the monitor it reads
    std::unique_ptr<TCanCompareForm> compare_;
    velsa::ui::WaitCursor waitCursor_;
};

extern TCanHackerForm* CanHackerForm;
