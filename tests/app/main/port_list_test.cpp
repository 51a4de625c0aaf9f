// The port list without a window: a scripted view records what the box would show.
#include "app/main/port_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velsa::app {
namespace {

using platform::PortInfo;

class ScriptedPortView : public PortListView {
public:
    struct Shown {
        std::vector<PortItem> items;
        int selected;
        std::string text;
    };
    std::string portText() const override { return text; }
    void showPortItems(const std::vector<PortItem>& items, int selected,
                       const std::string& shownText) override {
        shown.push_back({items, selected, shownText});
        text = shownText;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& i : shown.back().items)
            out.push_back(i.text);
        return out;
    }

    std::string text; // what the user chose or typed
    std::vector<Shown> shown;
};

// Events the test announces; a window would be woken by them.
class AnnouncedEvents : public platform::PortEventSource {
public:
    explicit AnnouncedEvents(bool& pending) : pending_(pending) {}
    int descriptor() const override { return -1; }
    bool takeEvents() override { return std::exchange(pending_, false); }

private:
    bool& pending_;
};

PortInfo usbPort(const std::string& path, const std::string& description, const std::string& byId) {
    PortInfo p(path, description);
    p.by_id = byId;
    return p;
}

class PortListTest : public ::testing::Test {
protected:
    void start(const std::string& typed) {
        view.text = typed;
        list = std::make_unique<PortList>(view, [this] { return machine; });
        list->watch(std::make_unique<AnnouncedEvents>(pending));
    }
    void plugOrPull(std::vector<PortInfo> now) {
        machine = std::move(now);
        pending = true;
        list->eventsReady();
    }

    const PortInfo acm0 = usbPort("/dev/ttyACM0", "Velsa GSM Controller, S/N 0001",
                                  "/dev/serial/by-id/usb-Velsa_GSM_Controller_0001-if00");
    const PortInfo usb0 = usbPort("/dev/ttyUSB0", "FTDI FT232R USB UART", "");
    const PortInfo s0{"/dev/ttyS0"};
    std::vector<PortInfo> machine{acm0, s0};
    bool pending = false;
    ScriptedPortView view;
    std::unique_ptr<PortList> list;
};

TEST_F(PortListTest, EachEntryShowsItsNameWithWhatItIs) {
    start("/dev/ttyACM0");
    ASSERT_FALSE(view.shown.empty());
    const auto& items = view.shown.back().items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "/dev/ttyACM0");
    EXPECT_EQ(items[0].description, "Velsa GSM Controller, S/N 0001");
    EXPECT_EQ(items[0].tooltip,
              "Velsa GSM Controller, S/N 0001\n/dev/serial/by-id/usb-Velsa_GSM_Controller_0001-if00");
    EXPECT_EQ(items[1].description, "");
    EXPECT_EQ(items[1].tooltip, "");
    EXPECT_EQ(view.shown.back().selected, 0);
}

TEST_F(PortListTest, TheTextInTheBoxStaysWhateverComesAndGoes) {
    struct Step {
        const char* what;
        std::vector<PortInfo> machine;
        std::vector<std::string> names;
        int selected;
    };
    // The user typed a port that is not there yet.
    start("/dev/ttyUSB0");
    EXPECT_EQ(view.shown.back().selected, -1);
    const std::vector<Step> steps = {
        {"the typed port is plugged in: chosen",
         {acm0, s0, usb0},
         {"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"},
         2},
        {"another port goes", {s0, usb0}, {"/dev/ttyS0", "/dev/ttyUSB0"}, 1},
        {"the chosen port goes: it stays as the text", {s0}, {"/dev/ttyS0"}, -1},
        {"it comes back", {s0, usb0}, {"/dev/ttyS0", "/dev/ttyUSB0"}, 1},
    };
    for (const auto& step : steps) {
        plugOrPull(step.machine);
        EXPECT_EQ(view.names(), step.names) << step.what;
        EXPECT_EQ(view.shown.back().selected, step.selected) << step.what;
        EXPECT_EQ(view.shown.back().text, "/dev/ttyUSB0") << step.what;
    }

    // A partly typed text is not completed into a port either.
    view.text = "/dev/tty";
    plugOrPull({acm0, s0, usb0});
    EXPECT_EQ(view.shown.back().text, "/dev/tty");
    EXPECT_EQ(view.shown.back().selected, -1);
}

