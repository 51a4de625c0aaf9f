// The Win32 UI loop and the system's boxes and file dialogs, as the windows use them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ui_thread_dialogs.h"
#include "ui/win32/common/win32_dialogs.h"
#include "ui/win32/common/win32_ui_loop.h"
#include "win32_test_support.h"

using namespace std::chrono_literals;
using velsa::platform::Answer;
using velsa::platform::Buttons;
using velsa::win32::Win32Dialogs;
using velsa::win32::Win32UiLoop;
using namespace velsa::win32::test;

namespace {

TEST(Win32UiLoop, TasksFromOtherThreadsRunOnTheUiThreadInPostingOrder) {
    Win32UiLoop loop;
    std::vector<int> order;
    std::atomic<int> offThread{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                loop.post([&, t, i] {
                    if (!loop.onUiThread())
                        ++offThread;
                    order.push_back(t * 1000 + i);
                });
            }
        });
    }
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 400; }, 10s));
    EXPECT_EQ(offThread, 0);
    // Each thread's tasks in the order it posted them.
    for (int t = 0; t < 2; ++t) {
        int last = -1;
        for (int v : order) {
            if (v / 1000 == t) {
                EXPECT_GT(v % 1000, last);
                last = v % 1000;
            }
        }
    }
}

TEST(Win32UiLoop, TimersFireOnceAndStopCancels) {
    Win32UiLoop loop;
    int fired = 0;
    int stoppedFired = 0;
    auto timer = loop.makeTimer([&] { ++fired; });
    auto stopped = loop.makeTimer([&] { ++stoppedFired; });
    timer->start(5);
    stopped->start(5);
    stopped->stop();
    EXPECT_TRUE(timer->active());
    EXPECT_FALSE(stopped->active());
    ASSERT_TRUE(loop.runUntil([&] { return fired == 1; }, 5s));
    EXPECT_FALSE(timer->active());
    // A destroyed timer never runs; one started again runs again.
    auto gone = loop.makeTimer([&] { ++stoppedFired; });
    gone->start(1);
    gone.reset();
    timer->start(1);
    ASSERT_TRUE(loop.runUntil([&] { return fired == 2; }, 5s));
    loop.runUntil([] { return false; }, 30ms);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(stoppedFired, 0);
}

