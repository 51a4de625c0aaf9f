#pragma once
// The CAN monitor's comparison window ("Сравнение"): BASE, a log recorded while nothing was done,
// against ACTION, the log the monitor shows, recorded while something was; the identifiers only in
// one of them and those whose bits took values BASE never showed, each with its found bits. A choice
// scrolls the monitor's table to the identifier's row and marks the bits there; a bit range becomes
// a DBC signal through the monitor's signal form. Texts are UTF-8.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/can/can_hacker.h"
#include "app/core/ui_loop.h"
#include "can/compare.h"

namespace velsa::app {

// The comparison window's controls, by their design names.
enum class CanCompareControl {
    CompareList,
    MakeSignalButton,
    NoteLabel,
};

// One line of the comparison's list: a group (level 0), an identifier under it (1), or a run of found
// bits under a changed identifier (2). A line belongs to the nearest line above it one level up.
struct CanCompareItem {
    std::string text;
    int level = 0;
    bool operator==(const CanCompareItem&) const = default;
};

class CanCompareView {
public:
    virtual ~CanCompareView() = default;
    // The owner of the window's boxes and file questions (opaque here).
    virtual const void* owner() const = 0;
    virtual void setTitle(const std::string& text) = 0;
    virtual void setCaption(CanCompareControl control, const std::string& text) = 0;
    virtual void enable(CanCompareControl control, bool enabled) = 0;
    // The list as a whole, groups and identifiers unfolded; not reported back as a choice.
    virtual void showItems(const std::vector<CanCompareItem>& items) = 0;
    // Shows the window (and brings it to the front).
    virtual void showWindow() = 0;
    // A menu at the mouse; the index of the item chosen, or -1.
    virtual int askMenu(const std::vector<std::string>& items) = 0;
    virtual void setWaitCursor(bool on) = 0;
};

// "3 бита", "1 бит", "11 бит": the count with the word in its Russian form.
std::string bitCountText(std::size_t n);

// Runs of found bits as a row shows them (byte after byte, each from bit 7 down to bit 0): each as
// the bit (byte * 8 + bit) at its left and at its right end.
struct BitRun {
    int first = 0, last = 0;
    std::size_t length() const;
    bool operator==(const BitRun&) const = default;
};
std::vector<BitRun> bitRuns(const std::uint8_t (&bits)[8]);

// What the comparison read: both logs' bits, and where each ACTION identifier first came.
struct CompareResult {
    can::Comparison comparison;
    can::BitCensus base, action;
    std::unordered_map<std::uint64_t, std::int64_t> firstUs; // by CanId::key()
    std::string error;                                       // a log could not be read
};
CompareResult compareLogFiles(const std::string& basePath, const std::string& actionPath,
                              const std::atomic<bool>* cancel = nullptr);

class CanCompare {
public:
    // The monitor and the loop outlive it.
    CanCompare(CanCompareView& view, CanHacker& hacker, UiLoop& ui);
    // A comparison still running is stopped; the marks go.
    ~CanCompare();
    CanCompare(const CanCompare&) = delete;
    CanCompare& operator=(const CanCompare&) = delete;

    // The monitor's "Сравнить…": BASE asked for, then ACTION (the log open in the monitor, or
    // another, which the monitor then opens), then compared with the window shown.
    void CompareButtonClick();
    // Compares BASE with ACTION (what CompareButtonClick does after its questions).
    void start(const std::string& basePath, const std::string& actionPath);
    // A line of the list chosen (its index in the items shown).
    void CompareListSelect(std::size_t item);
    void MakeSignalButtonClick();
    // The window went: the comparison stops, the marks go.
    void FormClose();

    bool running() const { return running_ != nullptr; }
    const std::vector<CanCompareItem>& items() const { return items_; }
    const can::Comparison& comparison() const { return result_.comparison; }

private:
    struct Running;
    // What a line of the list stands for.
    struct Line {
        enum Kind { Group, OnlyInAction, OnlyInBase, Changed, Range } kind = Group;
        can::CanId id;
        BitRun run;
    };

    void cancel();
    void finished(const std::shared_ptr<Running>& running);
    void buildItems();
    void showNote(const std::string& extra = {});
    void error(const std::string& text);
    // The identifier's row in the monitor's table, the player moved on when it has not come yet.
    bool showRow(const can::CanId& id);

    CanCompareView& view_;
    CanHacker& hacker_;
    UiLoop& ui_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::shared_ptr<Running> running_;
    std::string basePath_, actionPath_;
    CompareResult result_;
    bool done_ = false;
    bool openAction_ = false; // ACTION is opened in the monitor once read
    std::vector<CanCompareItem> items_;
    std::vector<Line> lines_;
    std::optional<std::size_t> chosen_;
};

} // namespace velsa::app