TEST_F(PortListTest, TheDropDownListsAgainAndOnlyChangesRebuildTheItems) {
    start("");
    const std::size_t shownAtStart = view.shown.size();

    // Nothing came: neither an event nor the drop-down touches the items.
    list->eventsReady();
    list->refresh();
    EXPECT_EQ(view.shown.size(), shownAtStart);

    // A port that came without an event (none delivered) is there when the drop-down opens.
    machine = {acm0, s0, usb0};
    list->refresh();
    ASSERT_EQ(view.shown.size(), shownAtStart + 1);
    EXPECT_EQ(view.names().back(), "/dev/ttyUSB0");
    EXPECT_EQ(list->entries().size(), 3u);

    // An event after which nothing differs is no change either.
    pending = true;
    list->eventsReady();
    EXPECT_EQ(view.shown.size(), shownAtStart + 1);
}

TEST_F(PortListTest, AListMadeLaterAsksTheMachineOnceWhenFirstWanted) {
    struct Case {
        const char* what;
        void (*trigger)(PortList&, bool& pending);
    } cases[] = {
        {"after the window's first paint", [](PortList& l, bool&) { l.list(); }},
        {"the drop-down opened first", [](PortList& l, bool&) { l.refresh(); }},
        {"a port came first",
         [](PortList& l, bool& announced) {
             announced = true;
             l.eventsReady();
         }},
    };
    for (const auto& c : cases) {
        int asked = 0;
        ScriptedPortView later;
        later.text = "/dev/ttyACM0";
        PortList l(
            later,
            [&] {
                ++asked;
                return machine;
            },
            PortList::Later{});
        l.watch(std::make_unique<AnnouncedEvents>(pending));
        EXPECT_EQ(asked, 0) << c.what;
        EXPECT_TRUE(later.shown.empty()) << c.what;
        EXPECT_FALSE(l.listed()) << c.what;
        EXPECT_EQ(l.eventDescriptor(), -1) << c.what; // the events are watched from the start
        ASSERT_NE(l.events(), nullptr) << c.what;

        c.trigger(l, pending);
        EXPECT_EQ(asked, 1) << c.what;
        EXPECT_FALSE(pending) << c.what << ": the events that came were taken";
        ASSERT_EQ(later.shown.size(), 1u) << c.what;
        EXPECT_EQ(later.shown[0].selected, 0) << c.what;
        EXPECT_EQ(later.shown[0].items[0].description, "Velsa GSM Controller, S/N 0001") << c.what;
        l.list(); // once is enough
        EXPECT_EQ(asked, 1) << c.what;

        // From then on it follows the ports as a list made at once does.
        machine = {acm0, s0, usb0};
        pending = true;
        l.eventsReady();
        EXPECT_EQ(later.shown.back().items.size(), 3u) << c.what;
        machine = {acm0, s0};
    }
}

TEST_F(PortListTest, AbsentNamesStayListedAndUnmarked) {
    // As on Windows: every COM name is listed, the present ones with their device.
    PortInfo com5("COM5", "USB Serial Device (COM5)");
    PortInfo com6("COM6");
    com6.present = false;
    machine = {com5, com6};
    start("COM6");
    const auto& shown = view.shown.back();
    ASSERT_EQ(shown.items.size(), 2u);
    EXPECT_TRUE(shown.items[0].present);
    EXPECT_FALSE(shown.items[1].present);
    EXPECT_EQ(shown.selected, 1) << "an absent name can still be the chosen port";

    com5.present = false;
    com5.description.clear();
    plugOrPull({com5, com6});
    EXPECT_FALSE(view.shown.back().items[0].present);
    EXPECT_EQ(view.shown.back().text, "COM6");
}

} // namespace
} // namespace velsa::app
