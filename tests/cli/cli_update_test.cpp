// velsa firmware update and velsa sound update against the virtual controller.
#include "cli_fixture.h"

#include "device/crc32.h"
#include "updates/images.h"

namespace velsa::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::uint16_t kReqVersion = 14;

std::string soundFile(std::size_t n, std::optional<std::uint32_t> length = {},
                      std::optional<std::uint32_t> crc = {}) {
    std::string b(n, '\0');
    for (std::size_t i = 8; i < n; ++i)
        b[i] = static_cast<char>(i * 13);
    const auto len = length.value_or(static_cast<std::uint32_t>(n - 8));
    const auto c = crc.value_or(computeCrc32(b.data() + 8, static_cast<std::uint32_t>(n - 8)));
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>(len >> (8 * i));
        b[4 + i] = static_cast<char>(c >> (8 * i));
    }
    return b;
}

std::vector<std::uint16_t> requestTypes(const sim::VirtualController& sim) {
    std::vector<std::uint16_t> types;
    for (const auto& f : sim.received())
        types.push_back(f.typeWord & 0x7FFF);
    return types;
}

TEST_F(CliTest, FirmwareUpdateOfAnOlderController) {
    sim.setVersionText("VelsaR2\n000.046\nApr 1 2020");
    auto r = runOnSim({"firmware", "update"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("firmware updated to 000.047\n"));
    EXPECT_THAT(r.err, HasSubstr("100%\n")); // plain percent lines when stderr is no terminal
    const auto u = sim.lastUpdate();
    EXPECT_TRUE(u.confirmed);
    EXPECT_EQ(u.committedSize, 108996u);
    EXPECT_EQ(sim.fragmentOffsets().size(), 107u);
}

TEST_F(CliTest, FirmwareUpdateDeclinesANotOlderControllerUnlessForced) {
    for (const char* version : {"000.047", "000.100"}) {
        sim.setVersionText(std::string("VelsaR2\n") + version + "\nx");
        const std::size_t before = sim.requestCount();
        auto r = runOnSim({"firmware", "update"});
        EXPECT_EQ(r.code, 4) << version;
        EXPECT_THAT(r.err, HasSubstr("velsa: the controller already has version " + std::string(version)));
        // Nothing after the version request.
        const auto types = requestTypes(sim);
        EXPECT_EQ(std::vector<std::uint16_t>(types.begin() + static_cast<long>(before), types.end()),
                  std::vector<std::uint16_t>{kReqVersion});
    }
    auto forced = runOnSim({"-q", "firmware", "update", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    // -q: no progress; the settings backup is still named.
    EXPECT_THAT(forced.err,
                ::testing::MatchesRegex("settings saved to [^\n]*\nfirmware updated to 000\\.047\n"));
    EXPECT_TRUE(sim.lastUpdate().confirmed);
}

TEST_F(CliTest, FirmwareUpdateFromAFileOfTheSameLayout) {
    std::string image(2000, 'x');
    image.replace(256, 96, std::string(96, '\0'));
    image.replace(256, 4, "Test");
    image.replace(256 + 48, 7, "001.000");
    writeBytes(dir.path() / "fw.bin", image);
    auto r = runOnSim({"firmware", "update", "--image", (dir.path() / "fw.bin").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("firmware updated to 001.000"));
    const std::string sent = std::string(8, '\xFF') + image;
    EXPECT_EQ(sim.lastUpdate().bytes, std::vector<std::uint8_t>(sent.begin(), sent.end()));
}

TEST_F(CliTest, SoundUpdateFromAFile) {
    writeBytes(dir.path() / "s.bin", soundFile(5000));
    auto r = runOnSim({"sound", "update", "--image", (dir.path() / "s.bin").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("sound data written\n"));
    EXPECT_TRUE(sim.lastUpdate().confirmed);
    EXPECT_EQ(sim.lastUpdate().kind, sim::Update::Kind::Sound);
    EXPECT_EQ(sim.fragmentOffsets(), (std::vector<std::uint32_t>{0, 1024, 2048, 3072, 4096}));
}

TEST_F(CliTest, BadImagesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* command;
        std::string bytes; // empty: the file does not exist
        const char* message;
    } cases[] = {
        {"firmware", std::string(351, 'x'), "fewer than the 352 its info block needs"},
        {"firmware", "", "cannot read"},
        {"sound", "1234567", "fewer than its 8-byte header"},
        {"sound", soundFile(3000, 2993), "header gives a length of 2993, but 2992 bytes follow it"},
        {"sound", soundFile(3000, std::nullopt, 1), "CRC does not match its data"},
        {"sound", "", "cannot read"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "image.bin";
        std::filesystem::remove(path);
        if (!c.bytes.empty())
            writeBytes(path, c.bytes);
        auto r = runOnSim({c.command, "update", "--image", path.string()});
        EXPECT_EQ(r.code, 3) << c.command << ' ' << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(r.err.rfind("velsa: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(sim.requestCount(), 0u);
}

TEST_F(CliTest, UpdateFailuresExitOne) {
    // A controller that answers with the wrong message refuses the begin.
    sim.setVersionText("VelsaR2\n000.001\nx");
    sim.setFaults({.wrongType = true});
    auto r = runOnSim({"sound", "update"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("velsa: the controller did not begin the update: unexpected reply"));

    // A controller that hangs up in the middle.
    sim.setFaults({.closeAfterFragments = 3});
    writeBytes(dir.path() / "s.bin", soundFile(5000));
    r = runOnSim({"sound", "update", "--image", (dir.path() / "s.bin").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("velsa: fragment 3 of 5 at offset 2048: "));
    EXPECT_THAT(r.err, HasSubstr("the update is incomplete"));
}

TEST_F(CliTest, UnreachablePortFailsTheUpdate) {
    auto r = run({"-p", (dir.path() / "missing").string(), "firmware", "update"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("No such file or directory"));
}

} // namespace
} // namespace velsa::testing
