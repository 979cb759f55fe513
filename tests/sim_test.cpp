// What only the simulated Windows has: full volumes, kills, power cuts,
// holders that let go after some calls, injected faults. The Windows rules
// it follows are checked in the conformance suite (conformance/), against
// it and against the real win32 layer under Wine.
#include "tests/fixture.h"

#include <string.h>

#include "platform/platform.h"

namespace {

class SimTest : public UpdaterTest {};

// A file of this process's, opened by the seam: for the tests below.
PlatFile Made(const char *path, const std::string &bytes) {
  PlatFile file = PlatCreateNewFile(path);
  EXPECT_NE(nullptr, file) << path;
  if (file && !bytes.empty()) {
    EXPECT_TRUE(PlatWriteFile(file, bytes.data(), (unsigned long)bytes.size()));
  }
  return file;
}

TEST_F(SimTest, HoldsLetGoAfterTheirCallsAndFaultsCanLast) {
  sim::AddFile("C:\\f", "x");
  sim::AddFile("C:\\t", "y");
  PlatFolder root = PlatHoldFolder("C:\\", 0);
  sim::HoldFile("C:\\f", sim::kShareRead, 2);
  EXPECT_FALSE(PlatRemoveEntry(root, "C:\\f", PLAT_REMOVE_FILE));  // call 1
  PlatSleep(50);                                                    // call 2: the holder lets go after it
  EXPECT_TRUE(PlatRemoveEntry(root, "C:\\f", PLAT_REMOVE_FILE));
  EXPECT_FALSE(sim::Exists("C:\\f"));
  EXPECT_EQ(50u, sim::SleptMilliseconds());
  sim::FailFromCall(sim::TotalCalls() + 2);
  EXPECT_NE(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("C:\\t"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("C:\\t"));
  EXPECT_FALSE(PlatRemoveEntry(root, "C:\\t", PLAT_REMOVE_LEFTOVER));
  sim::NextRun();
  root = PlatHoldFolder("C:\\", 0);
  EXPECT_TRUE(PlatRemoveEntry(root, "C:\\t", PLAT_REMOVE_LEFTOVER));
  PlatReleaseFolder(root);
  EXPECT_EQ(0u, sim::SleptMilliseconds());
}

TEST_F(SimTest, AFullVolumeRefusesAWriteAndWritesNothingOfIt) {
  sim::AddFile("C:\\old", "abcdef");
  sim::SetVolumeCapacity("C:", 10);  // 4 bytes free
  EXPECT_EQ(4u, sim::FreeSpace("C:"));
  PlatFile file = Made("C:\\new", "0123");
  EXPECT_FALSE(PlatWriteFile(file, "4", 1));
  EXPECT_EQ(PLAT_ERROR_DISK_FULL, PlatGetLastError());
  EXPECT_EQ("0123", sim::Content("C:\\new"));
  PlatCloseFile(file);
}

TEST_F(SimTest, AKilledProcessLeavesItsWriteHalfDoneAndNothingOpen) {
  PlatCreateMutex("m");
  PlatFile file = Made("C:\\dst", "");
  PlatAlloc(16);
  sim::KillAtCall(4);
  EXPECT_THROW(PlatWriteFile(file, "0123456789", 10), sim::Killed);
  EXPECT_EQ("01234", sim::Content("C:\\dst"));
  EXPECT_FALSE(sim::ObjectExists("m"));
  EXPECT_EQ(0, sim::OpenHandles());
  EXPECT_EQ(0, sim::LiveAllocations());
  PlatFolder root = PlatHoldFolder("C:\\", 0);
  file = PlatOpenForRead("C:\\dst");
  sim::KillAtCall(7);
  EXPECT_THROW(PlatRemoveEntry(root, "C:\\dst", PLAT_REMOVE_FILE), sim::Killed);
  EXPECT_TRUE(sim::Exists("C:\\dst"));  // any other call dies before its effect
}

TEST_F(SimTest, APowerCutLosesTheDataNotYetFlushed) {
  sim::AddFile("C:\\laid", "0123");
  PlatFile kept = Made("C:\\kept", "0123");
  PlatFile lost = Made("C:\\lost", "0123");
  EXPECT_TRUE(PlatFlushFile(kept));
  EXPECT_TRUE(PlatRenameFile(lost, "C:\\lost", "C:\\moved"));  // its data moves unflushed
  sim::CutPowerAtCall(7);
  EXPECT_THROW(PlatGetFileAttributes("C:\\laid"), sim::Killed);
  EXPECT_EQ("0123", sim::Content("C:\\kept"));
  EXPECT_EQ(std::string(4, '\0'), sim::Content("C:\\moved"));
  EXPECT_EQ("0123", sim::Content("C:\\laid"));  // laid out before: on the disk
}

// What a handle keeps: its file across a rename and a delete, and a name
// deleted while another opener shares deletion waits for it.
TEST_F(SimTest, AHandleKeepsItsFileAndADeletedNameWaitsForItsLastOpener) {
  PlatFile file = Made("C:\\a", "bytes");
  PlatFileInfo made, there;
  ASSERT_TRUE(PlatGetFileInfo(file, &made));
  EXPECT_TRUE(PlatRenameFile(file, "C:\\a", "C:\\b"));
  ASSERT_TRUE(PlatGetEntryInfo("C:\\b", &there));
  EXPECT_EQ(made.indexLow, there.indexLow);
  // Others may read it, sharing what it does; nothing else.
  EXPECT_FALSE(sim::HoldFile("C:\\b", sim::kShareRead));
  EXPECT_FALSE(sim::Replace("C:\\b", "other"));
  EXPECT_TRUE(sim::HoldFile("C:\\b", sim::kShareRead | sim::kShareWrite | sim::kShareDelete, 8));
  EXPECT_TRUE(PlatDeleteOpenFile(file, "C:\\b"));
  PlatCloseFile(file);
  EXPECT_TRUE(sim::DeletePending("C:\\b"));
  EXPECT_EQ(nullptr, PlatCreateNewFile("C:\\b"));
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PlatGetLastError());
  for (int i = 0; i < 8; ++i) PlatSleep(1);
  EXPECT_FALSE(sim::Exists("C:\\b"));
}

// A provider that fails is not one that is missing: only the latter stands
// for Windows before XP SP3. A failure gives the provider's own error, as
// the win32 layer passes it on.
TEST_F(SimTest, AHashThatFailsIsNotAMissingProvider) {
  sim::FailCall(sim::Op::kSha256Begin, 1);
  EXPECT_EQ(nullptr, PlatSha256Begin());
  EXPECT_EQ(sim::kProviderDllFail, PlatGetLastError());
  sim::RemoveSha256();
  EXPECT_EQ(nullptr, PlatSha256Begin());
  EXPECT_EQ(PLAT_ERROR_NOT_SUPPORTED, PlatGetLastError());
  sim::Reset();
  sim::BreakSha256Provider();
  EXPECT_EQ(nullptr, PlatSha256Begin());
  EXPECT_EQ(sim::kProviderDllFail, PlatGetLastError());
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
