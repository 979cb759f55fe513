// Every platform call of a typical run made to fail in turn, every call
// from each one on, and every allocation: the run always ends with 0,
// shows the box that failure calls for, deletes no save without two Yes
// answers, changes nothing on disk before the copies, and leaves each
// installation file whole; after a run whose calls kept failing, the next
// one completes the update.
#include "tests/fixture.h"

#include <map>

#include "driver/updater.h"
#include "platform/platform.h"

namespace {

// The simulation names every operation it can make fail.
bool IsFailable(const std::string &op) {
  for (int i = 0; i < (int)sim::Op::kCount; ++i)
    if (op == sim::OpName((sim::Op)i)) return true;
  return false;
}

class FaultSweepTest : public UpdaterTest {
 protected:
  // The failable calls of a clean typical run, in order.
  std::vector<std::string> CleanRunCalls() {
    ArrangeTypical();
    EXPECT_EQ(0, UpdaterMain());
    std::vector<std::string> calls;
    for (const std::string &op : sim::CallLog())
      if (IsFailable(op)) calls.push_back(op);
    return calls;
  }

  // What a player must see when the occurrence-th call of op fails.
  std::vector<ExpectedBox> Expected(const std::string &op, int occurrence) {
    const std::vector<ExpectedBox> full = {FirstConfirmBox(), SecondConfirmBox(), SuccessBox()};
    const std::vector<ExpectedBox> confirmed = {FirstConfirmBox(), SecondConfirmBox()};
    if (op == "CreateMutex") return occurrence == 1 ? full : std::vector<ExpectedBox>{GameRunningBox()};
    if (op == "RegOpenKey") return {NotInstalledBox(1)};
    if (op == "RegQueryValue") return {NotInstalledBox(2)};
    // inst.ini, then the package's files, then each target before it is
    // staged: one whose state is unknown is left as it is.
    if (op == "GetEntryInfo") {
      if (occurrence == 1) return {NotInstalledBox(3)};
      if (occurrence <= 1 + kPackageFileCount) return {PackageIncompleteBox()};
      if (occurrence <= 1 + 2 * kPackageFileCount) return {FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()};
      return full;
    }
    // The installation's folders (itself; its pac and save), then the
    // package's (the current folder; data and its pac).
    if (op == "HoldFolder") return {occurrence == 1 ? NotInstalledBox(3) : PackageIncompleteBox()};
    if (op == "HoldFolderIn") return {occurrence <= 2 ? NotInstalledBox(3) : PackageIncompleteBox()};
    if (op == "FullPathLength") return {NotInstalledBox(3)};  // a folder that cannot be measured
    // The archive-open test; after it, a package file that cannot be opened
    // or read once is staged again.
    if (op == "OpenForRead" && occurrence == 1) return {ArchiveLockedBox()};
    if (op == "MessageBox") {
      if (occurrence == 1) return {CancelBox()};  // the box that never appeared counts as No
      if (occurrence == 2) return {FirstConfirmBox(), CancelBox()};
      return confirmed;  // the success box itself failed to appear
    }
    if (op == "Alloc") return confirmed;  // the listing failed: no box, no report
    // A staging step or a switch refused once is tried again, or the file
    // staged again; a failed close, enumeration step or deletion costs at
    // most a save.
    return full;
  }
};

TEST_F(FaultSweepTest, EachCallOfATypicalRunFailsInTurn) {
  const std::vector<std::string> calls = CleanRunCalls();
  ASSERT_GT(calls.size(), 15u);
  RecordProperty("failable_calls", (int)calls.size());
  std::map<std::string, int> seen;
  for (size_t n = 1; n <= calls.size(); ++n) {
    const std::string &op = calls[n - 1];
    int occurrence = ++seen[op];
    SCOPED_TRACE("call " + std::to_string(n) + ": " + op + " #" + std::to_string(occurrence));
    ArrangeTypical();
    const sim::Snapshot before = sim::TakeSnapshot();
    sim::FailNthCall((int)n);
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre(Expected(op, occurrence)));

    const sim::Snapshot after = sim::TakeSnapshot();
    const bool bothYes = sim::Boxes().size() >= 2 && sim::Boxes()[1].style == 0x44;
    const std::string save = std::string(kInstallDir) + "save\\";
    if (!bothYes) {
      EXPECT_EQ(before, after) << "changed without two Yes answers";
    }
    if (sim::Calls(sim::Op::kCreateNewFile) == 0) {
      EXPECT_EQ(before, after) << "changed before the copies";
    }
    if (op == "Alloc") {
      EXPECT_TRUE(sim::Exists(save + "save01.sd"));
      EXPECT_TRUE(sim::Exists(save + "SAVE02.SD"));
    }
    EXPECT_TRUE(InstallationFilesWhole(before));
    EXPECT_FALSE(TemporaryLeft());
    // Only a failed close may leave a handle behind.
    if (op != "CloseHandle" && op != "ListClose") {
      EXPECT_EQ(0, sim::OpenHandles());
    }
  }
}

