#include "app/main/main_window.h"

#include <algorithm>
#include <utility>

#include "app/core/common_texts.h"
#include "app/main/port_problem.h"
#include "app/main/settings_handover.h"
#include "app/station/station_texts.h"
#include "platform/port_store.h"
#include "platform/text_codec.h"
#include "platform/utf8.h"
#include "safety/backups.h"

#ifndef VELSA_VERSION
#define VELSA_VERSION "0"
#endif

namespace velsa::app {

using platform::Answer;
using platform::Buttons;
using platform::cp1251ToUtf8;
using updates::Upload;

namespace {

const char* const kCancelled = "Обновление отменено.";
const char* const kTransferError = "Ошибка при передачи данных";
const char* const kNoCrcConfirmation = "Нет подтвеждения CRC";
const char* const kUpdateError = "Ошибка обновления.";
const char* const kSoundStopped = "Передача звуковых данных остановлена.";

// The controller's wait after each acknowledgement before the next fragment or the commit.
constexpr std::chrono::milliseconds kFirmwarePace(1);
constexpr std::chrono::milliseconds kSoundPace(10);

// The longest a single operation can take (a sound update's begin), with room: closing waits no more.
constexpr std::chrono::milliseconds kLongestOperation(B220_Device::kWaveBeginTimeoutMs + 5000);

constexpr MainControl kDeviceControls[] = {
    MainControl::PortComboBox,     MainControl::FindPortButton,   MainControl::BlowUpdateButton,
    MainControl::WaveUpdateButton, MainControl::ReadButton,       MainControl::OpenFileButton,
    MainControl::GetSerialButton,  MainControl::GetVersionButton,
};

} // namespace

std::string storedPortOrDefault() {
    std::string port = platform::PortStore::readPort();
    if (port.empty()) {
        port = platform::defaultPortName();
        platform::PortStore::writePort(port);
    }
    return port;
}

MainWindow::MainWindow(MainView& view, UiLoop& ui, PortCatalogue catalogue, DeviceFactory factory)
    : view_(view), ui_(ui), catalogue_(std::move(catalogue)) {
    // The default port is stored before the device object reads the store, so that the list and the
    // device agree from the first moment.
    storedPortOrDefault();
    if (!factory)
        factory = [] { return std::make_unique<B220_Device>(); };
    worker_ = std::make_unique<DeviceWorker>(ui_, std::move(factory));

    view_.setCaption(MainControl::GroupBox1, " Порт подключения ");
    view_.setCaption(MainControl::FindPortButton, "Определить");
    view_.setCaption(MainControl::ReadButton, "Загрузить настройки из устройства");
    view_.setCaption(MainControl::OpenFileButton, "Открыть файл с настройками");
    view_.setCaption(MainControl::GetSerialButton, "Серийный номер");
    view_.setCaption(MainControl::GetVersionButton, "Версия ПО");
    view_.setCaption(MainControl::AboutItem, "О программе...");
    view_.setCaption(MainControl::StationItem, station::kStationMenuItem);

    blowResource_ = updates::builtInFirmware();
    blowInfo_ = updates::readFirmwareInfo(blowResource_);
    if (!blowInfo_)
        view_.enable(MainControl::BlowUpdateButton, false);
    const VersionRecord info = blowInfo_.value_or(VersionRecord{});
    view_.setTitle(cp1251ToUtf8(info.type) + "     Версия: " + cp1251ToUtf8(info.version));
    view_.setCaption(MainControl::BlowUpdateButton, "Обновить прошивку до " + cp1251ToUtf8(info.version));

    waveResource_ = updates::builtInSound();
    waveLength_ = static_cast<std::int32_t>(waveResource_.size()) - 8;
    restoreSoundCaption();

    view_.clearLog();
    portList_ = std::make_unique<PortList>(view_, catalogue_, PortList::Later{});
    showStoredPort();
}

void MainWindow::FormPaint() {
    if (painted_)
        return;
    painted_ = true;
    // Posted: the paint ends and the window is on the screen before the work begins.
    ui_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            FormFirstPaint();
    });
}

