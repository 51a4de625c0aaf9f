/*
 * Drives the chart window. It keeps the signal list: DBC signals first, then bit ranges marked by
 * hand. On each timer tick it decides whether the chart shows nothing, the live channel or the
 * player's log, and it rebuilds the plotted series whenever the mode, the log, its channel, the
 * DBC or the ticked rows change. Over a log, readChartSeries runs on a worker thread and hands its
 * result back through the UI loop; the result is dropped if the chart is gone or a newer read has
 * started. Live, a frame listener feeds the series as frames arrive. The mouse, wheel and button
 * handlers only move the span or the player, then call draw, which builds a scene for the view.
 */
#include "app/can/can_chart.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/can/chart_csv.h"
#include "can/log/can_log.h"
#include "platform/dialogs.h"

namespace velsa::app {

using can::dbc::ByteOrder;
using C = CanChartControl;

namespace {

const char* const kError = "Ошибка";
const char* const kIntel = "Intel (младший байт первым)";
const char* const kMotorola = "Motorola (старший байт первым)";
const char* const kNo = "нет";
const char* const kYes = "да";
const char* const kWholeLog = "весь лог";
const char* const kShownSpan = "показанный отрезок";
const char* const kCsvFilter = "Таблица CSV (*.csv)|*.csv|Все файлы (*.*)|*.*";

std::string fieldValue(const FormRequest& form, const std::string& name) {
    for (const auto& f : form.fields)
        if (f.name == name)
            return f.value;
    return {};
}

// Trims surrounding spaces and drops a 0x or 0X prefix in base 16. It then accepts only up to 10
// digits of the base, so strtoul never sees a sign or other characters. Example: " 0x1A " in base
// 16 gives 26, while "", "0x" or "12a" in base 10 give nothing.
std::optional<unsigned long> parseNumber(const std::string& text, int base) {
    const std::size_t from = text.find_first_not_of(' ');
    if (from == std::string::npos)
        return std::nullopt;
    std::string t = text.substr(from, text.find_last_not_of(' ') + 1 - from);
    if (base == 16 && (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0))
        t = t.substr(2);
    if (t.empty() || t.size() > 10 ||
        t.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoul(t.c_str(), nullptr, base);
}

} // namespace

// State shared by a background log read and the UI. cancel is set by the UI and polled by the
// thread, and result is filled by the thread. rows holds the list rows the result's series belong
// to, fixed when the read started.
struct CanChart::Reading {
    std::atomic<bool> cancel{false};
    std::thread thread;
    ChartSeriesSet result;
    std::vector<std::size_t> rows;
};

// Gives every chosen signal a series spanning the log's first to last time. It then decodes each
// frame in order and adds each decoded value to the series at that signal's index. Frames of other
// channels are skipped but still advance the time.
ChartSeriesSet readChartSeries(const std::string& path, const std::vector<ChartSignal>& chosen,
                               const std::atomic<bool>* cancel, int channel) {
    ChartSeriesSet set;
    can::CanLog log;
    if (!log.open(path, cancel)) {
        set.error = log.error();
        return set;
    }
    set.firstUs = log.firstTimeUs();
    // lastUs is held to at least firstUs, so the series' time range is never reversed.
    set.lastUs = std::max(log.lastTimeUs(), log.firstTimeUs());
    set.frames = log.size();
    set.series.reserve(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i)
        set.series.push_back(SignalSeries::overLog(set.firstUs, set.lastUs));
    const ChartDecoder decoder(chosen);
    can::LogFrame frame;
    std::uint64_t n = 0;
    // The time never goes backwards on the chart: a frame out of order counts at the latest time, as
    // the player plays it.
    std::int64_t latest = set.firstUs;
    while (log.next(frame)) {
        // The cancel flag is polled only once every 4096 frames, which keeps the atomic read out
        // of the per-frame cost. A cancel leaves the series partly filled.
        if ((++n & 0xFFF) == 0 && cancel && cancel->load())
            break;
        latest = std::max(latest, frame.timeUs);
        if (channel >= 0 && frame.channel != channel)
            continue;
        decoder.frame(frame.record, [&](std::size_t i, double v) { set.series[i].add(latest, v); });
    }
    // A read error counts only when it stopped the log before its last frame. n counts every frame
    // read, whether its channel matched or not.
    if (!log.error().empty() && n < log.size())
        set.error = log.error();
    return set;
}

// Writes one row for each frame that gives any chosen signal a value, starting at the first such
// frame whose time is at or after fromUs. Each row holds every signal's latest value, so a signal
// missing from that frame repeats its last value, and stays empty until it is first seen.
bool exportChartCsv(const std::string& logPath, const std::vector<ChartSignal>& chosen, std::int64_t fromUs,
                    std::int64_t toUs, const std::string& csvPath, std::string& why, int channel) {
    can::CanLog log;
    if (!log.open(logPath)) {
        why = log.error();
        return false;
    }
    std::vector<std::string> names, units;
    for (const auto& s : chosen) {
        names.push_back(s.name);
        units.push_back(s.unit);
    }
    SignalCsvWriter csv;
    if (!csv.open(csvPath, names, units)) {
        why = csv.why();
        return false;
    }
    const ChartDecoder decoder(chosen);
    std::vector<std::optional<double>> values(chosen.size());
    can::LogFrame frame;
    std::int64_t latest = log.firstTimeUs();
    while (log.next(frame)) {
        latest = std::max(latest, frame.timeUs);
        if (channel >= 0 && frame.channel != channel)
            continue;
        bool carried = false;
        // The values before the span count: a signal's latest value is its value at the span's start.
        decoder.frame(frame.record, [&](std::size_t i, double v) {
            values[i] = v;
            carried = true;
        });
        // Checked after decoding, so the first frame beyond toUs is decoded but not written.
        // Reading stops there instead of going through the rest of the log.
        if (latest > toUs)
            break;
        // A row's time is the frame's own time, and its second column is the offset from the log's
        // first frame. A failed write stops the loop, and the outcome is then left to the checks
        // below.
        if (carried && latest >= fromUs && !csv.row(frame.timeUs, frame.timeUs - log.firstTimeUs(), values))
            break;
    }
    // As in readChartSeries, an error matters only if it came before the log's end.
    if (!log.error().empty() && log.position() < log.size()) {
        why = log.error();
        return false;
    }
    if (!csv.close()) {
        why = csv.why();
        return false;
    }
    return true;
}

// The timer's callback runs tick and then starts the timer again, so the next period begins only
// after the previous tick has finished. The frame listener feeds live series only while a live
// decoder exists, which is in live mode after reload. The decoder reports each signal by its index
// in the ticked list, and that is also the order of liveSeries_.
CanChart::CanChart(CanChartView& view, CanHacker& hacker, UiLoop& ui)
    : view_(view), hacker_(hacker), ui_(ui) {
    view_.setTitle("График сигналов");
    view_.setCaption(C::BitsButton, "Биты…");
    view_.setCaption(C::ZoomInButton, "Крупнее");
    view_.setCaption(C::ZoomOutButton, "Мельче");
    view_.setCaption(C::WholeButton, "Весь лог");
    view_.setCaption(C::ExportButton, "Экспорт CSV…");
    timer_ = ui_.makeTimer([this] {
        tick();
        timer_->start(kTickMs);
    });
    hacker_.setFrameListener([this](const can::CanRecord& record, std::int64_t timeUs) {
        if (!liveDecoder_)
            return;
        liveDecoder_->frame(record, [&](std::size_t i, double v) { liveSeries_[i].add(timeUs, v); });
    });
    // One tick at once picks up the DBC and the mode already open, so the first picture reflects
    // them.
    tick();
    showNote();
    draw();
    timer_->start(kTickMs);
}

CanChart::~CanChart() {
    // The listener is unhooked first, so the hacker no longer calls into the chart while its
    // members go away. A running read is then cancelled and joined, because its thread writes into
    // the shared Reading and posts back to this object.
    hacker_.setFrameListener({});
    if (reading_) {
        reading_->cancel = true;
        if (reading_->thread.joinable())
            reading_->thread.join();
    }
}

// rows_ and all_ are built together by rebuildRows and share order and length, so a row index
// selects its signal.
std::vector<ChartSignal> CanChart::tickedSignals() const {
    std::vector<ChartSignal> out;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].checked)
            out.push_back(all_[i]);
    return out;
}

