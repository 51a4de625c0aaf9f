#pragma once
// The main window: the port, detection, serial number and version, and the firmware and sound
// updates paced by its two timers. The steps themselves live in updates/; this window shows them.
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/port_list.h"
#include "device/device.h"
#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "platform/port_catalogue.h"
#include "updates/images.h"
#include "updates/upload.h"

class QComboBox;
class QDialog;
class QGroupBox;
class QPlainTextEdit;
class QProgressBar;
class QSocketNotifier;
class QPushButton;
class QTimer;
class TParametersEditForm;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // The ports offered in the list and scanned by detection (the machine's catalogue; tests hand in
    // their own).
    using PortCatalogue = std::function<std::vector<velsa::platform::PortInfo>()>;

    explicit TMainForm(PortCatalogue catalogue = velsa::platform::listSerialPorts, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Follows the machine's ports through these events (the system's, or a test's).
    void watchPorts(std::unique_ptr<velsa::platform::PortEventSource> events);

    // The parameter editor, and the service windows opened by the hidden double-clicks (not owned).
    void setWindows(TParametersEditForm* parametersEditForm, QDialog* diagnosticForm, QDialog* canHackerForm);

    velsa::params::ParameterList& parameters() { return *parameterList; }
    bool firmwareTransferActive() const { return blowActive; }
    bool soundTransferActive() const { return waveUpload.has_value(); }
    QString aboutText() const;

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
    QTimer* Timer1;
    QTimer* Timer2;

public slots:
    void PortComboBoxChange(const QString& text);
    void FindPortButtonClick();
    void GetSerialButtonClick();
    void GetVersionButtonClick();
    void BlowUpdateButtonClick();
    void WaveUpdateButtonClick();
    void Timer1Timer();
    void Timer2Timer();
    void Memo1DblClick();
    void GroupBox1DblClick();
    void ReadButtonClick();
    void OpenFileButtonClick();
    // The program's version and the images built in.
    void AboutBox();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void log(const QString& line);
    // Shows the stored port: the item with exactly that text, or the text itself (a typed path).
    void showStoredPort(const std::string& port);
    // "Port" from the store; the platform default is stored first when there is none.
    static std::string storedPortOrDefault();
    void replaceDevice();
    void restoreSoundCaption();
    // The controller's settings saved before a firmware update; says in the memo where, or why not.
    void backupSettings();
    QString soundCaption() const;
    // A "not connected or busy" box, with the reason when the port would not open.
    void deviceBox(const char* text, const char* caption, int result);
    velsa::platform::Answer box(const char* text, const char* caption,
                                velsa::platform::Buttons buttons = velsa::platform::Buttons::Ok);

    PortCatalogue catalogue;
    std::unique_ptr<velsa::app::PortList> portList;
    QSocketNotifier* portEvents = nullptr;
    std::unique_ptr<B220_Device> device;

    velsa::updates::FirmwareImage blowImage;
    std::uint32_t blowSize = 0;
    bool blowActive = false;
    std::optional<velsa::updates::Upload> blowUpload; // the fragment cursor of the running transfer
    std::filesystem::path blowBackup;                 // the settings saved before the running update

    std::span<const std::uint8_t> waveResource;
    std::optional<velsa::updates::Upload> waveUpload; // present while a sound transfer runs
    std::int32_t waveLength = 0;

    std::unique_ptr<velsa::params::ParameterList> parameterList;

    TParametersEditForm* parametersEditForm = nullptr;
    QDialog* diagnosticForm = nullptr;
    QDialog* canHackerForm = nullptr;
    bool centred = false;
};
