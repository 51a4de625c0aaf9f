/*
 * Compares a resting log (BASE) with an action log (ACTION). compareLogFiles reads both into bit
 * censuses and compares them on a worker thread started by start, and the result comes back
 * through the UI loop to finished. buildItems turns the comparison into a three-level list, with a
 * parallel lines_ vector telling what each item stands for. Picking an item marks its bits in the
 * monitor and tries to bring the identifier's row into view, and a bit run can then be made into a
 * DBC signal. The marks are cleared when a comparison starts, when the window closes and on
 * destruction.
 */
#include "app/can/can_compare.h"

#include <algorithm>
#include <utility>

#include "app/core/common_texts.h"
#include "can/log/can_log.h"
#include "platform/dialogs.h"

namespace velsa::app {

using C = CanCompareControl;

namespace {

// A group lists this many identifiers at most; the rest are counted (two logs of unrelated buses
// can hold many thousands).
constexpr std::size_t kMaxListedIds = 1000;

// Returns the part after the last slash or backslash, or the whole path if it has none.
std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives the byte and bit of a bit number: bit 13 gives "1.5".
std::string bitText(int bit) {
    return std::to_string(bit / 8) + "." + std::to_string(bit % 8);
}

} // namespace

// Picks the word form for n: counts ending in 2 to 4, except those ending in 12 to 14, take the
// second form. So 3 and 22 take it, while 12 and 5 do not.
std::string bitCountText(std::size_t n) {
    const std::size_t last = n % 10, lastTwo = n % 100;
    const char* word = "бит";
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        word = "бита";
    return std::to_string(n) + " " + word;
}

// Counts positions in display order, where each byte is shown from bit 7 down to bit 0. Example:
// first 7 and last 0 in byte 0 map to positions 0 and 7, giving 8.
std::size_t BitRun::length() const {
    auto shownAt = [](int bit) { return (bit / 8) * 8 + 7 - bit % 8; };
    return static_cast<std::size_t>(shownAt(last) - shownAt(first) + 1);
}

// Walks the 64 bits in display order and joins set bits that are adjacent there into runs. A run
// can therefore cross from bit 0 of one byte into bit 7 of the next. Example: byte 0 = 0x0C has
// bits 3 and 2 set, shown at positions 4 and 5, giving one run from 3 to 2.
std::vector<BitRun> bitRuns(const std::uint8_t (&bits)[8]) {
    std::vector<BitRun> runs;
    bool open = false;
    for (int shown = 0; shown < 64; ++shown) {
        const int bit = (shown / 8) * 8 + 7 - shown % 8;
        const bool found = (bits[bit / 8] >> (bit % 8)) & 1;
        if (found && open)
            runs.back().last = bit;
        else if (found)
            runs.push_back({bit, bit});
        open = found;
    }
    return runs;
}

// Both logs are opened before either is read, so an unopenable file is reported before any long
// read. The stop check shares one counter across both reads and polls cancel every 4096 frames.
// Reading ACTION also records each identifier's first time; try_emplace keeps the time of its
// first frame.
CompareResult compareLogFiles(const std::string& basePath, const std::string& actionPath,
                              const std::atomic<bool>* cancel) {
    CompareResult r;
    can::CanLog base, action;
    if (!base.open(basePath, cancel)) {
        r.error = "BASE: " + base.error();
        return r;
    }
    if (!action.open(actionPath, cancel)) {
        r.error = "ACTION: " + action.error();
        return r;
    }
    std::uint64_t n = 0;
    const auto stopped = [&] { return (++n & 0xFFF) == 0 && cancel && cancel->load(); };
    r.base = can::census([&](can::LogFrame& f) { return !stopped() && base.next(f); });
    r.action = can::census([&](can::LogFrame& f) {
        if (stopped() || !action.next(f))
            return false;
        r.firstUs.try_emplace(can::CanId{f.record.id, f.record.extended}.key(), f.timeUs);
        return true;
    });
    // A log cut short still gives the frames it holds whole.
    if (!base.error().empty() && r.base.frames() < base.size())
        r.error = "BASE: " + base.error();
    else if (!action.error().empty() && r.action.frames() < action.size())
        r.error = "ACTION: " + action.error();
    // With an error the comparison stays empty, and the caller shows the error instead.
    if (r.error.empty())
        r.comparison = can::compare(r.base, r.action);
    return r;
}

// Shared by the worker and the UI: the UI sets cancel, and the worker writes result before it
// posts.
struct CanCompare::Running {
    std::atomic<bool> cancel{false};
    std::thread thread;
    CompareResult result;
};

CanCompare::CanCompare(CanCompareView& view, CanHacker& hacker, UiLoop& ui)
    : view_(view), hacker_(hacker), ui_(ui) {
    view_.setTitle("Сравнение");
    view_.setCaption(C::MakeSignalButton, "Сделать сигналом");
    view_.enable(C::MakeSignalButton, false);
    showNote();
}

// Joins any worker before the members go away, then removes the marked bits from the monitor.
CanCompare::~CanCompare() {
    cancel();
    hacker_.setFoundBits(std::nullopt);
}

// Blocks until the worker notices the flag, which compareLogFiles checks every 4096 frames.
void CanCompare::cancel() {
    if (!running_)
        return;
    running_->cancel = true;
    if (running_->thread.joinable())
        running_->thread.join();
    running_.reset();
    view_.setWaitCursor(false);
}

// Does nothing while the monitor is busy or loading a log. When a log is open, the menu offers it
// as ACTION: a negative choice cancels, and the second choice falls through to the file dialog.
void CanCompare::CompareButtonClick() {
    if (hacker_.busy() || hacker_.logLoading())
        return;
    platform::FileRequest request;
    request.filter = logFileFilter();
    const void* owner = hacker_.owner();
    const auto base = platform::dialogs().openFile(request, owner);
    if (!base)
        return;
    std::optional<std::string> action;
    const std::string open = hacker_.logOpen() ? hacker_.player().log().path() : std::string();
    if (!open.empty()) {
        const int chosen = view_.askMenu({"ACTION — открытый лог " + fileName(open), "ACTION — другой лог…"});
        if (chosen < 0)
            return;
        if (chosen == 0)
            action = open;
    }
    if (!action) {
        action = platform::dialogs().openFile(request, owner);
        if (!action)
            return;
    }
    // openAction_ must be set after start, because start clears it.
    start(*base, *action);
    // The table is to show ACTION, so that a chosen identifier has its row there: opened once the
    // comparison has read it (a log it cannot read is said once, by the comparison).
    openAction_ = *action != open;
}

// Cancels any earlier run and resets every result, so the window shows an empty list while it
// waits. The worker posts only when not cancelled. The posted call runs finished only if this
// object is alive and the run is still the current one.
void CanCompare::start(const std::string& basePath, const std::string& actionPath) {
    cancel();
    hacker_.setFoundBits(std::nullopt);
    basePath_ = basePath;
    actionPath_ = actionPath;
    result_ = {};
    done_ = false;
    openAction_ = false;
    chosen_.reset();
    items_.clear();
    lines_.clear();
    view_.showWindow();
    view_.showItems(items_);
    view_.enable(C::MakeSignalButton, false);
    // Both logs are read off the UI thread (a million frames each take a while); the window waits.
    auto running = std::make_shared<Running>();
    running_ = running;
    view_.setWaitCursor(true);
    showNote();
    std::weak_ptr<int> alive = life_;
    running->thread = std::thread([this, running, alive, basePath, actionPath] {
        running->result = compareLogFiles(basePath, actionPath, &running->cancel);
        if (!running->cancel)
            ui_.post([this, running, alive] {
                if (!alive.expired() && running_ == running)
                    finished(running);
            });
    });
}

// On error done_ stays false, so the note shows the error. On success, ACTION is opened in the
// monitor if needed, after the comparison, so its rows exist for a later selection.
void CanCompare::finished(const std::shared_ptr<Running>& running) {
    if (running->thread.joinable())
        running->thread.join();
    running_.reset();
    view_.setWaitCursor(false);
    result_ = std::move(running->result);
    if (!result_.error.empty()) {
        showNote();
        error("Логи не сравнены: " + result_.error);
        return;
    }
    done_ = true;
    if (openAction_)
        hacker_.openLog(actionPath_);
    openAction_ = false;
    buildItems();
    view_.showItems(items_);
    showNote();
}

// items_ and lines_ grow together through add, so a selected item's index is also the index of its
// Line. Headers and overflow lines carry an empty Line. An identifier's bit count is its census
// length times eight, or 0 if the census lacks it.
void CanCompare::buildItems() {
    const can::Comparison& c = result_.comparison;
    items_.clear();
    lines_.clear();
    auto add = [&](std::string text, int level, Line line) {
        items_.push_back({std::move(text), level});
        lines_.push_back(line);
    };
    auto bitsOf = [](const can::BitCensus& census, const can::CanId& id) {
        const can::BitsSeen* seen = census.find(id);
        return static_cast<std::size_t>(seen ? seen->length : 0) * 8;
    };
    auto group = [&](const char* title, const std::vector<can::CanId>& ids, const can::BitCensus& census,
                     Line::Kind kind) {
        add(std::string(title) + " (" + std::to_string(ids.size()) + ")", 0, {});
        for (std::size_t i = 0; i < ids.size() && i < kMaxListedIds; ++i)
            add(can::canIdText(ids[i]) + " — " + bitCountText(bitsOf(census, ids[i])), 1, {kind, ids[i], {}});
        if (ids.size() > kMaxListedIds)
            add("… и ещё " + std::to_string(ids.size() - kMaxListedIds), 1, {});
    };
    group("Только в ACTION", c.onlyInAction, result_.action, Line::OnlyInAction);
    group("Только в BASE", c.onlyInBase, result_.base, Line::OnlyInBase);
    add("Изменились (" + std::to_string(c.changed.size()) + ")", 0, {});
    // Each changed identifier is followed, at level 2, by its runs of changed bits, written as
    // byte.bit or byte.bit–byte.bit. Example: a run from 3 to 2 reads 0.3–0.2 with a count of 2.
    for (std::size_t i = 0; i < c.changed.size() && i < kMaxListedIds; ++i) {
        const can::ChangedId& changed = c.changed[i];
        add(can::canIdText(changed.id) + " — " + bitCountText(changed.count()), 1,
            {Line::Changed, changed.id, {}});
        for (const BitRun& run : bitRuns(changed.bits)) {
            std::string text = bitText(run.first);
            if (run.last != run.first)
                text += "–" + bitText(run.last);
            add(text + " — " + bitCountText(run.length()), 2, {Line::Range, changed.id, run});
        }
    }
    if (c.changed.size() > kMaxListedIds)
        add("… и ещё " + std::to_string(c.changed.size() - kMaxListedIds), 1, {});
}

// Cases in order: nothing compared yet, running, failed (done_ false after a run), then the
// summary. When every BASE identifier is only in BASE, the logs share none. extra is appended
// after the note.
void CanCompare::showNote(const std::string& extra) {
    std::string note;
    if (basePath_.empty()) {
        note = "Сравните лог покоя (BASE) с логом действия (ACTION) кнопкой монитора «Сравнить…».";
    } else if (running_) {
        note = "Сравниваются BASE " + fileName(basePath_) + " и ACTION " + fileName(actionPath_) + "…";
    } else if (!done_) {
        note = "Логи не сравнены: " + result_.error;
    } else {
        const can::Comparison& c = result_.comparison;
        note = "BASE: " + fileName(basePath_) + ", кадров " + std::to_string(c.baseFrames) +
               "; ACTION: " + fileName(actionPath_) + ", кадров " + std::to_string(c.actionFrames) + ".";
        if (c.onlyInBase.size() == result_.base.size())
            note += " Общих идентификаторов нет: логи, похоже, с разных шин.";
        else if (c.changed.empty())
            note += " Биты общих идентификаторов не изменились.";
        else
            note += " Выберите идентификатор: его строка в таблице, найденные биты отмечены оранжевым.";
    }
    if (!extra.empty())
        note += " " + extra;
    view_.setCaption(C::NoteLabel, note);
}

// Tries the monitor's table first. Only if the monitor is playing ACTION itself does it seek,
// first to the identifier's first time in ACTION and then to the log's last time, scrolling after
// each. False means the row could not be shown.
bool CanCompare::showRow(const can::CanId& id) {
    if (hacker_.scrollToId(id.id, id.extended))
        return true;
    // The player has not come to it yet: on to where it first came in ACTION (or to the end).
    if (!hacker_.logOpen() || hacker_.logLoading() || hacker_.player().log().path() != actionPath_)
        return false;
    const auto first = result_.firstUs.find(id.key());
    if (first != result_.firstUs.end()) {
        hacker_.seekLog(first->second);
        if (hacker_.scrollToId(id.id, id.extended))
            return true;
    }
    hacker_.seekLog(hacker_.player().log().lastTimeUs());
    return hacker_.scrollToId(id.id, id.extended);
}

// Only Range lines enable the signal button. OnlyInAction marks every byte the identifier carries,
// and Changed marks its changed bits. Range marks only the run, setting each bit between its ends
// in display order, the same order bitRuns used.
void CanCompare::CompareListSelect(std::size_t item) {
    if (item >= lines_.size())
        return;
    chosen_ = item;
    const Line& line = lines_[item];
    view_.enable(C::MakeSignalButton, line.kind == Line::Range);
    if (line.kind == Line::Group) {
        hacker_.setFoundBits(std::nullopt);
        showNote();
        return;
    }
    const std::string idText = can::canIdText(line.id);
    if (line.kind == Line::OnlyInBase) {
        hacker_.setFoundBits(std::nullopt);
        showNote(idText + " есть только в BASE: в таблице ACTION его строки нет.");
        return;
    }
    CanFoundBits found;
    found.id = line.id.id;
    found.extended = line.id.extended;
    if (line.kind == Line::OnlyInAction) {
        // Every bit it carries is new.
        const can::BitsSeen* seen = result_.action.find(line.id);
        for (int b = 0; seen && b < seen->length; ++b)
            found.bits[b] = 0xFF;
    } else {
        const auto changed =
            std::find_if(result_.comparison.changed.begin(), result_.comparison.changed.end(),
                         [&](const can::ChangedId& c) { return c.id == line.id; });
        // A line whose identifier is not in the changed list leaves the marks as they were.
        if (changed == result_.comparison.changed.end())
            return;
        if (line.kind == Line::Changed) {
            std::copy(std::begin(changed->bits), std::end(changed->bits), found.bits);
        } else {
            // The run alone: the bits the signal would take.
            const auto at = [](int bit) { return (bit / 8) * 8 + 7 - bit % 8; };
            for (int shown = at(line.run.first); shown <= at(line.run.last); ++shown) {
                const int bit = (shown / 8) * 8 + 7 - shown % 8;
                found.bits[bit / 8] = static_cast<std::uint8_t>(found.bits[bit / 8] | 1u << bit % 8);
            }
        }
    }
    hacker_.setFoundBits(found);
    if (showRow(line.id))
        showNote();
    else
        showNote("Строки " + idText + " в таблице нет: монитор показывает не ACTION или другой его канал.");
}

// The record's length comes from ACTION's census, or 8 bytes when the census has none, and is at
// least 1. The dialog gets the run's first and last bit, and the monitor is redrawn only when a
// signal was added.
void CanCompare::MakeSignalButtonClick() {
    if (!chosen_ || *chosen_ >= lines_.size() || lines_[*chosen_].kind != Line::Range)
        return;
    const Line line = lines_[*chosen_];
    can::CanRecord record;
    record.id = line.id.id;
    record.extended = line.id.extended;
    const can::BitsSeen* seen = result_.action.find(line.id);
    record.length = static_cast<std::uint8_t>(std::max<int>(seen ? seen->length : 8, 1));
    if (hacker_.dbc().askBitsSignal(record, line.run.first, line.run.last)) {
        showNote("Сигнал добавлен в DBC монитора: запишите его кнопкой «Сохранить DBC…».");
        hacker_.redraw();
    }
}

// Closing the window stops a running comparison and clears the marks, as the destructor does.
void CanCompare::FormClose() {
    cancel();
    hacker_.setFoundBits(std::nullopt);
}

void CanCompare::error(const std::string& text) {
    platform::dialogs().show(text, kError, platform::Buttons::Ok, view_.owner());
}

} // namespace velsa::app
