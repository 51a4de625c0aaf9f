// The CAN monitor window against the virtual controller in CAN adapter mode.
#include "service_fixture.h"
#include "ui/service/can_hacker_form.h"
#include "ui/service/can_views.h"
#include "ui/service/diagnostic_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "sim/can_log.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;

// Builds one candump text line: a timestamp of 1000 seconds plus `ms` thousand microseconds,
// interface can0, the identifier as three hex digits, '#', then `data` as given. For example,
// logLine(5, 0x100, "00") gives "(1000.005000) can0 100#00\n".
std::string logLine(int ms, int id, const std::string& data) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(1000.%06d) can0 %03X#", ms * 1000, id);
    // The char array decays to a pointer, so operator+ with the std::string `data` yields a
    // std::string before the newline is appended.
    return buf + data + "\n";
}

// Adds a scratch candump file and one monitor window to the service fixture. Every step of a test,
// and every pass of a test's loop, reuses this same window.
class CanHackerFormTest : public ServiceWindowTest {
protected:
    // The controller relays `log` (candump text) as fast as the port takes it.
    void startWithLog(const std::string& text, sim::Faults faults = {}) {
        // The file gets its text before the options name its path, so it already holds every frame
        // when startController builds the controller.
        log.write(text);
        sim::Options o;
        o.can = {.logFile = log.path(), .realTime = false};
        o.faults = faults;
        startController(o);
    }

    // The window is shown before the click, as a user would do it. The click on PortButton is what
    // opens the channel.
    void open() {
        form.show();
        QTest::mouseClick(form.PortButton, Qt::LeftButton);
    }

    // A linear search over Records() by identifier. It returns a pointer into the form's own
    // storage, or null when that identifier never arrived.
    const can::CanRecord* find(std::uint16_t id) const {
        for (const auto& r : form.Records())
            if (r.id == id)
                return &r;
        return nullptr;
    }

    // The fixture holds one file, so each startWithLog call in a loop overwrites the previous text
    // at the same path.
    TempFile log{"input.log"};
    TCanHackerForm form;
};

// Checks fixed geometry and texts before any channel exists. Timer2 already runs at 100 ms after
// show, while the reader is still inactive.
TEST_F(CanHackerFormTest, LayoutAndTexts) {
    startController();
    form.show();
    EXPECT_EQ(form.windowTitle(), "CanHacker");
    EXPECT_EQ(form.size(), QSize(673, 637));
    EXPECT_EQ(form.PortButton->text(), "Open CAN");
    EXPECT_EQ(form.PortButton->geometry(), QRect(192, 10, 137, 25));
    EXPECT_EQ(form.BitCheckBox->text(), "Bit filter");
    EXPECT_EQ(form.ByteCheckBox->text(), "Byte fiter");
    EXPECT_EQ(form.CaptureBox->text(), "CaptureBox");
    EXPECT_EQ(form.Panel2->height(), 59);
    ASSERT_EQ(form.SpeedList->count(), 9);
    EXPECT_EQ(form.SpeedList->currentText(), "500");
    EXPECT_EQ(form.SpeedList->itemText(8), "1000");
    EXPECT_EQ(form.SpeedList->accessibleName(), "SpeedList");
    EXPECT_EQ(form.Timer2->interval(), 100);
    EXPECT_TRUE(form.Timer2->isActive());
    EXPECT_FALSE(form.readerActive());
}

