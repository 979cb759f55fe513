// The simulated Windows itself, on the behaviour the stages rely on: if the
// simulation drifts from it, every other test would prove the wrong thing.
#include "tests/fixture.h"

#include <string.h>

#include "platform/platform.h"

namespace {

class SimTest : public UpdaterTest {};

TEST_F(SimTest, FilesAreCaseInsensitiveAndReadOnlyRefusesChange) {
  sim::AddFile("C:\\A\\File.TXT", "x");
  sim::AddFile("C:\\A\\src", "y");
  EXPECT_NE(PLAT_INVALID_FILE_ATTRIBUTES, PlatGetFileAttributes("c:\\a\\\\file.txt"));
  EXPECT_TRUE(PlatCopyFile("c:/a/src", "C:\\a\\file.txt", 0));
  EXPECT_EQ("y", sim::Content("C:\\A\\File.TXT"));
  sim::SetAttributes("C:\\A\\File.TXT", PLAT_FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(PlatCopyFile("C:\\A\\src", "C:\\A\\File.TXT", 0));
  EXPECT_FALSE(PlatDeleteFile("C:\\A\\File.TXT"));
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PlatGetLastError());
  EXPECT_TRUE(PlatDeleteFile("C:\\A\\SRC"));
}

TEST_F(SimTest, MovesRenameWholeOrRefuse) {
  const unsigned long kReplace = PLAT_MOVEFILE_REPLACE_EXISTING | PLAT_MOVEFILE_WRITE_THROUGH;
  struct Row {
    const char *what;
    std::function<void()> arrange;  // beyond C:\\a\\tmp holding "new"
    const char *target;
    unsigned long flags;
    unsigned long error;  // 0: the move succeeds
  } rows[] = {
      {"over a file", [] { sim::AddFile("C:\\a\\f", "old"); }, "C:\\a\\f", kReplace, 0},
      {"into place", [] {}, "C:\\a\\f", kReplace, 0},
      {"without leave to replace", [] { sim::AddFile("C:\\a\\f", "old"); }, "C:\\a\\f",
       PLAT_MOVEFILE_WRITE_THROUGH, PLAT_ERROR_ALREADY_EXISTS},
      {"over a read-only file", [] { sim::AddFile("C:\\a\\f", "old", PLAT_FILE_ATTRIBUTE_READONLY); },
       "C:\\a\\f", kReplace, PLAT_ERROR_ACCESS_DENIED},
      {"over a folder", [] { sim::AddFolder("C:\\a\\f"); }, "C:\\a\\f", kReplace,
       PLAT_ERROR_ACCESS_DENIED},
      // Open at all, whatever its sharing, a target cannot be replaced.
      {"over a file held without delete sharing",
       [] {
         sim::AddFile("C:\\a\\f", "old");
         sim::HoldFile("C:\\a\\f", sim::kShareRead | sim::kShareWrite);
       },
       "C:\\a\\f", kReplace, PLAT_ERROR_ACCESS_DENIED},
      {"over a file held sharing everything",
       [] {
         sim::AddFile("C:\\a\\f", "old");
         sim::HoldFile("C:\\a\\f", sim::kShareRead | sim::kShareWrite | sim::kShareDelete);
       },
       "C:\\a\\f", kReplace, PLAT_ERROR_ACCESS_DENIED},
      {"over a file this process reads",
       [] {
         sim::AddFile("C:\\a\\f", "old");
         PlatOpenForRead("C:\\a\\f");
       },
       "C:\\a\\f", kReplace, PLAT_ERROR_ACCESS_DENIED},
      {"a source held without delete sharing",
       [] { sim::HoldFile("C:\\a\\tmp", sim::kShareRead | sim::kShareWrite); }, "C:\\a\\f", kReplace,
       PLAT_ERROR_SHARING_VIOLATION},
      {"a source held sharing deletion", [] { sim::HoldFile("C:\\a\\tmp", sim::kShareDelete); },
       "C:\\a\\f", kReplace, 0},
      {"to another volume", [] { sim::AddFolder("D:\\a"); }, "D:\\a\\f", kReplace,
       PLAT_ERROR_NOT_SAME_DEVICE},
      {"into a missing folder", [] {}, "C:\\b\\f", kReplace, PLAT_ERROR_PATH_NOT_FOUND},
  };
  for (const Row &r : rows) {
    sim::Reset();
    sim::AddFile("C:\\a\\tmp", "new", PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_ARCHIVE);
    r.arrange();
    const sim::Snapshot before = sim::TakeSnapshot();
    const int moved = PlatMoveFile("C:\\a\\tmp", r.target, r.flags);
    if (r.error == 0) {
      EXPECT_TRUE(moved) << r.what;
      EXPECT_FALSE(sim::Exists("C:\\a\\tmp")) << r.what;
      EXPECT_EQ("new", sim::Content(r.target)) << r.what;
      EXPECT_EQ(std::vector<std::string>{"f"}, sim::List("C:\\a")) << r.what;  // its new name
      EXPECT_TRUE(before.at("C:\\a\\tmp") == sim::TakeSnapshot().at("C:\\a\\f")) << r.what;
    } else {
      EXPECT_FALSE(moved) << r.what;
      EXPECT_EQ(r.error, PlatGetLastError()) << r.what;
      EXPECT_EQ(before, sim::TakeSnapshot()) << r.what;
    }
  }
}

TEST_F(SimTest, RemovingAnEntryClearsItsNameButNeverFollowsALink) {
  struct Row {
    const char *what;
    std::function<void()> arrange;  // what stands at C:\\a\\e
    unsigned long error;            // 0: the name is clear afterwards
  } rows[] = {
      {"nothing", [] { sim::AddFolder("C:\\a"); }, 0},
      {"a file", [] { sim::AddFile("C:\\a\\e", "x"); }, 0},
      {"a read-only hidden system file",
       [] { sim::AddFile("C:\\a\\e", "x", PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN |
                                             PLAT_FILE_ATTRIBUTE_SYSTEM); },
       0},
      {"an empty folder", [] { sim::AddFolder("C:\\a\\e"); }, 0},
      {"a file held sharing deletion",
       [] {
         sim::AddFile("C:\\a\\e");
         sim::HoldFile("C:\\a\\e", sim::kShareDelete);
       },
       0},
      {"a folder with entries", [] { sim::AddFile("C:\\a\\e\\x"); }, PLAT_ERROR_DIR_NOT_EMPTY},
      {"a symbolic link", [] { sim::AddSymbolicLink("C:\\a\\e", "C:\\v"); }, PLAT_ERROR_STOPPED_ON_SYMLINK},
      {"a symbolic link to nowhere", [] { sim::AddSymbolicLink("C:\\a\\e", "C:\\gone"); },
       PLAT_ERROR_STOPPED_ON_SYMLINK},
      {"a hard link", [] { sim::AddHardLink("C:\\a\\e", "C:\\v"); }, PLAT_ERROR_STOPPED_ON_SYMLINK},
      {"a file held without delete sharing",
       [] {
         sim::AddFile("C:\\a\\e");
         sim::HoldFile("C:\\a\\e", sim::kShareRead | sim::kShareWrite);
       },
       PLAT_ERROR_SHARING_VIOLATION},
      {"a missing folder", [] {}, PLAT_ERROR_PATH_NOT_FOUND},
  };
  for (const Row &r : rows) {
    sim::Reset();
    sim::AddFile("C:\\v", "victim", PLAT_FILE_ATTRIBUTE_READONLY);
    r.arrange();
    const sim::Snapshot before = sim::TakeSnapshot();
    const int removed = PlatRemoveEntry("C:\\a\\e");
    EXPECT_EQ(r.error == 0, removed != 0) << r.what;
    if (r.error == 0) {
      EXPECT_FALSE(sim::Exists("C:\\a\\e")) << r.what;
    } else {
      EXPECT_EQ(r.error, PlatGetLastError()) << r.what;
      EXPECT_EQ(before, sim::TakeSnapshot()) << r.what;
    }
    EXPECT_EQ("victim", sim::Content("C:\\v")) << r.what;
    EXPECT_EQ(PLAT_FILE_ATTRIBUTE_READONLY, sim::Attributes("C:\\v")) << r.what;
  }
}

TEST_F(SimTest, LinksLeadWritesToTheirFile) {
  sim::AddFile("C:\\src", "new", PLAT_FILE_ATTRIBUTE_READONLY);
  sim::AddFile("C:\\v", "victim");
  sim::AddSymbolicLink("C:\\a\\sym", "C:\\v");
  EXPECT_EQ(PLAT_FILE_ATTRIBUTE_ARCHIVE | PLAT_FILE_ATTRIBUTE_REPARSE_POINT,
            PlatGetFileAttributes("C:\\a\\sym"));  // the link's own
  EXPECT_FALSE(PlatCopyFile("C:\\src", "C:\\a\\sym", 1));  // any entry refuses a new copy
  EXPECT_EQ(PLAT_ERROR_FILE_EXISTS, PlatGetLastError());
  EXPECT_TRUE(PlatCopyFile("C:\\src", "C:\\a\\sym", 0));
  EXPECT_EQ("new", sim::Content("C:\\v"));  // written through the link
  EXPECT_TRUE(PlatSetFileAttributes("C:\\a\\sym", PLAT_FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(PLAT_FILE_ATTRIBUTE_HIDDEN, sim::Attributes("C:\\v"));
  EXPECT_TRUE(PlatMoveFile("C:\\a\\sym", "C:\\a\\moved", 0));  // the link itself moves
  EXPECT_TRUE(sim::Exists("C:\\v"));
  EXPECT_TRUE(PlatDeleteFile("C:\\a\\moved"));
  EXPECT_EQ("new", sim::Content("C:\\v"));

  sim::AddFile("C:\\w", "victim");
  sim::AddHardLink("C:\\a\\hard", "C:\\w");
  sim::SetAttributes("C:\\src", 0);
  EXPECT_TRUE(PlatCopyFile("C:\\src", "C:\\a\\hard", 0));
  EXPECT_EQ("new", sim::Content("C:\\w"));  // one file under two names
  sim::AddFile("C:\\a\\hard", "other");   // a new file under one of them
  EXPECT_EQ("new", sim::Content("C:\\w"));
  EXPECT_TRUE(PlatRemoveEntry("C:\\w"));    // its last name now
}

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

TEST_F(SimTest, FilesReadInPiecesAndHashAsSha256) {
  sim::AddFile("C:\\f", "abcde");
  unsigned long long size = 0;
  EXPECT_TRUE(PlatGetFileSize("c:\\F", &size));
  EXPECT_EQ(5u, size);
  sim::AddFolder("C:\\d");
  EXPECT_FALSE(PlatGetFileSize("C:\\d", &size));
  EXPECT_FALSE(PlatGetFileSize("C:\\missing", &size));
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PlatGetLastError());

  PlatFile file = PlatOpenForRead("C:\\f");
  ASSERT_NE(nullptr, file);
  char piece[4] = {};
  EXPECT_EQ(3, PlatReadFile(file, piece, 3));
  EXPECT_EQ(2, PlatReadFile(file, piece, 3));
  EXPECT_EQ(0, PlatReadFile(file, piece, 3));  // the end, and no error
  EXPECT_EQ("de", std::string(piece, 2));
  PlatCloseFile(file);

  // FIPS 180-2's first example, "abc", in two pieces.
  PlatSha256 hash = PlatSha256Begin();
  ASSERT_NE(nullptr, hash);
  EXPECT_EQ(1, sim::OpenHandles());
  EXPECT_TRUE(PlatSha256Add(hash, "a", 1));
  EXPECT_TRUE(PlatSha256Add(hash, "bc", 2));
  unsigned char digest[PLAT_SHA256_SIZE];
  EXPECT_TRUE(PlatSha256End(hash, digest));
  const unsigned char abc[PLAT_SHA256_SIZE] = {
      0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(0, memcmp(abc, digest, sizeof digest));
  EXPECT_EQ(0, sim::OpenHandles());

  sim::FailCall(sim::Op::kSha256Begin, 2);  // a provider that fails...
  EXPECT_EQ(nullptr, PlatSha256Begin());
  EXPECT_NE(PLAT_ERROR_NOT_SUPPORTED, PlatGetLastError());
  sim::RemoveSha256();  // ...is not one that is missing, as on Windows before XP SP3
  EXPECT_EQ(nullptr, PlatSha256Begin());
  EXPECT_EQ(PLAT_ERROR_NOT_SUPPORTED, PlatGetLastError());
}

TEST_F(SimTest, SecondBytesAreNotSeparatorsAndNotFolded) {
  sim::AddFile("C:\\\x83\x5C\\f");  // ソ
  EXPECT_TRUE(sim::IsFolder("C:\\\x83\x5C"));
  EXPECT_FALSE(sim::Exists("C:\\\x83"));
  EXPECT_FALSE(sim::Exists("C:\\\x83\x7C\\f"));  // 0x83 0x7C is another character
}

TEST_F(SimTest, SharingDecidesWhetherAHeldFileOpens) {
  sim::AddFile("C:\\f");
  sim::HoldFile("C:\\f", sim::kShareWrite);
  EXPECT_EQ(nullptr, PlatOpenForRead("C:\\f"));
  sim::HoldFile("C:\\f", sim::kShareRead);
  PlatFile f = PlatOpenForRead("C:\\f");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, sim::OpenHandles());
  EXPECT_FALSE(PlatDeleteFile("C:\\f"));  // neither opener shares deletion
  PlatCloseFile(f);
  EXPECT_EQ(0, sim::OpenHandles());
}

TEST_F(SimTest, EnumerationOfAMissingFolderGivesNoHandle) {
  PlatFindData d;
  EXPECT_EQ(PLAT_INVALID_FIND, PlatFindFirstFile("C:\\none\\*.*", &d));
  sim::AddFolder("C:\\empty");
  PlatFind f = PlatFindFirstFile("C:\\empty\\\\*.*", &d);  // doubled separator
  ASSERT_NE(PLAT_INVALID_FIND, f);
  EXPECT_STREQ(".", d.name);
  EXPECT_TRUE(PlatFindNextFile(f, &d));
  EXPECT_STREQ("..", d.name);
  EXPECT_FALSE(PlatFindNextFile(f, &d));
  EXPECT_TRUE(PlatFindClose(f));
}

TEST_F(SimTest, NamedObjectsAndLastError) {
  PlatHandle a = PlatCreateMutex("m");
  EXPECT_EQ(PLAT_ERROR_SUCCESS, PlatGetLastError());
  PlatHandle b = PlatCreateMutex("m");
  EXPECT_EQ(PLAT_ERROR_ALREADY_EXISTS, PlatGetLastError());
  EXPECT_NE(nullptr, b);
  PlatCloseHandle(a);
  PlatCloseHandle(b);
  EXPECT_FALSE(sim::ObjectExists("m"));
  PlatCreateMutex("M");  // names are case-sensitive...
  EXPECT_EQ(PLAT_ERROR_SUCCESS, PlatGetLastError());
  sim::HoldObject("e", sim::ObjectKind::kEvent);
  EXPECT_EQ(nullptr, PlatCreateMutex("e"));  // ...and of one kind
  sim::Reset();
}

TEST_F(SimTest, RegistryValuesComeBackAsStored) {
  sim::SetValue("K", "v", sim::kRegSz, "abc");  // stored without terminator
  PlatKey key;
  ASSERT_EQ(0, PlatRegOpenCurrentUserKey("k", PLAT_KEY_ALL_ACCESS, &key));
  unsigned char buf[4] = {'X', 'X', 'X', 'X'};
  unsigned long type = 0, size = 2;
  EXPECT_EQ(PLAT_ERROR_MORE_DATA, PlatRegQueryValue(key, "V", &type, buf, &size));
  EXPECT_EQ(3u, size);
  size = 4;
  EXPECT_EQ(0, PlatRegQueryValue(key, "v", &type, buf, &size));
  EXPECT_EQ(std::string("abcX"), std::string((char *)buf, 4));
  EXPECT_EQ(sim::kRegSz, type);
  sim::AddKey("Ro", 0x2);
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PlatRegOpenCurrentUserKey("Ro", PLAT_KEY_ALL_ACCESS, &key));
  EXPECT_EQ(0, PlatRegOpenCurrentUserKey("Ro", PLAT_KEY_QUERY_VALUE, &key));
  sim::Reset();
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