TEST(Win32UiLoop, TimersAndTasksKeepRunningWhileASystemBoxIsOpen) {
    Win32UiLoop loop;
    std::atomic<int> ticks{0};
    std::unique_ptr<velsa::app::Timer> timer;
    timer = loop.makeTimer([&] {
        ++ticks;
        timer->start(1);
    });
    timer->start(1);
    std::atomic<bool> posted{false};
    std::atomic<int> ticksSeen{0};
    DialogWatcher watcher([&](HWND box) {
        loop.post([&] { posted = true; });
        // The box's own message loop runs the tasks and the ticks.
        const auto deadline = Clock::now() + 10s;
        while ((!posted || ticks < 20) && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ticksSeen = ticks.load();
        press(box, IDOK);
    });
    Win32Dialogs dialogs;
    dialogs.show("Ждём", "Сообщение", Buttons::Ok);
    EXPECT_TRUE(watcher.seen());
    EXPECT_TRUE(posted);
    EXPECT_GE(ticksSeen, 20);
}

TEST(Win32UiLoop, AnEscapedErrorIsShownAndTheLoopGoesOn) {
    Win32UiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::platform::ScopedDialogs scoped(boxes);
    bool after = false;
    loop.post([] { throw std::runtime_error("сбой"); });
    loop.post([&] { after = true; });
    ASSERT_TRUE(loop.runUntil([&] { return after; }, 5s));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_EQ(boxes.shown()[0].text, "сбой");
}

// --- the system's boxes

TEST(Win32Dialogs, BoxesShowTheTextWithoutAnIconAndAnswerWithTheButtonPressed) {
    struct Case {
        Buttons buttons;
        int pressed;
        Answer answer;
        std::vector<std::string> captions; // the buttons, in Russian whatever the system's language
    } cases[] = {
        {Buttons::Ok, IDOK, Answer::Ok, {"ОК"}},
        {Buttons::OkCancel, IDOK, Answer::Ok, {"ОК", "Отмена"}},
        {Buttons::OkCancel, IDCANCEL, Answer::Cancel, {"ОК", "Отмена"}},
        {Buttons::YesNo, IDYES, Answer::Yes, {"Да", "Нет"}},
        {Buttons::YesNo, IDNO, Answer::No, {"Да", "Нет"}},
    };
    HWND owner = ::CreateWindowExW(0, L"STATIC", L"владелец", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                   100, nullptr, nullptr, nullptr, nullptr);
    Win32Dialogs dialogs;
    for (const auto& c : cases) {
        SeenDialog seen;
        HWND boxOwner = nullptr;
        DialogWatcher watcher([&](HWND box) {
            seen = look(box);
            boxOwner = ::GetWindow(box, GW_OWNER);
            press(box, c.pressed);
        });
        const Answer answer = dialogs.show("Первая строка\nвторая", "Загрузка не возможна", c.buttons, owner);
        ASSERT_TRUE(watcher.seen());
        EXPECT_EQ(answer, c.answer) << c.pressed;
        EXPECT_EQ(seen.caption, "Загрузка не возможна");
        EXPECT_EQ(seen.texts, std::vector<std::string>{"Первая строка\nвторая"});
        EXPECT_FALSE(seen.icon);
        EXPECT_EQ(seen.buttons, c.captions);
        EXPECT_EQ(boxOwner, owner);
    }
    ::DestroyWindow(owner);
}

TEST(Win32Dialogs, CommonDialogFilterDropsTheBlanksAroundEachPart) {
    const std::wstring filter = velsa::win32::commonDialogFilter("текстовые файлы настроек | *.txt");
    std::wstring expected = L"текстовые файлы настроек";
    expected += L'\0';
    expected += L"*.txt";
    expected += L'\0';
    expected += L'\0';
    EXPECT_EQ(filter, expected);
    EXPECT_TRUE(velsa::win32::commonDialogFilter("").empty());
}

// The edit field inside a (possibly nested) combo box.
HWND editIn(HWND box) {
    HWND found = nullptr;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM p) -> BOOL {
            if (classOf(child) != "Edit")
                return TRUE;
            *reinterpret_cast<HWND*>(p) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The file dialogs: the filter as offered; a name saved without an extension gets the default one.
TEST(Win32Dialogs, FileDialogsOfferTheFilterAndAddTheDefaultExtension) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / L"velsa файлы";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / L"настройки.txt") << "MicLevel=10\r\n";
    const velsa::platform::FileRequest request{"текстовые файлы настроек | *.txt", "txt",
                                               velsa::win32::narrow(folder.wstring())};
    Win32Dialogs dialogs;
    for (const bool save : {false, true}) {
        std::vector<std::string> filters;
        DialogWatcher watcher([&](HWND dialog) {
            // The file type list (cmb1) and the name field (edt1, or the combo cmb13 of newer dialogs).
            HWND types = ::GetDlgItem(dialog, 0x470);
            const auto n = ::SendMessageW(types, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < n; ++i) {
                wchar_t item[256] = {};
                ::SendMessageW(types, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
                filters.push_back(velsa::win32::narrow(item));
            }
            HWND name = ::GetDlgItem(dialog, 0x480);
            if (!name)
                name = editIn(::GetDlgItem(dialog, 0x47c));
            // Wine's open dialog looks for the name as typed before it adds the extension.
            ::SendMessageW(name, WM_SETTEXT, 0,
                           reinterpret_cast<LPARAM>(save ? L"настройки" : L"настройки.txt"));
            press(dialog, IDOK);
        });
        const auto chosen = save ? dialogs.saveFile(request) : dialogs.openFile(request);
        ASSERT_TRUE(watcher.seen());
        EXPECT_TRUE(watcher.unexpected().empty()) << watcher.unexpected()[0];
        ASSERT_TRUE(chosen.has_value()) << save;
        EXPECT_EQ(std::filesystem::path(velsa::win32::widen(*chosen)), folder / L"настройки.txt") << save;
        EXPECT_EQ(filters, std::vector<std::string>{"текстовые файлы настроек"}) << save;
    }
    std::filesystem::remove_all(folder);
}

TEST(Win32Dialogs, ACancelledFileDialogChoosesNothing) {
    Win32Dialogs dialogs;
    DialogWatcher watcher([](HWND dialog) { press(dialog, IDCANCEL); });
    EXPECT_FALSE(dialogs.openFile({"текстовые файлы настроек | *.txt", "txt", ""}).has_value());
    EXPECT_TRUE(watcher.seen());
}

} // namespace
