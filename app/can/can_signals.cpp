/*
 * The DBC side of the CAN monitor: it opens, edits and saves a signal database, turns each
 * identifier's decoded signal values into a note for its row, and gathers every identifier seen
 * into a skeleton database. The constructor hooks the monitor's ignoredBits so that, while hiding
 * known bits is on, the bits any signal covers are masked from the change filters. frame() feeds
 * the skeleton and the tracker and marks the identifier's note dirty, and notes() redoes only
 * dirty notes when rows are drawn. Each edit made through the forms or the row menu ends in
 * rebuild(), which remakes the tracker and the arrays known_, rowNotes_ and dirty_, all indexed by
 * the position of a decoder entry, then replays the monitor's last frames.
 */
#include "app/can/can_signals.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "app/can/can_hacker.h"
#include "app/core/common_texts.h"
#include "platform/dialogs.h"

namespace velsa::app {

using can::CanRecord;
namespace dbc = can::dbc;

namespace {

const char* const kDbcFilter = "DBC|*.dbc|all files|*";
const char* const kIntel = "Intel (@1)";
const char* const kMotorola = "Motorola (@0)";
const char* const kNo = "нет";
const char* const kYes = "да";

// Standard identifiers get three hex digits and extended ones eight: standard 0x1A5 gives "1A5",
// extended 0x18FEF100 gives "18FEF100".
std::string hexId(std::uint32_t id, bool extended) {
    char buf[16];
    std::snprintf(buf, sizeof buf, extended ? "%08X" : "%03X", static_cast<unsigned>(id));
    return buf;
}

// Accepts a decimal comma and spaces and skips one leading '+', which from_chars does not take;
// the whole text must parse, so "1 234,5" gives 1234.5 while "" or "12a" give nullopt.
std::optional<double> number(const std::string& text) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.'); // a Russian keyboard's decimal comma
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    double v = 0;
    const char* b = t.data() + (t.size() && t[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(b, t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return v;
}

// The value of the first field with that name; an empty string when the form has none.
std::string fieldValue(const FormRequest& form, const std::string& name) {
    for (const auto& f : form.fields) {
        if (f.name == name)
            return f.value;
    }
    return {};
}

} // namespace

// At most kMaxListedWarnings lines are listed, each with its line number; with N as that limit,
// N+3 warnings list N lines and end with "… и ещё 3".
std::string dbcWarningsText(const std::string& path, const std::vector<dbc::DbcError>& warnings) {
    std::string text = "Файл DBC открыт: " + path +
                       "\nСомнительные строки прочитаны, как их читают другие программы, и при сохранении "
                       "останутся как были:";
    for (std::size_t i = 0; i < warnings.size() && i < kMaxListedWarnings; ++i)
        text += "\nстрока " + std::to_string(warnings[i].line) + ": " + warnings[i].what;
    if (warnings.size() > kMaxListedWarnings)
        text += "\n… и ещё " + std::to_string(warnings.size() - kMaxListedWarnings);
    return text;
}

// Maps a point in a row to a bit number 0..63, or -1 outside the band of bits. Each byte takes 72
// pixels, in columns of 8 with bit 7 leftmost, so column 8 is the gap. For example, x =
// byteX(0)+80 gives byte 1, column 1, bit 14.
int bitAtRowPoint(int x, int y) {
    if (y < can::CanRowText::kBitsY || y >= can::CanRowText::kSeparatorY || x < can::CanRowText::byteX(0))
        return -1;
    const int byte = (x - can::CanRowText::byteX(0)) / 72;
    const int column = (x - can::CanRowText::byteX(0)) % 72 / 8;
    if (byte >= 8 || column >= 8)
        return -1;
    return byte * 8 + 7 - column;
}

CanSignals::CanSignals(CanHackerView& view, can::CanMonitor& monitor) : view_(view), monitor_(monitor) {
    using C = CanHackerControl;
    view_.setCaption(C::DbcButton, "DBC…");
    view_.setHint(C::DbcButton, "Открыть файл DBC: имена сообщений и значения сигналов в строках таблицы");
    view_.setCaption(C::SaveDbcButton, "Сохранить DBC…");
    view_.setHint(C::SaveDbcButton, "Записать сообщения и сигналы в файл DBC");
    view_.setCaption(C::SkeletonButton, "Каркас DBC…");
    view_.setHint(C::SkeletonButton,
                  "Записать DBC из увиденного: каждый идентификатор с длиной и периодом, без сигналов");
    view_.setCaption(C::HideKnownBox, "Скрыть известные биты");
    view_.setHint(C::HideKnownBox,
                  "Фильтры не замечают биты, описанные сигналами: синими станут только неизвестные");
    // The mask of known bits for the record's identifier, found through the entry's position in
    // the decoder; null when hiding is off, no database is open or the decoder does not know the
    // identifier. known_ must stay in step with the entries, which rebuild() keeps.
    monitor_.ignoredBits = [this](const CanRecord& r) -> const std::uint8_t* {
        if (!hideKnown_ || !db_)
            return nullptr;
        const dbc::Decoder::Entry* e = tracker_.decoder().find(r.id, r.extended);
        return e ? known_[static_cast<std::size_t>(e - tracker_.decoder().entries().data())].data() : nullptr;
    };
}

// Lengths above 8 are capped at 8. The skeleton takes every frame even without a database; the
// tracker's callback runs per decoded signal, and only the first call looks up the entry whose
// note is marked for redoing.
void CanSignals::frame(const CanRecord& r, std::int64_t timeUs) {
    const unsigned length = std::min<unsigned>(r.length, 8);
    skeleton_.add(r.id, r.extended, length, timeUs);
    if (!db_)
        return;
    const dbc::Decoder::Entry* entry = nullptr;
    tracker_.frame(r.id, r.extended, r.data, length,
                   [&](const dbc::Message& m, const dbc::Signal&, std::int64_t) {
                       if (!entry)
                           entry = tracker_.decoder().find(m.id, m.extended);
                   });
    if (entry)
        dirty_[static_cast<std::size_t>(entry - tracker_.decoder().entries().data())] = true;
}

// Every note is marked dirty, so the next notes() builds them again from the tracker's forgotten,
// now empty state.
void CanSignals::reset() {
    skeleton_.clear();
    tracker_.forget();
    std::fill(dirty_.begin(), dirty_.end(), true);
}

// One pointer per record, null for unknown identifiers or when no database is open. shown_ is
// reused, so the returned list holds only until the next call. A dirty note is rebuilt from the
// tracker's last values, joining the signals already seen in a frame with three spaces; signals
// not yet seen are left out.
const std::vector<const CanRowNote*>& CanSignals::notes(const std::vector<CanRecord>& records) {
    shown_.assign(records.size(), nullptr);
    if (!db_)
        return shown_;
    const auto& entries = tracker_.decoder().entries();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const dbc::Decoder::Entry* e = tracker_.decoder().find(records[i].id, records[i].extended);
        if (!e)
            continue;
        const auto k = static_cast<std::size_t>(e - entries.data());
        if (dirty_[k]) {
            dirty_[k] = false;
            CanRowNote& note = rowNotes_[k];
            note.name = e->message->name;
            note.values.clear();
            const auto* last = tracker_.lastValues(records[i].id, records[i].extended);
            for (std::size_t s = 0; s < e->signalList.size(); ++s) {
                if (!last->seen[s])
                    continue;
                if (!note.values.empty())
                    note.values += "   ";
                note.values += e->signalList[s].signal->name + " = " +
                               dbc::valueWithUnit(*e->signalList[s].signal, last->raw[s]);
            }
        }
        shown_[i] = &rowNotes_[k];
    }
    return shown_;
}

// Bit b of a signal sets bit b%8 of byte b/8 in its entry's known_ mask; bits from 64 upward
// cannot be drawn in a row and are dropped.
void CanSignals::rebuild() {
    tracker_ = db_ ? dbc::SignalTracker(*db_) : dbc::SignalTracker();
    const auto& entries = tracker_.decoder().entries();
    known_.assign(entries.size(), {});
    rowNotes_.assign(entries.size(), {});
    dirty_.assign(entries.size(), true);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        for (const auto& s : entries[k].message->signalList) {
            std::vector<unsigned> bits;
            s.bits(dbc::kMaxMessageLength, &bits);
            for (const unsigned b : bits) {
                if (b < 64)
                    known_[k][b / 8] = static_cast<std::uint8_t>(known_[k][b / 8] | (1u << (b % 8)));
            }
        }
    }
    // The rows show their values at once, from the last frame of each identifier.
    for (const auto& r : monitor_.Records.records())
        tracker_.frame(r.id, r.extended, r.data, std::min<unsigned>(r.length, 8), [](auto&&...) {});
}

// Made empty on the first edit, so a signal can be added without a file having been opened.
dbc::Database& CanSignals::editable() {
    if (!db_)
        db_ = dbc::makeDatabase();
    return *db_;
}

// When reading fails, the database that was open stays; a fault line of 0 leaves the line number
// out of the message.
void CanSignals::DbcButtonClick() {
    platform::FileRequest request;
    request.filter = kDbcFilter;
    request.defaultExtension = "dbc";
    const auto path = platform::dialogs().openFile(request, view_.owner());
    if (!path)
        return;
    dbc::DbcError fault;
    std::vector<dbc::DbcError> warnings;
    auto db = dbc::loadDbc(*path, &fault, &warnings);
    if (!db) {
        // The file stays unread: what was open before stays open.
        error("Файл DBC не открыт: " + *path + (fault.line ? ", строка " + std::to_string(fault.line) : "") +
              ": " + fault.what);
        return;
    }
    db_ = std::move(db);
    path_ = *path;
    rebuild();
    // Said once the file is open, so the rows already show what it could decode.
    if (!warnings.empty())
        platform::dialogs().show(dbcWarningsText(*path, warnings), kAttention, platform::Buttons::Ok,
                                 view_.owner());
}

// The save question with the DBC filter; nullopt when the user cancels.
std::optional<std::string> CanSignals::askSavePath(const std::string&) {
    platform::FileRequest request;
    request.filter = kDbcFilter;
    request.defaultExtension = "dbc";
    return platform::dialogs().saveFile(request, view_.owner());
}

// path_ follows the file only after a successful save.
void CanSignals::SaveDbcButtonClick() {
    if (!db_) {
        error("Нечего сохранять: откройте файл DBC или отметьте биты сигнала в строке.");
        return;
    }
    const auto path = askSavePath("Сохранить DBC");
    if (!path)
        return;
    std::string why;
    if (!dbc::saveDbc(*db_, *path, &why)) {
        error("Файл DBC не записан: " + *path + ": " + why);
        return;
    }
    path_ = *path;
}

// The skeleton is built afresh for each save and never touches the open database.
void CanSignals::SkeletonButtonClick() {
    if (skeleton_.size() == 0) {
        error("Каркас пуст: ещё не пришло ни одного кадра.");
        return;
    }
    const auto path = askSavePath("Каркас DBC");
    if (!path)
        return;
    std::string why;
    if (!dbc::saveDbc(skeleton_.build(), *path, &why))
        error("Файл DBC не записан: " + *path + ": " + why);
}

// Takes effect at the monitor's next call to ignoredBits; nothing is rebuilt.
void CanSignals::HideKnownBoxClick(bool checked) {
    hideKnown_ = checked;
}

// Row numbers index the capture list while capture is on, otherwise the identifier table; null
// past the end.
const CanRecord* CanSignals::shownRecord(std::size_t row) const {
    const auto& rows = monitor_.capture ? monitor_.Captured : monitor_.Records.records();
    return row < rows.size() ? &rows[row] : nullptr;
}

// Within one byte the signal is Intel, starting at the lowest bit; across bytes it is Motorola,
// starting at the leftmost bit shown. Bits 3 and 0 give positions 4 and 7: Intel, length 4, start
// 0. Bits 4 and 11 give positions 3 and 12: Motorola, length 10, start 4.
dbc::Signal CanSignals::proposeSignal(int firstBit, int lastBit) {
    // Positions as the row shows them: byte after byte, each from bit 7 down to bit 0.
    auto shownAt = [](int bit) { return (bit / 8) * 8 + 7 - bit % 8; };
    const int left = std::min(shownAt(firstBit), shownAt(lastBit));
    const int right = std::max(shownAt(firstBit), shownAt(lastBit));
    dbc::Signal s;
    s.length = static_cast<unsigned>(right - left + 1);
    if (left / 8 == right / 8) {
        s.order = dbc::ByteOrder::Intel;
        s.start = static_cast<unsigned>((right / 8) * 8 + 7 - right % 8);
    } else {
        s.order = dbc::ByteOrder::Motorola;
        s.start = static_cast<unsigned>((left / 8) * 8 + 7 - left % 8);
    }
    return s;
}

// A negative bit, as bitAtRowPoint gives outside the bits, drops the selection.
void CanSignals::BitsSelected(std::size_t row, int firstBit, int lastBit) {
    const CanRecord* r = shownRecord(row);
    if (!r || firstBit < 0 || lastBit < 0)
        return;
    askBitsSignal(*r, firstBit, lastBit);
}

bool CanSignals::askBitsSignal(const CanRecord& r, int firstBit, int lastBit) {
    if (firstBit < 0 || lastBit < 0 || firstBit >= 64 || lastBit >= 64)
        return false;
    const CanRecord record = r;
    // The proposed name carries the start bit, for example "Signal_4".
    dbc::Signal s = proposeSignal(firstBit, lastBit);
    s.name = "Signal_" + std::to_string(s.start);
    return askSignal(record, std::move(s), nullptr);
}

// The form comes back with a note until its values pass every check or the user cancels; true only
// once the signal is stored and rebuild() has run.
bool CanSignals::askSignal(const CanRecord& record, dbc::Signal s, const std::string* replacing) {
    FormRequest form;
    form.name = "SignalForm";
    form.title = replacing ? "Сигнал " + *replacing : "Новый сигнал " + hexId(record.id, record.extended);
    form.fields = {
        {"NameEdit", "Имя", s.name, {}},
        {"StartEdit", "Начальный бит", std::to_string(s.start), {}},
        {"LengthEdit", "Длина, бит", std::to_string(s.length), {}},
        {"OrderList",
         "Порядок байтов",
         s.order == dbc::ByteOrder::Intel ? kIntel : kMotorola,
         {kIntel, kMotorola}},
        {"SignedList", "Со знаком", s.isSigned ? kYes : kNo, {kNo, kYes}},
        {"FactorEdit", "Множитель", dbc::formatNumber(s.factor), {}},
        {"OffsetEdit", "Смещение", dbc::formatNumber(s.offset), {}},
        {"UnitEdit", "Единица", s.unit, {}},
        {"CommentEdit", "Комментарий", s.comment, {}},
    };
    dbc::Database& db = editable();
    // The frame's length is capped at 8 and kept at least 1; an existing message keeps the larger
    // of its own length and this one.
    const unsigned length = std::max<unsigned>(std::min<unsigned>(record.length, 8), 1);
    while (view_.askForm(form)) {
        form.note.clear();
        dbc::Signal edited = s;
        edited.name = fieldValue(form, "NameEdit");
        edited.unit = fieldValue(form, "UnitEdit");
        edited.comment = fieldValue(form, "CommentEdit");
        edited.order =
            fieldValue(form, "OrderList") == kMotorola ? dbc::ByteOrder::Motorola : dbc::ByteOrder::Intel;
        edited.isSigned = fieldValue(form, "SignedList") == kYes;
        const auto start = number(fieldValue(form, "StartEdit"));
        const auto bits = number(fieldValue(form, "LengthEdit"));
        const auto factor = number(fieldValue(form, "FactorEdit"));
        const auto offset = number(fieldValue(form, "OffsetEdit"));
        dbc::Message* existing = db.find(record.id, record.extended);
        const unsigned messageLength = existing ? std::max(existing->length, length) : length;
        // fields[0] and fields[8] are NameEdit and CommentEdit by their place in the list above,
        // so that order must not change.
        if (!dbc::isDbcIdentifier(edited.name)) {
            // A name in Russian: a Latin one offered, the words kept as the comment.
            if (edited.comment.empty())
                form.fields[8].value = edited.name;
            form.fields[0].value = dbc::dbcIdentifierFor(edited.name);
            form.note = "Имя в DBC пишется латиницей, цифрами и _: предложено «" + form.fields[0].value +
                        "», название сохранено в комментарии.";
            continue;
        }
        // The casts reject fractions: a start of 2.5 or a length of 8.5 comes back with the note.
        if (!start || !bits || *start < 0 || *bits < 1 || *bits > 64 ||
            *start != static_cast<unsigned>(*start) || *bits != static_cast<unsigned>(*bits)) {
            form.note = "Начальный бит — целое число от 0, длина — от 1 до 64 бит.";
            continue;
        }
        if (!factor || !offset || *factor == 0) {
            form.note = "Множитель и смещение — числа, множитель не равен нулю.";
            continue;
        }
        edited.start = static_cast<unsigned>(*start);
        edited.length = static_cast<unsigned>(*bits);
        edited.factor = *factor;
        edited.offset = *offset;
        if (!edited.bits(messageLength)) {
            form.note = "Сигнал не помещается в " + std::to_string(messageLength) + " байт сообщения.";
            continue;
        }
        // When replacing, keeping the signal's own name is allowed; any other name already in the
        // message is refused.
        if (existing && existing->findSignal(edited.name) && (!replacing || *replacing != edited.name)) {
            form.note = "Сигнал " + edited.name + " уже есть в сообщении " + existing->name + ".";
            continue;
        }
        // A new message is named "MSG_" with the identifier in hex and takes the frame's length.
        dbc::Message& m = existing ? *existing
                                   : db.addMessage(record.id, record.extended,
                                                   "MSG_" + hexId(record.id, record.extended), length);
        m.length = messageLength;
        if (replacing) {
            if (dbc::Signal* old = m.findSignal(*replacing))
                *old = std::move(edited);
        } else {
            db.addSignal(m, std::move(edited));
        }
        rebuild();
        return true;
    }
    return false;
}

void CanSignals::askMessageName(const CanRecord& record) {
    dbc::Database& db = editable();
    dbc::Message* m = db.find(record.id, record.extended);
    FormRequest form;
    form.name = "MessageForm";
    form.title = "Сообщение " + hexId(record.id, record.extended);
    form.fields = {
        {"NameEdit", "Имя сообщения", m ? m->name : "MSG_" + hexId(record.id, record.extended), {}},
        {"CommentEdit", "Комментарий", m ? m->comment : "", {}}};
    // The same name check as for signals; the message is looked up again only when the name is
    // accepted, and created when missing.
    while (view_.askForm(form)) {
        const std::string name = form.fields[0].value;
        if (!dbc::isDbcIdentifier(name)) {
            if (form.fields[1].value.empty())
                form.fields[1].value = name;
            form.fields[0].value = dbc::dbcIdentifierFor(name);
            form.note = "Имя в DBC пишется латиницей, цифрами и _: предложено «" + form.fields[0].value +
                        "», название сохранено в комментарии.";
            continue;
        }
        m = db.find(record.id, record.extended);
        if (!m)
            m = &db.addMessage(record.id, record.extended, name,
                               std::max<unsigned>(std::min<unsigned>(record.length, 8), 1));
        m->name = name;
        m->comment = form.fields[1].value;
        rebuild();
        return;
    }
}

// The items are the name, then adding, then one edit item per signal, one delete item per signal
// and the message's deletion. With two signals, 2–3 edit, 4–5 delete and 6 deletes the message.
// Without a message only the first two are offered.
void CanSignals::RowMenu(std::size_t row) {
    const CanRecord* r = shownRecord(row);
    if (!r)
        return;
    const CanRecord record = *r;
    const dbc::Message* m = db_ ? db_->find(record.id, record.extended) : nullptr;
    std::vector<std::string> items = {"Имя сообщения…", "Добавить сигнал…"};
    // The names are copied before the menu opens, so the chosen index maps to the signal that was
    // listed.
    std::vector<std::string> names;
    if (m) {
        for (const auto& s : m->signalList)
            names.push_back(s.name);
        for (const auto& n : names)
            items.push_back("Изменить сигнал " + n + "…");
        for (const auto& n : names)
            items.push_back("Удалить сигнал " + n);
        items.push_back("Удалить сообщение " + m->name);
    }
    const int chosen = view_.askMenu(items);
    if (chosen < 0)
        return;
    const auto k = static_cast<std::size_t>(chosen);
    if (k == 0) {
        askMessageName(record);
    } else if (k == 1) {
        // A new signal from the menu starts as an 8-bit signal named "Signal".
        dbc::Signal s;
        s.name = "Signal";
        s.length = 8;
        askSignal(record, std::move(s), nullptr);
    } else if (k < 2 + names.size()) {
        const dbc::Signal old = *m->findSignal(names[k - 2]);
        askSignal(record, old, &names[k - 2]);
    } else if (k < 2 + 2 * names.size()) {
        db_->removeSignal(*db_->find(record.id, record.extended), names[k - 2 - names.size()]);
        rebuild();
    } else if (k == 2 + 2 * names.size()) {
        db_->removeMessage(record.id, record.extended);
        rebuild();
    }
}

// Errors are shown with an Ok button, over the monitor's window.
void CanSignals::error(const std::string& text) {
    platform::dialogs().show(text, kError, platform::Buttons::Ok, view_.owner());
}

} // namespace velsa::app
