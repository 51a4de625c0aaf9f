#pragma once
// The console's memory of the controller's numbers: the last kCapacity polls (10 minutes at two a
// second) in fixed-size rings, one per field, all sharing the polls' times. A field that stops
// coming keeps its history; a failed poll or a value that is no finite number leaves a gap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diag/diag_fields.h"

namespace velsa::app {

class DiagnosticHistory {
public:
    static constexpr std::size_t kCapacity = 1200;
    // Fields beyond this many are shown in the memo and recorded, but not kept here: a controller
    // that made up new names at every poll must not eat the memory.
    static constexpr std::size_t kMaxFields = 64;

    struct FieldInfo {
        std::string name; // cp1251, as the controller writes it
        std::string unit; // the latest unit
        std::string nameUtf8;
        std::string unitUtf8;
        std::optional<double> latest; // in the latest answered poll that had this field
        bool inLatestPoll = false;
    };

    DiagnosticHistory();

    // One poll at unixMs; fields == nullptr when it failed. startsRun: the first poll after a pause
    // (the window was hidden), so that no line joins it to the one before.
    void addPoll(std::int64_t unixMs, const std::vector<diag::Field>* fields, bool startsRun);

    // Polls kept, oldest first.
    std::size_t size() const { return count_; }
    std::int64_t time(std::size_t poll) const { return times_[slot(poll)]; }
    bool startsRun(std::size_t poll) const { return runStarts_[slot(poll)] != 0; }
    bool has(std::size_t field, std::size_t poll) const { return fields_[field].present[slot(poll)] != 0; }
    double value(std::size_t field, std::size_t poll) const { return fields_[field].values[slot(poll)]; }

    std::size_t fieldCount() const { return fields_.size(); }
    const FieldInfo& field(std::size_t index) const { return fields_[index].info; }
    // -1 when unknown.
    int find(const std::string& name) const;

    // The first poll at or after unixMs (size() when none).
    std::size_t lowerBound(std::int64_t unixMs) const;

    // Bytes held by the rings and the names.
    std::size_t memoryBytes() const;

private:
    struct Ring {
        FieldInfo info;
        std::vector<double> values;
        std::vector<std::uint8_t> present;
    };
    std::size_t slot(std::size_t poll) const { return (head_ + kCapacity - count_ + poll) % kCapacity; }

    std::vector<std::int64_t> times_;
    std::vector<std::uint8_t> runStarts_;
    std::vector<Ring> fields_;
    std::size_t head_ = 0; // the slot the next poll takes
    std::size_t count_ = 0;
};

} // namespace velsa::app