void MainWindow::FormFirstPaint() {
    painted_ = true;
    portList_->list();
    // A turn of its own, so that input waiting meanwhile is handled between the two.
    ui_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            parameters();
    });
}

params::ParameterList& MainWindow::parameters() {
    if (!parameterList_)
        parameterList_ = std::make_unique<params::ParameterList>();
    return *parameterList_;
}

const updates::FirmwareImage& MainWindow::blowImage() {
    if (!blowImage_)
        blowImage_ = updates::makeFirmwareImage(blowResource_).value_or(updates::FirmwareImage{});
    return *blowImage_;
}

MainWindow::~MainWindow() {
    alive_.reset();
    // A transfer still running ends after the fragment on the wire.
    if (blowTransfer_)
        blowTransfer_->stop();
    if (waveTransfer_)
        waveTransfer_->stop();
    worker_.reset();
}

void MainWindow::log(const std::string& line) {
    view_.appendLog(line);
}

Answer MainWindow::box(const std::string& text, const char* caption, Buttons buttons) {
    return platform::dialogs().show(text, caption, buttons, view_.owner());
}

void MainWindow::setDeviceControls(bool enabled) {
    for (const MainControl c : kDeviceControls) {
        // "Стоп" stays on during a sound update; the firmware button stays off while its transfer runs.
        if (c == MainControl::WaveUpdateButton && flow_ == Flow::Sound)
            continue;
        if (c == MainControl::BlowUpdateButton && enabled && !blowInfo_)
            continue;
        view_.enable(c, enabled);
    }
}

void MainWindow::begin(Flow flow) {
    flow_ = flow;
    setDeviceControls(false);
    view_.setWaitCursor(true);
}

void MainWindow::end() {
    flow_ = Flow::None;
    view_.setWaitCursor(false);
    if (!closing_)
        setDeviceControls(true);
}

void MainWindow::showStoredPort() {
    view_.showPort(storedPortOrDefault());
}

void MainWindow::restoreSoundCaption() {
    view_.setCaption(MainControl::WaveUpdateButton, "Обновить звук до " + std::to_string(waveLength_));
}

std::string MainWindow::aboutText() const {
    const VersionRecord info = blowInfo_.value_or(VersionRecord{});
    const std::size_t blowSize = blowInfo_ ? blowResource_.size() : 0;
    return std::string("Сервисная программа Velsa, версия ") + VELSA_VERSION +
           "\n\nВстроенная прошивка: " + cp1251ToUtf8(info.type) + ", версия " + cp1251ToUtf8(info.version) +
           " от " + cp1251ToUtf8(info.remainder) + ", " + std::to_string(blowSize) + " байт" +
           "\nВстроенные звуковые данные: " + std::to_string(waveLength_) + " байт (образ " +
           std::to_string(waveResource_.size()) + " байт)";
}

void MainWindow::AboutBox() {
    box(aboutText(), "О программе");
}

void MainWindow::StationItemClick() {
    // The station takes ports of its own: not while this window is busy with one.
    if (flow_ == Flow::None)
        view_.showStationWindow();
}

void MainWindow::Memo1DblClick() {
    if (flow_ == Flow::None)
        view_.showDiagnosticConsole();
}

void MainWindow::GroupBox1DblClick() {
    if (flow_ == Flow::None)
        view_.showCanHacker();
}

void MainWindow::watchPorts(std::unique_ptr<platform::PortEventSource> events) {
    portList_->watch(std::move(events));
}

void MainWindow::PortEventsReady() {
    portList_->eventsReady();
}

void MainWindow::PortComboBoxDropDown() {
    portList_->refresh();
}

void MainWindow::PortComboBoxChange(const std::string& text) {
    platform::PortStore::writePort(text);
    worker_->replaceDevice();
}