TEST_F(CanHackerFormTest, OpensCountsAndCloses) {
    std::string text;
    // Three identifiers, the middle one arriving last.
    for (int i = 0; i < 300; ++i)
        text += logLine(i, i % 2 ? 0x300 : 0x100, "00" + std::string(i % 4 < 2 ? "00" : "01"));
    // Even i sends 0x100 and odd i sends 0x300; the second data byte toggles every two frames. The
    // single 0x200 frame comes last, giving 301 frames and 3 identifiers.
    text += logLine(300, 0x200, "AA");
    startWithLog(text);
    form.show();
    // Index 4 turns into the "S4" command below. In the next test the default "500" entry sends
    // "S6", which makes it index 6 of the nine.
    form.SpeedList->setCurrentIndex(4);
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    EXPECT_EQ(form.PortButton->text(), "V1013 vSTM32 Close");
    EXPECT_TRUE(form.readerActive());
    EXPECT_TRUE(device->port->isOpen());
    // Opening sends these five commands in exactly this order, and each one is answered before the
    // next.
    EXPECT_EQ(sim->canCommands(), (std::vector<std::string>{"V", "V", "v", "S4", "O"}));

    VELSA_WAIT_EQ(form.MessageCounter(), 301, 5000);
    VELSA_WAIT_EQ(form.MessageCounterLabel->text(), QString("301"), 2000);
    VELSA_WAIT_EQ(form.UnicumCounterLabel->text(), QString("3"), 2000);
    ASSERT_EQ(form.Records().size(), 3u);
    // 0x200 arrived last yet sits at index 1, between 0x100 and 0x300, so the records are kept in
    // identifier order rather than arrival order.
    EXPECT_EQ(form.Records()[1].id, 0x200);
    EXPECT_EQ(form.CounterLabel->text(), "0") << "no filter: the counter label keeps its text";
    // One 36-pixel row per record: three identifiers give 108.
    EXPECT_EQ(form.Panel1->height(), 3 * 36);

    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    EXPECT_EQ(form.PortButton->text(), "Open CAN");
    EXPECT_FALSE(form.readerActive());
    EXPECT_FALSE(device->port->isOpen());
    // The form closes its side at once, but the controller sees "C" later, hence the wait.
    ASSERT_TRUE(sim->waitFor([&] { return !sim->canChannelOpen(); }, 2000ms));
    EXPECT_EQ(sim->canCommands().back(), "C");
}

TEST_F(CanHackerFormTest, MissingAnswerLeavesTheChannelClosed) {
    // With mute 3 the expected list becomes V, V, v, C. The form sends up to and including the
    // unanswered third command, then closes the channel with "C" and shows no box.
    for (int mute : {2, 3, 4}) {
        SCOPED_TRACE(mute);
        startWithLog(logLine(0, 0x100, "00"), {.canMuteNth = mute});
        open();
        EXPECT_EQ(form.PortButton->text(), "Open CAN");
        EXPECT_FALSE(form.readerActive());
        EXPECT_FALSE(device->port->isOpen());
        std::vector<std::string> expected = {"V", "V", "v", "S6"};
        // Truncates the full open sequence to its first `mute` commands.
        expected.resize(static_cast<std::size_t>(mute));
        expected.push_back("C");
        EXPECT_TRUE(sim->waitFor([&] { return sim->canCommands() == expected; }, 2000ms));
        EXPECT_TRUE(boxes.shown().empty()) << "the monitor shows no box of its own";
        // The window is closed so that the next pass starts from a fresh show. Each pass also
        // replaces the controller and the device through startWithLog.
        form.close();
    }
}

TEST_F(CanHackerFormTest, BitAndByteFiltersNarrowTheWatchAndCount) {
    // The filters are ticked before the channel opens, so every frame meets them.
    struct Case {
        bool bit, byte;
        std::int32_t counter;
        std::uint8_t mask0;
    };
    // The expected numbers follow when a frame counts if it is the first one or changes a watched
    // bit, and the changed bit (bit filter) or whole byte (byte filter) then leaves the mask. With
    // bits: 00 counts, 01 counts and drops bit 0, the next 00 changes only bit 0, 02 counts and
    // drops bit 1, and the last 02 changes nothing. That gives 3 and 0xFC. The byte filter drops
    // byte 0 at 01, giving 2 and 0x00.
    for (const Case c : {Case{true, false, 3, 0xFC}, Case{false, true, 2, 0x00}, Case{true, true, 2, 0x00}}) {
        startWithLog(logLine(0, 0x100, "00") + logLine(1, 0x100, "01") + logLine(2, 0x100, "00") +
                     logLine(3, 0x100, "02") + logLine(4, 0x100, "02"));
        form.show();
        form.BitCheckBox->setChecked(c.bit);
        form.ByteCheckBox->setChecked(c.byte);
        // Capture stays disabled while either filter is ticked.
        EXPECT_FALSE(form.CaptureBox->isEnabled());
        QTest::mouseClick(form.PortButton, Qt::LeftButton);
        VELSA_WAIT_EQ(form.MessageCounter(), 5, 5000);
        EXPECT_EQ(form.Counter(), c.counter);
        VELSA_WAIT_EQ(form.CounterLabel->text(), QString::number(c.counter), 2000);
        EXPECT_EQ(find(0x100)->mask[0], c.mask0);
        // After close, unticking both filters enables capture again but leaves the masks narrowed.
        // Only the next show clears records and counters.
        form.close();
        form.BitCheckBox->setChecked(false);
        form.ByteCheckBox->setChecked(false);
        EXPECT_TRUE(form.CaptureBox->isEnabled());
        EXPECT_EQ(find(0x100)->mask[0], c.mask0) << "narrowed until the window is shown again";
    }
    form.show();
    EXPECT_TRUE(form.Records().empty());
    EXPECT_EQ(form.MessageCounter(), 0);
    EXPECT_EQ(form.CounterLabel->text(), "0");
}

