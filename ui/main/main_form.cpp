/*
 * Builds the main window and runs its device actions: port choice, detection, serial and version
 * queries, settings reading, and the firmware and sound uploads. The form owns one B220_Device and
 * also stores its address in CurrentDevice; each change of the port text stores the port and
 * replaces that device. Each upload is an Upload object advanced one step per timer tick. The
 * click starts the timer, and each tick stops it, runs one step and restarts it, so the event loop
 * keeps running between fragments. Failures go to platform dialog boxes, and progress goes to the
 * memo and the progress bar.
 */
#include "ui/main/main_form.h"
#include "ui/main/port_box.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "safety/backups.h"
#include "ui/common/cp1251_text.h"
#include "ui/common/port_problem.h"
#include "ui/params/parameters_edit_form.h"
#include "ui/params/settings_handover.h"

using velsa::platform::Answer;
using velsa::platform::Buttons;
using velsa::ui::fromCp1251;

namespace {

// Message texts are UTF-8 literals: text() turns them into QStrings for the log, while box and
// deviceBox hand them to the platform dialogs unchanged.
const char* const kNotConnected = "Устройство не подключено или занято";
const char* const kError = "Ошибка";
const char* const kAttention = "Внимание";
const char* const kCancelled = "Обновление отменено.";
const char* const kTransferError = "Ошибка при передачи данных";
const char* const kNoCrcConfirmation = "Нет подтвеждения CRC";
const char* const kUpdateError = "Ошибка обновления.";

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// Controls are built first because every later step writes into them: the image sets the title and
// button captions, and the port list wraps the combo box made there.
TMainForm::TMainForm(PortCatalogue portCatalogue, QWidget* parent)
    : QWidget(parent), catalogue(std::move(portCatalogue)) {
    buildControls();

    // The default port is stored before the device object reads the store, so that the list and the
    // device agree from the first moment.
    const std::string stored = storedPortOrDefault();
    device = std::make_unique<B220_Device>();
    // CurrentDevice gives the rest of the program this same device object; the destructor clears
    // it only while it still points here.
    CurrentDevice = device.get();

    std::string error;
    // When the built-in image cannot be made, blowImage keeps its default value, so the title and
    // caption below show its default info and the update button stays disabled.
    if (auto image = velsa::updates::makeFirmwareImage(velsa::updates::builtInFirmware(), &error)) {
        blowImage = std::move(*image);
        blowSize = blowImage.size;
    } else {
        BlowUpdateButton->setEnabled(false);
    }
    setWindowTitle(fromCp1251(blowImage.info.type) + text("     Версия: ") +
                   fromCp1251(blowImage.info.version));
    BlowUpdateButton->setText(text("Обновить прошивку до ") + fromCp1251(blowImage.info.version));

    waveResource = velsa::updates::builtInSound();
    // waveLength is the resource size less 8, for example 1000 bytes gives 992; a resource under 8
    // bytes would give a negative length.
    waveLength = static_cast<std::int32_t>(waveResource.size()) - 8;
    restoreSoundCaption();

    Memo1->clear();
    // The cast relies on buildControls having made PortComboBox a PortBox; onPopup refreshes the
    // list each time it is opened.
    auto* portBox = static_cast<PortBox*>(PortComboBox);
    portList = std::make_unique<velsa::app::PortList>(*portBox, catalogue);
    portBox->onPopup = [this] { portList->refresh(); };
    showStoredPort(stored);

    parameterList = std::make_unique<velsa::params::ParameterList>();
}

// Another device placed in CurrentDevice elsewhere is left alone; this form's own device is freed
// by its unique_ptr.
TMainForm::~TMainForm() {
    if (CurrentDevice == device.get())
        CurrentDevice = nullptr;
}

void TMainForm::buildControls() {
    setObjectName("MainForm");

    GroupBox1 = new QGroupBox(text(" Порт подключения "), this);
    GroupBox1->setObjectName("GroupBox1");
    PortComboBox = new PortBox(GroupBox1);
    PortComboBox->setObjectName("PortComboBox");
    PortComboBox->setAccessibleName("PortComboBox");
    // Editable so that a port path can be typed, while NoInsert keeps typed text out of the items;
    // each edit reaches PortComboBoxChange through currentTextChanged.
    PortComboBox->setEditable(true);
    PortComboBox->setMaxVisibleItems(25);
    PortComboBox->setInsertPolicy(QComboBox::NoInsert);
    PortComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FindPortButton = new QPushButton(text("Определить"), GroupBox1);
    FindPortButton->setObjectName("FindPortButton");
    auto* portRow = new QHBoxLayout(GroupBox1);
    portRow->addWidget(PortComboBox, 1);
    portRow->addWidget(FindPortButton);

    auto makeButton = [this](const char* name, const char* caption) {
        auto* b = new QPushButton(text(caption), this);
        b->setObjectName(name);
        return b;
    };
    // These two captions are set by the constructor once the built-in images are known.
    BlowUpdateButton = makeButton("BlowUpdateButton", "");
    WaveUpdateButton = makeButton("WaveUpdateButton", "");
    ReadButton = makeButton("ReadButton", "Загрузить настройки из устройства");
    OpenFileButton = makeButton("OpenFileButton", "Открыть файл с настройками");
    GetSerialButton = makeButton("GetSerialButton", "Серийный номер");
    GetVersionButton = makeButton("GetVersionButton", "Версия ПО");

    auto* buttons = new QGridLayout;
    buttons->addWidget(BlowUpdateButton, 0, 0);
    buttons->addWidget(WaveUpdateButton, 0, 1);
    buttons->addWidget(ReadButton, 1, 0);
    buttons->addWidget(OpenFileButton, 1, 1);
    buttons->addWidget(GetSerialButton, 2, 0);
    buttons->addWidget(GetVersionButton, 2, 1);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setAccessibleName("Memo1");
    Memo1->setReadOnly(true);

    SaveProgress = new QProgressBar(this);
    SaveProgress->setObjectName("SaveProgress");
    SaveProgress->setAccessibleName("SaveProgress");
    SaveProgress->setTextVisible(false);
    SaveProgress->setRange(0, 100);
    SaveProgress->setValue(0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    layout->addWidget(Memo1, 1);
    layout->addWidget(SaveProgress);
    resize(520, 420);

    // Neither timer ticks while no transfer runs: an idle tick would only burn CPU.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Timer1 paces firmware fragments at 1 ms and Timer2 sound fragments at 10 ms; a click starts
    // each, and each tick restarts its own timer.
    Timer1->setInterval(1);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(10);
    Timer2->setTimerType(Qt::PreciseTimer);

    // The about box, without changing the window's layout: F1, or the log's context menu.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &TMainForm::AboutBox);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu deletes itself on close, so each right click builds a fresh standard edit menu with
    // the about entry added.
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = Memo1->createStandardContextMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        menu->addAction(text("О программе..."), this, &TMainForm::AboutBox);
        // For a scroll area the requested position is in viewport coordinates, hence the mapping
        // from the viewport.
        menu->popup(Memo1->viewport()->mapToGlobal(at));
    });

