// The settings commands that go through the parameter model.
#include "cli_fixture.h"

#include <nlohmann/json.hpp>

namespace velsa::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(CliTest, ShowJsonListsEveryParameterInDescriptionOrder) {
    writeBytes(dir.path() / "s.txt", "MicLevel=10\nNoteKick=0\n");
    auto r = run({"--json", "settings", "show", (dir.path() / "s.txt").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    auto all = nlohmann::json::parse(r.out);
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all.front()["key"], "PinCod");
    EXPECT_EQ(all.front()["group"], "Настройки связи");
    EXPECT_EQ(all.back()["key"], "EnableImmoBT");
    int modified = 0;
    for (const auto& p : all) {
        if (p["modified"].get<bool>()) {
            ++modified;
            continue;
        }
        EXPECT_EQ(p["value"], p["default"]) << p["key"];
    }
    EXPECT_EQ(modified, 2);
    auto kick = std::find_if(all.begin(), all.end(), [](const auto& p) { return p["key"] == "NoteKick"; });
    ASSERT_NE(kick, all.end());
    EXPECT_EQ((*kick)["value"], "0");
    EXPECT_EQ((*kick)["default"], "3");
    EXPECT_EQ((*kick)["type"], "enum");
    EXPECT_EQ((*kick)["text"], "Не оповещать");
}

TEST_F(CliTest, ShowTextMarksChangedValues) {
    sim.setSettings("MicLevel=10\n");
    auto r = runOnSim({"settings", "show"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\tMicLevel\t10\t8\t*\n"));
    EXPECT_THAT(r.out, HasSubstr("\tCanMode\tCAN выключен\t0\t\n"));
}

TEST_F(CliTest, ReadWritesTheFileAsTheEditorSavesIt) {
    sim.setSettings("NoteKick=0\nUnknownKey=5\nMicLevel=10\nNameBT=\xcc\xee\xe9\n");
    auto r = runOnSim({"settings", "read", "-o", (dir.path() / "f.txt").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    // Description order, unknown keys dropped, cp1251 kept, CR LF after every line.
    EXPECT_EQ(readBytes(dir.path() / "f.txt"), "NameBT=\xcc\xee\xe9\r\nMicLevel=10\r\nNoteKick=0\r\n");

    auto shown = runOnSim({"settings", "read"});
    EXPECT_EQ(shown.out, "NameBT=Мой\nMicLevel=10\nNoteKick=0\n");
}

TEST_F(CliTest, SetRejectsABadValueAndSendsNothing) {
    auto r = runOnSim({"settings", "set", "MicLevel=15"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "velsa: MicLevel: 15 - многовато будет.\n");
    EXPECT_EQ(sim.requestCount(), 0u);
}

TEST_F(CliTest, SetRefusesWhatCannotBeStored) {
    struct Case {
        std::string arg;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"NoSuchKey=1", "velsa: NoSuchKey: unknown key\n"},
             {"micLevel=8", "velsa: micLevel: unknown key\n"},
             {"CanMode=9", "velsa: CanMode: \"9\" is not a code of the list can_mode\n"},
             {"PinCod=123", "velsa: PinCod: Маленькая длинна текста\n"},
             {"NameBT=машина 中", "cannot be stored (code page 1251)"},
         }) {
        auto r = runOnSim({"settings", "set", c.arg});
        EXPECT_EQ(r.code, 3) << c.arg;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.arg;
    }
    EXPECT_FALSE(settingsWereWritten());
}

TEST_F(CliTest, SetWritesBackAndPrintsTheSmsCommands) {
    sim.setSettings("PinCod=4321\nLockTime=700\n");
    auto r = runOnSim({"settings", "set", "MicLevel=10", "NoteKick=0", "LockTime=700", "NameBT=Мой"});
    ASSERT_EQ(r.code, 0) << r.err;
    // LockTime already had that value: no command for it.
    EXPECT_EQ(r.out, "Set4321,MicLevel=10\nSet4321,NoteKick=0\nSet4321,NameBT=Мой\n");
    EXPECT_EQ(sim.settings(), "PinCod=4321\nNameBT=\xcc\xee\xe9\nMicLevel=10\nNoteKick=0\nLockTime=700\n");
}

TEST_F(CliTest, WriteChecksEveryValueUnlessForced) {
    writeBytes(dir.path() / "bad.txt", "MicLevel=abc\r\nPinCod=12345\r\nNoteKick=0\r\n");
    auto r = runOnSim({"settings", "write", (dir.path() / "bad.txt").string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err,
              "velsa: PinCod: Превышена длинна текста\nvelsa: MicLevel: abc - не является целым цислом\n");
    EXPECT_FALSE(settingsWereWritten());

    auto forced = runOnSim({"settings", "write", "--force", (dir.path() / "bad.txt").string()});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(sim.settings(), "PinCod=12345\nMicLevel=abc\nNoteKick=0\n");
}

TEST_F(CliTest, WriteSendsTheProducedText) {
    writeBytes(dir.path() / "ok.txt", "NoteKick=0\rMicLevel=8\rUnknown=1\r");
    auto r = runOnSim({"settings", "write", (dir.path() / "ok.txt").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "settings written\n");
    EXPECT_EQ(sim.settings(), "NoteKick=0\n"); // MicLevel=8 is the default, Unknown is dropped
}

TEST_F(CliTest, UnreadableFilesAreBadInput) {
    auto r = runOnSim({"settings", "write", (dir.path() / "missing.txt").string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_THAT(r.err, HasSubstr("No such file or directory"));
    auto show = run({"settings", "show", dir.path().string()});
    EXPECT_EQ(show.code, 3);
}

} // namespace
} // namespace velsa::testing
