// Comparing two logs: two candump texts of any bytes (split at the first NUL), read through the
// log reader as `velsa can compare` reads them.
//
// Properties: the answer is the rule worked out afresh bit by bit over the parsed frames; the
// lists are in the printed order without repeats; an identifier is in at most one of them; a log
// compared with itself differs in nothing; the text has a line per changed identifier.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "can/compare.h"
#include "can/log/can_log.h"
#include "can/log/candump_log.h"
#include "fuzz_support.h"

using namespace velsa::can;
using velsa::fuzz::Input;

namespace {

// The frames of a text, each line parsed alone, as the reader gives them.
std::vector<LogFrame> parsed(std::string_view text) {
    std::vector<LogFrame> frames;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        LogFrame f;
        if (line.size() <= CandumpLogReader::kMaxLine && parseCandumpLogLine(line, f) == LogLine::Frame)
            frames.push_back(f);
        pos = end + 1;
    }
    return frames;
}

std::string file(int fd, std::string_view text) {
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    return "/proc/self/fd/" + std::to_string(fd);
}

bool ascending(const std::vector<CanId>& ids) {
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (!(ids[i - 1] < ids[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int baseFd = ::memfd_create("velsa-fuzz-compare-base", 0);
    static const int actionFd = ::memfd_create("velsa-fuzz-compare-action", 0);
    FUZZ_CHECK(baseFd >= 0 && actionFd >= 0);
    Input in(data, size);
    const std::string_view all = Input::text(in.rest());
    const std::size_t nul = all.find('\0');
    const std::string_view baseText = all.substr(0, nul);
    const std::string_view actionText =
        nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);

    // A file of no frame, or not read as a candump log, is refused before any comparison.
    CanLog base, action;
    if (!base.open(file(baseFd, baseText)) || !action.open(file(actionFd, actionText)))
        return 0;
    const Comparison c =
        compareLogs([&](LogFrame& f) { return base.next(f); }, [&](LogFrame& f) { return action.next(f); });

    // The rule afresh: the values each (id, byte, bit) took at rest, then every ACTION bit.
    const std::vector<LogFrame> b = parsed(baseText), a = parsed(actionText);
    FUZZ_CHECK(c.baseFrames == b.size() && c.actionFrames == a.size());
    std::set<std::uint64_t> baseIds, actionIds;
    std::set<std::tuple<std::uint64_t, int, int, int>> atRest;
    const auto key = [](const LogFrame& f) { return CanId{f.record.id, f.record.extended}.key(); };
    for (const LogFrame& f : b) {
        baseIds.insert(key(f));
        for (int byte = 0; byte < f.record.length; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                atRest.insert({key(f), byte, bit, (f.record.data[byte] >> bit) & 1});
    }
    std::map<std::uint64_t, std::set<std::pair<int, int>>> changed;
    for (const LogFrame& f : a) {
        actionIds.insert(key(f));
        if (!baseIds.count(key(f)))
            continue;
        for (int byte = 0; byte < f.record.length; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                if (!atRest.count({key(f), byte, bit, (f.record.data[byte] >> bit) & 1}))
                    changed[key(f)].insert({byte, bit});
    }
    std::vector<std::uint64_t> onlyInAction, onlyInBase;
    for (const auto k : actionIds)
        if (!baseIds.count(k))
            onlyInAction.push_back(k);
    for (const auto k : baseIds)
        if (!actionIds.count(k))
            onlyInBase.push_back(k);
    const auto keys = [](const std::vector<CanId>& ids) {
        std::vector<std::uint64_t> out;
        for (const CanId& id : ids)
            out.push_back(id.key());
        return out;
    };
    FUZZ_CHECK(keys(c.onlyInAction) == onlyInAction);
    FUZZ_CHECK(keys(c.onlyInBase) == onlyInBase);
    FUZZ_CHECK(c.changed.size() == changed.size());
    std::vector<CanId> changedIds;
    for (const ChangedId& id : c.changed) {
        const auto list = id.list();
        using Bits = std::set<std::pair<int, int>>;
        FUZZ_CHECK(changed[id.id.key()] == Bits(list.begin(), list.end()));
        FUZZ_CHECK(id.count() == list.size() && !list.empty());
        changedIds.push_back(id.id);
    }
    FUZZ_CHECK(ascending(c.onlyInAction) && ascending(c.onlyInBase) && ascending(changedIds));

    const std::string text = comparisonText(c);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) == 2 + c.changed.size());

    // A log against itself.
    FUZZ_CHECK(base.seek(0));
    CanLog again;
    FUZZ_CHECK(again.open(file(actionFd, baseText)));
    const Comparison self =
        compareLogs([&](LogFrame& f) { return base.next(f); }, [&](LogFrame& f) { return again.next(f); });
    FUZZ_CHECK(self.onlyInAction.empty() && self.onlyInBase.empty() && self.changed.empty());
    return 0;
}