    connect(PortComboBox, &QComboBox::currentTextChanged, this, &TMainForm::PortComboBoxChange);
    connect(FindPortButton, &QPushButton::clicked, this, &TMainForm::FindPortButtonClick);
    connect(GetSerialButton, &QPushButton::clicked, this, &TMainForm::GetSerialButtonClick);
    connect(GetVersionButton, &QPushButton::clicked, this, &TMainForm::GetVersionButtonClick);
    connect(ReadButton, &QPushButton::clicked, this, &TMainForm::ReadButtonClick);
    connect(OpenFileButton, &QPushButton::clicked, this, &TMainForm::OpenFileButtonClick);
    connect(BlowUpdateButton, &QPushButton::clicked, this, &TMainForm::BlowUpdateButtonClick);
    connect(WaveUpdateButton, &QPushButton::clicked, this, &TMainForm::WaveUpdateButtonClick);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TMainForm::Timer2Timer);
    // The log's viewport, not the editor itself, receives its mouse events, so the filter goes
    // there.
    GroupBox1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);
}

// An earlier notifier is deleted first, so a second call leaves only one. A negative descriptor
// means there is nothing to poll, and no notifier is made.
void TMainForm::watchPorts(std::unique_ptr<velsa::platform::PortEventSource> events) {
    delete portEvents;
    portEvents = nullptr;
    portList->watch(std::move(events));
    if (portList->eventDescriptor() >= 0) {
        // The notifier is a child of the form and fires whenever the descriptor is readable;
        // PortList then reads the events itself.
        portEvents = new QSocketNotifier(portList->eventDescriptor(), QSocketNotifier::Read, this);
        connect(portEvents, &QSocketNotifier::activated, this, [this] { portList->eventsReady(); });
    }
}

