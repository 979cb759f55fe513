// Whole runs: the typical update, and the exit code on every ending.
#include "tests/fixture.h"

#include "driver/updater.h"
#include "platform/platform.h"

namespace {

class RunTest : public UpdaterTest {};

TEST_F(RunTest, TypicalRun) {
  MakeInstallation();
  MakePackage();
  sim::AddFile(std::string(kInstallDir) + "save\\config.dat", "keep");
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  const std::string dir = kInstallDir;
  EXPECT_EQ("new ini", sim::Content(dir + "inst.ini"));
  EXPECT_EQ("new bn", sim::Content(dir + "pac\\bn.mra"));
  EXPECT_EQ("new update1", sim::Content(dir + "pac\\update1.mra"));
  EXPECT_EQ(std::vector<std::string>{"config.dat"}, sim::List(dir + "save"));
  EXPECT_EQ("new ini", sim::Content("data\\inst.ini"));  // the package is only read
  EXPECT_EQ(0, sim::OpenHandles());
  EXPECT_FALSE(sim::ObjectExists("MIRAST_Updater"));
  EXPECT_EQ(0, sim::UnscriptedBoxes());
}

TEST_F(RunTest, LongestAcceptedFolderIsUpdatedAndPurgedWholly) {
  // 245 bytes: the longest InstallDir whose every path fits.
  const std::string dir = "C:\\" + std::string(241, 'd') + "\\";
  ASSERT_EQ(245u, dir.size());
  MakeInstallation(dir);
  MakePackage();
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  EXPECT_EQ("new update1", sim::Content(dir + "pac\\update1.mra"));
  EXPECT_TRUE(sim::List(dir + "save").empty());
}

TEST_F(RunTest, AnInstallationWithAShiftJisNameIsUpdated) {
  const std::string dir = "C:\\\x83\x5C\x95\x5C\\";  // ソ表: both second bytes 0x5C
  MakeInstallation(dir);
  MakePackage();
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  EXPECT_EQ("new bn", sim::Content(dir + "pac\\bn.mra"));
  EXPECT_TRUE(sim::List(dir + "save").empty());
}

}  // namespace
