// The simulated Windows itself, on the behaviour the stages rely on: if the
// simulation drifts from it, every other test would prove the wrong thing.
#include "tests/fixture.h"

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