// Ticking a filter unticks and disables capture. Unticking the last filter enables the box but
// does not tick it again.
TEST_F(CanHackerFormTest, FilterAndCaptureExcludeEachOther) {
    startController();
    form.show();
    form.CaptureBox->setChecked(true);
    form.BitCheckBox->setChecked(true);
    EXPECT_FALSE(form.CaptureBox->isChecked());
    EXPECT_FALSE(form.CaptureBox->isEnabled());
    form.ByteCheckBox->setChecked(true);
    form.BitCheckBox->setChecked(false);
    EXPECT_FALSE(form.CaptureBox->isEnabled()) << "the byte filter is still on";
    form.ByteCheckBox->setChecked(false);
    EXPECT_TRUE(form.CaptureBox->isEnabled());
    EXPECT_FALSE(form.CaptureBox->isChecked());
}

TEST_F(CanHackerFormTest, CaptureKeepsTheLastThirtyChanges) {
    std::string text = logLine(0, 0x100, "00");
    // Byte 0 runs 00, then 01 through 40 (printed as hex), so each of the 41 frames changes it: 40
    // changes in all.
    for (int i = 1; i <= 40; ++i) {
        char data[4];
        std::snprintf(data, sizeof data, "%02X", i);
        text += logLine(i, 0x100, data);
    }
    startWithLog(text);
    form.show();
    form.CaptureBox->setChecked(true);
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    VELSA_WAIT_EQ(form.MessageCounter(), 41, 5000);
    // The next redraw trims the list to its last 30 changes.
    VELSA_WAIT_EQ(form.Captured().size(), 30u, 2000);
    EXPECT_EQ(form.Captured().front().data[0], 11);
    EXPECT_EQ(form.Captured().back().data[0], 40);
    // 1116 is 31 rows of 36 pixels: the one record's row plus the 30 captured entries. Unticking
    // capture empties the list and leaves the single 36-pixel row.
    EXPECT_EQ(form.Panel1->height(), 1116);
    form.CaptureBox->setChecked(false);
    EXPECT_TRUE(form.Captured().empty());
    VELSA_WAIT_EQ(form.Panel1->height(), 36, 2000);
}

TEST_F(CanHackerFormTest, RecordWritesEveryReceivedFrameAsACandumpLog) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        char data[8];
        // Two data bytes, the low byte of i then the high byte, so each of the 500 frames is
        // distinct. The identifiers cycle through 0x100 to 0x106.
        std::snprintf(data, sizeof data, "%02X%02X", i & 0xFF, i >> 8);
        text += logLine(i, 0x100 + i % 7, data);
    }
    startWithLog(text);
    TempFile out("record.log");
    // Queues the answer to the save-file question that ticking RecordBox asks.
    boxes.answerFile(out.path());
    form.show();
    form.RecordBox->setChecked(true);
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_TRUE(boxes.filesAsked()[0].save);
    EXPECT_TRUE(form.RecordBox->isChecked());
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    VELSA_WAIT_EQ(form.MessageCounter(), 500, 5000);
    // Closing the channel closes the file.
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    // Closing the channel also unticks RecordBox.
    EXPECT_FALSE(form.RecordBox->isChecked());

    // loadCandumpLog returns an empty optional when it fails. Each of the 500 frames is then
    // compared in sending order.
    const auto frames = sim::loadCandumpLog(out.path());
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 500u);
    for (int i = 0; i < 500; ++i) {
        const auto& f = (*frames)[static_cast<std::size_t>(i)];
        ASSERT_EQ(f.id, 0x100 + i % 7) << i;
        ASSERT_EQ(f.length, 2) << i;
        ASSERT_EQ(f.data[0], i & 0xFF) << i;
        ASSERT_EQ(f.data[1], i >> 8) << i;
    }

    // Unticking while the channel stays open closes the file with everything received so far.
    TempFile second("second.log");
    boxes.answerFile(second.path());
    form.RecordBox->setChecked(true);
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    // The counter again reaches 500 because this is a new controller run with a freshly opened
    // channel.
    VELSA_WAIT_EQ(form.MessageCounter(), 500, 5000);
    form.RecordBox->setChecked(false);
    EXPECT_TRUE(form.readerActive());
    const auto secondFrames = sim::loadCandumpLog(second.path());
    ASSERT_TRUE(secondFrames);
    EXPECT_EQ(secondFrames->size(), 500u);
    QTest::mouseClick(form.PortButton, Qt::LeftButton);

    // A cancelled question and an unwritable file leave the box unticked.
    boxes.answerFile(std::nullopt);
    form.RecordBox->setChecked(true);
    EXPECT_FALSE(form.RecordBox->isChecked());
    EXPECT_TRUE(boxes.shown().empty());
    boxes.answerFile("/nonexistent-folder/drive.log");
    form.RecordBox->setChecked(true);
    EXPECT_FALSE(form.RecordBox->isChecked());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_NE(boxes.shown()[0].text.find("/nonexistent-folder/drive.log"), std::string::npos);
}

