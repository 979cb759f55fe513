// The package check, the two confirmations, the install and the report.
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
  // A fresh machine whose package has a folder where inst.ini belongs.
  void ArrangeFolderForInstIni() {
    sim::Reset();
    MakeInstallation();
    for (int i = 0; i < kPackageFileCount; ++i) {
      if (kPackageFiles[i].role == kRoleMarker) sim::AddFolder(kPackageFiles[i].source);
      else sim::AddFile(kPackageFiles[i].source, kNewContent[i]);
    }
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  }
};

TEST_F(PackageTest, AnyMissingPackagePathGivesTheIncompleteBox) {
  std::vector<std::string> paths = {kPackageFolder};
  for (const PackageFile &file : kPackageFiles) paths.push_back(file.source);
  for (const std::string &missing : paths) {
    sim::Reset();
    MakeInstallation();
    // Lay out the package without the one path (and, for the folder, without any).
    if (missing != kPackageFolder) {
      sim::AddFolder(kPackageFolder);
      for (const PackageFile &file : kPackageFiles)
        if (file.source != missing) sim::AddFile(file.source, "x");
    }
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
    auto before = sim::TakeSnapshot();
    EXPECT_TRUE(RunUpdateShows({PackageIncompleteBox()})) << missing;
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
  ArrangeFolderForInstIni();
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()}));
  EXPECT_EQ("old ini", sim::Content(Target("inst.ini")));
  EXPECT_EQ("new bn", sim::Content(Target("pac\\bn.mra")));
}

struct WithoutTwoYesNothingChangesRow {
  const char *what;
  std::vector<int> answers;
  int failingBox;  // 0: every box appears
  std::vector<ExpectedBox> boxes;
};
const WithoutTwoYesNothingChangesRow kWithoutTwoYesNothingChangesRows[] = {
    {"No at the first", {PLAT_IDNO}, 0, {FirstConfirmBox(), CancelBox()}},
    {"Yes then No", {PLAT_IDYES, PLAT_IDNO}, 0,
     {FirstConfirmBox(), SecondConfirmBox(), CancelBox()}},
    {"first box fails to appear", {PLAT_IDYES, PLAT_IDYES}, 1, {CancelBox()}},
    {"second box fails to appear", {PLAT_IDYES, PLAT_IDYES}, 2, {FirstConfirmBox(), CancelBox()}},
    {"an answer that is neither", {PLAT_IDOK, PLAT_IDYES}, 0, {FirstConfirmBox(), CancelBox()}},
};

class WithoutTwoYesNothingChanges : public PackageTest, public ::testing::WithParamInterface<WithoutTwoYesNothingChangesRow> {};

TEST_P(WithoutTwoYesNothingChanges, Row) {
  const WithoutTwoYesNothingChangesRow &r = GetParam();
  sim::Reset();
  MakeInstallation();
  MakePackage();
  sim::ScriptAnswers(r.answers);
  if (r.failingBox) sim::FailCall(sim::Op::kMessageBox, r.failingBox);
  auto before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows(r.boxes)) << r.what;
  EXPECT_EQ(before, sim::TakeSnapshot()) << r.what;
  EXPECT_EQ(0, sim::Calls(sim::Op::kCreateNewFile)) << r.what;
}
INSTANTIATE_TEST_SUITE_P(PackageTest, WithoutTwoYesNothingChanges, ::testing::ValuesIn(kWithoutTwoYesNothingChangesRows), RowName<WithoutTwoYesNothingChangesRow>);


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

TEST_F(PackageTest, EachFileIsTriedAfterOneFails) {
  for (int failing = 0; failing < kPackageFileCount; ++failing) {
    ArrangeTypical();
    sim::DenyRead(kPackageFiles[failing].source);  // its copy fails for good
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()}));
    for (int i = 0; i < kPackageFileCount; ++i) {
      bool copied = sim::Content(Target(kPackageFiles[i].target)) == kNewContent[i];
      EXPECT_EQ(i != failing, copied) << kPackageFiles[failing].source << " unreadable; "
                                      << kPackageFiles[i].target;
    }
    EXPECT_FALSE(TemporaryLeft());
  }
}

