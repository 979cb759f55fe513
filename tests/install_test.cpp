// The install: each package file staged beside its target through a handle
// of its own, the staged bytes checked against the manifest, then every
// file switched into its name through that handle; what stands at a
// temporary's name, files held for a moment or for good, other programs
// that step in between creation and switch, and a package changed while
// the run goes on.
#include "tests/fixture.h"

#include "common/held_folders.h"
#include "driver/updater.h"
#include "platform/platform.h"

namespace {

const std::vector<ExpectedBox> kUpdated = {FirstConfirmBox(), SecondConfirmBox(), SuccessBox()};
const std::vector<ExpectedBox> kSomeKept = {FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()};
const std::vector<ExpectedBox> kRefused = {FirstConfirmBox(), SecondConfirmBox(),
                                           PackageIncompleteBox()};

std::string Source(int i) { return kPackageFiles[i].source; }
std::string Target(int i) { return std::string(kInstallDir) + kPackageFiles[i].target; }
std::string Temporary(int i) { return std::string(kInstallDir) + kPackageFiles[i].temporary; }

// The game's archive, which the tests step in on.
const int kArchive = FileOfRole(kRoleArchive);
// An update archive, which the installation lacks before the update.
const int kUpdateArchive = FileOfRole(kRoleUpdateArchive);

// Every file replaced but file i (none left out for -1).
std::vector<bool> AllBut(int i) {
  std::vector<bool> replaced(kPackageFileCount, true);
  if (i >= 0) replaced[i] = false;
  return replaced;
}

const unsigned long kPlainAttributes = PLAT_FILE_ATTRIBUTE_ARCHIVE;
const char kVictim[] = "C:\\Users\\player\\victim.txt";

// A snapshot without package file i, where a test changes it on purpose.
sim::Snapshot WithoutPackageFile(sim::Snapshot s, int i) {
  s.erase("C:\\work\\" + std::string(Source(i)));
  return s;
}

// The calls of a clean typical run from the first staged file's creation
// to the last switch's check, by their place in the call log.
struct Window {
  int first = 0, last = 0;
};

class InstallTest : public TypicalUpdateTest {
 protected:
  // Which installation files hold the package's bytes now.
  std::vector<bool> Replaced() {
    std::vector<bool> replaced;
    for (int i = 0; i < kPackageFileCount; ++i)
      replaced.push_back(sim::Exists(Target(i)) && sim::Content(Target(i)) == sim::Content(Source(i)));
    return replaced;
  }

  // Runs the typical update once, clean, and finds the window in its log.
  Window CleanRunWindow() {
    EXPECT_TRUE(RunUpdateShows(kUpdated));
    const std::vector<std::string> calls = sim::CallLog();
    Window w;
    for (size_t n = 0; n < calls.size(); ++n) {
      if (calls[n] == "CreateNewFile" && !w.first) w.first = (int)n + 1;
      if (calls[n] == "RenameFile") w.last = (int)n + 2;  // and its check after
    }
    EXPECT_GT(w.first, 0);
    EXPECT_GT(w.last, w.first);
    ArrangeTypical();
    return w;
  }

