// The Win32 main window in-process, driven with window messages as a person's clicks and keys would
// send them, against velsa-sim on COM names that scripts/test-windows maps under Wine:
// VELSA_TEST_GUI_COM answers, VELSA_TEST_COM_SILENT never does. Boxes are scripted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "tests/ui/win32/common/win32_test_support.h"
#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/win32_ui_loop.h"
#include "ui/win32/main/main_form.h"
#include "ui/win32/main/program_windows.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using velsa::platform::Answer;
using velsa::platform::Buttons;
using velsa::platform::PortStore;
using namespace velsa::win32::test;

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        port = environment("VELSA_TEST_GUI_COM");
        silentPort = environment("VELSA_TEST_COM_SILENT");
        ASSERT_FALSE(port.empty() || silentPort.empty())
            << "VELSA_TEST_GUI_COM and VELSA_TEST_COM_SILENT name the controllers' ports "
               "(scripts/test-windows)";
        storedBefore = PortStore::readPort();
    }
    void TearDown() override {
        form.reset();
        PortStore::writePort(storedBefore);
    }

    // The window as the program makes it, with this port stored, shown.
    void open(const std::string& stored, std::uint32_t replyTimeoutMs = 4000,
              TMainForm::PortCatalogue catalogue = velsa::platform::listSerialPorts) {
        ASSERT_TRUE(PortStore::writePort(stored));
        form = std::make_unique<TMainForm>(loop, std::move(catalogue), [this, replyTimeoutMs] {
            auto device = std::make_unique<B220_Device>();
            device->setReplyTimeout(replyTimeoutMs);
            const std::lock_guard lock(mutex);
            devicesMade.push_back(device->port->name());
            return device;
        });
        form->setWindows({[this](velsa::params::ParameterList&) { ++editorShown; },
                          [this] { ++consoleShown; }, [this] { ++canShown; }});
        form->setOnDestroyed([this] { destroyed = true; });
        form->show();
        // The port list comes once the window has painted.
        ASSERT_TRUE(waitFor([&] { return form->layer().portList().listed(); }));
    }

    HWND item(int id) const { return ::GetDlgItem(form->handle(), id); }
    void click(int id) { ::SendMessageW(item(id), BM_CLICK, 0, 0); }
    bool enabled(int id) const { return ::IsWindowEnabled(item(id)) != FALSE; }
    int progress() const {
        return static_cast<int>(::SendMessageW(item(IDC_SaveProgress), PBM_GETPOS, 0, 0));
    }
    int progressMaximum() const {
        return static_cast<int>(::SendMessageW(item(IDC_SaveProgress), PBM_GETRANGE, FALSE, 0));
    }
    std::vector<std::string> memo() const { return linesOf(item(IDC_Memo1)); }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown())
            out.push_back(s.caption + ": " + s.text);
        return out;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
        return loop.runUntil(condition, limit);
    }
    bool idle() {
        return waitFor([&] { return !form->layer().busy(); });
    }
    std::vector<std::string> devices() {
        const std::lock_guard lock(mutex);
        return devicesMade;
    }

    std::string port;
    std::string silentPort;
    std::string storedBefore;
    velsa::win32::Win32UiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    std::mutex mutex;
    std::vector<std::string> devicesMade; // the port each device object read, in order
    int editorShown = 0;
    int consoleShown = 0;
    int canShown = 0;
    bool destroyed = false;
    std::unique_ptr<TMainForm> form;
};

const int kDeviceButtons[] = {IDC_FindPortButton, IDC_BlowUpdateButton, IDC_WaveUpdateButton, IDC_ReadButton,
                              IDC_OpenFileButton, IDC_GetSerialButton,  IDC_GetVersionButton};