struct ATargetThatCannotBeReplacedIsKeptWholeRow {
  const char *what;
  const char *target;
  std::function<void(const std::string &)> arrange;
  int copies;  // a target the copy itself refuses is refused before any writing: one copy fewer
};
const ATargetThatCannotBeReplacedIsKeptWholeRow kATargetThatCannotBeReplacedIsKeptWholeRows[] = {
    {"read-only", "inst.ini",
     [](const std::string &p) { sim::SetAttributes(p, PLAT_FILE_ATTRIBUTE_READONLY); }, kPackageFileCount - 1},
    {"hidden", "pac\\bn.mra",
     [](const std::string &p) { sim::SetAttributes(p, PLAT_FILE_ATTRIBUTE_HIDDEN); }, kPackageFileCount - 1},
    {"a folder", "pac\\update1.mra", [](const std::string &p) { sim::AddFolder(p); }, kPackageFileCount - 1},
    // Waited for, then given up: open at all, a file cannot be replaced.
    {"held open for good without delete sharing", "pac\\bn.mra",
     [](const std::string &p) { sim::HoldFile(p, sim::kShareRead | sim::kShareWrite); }, kPackageFileCount},
    {"held open for good sharing everything", "inst.ini",
     [](const std::string &p) {
       sim::HoldFile(p, sim::kShareRead | sim::kShareWrite | sim::kShareDelete);
     },
     kPackageFileCount},
};

class ATargetThatCannotBeReplacedIsKeptWhole : public PackageTest, public ::testing::WithParamInterface<ATargetThatCannotBeReplacedIsKeptWholeRow> {};

TEST_P(ATargetThatCannotBeReplacedIsKeptWhole, Row) {
  const ATargetThatCannotBeReplacedIsKeptWholeRow &r = GetParam();
  ArrangeTypical();
  r.arrange(Target(r.target));
  const sim::Snapshot before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows({FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()})) << r.what;
  EXPECT_TRUE(before.at(Target(r.target)) == sim::TakeSnapshot().at(Target(r.target))) << r.what;
  EXPECT_EQ(r.copies, sim::Calls(sim::Op::kCreateNewFile)) << r.what;
  EXPECT_EQ(r.copies < kPackageFileCount ? 0u : 5000u, sim::SleptMilliseconds()) << r.what;  // refused at once
  EXPECT_TRUE(InstallationFilesWhole(before)) << r.what;
  EXPECT_FALSE(TemporaryLeft()) << r.what;
  EXPECT_TRUE(sim::List(Target("save")).empty()) << r.what;
}
INSTANTIATE_TEST_SUITE_P(PackageTest, ATargetThatCannotBeReplacedIsKeptWhole, ::testing::ValuesIn(kATargetThatCannotBeReplacedIsKeptWholeRows), RowName<ATargetThatCannotBeReplacedIsKeptWholeRow>);


TEST_F(PackageTest, NoRoomBesideTheOldFileKeepsItUntilThereIs) {
  // The new archive fits in place of the old one but not beside it.
  {
    ArrangeTypical();
    const std::string oldBn(3000, 'o'), newBn(4000, 'n');
    sim::AddFile(Target("pac\\bn.mra"), oldBn);
    sim::AddFile("data\\pac\\bn.mra", newBn);
    SetManifest(ManifestOfPackage());
    sim::SetVolumeCapacity("C:", sim::UsedSpace("C:") + 2000);
    const sim::Snapshot before = sim::TakeSnapshot();
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()}));
    EXPECT_EQ(oldBn, sim::Content(Target("pac\\bn.mra")));
    EXPECT_EQ("new ini", sim::Content(Target("inst.ini")));
    EXPECT_EQ("new update1", sim::Content(Target("pac\\update1.mra")));
    EXPECT_FALSE(TemporaryLeft());
    EXPECT_TRUE(InstallationFilesWhole(before));
    EXPECT_EQ(0u, sim::SleptMilliseconds());  // a full disk is not waited for

    // The player frees some room and runs it again.
    sim::SetVolumeCapacity("C:", 1 << 20);
    sim::NextRun();
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
    EXPECT_EQ(newBn, sim::Content(Target("pac\\bn.mra")));
    EXPECT_FALSE(TemporaryLeft());
  }
}