  // The player's file outside the game: read-only, as one a link could
  // otherwise reach.
  void PlantVictim() { sim::AddFile(kVictim, "the player's own", PLAT_FILE_ATTRIBUTE_READONLY); }
  ::testing::AssertionResult VictimUntouched() {
    if (!sim::Exists(kVictim)) return ::testing::AssertionFailure() << "the victim is gone";
    if (sim::Content(kVictim) != "the player's own" ||
        sim::Attributes(kVictim) != PLAT_FILE_ATTRIBUTE_READONLY)
      return ::testing::AssertionFailure() << "the victim changed";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(InstallTest, EachFileIsStagedAndCheckedBeforeAnyNameSwitches) {
  // Every write, flush and read of the package (each block hashed as it
  // is read) comes before the first switch, and the package is read once.
  EXPECT_TRUE(RunUpdateShows(kUpdated));
  const std::vector<std::string> calls = sim::CallLog();
  size_t lastCheck = 0, firstSwitch = calls.size(), lastFlush = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == "ReadFile") lastCheck = i;
    if (calls[i] == "FlushFile") lastFlush = i;
    if (calls[i] == "RenameFile" && firstSwitch == calls.size()) firstSwitch = i;
  }
  EXPECT_LT(lastFlush, firstSwitch);
  EXPECT_LT(lastCheck, firstSwitch);
  EXPECT_EQ(1, sim::Calls(sim::Op::kOpenForRead));  // the archive test
  EXPECT_EQ(kPackageFileCount, sim::Calls(sim::Op::kOpenForCopy));  // then each package file once
  EXPECT_EQ(std::vector<bool>(kPackageFileCount, true), Replaced());
  for (int i = 0; i < kPackageFileCount; ++i) EXPECT_EQ(kPlainAttributes, sim::Attributes(Target(i)));
  EXPECT_FALSE(TemporaryLeft());
}

// A package from a disc, a read-only share or an unpacker that keeps
// attributes: the installed files are plain files all the same, so the
// next run, or the next update, can replace them.
TEST_F(InstallTest, PackageAttributesNeverReachTheInstallation) {
  for (unsigned long attributes :
       {PLAT_FILE_ATTRIBUTE_READONLY, PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM,
        PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM}) {
    ArrangeTypical();
    for (const PackageFile &file : kPackageFiles) sim::SetAttributes(file.source, attributes);
    EXPECT_TRUE(RunUpdateShows(kUpdated)) << attributes;
    for (int i = 0; i < kPackageFileCount; ++i)
      EXPECT_EQ(kPlainAttributes, sim::Attributes(Target(i))) << attributes << " " << kPackageFiles[i].target;
    sim::NextRun();
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
    EXPECT_TRUE(RunUpdateShows(kUpdated)) << "second run, " << attributes;
    EXPECT_FALSE(TemporaryLeft()) << attributes;
  }
}

// Whatever stands at a temporary's name before the run: a leftover is
// removed, read-only or not; a link is never followed, and its file is
// left whole where it is; what cannot be cleared keeps that file old.
struct WhatStandsAtATemporarysNameRow {
  const char *what;
  std::function<void(const std::string &)> plant;
  bool cleared;  // the file goes in; otherwise it is kept and the entry left
  bool held = false;  // waited for
  unsigned share = 0;  // held with this sharing
};
const WhatStandsAtATemporarysNameRow kWhatStandsAtATemporarysNameRows[] = {
    {"a leftover", [](const std::string &p) { sim::AddFile(p, "half"); }, true},
    {"a read-only leftover",
     [](const std::string &p) { sim::AddFile(p, "half", PLAT_FILE_ATTRIBUTE_READONLY); }, true},
    {"a hidden system leftover",
     [](const std::string &p) {
       sim::AddFile(p, "half", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM);
     },
     true},
    {"an empty folder", [](const std::string &p) { sim::AddFolder(p); }, true},
    {"a folder with a file in it", [](const std::string &p) { sim::AddFile(p + "\\x", "x"); },
     false},
    {"a symbolic link", [](const std::string &p) { sim::AddSymbolicLink(p, kVictim); }, false},
    {"a symbolic link to nowhere",
     [](const std::string &p) { sim::AddSymbolicLink(p, "C:\\Users\\player\\gone.txt"); }, false},
    {"a hard link", [](const std::string &p) { sim::AddHardLink(p, kVictim); }, false},
    // Held from its clearing on, for a moment: without delete sharing it
    // cannot be cleared; sharing deletion, its name stays taken, cleared,
    // until the scanner lets go.
    {"a held leftover that lets go", [](const std::string &p) { sim::AddFile(p, "half"); }, true,
     true, sim::kShareRead},
    {"a leftover a scanner holds sharing deletion, then lets go",
     [](const std::string &p) { sim::AddFile(p, "half"); }, true, true,
     sim::kShareRead | sim::kShareWrite | sim::kShareDelete},
};

class WhatStandsAtATemporarysName : public InstallTest, public ::testing::WithParamInterface<WhatStandsAtATemporarysNameRow> {};

TEST_P(WhatStandsAtATemporarysName, Row) {
  const WhatStandsAtATemporarysNameRow &r = GetParam();
  for (int i = 0; i < kPackageFileCount; ++i) {
    SCOPED_TRACE(std::string(r.what) + " at " + kPackageFiles[i].temporary);
    ArrangeTypical();
    PlantVictim();
    r.plant(Temporary(i));
    int clearings = 0;
    sim::OnCall([&](const char *call) {  // its own clearing is the (i+1)th
      if (r.held && std::string(call) == "RemoveEntry" && ++clearings == i + 1) {
        EXPECT_TRUE(sim::HoldFile(Temporary(i), r.share, 12));
      }
    });
    const sim::Snapshot before = sim::TakeSnapshot();
    EXPECT_TRUE(RunUpdateShows(r.cleared ? kUpdated : kSomeKept));
    sim::OnCall(nullptr);
    std::vector<bool> replaced(kPackageFileCount, true);
    replaced[i] = r.cleared;
    EXPECT_EQ(replaced, Replaced());
    EXPECT_TRUE(VictimUntouched());
    // Only a holder is waited for, and nothing is made at a name that
    // could not be cleared.
    EXPECT_EQ(r.held, sim::SleptMilliseconds() > 0);
    if (r.cleared) {
      EXPECT_FALSE(TemporaryLeft());
    } else {
      EXPECT_EQ(kPackageFileCount - 1, sim::Calls(sim::Op::kCreateNewFile));
      const sim::Snapshot after = sim::TakeSnapshot();
      EXPECT_TRUE(before.at(Temporary(i)) == after.at(Temporary(i)));  // left as it stood
      EXPECT_EQ(before.count(Target(i)), after.count(Target(i)));
      if (before.count(Target(i))) {
        EXPECT_TRUE(before.at(Target(i)) == after.at(Target(i)));
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(InstallTest, WhatStandsAtATemporarysName, ::testing::ValuesIn(kWhatStandsAtATemporarysNameRows), RowName<WhatStandsAtATemporarysNameRow>);


// An entry that appears at the name between its clearing and the creation
// is not written over, nor through: only a new file is made.
TEST_F(InstallTest, AnEntryAppearingAtTheNameIsNeverWrittenOnto) {
  for (bool asLink : {false, true}) {
    ArrangeTypical();
    PlantVictim();
    int creations = 0;
    sim::OnCall([&](const char *call) {  // as the second creation begins
      if (std::string(call) != "CreateNewFile" || ++creations != 2) return;
      if (asLink) sim::AddSymbolicLink(Temporary(1), kVictim);
      else sim::AddFile(Temporary(1), "someone else's");
    });
    EXPECT_TRUE(RunUpdateShows(kSomeKept)) << asLink;
    sim::OnCall(nullptr);
    EXPECT_EQ(AllBut(1), Replaced()) << asLink;  // the second file's
    EXPECT_TRUE(VictimUntouched()) << asLink;
    EXPECT_TRUE(sim::Exists(Temporary(1))) << "not ours to take away, " << asLink;
  }
}

// From a staged file's creation to its switch, at every call of that
// window, another program puts its own file, or a link to the player's
// file, at each temporary's name.
// - A Windows program is refused every time (the handle shares reading
//   alone), and the package's bytes go in with no wait.
// - A program that ignores Windows' sharing (a Linux program beside Wine)
//   gets its swap; it is seen by the file's identity before and after the
//   switch, that file is staged again, and never is a success box shown
//   over bytes that were not checked.
// Either way what the link leads to is never touched.
TEST_F(InstallTest, AStagedFileSwappedBetweenItsCreationAndItsSwitch) {
  const Window w = CleanRunWindow();
  int refused = 0, outside = 0, restaged = 0;
  for (bool ignoresSharing : {false, true}) {
    for (bool asLink : {false, true}) {
      for (int file = 0; file < kPackageFileCount; ++file) {
        for (int at = w.first; at <= w.last; ++at) {
          SCOPED_TRACE(std::string(ignoresSharing ? "from outside Windows, " : "by a Windows program, ") +
                       (asLink ? "a link" : "a file") + " at " + kPackageFiles[file].temporary + " in call " +
                       std::to_string(at));
          ArrangeTypical();
          PlantVictim();
          const std::string released = sim::Content(Source(file));
          int call = 0;
          bool tried = false, swapped = false;
          sim::OnCall([&](const char *) {
            if (++call != at || !sim::Exists(Temporary(file))) return;
            tried = true;
            if (ignoresSharing) {
              if (asLink) sim::AddSymbolicLink(Temporary(file), kVictim);
              else sim::AddFile(Temporary(file), "someone else's");
              swapped = true;
            } else {
              swapped = asLink ? sim::ReplaceWithLink(Temporary(file), kVictim)
                               : sim::Replace(Temporary(file), "someone else's");
              EXPECT_FALSE(swapped) << "a staged file open through its handle was replaced";
              refused += !swapped;
            }
          });
          const int result = RunUpdate();
          sim::OnCall(nullptr);
          const std::vector<sim::Box> &boxes = sim::Boxes();
          ASSERT_EQ(3u, boxes.size());
          const bool success = boxes[2].caption == Cp932(SuccessBox().caption);
          EXPECT_TRUE(success || (ignoresSharing && boxes[2].caption == Cp932(CopyFailedBox().caption)));
          EXPECT_EQ(success ? 0 : -1, result);
          if (success) {
            EXPECT_EQ(std::vector<bool>(kPackageFileCount, true), Replaced());
          }
          EXPECT_TRUE(VictimUntouched());
          // The file is the release's or, kept, never the link's file.
          EXPECT_TRUE(sim::Content(Target(file)) == released || !success);
          if (!ignoresSharing) {
            EXPECT_FALSE(TemporaryLeft());
            if (tried) {
              EXPECT_EQ(0u, sim::SleptMilliseconds());
            }
          }
          outside += ignoresSharing && swapped;
          restaged += ignoresSharing && swapped && success;
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(restaged, 0);
  RecordProperty("swaps_refused", refused);
  RecordProperty("outside_swaps", outside);
  RecordProperty("outside_swaps_restaged", restaged);
}

// Another name given to a staged file (a hard link a Windows program may
// make, needing no sharing), at any call of the window: the file goes in
// with one name all the same, staged again where the second name came
// before its switch, and no installation file has two names at any call.
TEST_F(InstallTest, AStagedFileGivenASecondNameIsStagedAgain) {
  const Window w = CleanRunWindow();
  const std::string outside = "C:\\Users\\player\\second.name";
  int linked = 0;
  for (int file = 0; file < kPackageFileCount; ++file) {
    for (int at = w.first; at <= w.last; ++at) {
      SCOPED_TRACE(std::string(kPackageFiles[file].temporary) + " in call " + std::to_string(at));
      ArrangeTypical();
      sim::AddFolder("C:\\Users\\player");
      int call = 0;
      bool race = false, twoNames = false;
      sim::OnCall([&](const char *name) {
        if (++call == at && sim::Exists(Temporary(file)) && !sim::Exists(outside)) {
          sim::AddHardLink(outside, Temporary(file));
          ++linked;
          // A name given after the switch's last check, as it renames:
          // no check can come between.
          race = std::string(name) == "RenameFile";
        }
        for (int i = 0; i < kPackageFileCount; ++i) twoNames = twoNames || sim::Names(Target(i)) > 1;
      });
      EXPECT_TRUE(RunUpdateShows(kUpdated));
      sim::OnCall(nullptr);
      // An installation file never takes a second name with it.
      EXPECT_TRUE(!twoNames || race);
      EXPECT_EQ(std::vector<bool>(kPackageFileCount, true), Replaced());
      for (int i = 0; i < kPackageFileCount; ++i) EXPECT_EQ(1, sim::Names(Target(i))) << kPackageFiles[i].target;
      EXPECT_FALSE(TemporaryLeft());
    }
  }
  EXPECT_GT(linked, 0);
}

// A second name given to a new file before a byte is written: none of the
// package's bytes ever reach the file, which the other name keeps.
TEST_F(InstallTest, NothingIsWrittenIntoANewFileGivenASecondName) {
  const std::string outside = "C:\\Users\\player\\second.name";
  sim::AddFolder("C:\\Users\\player");
  int made = 0;
  sim::OnCall([&](const char *call) {  // the call right after bn.mra's temporary is made
    if (std::string(call) == "CreateNewFile") ++made;
    else if (made == 2 && !sim::Exists(outside)) sim::AddHardLink(outside, Temporary(1));
  });
  EXPECT_TRUE(RunUpdateShows(kUpdated));
  sim::OnCall(nullptr);
  EXPECT_TRUE(sim::Exists(outside));
  EXPECT_EQ("", sim::Content(outside));
  EXPECT_EQ(std::vector<bool>(kPackageFileCount, true), Replaced());
}

// An attribute set on a staged file (attributes need no sharing), at any
// call of the window before its switch: staged again, and installed plain.
TEST_F(InstallTest, AStagedFileMadeReadOnlyOrHiddenIsStagedAgain) {
  const Window w = CleanRunWindow();
  int set = 0;
  for (int file = 0; file < kPackageFileCount; ++file) {
    for (int at = w.first; at <= w.last; ++at) {
      SCOPED_TRACE(std::string(kPackageFiles[file].temporary) + " in call " + std::to_string(at));
      ArrangeTypical();
      int call = 0;
      bool renaming = false;
      sim::OnCall([&](const char *name) {
        if (std::string(name) == "RenameFile") renaming = true;  // its switch under way: the player's from now
        if (++call != at || renaming || !sim::Exists(Temporary(file))) return;
        sim::SetAttributes(Temporary(file), PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN);
        ++set;
      });
      EXPECT_TRUE(RunUpdateShows(kUpdated));
      sim::OnCall(nullptr);
      for (int i = 0; i < kPackageFileCount; ++i) EXPECT_EQ(kPlainAttributes, sim::Attributes(Target(i)));
      EXPECT_FALSE(TemporaryLeft());
    }
  }
  EXPECT_GT(set, 0);
}

// Bytes added to a staged file by a program that ignores its sharing, once
// it is written: its size is no longer what was written and hashed, and
// it is staged again.
TEST_F(InstallTest, BytesAddedToAStagedFileFromOutsideAreSeen) {
  int flushes = 0;
  sim::OnCall([&](const char *call) {
    if (std::string(call) == "FlushFile" && ++flushes == 2)
      sim::Overwrite(Temporary(1), sim::Content(Source(1)) + "!");
  });
  EXPECT_TRUE(RunUpdateShows(kUpdated));
  sim::OnCall(nullptr);
  EXPECT_EQ(std::vector<bool>(kPackageFileCount, true), Replaced());
  EXPECT_EQ(kPackageFileCount + 1, sim::Calls(sim::Op::kCreateNewFile));
}

// How often a file is staged again when another program keeps stepping
// in, and that a copy staged again is checked again.
struct AFileSteppedInOnAgainAndAgainIsKeptOldRow {
  const char *what;
  std::function<void()> arrange;
  int stagingsOfBn;
};
const AFileSteppedInOnAgainAndAgainIsKeptOldRow kAFileSteppedInOnAgainAndAgainIsKeptOldRows[] = {
    // Every staged bn.mra swapped as its switch begins: three tries.
    {"swapped before every switch",
     [] {
       sim::OnCall([](const char *call) {
         if (std::string(call) == "GetEntryInfo" && sim::Exists(Temporary(kArchive)) &&
             sim::Content(Temporary(kArchive)) != "someone else's")
           sim::AddFile(Temporary(kArchive), "someone else's");
       });
     },
     3},
    // Given a second name as soon as each is made: three tries.
    {"a second name for every new bn.mra",
     [] {
       sim::OnCall([](const char *call) {
         static int made;
         if (std::string(call) == "GetFileInfo" && sim::Exists(Temporary(kArchive)) &&
             !sim::Exists("C:\\Users\\player\\" + std::to_string(made))) {
           sim::AddFolder("C:\\Users\\player");
           sim::AddHardLink("C:\\Users\\player\\" + std::to_string(made++), Temporary(kArchive));
         }
       });
     },
     3},
    // Swapped once, and the package file with it: the copy staged again
    // holds other bytes, and is never installed.
    {"staged again from a package changed meanwhile",
     [] {
       sim::OnCall([](const char *call) {
         static bool renamed, swapped;
         renamed = renamed || std::string(call) == "RenameFile";
         if (std::string(call) != "GetEntryInfo" || !renamed || swapped) return;
         swapped = true;  // once inst.ini has switched, before bn.mra's switch
         sim::AddFile(Temporary(kArchive), "someone else's");
         sim::AddFile(Source(kArchive), "new bN");
       });
     },
     2},
    // Swapped once, and the package file cut short meanwhile: the copy
    // staged again is short, and never installed.
    {"staged again from a package cut short meanwhile",
     [] {
       sim::OnCall([](const char *call) {
         static bool renamed, swapped;
         renamed = renamed || std::string(call) == "RenameFile";
         if (std::string(call) != "GetEntryInfo" || !renamed || swapped) return;
         swapped = true;
         sim::AddFile(Temporary(kArchive), "someone else's");
         sim::AddFile(Source(kArchive), "new b");
       });
     },
     2},
};

class AFileSteppedInOnAgainAndAgainIsKeptOld : public InstallTest, public ::testing::WithParamInterface<AFileSteppedInOnAgainAndAgainIsKeptOldRow> {};

TEST_P(AFileSteppedInOnAgainAndAgainIsKeptOld, Row) {
  const AFileSteppedInOnAgainAndAgainIsKeptOldRow &r = GetParam();
  ArrangeTypical();
  r.arrange();
  sim::TraceCalls();
  const sim::Snapshot before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows(kSomeKept)) << r.what;
  sim::OnCall(nullptr);
  int stagings = 0;
  const std::string archiveStaged = std::string(" \"") + NameInFolder(kPackageFiles[kArchive].temporary) + "\" -> file";
  for (const std::string &line : sim::CallTrace())
    if (line.rfind("CreateNewFile ", 0) == 0 && line.find(archiveStaged) != std::string::npos)
      ++stagings;
  EXPECT_EQ(r.stagingsOfBn, stagings) << r.what;
  EXPECT_EQ(AllBut(kArchive), Replaced()) << r.what;
  EXPECT_EQ("old bn", sim::Content(Target(kArchive))) << r.what;  // seen before its switch: kept as it was
  EXPECT_EQ(0, sim::OpenHandles()) << r.what;
}
INSTANTIATE_TEST_SUITE_P(InstallTest, AFileSteppedInOnAgainAndAgainIsKeptOld, ::testing::ValuesIn(kAFileSteppedInOnAgainAndAgainIsKeptOldRows), RowName<AFileSteppedInOnAgainAndAgainIsKeptOldRow>);


// A new file that cannot be made for a reason other than a holder (its
// folder gone, say) keeps that file old at once.
TEST_F(InstallTest, ANewFileThatCannotBeMadeKeepsItsFileOld) {
  sim::FailCall(sim::Op::kCreateNewFile, 2, PLAT_ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(RunUpdateShows(kSomeKept));
  EXPECT_EQ(AllBut(1), Replaced());  // the second file's
  EXPECT_EQ(0u, sim::SleptMilliseconds());
  EXPECT_FALSE(TemporaryLeft());
}

// A scanner opens a staged file the moment it appears, at any call of the
// window, in any share mode: Windows lets it read, sharing everything, or
// refuses it; either way the package goes in, unwaited for.
TEST_F(InstallTest, AScannerOpeningAStagedFileAtAnyStep) {
  const Window w = CleanRunWindow();
  const unsigned modes[] = {sim::kShareNone, sim::kShareRead, sim::kShareRead | sim::kShareWrite,
                            sim::kShareRead | sim::kShareWrite | sim::kShareDelete};
  int held = 0;
  for (unsigned share : modes) {
    for (int file = 0; file < kPackageFileCount; ++file) {
      for (int at = w.first; at <= w.last; ++at) {
        SCOPED_TRACE("share " + std::to_string(share) + " at " + kPackageFiles[file].temporary +
                     " in call " + std::to_string(at));
        ArrangeTypical();
        int call = 0;
        sim::OnCall([&](const char *) {
          if (++call == at && sim::Exists(Temporary(file)) && sim::HoldFile(Temporary(file), share, 25))
            ++held;
        });
        EXPECT_TRUE(RunUpdateShows(kUpdated));
        sim::OnCall(nullptr);
        EXPECT_EQ(std::vector<bool>(kPackageFileCount, true), Replaced());
        EXPECT_FALSE(TemporaryLeft());
        EXPECT_EQ(0u, sim::SleptMilliseconds());
      }
    }
  }
  EXPECT_GT(held, 0);
  RecordProperty("scanner_runs", (int)(sizeof modes / sizeof modes[0]) * kPackageFileCount * (w.last - w.first + 1));
  RecordProperty("scanner_holds", held);
}

// A file held for a moment (a scan, an index, a preview) is waited for; one
// held for good keeps its old content after a bounded wait, and the
// others go in.
struct FilesHeldForAMomentAreWaitedForRow {
  const char *what;
  std::function<void()> hold;
  bool waits;    // the run waits at all
  int kept;      // the file kept old, or -1
};
const FilesHeldForAMomentAreWaitedForRow kFilesHeldForAMomentAreWaitedForRows[] = {
    {"a target open for reading, let go", [] { sim::HoldFile(Target(kArchive), sim::kShareRead, 100); }, true, -1},
    {"a target open sharing everything, let go",
     [] { sim::HoldFile(Target(kArchive), sim::kShareRead | sim::kShareWrite | sim::kShareDelete, 100); },
     true, -1},
    {"a target open for good", [] { sim::HoldFile(Target(kArchive), sim::kShareRead); }, true, kArchive},
    {"a package file held without read sharing, let go",
     [] { sim::HoldFile(Source(kUpdateArchive), sim::kShareWrite, 70); }, true, -1},
    {"a package file held for good", [] { sim::HoldFile(Source(kUpdateArchive), sim::kShareNone); }, true, kUpdateArchive},
    {"a package file unreadable", [] { sim::DenyRead(Source(0)); }, true, 0},
    {"a package file held sharing reading", [] { sim::HoldFile(Source(kUpdateArchive), sim::kShareRead); },
     false, -1},
    {"a staged file that can never be flushed",
     [] {
       for (int n = 1; n <= 10; ++n) sim::FailCall(sim::Op::kFlushFile, n);
     },
     true, 0},
};

class FilesHeldForAMomentAreWaitedFor : public InstallTest, public ::testing::WithParamInterface<FilesHeldForAMomentAreWaitedForRow> {};

TEST_P(FilesHeldForAMomentAreWaitedFor, Row) {
  const FilesHeldForAMomentAreWaitedForRow &r = GetParam();
  ArrangeTypical();
  r.hold();
  const sim::Snapshot before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows(r.kept < 0 ? kUpdated : kSomeKept)) << r.what;
  std::vector<bool> replaced(kPackageFileCount, true);
  if (r.kept >= 0) replaced[r.kept] = false;
  EXPECT_EQ(replaced, Replaced()) << r.what;
  if (r.kept >= 0 && before.count(Target(r.kept))) {
    EXPECT_TRUE(before.at(Target(r.kept)) == sim::TakeSnapshot().at(Target(r.kept))) << r.what;
  }
  EXPECT_EQ(r.waits, sim::SleptMilliseconds() > 0) << r.what;
  // A file held for good is waited for 5 s in all, then given up.
  EXPECT_EQ(r.kept >= 0 ? 5000u : 0u, r.kept >= 0 ? sim::SleptMilliseconds() : 0u) << r.what;
  EXPECT_FALSE(TemporaryLeft()) << r.what;
  EXPECT_TRUE(sim::List(std::string(kInstallDir) + "save").empty()) << r.what;
}
INSTANTIATE_TEST_SUITE_P(InstallTest, FilesHeldForAMomentAreWaitedFor, ::testing::ValuesIn(kFilesHeldForAMomentAreWaitedForRows), RowName<FilesHeldForAMomentAreWaitedForRow>);


TEST_F(InstallTest, EachFileHeldForGoodWaitsItsOwnBoundedTime) {
  for (int i = 0; i < kPackageFileCount; ++i) sim::HoldFile(Source(i), sim::kShareNone);
  sim::TraceCalls();
  EXPECT_TRUE(RunUpdateShows(kSomeKept));
  EXPECT_EQ(kPackageFileCount * 5000u, sim::SleptMilliseconds());
  EXPECT_EQ(std::vector<bool>(kPackageFileCount, false), Replaced());
  // 50 ms, each wait twice the last up to 1 s, until 5 s in all.
  std::vector<std::string> waits;
  for (const std::string &line : sim::CallTrace())
    if (line.compare(0, 6, "Sleep ") == 0) waits.push_back(line.substr(6));
  const std::vector<std::string> one = {"50", "100", "200", "400", "800", "1000", "1000", "1000", "450"};
  std::vector<std::string> each;
  for (int i = 0; i < kPackageFileCount; ++i) each.insert(each.end(), one.begin(), one.end());
  EXPECT_EQ(each, waits);
}

// The room a run needs: every new file beside the old ones at once.
TEST_F(InstallTest, RoomForTheWholePackageBesideTheInstallation) {
  size_t package = 0;
  for (const PackageFile &file : kPackageFiles) package += sim::Content(file.source).size();
  for (size_t lacking : {0, 1}) {
    ArrangeTypical();
    sim::SetVolumeCapacity("C:", sim::UsedSpace("C:") + package - lacking);
    EXPECT_TRUE(RunUpdateShows(lacking ? kSomeKept : kUpdated)) << lacking;
    EXPECT_EQ(AllBut(lacking ? kPackageFileCount - 1 : -1), Replaced()) << lacking;  // the last one lacks room
    EXPECT_FALSE(TemporaryLeft()) << lacking;
    EXPECT_EQ(0u, sim::SleptMilliseconds()) << "a full disk is not waited for";
  }
}

// The bytes installed are the bytes checked. A package file replaced while
// the run goes on (by another process of the player's, say) is either
// caught in the staged copy, or too late to matter.
struct APackageFileReplacedDuringTheRunRow {
  const char *what;
  const char *call;  // the swap happens as this call begins
  int occurrence;
  bool caught;  // the staged copy has the other bytes: refused, nothing changed
};
const APackageFileReplacedDuringTheRunRow kAPackageFileReplacedDuringTheRunRows[] = {
    {"after the second Yes", "RemoveEntry", 1, true},
    {"once its own copy is made", "FlushFile", 3, false},
    {"after the staged files are checked", "RenameFile", 1, false},
};

class APackageFileReplacedDuringTheRun : public InstallTest, public ::testing::WithParamInterface<APackageFileReplacedDuringTheRunRow> {};

TEST_P(APackageFileReplacedDuringTheRun, Row) {
  const APackageFileReplacedDuringTheRunRow &r = GetParam();
  for (bool sameSize : {true, false}) {
    SCOPED_TRACE(std::string(r.what) + (sameSize ? ", same size" : ", another size"));
    ArrangeTypical();
    const std::string released = sim::Content(Source(2));
    const sim::Snapshot before = sim::TakeSnapshot();
    int seen = 0;
    sim::OnCall([&](const char *call) {
      if (std::string(call) == r.call && ++seen == r.occurrence)
        sim::AddFile(Source(2), sameSize ? std::string(released.size(), '!') : "other bytes");
    });
    EXPECT_TRUE(RunUpdateShows(r.caught ? kRefused : kUpdated));
    sim::OnCall(nullptr);
    EXPECT_GE(seen, r.occurrence);
    if (r.caught) {
      EXPECT_EQ(WithoutPackageFile(before, 2), WithoutPackageFile(sim::TakeSnapshot(), 2));
    } else {
      EXPECT_EQ(released, sim::Content(Target(2)));
      EXPECT_FALSE(TemporaryLeft());
    }
  }
}
INSTANTIATE_TEST_SUITE_P(InstallTest, APackageFileReplacedDuringTheRun, ::testing::ValuesIn(kAPackageFileReplacedDuringTheRunRows), RowName<APackageFileReplacedDuringTheRunRow>);


// What the staged copy holds decides, with the sizes checked before the
// questions as well: the updater hashes the bytes itself, so no system or
// session setting can make it go by the sizes alone.
struct AStagedCopyUnlikeTheManifestChangesNothingRow {
  const char *what;
  const char *bytes;  // bn.mra's once the second question is answered
};
const AStagedCopyUnlikeTheManifestChangesNothingRow kAStagedCopyUnlikeTheManifestChangesNothingRows[] = {
    {"other bytes of the same size", "new bN"},
    {"cut short", "new b"},
    {"longer", "new bn, longer"},
};

class AStagedCopyUnlikeTheManifestChangesNothing : public InstallTest, public ::testing::WithParamInterface<AStagedCopyUnlikeTheManifestChangesNothingRow> {};

TEST_P(AStagedCopyUnlikeTheManifestChangesNothing, Row) {
  const AStagedCopyUnlikeTheManifestChangesNothingRow &r = GetParam();
  ArrangeTypical();
  const sim::Snapshot before = sim::TakeSnapshot();
  bool swapped = false;
  sim::OnBox([&](const sim::Box &box) {  // as the second question is answered
    if (box.text != Cp932(SecondConfirmBox().text)) return;
    swapped = true;
    sim::AddFile(Source(kArchive), r.bytes);
  });
  EXPECT_TRUE(RunUpdateShows(kRefused)) << r.what;
  sim::OnBox(nullptr);
  EXPECT_TRUE(swapped) << r.what;
  EXPECT_EQ(WithoutPackageFile(before, kArchive), WithoutPackageFile(sim::TakeSnapshot(), kArchive)) << r.what;
}
INSTANTIATE_TEST_SUITE_P(InstallTest, AStagedCopyUnlikeTheManifestChangesNothing, ::testing::ValuesIn(kAStagedCopyUnlikeTheManifestChangesNothingRows), RowName<AStagedCopyUnlikeTheManifestChangesNothingRow>);


// A package file whose information cannot be read, for a reason other
// than another program holding it, is not read at all: that file is kept
// old at once, unwaited, and the others go in.
TEST_F(InstallTest, APackageFileWhoseInformationCannotBeReadIsKeptOldAtOnce) {
  sim::FailCall(sim::Op::kGetFileInfo, 1, PLAT_ERROR_INVALID_HANDLE);  // inst.ini's source
  EXPECT_TRUE(RunUpdateShows(kSomeKept));
  EXPECT_EQ(AllBut(0), Replaced());
  EXPECT_EQ(0u, sim::SleptMilliseconds());
  EXPECT_EQ(0, sim::OpenHandles());
  EXPECT_FALSE(TemporaryLeft());
}

// A package file that is not the package's own ends the staging there: no
// later file is opened or waited for, and nothing changes.
TEST_F(InstallTest, APackageFileRefusedEndsTheStagingAtOnce) {
  sim::AddHardLink("C:\\Users\\player\\inst.ini", Source(0));  // a second name elsewhere
  sim::HoldFile(Source(2), sim::kShareWrite);  // would be waited for, were it staged
  const sim::Snapshot before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows(kRefused));
  EXPECT_EQ(1, sim::Calls(sim::Op::kOpenForCopy));
  EXPECT_EQ(0u, sim::SleptMilliseconds());
  EXPECT_EQ(before, sim::TakeSnapshot());
}

}  // namespace