// The pointers are not owned and may be null; the double-click and settings handlers then open
// nothing.
void TMainForm::setWindows(TParametersEditForm* editor, QDialog* diagnostic, QDialog* canHacker) {
    parametersEditForm = editor;
    diagnosticForm = diagnostic;
    canHackerForm = canHacker;
}

// Only double clicks on the two watched widgets are consumed; every other event goes to the base
// filter.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == GroupBox1) {
            GroupBox1DblClick();
            return true;
        }
        if (watched == Memo1->viewport()) {
            Memo1DblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The centred flag makes the move happen on the first show only, so a window the user moved keeps
// its place when shown again; frameGeometry includes the title bar.
void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!centred && screen()) {
        centred = true;
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->availableGeometry().center());
        move(frame.topLeft());
    }
}

QString TMainForm::aboutText() const {
    return text("Сервисная программа Velsa, версия ") + QStringLiteral(VELSA_VERSION) +
           text("\n\nВстроенная прошивка: ") + fromCp1251(blowImage.info.type) + text(", версия ") +
           fromCp1251(blowImage.info.version) + text(" от ") + fromCp1251(blowImage.info.remainder) + ", " +
           QString::number(blowSize) + text(" байт") + text("\nВстроенные звуковые данные: ") +
           QString::number(waveLength) + text(" байт (образ ") + QString::number(waveResource.size()) +
           text(" байт)");
}

void TMainForm::AboutBox() {
    velsa::platform::dialogs().show(aboutText().toStdString(), "О программе", Buttons::Ok, this);
}

// exec runs the dialog modally and returns when it closes.
void TMainForm::Memo1DblClick() {
    if (diagnosticForm)
        diagnosticForm->exec();
}

void TMainForm::GroupBox1DblClick() {
    if (canHackerForm)
        canHackerForm->exec();
}

// The editor opens only after a successful read and when one was set; it gets the form's own list,
// which stays owned here.
void TMainForm::ReadButtonClick() {
    if (!velsa::ui::readSettingsFromDevice(device.get(), *parameterList, this) || !parametersEditForm)
        return;
    parametersEditForm->setParameterList(parameterList.get());
    parametersEditForm->exec();
}

void TMainForm::OpenFileButtonClick() {
    // Where the backups are, once there are any: writing one back is what the dialog is for then.
    const std::filesystem::path backups = velsa::safety::backupFolder();
    const std::string start = velsa::safety::hasBackups(backups) ? backups.string() : std::string();
    if (!velsa::ui::readSettingsFromFile(*parameterList, this, start) || !parametersEditForm)
        return;
    parametersEditForm->setParameterList(parameterList.get());
    parametersEditForm->exec();
}

void TMainForm::log(const QString& line) {
    Memo1->appendPlainText(line);
}

