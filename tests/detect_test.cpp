// The instance-name probe and the archive-open test.
#include "tests/fixture.h"

#include "detect/detect.h"
#include "driver/updater.h"
#include "platform/platform.h"

namespace {

// A folder name with ソ (0x83 0x5C) and 表 (0x95 0x5C).
const char kSjisDir[] = "C:\\\x83\x5C\x95\x5C\\";
// Its instance name, spelt out: only the real separators became ':'.
const char kSjisName[] = "c::\x83\x5C\x95\x5C:tolvane.exe";

struct LowerCasesAndTurnsSeparatorsIntoColonsRow {
  const char *what;
  const char *dir;
  const char *name;
};
// The drive's own colon stays and the separator after it becomes another, hence "c::". The
// folder's closing separator becomes the colon before "tolvane.exe", so an empty folder gives the
// bare file name.
const LowerCasesAndTurnsSeparatorsIntoColonsRow kLowerCasesAndTurnsSeparatorsIntoColonsRows[] = {
    {"a folder", "C:\\Games\\Tolvane\\", "c::games:tolvane:tolvane.exe"},
    {"upper case", "C:\\GAMES\\TOLVANE\\", "c::games:tolvane:tolvane.exe"},
    {"0x5C second bytes", kSjisDir, kSjisName},
    {"the current folder", "", "tolvane.exe"},
};

// Built on the plain gtest fixture because these rows only compare strings and arrange nothing in
// the simulation.
class LowerCasesAndTurnsSeparatorsIntoColons : public ::testing::Test, public ::testing::WithParamInterface<LowerCasesAndTurnsSeparatorsIntoColonsRow> {};

TEST_P(LowerCasesAndTurnsSeparatorsIntoColons, Row) {
  const LowerCasesAndTurnsSeparatorsIntoColonsRow &r = GetParam();
  char name[kPathBufferSize];
  EXPECT_EQ(0, MakeInstanceName(r.dir, name, sizeof name));
  EXPECT_STREQ(r.name, name);
}
INSTANTIATE_TEST_SUITE_P(MakeInstanceName, LowerCasesAndTurnsSeparatorsIntoColons, ::testing::ValuesIn(kLowerCasesAndTurnsSeparatorsIntoColonsRows), RowName<LowerCasesAndTurnsSeparatorsIntoColonsRow>);

TEST(MakeInstanceName, LeavesTheNameEmptyWhereItDoesNotFit) {
  // The full name would be "c::tolvane.exe", 14 bytes and a terminator, so the file name alone
  // would fit but the whole does not.
  char small[12];  // "tolvane.exe" and its terminator, nothing more
  EXPECT_EQ(-1, MakeInstanceName("C:\\", small, sizeof small));
  EXPECT_STREQ("", small);
}


class ProbeTest : public UpdaterTest {};

struct CountsAsRunningOnlyWithBothMutexAndWindowRow {
  const char *what;
  // otherKind holds the name with an event. Named objects share one namespace, so a mutex of that
  // name cannot then be created, and the probe has to report -1 and not 0.
  bool mutex, window, otherKind;
  int result;
};
// A mutex or a window alone gives 0; it takes both to give 1.
const CountsAsRunningOnlyWithBothMutexAndWindowRow kCountsAsRunningOnlyWithBothMutexAndWindowRows[] = {
    {"nothing", false, false, false, 0},
    {"mutex only", true, false, false, 0},
    {"window only", false, true, false, 0},
    {"mutex and window", true, true, false, 1},
    {"name held by an event", false, false, true, -1},
};

class CountsAsRunningOnlyWithBothMutexAndWindow : public ProbeTest, public ::testing::WithParamInterface<CountsAsRunningOnlyWithBothMutexAndWindowRow> {};

TEST_P(CountsAsRunningOnlyWithBothMutexAndWindow, Row) {
  const char name[] = "c::games:tolvane:tolvane.exe";
  const CountsAsRunningOnlyWithBothMutexAndWindowRow &r = GetParam();
  sim::Reset();
  if (r.mutex) sim::HoldObject(name, sim::ObjectKind::kMutex);
  if (r.window) sim::AddWindow(name);
  if (r.otherKind) sim::HoldObject(name, sim::ObjectKind::kEvent);
  EXPECT_EQ(r.result, ProbeGameInstance(name)) << r.what;
  EXPECT_EQ(0, sim::OpenHandles()) << r.what;
  // With -1 no mutex handle was obtained, so there is nothing to close. In the other rows the
  // probe gets one, whether the mutex was new or already held, and has to close it exactly once.
  EXPECT_EQ(r.result == -1 ? 0 : 1, sim::Calls(sim::Op::kCloseHandle)) << r.what;
  // The probe's own mutex is gone again; a game's stays.
  EXPECT_EQ(r.mutex || r.otherKind, sim::ObjectExists(name)) << r.what;
}
INSTANTIATE_TEST_SUITE_P(ProbeTest, CountsAsRunningOnlyWithBothMutexAndWindow, ::testing::ValuesIn(kCountsAsRunningOnlyWithBothMutexAndWindowRows), RowName<CountsAsRunningOnlyWithBothMutexAndWindowRow>);


struct StageShowsTheGameRunningBoxForAnyResultButZeroRow {
  const char *what;
  const char *dir;
  // Written out in full and not built with MakeInstanceName, so a mistake in deriving the name
  // from dir makes the stage miss the game and the row fail.
  std::string name;  // as the game would have made it
  bool event;
};
// The first two rows differ only in the case of dir and expect the same name, so a differently
// typed Dir still finds the running game.
const StageShowsTheGameRunningBoxForAnyResultButZeroRow kStageShowsTheGameRunningBoxForAnyResultButZeroRows[] = {
    {"running", "C:\\Games\\Tolvane\\", "c::games:tolvane:tolvane.exe", false},
    {"running, upper-case Dir", "C:\\GAMES\\TOLVANE\\", "c::games:tolvane:tolvane.exe", false},
    {"running, 0x5C second bytes", kSjisDir, kSjisName, false},
    {"name held by another kind", "C:\\Games\\Tolvane\\", "c::games:tolvane:tolvane.exe", true},
};

class StageShowsTheGameRunningBoxForAnyResultButZero : public ProbeTest, public ::testing::WithParamInterface<StageShowsTheGameRunningBoxForAnyResultButZeroRow> {};

TEST_P(StageShowsTheGameRunningBoxForAnyResultButZero, Row) {
  const StageShowsTheGameRunningBoxForAnyResultButZeroRow &r = GetParam();
  sim::Reset();
  // An event alone leads the probe to -1, a mutex with its window to 1; the stage has to treat
  // both alike.
  if (r.event) {
    sim::HoldObject(r.name, sim::ObjectKind::kEvent);
  } else {
    sim::HoldObject(r.name, sim::ObjectKind::kMutex);
    sim::AddWindow(r.name);
  }
  EXPECT_EQ(kRunEnds, CheckGameNotRunning(r.dir)) << r.what;
  EXPECT_TRUE(BoxesAre({GameRunningBox()})) << r.what;
  EXPECT_EQ(0, sim::OpenHandles()) << r.what;
}
INSTANTIATE_TEST_SUITE_P(ProbeTest, StageShowsTheGameRunningBoxForAnyResultButZero, ::testing::ValuesIn(kStageShowsTheGameRunningBoxForAnyResultButZeroRows), RowName<StageShowsTheGameRunningBoxForAnyResultButZeroRow>);


TEST_F(ProbeTest, ProbeFailureCountsAsRunning) {
  // The stage is called directly, without the rest of the updater, so the first CreateMutex is the
  // probe's own. Nothing holds the name here: a probe that cannot tell must still stop the run.
  sim::FailCall(sim::Op::kCreateMutex, 1);
  EXPECT_EQ(kRunEnds, CheckGameNotRunning(kInstallDir));
  EXPECT_TRUE(BoxesAre({GameRunningBox()}));
}

class ArchiveTest : public TypicalUpdateTest {
 protected:
  const std::string bn = std::string(kInstallDir) + "pac\\bn.mra";
};

struct RefusesAnArchiveThatWillNotOpenRow {
  const char *what;
  // Takes the archive's path as an argument because the table stands outside the fixture and
  // cannot reach its bn member.
  std::function<void(const std::string &)> arrange;
};
// The first row arranges nothing, since the test body creates the pac folder without an archive in
// it.
const RefusesAnArchiveThatWillNotOpenRow kRefusesAnArchiveThatWillNotOpenRows[] = {
    {"missing", [](const std::string &) {}},
    {"held without read sharing",
     [](const std::string &p) {
       sim::AddFile(p, "old bn");
       // The holder shares writing but not reading, so the file exists and still cannot be opened
       // for reading.
       sim::HoldFile(p, sim::kShareWrite);
     }},
    {"not readable",
     [](const std::string &p) {
       sim::AddFile(p, "old bn");
       sim::DenyRead(p);
     }},
};

class RefusesAnArchiveThatWillNotOpen : public ArchiveTest, public ::testing::WithParamInterface<RefusesAnArchiveThatWillNotOpenRow> {};

TEST_P(RefusesAnArchiveThatWillNotOpen, Row) {
  const RefusesAnArchiveThatWillNotOpenRow &r = GetParam();
  // Replaces the fixture's typical arrangement with one that has the registry value, inst.ini, the
  // pac folder and the package, but no archive. What the row adds then decides the outcome.
  sim::Reset();
  sim::SetStringValue(kGameKey, "Dir", kInstallDir);
  sim::AddFile(std::string(kInstallDir) + "inst.ini");
  sim::AddFolder(std::string(kInstallDir) + "pac");
  MakePackage();
  r.arrange(bn);
  // Taken after the row's own arranging, so the comparison below shows whether the refused run
  // changed anything.
  auto before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows({ArchiveLockedBox()})) << r.what;
  EXPECT_EQ(before, sim::TakeSnapshot()) << r.what;
  EXPECT_EQ(0, sim::OpenHandles()) << r.what;
}
INSTANTIATE_TEST_SUITE_P(ArchiveTest, RefusesAnArchiveThatWillNotOpen, ::testing::ValuesIn(kRefusesAnArchiveThatWillNotOpenRows), RowName<RefusesAnArchiveThatWillNotOpenRow>);


TEST_F(ArchiveTest, ArchiveSharedForReadingPassesAndIsNotLeftOpen) {
  sim::HoldFile(bn, sim::kShareRead | sim::kShareWrite);  // the way a reader would hold it
  // CheckArchiveOpens works from a held folder, not a path. The test owns this hold and has to
  // release it before counting open handles, or its own would be counted too.
  PlatFolder pac = PlatHoldFolder((std::string(kInstallDir) + "pac").c_str());
  EXPECT_EQ(kGoOn, CheckArchiveOpens(pac));
  PlatReleaseFolder(pac);
  EXPECT_EQ(0, sim::OpenHandles());
  // One open is the whole test of the archive; a second would mean it was tried again or opened
  // elsewhere.
  EXPECT_EQ(1, sim::Calls(sim::Op::kOpenForRead));
}

// Goes through the whole updater, since only a run that reaches the copies can show that the
// earlier check let go of the archive.
TEST_F(ArchiveTest, ArchiveIsClosedBeforeItIsReplaced) {
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_EQ("new bn", sim::Content(bn));  // a copy onto a file we still held would fail
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
}

}  // namespace
