// The images and the upload cursor, against the virtual controller over a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "device/crc32.h"
#include "device/device.h"
#include "sim/virtual_controller.h"
#include "updates/images.h"
#include "updates/upload.h"

using namespace std::chrono_literals;
using velsa::updates::Upload;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A firmware resource of n bytes with the given version in its info block.
Bytes firmwareBytes(std::size_t n, const char* version = "000.047") {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::memset(b.data() + 256, 0, 96);
    std::memcpy(b.data() + 256, "VelsaR2", 7);
    std::memcpy(b.data() + 256 + 48, version, std::strlen(version));
    return b;
}

// A sound resource: the header says `length` and the data's CRC (or `crc` when given).
Bytes soundBytes(std::size_t n, std::optional<std::uint32_t> length = {},
                 std::optional<std::uint32_t> crc = {}) {
    Bytes b(n);
    for (std::size_t i = 8; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13);
    const std::uint32_t len = length.value_or(static_cast<std::uint32_t>(n - 8));
    const std::uint32_t c = crc.value_or(computeCrc32(b.data() + 8, static_cast<std::uint32_t>(n - 8)));
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<std::uint8_t>(len >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(c >> (8 * i));
    }
    return b;
}

TEST(Images, BuiltInFirmwareCarriesItsInfoBlock) {
    const auto f = velsa::updates::makeFirmwareImage(velsa::updates::builtInFirmware());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 108996u);
    ASSERT_EQ(f->image.size(), 108996u + 8);
    EXPECT_EQ(Bytes(f->image.begin(), f->image.begin() + 8), Bytes(8, 0xFF));
    EXPECT_STREQ(f->info.type, "VelsaR2");
    EXPECT_STREQ(f->info.version, "000.047");
    EXPECT_STREQ(f->info.remainder, "Apr 17 2020");
}

TEST(Images, FirmwareTooShortForItsInfoBlockIsRefused) {
    std::string error;
    EXPECT_FALSE(velsa::updates::makeFirmwareImage(Bytes(351), &error));
    EXPECT_EQ(error, "the firmware image has 351 bytes, fewer than the 352 its info block needs");
    EXPECT_TRUE(velsa::updates::makeFirmwareImage(firmwareBytes(352)));
}

TEST(Images, BuiltInSoundIsWhole) {
    const auto sound = velsa::updates::builtInSound();
    EXPECT_EQ(sound.size(), 725590u);
    EXPECT_EQ(velsa::updates::readSoundHeader(sound)->length, 725582u);
    EXPECT_EQ(velsa::updates::checkSoundImage(sound), std::nullopt);
}

TEST(Images, SoundChecksSayWhatIsWrong) {
    struct Case {
        Bytes bytes;
        const char* expected;
    } cases[] = {
        {Bytes(7), "the sound image has 7 bytes, fewer than its 8-byte header"},
        {soundBytes(100, 93), "the sound image's header gives a length of 93, but 92 bytes follow it"},
        {soundBytes(100, std::nullopt, 0x12345678), "the sound image's CRC does not match its data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velsa::updates::checkSoundImage(c.bytes), std::optional<std::string>(c.expected));
    EXPECT_EQ(velsa::updates::checkSoundImage(soundBytes(8)), std::nullopt); // no data at all is whole
}

TEST(Images, VersionTextsCompareAsUnsignedBytes) {
    struct Case {
        const char* controller;
        int sign;
    } cases[] = {
        {"000.047", 0},  {"000.046", -1}, {"000.100", 1}, {"000.04", -1}, // a prefix is smaller
        {"000.0470", 1}, {"", -1},        {"\xC0", 1},                    // cp1251 letters sort above digits
    };
    for (const auto& c : cases) {
        const int r = velsa::updates::compareVersionText(c.controller, "000.047");
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.controller;
    }
}

class UploadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << sim.error();
        device = std::make_unique<B220_Device>();
        device->setPortName(sim.portPath());
    }

    // Runs steps until the upload is over; returns the last step.
    Upload::StepResult runToEnd(Upload& upload) {
        Upload::StepResult last{Upload::Step::FragmentSent, 0};
        while (!upload.finished())
            last = upload.step(*device);
        return last;
    }

    velsa::sim::VirtualController sim;
    std::unique_ptr<B220_Device> device;
};

