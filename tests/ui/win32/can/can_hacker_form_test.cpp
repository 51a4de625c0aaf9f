// The CAN monitor in Win32, opened from the main window and driven inside its modal loop.
#include "tests/ui/win32/common/service_forms_fixture.h"
#include "ui/win32/can/can_chart_form.h"

using namespace std::chrono_literals;
using ::testing::StartsWith;
using velsa::platform::PortStore;
using namespace velsa::win32::test;

namespace {

// Opens the monitor through the main window, where the third entry given to setWindows shows it
// modally. A tick callback then drives it step by step.
TEST_F(ServiceFormsTest, CanMonitorOpensDrawsFiltersAndClosesItsChannel) {
    TCanHackerForm can(loop, main->layer().worker());
    main->setWindows({{}, {}, [&] { can.showModal(); }});
    auto item = [&](int id) { return can.control(id); };
    int state = 0;
    std::string openCaption, openedCaption, frames;
    std::size_t drawn = 0;
    COLORREF changedBit = CLR_INVALID;
    everyTick([&] {
        switch (state) {
        case 0:
            openCaption = textOf(item(IDC_PortButton));
            ::SendMessageW(item(IDC_PortButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1:
            // Waits for an open reader, at least three records, and three drawn rows before
            // looking at pixels.
            if (!can.hacker().readerActive() || can.hacker().monitor().Records.size() < 3 ||
                can.panel().drawnRows().count < 3)
                return false;
            // A bit that changed with the last frame is drawn bold and blue (the controller's counters
            // change from frame to frame).
            for (int x = 0; x < can.scale(700) && changedBit == CLR_INVALID; ++x) {
                for (int y = 0; y < can.scale(36) * 3 && changedBit == CLR_INVALID; ++y) {
                    if (can.panel().pictureAt(x, y) == RGB(0, 0, 0xFF))
                        changedBit = RGB(0, 0, 0xFF);
                }
            }
            if (changedBit == CLR_INVALID)
                return false;
            openedCaption = textOf(item(IDC_PortButton));
            frames = textOf(item(IDC_MessageCounterLabel));
            drawn = can.panel().drawnRows().count;
            ::SendMessageW(item(IDC_BitCheckBox), BM_CLICK, 0, 0);
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        default:
            return true;
        }
    });
    // The double-click on the port group's frame opens the monitor.
    doubleClickPortGroup();
    EXPECT_EQ(state, 3);
    EXPECT_EQ(classOf(can.handle()), "TCanHackerForm");
    EXPECT_EQ(textOf(can.handle()), "CanHacker");
    EXPECT_EQ(openCaption, "Open CAN");
    EXPECT_NE(openedCaption, openCaption);
    EXPECT_NE(frames, "0");
    EXPECT_GE(drawn, 3u);
    EXPECT_EQ(::SendMessageW(item(IDC_BitCheckBox), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(can.hacker().monitor().bitFilter);
    EXPECT_EQ(changedBit, RGB(0, 0, 0xFF));
    // Closing the window closed the channel first.
    EXPECT_FALSE(::IsWindowVisible(can.handle()));
    EXPECT_FALSE(can.hacker().readerActive());
    EXPECT_FALSE(can.hacker().busy());
    EXPECT_EQ(textOf(item(IDC_PortButton)), "Open CAN");
    // The main window's device work goes on as before.
    ::SendMessageW(mainItem(IDC_GetSerialButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(loop.runUntil([&] { return !main->layer().busy(); }, 30s));
    EXPECT_EQ(linesOf(mainItem(IDC_Memo1)), std::vector<std::string>{"Серийный номер устройства 12345"});
}

TEST_F(ServiceFormsTest, CanMonitorPlaysALogWithTimingAndFadedRows) {
    // Two 11-bit identifiers and a 29-bit one; 0x200 falls silent after the first second of five.
    const auto path = std::filesystem::temp_directory_path() / "velsa-win32-desk.log";
    {
        std::ofstream out(path, std::ios::binary);
        // Frames come every 100 ms for five seconds, 51 instants. Each instant sends 0x100 and the
        // extended 18DAF110, and 0x200 is sent only up to 1000 ms (11 times). That makes 51 + 11 +
        // 51 = 113 frames, the total shown after one step.
        for (int ms = 0; ms <= 5000; ms += 100) {
            char line[128];
            // For example, ms 1500 gives 1700000001.500000.
            const int seconds = 1700000000 + ms / 1000;
            const int micros = ms % 1000 * 1000;
            // Byte 0 of 0x100 is the instant's index, 0 to 50, so every frame changes it.
            std::snprintf(line, sizeof line, "(%d.%06d) can0 100#%02X\r\n", seconds, micros, ms / 100);
            out << line;
            if (ms <= 1000) {
                std::snprintf(line, sizeof line, "(%d.%06d) can0 200#01\r\n", seconds, micros);
                out << line;
            }
            // The second byte rises every 500 ms, five instants at a time.
            std::snprintf(line, sizeof line, "(%d.%06d) can0 18DAF110#00%02X\r\n", seconds, micros, ms / 500);
            out << line;
        }
        // The "##" line is a CAN FD frame. It is skipped and reported in the note, so it never
        // counts toward the 113.
        out << "(1700000000.600000) can0 123##1000102030405060708090A0B\r\n";
    }
    TCanHackerForm can(loop, main->layer().worker());
    auto item = [&](int id) { return can.control(id); };
    int state = 0;
    std::string stepped, note;
    COLORREF fadedPixel = CLR_INVALID, timingPixel = CLR_INVALID;
    bool darkInFadedRow = false;
    everyTick([&] {
        switch (state) {
        case 0:
            // The queued answer goes to the open-file question that the log button asks.
            boxes.answerFile(path.string());
            ::SendMessageW(item(IDC_LogButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1:
            if (!can.hacker().logOpen())
                return false;
            ::SendMessageW(item(IDC_StepButton), BM_CLICK, 0, 0);
            stepped = textOf(item(IDC_PositionLabel));
            note = textOf(item(IDC_LogNoteLabel));
            // As fast as possible, chosen as a person chooses it.
            ::SendMessageW(item(IDC_PlaySpeedList), CB_SETCURSEL, 3, 0);
            ::SendMessageW(can.handle(), WM_COMMAND, MAKEWPARAM(IDC_PlaySpeedList, CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(item(IDC_PlaySpeedList)));
            ::SendMessageW(item(IDC_PlayButton), BM_CLICK, 0, 0);
            state = 2;
            return false;
        case 2: {
            // Waits until playback has ended and at least three rows are drawn, then redraws
            // before sampling.
            if (can.hacker().playing() || can.panel().drawnRows().count < 3)
                return false;
            can.hacker().redraw();
            // Row 1 (0x200) is faded: the faded ink and nothing dark in its text; row 0 has its
            // timing column in black.
            for (int x = 0; x < can.scale(740); ++x) {
                for (int y = can.scale(36) + 1; y < can.scale(36) + can.scale(30); ++y) {
                    const COLORREF c = can.panel().pictureAt(x, y);
                    if (c == RGB(0xA0, 0xA0, 0xA0))
                        fadedPixel = c;
                    if (c != CLR_INVALID && GetRValue(c) < 0x60)
                        darkInFadedRow = true;
                }
                // Looks for black only in row 0's band from x 645 on, where the timing column is
                // drawn.
                for (int y = 0; y < can.scale(30) && x >= can.scale(645); ++y) {
                    if (can.panel().pictureAt(x, y) == RGB(0, 0, 0))
                        timingPixel = RGB(0, 0, 0);
                }
            }
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        }
        default:
            return true;
        }
    });
    can.showModal();
    std::filesystem::remove(path);
    EXPECT_EQ(state, 3);
    EXPECT_THAT(stepped, StartsWith("кадр 1 из 113, 1700000000.000000"));
    EXPECT_EQ(note, "пропущено: строк CAN FD 1");
    // Three records: 0x100 and 0x200 first, and the 29-bit identifier last at index 2.
    ASSERT_EQ(can.hacker().monitor().Records.size(), 3u);
    EXPECT_TRUE(can.hacker().monitor().Records.records()[2].extended);
    EXPECT_EQ(fadedPixel, RGB(0xA0, 0xA0, 0xA0));
    EXPECT_FALSE(darkInFadedRow);
    EXPECT_EQ(timingPixel, RGB(0, 0, 0));
    EXPECT_FALSE(can.hacker().logOpen()) << "closing the window closes the log";
}

TEST_F(ServiceFormsTest, CanMonitorPlaysTheChannelChosenOfATwoBusLog) {
    const auto path = std::filesystem::temp_directory_path() / "velsa-win32-two-buses.log";
    {
        std::ofstream out(path, std::ios::binary);
        // vcan0 carries frames 1 and 3 (identifier 100) and vcan1 carries the extended frame in
        // between.
        out << "(1000.000000) vcan0 100#01\r\n(1000.001000) vcan1 18DAF110#02\r\n(1000.002000) vcan0 "
               "100#03\r\n";
    }
    TCanHackerForm can(loop, main->layer().worker());
    auto item = [&](int id) { return can.control(id); };
    int state = 0;
    LRESULT items = 0;
    bool enabled = false;
    std::int32_t firstCount = 0;
    std::string position;
    everyTick([&] {
        switch (state) {
        case 0:
            boxes.answerFile(path.string());
            ::SendMessageW(item(IDC_LogButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1:
            if (!can.hacker().logOpen())
                return false;
            items = ::SendMessageW(item(IDC_ChannelList), CB_GETCOUNT, 0, 0);
            // Compares with FALSE to turn the Win32 BOOL into a bool.
            enabled = ::IsWindowEnabled(item(IDC_ChannelList)) != FALSE;
            ::SendMessageW(item(IDC_StepButton), BM_CLICK, 0, 0);
            ::SendMessageW(item(IDC_StepButton), BM_CLICK, 0, 0);
            // Two steps give two counted frames, both from vcan0, so vcan1's frame was passed
            // over.
            firstCount = can.hacker().monitor().MessageCounter;
            ::SendMessageW(item(IDC_ChannelList), CB_SETCURSEL, 1, 0);
            ::SendMessageW(can.handle(), WM_COMMAND, MAKEWPARAM(IDC_ChannelList, CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(item(IDC_ChannelList)));
            position = textOf(item(IDC_PositionLabel));
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 2;
            return true;
        default:
            return true;
        }
    });
    can.showModal();
    std::filesystem::remove(path);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(items, 3) << "vcan0, vcan1 and all of them";
    EXPECT_TRUE(enabled);
    EXPECT_EQ(firstCount, 2) << "vcan0's two frames, vcan1's passed over";
    EXPECT_THAT(position, ::testing::EndsWith("candump, vcan1 из 2"));
}

TEST_F(ServiceFormsTest, CanMonitorOpensADbcAndShowsTheMessageBesideItsRow) {
    TCanHackerForm can(loop, main->layer().worker());
    main->setWindows({{}, {}, [&] { can.showModal(); }});
    auto item = [&](int id) { return can.control(id); };
    const auto dbc = std::filesystem::temp_directory_path() / "velsa-win32-test.dbc";
    int state = 0;
    bool noteDrawn = false;
    int clientWidth = 0;
    int clientWidthBefore = 0;
    const void* owner = nullptr;
    RECT frame{};
    everyTick([&] {
        switch (state) {
        case 0: {
            RECT client{};
            ::GetClientRect(can.handle(), &client);
            // Records the client width before any DBC is open, for the widening check below.
            clientWidthBefore = client.right;
            ::SendMessageW(item(IDC_PortButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        }
        case 1: {
            if (!can.hacker().readerActive() || can.hacker().monitor().Records.size() < 1)
                return false;
            // A file naming the first identifier the controller sends, with a signal past its end.
            const auto& first = can.hacker().monitor().Records.records()[0];
            std::ofstream(dbc) << "BO_ " << first.id
                               << " FirstMessage: 8 ECU\n SG_ Low : 0|4@1+ (1,0) [0|15] \"\" ECU\n"
                                  " SG_ Past : 60|8@1+ (1,0) [0|255] \"\" ECU\n";
            boxes.answerFile(dbc.string());
            // The DBC box must be owned by this window handle.
            owner = can.handle();
            ::SendMessageW(item(IDC_DbcButton), BM_CLICK, 0, 0);
            state = 2;
            return false;
        }
        case 2: {
            if (!can.hacker().dbc().database())
                return false;
            // Looks for black text in an 80 by 30 pixel area at the note position that rowNoteX
            // gives for the first row's length.
            const int x0 =
                can.scale(velsa::app::rowNoteX(can.hacker().monitor().Records.records()[0].length));
            for (int x = x0; x < x0 + can.scale(80) && !noteDrawn; ++x) {
                for (int y = 0; y < can.scale(30) && !noteDrawn; ++y)
                    noteDrawn = can.panel().pictureAt(x, y) == RGB(0, 0, 0);
            }
            if (!noteDrawn)
                return false;
            RECT client{};
            ::GetClientRect(can.handle(), &client);
            clientWidth = client.right;
            ::GetWindowRect(can.handle(), &frame);
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        }
        default:
            return true;
        }
    });
    doubleClickPortGroup();
    EXPECT_EQ(state, 3);
    EXPECT_TRUE(noteDrawn);
    // The file opened, and its box, owned by the window, says which line is doubtful.
    const auto box = std::find_if(boxes.shown().begin(), boxes.shown().end(),
                                  [](const auto& b) { return b.text.rfind("Файл DBC открыт: ", 0) == 0; });
    ASSERT_NE(box, boxes.shown().end());
    EXPECT_EQ(box->owner, owner);
    EXPECT_NE(box->text.find("\nстрока 3: a signal within its message: Past"), std::string::npos)
        << box->text;
    // Wider for the notes, as far as the screen goes.
    RECT screen{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
    EXPECT_GT(clientWidth, clientWidthBefore);
    // The window either reached the width needed for notes or stopped at the work area's right
    // edge.
    EXPECT_TRUE(clientWidth >= can.scale(velsa::app::kRowsWithNotesWidth) || frame.right >= screen.right)
        << clientWidth << " wide, up to " << frame.right;
    // Bounds the growth: the right edge stays within the work area, or at most 40 scaled pixels
    // beyond the old width.
    EXPECT_LE(frame.right, std::max(screen.right, frame.left + clientWidthBefore + can.scale(40)));
    for (int id : {IDC_DbcButton, IDC_SaveDbcButton, IDC_SkeletonButton, IDC_HideKnownBox})
        EXPECT_NE(item(id), nullptr) << id;
    EXPECT_EQ(textOf(item(IDC_SaveDbcButton)), "Сохранить DBC…");
    EXPECT_EQ(textOf(item(IDC_HideKnownBox)), "Скрыть известные биты");
    std::filesystem::remove(dbc);
}

} // namespace

namespace {

TEST_F(ServiceFormsTest, CanChartOpensFromTheMonitorAndForwardsItsEvents) {
    // One identifier whose first byte counts up over two seconds.
    const auto path = std::filesystem::temp_directory_path() / "velsa-win32-chart.log";
    {
        std::ofstream out(path, std::ios::binary);
        // 201 frames, one every 10 ms over two seconds. Byte 0 counts 0 to 200 (C8 in hex) and
        // byte 1 stays 00.
        for (int ms = 0; ms <= 2000; ms += 10) {
            char line[96];
            std::snprintf(line, sizeof line, "(%d.%06d) can0 321#%02X00\r\n", 1700000000 + ms / 1000,
                          ms % 1000 * 1000, ms / 10);
            out << line;
        }
    }
    TCanHackerForm can(loop, main->layer().worker());
    int state = 0;
    std::string chartClass, title, exportCaption, ticked;
    std::uint64_t playedAfterClick = 0;
    bool allControls = true, zoomed = false, unticked = false;
    everyTick([&] {
        switch (state) {
        case 0:
            boxes.answerFile(path.string());
            ::SendMessageW(can.control(IDC_LogButton), BM_CLICK, 0, 0);
            state = 1;
            return false;
        case 1: {
            if (!can.hacker().logOpen())
                return false;
            ::SendMessageW(can.control(IDC_ChartButton), BM_CLICK, 0, 0);
            // A missing chart window ends the callback early, and the state check then fails.
            TCanChartForm* chart = can.chartForm();
            if (!chart)
                return true;
            chartClass = classOf(chart->handle());
            title = textOf(chart->handle());
            exportCaption = textOf(chart->control(IDC_ChartExportButton));
            for (int id :
                 {IDC_ChartSignalList, IDC_ChartBitsButton, IDC_ChartZoomInButton, IDC_ChartZoomOutButton,
                  IDC_ChartWholeButton, IDC_ChartExportButton, IDC_ChartNoteLabel, IDC_Chart})
                allControls = allControls && chart->control(id) != nullptr;
            // The range for 0x321 is added straight through the chart model. Its loading is
            // awaited in the next state.
            chart->chart().addBitRange(0x321, false, 0, 8, velsa::can::dbc::ByteOrder::Intel, false);
            state = 2;
            return false;
        }
        case 2: {
            TCanChartForm* chart = can.chartForm();
            if (chart->chart().loading())
                return false;
            HWND list = chart->control(IDC_ChartSignalList);
            ticked = ListView_GetCheckState(list, 0) ? "ticked" : "not ticked";
            // A click in the middle of the chart moves the player; the wheel zooms there.
            HWND view = chart->control(IDC_Chart);
            RECT r{};
            ::GetClientRect(view, &r);
            // A click at the horizontal middle of the 2 s log lands near frame 100 of 201, so the
            // played count is checked to lie between 50 and 150.
            const LPARAM middle = MAKELPARAM(r.right / 2, r.bottom / 2);
            ::SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, middle);
            ::SendMessageW(view, WM_LBUTTONUP, 0, middle);
            playedAfterClick = can.hacker().player().played();
            const auto before = chart->chart().span().width();
            // WM_MOUSEWHEEL carries screen coordinates, hence the conversion. One WHEEL_DELTA
            // forward should narrow the shown span.
            POINT screen{r.right / 2, r.bottom / 2};
            ::ClientToScreen(view, &screen);
            ::SendMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(screen.x, screen.y));
            zoomed = chart->chart().span().width() < before;
            // Unticked in the list as a person unticks it: the layer hears it.
            ListView_SetCheckState(list, 0, FALSE);
            unticked = !chart->chart().rows()[0].checked;
            ::PostMessageW(can.handle(), WM_CLOSE, 0, 0);
            state = 3;
            return true;
        }
        default:
            return true;
        }
    });
    can.showModal();
    std::filesystem::remove(path);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(chartClass, "TCanChartForm");
    EXPECT_EQ(title, "График сигналов");
    EXPECT_EQ(exportCaption, "Экспорт CSV…");
    EXPECT_TRUE(allControls);
    EXPECT_EQ(ticked, "ticked");
    EXPECT_GT(playedAfterClick, 50u);
    EXPECT_LT(playedAfterClick, 150u);
    EXPECT_TRUE(zoomed);
    EXPECT_TRUE(unticked);
}

} // namespace
