#pragma once
// The CAN monitor's DBC side: a DBC file opened, made or extended by marking bits, the message
// names and signal values its rows show, the bits it explains kept out of the filters, and a
// skeleton DBC of the traffic seen. Texts are UTF-8.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "can/can_monitor.h"
#include "can/can_record.h"
#include "can/can_rows.h"
#include "can/dbc/dbc.h"
#include "can/dbc/dbc_decoder.h"
#include "can/dbc/dbc_skeleton.h"

namespace velsa::app {

class CanHackerView;

// What a row of a known identifier shows beside its bytes: the message name on the first line,
// the signals (`name = value unit`) on the second.
struct CanRowNote {
    std::string name;
    std::string values;
};
// Where the notes stand in a row of `bytes` data bytes (pixels from its left edge): right of the
// timing column, so a short row's note never runs into its count and period.
inline constexpr int rowNoteX(int /*bytes*/) {
    return can::kCanPanelWidth + 8;
}
inline constexpr int kRowNoteX = rowNoteX(8);
// The room the notes get (pixels): four signals with their values and units.
inline constexpr int kRowNotesWidth = 560;
// How wide the rows become once a row has notes.
inline constexpr int kRowsWithNotesWidth = kRowNoteX + kRowNotesWidth;
inline bool anyNote(const std::vector<const CanRowNote*>& notes) {
    return std::any_of(notes.begin(), notes.end(), [](const CanRowNote* n) { return n != nullptr; });
}

// The data bit (byte * 8 + bit) under a point of a row, or -1: the bit characters under the bytes.
int bitAtRowPoint(int x, int y);

// The box after opening a DBC file with doubtful statements: the file, then each statement's line
// and what is doubtful, the first kMaxListedWarnings of them and how many more.
inline constexpr std::size_t kMaxListedWarnings = 20;
std::string dbcWarningsText(const std::string& path, const std::vector<can::dbc::DbcError>& warnings);

// A small form shown as a dialog: labelled fields, each a line of text or a choice of items.
struct FormField {
    std::string name; // the control's name
    std::string label;
    std::string value; // a choice's value is its item's text
    std::vector<std::string> choices;
};
struct FormRequest {
    std::string name; // the dialog's name
    std::string title;
    std::string note; // shown above the fields (a correction to make, a proposal)
    std::vector<FormField> fields;
};

class CanSignals {
public:
    CanSignals(CanHackerView& view, can::CanMonitor& monitor);

    // Each frame filed into the table, with the time it came (microseconds).
    void frame(const can::CanRecord& record, std::int64_t timeUs);
    // The window shown again: the skeleton starts over, values are unseen again.
    void reset();
    // The notes of the rows about to be shown (null for a row the DBC does not know), valid until the
    // next call.
    const std::vector<const CanRowNote*>& notes(const std::vector<can::CanRecord>& records);

    void DbcButtonClick();
    void SaveDbcButtonClick();
    void SkeletonButtonClick();
    void HideKnownBoxClick(bool checked);
    // Bits marked with the mouse in row `row` of the rows shown (first and last as bitAtRowPoint
    // gives them, in either order).
    void BitsSelected(std::size_t row, int firstBit, int lastBit);
    // The signal form for a bit range of an identifier that may have no row yet (the comparison's
    // found bits): start, length and byte order as marked bits propose them. True: added.
    bool askBitsSignal(const can::CanRecord& record, int firstBit, int lastBit);
    // The context menu of a row of the rows shown.
    void RowMenu(std::size_t row);

    const can::dbc::Database* database() const { return db_ ? &*db_ : nullptr; }
    const std::string& path() const { return path_; }
    const can::dbc::SkeletonBuilder& skeleton() const { return skeleton_; }

    // The signal a marked bit range proposes: one byte or less Intel, more bytes Motorola (the
    // order the row shows them in), both from the leftmost to the rightmost bit marked.
    static can::dbc::Signal proposeSignal(int firstBit, int lastBit);

private:
    const can::CanRecord* shownRecord(std::size_t row) const;
    can::dbc::Database& editable();
    // After the file changed: the decoder, the explained bits, every row's values again.
    void rebuild();
    bool askSignal(const can::CanRecord& record, can::dbc::Signal signal, const std::string* replacing);
    void askMessageName(const can::CanRecord& record);
    std::optional<std::string> askSavePath(const std::string& title);
    void error(const std::string& text);

    CanHackerView& view_;
    can::CanMonitor& monitor_;
    std::optional<can::dbc::Database> db_;
    std::string path_;
    can::dbc::SignalTracker tracker_;
    can::dbc::SkeletonBuilder skeleton_;
    bool hideKnown_ = false;
    std::vector<std::array<std::uint8_t, 8>> known_; // by decoder entry
    std::vector<CanRowNote> rowNotes_;               // by decoder entry
    std::vector<bool> dirty_;
    std::vector<const CanRowNote*> shown_;
};

} // namespace velsa::app