// Rebuilds the list from the DBC signals followed by the bit ranges, keeping ticks by name. A
// signal still present after a DBC change stays ticked, and every row sharing a ticked name is
// ticked. Colours go by position, so a row's colour can change when rows before it come or go.
void CanChart::rebuildRows() {
    std::vector<std::string> ticked;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].checked)
            ticked.push_back(rows_[i].name);
    all_ = dbcSignals_;
    all_.insert(all_.end(), bitSignals_.begin(), bitSignals_.end());
    rows_.clear();
    for (std::size_t i = 0; i < all_.size(); ++i) {
        CanChartRow row;
        row.name = all_[i].name;
        row.checked = std::find(ticked.begin(), ticked.end(), row.name) != ticked.end();
        row.colour = fieldColour(i);
        rows_.push_back(std::move(row));
    }
}

std::int64_t CanChart::cursorUs() const {
    return hacker_.player().timeUs();
}

// Detects a different DBC by its object, its path, or a changed signal count (for signals added to
// the open file), then checks the mode, log path, size and channel. Any of these changes rebuilds
// everything through reload. Otherwise the tick only scrolls the live span or follows the player's
// cursor.
void CanChart::tick() {
    const can::dbc::Database* db = hacker_.dbc().database();
    std::size_t count = 0;
    if (db)
        for (const auto& m : db->messages)
            count += m.signalList.size();
    // Another file, or signals marked into the open one.
    if (db != db_ || hacker_.dbc().path() != dbPath_ || count != dbcSignals_.size()) {
        db_ = db;
        dbPath_ = hacker_.dbc().path();
        dbcSignals_ = db ? app::dbcSignals(*db) : std::vector<ChartSignal>{};
        rebuildRows();
        reload();
    }

    // Live wins over a log. A log that is still loading counts as no mode, so the chart reloads
    // once the log has finished loading.
    Mode mode = Mode::None;
    if (hacker_.readerActive())
        mode = Mode::Live;
    else if (hacker_.logOpen() && !hacker_.logLoading())
        mode = Mode::Log;
    const std::string path = mode == Mode::Log ? hacker_.player().log().path() : std::string();
    const std::uint64_t size = mode == Mode::Log ? hacker_.player().size() : 0;
    const int channel = mode == Mode::Log ? hacker_.player().channel() : -1;
    if (mode != mode_ || path != logPath_ || size != logSize_ || channel != logChannel_) {
        // Another log is shown whole.
        if (path != logPath_)
            span_ = {};
        mode_ = mode;
        logPath_ = path;
        logSize_ = size;
        logChannel_ = channel;
        reload();
        return;
    }
    if (mode_ == Mode::Live) {
        // Scrolls: the latest time at the right edge.
        const std::int64_t now = hacker_.nowUs();
        // The width stays what the user zoomed to; only its position slides.
        span_ = {now - span_.width(), now};
        draw();
    } else if (mode_ == Mode::Log && !reading_) {
        const std::int64_t at = cursorUs();
        if (lastCursor_ != at) {
            // Redraws only when the cursor moved. When playing and the cursor is out of sight, the
            // new left edge is placed a tenth of the width before it. Example: span 0–10 s and
            // cursor at 12 s give a shift of 12 − 0 − 1 = 11 s, so 11–21 s, before panSpan keeps
            // it inside the log.
            lastCursor_ = at;
            // The cursor stays in sight while the log plays.
            if (hacker_.playing() && (at < span_.leftUs || at > span_.rightUs))
                span_ =
                    panSpan(span_, at - span_.leftUs - span_.width() / 10, whole().leftUs, whole().rightUs);
            draw();
        }
    }
}

