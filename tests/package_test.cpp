// Stages 4 to 7 and 9: package check, the two confirmations, copy, report.
#include "tests/fixture.h"

#include "driver/updater.h"
#include "platform/platform.h"

namespace {

class PackageTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    MakeInstallation();
    MakePackage();
  }
  std::string Target(const char *name) { return std::string(kInstallDir) + name; }
};

TEST_F(PackageTest, AnyMissingPackagePathGivesTheIncompleteBox) {
  const char *paths[] = {"data", "data\\inst.ini", "data\\pac\\bn.mra", "data\\pac\\update1.mra"};
  for (const char *missing : paths) {
    sim::Reset();
    MakeInstallation();
    // Lay out the package without the one path (and, for "data", without any).
    if (std::string(missing) != "data") {
      for (const char *p : paths)
        if (p != missing && std::string(p) != "data") sim::AddFile(p, "x");
      sim::AddFolder("data\\pac");
    }
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
    auto before = sim::TakeSnapshot();
    EXPECT_EQ(0, UpdaterMain()) << missing;
    EXPECT_TRUE(BoxesAre({PackageIncompleteBox()})) << missing;
    EXPECT_EQ(before, sim::TakeSnapshot()) << missing;
  }
}

TEST_F(PackageTest, PackageBesideTheExecutableButNotInTheCurrentFolder) {
  sim::Reset();
  MakeInstallation();
  sim::SetCurrentDir("C:\\Downloads\\Tolvane101");
  MakePackage();                    // beside Updater.exe...
  sim::SetCurrentDir("C:\\Users");  // ...but the player started it from elsewhere
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({PackageIncompleteBox()}));
}

TEST_F(PackageTest, PackageFilesAsFoldersPassTheCheckButFailToCopy) {
  sim::Reset();
  MakeInstallation();
  sim::AddFolder("data\\inst.ini");
  sim::AddFile("data\\pac\\bn.mra", "new bn");
  sim::AddFile("data\\pac\\update1.mra", "new update1");
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()}));
  EXPECT_EQ("old ini", sim::Content(Target("inst.ini")));
  EXPECT_EQ("new bn", sim::Content(Target("pac\\bn.mra")));
}

TEST_F(PackageTest, WithoutTwoYesNothingChanges) {
  struct Row {
    const char *what;
    std::vector<int> answers;
    int failingBox;  // 0: every box appears
    std::vector<ExpectedBox> boxes;
  } rows[] = {
      {"No at the first", {PLAT_IDNO}, 0, {FirstConfirmBox(), CancelBox()}},
      {"Yes then No", {PLAT_IDYES, PLAT_IDNO}, 0,
       {FirstConfirmBox(), SecondConfirmBox(), CancelBox()}},
      {"first box fails to appear", {PLAT_IDYES, PLAT_IDYES}, 1, {CancelBox()}},
      {"second box fails to appear", {PLAT_IDYES, PLAT_IDYES}, 2, {FirstConfirmBox(), CancelBox()}},
      {"an answer that is neither", {PLAT_IDOK, PLAT_IDYES}, 0, {FirstConfirmBox(), CancelBox()}},
  };
  for (const Row &r : rows) {
    sim::Reset();
    MakeInstallation();
    MakePackage();
    sim::ScriptAnswers(r.answers);
    if (r.failingBox) sim::FailCall(sim::Op::kMessageBox, r.failingBox);
    auto before = sim::TakeSnapshot();
    EXPECT_EQ(0, UpdaterMain()) << r.what;
    EXPECT_TRUE(BoxesAre(r.boxes)) << r.what;
    EXPECT_EQ(before, sim::TakeSnapshot()) << r.what;
    EXPECT_EQ(0, sim::Calls(sim::Op::kCopyFile)) << r.what;
  }
}

TEST_F(PackageTest, ReadOnlyTargetIsReportedAfterTheRestIsDone) {
  sim::SetAttributes(Target("inst.ini"), PLAT_FILE_ATTRIBUTE_READONLY);
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()}));
  EXPECT_EQ("old ini", sim::Content(Target("inst.ini")));
  EXPECT_EQ("new bn", sim::Content(Target("pac\\bn.mra")));
  EXPECT_EQ("new update1", sim::Content(Target("pac\\update1.mra")));
  EXPECT_FALSE(sim::Exists(Target("save\\save01.sd")));
  EXPECT_FALSE(sim::Exists(Target("save\\SAVE02.SD")));
}

TEST_F(PackageTest, CopiesInOrderAndTriesEachAfterAFailure) {
  const char *targets[] = {"inst.ini", "pac\\bn.mra", "pac\\update1.mra"};
  const char *fresh[] = {"new ini", "new bn", "new update1"};
  for (int failing = 1; failing <= 3; ++failing) {
    ArrangeTypical();
    sim::FailCall(sim::Op::kCopyFile, failing);
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()}));
    for (int i = 0; i < 3; ++i) {
      bool copied = sim::Content(Target(targets[i])) == fresh[i];
      EXPECT_EQ(i + 1 != failing, copied) << "copy " << failing << " failed; " << targets[i];
    }
    EXPECT_EQ(3, sim::Calls(sim::Op::kCopyFile));
  }
}

TEST_F(PackageTest, MissingUpdateArchiveIsCreated) {
  ASSERT_FALSE(sim::Exists(Target("pac\\update1.mra")));
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_EQ("new update1", sim::Content(Target("pac\\update1.mra")));
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
}

}  // namespace
