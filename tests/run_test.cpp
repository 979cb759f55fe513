// Whole runs: the typical update call by call, the exit code on every
// ending, and runs where several stages would fail.
#include "tests/fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/constants.h"
#include "common/messages.h"
#include "driver/updater.h"
#include "platform/platform.h"
#include "purge/purge.h"

namespace {

// typical_run.calls is a 64-bit build's log: the save list's array of
// pointers is half as big in the 32-bit Updater.exe.
std::string AsIn64Bits(std::string log) {
  const std::string here = "\nAlloc " + std::to_string(kSaveListCapacity * sizeof(char *)) + " ";
  const std::string there = "\nAlloc " + std::to_string(kSaveListCapacity * 8) + " ";
  const size_t at = log.find(here);
  if (at != std::string::npos) log.replace(at, here.size(), there);
  return log;
}

class RunTest : public UpdaterTest {};

// typical_run.calls names the version as {TargetVersion}, and a converted
// text's count of UTF-16 units leaves it out, so that the next update
// changes the constant alone.
std::string WithTargetVersion(const std::string &log) {
  const std::string mark = "{TargetVersion}", version = TargetVersion;
  std::istringstream lines(log);
  std::string out, line;
  while (std::getline(lines, line)) {
    size_t marks = 0;
    for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + version.size())) {
      line.replace(at, mark.size(), version);
      ++marks;
    }
    const size_t arrow = line.rfind(" -> ");
    if (marks && line.rfind("Cp932ToWide ", 0) == 0 && arrow != std::string::npos)
      line = line.substr(0, arrow + 4) + std::to_string(std::stoul(line.substr(arrow + 4)) + marks * version.size());
    out += line + "\n";
  }
  return out;
}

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

// The seam calls of the typical run, one a line, against the log in
// typical_run.calls: the order of the calls, every path and flag the
// updater passes and what it makes of each answer, with the package's
// manifest built in as a release has it. What each check prevents is the
// business of the tests of that behaviour; this one says in what order the
// calls come. The saves are deleted in the order the folder lists them,
// which is not the sorted one.
TEST_F(RunTest, TypicalRunMakesTheseCallsInThisOrder) {
  MakeInstallation();
  sim::AddFile(std::string(kInstallDir) + "save\\autosave.sd");
  MakePackage();
  SetManifest(ManifestOfPackage());
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  sim::TraceCalls();
  EXPECT_EQ(0, UpdaterMain());
  const std::vector<std::string> trace = sim::CallTrace();
  std::string actual;
  for (const std::string &line : trace) actual += line + "\n";
  RecordProperty("typical_run_calls", (int)trace.size());
  const auto firstBox = std::find_if(trace.begin(), trace.end(), [](const std::string &line) {
    return line.rfind("MessageBox", 0) == 0;
  });
  RecordProperty("calls_before_first_box", (int)(firstBox - trace.begin()));
  std::ifstream file(MIRAST_TESTS_DIR "/typical_run.calls", std::ios::binary);
  ASSERT_TRUE(file) << "typical_run.calls is missing";
  std::stringstream expected;
  expected << file.rdbuf();
  EXPECT_EQ(WithTargetVersion(expected.str()), AsIn64Bits(actual)) << "the whole log of this run:\n" << actual;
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