Answer TMainForm::box(const char* message, const char* caption, Buttons buttons) {
    return velsa::platform::dialogs().show(message, caption, buttons, this);
}

void TMainForm::deviceBox(const char* message, const char* caption, int result) {
    velsa::platform::dialogs().show(velsa::ui::withPortProblem(message, result, device.get()), caption,
                                    Buttons::Ok, this);
}

// An empty stored value counts as none; the default is written back, so the next read finds it.
std::string TMainForm::storedPortOrDefault() {
    std::string port = velsa::platform::PortStore::readPort();
    if (port.empty()) {
        port = velsa::platform::defaultPortName();
        velsa::platform::PortStore::writePort(port);
    }
    return port;
}

void TMainForm::showStoredPort(const std::string& port) {
    // The blocker keeps this selection from reaching PortComboBoxChange, which would store the
    // port again and replace the device.
    const QSignalBlocker quiet(PortComboBox);
    const int index =
        PortComboBox->findText(QString::fromStdString(port), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 when no item matches, which clears the current item before the typed text
    // is shown.
    PortComboBox->setCurrentIndex(index);
    // On this platform a port outside the list (a typed path) is normal: show it as the text.
    if (index < 0)
        PortComboBox->setEditText(QString::fromStdString(port));
}

// The old device is destroyed before the new one is made, so the two never exist together.
void TMainForm::replaceDevice() {
    device.reset();
    device = std::make_unique<B220_Device>();
    CurrentDevice = device.get();
}

// Every edit, including each typed character, is stored and gives a fresh device.
void TMainForm::PortComboBoxChange(const QString& portText) {
    velsa::platform::PortStore::writePort(portText.toStdString());
    if (device)
        replaceDevice();
}

void TMainForm::FindPortButtonClick() {
    if (!device)
        return;
    // The machine's ports, then the typed port when it is not among them (a path outside the
    // catalogue, such as a symbolic link or a virtual controller, can only be reached so).
    std::vector<std::string> candidates;
    // For example, catalogue /dev/ttyS0 and /dev/ttyUSB0 with /dev/ttyACM0 typed gives three
    // candidates; typing /dev/ttyS0 gives only the two.
    for (const auto& port : catalogue())
        candidates.push_back(port.path);
    const std::string typed = PortComboBox->currentText().toStdString();
    if (!typed.empty() && std::find(candidates.begin(), candidates.end(), typed) == candidates.end())
        candidates.push_back(typed);
    // After a success the stored port is read again and shown, so the list follows what the store
    // now holds.
    if (device->findDeviceAmong(candidates, this, nullptr))
        showStoredPort(storedPortOrDefault());
}

void TMainForm::GetSerialButtonClick() {
    if (!device)
        return;
    std::uint32_t serial = 0;
    // Here only a positive result counts as success, and zero is reported like a failure;
    // readVersion below fails only on negatives.
    if (const int r = device->readIdInfo(serial); r <= 0) {
        deviceBox("Устройство не подключено или занято.", "Загрузка не возможна", r);
        return;
    }
    // The serial is shown as signed 32-bit, so values from 0x80000000 up appear negative.
    log(text("Серийный номер устройства ") + QString::number(static_cast<std::int32_t>(serial)));
}

void TMainForm::GetVersionButtonClick() {
    if (!device)
        return;
    std::string reply;
    if (const int r = device->readVersion(reply); r < 0) {
        deviceBox(kNotConnected, kError, r);
        return;
    }
    // Zero-initialised, so any field the reply does not fill keeps a zero value.
    VersionRecord record{};
    device->parseVersionInfo(record, reply);
    log(text("Тип устройства   : ") + fromCp1251(shownDeviceType(record.type)));
    log(text("Версия прошивки : ") + fromCp1251(record.version));
}

// The order is confirm, read the version, offer a skip when the controller is up to date, back up
// settings, then begin; a failure before the upload starts leaves no transfer running.
void TMainForm::BlowUpdateButtonClick() {
    if (!device)
        return;
    if (box("После обновления возможно произойдет сброс настроек.\n"
            "Рекомендуется сохранить текущие настройки. (Кнопка \"Сохранить в "
            "файл\").\nНачать обновление ?",
            kAttention, Buttons::OkCancel) != Answer::Ok)
        return;
    std::string reply;
    if (const int r = device->readVersion(reply); r < 0) {
        deviceBox(kNotConnected, kError, r);
        return;
    }
    VersionRecord controller{};
    device->parseVersionInfo(controller, reply);
    // When the controller is up to date the update goes on only after Yes; otherwise nothing more
    // is asked.
    if (velsa::updates::controllerUpToDate(controller, blowImage) &&
        box("Устройство уже содержит новейшую или равную версию.\n"
            "                         Обновлять или нет?",
            kAttention, Buttons::YesNo) != Answer::Yes)
        return;

    SaveProgress->setRange(0, 100);
    SaveProgress->setValue(0);
    // The button stays disabled until the transfer ends or fails, so a second click cannot start a
    // second upload.
    BlowUpdateButton->setEnabled(false);
    log(text("Подготовка к обновлению, ждите ..."));
    // The backup runs before beginFirmwareUpdate, and none of its outcomes stops the update.
    backupSettings();
    if (const int r = device->beginFirmwareUpdate(); r < 0) {
        deviceBox(kNotConnected, kError, r);
        log(text(kCancelled));
        BlowUpdateButton->setEnabled(true);
        return;
    }
    log(text("Загрузка новой версии программы ..."));
    blowUpload.emplace(velsa::updates::Upload::firmware(blowImage));
    // The bar's range is the upload's progressMaximum, and each successful tick adds one.
    SaveProgress->setRange(0, blowUpload->progressMaximum());
    SaveProgress->setValue(0);
    // Timer1Timer ignores a timeout while this flag is false, and firmwareTransferActive reports
    // it.
    blowActive = true;
    Timer1->start();
}

void TMainForm::backupSettings() {
    // Cleared first, so a path from an earlier update is not offered after this one.
    blowBackup.clear();
    const std::filesystem::path folder = velsa::safety::backupFolder();
    if (folder.empty()) {
        log(text("Настройки не сохранены: не найдена домашняя папка. Обновление продолжается."));
        return;
    }
    // The wait cursor covers the device read and the file write, which run on this thread; it is
    // restored before anything is logged.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto outcome = velsa::safety::backupSettings(*device, *parameterList, folder);
    QApplication::restoreOverrideCursor();
    // Every outcome logs one line and lets the update go on; only Saved records the path.
    switch (outcome.kind) {
    case velsa::safety::BackupOutcome::Kind::Saved:
        blowBackup = outcome.path;
        log(text("Настройки устройства сохранены в файл ") + QString::fromStdString(outcome.path.string()));
        break;
    case velsa::safety::BackupOutcome::Kind::ReadFailed:
        log(text("Не удалось прочитать настройки устройства, они не сохранены. Обновление продолжается."));
        break;
    case velsa::safety::BackupOutcome::Kind::WriteFailed:
        log(text("Настройки не сохранены: не удалось записать файл в ") +
            QString::fromStdString(outcome.path.string()) + ": " + QString::fromStdString(outcome.reason) +
            text(". Обновление продолжается."));
        break;
    }
}

void TMainForm::Timer1Timer() {
    // Stopping first keeps one step at a time: the next tick comes only when this one restarts the
    // timer, and an end or failure simply leaves it stopped.
    Timer1->stop();
    if (!blowActive || !blowUpload)
        return;
    // After the last fragment the next step is the commit, which must report Committed; the flag,
    // button and upload are settled before any box is shown.
    if (blowUpload->allSent()) {
        SaveProgress->setValue(SaveProgress->maximum());
        blowActive = false;
        BlowUpdateButton->setEnabled(true);
        const auto r = blowUpload->step(*device);
        blowUpload.reset();
        if (r.step != velsa::updates::Upload::Step::Committed) {
            box(kNoCrcConfirmation, kUpdateError);
            log(text(kCancelled));
            return;
        }
        log(text("Загрузка закончена."));
        // The hint appears only when this update's backup was written.
        if (!blowBackup.empty())
            log(text("Сохранённые настройки можно записать обратно: «Открыть файл с настройками», затем "
                     "«Записать в устройство»."));
        SaveProgress->setValue(SaveProgress->minimum());
        BlowUpdateButton->setFocus();
        return;
    }
    const auto r = blowUpload->step(*device);
    // Only FragmentFailed aborts; any other step counts one on the bar and schedules the next
    // tick.
    if (r.step == velsa::updates::Upload::Step::FragmentFailed) {
        box(kTransferError, kError);
        log(text(kCancelled));
        blowActive = false;
        blowUpload.reset();
        BlowUpdateButton->setEnabled(true);
        return;
    }
    SaveProgress->setValue(SaveProgress->value() + 1);
    Timer1->start();
}

QString TMainForm::soundCaption() const {
    return text("Обновить звук до ") + QString::number(waveLength);
}

void TMainForm::restoreSoundCaption() {
    WaveUpdateButton->setText(soundCaption());
}

void TMainForm::WaveUpdateButtonClick() {
    if (!device)
        return;
    // The same button starts a transfer and, captioned "Стоп", stops one; whether waveUpload is
    // present decides which.
    if (waveUpload) {
        // "Стоп" stops the running transfer: nothing more is sent.
        Timer2->stop();
        waveUpload.reset();
        restoreSoundCaption();
        SaveProgress->setValue(0);
        log(text("Передача звуковых данных остановлена."));
        return;
    }
    if (box("Произвести загрузку звуковых данных?\n"
            "Старые данные будут удалены безвозвратно!",
            kAttention, Buttons::OkCancel) != Answer::Ok)
        return;
    SaveProgress->setMinimum(0);
    SaveProgress->setValue(0);
    WaveUpdateButton->setText(text("Стоп"));
    log(text("Подготовка к записи, ждите..."));
    // On failure no upload exists, so the button goes back to starting a transfer.
    if (const int r = device->beginWaveUpdate(); r < 0) {
        deviceBox("Устройство не подключено или занято.\nОбновление отменено.", kError, r);
        restoreSoundCaption();
        return;
    }
    waveUpload.emplace(velsa::updates::Upload::sound(waveResource));
    SaveProgress->setRange(0, waveUpload->progressMaximum());
    SaveProgress->setValue(0);
    Timer2->start();
    log(text("Идет запись звуковых данных..."));
}

void TMainForm::Timer2Timer() {
    // The same one-step pacing as Timer1Timer; a stop click may have reset waveUpload between
    // ticks, and the tick then does nothing.
    Timer2->stop();
    if (!waveUpload)
        return;
    if (waveUpload->allSent()) {
        SaveProgress->setValue(SaveProgress->maximum());
        restoreSoundCaption();
        // The transfer is over whatever the commit says; its upload goes before any box is shown.
        auto upload = std::move(*waveUpload);
        waveUpload.reset();
        // Because waveUpload is already empty, a click while the result box is open starts a new
        // transfer rather than acting as Stop.
        const auto r = upload.step(*device);
        if (r.step != velsa::updates::Upload::Step::Committed)
            box(kNoCrcConfirmation, kUpdateError);
        else
            box("Данные успешно записаны.", "Сообщение");
        return;
    }
    const auto r = waveUpload->step(*device);
    if (r.step == velsa::updates::Upload::Step::FragmentFailed) {
        // Reset before the box, so soundTransferActive is already false while the box is open.
        waveUpload.reset();
        box(kTransferError, kError);
        restoreSoundCaption();
        return;
    }
    SaveProgress->setValue(SaveProgress->value() + 1);
    Timer2->start();
}
