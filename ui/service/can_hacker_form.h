#pragma once
// The CAN monitor: the controller as a serial-line CAN adapter, one row per identifier with the bits
// that changed highlighted, bit and byte filters, a capture list of the last changes, and a log of
// everything received.
#include <QDialog>

#include <cstdint>
#include <vector>

#include "can/can_channel.h"
#include "can/can_monitor.h"
#include "can/candump.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSocketNotifier;
class QTimer;

namespace velsa::ui {
class CanPanel;
}

class TCanHackerForm : public QDialog {
    Q_OBJECT
public:
    // One reader pass takes at most this much input; the rest waits for the next pass.
    static constexpr std::size_t kReaderPassBytes = 64 * 1024;

    explicit TCanHackerForm(QWidget* parent = nullptr);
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
    QScrollArea* ScrollBox1;
    velsa::ui::CanPanel* Panel1;
    QTimer* Timer1;
    QTimer* Timer2;

    // The monitor's lists and counters.
    const std::vector<velsa::can::CanRecord>& Records() const { return monitor_.Records.records(); }
    const std::vector<velsa::can::CanRecord>& Captured() const { return monitor_.Captured; }
    std::int32_t Counter() const { return monitor_.Counter; }
    std::int32_t MessageCounter() const { return monitor_.MessageCounter; }

    void sendCanCommand(std::string_view text);
    void openCanChannel();
    void closeCanChannel();
    // True while frames are being read (the channel is open).
    bool readerActive() const;

    void FormShow();
    void FormClose();
    void PortButtonClick();
    void Timer1Timer();
    void Timer2Timer();
    void BitCheckBoxClick();
    void ByteCheckBoxClick();
    void CaptureBoxClick();
    void RecordBoxClick();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void filterBoxClick(QCheckBox* box, QCheckBox* other);
    // One reader pass; true when any line came.
    bool readLines();
    void stopRecording();
    void redraw();

    velsa::can::CanMonitor monitor_;
    velsa::can::CanChannel channel_{nullptr, nullptr, nullptr};
    velsa::can::CandumpWriter recorder_;
    QSocketNotifier* notifier_ = nullptr;
    int emptyWakeups_ = 0;
};

extern TCanHackerForm* CanHackerForm;
