// The lister and the purge of the old saves.
#include "tests/fixture.h"

#include <string.h>

#include "driver/updater.h"
#include "platform/platform.h"
#include "purge/purge.h"

namespace {

// Checks the file lister on its own, then the purge that uses it to delete old saves. The list
// tests fill a FileListQuery, call ListFiles and compare the paths it leaves in the record, which
// the caller must release with FreeFileList. The purge tests mostly run the whole updater on a
// simulated machine and look at what is left in the save folder. Between them they fix which names
// match, where a listing stops, and which failures are passed over or end the run.
class ListTest : public UpdaterTest {
 protected:
  // A query for baseDir with the given suffixes, as a caller fills it.
  FileListQuery Query(const std::string &baseDir, std::vector<std::string> suffixes,
                      int capacity = 100, int sorted = 0) {
    // Clearing the record leaves paths null and count 0, which the out-of-memory test relies on,
    // and pads each suffix with zero bytes.
    FileListQuery q;
    memset(&q, 0, sizeof q);
    strcpy(q.baseDir, baseDir.c_str());
    // Copied without a terminator, because a suffix may fill all 8 bytes of its entry; strcpy
    // would write a ninth byte into the next one. At most 16 suffixes fit.
    for (size_t i = 0; i < suffixes.size(); ++i)
      memcpy(q.suffixes[i], suffixes[i].data(), suffixes[i].size());
    q.suffixCount = (signed char)suffixes.size();
    q.capacity = capacity;
    q.sorted = (unsigned char)sorted;
    return q;
  }
  // Copies the paths into strings before the list is freed, so it can be called once for each
  // listing.
  std::vector<std::string> Paths(FileListQuery *q) {
    std::vector<std::string> out(q->paths, q->paths + q->count);
    FreeFileList(q);
    return out;
  }
};

// Each by its name as the folder spells it, so that the name reaches that
// entry and no other: never lower-cased, which in a folder that tells case
// apart names another file.
TEST_F(ListTest, ListsMatchingTopLevelFilesByTheirNamesAsOnDisk) {
  const std::string save = "C:\\Games\\Tolvane\\save\\";
  for (const char *name : {"save01.sd", "SAVE02.SD", "config.dat", ".sd", "save01.sdx",
                           "save01.sd.bak", "\x83\x5C.Sd"})  // ソ.Sd
    sim::AddFile(save + name);
  sim::AddFolder(save + "x.sd");
  sim::AddFile(save + "x.sd\\inner.sd");
  sim::AddFile(save + "sub\\deep.sd");
  FileListQuery q = Query(save, {".sd"});
  ASSERT_EQ(0, ListFiles(&q));
  EXPECT_EQ((std::vector<std::string>{"save01.sd", "SAVE02.SD", ".sd", "\x83\x5C.Sd"}), Paths(&q));
}

TEST_F(ListTest, EveryFormOfTheBaseFolderListsItsEntriesByName) {
  sim::AddFile("C:\\work\\save\\A.SD");
  for (const char *baseDir : {"./save", ".\\save", "save", "C:/Work/Save", "..\\work\\save", "C:\\work\\save\\"}) {
    FileListQuery q = Query(baseDir, {".sd"});
    ASSERT_EQ(0, ListFiles(&q)) << baseDir;
    EXPECT_EQ(std::vector<std::string>{"A.SD"}, Paths(&q)) << baseDir;
  }
}

TEST_F(ListTest, AHeldFolderIsListedInPlaceOfBaseDir) {
  sim::AddFile("C:\\held\\a.sd");
  sim::AddFile("C:\\named\\b.sd");
  PlatFolder held = PlatHoldFolder("C:\\held");
  ASSERT_NE(nullptr, held);
  FileListQuery q = Query("C:\\named", {".sd"});
  q.folder = held;
  ASSERT_EQ(0, ListFiles(&q));
  EXPECT_EQ(std::vector<std::string>{"a.sd"}, Paths(&q));
  EXPECT_TRUE(sim::Exists("C:\\held"));
  PlatReleaseFolder(held);
  EXPECT_EQ(0, sim::OpenHandles());
}

TEST_F(ListTest, StopsAtCapacityInEnumerationOrder) {
  for (const char *name : {"c.sd", "a.sd", "b.sd"}) sim::AddFile(std::string("C:\\s\\") + name);
  const std::vector<std::string> order = {"c.sd", "a.sd"};
  for (int capacity : {2, 1, 0}) {
    FileListQuery q = Query("C:\\s", {".sd"}, capacity);
    ASSERT_EQ(0, ListFiles(&q)) << capacity;
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + capacity), Paths(&q))
        << capacity;
  }
}