// Throws away every series and starts over from the ticked rows. A running read is cancelled and
// joined first, so at most one read is in flight and no late result mixes with the new state.
// Live, it starts empty series for the last kLiveSpanUs and a decoder for the ticked signals. Over
// a log, set_ holds the log's times but no series until loaded runs.
void CanChart::reload() {
    if (reading_) {
        reading_->cancel = true;
        if (reading_->thread.joinable())
            reading_->thread.join();
        reading_.reset();
        view_.setWaitCursor(false);
    }
    liveDecoder_.reset();
    liveSeries_.clear();
    liveRows_.clear();
    set_ = {};
    seriesRows_.clear();
    lastCursor_.reset();
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].checked)
            rows.push_back(i);

    if (mode_ == Mode::Live) {
        const std::int64_t now = hacker_.nowUs();
        span_ = {now - kLiveSpanUs, now};
        for (std::size_t k = 0; k < rows.size(); ++k)
            liveSeries_.push_back(SignalSeries::live(now - kLiveSpanUs));
        liveRows_ = rows;
        liveDecoder_ = std::make_unique<ChartDecoder>(tickedSignals());
    } else if (mode_ == Mode::Log) {
        set_.firstUs = hacker_.player().log().firstTimeUs();
        set_.lastUs = std::max(hacker_.player().log().lastTimeUs(), set_.firstUs);
        // The kept span is reused only if it lies inside this log and is wider than 1 µs;
        // otherwise the whole log is shown. panSpan with a zero shift then clamps the span to the
        // log.
        if (span_.leftUs < set_.firstUs || span_.rightUs > whole().rightUs || span_.width() <= 1)
            span_ = whole();
        span_ = panSpan(span_, 0, whole().leftUs, whole().rightUs);
        if (!rows.empty()) {
            // The log is read off the UI thread; the chart waits for it.
            auto reading = std::make_shared<Reading>();
            reading->rows = rows;
            reading_ = reading;
            view_.setWaitCursor(true);
            std::weak_ptr<int> alive = life_;
            // The thread gets copies of the path, the channel and the signals, so it reads no
            // members. It posts back only if not cancelled. On the UI thread the result is dropped
            // if alive has expired, because the chart was destroyed, or if reading_ no longer
            // matches, because a later reload replaced this read.
            reading->thread = std::thread(
                [this, reading, alive, path = logPath_, channel = logChannel_, chosen = tickedSignals()] {
                    reading->result = readChartSeries(path, chosen, &reading->cancel, channel);
                    if (!reading->cancel)
                        ui_.post([this, reading, alive] {
                            if (!alive.expired() && reading_ == reading)
                                loaded(reading);
                        });
                });
        }
    }
    showNote();
    draw();
}

