// Settings safety in the tool: the backup before a firmware update, restore, the check after every
// write, and the comparison of a file with the controller.
#include "cli_fixture.h"

#include "safety/backups.h"

#include <nlohmann/json.hpp>

namespace velsa::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint16_t kReqIdInfo = 10;
constexpr std::uint16_t kReqVersion = 14;
constexpr std::uint16_t kBeginFirmwareUpdate = 195;
constexpr std::uint16_t kReqSettings = 200;
constexpr std::uint16_t kSettings = 201;

class CliSafetyTest : public CliTest {
protected:
    fs::path backups() const { return dir.path() / "data" / "velsa" / "backups"; }

    std::vector<std::uint16_t> requestTypes() const {
        std::vector<std::uint16_t> types;
        for (const auto& f : sim.received())
            types.push_back(f.typeWord & 0x7FFF);
        return types;
    }

    // The settings as a file the editor would save, cp1251 with CR LF.
    fs::path file(const std::string& name, const std::string& text) {
        writeBytes(dir.path() / name, text);
        return dir.path() / name;
    }
};

// --- Backup before a firmware update

TEST_F(CliSafetyTest, FirmwareUpdateSavesTheSettingsBeforeTheBegin) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    sim.setSettings("MicLevel=12\nNameBT=\xcc\xee\xe9\n");
    auto r = runOnSim({"-q", "firmware", "update"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto saved = safety::listBackups(backups(), 12345);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(r.err, "settings saved to " + saved[0].string() + "\nfirmware updated to 000.047\n");
    EXPECT_EQ(readBytes(saved[0]), "NameBT=\xcc\xee\xe9\r\nMicLevel=12\r\n");
    // Version question, identity and settings for the backup, then the update itself.
    const auto types = requestTypes();
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(std::vector<std::uint16_t>(types.begin(), types.begin() + 4),
              (std::vector<std::uint16_t>{kReqVersion, kReqIdInfo, kReqSettings, kBeginFirmwareUpdate}));
    EXPECT_TRUE(sim.lastUpdate().confirmed);
}

TEST_F(CliSafetyTest, NoBackupSkipsItAndAFailedBackupStillUpdates) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    auto r = runOnSim({"-q", "firmware", "update", "--no-backup"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "firmware updated to 000.047\n");
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_EQ(requestTypes()[1], kBeginFirmwareUpdate);

    // A data folder that cannot be made: said plainly, and the update goes on.
    writeBytes(dir.path() / "blocked", "");
    setenv("XDG_DATA_HOME", (dir.path() / "blocked").c_str(), 1);
    r = runOnSim({"-q", "firmware", "update"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("velsa: warning: the settings were not backed up: cannot write in "));
    EXPECT_THAT(r.err, HasSubstr("; updating anyway\nfirmware updated to 000.047\n"));
    EXPECT_TRUE(sim.lastUpdate().confirmed);
}

TEST_F(CliSafetyTest, ADeclinedUpdateMakesNoBackup) {
    auto r = runOnSim({"firmware", "update"}); // the controller is not older
    EXPECT_EQ(r.code, 4);
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_EQ(requestTypes(), std::vector<std::uint16_t>{kReqVersion});
}

// --- Restore

TEST_F(CliSafetyTest, RestoreWritesTheNewestBackupOfTheControllersSerialNumber) {
    fs::create_directories(backups());
    writeBytes(backups() / "12345-2026-01-01T10-00-00.txt", "MicLevel=1\r\n");
    writeBytes(backups() / "12345-2026-01-01T10-00-00-2.txt", "MicLevel=2\r\n"); // newest of 12345
    writeBytes(backups() / "12345-2025-12-31T23-59-59.txt", "MicLevel=3\r\n");
    writeBytes(backups() / "123456-2026-06-01T00-00-00.txt", "MicLevel=4\r\n"); // another controller
    auto r = runOnSim({"settings", "restore"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "restoring " + (backups() / "12345-2026-01-01T10-00-00-2.txt").string() +
                         "\nsettings written\n");
    EXPECT_EQ(sim.settings(), "MicLevel=2\n");

    // A file given by name, through the same rules as settings write.
    r = runOnSim({"settings", "restore", file("bad.txt", "MicLevel=99\r\n").string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_THAT(r.err, HasSubstr("velsa: MicLevel: 99 - многовато будет.\n"));
    EXPECT_EQ(sim.settings(), "MicLevel=2\n");
}

TEST_F(CliSafetyTest, RestoreWithoutABackupOfThisControllerSendsNothing) {
    fs::create_directories(backups());
    writeBytes(backups() / "777-2026-01-01T10-00-00.txt", "MicLevel=1\r\n");
    auto r = runOnSim({"settings", "restore"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "velsa: no settings backup of the controller 12345 in " + backups().string() + "\n");
    EXPECT_EQ(requestTypes(), std::vector<std::uint16_t>{kReqIdInfo});
}

TEST_F(CliSafetyTest, TheBackupOfAnUpdateCanBeRestored) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    sim.setSettings("MicLevel=12\nAutoStart=24\n");
    ASSERT_EQ(runOnSim({"-q", "firmware", "update"}).code, 0);
    sim.setSettings(""); // the update reset them
    auto r = runOnSim({"settings", "restore"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(runOnSim({"settings", "diff", (safety::listBackups(backups(), 12345)[0]).string()}).code, 0);
}

// --- The check after a write

TEST_F(CliSafetyTest, EveryWriteCatchesAControllerThatKeepsItsOldSettings) {
    sim.setSettings("MicLevel=3\n");
    sim.setFaults({.keepsOldSettings = true});
    const std::string wanted = file("wanted.txt", "MicLevel=12\r\nAutoStart=24\r\n").string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"settings", "write", wanted},
         "velsa: MicLevel: written \"12\", the controller has \"3\"\n"
         "velsa: AutoStart: written \"24 (Каждые 24 часа)\", the controller has \"0 (Автозапуск "
         "отключен)\"\n"},
        {{"settings", "write", "--raw", wanted},
         "velsa: MicLevel: written \"12\", the controller has \"3\"\n"
         "velsa: AutoStart: written \"24 (Каждые 24 часа)\", the controller has \"0 (Автозапуск "
         "отключен)\"\n"},
        {{"settings", "restore", wanted},
         "restoring " + wanted + "\n" + "velsa: MicLevel: written \"12\", the controller has \"3\"\n" +
             "velsa: AutoStart: written \"24 (Каждые 24 часа)\", the controller has \"0 (Автозапуск "
             "отключен)\"\n"},
        {{"settings", "set", "NoteKick=0"},
         "velsa: NoteKick: written \"0 (Не оповещать)\", the controller has \"3 (SMS и вызов активному "
         "абоненту)\"\n"},
    };
    for (const auto& c : cases) {
        auto r = runOnSim(c.args);
        EXPECT_EQ(r.code, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1]; // set prints no SMS command for a value that was not kept
    }
    // --no-verify trusts the acknowledgement, as before.
    for (auto args : {std::vector<std::string>{"settings", "write", "--no-verify", wanted},
                      std::vector<std::string>{"settings", "restore", "--no-verify", wanted},
                      std::vector<std::string>{"settings", "set", "--no-verify", "NoteKick=0"}}) {
        const std::size_t before = sim.requestCount();
        auto r = runOnSim(args);
        EXPECT_EQ(r.code, 0) << args[1] << r.err;
        auto types = requestTypes();
        EXPECT_EQ(types.back(), kSettings) << args[1]; // nothing read after the write
        EXPECT_GT(sim.requestCount(), before);
    }
}

TEST_F(CliSafetyTest, AWriteIsReadBackAfterwards) {
    auto r = runOnSim({"settings", "write", file("ok.txt", "MicLevel=12\r\n").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "settings written\n");
    EXPECT_EQ(requestTypes(), (std::vector<std::uint16_t>{kSettings, kReqSettings}));
}

TEST_F(CliSafetyTest, AFailedWriteIsNotReadBack) {
    sim.setFaults({.wrongType = true});
    auto r = runOnSim({"settings", "write", file("ok.txt", "MicLevel=12\r\n").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, StartsWith("velsa: unexpected reply"));
    EXPECT_EQ(requestTypes(), std::vector<std::uint16_t>{kSettings});
}

// --- diff

TEST_F(CliSafetyTest, DiffPrintsTheDifferingParametersAndExitsAsDiffDoes) {
    sim.setSettings("MicLevel=12\nAutoStart=24\nTempSens=5\n");
    const std::string f =
        file("f.txt", "MicLevel=10\r\nAutoStart=99\r\nTempSens=05\r\nNameBT=\xcc\xee\xe9\r\n").string();
    auto r = runOnSim({"settings", "diff", f});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // Description order; TempSens 5 and 05 are the same number.
    EXPECT_EQ(r.out, "NameBT\t\tМой\n"
                     "MicLevel\t12\t10\n"
                     "AutoStart\t24 (Каждые 24 часа)\t99 (Запуск по команде)\n");

    auto json = runOnSim({"--json", "settings", "diff", f});
    EXPECT_EQ(json.code, 1);
    const auto j = nlohmann::json::parse(json.out);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(
        j[1],
        (nlohmann::json{
            {"key", "MicLevel"}, {"name", "Чувствительность микрофона"}, {"device", "12"}, {"file", "10"}}));
    EXPECT_EQ(j[2]["device_text"], "Каждые 24 часа");
    EXPECT_EQ(j[2]["file_text"], "Запуск по команде");

    const std::string same = file("same.txt", "AutoStart=24\r\nTempSens=5\r\nMicLevel=12\r\n").string();
    r = runOnSim({"settings", "diff", same});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    json = runOnSim({"--json", "settings", "diff", same});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::array());
}

TEST_F(CliSafetyTest, DiffChangesNothingAndRefusesAnUnreadableFile) {
    sim.setSettings("MicLevel=12\n");
    auto r = runOnSim({"settings", "diff", (dir.path() / "missing.txt").string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(sim.requestCount(), 0u);
    r = runOnSim({"settings", "diff", file("f.txt", "MicLevel=10\r\n").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(requestTypes(), std::vector<std::uint16_t>{kReqSettings});
    EXPECT_EQ(sim.settings(), "MicLevel=12\n");
}

} // namespace
} // namespace velsa::testing
