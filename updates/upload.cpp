#include "updates/upload.h"

#include <algorithm>

#include "device/crc32.h"

namespace velsa::updates {

Upload::Upload(Kind kind, std::span<const std::uint8_t> bytes, std::size_t progressBase)
    : kind_(kind), bytes_(bytes), progressBase_(progressBase) {}

Upload Upload::firmware(const FirmwareImage& image) {
    return Upload(Kind::Firmware, image.image, image.size);
}

Upload Upload::sound(std::span<const std::uint8_t> resource) {
    return Upload(Kind::Sound, resource, resource.size());
}

std::uint32_t Upload::commitLength() const {
    if (kind_ == Kind::Firmware)
        return static_cast<std::uint32_t>(bytes_.size() - kFillerSize);
    return readSoundHeader(bytes_).value_or(SoundHeader{}).length;
}

std::uint32_t Upload::commitCrc() const {
    if (kind_ == Kind::Firmware)
        return computeCrc32(bytes_.data() + kFillerSize,
                            static_cast<std::uint32_t>(bytes_.size() - kFillerSize));
    return readSoundHeader(bytes_).value_or(SoundHeader{}).crc;
}

Upload::StepResult Upload::step(DeviceInterface& device) {
    if (finished_)
        return {Step::CommitFailed, 0};
    if (allSent()) {
        finished_ = true;
        const int r = device.commitUpdate(commitCrc(), static_cast<std::int32_t>(commitLength()));
        return {r < 0 ? Step::CommitFailed : Step::Committed, r};
    }
    const auto length = static_cast<std::uint16_t>(std::min(kFragmentSize, remaining()));
    const int r =
        device.sendDataFragment(bytes_.data() + cursor_, static_cast<std::int32_t>(cursor_), length);
    if (r < 0) {
        finished_ = true;
        return {Step::FragmentFailed, r};
    }
    cursor_ += length;
    ++fragmentsSent_;
    return {Step::FragmentSent, r};
}

} // namespace velsa::updates
