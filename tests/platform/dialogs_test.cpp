// Boxes raised on a worker thread are kept for the thread that shows them.
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <thread>

namespace velsa::platform {
namespace {

TEST(ThreadDialogs, AWorkersBoxesAreKeptAndShownLaterInOrder) {
    ScriptedDialogs shown;
    ScopedDialogs process(shown);
    KeptDialogs kept;
    std::thread worker([&] {
        ScopedThreadDialogs mine(kept);
        EXPECT_EQ(dialogs().show("Статус порта не досупен", "Error", Buttons::Ok), Answer::Ok);
        EXPECT_EQ(dialogs().show("second", "Внимание", Buttons::YesNo), Answer::Yes);
    });
    worker.join();
    EXPECT_TRUE(shown.shown().empty()) << "nothing reached the process's boxes from the worker";
    ASSERT_EQ(kept.kept().size(), 2u);

    // The thread that installed nothing of its own still uses the process's boxes.
    dialogs().show("first", "Сообщение", Buttons::Ok);
    kept.showThrough(dialogs());
    ASSERT_EQ(shown.shown().size(), 3u);
    EXPECT_EQ(shown.shown()[1].text, "Статус порта не досупен");
    EXPECT_EQ(shown.shown()[1].caption, "Error");
    EXPECT_EQ(shown.shown()[2].buttons, Buttons::YesNo);
}

} // namespace
} // namespace velsa::platform