// No controller is started, so the fixture sets no CurrentDevice, and showing the form makes it
// close itself within two seconds.
TEST_F(CanHackerFormTest, NoDeviceClosesTheWindow) {
    form.show();
    VELSA_WAIT_UNTIL(!form.isVisible(), 2000);
}

// Pictures of both service windows in a working state, saved when VELSA_SCREENSHOT_DIR is set.
class Screenshot : public CanHackerFormTest {};

TEST_F(Screenshot, ServiceWindows) {
    // Uses the recorded drive log when it is present. Otherwise it uses 400 synthetic frames over
    // nine identifiers, 0x100 to 0x300 in steps of 0x40, with the last byte differing in every
    // third frame.
    const std::filesystem::path data = std::filesystem::path(VELSA_CAN_DATA_DIR) / "durango-dooropen.log";
    std::string text;
    if (std::filesystem::exists(data)) {
        std::ifstream in(data);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        for (int i = 0; i < 400; ++i)
            text += logLine(i, 0x100 + 0x40 * (i % 9), i % 3 ? "0011223344556677" : "00112233445566F7");
    }
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    // Saves only when the variable is set, so without it the test checks the state and writes
    // nothing.
    auto save = [&](QWidget& w, const char* name) {
        if (dir) {
            // Let the scroll box take the panel's new height first.
            QApplication::processEvents();
            EXPECT_TRUE(w.grab().save(QString::fromLocal8Bit(dir) + "/" + name)) << name;
        }
    };

    // The table after the whole log, with the bit filter on so that new changes stand out.
    startWithLog(text);
    form.show();
    form.BitCheckBox->setChecked(true);
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    // Counts the frames that loadCandumpLog parses, not the text lines, so skipped lines do not
    // hold the wait forever. A failed load counts as zero.
    const int lines =
        static_cast<int>(sim::loadCandumpLog(log.path()).value_or(std::vector<sim::CanFrame>{}).size());
    VELSA_WAIT_EQ(form.MessageCounter(), lines, 10000) << form.MessageCounter() << " of " << lines;
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    // Calls the timer handler directly, so the labels and picture reflect the closed channel
    // without waiting for the next 100 ms tick.
    form.Timer2Timer();
    EXPECT_EQ(form.UnicumCounterLabel->text(), QString::number(form.Records().size()));
    EXPECT_GT(form.Panel1->picture().height(), 36 * 10) << "the visible rows are drawn";
    save(form, "can-monitor.png");

    // The capture list of the last changes; showing the window again restores the full masks.
    form.close();
    form.BitCheckBox->setChecked(false);
    // Capture can be ticked only once the bit filter is off again. The next show then starts from
    // empty records with full masks.
    form.CaptureBox->setChecked(true);
    startWithLog(text);
    form.show();
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    VELSA_WAIT_EQ(form.MessageCounter(), lines, 10000) << form.MessageCounter() << " of " << lines;
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    form.Timer2Timer();
    EXPECT_EQ(form.Captured().size(), 30u);
    save(form, "can-capture.png");
    form.close();

    // A separate controller for the diagnostic window; it is saved once its memo shows a poll
    // reply.
    startController();
    TDiagnosticForm diag;
    diag.show();
    VELSA_WAIT_UNTIL(diag.Memo1->toPlainText().startsWith("Poll: "), 5000);
    save(diag, "diagnostic.png");
    diag.close();
}

} // namespace
} // namespace velsa::testing