// Runs on the UI thread for the current read only. The thread has finished its work before
// posting, so the join waits at most briefly. On error, set_ keeps the log's times with no series.
// On success, the result and its rows replace the chart's, and the span is clamped to the times
// the read found.
void CanChart::loaded(std::shared_ptr<Reading> reading) {
    if (reading->thread.joinable())
        reading->thread.join();
    reading_.reset();
    view_.setWaitCursor(false);
    if (!reading->result.error.empty()) {
        error("Лог не прочитан для графика: " + reading->result.error);
        return;
    }
    set_ = std::move(reading->result);
    seriesRows_ = reading->rows;
    span_ = panSpan(span_, 0, whole().leftUs, whole().rightUs);
    showNote();
    draw();
}

// The first matching case wins: no source, then no signals, none ticked, still reading, and
// finally the log summary or the live note.
void CanChart::showNote() {
    std::string note;
    if (mode_ == Mode::None)
        note = "Откройте лог или канал: график строится по их кадрам.";
    else if (rows_.empty())
        note = "Откройте DBC в мониторе или задайте биты кнопкой «Биты…».";
    else if (std::none_of(rows_.begin(), rows_.end(), [](const CanChartRow& r) { return r.checked; }))
        note = "Отметьте сигналы в списке.";
    else if (reading_)
        note = "Лог читается…";
    else if (mode_ == Mode::Log) {
        // Collects the names of ticked rows whose series got no value; if there are any, this list
        // replaces the frame-count note. Example: with A and B ticked and only B decoded, the note
        // names A.
        std::string empty;
        for (std::size_t k = 0; k < set_.series.size(); ++k)
            if (set_.series[k].empty())
                empty += (empty.empty() ? "" : ", ") + rows_[seriesRows_[k]].name;
        note = "Кадров в логе: " + std::to_string(set_.frames) +
               ". Щелчок по графику переводит лог в это время, "
               "колесо — масштаб, перетаскивание — сдвиг.";
        if (!empty.empty())
            note = "Нет значений в логе: " + empty + ".";
    } else {
        note = "Канал открыт: график идёт вслед за кадрами.";
    }
    view_.setCaption(C::NoteLabel, note);
    const bool any = !tickedSignals().empty();
    // Export reads the log itself, so it needs a log, at least one ticked signal and no read in
    // progress.
    view_.enable(C::ExportButton, mode_ == Mode::Log && any && !reading_);
    view_.enable(C::WholeButton, mode_ == Mode::Log);
}

