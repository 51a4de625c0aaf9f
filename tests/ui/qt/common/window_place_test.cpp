// Where a window opens, offscreen: within the screen's available area, shrunk to fit with its layout
// following, centred on the window that opened it.
#include <QDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/qt/common/window_place.h"

namespace {

QRect area() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(PlaceOnScreen, AWindowFitsTheScreenAndCentresOnItsOwner) {
    QWidget owner;
    owner.resize(300, 200);
    owner.move(area().left() + 40, area().top() + 30);
    owner.show();

    struct Case {
        const char* name;
        QSize size;
        const QWidget* owner;
    };
    const std::vector<Case> cases = {
        {"SmallOwned", {200, 120}, &owner},
        {"WiderThanTheScreen", {area().width() + 300, 200}, &owner},
        {"TallerThanTheScreen", {200, area().height() + 300}, &owner},
        {"LargerWithoutOwner", {area().width() + 50, area().height() + 50}, nullptr},
        {"SmallWithoutOwner", {200, 120}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog window;
        auto* memo = new QPlainTextEdit(&window);
        (new QVBoxLayout(&window))->addWidget(memo);
        window.setMinimumSize(c.size); // a window that would not shrink on its own
        window.resize(c.size);
        velsa::ui::placeOnScreen(window, c.owner);
        window.show();
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(area().contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // The layout follows the size: the memo is inside the window.
        EXPECT_LE(memo->geometry().right(), window.width());
        EXPECT_LE(memo->geometry().bottom(), window.height());
        const QPoint centre = c.owner ? c.owner->frameGeometry().center() : area().center();
        if (frame.width() < area().width() && frame.left() > area().left()) {
            EXPECT_LE(std::abs(frame.center().x() - centre.x()), 1);
        }
        if (frame.height() < area().height() && frame.top() > area().top()) {
            EXPECT_LE(std::abs(frame.center().y() - centre.y()), 1);
        }
        if (c.size.width() <= area().width() && c.size.height() <= area().height()) {
            EXPECT_EQ(window.size(), c.size) << "a window that fits keeps its size";
        }
    }
}

} // namespace
