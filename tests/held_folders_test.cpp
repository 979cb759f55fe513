// The folders a run works in, held from their checks to its end: no other
// Windows program can rename or replace them meanwhile; one that ignores
// sharing (a Linux program beside Wine) can, and then nothing the updater
// makes, writes, renames or deletes lands outside the folders it checked.
// The package is read as itself, and never past its recorded size.
#include "tests/fixture.h"

#include <algorithm>

#include "driver/updater.h"
#include "platform/platform.h"

namespace {

const std::vector<ExpectedBox> kUpdated = {FirstConfirmBox(), SecondConfirmBox(), SuccessBox()};
const std::vector<ExpectedBox> kSomeKept = {FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()};
const std::vector<ExpectedBox> kRefused = {FirstConfirmBox(), SecondConfirmBox(), PackageIncompleteBox()};

const std::string kDir = kInstallDir;
// Another program's folder, which a link may lead to.
const std::string kOther = "C:\\Users\\player\\other";
const std::string kVictim = "C:\\Users\\player\\victim.txt";

std::string Source(int i) { return kPackageFiles[i].source; }
std::string Temporary(int i) { return kDir + kPackageFiles[i].temporary; }

// Every entry under a folder, as a snapshot holds it.
sim::Snapshot Under(const sim::Snapshot &all, const std::string &folder) {
  sim::Snapshot under;
  for (auto &e : all)
    if (e.first.compare(0, folder.size(), folder) == 0) under.insert(e);
  return under;
}

class HeldFoldersTest : public TypicalUpdateTest {
 protected:
  // Runs during while the player reads the box: the first question comes
  // after every check, before anything changes.
  void WhileShown(const ExpectedBox &shown, std::function<void()> during) {
    const std::string text = Cp932(shown.text);
    sim::OnBox([text, during](const sim::Box &box) {
      if (box.text == text) during();
    });
  }
  void DuringTheQuestions(std::function<void()> during) { WhileShown(FirstConfirmBox(), during); }
  // The other program's folder, holding files of the names the updater
  // works with, and saves.
  void LayOutOther() {
    sim::AddFile(kOther + "\\inst.ini", "their ini");
    sim::AddFile(kOther + "\\pac\\bn.mra", "their bn");
    sim::AddFile(kOther + "\\bn.mra", "their!");  // the size of the package's
    sim::AddFile(kOther + "\\save\\theirs.sd", "their save");
    sim::AddFile(kOther + "\\theirs.sd", "their save");
  }
};

// A Windows program renaming any of the five folders while the player
// reads the questions is refused; the same rename goes through once the
// run has let go.
TEST_F(HeldFoldersTest, NoWindowsProgramCanMoveAFolderTheRunHolds) {
  for (const std::string &folder : {kDir.substr(0, kDir.size() - 1), kDir + "pac", kDir + "save",
                                    std::string("C:\\work\\data"), std::string("C:\\work\\data\\pac")}) {
    ArrangeTypical();
    bool renamed = true;
    DuringTheQuestions([&] { renamed = sim::Rename(folder, folder + ".moved"); });
    EXPECT_TRUE(RunUpdateShows(kUpdated)) << folder;
    EXPECT_FALSE(renamed) << folder;
    EXPECT_TRUE(sim::Rename(folder, folder + ".moved")) << folder << " once the run let go";
  }
}

// A program that ignores sharing renames a held folder away and puts a
// link to its own folder in its place while the player reads the
// questions: nothing is made, replaced or deleted in that folder, and the
// installation keeps each file whole.
const std::string old = "C:\\Games\\Tolvane.old\\";

struct AFolderSwappedForALinkLeavesTheOtherFolderAloneRow {
  const char *what;
  std::string folder;
  std::string leadsTo;
  std::vector<ExpectedBox> boxes;
  std::function<void()> installation;  // what the real installation holds afterwards
};
const AFolderSwappedForALinkLeavesTheOtherFolderAloneRow kAFolderSwappedForALinkLeavesTheOtherFolderAloneRows[] = {
    {"pac", kDir + "pac", kOther + "\\pac", kSomeKept,
     [] {
       EXPECT_EQ("new ini", sim::Content(kDir + "inst.ini"));
       EXPECT_EQ("old bn", sim::Content(kDir + "pac.old\\bn.mra"));
       EXPECT_TRUE(sim::List(kDir + "save").empty());
     }},
    {"the installation folder", kDir.substr(0, kDir.size() - 1), kOther, kSomeKept,
     [] {
       EXPECT_EQ("old ini", sim::Content(old + "inst.ini"));
       EXPECT_EQ("old bn", sim::Content(old + "pac\\bn.mra"));
       EXPECT_EQ(2u, sim::List(old + "save").size());
     }},
    // The copies go in; the saves the first question spoke of stay where
    // they were taken, and the other folder's are never taken for them.
    {"save", kDir + "save", kOther + "\\save", kUpdated,
     [] { EXPECT_EQ(2u, sim::List(kDir + "save.old").size()); }},
};

class AFolderSwappedForALinkLeavesTheOtherFolderAlone : public HeldFoldersTest, public ::testing::WithParamInterface<AFolderSwappedForALinkLeavesTheOtherFolderAloneRow> {};

TEST_P(AFolderSwappedForALinkLeavesTheOtherFolderAlone, Row) {
  const AFolderSwappedForALinkLeavesTheOtherFolderAloneRow &r = GetParam();
  SCOPED_TRACE(r.what);
  ArrangeTypical();
  LayOutOther();
  const sim::Snapshot before = sim::TakeSnapshot();
  DuringTheQuestions([&] {
    sim::Move(r.folder, r.folder + ".old");
    sim::AddSymbolicLink(r.folder, r.leadsTo);
  });
  EXPECT_TRUE(RunUpdateShows(r.boxes));
  EXPECT_EQ(Under(before, kOther), Under(sim::TakeSnapshot(), kOther));
  r.installation();
  EXPECT_EQ(0, sim::OpenHandles());
}
INSTANTIATE_TEST_SUITE_P(HeldFoldersTest, AFolderSwappedForALinkLeavesTheOtherFolderAlone, ::testing::ValuesIn(kAFolderSwappedForALinkLeavesTheOtherFolderAloneRows), RowName<AFolderSwappedForALinkLeavesTheOtherFolderAloneRow>);


// The same swap at each call of a run in turn, from the first question on
// (every folder is held by then; a link at Dir's folder before its hold is
// the installation, followed once): nothing of the package is written into
// the other folder, nothing there changes, nor is anything renamed into the
// real folder once it has moved, but where the swap lands between a
// switch's last checks and its rename, which no check can close (a rename takes
// the target by name; on Windows no program can make the swap, the folder
// being held). The success box only when every switch came before the swap.
struct AFolderSwappedAtAnyCallNeverCountsAsInstalledRow {
  const char *what;
  std::string folder, leadsTo, real;
};
const AFolderSwappedAtAnyCallNeverCountsAsInstalledRow kAFolderSwappedAtAnyCallNeverCountsAsInstalledRows[] = {
    {"pac", kDir + "pac", kOther + "\\pac", kDir + "pac.old"},
    {"pac, for a link to where it went", kDir + "pac", kDir + "pac.old", kDir + "pac.old"},
    {"the installation folder", kDir.substr(0, kDir.size() - 1), kOther, "C:\\Games\\Tolvane.old"},
};

class AFolderSwappedAtAnyCallNeverCountsAsInstalled : public HeldFoldersTest, public ::testing::WithParamInterface<AFolderSwappedAtAnyCallNeverCountsAsInstalledRow> {};

TEST_P(AFolderSwappedAtAnyCallNeverCountsAsInstalled, Row) {
  ArrangeTypical();
  ASSERT_TRUE(RunUpdateShows(kUpdated));
  const std::vector<std::string> log = sim::CallLog();
  const int asked = int(std::find(log.begin(), log.end(), "MessageBox") - log.begin()) + 1;
  const int lastSwitch = int(log.rend() - std::find(log.rbegin(), log.rend(), "RenameFile"));
  ASSERT_LT(asked, lastSwitch);
  // A folder's entries but the updater's own temporaries, which it writes
  // and clears through their handles wherever they are.
  auto namedEntries = [](const std::string &folder) {
    sim::Snapshot entries = Under(sim::TakeSnapshot(), folder);
    for (auto e = entries.begin(); e != entries.end();)
      e = e->first.find("~mrupd") != std::string::npos ? entries.erase(e) : std::next(e);
    return entries;
  };
  const AFolderSwappedAtAnyCallNeverCountsAsInstalledRow &r = GetParam();
  for (int at = asked; at <= (int)log.size(); ++at) {
    SCOPED_TRACE(testing::Message() << r.what << " swapped at call " << at);
    ArrangeTypical();
    LayOutOther();
    const sim::Snapshot other = Under(sim::TakeSnapshot(), kOther);
    sim::Snapshot real;
    int call = 0;
    bool written = false, changed = false;
    bool swapped = false;
    sim::OnCall([&](const char *) {
      if (++call == at) {
        sim::Move(r.folder, r.real);
        sim::AddSymbolicLink(r.folder, r.leadsTo);
        real = namedEntries(r.real);
        swapped = true;
      }
      for (auto &e : Under(sim::TakeSnapshot(), kOther)) {
        auto was = other.find(e.first);
        if (was == other.end())
          written = written || !e.second.content.empty();
        else
          changed = changed || !(was->second == e.second);
      }
    });
    RunUpdate();
    sim::OnCall(nullptr);
    // The switch's last check is of the name's state, then the rename.
    const bool race = log[at - 1] == "RenameFile" || (at < (int)log.size() && log[at] == "RenameFile");
    EXPECT_TRUE(!written || race);
    EXPECT_TRUE(!changed || race);
    if (swapped && !race) {
      EXPECT_EQ(real, namedEntries(r.real));
    }
    const bool success = sim::Boxes().size() == 3 && sim::Boxes()[2].text == Cp932(SuccessBox().text);
    EXPECT_TRUE(!success || at > lastSwitch);
    EXPECT_EQ(0, sim::OpenHandles());
  }
}
INSTANTIATE_TEST_SUITE_P(HeldFoldersTest, AFolderSwappedAtAnyCallNeverCountsAsInstalled, ::testing::ValuesIn(kAFolderSwappedAtAnyCallNeverCountsAsInstalledRows), RowName<AFolderSwappedAtAnyCallNeverCountsAsInstalledRow>);


// A package file that is not the package's own once the questions are
// answered (a link to another file, a file with a second name elsewhere,
// or data\pac swapped for a link to a folder with files of its names):
// never read, the package refused, nothing changed.
struct APackageFileThatIsNotThePackagesOwnIsNeverReadRow {
  const char *what;
  std::function<void()> swap;
};
const APackageFileThatIsNotThePackagesOwnIsNeverReadRow kAPackageFileThatIsNotThePackagesOwnIsNeverReadRows[] = {
    {"a link to another file", [] { sim::AddSymbolicLink(Source(1), kVictim); }},
    {"a second name elsewhere", [] { sim::AddHardLink("C:\\Users\\player\\second", Source(1)); }},
    {"data\\pac a link to another folder",
     [] {
       sim::Move("data\\pac", "data\\pac.old");
       sim::AddSymbolicLink("data\\pac", kOther);
     }},
};

class APackageFileThatIsNotThePackagesOwnIsNeverRead : public HeldFoldersTest, public ::testing::WithParamInterface<APackageFileThatIsNotThePackagesOwnIsNeverReadRow> {};

TEST_P(APackageFileThatIsNotThePackagesOwnIsNeverRead, Row) {
  const APackageFileThatIsNotThePackagesOwnIsNeverReadRow &r = GetParam();
  ArrangeTypical();
  LayOutOther();
  sim::AddFile(kVictim, std::string(kNewContent[1]) + "!", PLAT_FILE_ATTRIBUTE_READONLY);
  WhileShown(SecondConfirmBox(), r.swap);
  const sim::Snapshot before = sim::TakeSnapshot();
  bool read = false;  // the other bytes ever in the installation
  sim::OnCall([&](const char *) {
    for (int i = 0; i < kPackageFileCount; ++i)
      read = read || sim::Content(Temporary(i)).find("!") != std::string::npos ||
             sim::Content(Temporary(i)).find("their") != std::string::npos;
  });
  EXPECT_TRUE(RunUpdateShows(kRefused)) << r.what;
  sim::OnCall(nullptr);
  EXPECT_FALSE(read) << r.what;
  EXPECT_EQ(Under(before, kDir), Under(sim::TakeSnapshot(), kDir)) << r.what;  // saves kept too
}
INSTANTIATE_TEST_SUITE_P(HeldFoldersTest, APackageFileThatIsNotThePackagesOwnIsNeverRead, ::testing::ValuesIn(kAPackageFileThatIsNotThePackagesOwnIsNeverReadRows), RowName<APackageFileThatIsNotThePackagesOwnIsNeverReadRow>);


// A release reads each package file up to its recorded size and the one
// byte that shows it longer, however another program adds to it (from the
// first read on, or once the recorded bytes are read, for a file of a few
// bytes or of exactly one block): the staged copy never holds a byte past
// that size, no read asks for more than a block, and the package is
// refused. Nor can a Windows program write it while it is read.
struct APackageFileIsNeverReadPastItsSizeRow {
  const char *what;
  size_t size;  // of the package file, as recorded
  int from;     // the read from which on it grows
};
const APackageFileIsNeverReadPastItsSizeRow kAPackageFileIsNeverReadPastItsSizeRows[] = {
    {"a few bytes, growing from the first read", 6, 1},
    {"a few bytes, growing once they are read", 6, 2},
    {"one block, growing from the first read", 65536, 1},
    {"one block, growing once it is read", 65536, 2},
};

class APackageFileIsNeverReadPastItsSize : public HeldFoldersTest, public ::testing::WithParamInterface<APackageFileIsNeverReadPastItsSizeRow> {};

TEST_P(APackageFileIsNeverReadPastItsSize, Row) {
  const APackageFileIsNeverReadPastItsSizeRow &r = GetParam();
  SCOPED_TRACE(r.what);
  ArrangeTypical();
  sim::AddFile(Source(1), std::string(r.size, 'b'));
  SetManifest(ManifestOfPackage());
  size_t mostStaged = 0;
  bool othersMayWrite = false;
  int reads = 0;
  sim::TraceCalls();
  sim::OnCall([&](const char *call) {
    if (sim::Exists(Temporary(1))) mostStaged = std::max(mostStaged, sim::Content(Temporary(1)).size());
    if (std::string(call) != "ReadFile" || !sim::Exists(Temporary(1))) return;
    othersMayWrite = othersMayWrite || sim::MayOpenForWriting(Source(1));
    // A program that ignores sharing appends to it.
    if (++reads >= r.from && reads < 50) sim::Overwrite(Source(1), sim::Content(Source(1)) + std::string(70000, 'x'));
  });
  EXPECT_TRUE(RunUpdateShows(kRefused));
  sim::OnCall(nullptr);
  EXPECT_LE(mostStaged, r.size);
  EXPECT_FALSE(othersMayWrite);
  EXPECT_TRUE(sim::MayOpenForWriting(Source(1)));  // once the run let go
  EXPECT_FALSE(TemporaryLeft());
  for (const std::string &line : sim::CallTrace())
    if (line.compare(0, 9, "ReadFile ") == 0) {
      EXPECT_LE(std::stoul(line.substr(9)), 65536u) << line;
    }
}
INSTANTIATE_TEST_SUITE_P(HeldFoldersTest, APackageFileIsNeverReadPastItsSize, ::testing::ValuesIn(kAPackageFileIsNeverReadPastItsSizeRows), RowName<APackageFileIsNeverReadPastItsSizeRow>);


// The package is data itself and its own pac, never a link or junction
// to another folder: the incomplete-package box before any question.
TEST_F(HeldFoldersTest, APackageFolderThatIsALinkIsRefusedBeforeTheQuestions) {
  for (const std::string &folder : {std::string("data"), std::string("data\\pac")}) {
    ArrangeTypical();
    sim::Move(folder, folder + ".real");
    sim::AddSymbolicLink(folder, "C:\\work\\" + folder + ".real");
    const sim::Snapshot before = sim::TakeSnapshot();
    EXPECT_TRUE(RunUpdateShows({PackageIncompleteBox()})) << folder;
    EXPECT_EQ(before, sim::TakeSnapshot()) << folder;
  }
}

// An installation reached through a link, as a game moved to another drive
// is: the folder it leads to is the installation, from the lookup on.
TEST_F(HeldFoldersTest, AnInstallationMovedBehindALinkIsUpdatedWhereItIs) {
  sim::Reset();
  MakeInstallation("D:\\Tolvane\\");
  sim::SetStringValue(kGameKey, "Dir", kDir);
  sim::AddSymbolicLink("C:\\Games\\Tolvane", "D:\\Tolvane");
  MakePackage();
  SetManifest(ManifestOfPackage());
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_TRUE(RunUpdateShows(kUpdated));
  for (int i = 0; i < kPackageFileCount; ++i)
    EXPECT_EQ(kNewContent[i], sim::Content(std::string("D:\\Tolvane\\") + kPackageFiles[i].target));
  EXPECT_TRUE(sim::List("D:\\Tolvane\\save").empty());
}

// Dir is a link, as a junction is when a game moved to another drive, and
// a program of the session points it at its own folder once the run holds
// the installation: every name is looked up in the folder held, never
// through Dir again, and the other folder keeps everything.
TEST_F(HeldFoldersTest, TheLinkAtDirRepointedWhileThePlayerReads) {
  sim::Reset();
  MakeInstallation("D:\\Tolvane\\");
  sim::SetStringValue(kGameKey, "Dir", kDir);
  sim::AddSymbolicLink("C:\\Games\\Tolvane", "D:\\Tolvane");
  MakePackage();
  SetManifest(ManifestOfPackage());
  LayOutOther();
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  const sim::Snapshot before = sim::TakeSnapshot();
  DuringTheQuestions([] {
    sim::Move("C:\\Games\\Tolvane", "C:\\Games\\Tolvane.link");
    sim::AddSymbolicLink("C:\\Games\\Tolvane", kOther);
  });
  EXPECT_TRUE(RunUpdateShows(kUpdated));
  EXPECT_EQ(Under(before, kOther), Under(sim::TakeSnapshot(), kOther));
  for (int i = 0; i < kPackageFileCount; ++i)
    EXPECT_EQ(kNewContent[i], sim::Content(std::string("D:\\Tolvane\\") + kPackageFiles[i].target));
  EXPECT_TRUE(sim::List("D:\\Tolvane\\save").empty());
}

// Dir names C:\Games\Tolvane\; another program's C:\Games\tolvane\ stands
// beside it, in a folder that tells case apart (as any folder does under
// Wine): the installation's own saves go, and nothing of the other folder
// changes.
TEST_F(HeldFoldersTest, AFolderBesideTheInstallationThatDiffersOnlyInCase) {
  sim::Reset();
  sim::TellCaseApart("C:\\Games");
  MakeInstallation();
  const std::string theirs = "C:\\Games\\tolvane\\";
  sim::AddFile(theirs + "inst.ini", "their ini");
  sim::AddFile(theirs + "pac\\bn.mra", "their bn");
  sim::AddFile(theirs + "save\\save01.sd", "their save");
  sim::AddFile(theirs + "save\\SAVE02.SD", "their save");
  MakePackage();
  SetManifest(ManifestOfPackage());
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  const sim::Snapshot before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows(kUpdated));
  EXPECT_EQ(Under(before, theirs), Under(sim::TakeSnapshot(), theirs));
  for (int i = 0; i < kPackageFileCount; ++i)
    EXPECT_EQ(kNewContent[i], sim::Content(kDir + kPackageFiles[i].target));
  EXPECT_TRUE(sim::List(kDir + "save").empty());
}

}  // namespace
