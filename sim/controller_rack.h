#pragma once
// Several virtual controllers at once, as a box of units on a USB hub: each on a pseudo-terminal of
// its own under a stable link name (BASE0, BASE1, ...), serial numbers counting up. A unit can be
// unplugged (its link goes, its pseudo-terminal closes: the PC's reads fail) and plugged again (a
// new pseudo-terminal under the same link, the same serial number and settings).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/virtual_controller.h"

namespace velsa::sim {

struct RackOptions {
    int count = 1;
    Options unit;         // every unit's options; unit i reports unit.serial + i
    std::string linkBase; // links linkBase + "0", "1", ...; empty: none
    // The units that misbehave as below (0-based); empty: every unit.
    std::vector<int> faultyUnits;
    Faults faults; // of the faulty units; the others serve plainly
    // Faulty units: unplugged when the Kth fragment of an update arrives, on their first plug only.
    int unplugAtFragment = 0;
    // Faulty units: unplugged this long after the rack started (once); 0: never.
    std::chrono::milliseconds unplugAfter{0};
    // Every unplugged unit (by any cause) is plugged again this long later; negative: it stays out.
    std::chrono::milliseconds replugAfter{-1};
    // Called (from any thread) with a line for each plug and unplug.
    std::function<void(const std::string&)> log;
};

class ControllerRack {
public:
    explicit ControllerRack(RackOptions options);
    ~ControllerRack(); // unplugs every unit

    ControllerRack(const ControllerRack&) = delete;
    ControllerRack& operator=(const ControllerRack&) = delete;

    // Plugs every unit; false (error() says why) when one cannot be served.
    bool start();
    const std::string& error() const { return error_; }
    int count() const { return options_.count; }
    bool isFaulty(int unit) const;

    // The unit's stable name: its link, or without links its current pseudo-terminal ("" while out).
    std::string portPath(int unit) const;
    bool plugged(int unit) const;
    // How many times the unit has been plugged so far.
    int plugCount(int unit) const;
    void unplug(int unit);
    bool plug(int unit);
    // The unit's serial number and settings (kept while it is out).
    std::uint32_t serial(int unit) const;
    std::string settings(int unit) const;
    void setSettings(int unit, const std::string& text);
    // The last update the unit received since its last plug.
    Update lastUpdate(int unit) const;
    // Blocks until pred() holds or the time passes; pred is tried after each plug and unplug and at
    // least every 20 ms.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

private:
    struct Unit {
        std::unique_ptr<VirtualController> controller;
        std::string settings;
        int plugs = 0;
        std::chrono::steady_clock::time_point replugAt{};
        bool replugDue = false;
        bool unplugAfterDone = false;
    };
    bool plugLocked(int unit);
    void unplugLocked(int unit, const std::string& why);
    void tend();

    RackOptions options_;
    std::string error_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Unit> units_;
    std::chrono::steady_clock::time_point startedAt_{};
    bool stopping_ = false;
    std::thread tender_;
};

} // namespace velsa::sim