void MainWindow::FindPortButtonClick() {
    if (flow_ != Flow::None)
        return;
    // The machine's ports, then the typed port when it is not among them (a path outside the
    // catalogue, such as a symbolic link or a virtual controller, can only be reached so).
    std::vector<std::string> candidates;
    for (const auto& port : catalogue_())
        candidates.push_back(port.path);
    const std::string typed = view_.portText();
    if (!typed.empty() && std::find(candidates.begin(), candidates.end(), typed) == candidates.end())
        candidates.push_back(typed);
    begin(Flow::Detect);
    worker_->call<bool>([candidates, owner = view_.owner()](
                            B220_Device& d) { return d.findDeviceAmong(candidates, owner, nullptr); },
                        [this](bool found) {
                            if (found)
                                showStoredPort();
                            end();
                        });
}

void MainWindow::GetSerialButtonClick() {
    if (flow_ != Flow::None)
        return;
    struct Serial {
        Outcome outcome;
        std::uint32_t serial = 0;
    };
    begin(Flow::Query);
    worker_->call<Serial>(
        [](B220_Device& d) {
            Serial s;
            s.outcome.result = d.readIdInfo(s.serial);
            s.outcome.problem = withPortProblem("Устройство не подключено или занято.", s.outcome.result, &d);
            return s;
        },
        [this](Serial s) {
            end();
            if (s.outcome.result <= 0) {
                box(s.outcome.problem, "Загрузка не возможна");
                return;
            }
            log("Серийный номер устройства " + std::to_string(static_cast<std::int32_t>(s.serial)));
        });
}

namespace {

struct VersionAnswer {
    int result = 0;
    std::string problem;
    VersionRecord record{};
};

VersionAnswer askVersion(B220_Device& d) {
    VersionAnswer v;
    std::string reply;
    v.result = d.readVersion(reply);
    v.problem = withPortProblem(kNotConnected, v.result, &d);
    if (v.result >= 0)
        d.parseVersionInfo(v.record, reply);
    return v;
}

} // namespace

void MainWindow::GetVersionButtonClick() {
    if (flow_ != Flow::None)
        return;
    begin(Flow::Query);
    worker_->call<VersionAnswer>(askVersion, [this](VersionAnswer v) {
        end();
        if (v.result < 0) {
            box(v.problem, kError);
            return;
        }
        log("Тип устройства   : " + cp1251ToUtf8(shownDeviceType(v.record.type)));
        log("Версия прошивки : " + cp1251ToUtf8(v.record.version));
    });
}

void MainWindow::BlowUpdateButtonClick() {
    if (flow_ != Flow::None)
        return;
    if (box("После обновления возможно произойдет сброс настроек.\n"
            "Рекомендуется сохранить текущие настройки. (Кнопка \"Сохранить в "
            "файл\").\nНачать обновление ?",
            kAttention, Buttons::OkCancel) != Answer::Ok)
        return;
    begin(Flow::Firmware);
    worker_->call<VersionAnswer>(
        askVersion, [this](VersionAnswer v) { firmwareVersionChecked(v.result, v.problem, v.record); });
}

void MainWindow::firmwareVersionChecked(int result, const std::string& problem,
                                        const VersionRecord& controller) {
    if (result < 0) {
        end();
        box(problem, kError);
        return;
    }
    if (updates::controllerUpToDate(controller, blowImage())) {
        view_.setWaitCursor(false);
        if (box("Устройство уже содержит новейшую или равную версию.\n"
                "                         Обновлять или нет?",
                kAttention, Buttons::YesNo) != Answer::Yes) {
            end();
            return;
        }
        view_.setWaitCursor(true);
    }
    view_.setProgressRange(0, 100);
    view_.setProgress(0);
    log("Подготовка к обновлению, ждите ...");

    // The controller's settings are saved before anything is sent.
    blowBackup_.clear();
    const std::filesystem::path folder = safety::backupFolder();
    if (folder.empty()) {
        log("Настройки не сохранены: не найдена домашняя папка. Обновление продолжается.");
        firmwareBackedUp();
        return;
    }
    worker_->call<safety::BackupOutcome>(
        [&model = parameters(), folder](B220_Device& d) { return safety::backupSettings(d, model, folder); },
        [this](safety::BackupOutcome outcome) {
            switch (outcome.kind) {
            case safety::BackupOutcome::Kind::Saved:
                blowBackup_ = outcome.path;
                log("Настройки устройства сохранены в файл " + platform::utf8FromPath(outcome.path));
                break;
            case safety::BackupOutcome::Kind::ReadFailed:
                log("Не удалось прочитать настройки устройства, они не сохранены. Обновление продолжается.");
                break;
            case safety::BackupOutcome::Kind::WriteFailed:
                log("Настройки не сохранены: не удалось записать файл в " +
                    platform::utf8FromPath(outcome.path) + ": " + outcome.reason +
                    ". Обновление продолжается.");
                break;
            }
            firmwareBackedUp();
        });
}

