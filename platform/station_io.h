#pragma once
// What the service station needs of the system beyond the serial port: the ports that match the
// user's patterns, what a port name leads to now, a wait for port events that another thread can
// end, and a report file that grows by whole lines.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velsa::platform {

// The ports present now among the patterns, in the patterns' order, each once. A pattern is a port
// name or path (kept as written: a link stays a link) or a wildcard pattern (*, ?, [...]) whose
// matches are sorted. Only what leads to a character device counts; a pattern matching nothing
// adds nothing. Windows: names and wildcards over the catalogue's present COM ports.
std::vector<std::string> matchPorts(const std::vector<std::string>& patterns);

// What the name leads to now: changes when the device behind it is replaced (a link made again, a
// device node made anew), so a port unplugged and plugged between two listings is seen as new.
// nullopt when nothing is there.
std::optional<std::string> portInstance(const std::string& port);

// Whether the text matches the wildcard pattern (*, ?, [...]), ASCII letters compared without case
// when `foldCase`.
bool wildcardMatch(const std::string& pattern, const std::string& text, bool foldCase);

// Waits for a descriptor (port events) or for another thread's wake(), with a bound.
class EventWait {
public:
    EventWait();
    ~EventWait();
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    enum class Woken { Timeout, Descriptor, Wake };
    // fd may be -1 (nothing to watch).
    Woken wait(int fd, std::chrono::milliseconds limit);
    // Any thread: ends the current or the next wait.
    void wake();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A file that only grows, by whole lines: each append is one write, flushed to the disk before it
// returns, so a crash never leaves half a line.
class AppendFile {
public:
    AppendFile();
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating when missing) for appending; empty on success, else the system's reason.
    std::string open(const std::string& utf8Path);
    // The file held nothing when it was opened.
    bool wasEmpty() const { return wasEmpty_; }
    // Empty on success, else the system's reason.
    std::string append(const std::string& bytes);
    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool wasEmpty_ = false;
};

} // namespace velsa::platform