TEST_F(ListTest, SortsByUnsignedBytesWithPrefixesFirst) {
  for (const char *name : {"b", "\x83\x41", "abc", "ab", "a"})  // ア sorts after ASCII
    sim::AddFile(std::string("C:\\s\\") + name);
  FileListQuery q = Query("C:\\s", {""}, 100, 1);
  ASSERT_EQ(0, ListFiles(&q));
  EXPECT_EQ((std::vector<std::string>{"a", "ab", "abc", "b", "\x83\x41"}), Paths(&q));
}

TEST_F(ListTest, SuffixesAreReadOnlyWithinTheirBoundsAndCount) {
  sim::AddFile("C:\\s\\a12345678");
  sim::AddFile("C:\\s\\a12345678x");
  sim::AddFile("C:\\s\\z.sd");
  // Entry 0 fills its 8 bytes; entry 1 right behind it must not extend it.
  FileListQuery q = Query("C:\\s", {"12345678", "x"});
  q.suffixCount = 1;
  ASSERT_EQ(0, ListFiles(&q));
  EXPECT_EQ(std::vector<std::string>{"a12345678"}, Paths(&q));
  // Both in use: the full one still ends at its 8 bytes.
  FileListQuery both = Query("C:\\s", {"12345678", "x"});
  ASSERT_EQ(0, ListFiles(&both));
  EXPECT_EQ((std::vector<std::string>{"a12345678", "a12345678x"}), Paths(&both));

  FileListQuery over = Query("C:\\s", {});
  for (int i = 0; i < 15; ++i) strcpy(over.suffixes[i], ".zz");  // an empty one would match all
  strcpy(over.suffixes[15], ".sd");
  over.suffixCount = 100;  // taken as 16
  ASSERT_EQ(0, ListFiles(&over));
  EXPECT_EQ(std::vector<std::string>{"z.sd"}, Paths(&over));

  for (signed char count : {0, -1}) {
    FileListQuery q2 = Query("C:\\s", {".sd"});
    q2.suffixCount = count;
    ASSERT_EQ(0, ListFiles(&q2));
    EXPECT_EQ(0, q2.count);
    FreeFileList(&q2);
  }
}

// The limits follow from one name: a name as long as a listed one can be
// is listed however deep its folder; one the system cannot give exactly
// (too long for the record, or with a character the code page lacks,
// which the A calls would show as a look-alike) is no name of ours.
TEST_F(ListTest, OnlyNamesTheSystemGivesExactlyAreListed) {
  const std::string folder = "C:\\" + std::string(246, 'f') + "\\";
  const std::string longest = std::string(PLAT_FIND_NAME_SIZE - 1 - 3, 'k') + ".sd";
  sim::AddFile(folder + longest);
  sim::AddFile(folder + "k" + longest);  // a byte more than the record holds
  sim::AddFileWithForeignName(folder, "..\\..\\keep.sd");
  FileListQuery q = Query(folder, {".sd"});
  ASSERT_EQ(0, ListFiles(&q));
  EXPECT_EQ(std::vector<std::string>{longest}, Paths(&q));
}

// A missing folder counts as an empty one: the call succeeds, and the array is allocated all the
// same and must be freed.
TEST_F(ListTest, MissingFolderListsNothing) {
  FileListQuery q = Query("C:\\nowhere\\", {".sd"});
  ASSERT_EQ(0, ListFiles(&q));
  EXPECT_EQ(0, q.count);
  EXPECT_NE(nullptr, q.paths);
  FreeFileList(&q);
}

TEST_F(ListTest, OutOfMemoryReleasesEverythingAndLeavesTheResults) {
  for (const char *name : {"a.sd", "b.sd", "c.sd"}) sim::AddFile(std::string("C:\\s\\") + name);
  // Three files need four allocations. At failing = 4 the array and two path blocks already exist,
  // and all three must be released.
  for (int failing = 1; failing <= 4; ++failing) {  // the array, then each path block
    sim::Reset();
    for (const char *name : {"a.sd", "b.sd", "c.sd"}) sim::AddFile(std::string("C:\\s\\") + name);
    sim::FailCall(sim::Op::kAlloc, failing);
    FileListQuery q = Query("C:\\s", {".sd"});
    // The cast reads the low byte as signed, so -1 compares equal whether or not the return type
    // is signed.
    EXPECT_EQ(-1, (signed char)ListFiles(&q)) << failing;
    EXPECT_EQ(nullptr, q.paths) << failing;
    EXPECT_EQ(0, q.count) << failing;
    EXPECT_EQ(0, sim::LiveAllocations()) << failing;
    EXPECT_EQ(0, sim::OpenHandles()) << failing;
  }
}