void MainWindow::firmwareBackedUp() {
    if (closing_) {
        log(kCancelled);
        end();
        return;
    }
    worker_->call<Outcome>(
        [](B220_Device& d) {
            Outcome o;
            o.result = d.beginFirmwareUpdate();
            o.problem = withPortProblem(kNotConnected, o.result, &d);
            return o;
        },
        [this](Outcome begun) { firmwareStarted(begun); });
}

void MainWindow::firmwareStarted(const Outcome& begun) {
    if (begun.result < 0) {
        end();
        box(begun.problem, kError);
        log(kCancelled);
        return;
    }
    if (closing_) {
        log(kCancelled);
        end();
        return;
    }
    view_.setWaitCursor(false);
    log("Загрузка новой версии программы ...");
    blowActive_ = true;
    blowTransfer_ = startTransfer(
        Upload::firmware(blowImage()), kFirmwarePace,
        [this](const std::shared_ptr<PacedUpload>& t, const PacedUpload::Outcome& o) { firmwareSent(t, o); });
}

std::shared_ptr<PacedUpload> MainWindow::startTransfer(Upload upload, std::chrono::milliseconds pace,
                                                       PacedUpload::Done done) {
    view_.setProgressRange(0, upload.progressMaximum());
    view_.setProgress(0);
    ++transfers_;
    return PacedUpload::start(
        *worker_, std::move(upload), pace, [this](int sent) { view_.setProgress(sent); },
        [this, done = std::move(done)](const std::shared_ptr<PacedUpload>& t, const PacedUpload::Outcome& o) {
            --transfers_;
            done(t, o);
        });
}

void MainWindow::firmwareSent(const std::shared_ptr<PacedUpload>& transfer, const PacedUpload::Outcome& o) {
    blowActive_ = false;
    blowTransfer_.reset();
    if (o.stopped || closing_) {
        // Closing stopped it and has said so; the fragment on the wire went out whole.
        view_.setProgress(o.fragmentsSent);
        end();
        return;
    }
    if (o.last.step == Upload::Step::FragmentFailed) {
        view_.setProgress(o.fragmentsSent);
        end();
        box(kTransferError, kError);
        log(kCancelled);
        return;
    }
    view_.setProgress(transfer->progressMaximum());
    end();
    if (o.last.step != Upload::Step::Committed) {
        box(kNoCrcConfirmation, kUpdateError);
        log(kCancelled);
        return;
    }
    log("Загрузка закончена.");
    if (!blowBackup_.empty())
        log("Сохранённые настройки можно записать обратно: «Открыть файл с настройками», затем "
            "«Записать в устройство».");
    view_.setProgress(0);
    view_.focus(MainControl::BlowUpdateButton);
}

void MainWindow::WaveUpdateButtonClick() {
    if (flow_ == Flow::Sound) {
        if (!waveStopped_)
            stopSound();
        return;
    }
    if (flow_ != Flow::None)
        return;
    if (box("Произвести загрузку звуковых данных?\n"
            "Старые данные будут удалены безвозвратно!",
            kAttention, Buttons::OkCancel) != Answer::Ok)
        return;
    view_.setProgress(0);
    waveStopped_ = false;
    begin(Flow::Sound);
    view_.setCaption(MainControl::WaveUpdateButton, "Стоп");
    log("Подготовка к записи, ждите...");
    worker_->call<Outcome>(
        [](B220_Device& d) {
            Outcome o;
            o.result = d.beginWaveUpdate();
            o.problem =
                withPortProblem("Устройство не подключено или занято.\nОбновление отменено.", o.result, &d);
            return o;
        },
        [this](Outcome begun) { soundStarted(begun); });
}

