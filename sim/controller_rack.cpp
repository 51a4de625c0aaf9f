#include "sim/controller_rack.h"

#include <algorithm>

namespace velsa::sim {

ControllerRack::ControllerRack(RackOptions options) : options_(std::move(options)) {
    units_.resize(static_cast<std::size_t>(std::max(options_.count, 0)));
    for (auto& u : units_)
        u.settings = options_.unit.settings;
}

ControllerRack::~ControllerRack() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (tender_.joinable())
        tender_.join();
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count(); ++i)
        unplugLocked(i, {});
}

bool ControllerRack::isFaulty(int unit) const {
    return options_.faultyUnits.empty() || std::find(options_.faultyUnits.begin(), options_.faultyUnits.end(),
                                                     unit) != options_.faultyUnits.end();
}

bool ControllerRack::start() {
    {
        std::lock_guard lock(mutex_);
        startedAt_ = std::chrono::steady_clock::now();
        for (int i = 0; i < count(); ++i) {
            if (!plugLocked(i))
                return false;
        }
    }
    tender_ = std::thread([this] { tend(); });
    return true;
}

bool ControllerRack::plugLocked(int i) {
    Unit& u = units_[static_cast<std::size_t>(i)];
    if (u.controller)
        return true;
    Options o = options_.unit;
    o.serial = options_.unit.serial + static_cast<std::uint32_t>(i);
    o.settings = u.settings;
    if (!options_.linkBase.empty())
        o.symlink = options_.linkBase + std::to_string(i);
    if (isFaulty(i)) {
        o.faults = options_.faults;
        if (u.plugs == 0 && options_.unplugAtFragment > 0)
            o.faults.closeAfterFragments = options_.unplugAtFragment;
    } else {
        o.faults = Faults{};
    }
    auto controller = std::make_unique<VirtualController>(std::move(o));
    if (!controller->start()) {
        error_ = "unit " + std::to_string(i) + ": " + controller->error();
        return false;
    }
    u.controller = std::move(controller);
    ++u.plugs;
    u.replugDue = false;
    if (options_.log)
        options_.log("unit " + std::to_string(i) + " plugged in at " + u.controller->portPath());
    changed_.notify_all();
    return true;
}

void ControllerRack::unplugLocked(int i, const std::string& why) {
    Unit& u = units_[static_cast<std::size_t>(i)];
    if (!u.controller)
        return;
    u.settings = u.controller->settings();
    // Stopping closes the pseudo-terminal and removes the link.
    u.controller.reset();
    if (options_.log && !why.empty())
        options_.log("unit " + std::to_string(i) + " unplugged (" + why + ")");
    if (options_.replugAfter.count() >= 0 && !stopping_) {
        u.replugDue = true;
        u.replugAt = std::chrono::steady_clock::now() + options_.replugAfter;
    }
    changed_.notify_all();
}

void ControllerRack::tend() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        for (int i = 0; i < count(); ++i) {
            Unit& u = units_[static_cast<std::size_t>(i)];
            // A unit that hung up by itself (--unplug-at-fragment) is pulled out.
            if (u.controller && !u.controller->running())
                unplugLocked(i, "hung up during an update");
            if (u.controller && isFaulty(i) && options_.unplugAfter.count() > 0 && !u.unplugAfterDone &&
                now - startedAt_ >= options_.unplugAfter) {
                u.unplugAfterDone = true;
                unplugLocked(i, "after " + std::to_string(options_.unplugAfter.count()) + " ms");
            }
            if (!u.controller && u.replugDue && now >= u.replugAt)
                plugLocked(i);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::string ControllerRack::portPath(int i) const {
    if (!options_.linkBase.empty())
        return options_.linkBase + std::to_string(i);
    std::lock_guard lock(mutex_);
    const Unit& u = units_[static_cast<std::size_t>(i)];
    return u.controller ? u.controller->portPath() : std::string();
}

bool ControllerRack::plugged(int i) const {
    std::lock_guard lock(mutex_);
    return units_[static_cast<std::size_t>(i)].controller != nullptr;
}

int ControllerRack::plugCount(int i) const {
    std::lock_guard lock(mutex_);
    return units_[static_cast<std::size_t>(i)].plugs;
}

void ControllerRack::unplug(int i) {
    std::lock_guard lock(mutex_);
    unplugLocked(i, "asked");
}

bool ControllerRack::plug(int i) {
    std::lock_guard lock(mutex_);
    return plugLocked(i);
}

std::uint32_t ControllerRack::serial(int i) const {
    return options_.unit.serial + static_cast<std::uint32_t>(i);
}

std::string ControllerRack::settings(int i) const {
    std::lock_guard lock(mutex_);
    const Unit& u = units_[static_cast<std::size_t>(i)];
    return u.controller ? u.controller->settings() : u.settings;
}

void ControllerRack::setSettings(int i, const std::string& text) {
    std::lock_guard lock(mutex_);
    Unit& u = units_[static_cast<std::size_t>(i)];
    u.settings = text;
    if (u.controller)
        u.controller->setSettings(text);
}

Update ControllerRack::lastUpdate(int i) const {
    std::lock_guard lock(mutex_);
    const Unit& u = units_[static_cast<std::size_t>(i)];
    return u.controller ? u.controller->lastUpdate() : Update{};
}

bool ControllerRack::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred())
            return true;
        std::unique_lock lock(mutex_);
        if (changed_.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return pred();
        }
    }
}

} // namespace velsa::sim