TEST_F(UploadTest, BuiltInFirmwareGoesOutIn107FragmentsThenCommits) {
    const auto image = *velsa::updates::makeFirmwareImage(velsa::updates::builtInFirmware());
    auto upload = Upload::firmware(image);
    EXPECT_EQ(upload.fragmentCount(), 107);
    EXPECT_EQ(upload.progressMaximum(), 107);
    ASSERT_EQ(device->beginFirmwareUpdate(), 1);

    const auto last = runToEnd(upload);
    EXPECT_EQ(last.step, Upload::Step::Committed);
    EXPECT_EQ(upload.fragmentsSent(), 107);

    std::vector<std::uint32_t> expected;
    for (std::uint32_t k = 0; k < 107; ++k)
        expected.push_back(k * 1024);
    EXPECT_EQ(sim.fragmentOffsets(), expected);
    const auto u = sim.lastUpdate();
    EXPECT_EQ(u.kind, velsa::sim::Update::Kind::Firmware);
    EXPECT_EQ(u.bytes, image.image); // 106 × 1024 + 460 bytes, the 0xFF bytes first
    EXPECT_EQ(u.committedSize, 108996u);
    EXPECT_EQ(u.committedCrc, computeCrc32(image.image.data() + 8, 108996));
    EXPECT_TRUE(u.confirmed);
}

TEST_F(UploadTest, ImageOfWholeFragmentsCommitsOnTheStepAfterTheLast) {
    const auto image = *velsa::updates::makeFirmwareImage(firmwareBytes(3 * 1024 - 8));
    auto upload = Upload::firmware(image);
    ASSERT_EQ(device->beginFirmwareUpdate(), 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(upload.step(*device).step, Upload::Step::FragmentSent);
    EXPECT_TRUE(upload.allSent());
    EXPECT_FALSE(upload.finished());
    EXPECT_EQ(upload.step(*device).step, Upload::Step::Committed);
    EXPECT_EQ(sim.lastUpdate().committedSize, 3u * 1024 - 8);
}

TEST_F(UploadTest, AFailingThirdFragmentEndsTheUploadAfterTwo) {
    const auto image = *velsa::updates::makeFirmwareImage(velsa::updates::builtInFirmware());
    auto upload = Upload::firmware(image);
    ASSERT_EQ(device->beginFirmwareUpdate(), 1);
    device->setReplyTimeout(150);
    velsa::sim::Faults f;
    f.dropNth = 4; // the begin, two fragments, then no answer
    sim.setFaults(f);
    const auto last = runToEnd(upload);
    EXPECT_EQ(last.step, Upload::Step::FragmentFailed);
    EXPECT_EQ(last.result, -2);
    EXPECT_EQ(upload.fragmentsSent(), 2);
    EXPECT_FALSE(sim.lastUpdate().confirmed);
}

TEST_F(UploadTest, BuiltInSoundGoesOutWholeAndCommitsTheHeadersValues) {
    const auto sound = velsa::updates::builtInSound();
    auto upload = Upload::sound(sound);
    EXPECT_EQ(upload.fragmentCount(), 709);
    EXPECT_EQ(upload.progressMaximum(), 709);
    ASSERT_EQ(device->beginWaveUpdate(), 1);
    EXPECT_EQ(runToEnd(upload).step, Upload::Step::Committed);
    const auto u = sim.lastUpdate();
    EXPECT_EQ(u.kind, velsa::sim::Update::Kind::Sound);
    EXPECT_EQ(u.bytes, Bytes(sound.begin(), sound.end())); // the header is the first fragment's start
    EXPECT_EQ(sim.fragmentOffsets().size(), 709u);
    EXPECT_EQ(sim.fragmentOffsets().back(), 708u * 1024); // 598 bytes
    EXPECT_EQ(u.committedSize, 725582u);
    EXPECT_EQ(u.committedCrc, velsa::updates::readSoundHeader(sound)->crc);
    EXPECT_TRUE(u.confirmed);
}

TEST_F(UploadTest, SoundHeaderIsCommittedAsItStandsEvenWhenItDisagrees) {
    const Bytes sound = soundBytes(2048, 5000, 0xCAFEF00D);
    auto upload = Upload::sound(sound);
    ASSERT_EQ(device->beginWaveUpdate(), 1);
    device->setReplyTimeout(150);
    EXPECT_EQ(upload.step(*device).step, Upload::Step::FragmentSent);
    EXPECT_EQ(upload.step(*device).step, Upload::Step::FragmentSent);
    // The controller finds the length wrong and does not confirm.
    EXPECT_EQ(upload.step(*device).step, Upload::Step::CommitFailed);
    EXPECT_EQ(sim.lastUpdate().committedSize, 5000u);
    EXPECT_EQ(sim.lastUpdate().committedCrc, 0xCAFEF00Du);
}

} // namespace