void MainWindow::stopSound() {
    // "Стоп": nothing more is sent; a fragment already on its way goes out whole.
    if (waveTransfer_)
        waveTransfer_->stop();
    waveTransfer_.reset();
    waveStopped_ = true;
    restoreSoundCaption();
    view_.setProgress(0);
    log(kSoundStopped);
    if (!worker_->busy())
        end();
}

void MainWindow::soundStarted(const Outcome& begun) {
    if (waveStopped_ || closing_) {
        end();
        return;
    }
    if (begun.result < 0) {
        end();
        box(begun.problem, kError);
        restoreSoundCaption();
        return;
    }
    view_.setWaitCursor(false);
    waveTransfer_ = startTransfer(
        Upload::sound(waveResource_), kSoundPace,
        [this](const std::shared_ptr<PacedUpload>& t, const PacedUpload::Outcome& o) { soundSent(t, o); });
    log("Идет запись звуковых данных...");
}

void MainWindow::soundSent(const std::shared_ptr<PacedUpload>& transfer, const PacedUpload::Outcome& o) {
    if (transfer != waveTransfer_ || o.stopped || closing_) {
        // Stopped ("Стоп" or closing, which have said so) while a fragment was on its way.
        waveTransfer_.reset();
        if (flow_ == Flow::Sound && !worker_->busy())
            end();
        return;
    }
    waveTransfer_.reset();
    if (o.last.step == Upload::Step::FragmentFailed) {
        view_.setProgress(o.fragmentsSent);
        end();
        box(kTransferError, kError);
        restoreSoundCaption();
        return;
    }
    view_.setProgress(transfer->progressMaximum());
    restoreSoundCaption();
    end();
    if (o.last.step != Upload::Step::Committed)
        box(kNoCrcConfirmation, kUpdateError);
    else
        box("Данные успешно записаны.", "Сообщение");
}

void MainWindow::ReadButtonClick() {
    if (flow_ != Flow::None)
        return;
    struct Read {
        Outcome outcome;
        std::string text;
    };
    begin(Flow::Settings);
    worker_->call<Read>(
        [](B220_Device& d) {
            Read r;
            r.outcome.result = d.readSettings(r.text);
            r.outcome.problem = withPortProblem("Устройство не подключено или занято.", r.outcome.result, &d);
            return r;
        },
        [this](Read r) {
            end();
            if (r.outcome.result <= 0) {
                box(r.outcome.problem, "Загрузка не возможна");
                return;
            }
            parameters().parseSettingsText(r.text);
            view_.showParametersEditor();
        });
}

void MainWindow::OpenFileButtonClick() {
    if (flow_ != Flow::None)
        return;
    // Where the backups are, once there are any: writing one back is what the dialog is for then.
    const std::filesystem::path backups = safety::backupFolder();
    const std::string start = safety::hasBackups(backups) ? platform::utf8FromPath(backups) : std::string();
    if (readSettingsFromFile(parameters(), view_.owner(), start))
        view_.showParametersEditor();
}

bool MainWindow::FormCloseQuery() {
    if (closing_)
        return false; // already waiting for the work to end
    const bool updating = flow_ == Flow::Firmware || flow_ == Flow::Sound;
    if (updating && box(kCloseDuringUpdateQuestion, kAttention, Buttons::YesNo) != Answer::Yes)
        return false;
    closing_ = true;
    if (flow_ == Flow::Sound && waveTransfer_) {
        waveTransfer_->stop();
        waveTransfer_.reset();
        restoreSoundCaption();
        log(kSoundStopped);
    }
    if (flow_ == Flow::Firmware && blowActive_ && blowTransfer_) {
        blowTransfer_->stop();
        blowActive_ = false;
        log(kCancelled);
    }
    // Whatever is on the wire ends within its time-out; the window keeps painting meanwhile.
    worker_->waitIdle(kLongestOperation);
    if (flow_ != Flow::None)
        end();
    return true;
}

} // namespace velsa::app