// In log mode the list is empty while a read runs, because reload cleared set_.
std::vector<const SignalSeries*> CanChart::shownSeries() const {
    std::vector<const SignalSeries*> out;
    if (mode_ == Mode::Live)
        for (const auto& s : liveSeries_)
            out.push_back(&s);
    else
        for (const auto& s : set_.series)
            out.push_back(&s);
    return out;
}

// Names, units and colours are taken through the same row list that produced the series, so the
// k-th name, unit and colour belong to the k-th series. Time zero is the log's first frame. In
// live mode set_ is cleared, so zeroUs is 0.
ChartScene CanChart::scene() const {
    ChartScene s;
    s.series = shownSeries();
    const auto& rows = mode_ == Mode::Live ? liveRows_ : seriesRows_;
    for (const std::size_t r : rows) {
        s.names.push_back(all_[r].name);
        s.units.push_back(all_[r].unit);
        s.colours.push_back(rows_[r].colour);
    }
    s.span = span_;
    s.live = mode_ == Mode::Live;
    s.zeroUs = set_.firstUs;
    if (mode_ == Mode::Log)
        s.cursorUs = cursorUs();
    return s;
}

// Clears every row's value, then fills only the rows whose series has a value at the chosen time.
// That time is the cursor over a log and the span's right edge live. The loop is bounded by both
// sizes because seriesRows_ is empty while a read is running.
void CanChart::draw() {
    const ChartScene s = scene();
    // The list shows each ticked signal's value at the cursor (live: the latest).
    const auto& rows = mode_ == Mode::Live ? liveRows_ : seriesRows_;
    const std::int64_t at = mode_ == Mode::Live ? span_.rightUs : cursorUs();
    for (auto& row : rows_)
        row.value.clear();
    for (std::size_t k = 0; k < rows.size() && k < s.series.size(); ++k)
        if (const auto v = s.series[k]->valueAt(at))
            rows_[rows[k]].value = valueText(v, all_[rows[k]].unit);
    view_.showSignals(rows_);
    view_.showChart(signalChartPicture(s, size_));
    view_.showReadout(pointer_ ? signalChartReadout(s, size_, *pointer_) : ChartReadout{});
}

// Ignores a row out of range and a click that does not change the tick. Any real change rebuilds
// the series, which over a log means reading it again.
void CanChart::SignalListClick(std::size_t row, bool checked) {
    if (row >= rows_.size() || rows_[row].checked == checked)
        return;
    rows_[row].checked = checked;
    reload();
}

// The bit range is checked before it becomes a signal. A signal with the same name is not added
// twice but is still ticked. Ticking goes by name after rebuildRows, because only then are the row
// indices known.
bool CanChart::addBitRange(std::uint32_t id, bool extended, unsigned start, unsigned length, ByteOrder order,
                           bool isSigned) {
    if (const std::string why = bitRangeProblem(start, length, order); !why.empty()) {
        error(why);
        return false;
    }
    ChartSignal s = bitRangeSignal(id, extended, start, length, order, isSigned);
    const auto same = [&](const ChartSignal& c) { return c.name == s.name; };
    if (std::none_of(bitSignals_.begin(), bitSignals_.end(), same))
        bitSignals_.push_back(s);
    rebuildRows();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].name == s.name)
            rows_[i].checked = true;
    reload();
    return true;
}