TEST_F(MainFormTest, ControlsCarryTheirNamesAndTheLayersTexts) {
    open(port);
    HWND window = form->handle();
    EXPECT_EQ(classOf(window), "TMainForm");
    EXPECT_EQ(textOf(window), "VelsaR2     Версия: 000.047");
    struct Control {
        int id;
        const char* windowClass;
        const char* text;
    } controls[] = {
        {IDC_GroupBox1, "Button", " Порт подключения "},
        {IDC_PortComboBox, "ComboBox", nullptr},
        {IDC_FindPortButton, "Button", "Определить"},
        {IDC_BlowUpdateButton, "Button", "Обновить прошивку до 000.047"},
        {IDC_WaveUpdateButton, "Button", "Обновить звук до 725582"},
        {IDC_ReadButton, "Button", "Загрузить настройки из устройства"},
        {IDC_OpenFileButton, "Button", "Открыть файл с настройками"},
        {IDC_GetSerialButton, "Button", "Серийный номер"},
        {IDC_GetVersionButton, "Button", "Версия ПО"},
        {IDC_Memo1, "Edit", ""},
        {IDC_SaveProgress, "msctls_progress32", nullptr},
    };
    for (const auto& c : controls) {
        HWND h = item(c.id);
        ASSERT_NE(h, nullptr) << c.id;
        EXPECT_TRUE(::IsWindowVisible(h)) << c.id;
        EXPECT_EQ(classOf(h), c.windowClass) << c.id;
        if (c.text) {
            EXPECT_EQ(textOf(h), c.text) << c.id;
        }
        // "Tahoma" 8 pt at the window's DPI.
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(h, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_STREQ(font.lfFaceName, L"Tahoma") << c.id;
        EXPECT_EQ(font.lfHeight, -::MulDiv(8, static_cast<int>(form->dpi()), 72)) << c.id;
    }
    // The port list: COM2 to COM255, the stored one chosen, 25 rows when dropped.
    HWND combo = item(IDC_PortComboBox);
    EXPECT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 254);
    EXPECT_EQ(::SendMessageW(combo, CB_GETMINVISIBLE, 0, 0), 25);
    EXPECT_EQ(textOf(combo), port);
    // Its field is as high as its text needs, level with the button beside it.
    RECT field, button;
    ::GetWindowRect(combo, &field);
    ::GetWindowRect(item(IDC_FindPortButton), &button);
    EXPECT_GE(field.bottom - field.top, ::MulDiv(8, static_cast<int>(form->dpi()), 72) + form->scale(6));
    EXPECT_LE(std::abs((field.top + field.bottom) - (button.top + button.bottom)), 2);
    const auto style = ::GetWindowLongPtrW(item(IDC_Memo1), GWL_STYLE);
    EXPECT_EQ(style & (ES_MULTILINE | ES_READONLY), ES_MULTILINE | ES_READONLY);
    EXPECT_FALSE(form->layer().pacing()); // no idle ticking
}

