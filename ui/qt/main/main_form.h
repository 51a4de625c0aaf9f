#pragma once
// The main window as a view: its controls, layout and wiring. What it does and every text it shows
// come from app::MainWindow.
#include <QWidget>

#include <functional>
#include <memory>

#include "app/main/main_window.h"

class QComboBox;
class QDialog;
class QGroupBox;
class QPlainTextEdit;
class QProgressBar;
class QSocketNotifier;
class QPushButton;
class TParametersEditForm;

class TMainForm : public QWidget, public velsa::app::MainView {
    Q_OBJECT

public:
    using PortCatalogue = velsa::app::MainWindow::PortCatalogue;

    // The ports offered in the list and scanned by detection (the machine's catalogue; tests hand in
    // their own), and the device objects (tests set short time-outs).
    explicit TMainForm(velsa::app::UiLoop& ui, PortCatalogue catalogue = velsa::platform::listSerialPorts,
                       velsa::app::MainWindow::DeviceFactory factory = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Follows the machine's ports through these events (the system's, or a test's).
    void watchPorts(std::unique_ptr<velsa::platform::PortEventSource> events);

    // The parameter editor, and the service windows opened by the hidden double-clicks: each given
    // by a function that makes it the first time it is wanted (not owned; none: not shown).
    struct Windows {
        std::function<TParametersEditForm*()> parametersEditor;
        std::function<QDialog*()> diagnosticConsole;
        std::function<QDialog*()> canHacker;
    };
    void setWindows(Windows windows) { windows_ = std::move(windows); }
    // Shows the station window, modally (made when it is asked for).
    void setStationWindow(std::function<void()> show) { showStation = std::move(show); }

    velsa::app::MainWindow& layer() { return *window_; }
    velsa::params::ParameterList& parameters() { return window_->parameters(); }
    bool firmwareTransferActive() const { return window_->firmwareTransferActive(); }
    bool soundTransferActive() const { return window_->soundTransferActive(); }
    QString aboutText() const { return QString::fromStdString(window_->aboutText()); }

    // Controls, named as the rest of the program knows them.
    QGroupBox* GroupBox1;
    QComboBox* PortComboBox;
    QPushButton* FindPortButton;
    QPushButton* BlowUpdateButton;
    QPushButton* WaveUpdateButton;
    QPushButton* ReadButton;
    QPushButton* OpenFileButton;
    QPushButton* GetSerialButton;
    QPushButton* GetVersionButton;
    QPlainTextEdit* Memo1;
    QProgressBar* SaveProgress;

    // MainView.
    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::MainControl control, const std::string& text) override;
    void enable(velsa::app::MainControl control, bool enabled) override;
    void focus(velsa::app::MainControl control) override;
    void clearLog() override;
    void appendLog(const std::string& line) override;
    void setProgressRange(int minimum, int maximum) override;
    void setProgress(int value) override;
    void showPortItems(const std::vector<velsa::app::PortItem>& items, int selected,
                       const std::string& text) override;
    void showPort(const std::string& port) override;
    std::string portText() const override;
    void setWaitCursor(bool on) override;
    void showParametersEditor() override;
    void showDiagnosticConsole() override;
    void showCanHacker() override;
    void showStationWindow() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    QWidget* control(velsa::app::MainControl control) const;

    std::unique_ptr<velsa::app::MainWindow> window_;
    QSocketNotifier* portEvents = nullptr;
    QString aboutItemText;
    QString stationItemText;
    std::function<void()> showStation;
    Windows windows_;
    bool centred = false;
};