// A release build carries the package's sizes and SHA-256. A package that
// differs is refused with the incomplete box before anything changes: by
// its sizes before the questions, by the content of its staged copies
// after the second Yes.
const std::vector<ExpectedBox> atOnce = {PackageIncompleteBox()};
const std::vector<ExpectedBox> afterYes = {FirstConfirmBox(), SecondConfirmBox(), PackageIncompleteBox()};
const std::vector<ExpectedBox> updated = {FirstConfirmBox(), SecondConfirmBox(), SuccessBox()};

struct APackageUnlikeItsManifestChangesNothingRow {
  const char *what;
  std::function<void()> damage;  // done to the package after its manifest was taken
  std::vector<ExpectedBox> boxes;
};
const APackageUnlikeItsManifestChangesNothingRow kAPackageUnlikeItsManifestChangesNothingRows[] = {
    {"one byte changed", [] { sim::AddFile("data\\pac\\bn.mra", "new bN"); }, afterYes},
    {"cut short", [] { sim::AddFile("data\\pac\\bn.mra", "new b"); }, atOnce},
    {"one byte more", [] { sim::AddFile("data\\pac\\update1.mra", "new update1!"); }, atOnce},
    // A scanner holding a staged copy as it is taken away is waited for:
    // no temporary as large as the archive is left behind.
    {"one byte changed, a staged copy held as it is discarded",
     [] {
       sim::AddFile("data\\pac\\bn.mra", "new bN");
       sim::FailCall(sim::Op::kDeleteOpenFile, 1, PLAT_ERROR_SHARING_VIOLATION);
     },
     afterYes},
    {"no manifest built in: only there or not, as before",
     [] {
       SetManifest(nullptr);
       sim::AddFile("data\\pac\\bn.mra", "new b");
     },
     updated},
};

class APackageUnlikeItsManifestChangesNothing : public PackageTest, public ::testing::WithParamInterface<APackageUnlikeItsManifestChangesNothingRow> {};

TEST_P(APackageUnlikeItsManifestChangesNothing, Row) {
  const APackageUnlikeItsManifestChangesNothingRow &r = GetParam();
  ArrangeTypical();
  r.damage();
  const sim::Snapshot before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows(r.boxes)) << r.what;
  if (r.boxes.back().caption != SuccessBox().caption) {
    EXPECT_EQ(before, sim::TakeSnapshot()) << r.what;  // no temporary left either
    EXPECT_EQ(r.boxes.size() == 1 ? 0 : kPackageFileCount, sim::Calls(sim::Op::kCreateNewFile)) << r.what;
  }
  EXPECT_EQ(0, sim::OpenHandles()) << r.what;
}
INSTANTIATE_TEST_SUITE_P(PackageTest, APackageUnlikeItsManifestChangesNothing, ::testing::ValuesIn(kAPackageUnlikeItsManifestChangesNothingRows), RowName<APackageUnlikeItsManifestChangesNothingRow>);


TEST_F(PackageTest, WithAManifestAFolderIsNoPackageFile) {
  // Even where the manifest records an empty file, whose size a folder shares.
  sim::Reset();
  MakePackage();
  sim::AddFile("data\\inst.ini", "");
  SetManifest(ManifestOfPackage());
  ArrangeFolderForInstIni();
  EXPECT_TRUE(RunUpdateShows({PackageIncompleteBox()}));
}

TEST_F(PackageTest, ContentIsReadInBlocksToTheLastByte) {
  // Two whole blocks of the check's and a last block of one byte.
  std::string big(2 * 65536 + 1, 'b');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = (char)('a' + i % 26);
  for (bool damaged : {false, true}) {
    ArrangeTypical();
    sim::AddFile("data\\pac\\bn.mra", big);
    SetManifest(ManifestOfPackage());
    if (damaged) sim::AddFile("data\\pac\\bn.mra", big.substr(0, big.size() - 1) + "!");
    EXPECT_TRUE(RunUpdateShows({FirstConfirmBox(), SecondConfirmBox(),
                                damaged ? PackageIncompleteBox() : SuccessBox()}))
        << damaged;
    EXPECT_EQ(damaged ? "old bn" : big, sim::Content(Target("pac\\bn.mra"))) << damaged;
    // inst.ini in one block and its end, bn.mra in three and its end.
    EXPECT_GE(sim::Calls(sim::Op::kReadFile), 2 + 4) << damaged;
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