// The form is shown again, with a note, until its values pass every check or the user cancels.
// Only a valid form reaches addBitRange.
void CanChart::BitsButtonClick() {
    FormRequest form;
    form.name = "BitsForm";
    form.title = "Биты на графике";
    form.fields = {
        {"IdEdit", "Идентификатор (hex)", "", {}},
        {"StartEdit", "Начальный бит", "0", {}},
        {"LengthEdit", "Длина, бит", "8", {}},
        {"OrderList", "Порядок байтов", kIntel, {kIntel, kMotorola}},
        {"SignedList", "Со знаком", kNo, {kNo, kYes}},
    };
    while (view_.askForm(form)) {
        const auto id = parseNumber(fieldValue(form, "IdEdit"), 16);
        const auto start = parseNumber(fieldValue(form, "StartEdit"), 10);
        const auto length = parseNumber(fieldValue(form, "LengthEdit"), 10);
        const std::string idText = fieldValue(form, "IdEdit");
        // 0x1FFFFFFF is the largest 29-bit identifier.
        if (!id || *id > 0x1FFFFFFF) {
            form.note = "Идентификатор — шестнадцатеричное число до 1FFFFFFF.";
            continue;
        }
        if (!start || !length) {
            form.note = "Начальный бит и длина — целые числа.";
            continue;
        }
        const ByteOrder order =
            fieldValue(form, "OrderList") == kMotorola ? ByteOrder::Motorola : ByteOrder::Intel;
        // Clamping to 1000 before the cast keeps a value too large for unsigned from wrapping into
        // a small one. Example: 4294967304 would become 8 in a 32-bit unsigned.
        if (const std::string why =
                bitRangeProblem(static_cast<unsigned>(std::min<unsigned long>(*start, 1000)),
                                static_cast<unsigned>(std::min<unsigned long>(*length, 1000)), order);
            !why.empty()) {
            form.note = why;
            continue;
        }
        // An identifier written with 8 digits or above 7FF is a 29-bit one.
        const std::size_t digits = idText.find_first_not_of(' ') == std::string::npos ? 0 : idText.size();
        // Example: "7FF" stays an 11-bit identifier, "800" becomes 29-bit, and "000007FF" is
        // 29-bit by its length.
        const bool extended = *id > 0x7FF || digits >= 8;
        addBitRange(static_cast<std::uint32_t>(*id), extended, static_cast<unsigned>(*start),
                    static_cast<unsigned>(*length), order, fieldValue(form, "SignedList") == kYes);
        return;
    }
}

// x = -1 makes ChartWheel zoom about the middle of the span.
void CanChart::ZoomInButtonClick() {
    ChartWheel(-1, 1);
}

void CanChart::ZoomOutButtonClick() {
    ChartWheel(-1, -1);
}

void CanChart::WholeButtonClick() {
    if (mode_ != Mode::Log)
        return;
    span_ = whole();
    draw();
}

// factor is kZoomStep raised to the number of steps, with at most 20 steps counted. Example: two
// steps closer give 0.8 × 0.8 = 0.64, so a 10 s span becomes 6.4 s; two steps back give 1/0.64 ≈
// 1.56.
void CanChart::ChartWheel(int x, int steps) {
    if (mode_ == Mode::None || steps == 0)
        return;
    double factor = 1;
    for (int i = 0; i < std::min(std::abs(steps), 20); ++i)
        factor *= steps > 0 ? kZoomStep : 1 / kZoomStep;
    const ChartScene s = scene();
    // x < 0: about the middle (the buttons).
    const std::int64_t at = x < 0 ? span_.leftUs + span_.width() / 2 : chartTimeAt(s, size_, x);
    if (mode_ == Mode::Live) {
        // Live the right edge stays the latest time; up to the ring's length.
        const auto width = static_cast<std::int64_t>(static_cast<double>(span_.width()) * factor);
        // The width may not exceed the time the live series' buckets hold, nor go below one
        // second.
        const std::int64_t ring =
            static_cast<std::int64_t>(SignalSeries::kBuckets) * SignalSeries::kLiveBucketUs;
        span_.leftUs = span_.rightUs - std::clamp<std::int64_t>(width, 1'000'000, ring);
    } else {
        // zoomSpan scales the span about at and is given the log's bounds.
        span_ = zoomSpan(span_, at, factor, whole().leftUs, whole().rightUs);
    }
    draw();
}

