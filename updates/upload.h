#pragma once
// One upload to the controller, step by step: each step sends the next fragment of up to 1024
// bytes or, once every byte is out, commits with a length and a CRC-32. The window's timers and the
// command-line tool pace the steps; both go through this one cursor.
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device.h"
#include "updates/images.h"

namespace velsa::updates {

constexpr std::size_t kFragmentSize = 1024;

class Upload {
public:
    enum class Kind { Firmware, Sound };

    // Sends the whole in-memory image (its 0xFF bytes included) and commits with the CRC-32 and the
    // length N of the resource bytes. The image must outlive the upload.
    static Upload firmware(const FirmwareImage& image);
    // Sends the whole resource (its header included) and commits with the length and the CRC its
    // header carries, read at the commit. At least the 8 header bytes; must outlive the upload.
    static Upload sound(std::span<const std::uint8_t> resource);

    enum class Step {
        FragmentSent,   // go on with the next step
        FragmentFailed, // the upload is over
        Committed,      // the controller acknowledged the commit
        CommitFailed,
    };
    struct StepResult {
        Step step;
        int result; // what the device operation returned
    };
    // Call only while !finished().
    StepResult step(DeviceInterface& device);

    Kind kind() const { return kind_; }
    bool finished() const { return finished_; }
    bool allSent() const { return cursor_ == bytes_.size(); }
    std::size_t cursor() const { return cursor_; } // offset of the next fragment
    std::size_t remaining() const { return bytes_.size() - cursor_; }
    std::size_t totalBytes() const { return bytes_.size(); }
    int fragmentsSent() const { return fragmentsSent_; }
    int fragmentCount() const {
        return static_cast<int>((bytes_.size() + kFragmentSize - 1) / kFragmentSize);
    }
    // The progress bar's maximum: one step per fragment of a whole 1024 bytes, plus one.
    int progressMaximum() const { return static_cast<int>(progressBase_ / kFragmentSize) + 1; }
    // What the commit sends.
    std::uint32_t commitLength() const;
    std::uint32_t commitCrc() const;

private:
    Upload(Kind kind, std::span<const std::uint8_t> bytes, std::size_t progressBase);

    Kind kind_;
    std::span<const std::uint8_t> bytes_;
    std::size_t progressBase_;
    std::size_t cursor_ = 0;
    int fragmentsSent_ = 0;
    bool finished_ = false;
};

} // namespace velsa::updates