// From each call of a typical run on, every call fails: the disk full for
// good, the volume gone, a scanner that never lets go. Each box shown is
// one the clean run showed before that call; the installation files are
// whole; nothing changes without two Yes answers; the waiting is bounded;
// and the player's next run finishes the update, leftovers or not.
TEST_F(FaultSweepTest, EveryCallFromEachOnFailsThenTheNextRunCompletes) {
  ArrangeTypical();
  EXPECT_EQ(0, UpdaterMain());
  const std::vector<std::string> log = sim::CallLog();
  const sim::Snapshot updated = sim::TakeSnapshot();
  // For each failable call: how many boxes the clean run had shown before it.
  std::vector<size_t> boxesBefore;
  size_t boxes = 0;
  for (const std::string &op : log) {
    if (IsFailable(op)) boxesBefore.push_back(boxes);
    if (op == "MessageBox") ++boxes;
  }
  const std::vector<ExpectedBox> clean = {FirstConfirmBox(), SecondConfirmBox(), SuccessBox()};
  ASSERT_EQ(clean.size(), boxes);
  RecordProperty("persistent_fault_points", (int)boxesBefore.size());
  int completed = 0;
  for (size_t n = 1; n <= boxesBefore.size(); ++n) {
    SCOPED_TRACE("every call from failable call " + std::to_string(n) + " on fails");
    ArrangeTypical();
    const sim::Snapshot before = sim::TakeSnapshot();
    sim::FailFromCall((int)n);
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre(std::vector<ExpectedBox>(clean.begin(), clean.begin() + boxesBefore[n - 1])));
    EXPECT_TRUE(InstallationFilesWhole(before));
    if (boxesBefore[n - 1] < 2) {
      EXPECT_EQ(before, sim::TakeSnapshot()) << "changed without two Yes answers";
    }
    EXPECT_LE(sim::SleptMilliseconds(), kPackageFileCount * 5000u);

    sim::NextRun();
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
    EXPECT_EQ(0, UpdaterMain());
    const ::testing::AssertionResult shown = BoxesAre(clean);
    EXPECT_TRUE(shown);
    EXPECT_EQ(updated, sim::TakeSnapshot());
    const bool done = shown && sim::TakeSnapshot() == updated;
    if (done) ++completed;
  }
  RecordProperty("persistent_fault_retries_completed", completed);
}

TEST_F(FaultSweepTest, EachAllocationFailsInTurn) {
  CleanRunCalls();
  const int allocations = sim::Calls(sim::Op::kAlloc);
  ASSERT_EQ(3, allocations);  // the path array and one block per save
  RecordProperty("allocation_faults", allocations);
  for (int n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ArrangeTypical();
    sim::FailCall(sim::Op::kAlloc, n);
    EXPECT_EQ(0, UpdaterMain());
    EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox()}));
    EXPECT_EQ("new ini", sim::Content(std::string(kInstallDir) + "inst.ini"));
    EXPECT_TRUE(sim::Exists(std::string(kInstallDir) + "save\\save01.sd"));
    EXPECT_TRUE(sim::Exists(std::string(kInstallDir) + "save\\SAVE02.SD"));
    EXPECT_EQ(0, sim::LiveAllocations());
  }
}

}  // namespace