// Runs on the UI thread under a wait cursor and reads the log again from its start. It uses the
// chart's own log path and channel, so the file holds the frames the chart plots. The shown-span
// choice exports the current span; otherwise the whole log is exported.
void CanChart::ExportButtonClick() {
    const auto chosen = tickedSignals();
    if (mode_ != Mode::Log || chosen.empty()) {
        error("Нечего выгружать: откройте лог и отметьте сигналы.");
        return;
    }
    FormRequest form;
    form.name = "ExportForm";
    form.title = "Экспорт CSV";
    form.fields = {{"SpanList", "Время", kWholeLog, {kWholeLog, kShownSpan}}};
    if (!view_.askForm(form))
        return;
    const bool shown = fieldValue(form, "SpanList") == kShownSpan;
    platform::FileRequest request;
    request.filter = kCsvFilter;
    request.defaultExtension = "csv";
    const auto path = platform::dialogs().saveFile(request, view_.owner());
    if (!path)
        return;
    view_.setWaitCursor(true);
    std::string why;
    const bool ok = exportChartCsv(logPath_, chosen, shown ? span_.leftUs : whole().leftUs,
                                   shown ? span_.rightUs : whole().rightUs, *path, why, logChannel_);
    view_.setWaitCursor(false);
    if (!ok)
        error("Файл CSV не записан: " + why); // why names the file at fault: the CSV or the log
}

// The size is kept because every mapping between pixels and time goes through it: zoom, drag,
// click and readout.
void CanChart::ChartResize(const ChartSize& size) {
    size_ = size;
    draw();
}

// The span at the press is kept, so a drag is always measured from where it began rather than
// added up move by move.
void CanChart::ChartMouseDown(int x, int y) {
    pressed_ = ChartPoint{x, y};
    pressedSpan_ = span_;
    dragging_ = false;
}

// Dragging applies only over a log. It begins once the pointer is more than kClickSlop pixels
// sideways from the press, and stays a drag until release. Without a drag, only the readout is
// redrawn, not the chart.
void CanChart::ChartMouseMove(int x, int y) {
    pointer_ = ChartPoint{x, y};
    if (pressed_ && mode_ == Mode::Log && (dragging_ || std::abs(x - pressed_->x) > kClickSlop)) {
        // The time under the pointer stays under it.
        dragging_ = true;
        const ChartScene s = scene();
        // The time under the press minus the time under the pointer: dragging right gives a
        // negative delta and moves the span earlier. Example: at 10 ms per pixel, moving 50 px
        // right shifts pressedSpan_ by −500 ms.
        const std::int64_t delta = chartTimeAt(s, size_, pressed_->x) - chartTimeAt(s, size_, x);
        span_ = panSpan(pressedSpan_, delta, whole().leftUs, whole().rightUs);
        draw();
        return;
    }
    view_.showReadout(signalChartReadout(scene(), size_, *pointer_));
}

// Only a release without a drag, in log mode and inside the plot area, moves the player to the
// time under the pointer. lastCursor_ is set to the new cursor so the next tick does not redraw
// again for the same move.
void CanChart::ChartMouseUp(int x, int y) {
    const bool click = pressed_ && !dragging_;
    pressed_.reset();
    dragging_ = false;
    if (!click || mode_ != Mode::Log)
        return;
    const ChartScene s = scene();
    const ChartPicture p = signalChartPicture(s, size_);
    if (x < p.plotTopLeft.x || x > p.plotBottomRight.x || y < p.plotTopLeft.y || y > p.plotBottomRight.y)
        return;
    hacker_.seekLog(chartTimeAt(s, size_, x));
    lastCursor_ = cursorUs();
    draw();
}

void CanChart::ChartMouseLeave() {
    pointer_.reset();
    view_.showReadout({});
}

void CanChart::error(const std::string& text) {
    platform::dialogs().show(text, kError, platform::Buttons::Ok, view_.owner());
}

} // namespace velsa::app
