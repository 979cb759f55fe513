// Whole runs: the typical update and the order of its calls, the exit code on every
// ending, and runs where several stages would fail.
#include "tests/fixture.h"

#include <string.h>

#include <algorithm>
#include <set>

#include "common/constants.h"
#include "common/held_folders.h"
#include "common/messages.h"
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

// The longest InstallDir, the one whose instance name fills its buffer:
// 249 bytes, in full or relative to the current folder (C:\work). Every
// file goes in and every save goes, each one name in a folder held, so
// that no full path's length counts.
TEST_F(RunTest, LongestAcceptedFolderIsUpdatedAndPurgedWholly) {
  for (const std::string &dir :
       {"C:\\" + std::string(245, 'd') + "\\", ".\\" + std::string(246, 'r') + "\\"}) {
    SCOPED_TRACE(dir.substr(0, 3) + "... of " + std::to_string(dir.size()) + " bytes");
    sim::Reset();
    MakeInstallation(dir);
    MakePackage();
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
    for (int i = 0; i < kPackageFileCount; ++i) {
      EXPECT_EQ(kNewContent[i], sim::Content(dir + kPackageFiles[i].target));
    }
    EXPECT_TRUE(sim::List(dir + "save").empty());
    EXPECT_FALSE(TemporaryLeft(dir));
  }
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

// The seam calls of the typical run, traced one a line, held to what
// matters rather than to a copy of the log: the stages come in their
// order; nothing changes on disk before the second Yes; every file is
// staged before any name switches, and each staged file is checked where
// it stands before its switch and after it; every file call names a folder
// the run holds and one name in it. What each check prevents is the
// business of the tests of that behaviour. The saves are deleted in the
// order the folder lists them, which is not the sorted one.
TEST_F(RunTest, TypicalRunMakesTheseCallsInThisOrder) {
  MakeInstallation();
  sim::AddFile(std::string(kInstallDir) + "save\\autosave.sd");
  MakePackage();
  SetManifest(ManifestOfPackage());
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  const sim::Snapshot before = sim::TakeSnapshot();
  std::vector<sim::Snapshot> atBoxes;
  sim::OnBox([&](const sim::Box &) { atBoxes.push_back(sim::TakeSnapshot()); });
  sim::TraceCalls();
  EXPECT_EQ(0, UpdaterMain());
  sim::OnBox(nullptr);
  const std::vector<std::string> trace = sim::CallTrace();
  RecordProperty("typical_run_calls", (int)trace.size());
  auto starts = [](const std::string &line, const std::string &call) { return line.rfind(call + " ", 0) == 0; };
  const auto firstBox = std::find_if(trace.begin(), trace.end(), [&](const std::string &line) {
    return starts(line, "MessageBox");
  });
  RecordProperty("calls_before_first_box", (int)(firstBox - trace.begin()));
  std::string whole;
  for (const std::string &line : trace) whole += line + "\n";
  SCOPED_TRACE("the whole log of this run:\n" + whole);

  // Where a call first comes, or the trace's end.
  auto first = [&](const std::string &call, size_t from = 0) {
    for (size_t n = from; n < trace.size(); ++n)
      if (starts(trace[n], call)) return n;
    return trace.size();
  };
  std::vector<size_t> boxes;
  for (size_t n = 0; n < trace.size(); ++n)
    if (starts(trace[n], "MessageBox")) boxes.push_back(n);
  ASSERT_EQ(3u, boxes.size());

  // The stages in their order: the guard, the lookup, the running-game
  // check, the archive test, the package check, the two questions, the
  // install, the purge, the report, the guard let go.
  const std::vector<size_t> stages = {first("CreateMutex"),
                                      first("RegOpenKey"),
                                      first("CreateMutex", first("RegOpenKey")),
                                      first("OpenForRead"),
                                      first("HoldFolder", first("OpenForRead")),
                                      boxes[0],
                                      boxes[1],
                                      first("CreateNewFile"),
                                      first("ListFolder"),
                                      boxes[2],
                                      trace.size() - 1};
  for (size_t n = 0; n < stages.size(); ++n) EXPECT_LT(stages[n], trace.size()) << "stage " << n;
  EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end()));
  EXPECT_TRUE(starts(trace.back(), "CloseHandle")) << "the guard let go last";

  // Nothing on disk changes before the second Yes: not while either
  // question is up, and no call that changes a file comes before.
  ASSERT_EQ(3u, atBoxes.size());
  EXPECT_EQ(before, atBoxes[0]);
  EXPECT_EQ(before, atBoxes[1]);
  for (const char *changing : {"CreateNewFile", "WriteFile", "RenameFile", "DeleteOpenFile", "RemoveEntry"})
    EXPECT_GT(first(changing), boxes[1]) << changing;

  // Every file staged, flushed and closed before the first name switches;
  // each switch checked where its staged file stands, before and after.
  const size_t firstRename = first("RenameFile");
  for (const PackageFile &file : kPackageFiles) {
    SCOPED_TRACE(file.target);
    const std::string temporary = std::string("\"") + NameInFolder(file.temporary) + "\"";
    const std::string name = std::string("\"") + NameInFolder(file.target) + "\"";
    size_t made = trace.size(), renamed = trace.size();
    for (size_t n = 0; n < trace.size(); ++n) {
      if (starts(trace[n], "CreateNewFile") && trace[n].find(temporary) != std::string::npos) made = n;
      if (starts(trace[n], "RenameFile") && trace[n].find(name) != std::string::npos) renamed = n;
    }
    ASSERT_LT(made, firstRename);
    ASSERT_LT(renamed, trace.size());
    ASSERT_GE(renamed, 2u);
    EXPECT_TRUE(starts(trace[renamed - 2], "FileIsAt") && trace[renamed - 2].find(temporary) != std::string::npos);
    EXPECT_TRUE(starts(trace[renamed - 1], "GetEntryInfo") && trace[renamed - 1].find(temporary) != std::string::npos);
    ASSERT_LT(renamed + 2, trace.size());
    EXPECT_TRUE(starts(trace[renamed + 1], "GetEntryInfo") && trace[renamed + 1].find(name) != std::string::npos);
    EXPECT_TRUE(starts(trace[renamed + 2], "FileIsAt") && trace[renamed + 2].find(name) != std::string::npos);
  }
  for (size_t n = first("CreateNewFile"); n < firstRename; ++n) EXPECT_FALSE(starts(trace[n], "RenameFile"));

  // Every file call names a folder the run holds, and one name in it.
  std::set<std::string> held;
  for (const std::string &line : trace)
    if (starts(line, "ReleaseFolder")) held.insert(line.substr(strlen("ReleaseFolder ")));
  EXPECT_EQ(6u, held.size());
  for (const std::string &line : trace) {
    bool fileCall = false;
    for (const char *call : {"HoldFolderIn", "GetEntryInfo", "FileIsAt", "OpenForRead", "OpenForCopy",
                             "CreateNewFile", "RenameFile", "RemoveEntry", "ListFolder"})
      fileCall = fileCall || starts(line, call);
    if (!fileCall) continue;
    const size_t open = line.find(" \""), close = line.find("\" \"", open + 2);
    const size_t nameEnd = close == std::string::npos ? std::string::npos : line.find('"', close + 3);
    if (starts(line, "ListFolder")) {
      EXPECT_TRUE(held.count(line.substr(open + 1, line.find('"', open + 2) - open))) << line;
      continue;
    }
    ASSERT_NE(std::string::npos, nameEnd) << line;
    EXPECT_TRUE(held.count(line.substr(open + 1, close - open))) << line;
    const std::string one = line.substr(close + 3, nameEnd - close - 3);
    EXPECT_EQ(std::string::npos, one.find('\\')) << line;
  }
}

