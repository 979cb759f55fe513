// What only the simulated Windows has: full volumes, kills, power cuts,
// holders that let go after some calls, injected faults. The Windows rules
// it follows are checked in the conformance suite (conformance/), against
// it and against the real win32 layer under Wine.
#include "tests/fixture.h"

#include <string.h>

#include "platform/platform.h"

namespace {

class SimTest : public UpdaterTest {};

TEST_F(SimTest, HoldsLetGoAfterTheirCallsAndFaultsCanLast) {
  sim::AddFile("C:\\f", "x");
  sim::AddFile("C:\\t", "y");
  sim::HoldFile("C:\\f", sim::kShareRead, 2);
  EXPECT_FALSE(PlatMoveFile("C:\\f", "C:\\g", 0));  // call 1
  PlatSleep(50);                                       // call 2: the holder lets go after it
  EXPECT_TRUE(PlatMoveFile("C:\\f", "C:\\g", 0));
  EXPECT_EQ(50u, sim::SleptMilliseconds());
  sim::FailFromCall(sim::TotalCalls() + 2);
  EXPECT_NE(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("C:\\g"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("C:\\g"));
  EXPECT_FALSE(PlatRemoveEntry("C:\\t"));
  sim::NextRun();
  EXPECT_TRUE(PlatRemoveEntry("C:\\t"));
  EXPECT_EQ(0u, sim::SleptMilliseconds());
}

TEST_F(SimTest, AFullVolumeFailsTheCopyAndCutsOrRemovesItsTarget) {
  for (sim::FullDisk mode : {sim::FullDisk::kCutShort, sim::FullDisk::kRemoved}) {
    sim::Reset();
    sim::AddFile("C:\\src", "0123456789");
    sim::AddFile("C:\\old", "abcdef");
    sim::SetVolumeCapacity("C:", 20, mode);  // 4 bytes free
    EXPECT_EQ(4u, sim::FreeSpace("C:"));
    EXPECT_FALSE(PlatCopyFile("C:\\src", "C:\\new", 0));
    EXPECT_EQ(PLAT_ERROR_DISK_FULL, PlatGetLastError());
    EXPECT_EQ(mode == sim::FullDisk::kRemoved, !sim::Exists("C:\\new"));
    if (mode == sim::FullDisk::kCutShort) {
      EXPECT_EQ("0123", sim::Content("C:\\new"));
    }
    PlatDeleteFile("C:\\new");
    // Replacing a file, its old bytes are room: 6 + 4 fit the 10.
    EXPECT_TRUE(PlatCopyFile("C:\\src", "C:\\old", 0));
    EXPECT_EQ(0u, sim::FreeSpace("C:"));
  }
  sim::Reset();
  sim::AddFile("C:\\src", "x");
  sim::AddFile("C:\\hidden", "h", PLAT_FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(PlatCopyFile("C:\\src", "C:\\hidden", 0));  // as a read-only target is
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PlatGetLastError());
}

TEST_F(SimTest, AKilledProcessLeavesItsCopyHalfDoneAndNothingOpen) {
  sim::AddFile("C:\\src", "0123456789");
  PlatCreateMutex("m");
  PlatOpenForRead("C:\\src");
  PlatAlloc(16);
  sim::KillAtCall(4);
  EXPECT_THROW(PlatCopyFile("C:\\src", "C:\\dst", 0), sim::Killed);
  EXPECT_EQ("01234", sim::Content("C:\\dst"));
  EXPECT_FALSE(sim::ObjectExists("m"));
  EXPECT_EQ(0, sim::OpenHandles());
  EXPECT_EQ(0, sim::LiveAllocations());
  EXPECT_TRUE(PlatDeleteFile("C:\\src"));  // no reader of ours holds it now
  sim::KillAtCall(6);
  EXPECT_THROW(PlatMoveFile("C:\\dst", "C:\\f", PLAT_MOVEFILE_REPLACE_EXISTING), sim::Killed);
  EXPECT_TRUE(sim::Exists("C:\\dst"));  // any other call dies before its effect
}

TEST_F(SimTest, APowerCutLosesTheDataNotYetFlushed) {
  sim::AddFile("C:\\src", "0123", PLAT_FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(PlatCopyFile("C:\\src", "C:\\kept", 0));
  ASSERT_TRUE(PlatCopyFile("C:\\src", "C:\\lost", 0));
  EXPECT_FALSE(PlatFlushFile("C:\\kept"));  // a read-only copy cannot be opened to flush
  sim::SetAttributes("C:\\kept", 0);
  EXPECT_TRUE(PlatFlushFile("C:\\kept"));
  EXPECT_TRUE(PlatMoveFile("C:\\lost", "C:\\moved", 0));  // its data moves unflushed
  sim::CutPowerAtCall(6);
  EXPECT_THROW(PlatGetFileAttributes("C:\\src"), sim::Killed);
  EXPECT_EQ("0123", sim::Content("C:\\kept"));
  EXPECT_EQ(std::string(4, '\0'), sim::Content("C:\\moved"));
  EXPECT_EQ("0123", sim::Content("C:\\src"));  // laid out before: on the disk
}

// A provider that fails is not one that is missing: only the latter stands
// for Windows before XP SP3.
TEST_F(SimTest, AHashThatFailsIsNotAMissingProvider) {
  sim::FailCall(sim::Op::kSha256Begin, 1);
  EXPECT_EQ(nullptr, PlatSha256Begin());
  EXPECT_NE(PLAT_ERROR_NOT_SUPPORTED, PlatGetLastError());
  sim::RemoveSha256();
  EXPECT_EQ(nullptr, PlatSha256Begin());
  EXPECT_EQ(PLAT_ERROR_NOT_SUPPORTED, PlatGetLastError());
}

TEST_F(SimTest, AWritePastAHeapBlockEndsTheProcessWhenItIsFreed) {
  char *block = (char *)PlatAlloc(4);
  ASSERT_NE(nullptr, block);
  memset(block, 'x', 4);
  PlatFree(block);  // its own four bytes are fine
  EXPECT_DEATH(
      {
        char *over = (char *)PlatAlloc(4);
        over[4] = 'x';
        PlatFree(over);
      },
      "written past its end");
}

TEST_F(SimTest, NthCallFails) {
  sim::AddFile("C:\\f");
  sim::FailCall(sim::Op::kGetFileAttributes, 2);
  sim::FailNthCall(4);
  EXPECT_NE(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("C:\\f"));
  EXPECT_EQ(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("C:\\f"));
  EXPECT_NE(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("C:\\f"));
  EXPECT_EQ(nullptr, PlatAlloc(4));
  EXPECT_EQ(4, sim::TotalCalls());
}

}  // namespace
