#pragma once
// The virtual Velsa controller: serves the framed protocol and the CAN adapter mode on the
// master side of a pseudo-terminal, from a thread of its own. Tests open portPath() exactly as
// they would open a real controller's port.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velsa::sim {

// Misbehaviours that can be switched on per run (and changed while running).
struct Faults {
    bool silent = false;                // read requests, answer nothing
    bool wrongType = false;             // answer every request with a frame of another type
    std::chrono::milliseconds delay{0}; // wait this long before every reply
    int dropNth = 0;                    // 1-based: no reply to the Nth framed request (0: off)
    std::chrono::milliseconds lateBy{
        0};                        // when > 0, every reply comes this long late (after the caller gave up)
    bool garbageBefore = false;    // a few junk bytes before every reply
    bool oversized = false;        // replies announce a 1017-byte payload (and send it)
    bool cutShort = false;         // replies stop half-way through the frame
    int closeAfterFragments = 0;   // close the port after this many data fragments (0: off)
    bool keepsOldSettings = false; // acknowledge a settings write as usual, but keep the old settings
    int canMuteNth = 0;            // 1-based: no answer to the Nth CAN adapter command (0: off)
    int hangUpAtRequest = 0;       // 1-based: close the port when the Nth framed request arrives (0: off)
    // Answer the first N diagnostic polls as usual, every later one with a frame of another type (0: off).
    int diagWrongAfter = 0;
    bool refuseCommit = false; // take the whole update, then leave its commit unconfirmed
};

// What the CAN adapter mode sends once the channel is open.
struct CanSource {
    std::string logFile;   // candump -l log; empty: the built-in pattern
    bool realTime = true;  // at the log's own pace (or the pattern's); false: as fast as possible
    bool loop = false;     // start again at the end of the log
    bool extended = false; // the built-in pattern carries 29-bit identifiers too (as T lines)
};

struct Options {
    std::uint32_t serial = 12345;
    std::string versionText = "VelsaR2\n000.047\nApr 17 2020"; // cp1251
    std::string settings; // settings text held by the controller (cp1251)
    Faults faults;
    CanSource can;
    std::string symlink; // when set, a symbolic link to the port is made here
    // The diagnostic text's car goes through its minute (parked, crank, running, stopped) this many
    // times faster than real time.
    double diagSpeed = 1.0;
    // A frame left incomplete for this long is dropped, so that a PC that gave up half-way through a
    // frame (or a header announcing a huge payload) cannot swallow the requests that follow.
    std::chrono::milliseconds frameGap{500};
    // When set, called on the serving thread with one line per request or command received.
    std::function<void(const std::string&)> log;
};

// One request frame as the controller received it.
struct ReceivedFrame {
    std::uint16_t typeWord = 0; // with the flag bit
    std::vector<std::uint8_t> payload;
};

struct Update {
    enum class Kind { None, Firmware, Sound } kind = Kind::None;
    std::vector<std::uint8_t> bytes; // the reassembled stream, from offset 0
    std::uint32_t committedSize = 0;
    std::uint32_t committedCrc = 0;
    bool confirmed = false; // size and CRC-32 over bytes 8.. matched at the commit
};

class VirtualController {
public:
    explicit VirtualController(Options options = {});
    ~VirtualController(); // stops the thread, closes the pseudo-terminal, removes the symlink

    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    // Opens the pseudo-terminal and starts serving; false (with a reason in error()) on failure.
    bool start();
    void stop();
    // False before start(), after stop(), and once the controller hung up (Faults::closeAfterFragments).
    bool running() const;
    const std::string& portPath() const;
    const std::string& error() const;

    // State, safe to use from any thread while running.
    void setSerial(std::uint32_t serial);
    void setVersionText(const std::string& text);
    void setSettings(const std::string& text);
    std::string settings() const;
    void setFaults(const Faults& faults);
    void setCanSource(const CanSource& source);

    std::vector<ReceivedFrame> received() const; // framed requests, in order
    std::size_t requestCount() const;
    std::vector<std::string> canCommands() const; // CAN adapter commands, without their CR
    bool canChannelOpen() const;
    int diagnosticPolls() const;
    Update lastUpdate() const;                          // the last update begun (in progress or finished)
    std::vector<std::uint32_t> fragmentOffsets() const; // offsets of the last update's fragments
    std::size_t discardedBytes() const; // input dropped to find the next frame (unfinished frames, noise)
    // Nothing scheduled or half-written: every answer given so far is on the line.
    bool quiet() const;

    // Blocks until pred() holds or the time-out passes; pred is tried at the start and after every
    // change of the controller's state, and may call the accessors above.
    // Returns the last value of pred(). For tests that wait for a condition with a deadline.
    template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool waitForImpl(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
};

} // namespace velsa::sim

template <class Pred>
bool velsa::sim::VirtualController::waitFor(Pred pred, std::chrono::milliseconds timeout) {
    return waitForImpl(std::function<bool()>(pred), timeout);
}
