#pragma once
// What the station window does: the options a person picks, start and stop, one row per port with
// its step, progress and result, the summary, and closing while controllers are being served. The
// station itself (app/station/station.h) does the work; the Qt and Win32 views only show.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ui_loop.h"
#include "app/station/station.h"
#include "app/station/station_texts.h"
#include "platform/port_catalogue.h"
#include "platform/port_monitor.h"

namespace velsa::app::station {

// The controls the layer speaks of, by their design names.
enum class StationControl {
    PortsLabel,
    PortsEdit, // paths or patterns, separated by blanks or ";"
    TemplateLabel,
    TemplateEdit,
    TemplateButton,
    ReportLabel,
    ReportEdit,
    ReportButton,
    FirmwareCheckBox,
    SoundCheckBox,
    ForceCheckBox,
    AgainCheckBox,
    JobsLabel,
    JobsEdit,
    StartButton,
    PortsView, // the table of ports
    StatusLabel,
    DetailsLabel, // the chosen row's whole story: a failed run's step and full reason
};

// What a row is about, for a view that colours its rows.
enum class RowState { Running, Done, AlreadyDone, Failed };

// One row of the table as the view shows it: the cells in column order (columnCaption).
struct StationRow {
    std::array<std::string, kColumnCount> cells;
    int percent = -1; // the transfer's percent, -1 when none goes on
    RowState state = RowState::Running;
    // What the cells cut short, whole: a failed run's port, step and full reason; empty otherwise.
    // The view shows it as the row's tip; the chosen row's goes to DetailsLabel.
    std::string details;

    bool operator==(const StationRow&) const = default;
};

// What a station window shows. Texts are UTF-8.
class StationWindowView {
public:
    virtual ~StationWindowView() = default;
    // The owner of the window's boxes (opaque here).
    virtual const void* owner() const = 0;
    virtual void setTitle(const std::string& text) = 0;
    virtual void setCaption(StationControl control, const std::string& text) = 0;
    virtual void setColumns(const std::vector<std::string>& captions) = 0;
    virtual void enable(StationControl control, bool enabled) = 0;
    // An edit's text (PortsEdit, TemplateEdit, ReportEdit, JobsEdit).
    virtual std::string text(StationControl control) const = 0;
    virtual void setText(StationControl control, const std::string& text) = 0;
    // A check box's state; setting it reports nothing back.
    virtual bool checked(StationControl control) const = 0;
    virtual void setChecked(StationControl control, bool on) = 0;
    virtual void clearRows() = 0;
    // Row `index` shows `row`; an index one past the last adds the row.
    virtual void showRow(int index, const StationRow& row) = 0;
    virtual void setWaitCursor(bool on) = 0;
    // From now on the view's loop watches these port events (nullptr: none) and calls PortEventsReady
    // when they wait (a descriptor that becomes readable, or the window's device messages).
    virtual void watchPortEvents(platform::PortEventSource* events) = 0;
    // Closes the window the way its close button does: the view asks FormCloseQuery first.
    virtual void closeWindow() = 0;
};

class StationWindow : private StationView {
public:
    using EventsFactory = std::function<std::unique_ptr<platform::PortEventSource>()>;

    // catalogue: the ports when none are named; events: the system's port events for each start
    // (empty: none, the station's re-listing alone finds ports). `defaults` carries what the window
    // does not offer (images, backup folder, time-outs): tests set them.
    StationWindow(StationWindowView& view, UiLoop& ui,
                  platform::PortMonitor::Catalogue catalogue = platform::listSerialPorts,
                  EventsFactory events = platform::makeSystemPortEvents, StationOptions defaults = {});
    ~StationWindow() override;

    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    // Handlers.
    // Start with the options shown; while the station runs, stop it (a second click stops the
    // updates too).
    void StartButtonClick();
    void TemplateButtonClick();
    void ReportButtonClick();
    // The firmware choice changed: "force" goes with it.
    void FirmwareCheckBoxClick();
    // A row of the table was chosen (-1: none): its details go to DetailsLabel.
    void PortsViewSelect(int index);
    void PortEventsReady();
    // The window is about to close. True: it may close now. While controllers are served the user is
    // asked; on yes the station stops, the window stays with a wait cursor and closes itself once
    // every run is over (updates already sending are finished first).
    bool FormCloseQuery();

    // The options as the window's controls give them; *error says what is wrong, else empty.
    StationOptions optionsShown(std::string* error) const;
    bool running() const { return station_ && !station_->ended(); }
    const Station* station() const { return station_.get(); }
    const std::vector<StationRow>& rows() const { return rows_; }

    // Texts of the window's own (the station's are in station_texts.h).
    static constexpr const char* kCloseQuestion =
        "Станция обслуживает устройства. Остановить её и закрыть окно?\nНачатые обновления будут "
        "доведены до конца.";
    static constexpr const char* kBadJobs = "Одновременно: нужно целое число от 0 до 999";
    static constexpr const char* kReady = "Выберите действия и нажмите «Старт».";
    static constexpr const char* kWatching = "Ожидание устройств… ";

private:
    // StationView: the station's events, on the UI thread.
    void stationEvent(const StationEvent& event) override;
    void stationEnded(const StationSummary& summary) override;
    void reportFailed(const Reason& reason) override;

    void setOptionsEnabled(bool enabled);
    void showRows();
    void showStatus();
    void showDetails();
    void ended();

    StationWindowView& view_;
    UiLoop& ui_;
    platform::PortMonitor::Catalogue catalogue_;
    EventsFactory events_;
    StationOptions defaults_;
    std::unique_ptr<Station> station_;
    std::vector<StationRow> rows_;
    std::map<std::string, RowState> finished_; // by port, the result of its last run
    std::string chosenPort_;                   // the row chosen in the table; empty: none
    std::string detailsShown_;
    bool closePending_ = false;
    bool endShown_ = false;
    bool reportFailShown_ = false; // once a session: the runs go on meanwhile
    int stops_ = 0;
    // Tasks posted to the loop find this expired once the window layer is gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// How velsa-gui was asked to start.
enum class Startup { MainWindow, Station, Usage };
// args without the program's name; *error: the usage text when the arguments are wrong.
Startup startupFor(const std::vector<std::string>& args, std::string* error);

} // namespace velsa::app::station