// Starts from the typical update, whose save folder already holds save01.sd and SAVE02.SD.
class PurgeTest : public TypicalUpdateTest {
 protected:
  std::string Save(const std::string &name) { return std::string(kInstallDir) + "save\\" + name; }
};

TEST_F(PurgeTest, DeletesOnlyTopLevelSaveFiles) {
  // "-x.sd" sorts before "." and "..", which alone are passed over by name.
  for (const char *name : {".sd", "-x.sd", "config.dat", "save01.sdx", "save01.sd.bak"})
    sim::AddFile(Save(name));
  // Adding a file below x.sd makes x.sd a folder whose name matches the suffix; it must stay along
  // with its content.
  sim::AddFile(Save("x.sd\\inner.sd"));
  sim::AddFile(Save("old\\save09.sd"));
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  EXPECT_EQ((std::vector<std::string>{"config.dat", "save01.sdx", "save01.sd.bak", "x.sd", "old"}),
            sim::List(std::string(kInstallDir) + "save"));
  EXPECT_TRUE(sim::Exists(Save("x.sd\\inner.sd")));
  EXPECT_TRUE(sim::Exists(Save("old\\save09.sd")));
}

TEST_F(PurgeTest, FolderListedBeforeTheSavesIsPassedOver) {
  // NTFS lists names in order, so "backup" comes before "save01.sd".
  sim::Reset();
  // The simulated folder lists entries in the order they were added, so backup has to be there
  // before MakeInstallation adds the saves.
  sim::AddFile(Save("backup\\save01.sd"), "kept");
  MakeInstallation();
  MakePackage();
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  // Checks the premise: if the folder were not listed first, the test would pass without showing
  // anything.
  ASSERT_EQ("backup", sim::List(std::string(kInstallDir) + "save").front());
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  EXPECT_EQ(std::vector<std::string>{"backup"}, sim::List(std::string(kInstallDir) + "save"));
  EXPECT_EQ("kept", sim::Content(Save("backup\\save01.sd")));
}

TEST_F(PurgeTest, NoSaveFolderHeldListsAndDeletesNothing) {
  sim::AddFile("C:\\root.sd");
  EXPECT_EQ(kGoOn, PurgeSaves(0));
  EXPECT_EQ(0, sim::Calls(sim::Op::kListFolder));
  EXPECT_TRUE(sim::Exists("C:\\root.sd"));
  EXPECT_TRUE(BoxesAre({}));
}

