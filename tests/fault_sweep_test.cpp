// Every platform call of a typical run made to fail in turn, and every
// allocation: the run always ends with 0, shows the box that failure
// calls for, deletes no save without two Yes answers, and changes nothing
// on disk before the copies, and leaves each installation file whole.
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
    const std::vector<ExpectedBox> unverified = {FirstConfirmBox(), SecondConfirmBox(),
                                                 PackageIncompleteBox()};
    if (op == "GetFileAttributes") {
      if (occurrence <= 2) return {NotInstalledBox(3)};
      if (occurrence == 3) return {PackageIncompleteBox()};  // "data"
      // A target whose state is unknown is left as it is.
      return {FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()};
    }
    if (op == "GetFileSize") return {PackageIncompleteBox()};
    // The archive-open test, then the package files read for their digests.
    if (op == "OpenForRead") return occurrence == 1 ? std::vector<ExpectedBox>{ArchiveLockedBox()}
                                                    : unverified;
    // A file that cannot be read whole, or hashed, is not taken as whole.
    if (op == "ReadFile" || op == "Sha256Add" || op == "Sha256End") return unverified;
    if (op == "MessageBox") {
      if (occurrence == 1) return {CancelBox()};  // the box that never appeared counts as No
      if (occurrence == 2) return {FirstConfirmBox(), CancelBox()};
      return confirmed;  // the success box itself failed to appear
    }
    if (op == "CopyFile" || op == "MoveFile")
      return {FirstConfirmBox(), SecondConfirmBox(), CopyFailedBox()};
    if (op == "Alloc") return confirmed;  // the listing failed: no box, no report
    // A failed close, enumeration step or deletion costs at most a save; a
    // failed flush, only the guarantee against a power cut; a hash that
    // cannot begin, as where the system has none, leaves the sizes to go by.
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
    if (sim::Calls(sim::Op::kCopyFile) == 0) {
      EXPECT_EQ(before, after) << "changed before the copies";
    }
    if (op == "Alloc") {
      EXPECT_TRUE(sim::Exists(save + "save01.sd"));
      EXPECT_TRUE(sim::Exists(save + "SAVE02.SD"));
    }
    EXPECT_TRUE(InstallationFilesWhole(before));
    EXPECT_FALSE(TemporaryLeft());
    // Only a failed close may leave a handle behind.
    if (op != "CloseHandle" && op != "FindClose") {
      EXPECT_EQ(0, sim::OpenHandles());
    }
  }
}

TEST_F(FaultSweepTest, EachAllocationFailsInTurn) {
  CleanRunCalls();
  const int allocations = sim::Calls(sim::Op::kAlloc);
  ASSERT_EQ(3, allocations);  // the path array and one block per save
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
