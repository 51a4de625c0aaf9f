// Shows the editor as a user sees it; with VELSA_SCREENSHOT_DIR set the pictures are saved there for a
// person to look at.
#include "editor_fixture.h"

#include <QImage>
#include <QPixmap>

#include <cstdlib>

#include "sim/virtual_controller.h"

namespace velsa::testing {
namespace {

class Screenshot : public EditorTest {
protected:
    Screenshot() : EditorTest(true) {}

    void save(const char* file) {
        QCoreApplication::processEvents();
        const QPixmap picture = form.grab();
        EXPECT_FALSE(picture.isNull());
        if (const char* dir = std::getenv("VELSA_SCREENSHOT_DIR")) {
            EXPECT_TRUE(picture.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(file)));
        }
    }
};

TEST_F(Screenshot, EditorWithAParameterSelected) {
    show("PinCod=1234\nMicLevel=10\nUserNumber1=+79001234567\n");
    // The group opens as it is selected; the others stay shut.
    click(QStringLiteral("Настройки связи"));
    click("MicLevel");
    type(QStringLiteral("12"));
    ASSERT_TRUE(form.ValueEdit->isVisible());
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set1234,MicLevel=12"));
    save("editor.png");
}

TEST_F(Screenshot, EditorWithAnEnumSelected) {
    show("PinCod=1234\nAutoStart=24\n");
    click("AutoStart");
    ASSERT_TRUE(form.EnumValue->isVisible());
    EXPECT_EQ(form.EnumValue->currentText(), QStringLiteral("Каждые 24 часа"));
    save("editor-enum.png");
}

TEST_F(Screenshot, EditorComparedWithTheController) {
    sim::VirtualController sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    port = sim.portPath();
    worker->replaceDevice();
    sim.setSettings("PinCod=1234\nMicLevel=12\nAutoStart=24\n");
    show("PinCod=1234\nMicLevel=10\nAutoStart=99\nNoteKick=0\n");
    form.CompareAction->trigger();
    waitIdle();
    click("AutoStart");
    EXPECT_TRUE(form.DeviceValueLabel->isVisible());
    save("editor-compare.png");
}

} // namespace
} // namespace velsa::testing