// The box buffer holds every text the updater shows, in code page 932 and
// with its terminator.
TEST_F(RunTest, EveryBoxTextFitsTheMessageBuffer) {
  size_t longest = 0;
  for (const ExpectedBox &box :
       {NotInstalledBox(1), NotInstalledBox(2), NotInstalledBox(3), GameRunningBox(),
        ArchiveLockedBox(), PackageIncompleteBox(), FirstConfirmBox(), SecondConfirmBox(),
        CancelBox(), SuccessBox(), CopyFailedBox()}) {
    longest = std::max(longest, Cp932(box.text).size());
    EXPECT_LT(Cp932(box.caption).size(), (size_t)kCaptionBufferSize);
  }
  EXPECT_LT(longest, (size_t)kMessageBufferSize);
  RecordProperty("longest_box_text", (int)longest);
  RecordProperty("message_buffer_size", (int)kMessageBufferSize);
}

// Every box goes as UTF-16 converted from code page 932, so that a system
// of another language shows the Japanese; on a system without code page
// 932, the same bytes go as they are, and no box is lost.
TEST_F(RunTest, BoxesGoAsUtf16FromCodePage932OrAsTheyAre) {
  for (bool has932 : {true, false}) {
    SCOPED_TRACE(has932 ? "code page 932 there" : "no code page 932");
    ArrangeTypical();
    if (!has932) sim::RemoveCodePage932();
    EXPECT_TRUE(RunUpdateShows({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
    for (const sim::Box &box : sim::Boxes()) EXPECT_EQ(has932, box.wide) << box.caption;
    EXPECT_EQ(has932 ? 0 : 3, sim::Calls(sim::Op::kMessageBoxA));
  }
}

// Faults that each make one stage fail, in the order of the stages.
enum Fault : unsigned {
  kKeyRefusesReading = 1,  // the lookup: error No.1
  kGameRunning = 2,        // the instance probe
  kArchiveHeld = 4,        // the archive-open test
  kNoPackage = 8,          // the package check
  kAnsweredNo = 16,        // the confirmations
  kTargetReadOnly = 32,    // the install: one file not replaced, the run goes on
  kListingFails = 64,      // the purge cannot list the saves
  kAllFaults = 127,
  kStopsBeforeTheCopy = kTargetReadOnly - 1
};

void Apply(unsigned faults) {
  const std::string dir = kInstallDir;
  if (faults & kKeyRefusesReading) sim::AddKey(kGameKey, PLAT_KEY_QUERY_VALUE);
  if (faults & kGameRunning) {
    sim::HoldObject("c::games:tolvane:tolvane.exe", sim::ObjectKind::kMutex);
    sim::AddWindow("c::games:tolvane:tolvane.exe");
  }
  if (faults & kArchiveHeld) sim::HoldFile(dir + "pac\\bn.mra", sim::kShareWrite);
  if (faults & kNoPackage) sim::SetCurrentDir("C:\\Users");
  sim::ScriptAnswers(faults & kAnsweredNo ? std::vector<int>{PLAT_IDNO}
                                          : std::vector<int>{PLAT_IDYES, PLAT_IDYES});
  if (faults & kTargetReadOnly) sim::SetAttributes(dir + "inst.ini", PLAT_FILE_ATTRIBUTE_READONLY);
  if (faults & kListingFails) sim::FailCall(sim::Op::kAlloc, 1);
}

// Only the first failing stage speaks. A file that was not replaced is
// reported at the end, unless the purge's listing failed, which ends the
// run with no box.
std::vector<ExpectedBox> FirstStageSpeaks(unsigned faults) {
  if (faults & kKeyRefusesReading) return {NotInstalledBox(1)};
  if (faults & kGameRunning) return {GameRunningBox()};
  if (faults & kArchiveHeld) return {ArchiveLockedBox()};
  if (faults & kNoPackage) return {PackageIncompleteBox()};
  if (faults & kAnsweredNo) return {FirstConfirmBox(), CancelBox()};
  if (faults & kListingFails) return {FirstConfirmBox(), SecondConfirmBox()};
  if (faults & kTargetReadOnly) return {FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()};
  return {FirstConfirmBox(), SecondConfirmBox(), SuccessBox()};
}

TEST_F(RunTest, WhenSeveralStagesWouldFailOnlyTheFirstSpeaks) {
  RecordProperty("stage_faults", __builtin_popcount(kAllFaults));
  RecordProperty("stage_combinations", (int)kAllFaults + 1);
  for (unsigned faults = 0; faults <= kAllFaults; ++faults) {
    ArrangeTypical();
    Apply(faults);
    const sim::Snapshot before = sim::TakeSnapshot();
    EXPECT_TRUE(RunUpdateShows(FirstStageSpeaks(faults))) << "faults 0x" << std::hex << faults;
    // Before both answers are in, nothing on the disk has changed.
    if (faults & kStopsBeforeTheCopy) {
      EXPECT_EQ(before, sim::TakeSnapshot()) << "faults 0x" << std::hex << faults;
    }
    EXPECT_EQ(0, sim::OpenHandles()) << "faults 0x" << std::hex << faults;
  }
}

}  // namespace
