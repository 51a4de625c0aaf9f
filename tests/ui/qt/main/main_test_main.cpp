// The main window tests run inside the program's own application object, offscreen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/qt/main/application.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    VelsaApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