// What the A calls would show as ..\..\keep.sd (a name with U+00A5) is left
// alone, and so is the file two folders up that those bytes would name.
TEST_F(PurgeTest, ASaveWhoseNameTheCodePageLacksIsLeftAndNothingItSeemsToNameIsTouched) {
  sim::AddFile("C:\\keep.sd", "keep");
  sim::AddFileWithForeignName(std::string(kInstallDir) + "save", "..\\..\\keep.sd", "odd");
  EXPECT_TRUE(RunUpdateShows({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  EXPECT_EQ("keep", sim::Content("C:\\keep.sd"));
  EXPECT_EQ(std::vector<std::string>{"..\\..\\keep.sd"}, sim::List(std::string(kInstallDir) + "save"));
}

// One run makes one listing, so saves beyond its capacity stay and the run still reports success.
// Here 8200 + 2 - 8192 = 10 files are left, s8190.sd to s8199.sd.
TEST_F(PurgeTest, DeletesTheFirst8192TheEnumerationYields) {
  const int total = 8200;
  for (int i = 0; i < total; ++i) sim::AddFile(Save("s" + std::to_string(i) + ".sd"));
  EXPECT_EQ(0, UpdaterMain());
  std::vector<std::string> left = sim::List(std::string(kInstallDir) + "save");
  // save01.sd and SAVE02.SD came first, so 8190 of the new ones went with them.
  ASSERT_EQ((size_t)(total + 2 - 8192), left.size());
  for (int i = 8190; i < total; ++i) EXPECT_EQ("s" + std::to_string(i) + ".sd", left[i - 8190]);
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
}

TEST_F(PurgeTest, AFullPurgeHoldsOnePointerAndOneBlockASave) {
  for (int i = 0; i < kSaveListCapacity; ++i) sim::AddFile(Save("s" + std::to_string(i) + ".sd"));
  PlatFolder saves = PlatHoldFolder((std::string(kInstallDir) + "save").c_str());
  sim::ResetHeapPeak();
  EXPECT_EQ(kGoOn, PurgeSaves(saves));
  PlatReleaseFolder(saves);
  const size_t perSave = sizeof(char *) + kFileListPathSize;
  EXPECT_EQ(kSaveListCapacity * perSave, sim::PeakHeapBytes());
  EXPECT_EQ(0u, sim::LiveHeapBytes());
  RecordProperty("purge_peak_heap", (int)sim::PeakHeapBytes());
  // The same blocks with the 4-byte pointers of the shipped 32-bit image.
  RecordProperty("purge_peak_heap_32bit", kSaveListCapacity * (4 + kFileListPathSize));
  RecordProperty("path_block_size", (int)kFileListPathSize);
}

TEST_F(PurgeTest, MissingSaveFolderStillReportsSuccess) {
  // Laid out by hand, because this installation must have no save folder. The file below pac
  // brings that folder with it.
  sim::Reset();
  sim::SetStringValue(kGameKey, "Dir", kInstallDir);
  sim::AddFile(std::string(kInstallDir) + "inst.ini");
  sim::AddFile(std::string(kInstallDir) + "pac\\bn.mra");
  MakePackage();
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
}

// One save is read-only and one is held open without delete sharing. Neither stops the loop or
// changes the final box, and later.sd, added after both, is still deleted.
TEST_F(PurgeTest, UndeletableSaveIsPassedOver) {
  sim::SetAttributes(Save("save01.sd"), PLAT_FILE_ATTRIBUTE_READONLY);
  sim::AddFile(Save("held.sd"));
  sim::HoldFile(Save("held.sd"), sim::kShareRead);
  sim::AddFile(Save("later.sd"));
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  EXPECT_EQ((std::vector<std::string>{"save01.sd", "held.sd"}),
            sim::List(std::string(kInstallDir) + "save"));
}

// A save that is a link goes as Windows deletes a link, as itself, and a
// file with a second name elsewhere loses only this one, whether it stood
// so before the listing or became so between the listing and its deletion:
// never what it leads to. One that became a folder is left.
const std::string victim = "C:\\Users\\player\\notes.txt";

struct ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsToRow {
  const char *what;
  std::function<void(const std::string &)> make;
  bool afterListing;
  bool left;  // the save stays
};
const ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsToRow kASaveThatLeadsElsewhereGoesWithoutWhatItLeadsToRows[] = {
    {"a symbolic link", [](const std::string &p) { sim::AddSymbolicLink(p, victim); }, false, false},
    {"a symbolic link to nowhere",
     [](const std::string &p) { sim::AddSymbolicLink(p, "C:\\Users\\player\\gone.txt"); }, false, false},
    {"a second hard link", [](const std::string &p) { sim::AddHardLink(p, victim); }, false, false},
    {"swapped for a link once listed", [](const std::string &p) { sim::AddSymbolicLink(p, victim); },
     true, false},
    {"swapped for a folder once listed", [](const std::string &p) { sim::AddFolder(p); }, true, true},
};

class ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsTo : public PurgeTest, public ::testing::WithParamInterface<ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsToRow> {};

TEST_P(ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsTo, Row) {
  const ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsToRow &r = GetParam();
  ArrangeTypical();
  sim::AddFile(victim, "the player's own");
  const std::string save = Save("backup.sd");
  if (r.afterListing) {
    sim::AddFile(save, "s");
    sim::OnCall([&](const char *call) {
      if (std::string(call) == "RemoveEntry" && sim::Content(save) == "s") r.make(save);
    });
  } else {
    r.make(save);
  }
  EXPECT_TRUE(RunUpdateShows({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()})) << r.what;
  sim::OnCall(nullptr);
  EXPECT_EQ(r.left, sim::Exists(save)) << r.what;
  EXPECT_EQ("the player's own", sim::Content(victim)) << r.what;
  EXPECT_EQ(r.left ? std::vector<std::string>{"backup.sd"} : std::vector<std::string>{},
            sim::List(std::string(kInstallDir) + "save"))
      << r.what;
}
INSTANTIATE_TEST_SUITE_P(PurgeTest, ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsTo, ::testing::ValuesIn(kASaveThatLeadsElsewhereGoesWithoutWhatItLeadsToRows), RowName<ASaveThatLeadsElsewhereGoesWithoutWhatItLeadsToRow>);


TEST_F(PurgeTest, ListingOutOfMemoryEndsWithoutABoxAfterTheCopies) {
  // The run's first allocation is the lister's array, so the failure comes once the new files are
  // in place. No save is deleted, since a failed listing yields no paths at all.
  sim::FailCall(sim::Op::kAlloc, 1);
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox()}));
  EXPECT_EQ("new ini", sim::Content(std::string(kInstallDir) + "inst.ini"));
  EXPECT_TRUE(sim::Exists(Save("save01.sd")));
  EXPECT_TRUE(sim::Exists(Save("SAVE02.SD")));
}

}  // namespace