TEST_F(MainFormTest, MovingToAMonitorOfAnotherDpiScalesFontAndLayout) {
    open(port);
    auto heightOf = [](HWND h) {
        RECT r;
        ::GetWindowRect(h, &r);
        return r.bottom - r.top;
    };
    const UINT before = form->dpi();
    const int buttonBefore = heightOf(item(IDC_GetSerialButton));
    // What the system sends when the window reaches a monitor at one and a half times the DPI.
    const UINT after = before * 3 / 2;
    RECT window;
    ::GetWindowRect(form->handle(), &window);
    RECT suggested{window.left, window.top, window.left + (window.right - window.left) * 3 / 2,
                   window.top + (window.bottom - window.top) * 3 / 2};
    ::SendMessageW(form->handle(), WM_DPICHANGED, MAKEWPARAM(after, after),
                   reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form->dpi(), after);
    for (const int id : {IDC_GetSerialButton, IDC_Memo1, IDC_PortComboBox}) {
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(item(id), WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_EQ(font.lfHeight, -::MulDiv(8, static_cast<int>(after), 72)) << id;
    }
    EXPECT_EQ(heightOf(item(IDC_GetSerialButton)), ::MulDiv(buttonBefore, 3, 2));
    EXPECT_EQ(heightOf(form->handle()), suggested.bottom - suggested.top);
}

TEST_F(MainFormTest, EveryTypedOrChosenPortIsStoredAndGetsItsDevice) {
    open(port);
    ASSERT_TRUE(idle());
    HWND combo = item(IDC_PortComboBox);
    HWND edit = ::FindWindowExW(combo, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    // Each key stores the text as it stands then (the store is written before the key returns).
    std::vector<std::string> stored;
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    ::SendMessageW(edit, WM_CHAR, VK_BACK, 0);
    stored.push_back(PortStore::readPort());
    for (const wchar_t c : std::wstring(L"COM12")) {
        ::SendMessageW(edit, WM_CHAR, c, 0);
        stored.push_back(PortStore::readPort());
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"", "C", "CO", "COM", "COM1", "COM12"}));
    // A new device object for each, with its own text (made then, not when the worker gets to it).
    ASSERT_TRUE(idle());
    std::vector<std::string> made{port};
    made.insert(made.end(), stored.begin(), stored.end());
    EXPECT_EQ(devices(), made);

    // Choosing an item from the list, as the box reports it.
    ::SendMessageW(combo, CB_SETCURSEL, 5, 0);
    ::SendMessageW(form->handle(), WM_COMMAND, MAKEWPARAM(IDC_PortComboBox, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
    ASSERT_TRUE(idle());
    EXPECT_EQ(PortStore::readPort(), "COM7");
    EXPECT_EQ(devices().back(), "COM7");
}

TEST_F(MainFormTest, SerialNumberAndVersionAreLoggedWhileTheButtonsWait) {
    open(port);
    click(IDC_GetSerialButton);
    // While the request is on its way: the buttons that start device work are off, the hourglass shows.
    for (const int id : kDeviceButtons)
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_FALSE(enabled(IDC_PortComboBox));
    EXPECT_TRUE(form->waitCursor());
    ASSERT_TRUE(idle());
    for (const int id : kDeviceButtons)
        EXPECT_TRUE(enabled(id)) << id;
    EXPECT_FALSE(form->waitCursor());
    // The clicked button has the keyboard again: Enter asks once more.
    EXPECT_EQ(::GetFocus(), item(IDC_GetSerialButton));
    click(IDC_GetVersionButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(memo(), (std::vector<std::string>{"Серийный номер устройства 12345",
                                                "Тип устройства   : VelsaR2", "Версия прошивки : 000.047"}));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(MainFormTest, DetectionFindsTheControllerAndShowsItsPort) {
    open("COM5", 4000, [this] { return std::vector<velsa::platform::PortInfo>{{"COM5", ""}, {port, ""}}; });
    click(IDC_FindPortButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Устройство найдено");
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr("Номер:\t12345"));
    EXPECT_EQ(boxes.shown()[0].owner, form->handle());
    EXPECT_EQ(PortStore::readPort(), port);
    EXPECT_EQ(::SendMessageW(item(IDC_PortComboBox), CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(textOf(item(IDC_PortComboBox)), port);
}

TEST_F(MainFormTest, ASilentControllerShowsItsBoxAndTheWindowKeepsAnswering) {
    open(silentPort, 400);
    click(IDC_GetSerialButton);
    // Another thread asks the window while the request waits: it answers at once.
    std::atomic<int> answered{0};
    std::thread asker([&] {
        for (int i = 0; i < 5; ++i) {
            DWORD_PTR result = 0;
            if (::SendMessageTimeoutW(form->handle(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 100, &result))
                ++answered;
        }
    });
    ASSERT_TRUE(idle());
    asker.join();
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(shown(),
              std::vector<std::string>{"Загрузка не возможна: Устройство не подключено или занято."});
    EXPECT_EQ(boxes.shown()[0].owner, form->handle());
    EXPECT_TRUE(memo().empty());
    EXPECT_TRUE(enabled(IDC_GetSerialButton));
}

TEST_F(MainFormTest, FirmwareUpdateRunsToItsCommit) {
    open(port);
    click(IDC_BlowUpdateButton);
    ASSERT_TRUE(waitFor([&] { return form->layer().firmwareTransferActive(); }));
    EXPECT_FALSE(enabled(IDC_BlowUpdateButton));
    EXPECT_EQ(progressMaximum(), 107);
    ASSERT_TRUE(idle());
    // The confirmation, then the question for a controller with the same version; both answered yes.
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::OkCancel);
    EXPECT_THAT(boxes.shown()[0].text, StartsWith("После обновления возможно произойдет сброс настроек."));
    EXPECT_EQ(boxes.shown()[1].buttons, Buttons::YesNo);
    EXPECT_THAT(boxes.shown()[1].text, StartsWith("Устройство уже содержит новейшую или равную версию."));
    const auto lines = memo();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Подготовка к обновлению, ждите ...");
    EXPECT_THAT(lines[1], StartsWith("Настройки устройства сохранены в файл "));
    EXPECT_EQ(lines[2], "Загрузка новой версии программы ...");
    EXPECT_EQ(lines[3], "Загрузка закончена.");
    EXPECT_THAT(lines[4], StartsWith("Сохранённые настройки можно записать обратно"));
    EXPECT_EQ(progress(), 0);
    EXPECT_TRUE(enabled(IDC_BlowUpdateButton));
    EXPECT_FALSE(form->layer().pacing());
}

TEST_F(MainFormTest, SoundUpdateStopsOnStopAndRunsToTheEndOtherwise) {
    open(port);
    click(IDC_WaveUpdateButton);
    EXPECT_EQ(textOf(item(IDC_WaveUpdateButton)), "Стоп");
    EXPECT_TRUE(enabled(IDC_WaveUpdateButton));
    EXPECT_FALSE(enabled(IDC_GetSerialButton));
    ASSERT_TRUE(waitFor([&] { return progress() >= 5; }));
    click(IDC_WaveUpdateButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(memo(),
              (std::vector<std::string>{"Подготовка к записи, ждите...", "Идет запись звуковых данных...",
                                        "Передача звуковых данных остановлена."}));
    EXPECT_EQ(textOf(item(IDC_WaveUpdateButton)), "Обновить звук до 725582");
    EXPECT_EQ(progress(), 0);
    EXPECT_TRUE(enabled(IDC_GetSerialButton));
    EXPECT_FALSE(form->layer().pacing());
    EXPECT_EQ(boxes.shown().size(), 1u); // the confirmation only

    click(IDC_WaveUpdateButton);
    ASSERT_TRUE(waitFor([&] { return form->layer().soundTransferActive(); }));
    EXPECT_EQ(progressMaximum(), 709);
    ASSERT_TRUE(waitFor([&] { return !form->layer().busy(); }, 120s));
    EXPECT_EQ(shown().back(), "Сообщение: Данные успешно записаны.");
    EXPECT_EQ(progress(), 709);
    EXPECT_EQ(textOf(item(IDC_WaveUpdateButton)), "Обновить звук до 725582");
}

TEST_F(MainFormTest, HiddenOpenersF1AndTheWindowMenu) {
    open(port);
    ::SendMessageW(item(IDC_Memo1), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_EQ(consoleShown, 1);
    // On the group box's frame, left of the port box; the group box lets the mouse through.
    RECT group;
    ::GetWindowRect(item(IDC_GroupBox1), &group);
    ::MapWindowPoints(nullptr, form->handle(), reinterpret_cast<POINT*>(&group), 2);
    POINT frame{group.left + form->scale(4), (group.top + group.bottom) / 2};
    ::ClientToScreen(form->handle(), &frame);
    HWND under = ::WindowFromPoint(frame);
    ::ScreenToClient(under, &frame);
    ::SendMessageW(under, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(frame.x, frame.y));
    EXPECT_EQ(canShown, 1);
    // Not on a button.
    ::SendMessageW(form->handle(), WM_LBUTTONDBLCLK, MK_LBUTTON,
                   MAKELPARAM(form->scale(10), form->scale(100)));
    EXPECT_EQ(canShown, 1);

    // F1 goes through the message loop, wherever the focus is.
    ::SetFocus(item(IDC_Memo1));
    ::PostMessageW(item(IDC_Memo1), WM_KEYDOWN, VK_F1, 0);
    ASSERT_TRUE(waitFor([&] { return boxes.shown().size() == 1; }, 10s));
    ::SendMessageW(form->handle(), WM_SYSCOMMAND, IDM_AboutBox, 0);
    ASSERT_EQ(boxes.shown().size(), 2u);
    for (const auto& s : boxes.shown()) {
        EXPECT_EQ(s.caption, "О программе");
        EXPECT_THAT(s.text, StartsWith("Сервисная программа Velsa, версия "));
    }
    EXPECT_EQ(editorShown, 0);
}

// The program's windows as velsa-gui.exe makes them: the main window at once, the others when first
// shown, each then kept.
TEST_F(MainFormTest, TheOtherWindowsAreMadeWhenFirstShown) {
    ASSERT_TRUE(PortStore::writePort(port));
    ProgramWindows windows(loop);
    TMainForm& main = windows.mainForm();
    bool painted = false;
    main.setOnFirstPaint([&] { painted = true; });
    main.show();
    ASSERT_TRUE(waitFor([&] { return main.layer().portList().listed(); }));
    EXPECT_TRUE(painted);
    EXPECT_EQ(textOf(::GetDlgItem(main.handle(), IDC_PortComboBox)), port);
    struct Opener {
        const char* windowClass; // the form's name
        std::function<void()> open;
        std::function<velsa::win32::Form*()> made;
    } openers[] = {
        {"TDiagnosticForm",
         [&] {
             ::SendMessageW(::GetDlgItem(main.handle(), IDC_Memo1), WM_LBUTTONDBLCLK, MK_LBUTTON,
                            MAKELPARAM(10, 10));
         },
         [&] { return windows.diagnosticForm(); }},
        {"TCanHackerForm",
         [&] {
             RECT group;
             ::GetWindowRect(::GetDlgItem(main.handle(), IDC_GroupBox1), &group);
             ::MapWindowPoints(nullptr, main.handle(), reinterpret_cast<POINT*>(&group), 2);
             ::SendMessageW(main.handle(), WM_LBUTTONDBLCLK, MK_LBUTTON,
                            MAKELPARAM(group.left + main.scale(4), (group.top + group.bottom) / 2));
         },
         [&] { return windows.canHackerForm(); }},
        {"TParametersEditForm",
         [&] { ::SendMessageW(::GetDlgItem(main.handle(), IDC_ReadButton), BM_CLICK, 0, 0); },
         [&] { return windows.parametersEditForm(); }},
    };
    for (const auto& o : openers)
        EXPECT_EQ(o.made(), nullptr) << o.windowClass << " is made only when first shown";

    for (int round = 0; round < 2; ++round) {
        for (const auto& o : openers) {
            velsa::win32::Form* before = o.made();
            HWND shown = nullptr;
            bool wasModal = false;
            // Closed as soon as it is up, from the loop it runs in.
            std::unique_ptr<velsa::app::Timer> closer;
            closer = loop.makeTimer([&] {
                HWND active = ::GetActiveWindow();
                if (active && classOf(active) == o.windowClass && ::IsWindowVisible(active)) {
                    shown = active;
                    wasModal = !::IsWindowEnabled(main.handle());
                    ::PostMessageW(active, WM_CLOSE, 0, 0);
                    return;
                }
                closer->start(20);
            });
            closer->start(20);
            o.open();
            ASSERT_TRUE(waitFor([&] { return shown != nullptr && !::IsWindowVisible(shown); }, 30s))
                << o.windowClass;
            ASSERT_TRUE(waitFor([&] { return !main.layer().busy(); })) << o.windowClass;
            ASSERT_NE(o.made(), nullptr) << o.windowClass;
            EXPECT_EQ(o.made()->handle(), shown) << o.windowClass;
            EXPECT_TRUE(wasModal) << o.windowClass;
            if (round == 1) {
                EXPECT_EQ(o.made(), before) << o.windowClass << " is kept once made";
            }
        }
    }
    EXPECT_TRUE(::IsWindowEnabled(main.handle()));
}

TEST_F(MainFormTest, ClosingDuringAnUpdateAsksFirst) {
    open(port);
    click(IDC_BlowUpdateButton);
    ASSERT_TRUE(waitFor([&] { return form->layer().firmwareTransferActive(); }));
    boxes.clear();
    boxes.answer(Answer::No);
    ::PostMessageW(form->handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitFor([&] { return boxes.shown().size() == 1; }, 10s));
    EXPECT_EQ(boxes.shown()[0].text, velsa::app::MainWindow::kCloseDuringUpdateQuestion);
    EXPECT_TRUE(::IsWindow(form->handle()));
    EXPECT_FALSE(destroyed);

    boxes.answer(Answer::Yes);
    ::PostMessageW(form->handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitFor([&] { return destroyed; }, 30s));
    EXPECT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(form->handle(), nullptr);
    EXPECT_FALSE(form->layer().busy());
}

} // namespace
