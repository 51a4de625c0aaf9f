#pragma once
// What the main window does: the port, detection, serial number and version, the firmware and sound
// updates with their questions, memo lines, progress and pacing, the settings hand-over to the
// editor and the about text. Device work runs on the device worker; the view only shows.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "app/main/paced_upload.h"
#include "app/main/port_list.h"
#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "platform/port_catalogue.h"
#include "updates/images.h"
#include "updates/upload.h"

namespace velsa::app {

// The controls the layer speaks of, by their design names.
enum class MainControl {
    GroupBox1,
    PortComboBox,
    FindPortButton,
    BlowUpdateButton,
    WaveUpdateButton,
    ReadButton,
    OpenFileButton,
    GetSerialButton,
    GetVersionButton,
    AboutItem,   // the log's context menu item for the about box
    StationItem, // beside it: the station window
};

// What a main window shows. Texts are UTF-8. The port box is a port list's view as well.
class MainView : public PortListView {
public:
    virtual ~MainView() = default;
    // The owner of the window's boxes (opaque here).
    virtual const void* owner() const = 0;
    virtual void setTitle(const std::string& text) = 0;
    virtual void setCaption(MainControl control, const std::string& text) = 0;
    virtual void enable(MainControl control, bool enabled) = 0;
    virtual void focus(MainControl control) = 0;
    virtual void clearLog() = 0;
    virtual void appendLog(const std::string& line) = 0;
    virtual void setProgressRange(int minimum, int maximum) = 0;
    virtual void setProgress(int value) = 0;
    // The item with exactly this text selected, else the text shown as typed; no change is reported.
    virtual void showPort(const std::string& port) = 0;
    virtual void setWaitCursor(bool on) = 0;
    // The parameter editor with the model, modal; the two service windows, modal.
    virtual void showParametersEditor() = 0;
    virtual void showDiagnosticConsole() = 0;
    virtual void showCanHacker() = 0;
    // The station window, modal.
    virtual void showStationWindow() {}
};

class MainWindow {
public:
    using PortCatalogue = std::function<std::vector<platform::PortInfo>()>;
    using DeviceFactory = DeviceWorker::Factory;

    // The construction steps: the stored port (the default stored first), the device object, the
    // images' info, the caption and button captions, the stored port in the box. What the window
    // does not need to show itself comes after its first paint (FormFirstPaint) or on first use:
    // the port list, the parameter model, the firmware image to send. Tests hand in their own
    // catalogue and device objects.
    MainWindow(MainView& view, UiLoop& ui, PortCatalogue catalogue = platform::listSerialPorts,
               DeviceFactory factory = {});
    ~MainWindow();

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Follows the machine's ports through these events from now on (the system's, or a test's); the
    // view's event loop watches portEventDescriptor() and calls PortEventsReady.
    void watchPorts(std::unique_ptr<platform::PortEventSource> events);
    int portEventDescriptor() const { return portList_->eventDescriptor(); }
    platform::PortEventSource* portEvents() const { return portList_->events(); }
    void PortEventsReady();
    const PortList& portList() const { return *portList_; }

    // Handlers.
    // The window painted itself. The first time, what it did not need for that follows, each in a
    // turn of the UI loop of its own (FormFirstPaint).
    void FormPaint();
    // What follows the first paint, at once: the port list now, the model in the next turn.
    void FormFirstPaint();
    void PortComboBoxChange(const std::string& text);
    // The port list's drop-down is about to open: the ports are listed again.
    void PortComboBoxDropDown();
    void FindPortButtonClick();
    void GetSerialButtonClick();
    void GetVersionButtonClick();
    void BlowUpdateButtonClick();
    void WaveUpdateButtonClick();
    void Memo1DblClick();
    void GroupBox1DblClick();
    void ReadButtonClick();
    void OpenFileButtonClick();
    void AboutBox();
    void StationItemClick();
    // The window is about to close: during an update the user is asked whether to stop it (false:
    // the window stays); then whatever runs is waited for, without freezing. True: it may close.
    bool FormCloseQuery();

    std::string aboutText() const;
    // The one parameter model, made on first use. UI thread.
    params::ParameterList& parameters();
    DeviceWorker& worker() { return *worker_; }
    bool firmwareTransferActive() const { return blowActive_; }
    bool soundTransferActive() const { return waveTransfer_ != nullptr; }
    // An update's transfer runs on the worker (never while idle).
    bool pacing() const { return transfers_ > 0; }
    // Some device work or an update flow is under way. Handlers that start device work do nothing
    // while a flow runs; work asked for meanwhile (a port change) waits its turn on the worker.
    bool busy() const { return flow_ != Flow::None || worker_->busy(); }

    // Texts that stand alone.
    static constexpr const char* kCloseDuringUpdateQuestion =
        "Идет обновление устройства. Если прервать его, устройство может остаться без прошивки или "
        "звуковых данных.\nОстановить обновление и закрыть программу?";

private:
    enum class Flow { None, Query, Detect, Firmware, Sound, Settings };

    // A device operation's result with the second line of the port-problem boxes, made on the worker.
    struct Outcome {
        int result = 0;
        std::string problem; // the box text with the reason, when result is -1
    };

    void log(const std::string& line);
    platform::Answer box(const std::string& text, const char* caption,
                         platform::Buttons buttons = platform::Buttons::Ok);
    // Starts a flow: device controls off (Стоп stays on during a sound update), the wait cursor.
    void begin(Flow flow);
    void end();
    void setDeviceControls(bool enabled);
    void showStoredPort();
    void restoreSoundCaption();

    void firmwareVersionChecked(int result, const std::string& problem, const VersionRecord& controller);
    void firmwareBackedUp();
    void firmwareStarted(const Outcome& begun);
    void firmwareSent(const std::shared_ptr<PacedUpload>& transfer, const PacedUpload::Outcome& o);
    void soundStarted(const Outcome& begun);
    void soundSent(const std::shared_ptr<PacedUpload>& transfer, const PacedUpload::Outcome& o);
    void stopSound();
    // Runs an upload on the worker at the controller's pace; the window's progress follows it.
    std::shared_ptr<PacedUpload> startTransfer(updates::Upload upload, std::chrono::milliseconds pace,
                                               PacedUpload::Done done);

    MainView& view_;
    UiLoop& ui_;
    PortCatalogue catalogue_;
    std::unique_ptr<PortList> portList_;
    std::unique_ptr<DeviceWorker> worker_;
    int transfers_ = 0; // transfers on the worker whose end has not been handled yet

    Flow flow_ = Flow::None;
    bool closing_ = false;
    bool painted_ = false;

    const updates::FirmwareImage& blowImage();

    std::span<const std::uint8_t> blowResource_;
    std::optional<VersionRecord> blowInfo_;           // none: the built-in image is unusable
    std::optional<updates::FirmwareImage> blowImage_; // made for the first update
    bool blowActive_ = false;
    std::shared_ptr<PacedUpload> blowTransfer_;
    std::filesystem::path blowBackup_;

    std::span<const std::uint8_t> waveResource_;
    std::shared_ptr<PacedUpload> waveTransfer_; // while a sound transfer runs
    bool waveStopped_ = false;                  // "Стоп" while the update was being begun
    std::int32_t waveLength_ = 0;

    std::unique_ptr<params::ParameterList> parameterList_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for tasks that may outlive the window
};

// "Port" from the store; the platform default is stored first when there is none.
std::string storedPortOrDefault();

} // namespace velsa::app
