// What only the simulated Windows has: full volumes, kills, power cuts,
// holders that let go after some calls, injected faults; and how it names
// files, as a held folder and one name in it, where tests lay out what no
// other machine here can (a folder moved from under its holder, folders
// that tell case apart, names the code page lacks). The Windows rules it
// follows are checked in the conformance suite (conformance/), against it
// and against the real win32 layer under Wine.
#include "tests/fixture.h"

#include <string.h>

#include <functional>

#include "platform/platform.h"

namespace {

class SimTest : public UpdaterTest {};

// A file of this process's, made by the seam in a held folder: for the
// tests below.
PlatFile Made(PlatFolder folder, const char *name, const std::string &bytes) {
  PlatFile file = PlatCreateNewFile(folder, name);
  EXPECT_NE(nullptr, file) << name;
  if (file && !bytes.empty()) {
    EXPECT_TRUE(PlatWriteFile(file, bytes.data(), (unsigned long)bytes.size()));
  }
  return file;
}

// What a file in a held folder holds, read through the seam; "" when it
// does not open.
std::string Read(PlatFolder folder, const char *name) {
  PlatFile file = PlatOpenForRead(folder, name);
  if (!file) return "";
  std::string bytes;
  char buffer[64];
  for (long got; (got = PlatReadFile(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, (size_t)got);
  PlatCloseFile(file);
  return bytes;
}

// A held folder's listing: each entry's name, and " inexact" after one
// whose name is not its own.
std::vector<std::string> Listing(PlatFolder folder) {
  std::vector<std::string> names;
  PlatFindData d;
  PlatFind find = PlatListFolder(folder, &d);
  if (find == PLAT_INVALID_FIND) return names;
  do names.push_back(std::string(d.name) + (d.exact ? "" : " inexact"));
  while (PlatListNext(find, &d));
  EXPECT_EQ((unsigned long)PLAT_ERROR_NO_MORE_FILES, PlatGetLastError());
  EXPECT_TRUE(PlatListClose(find));
  return names;
}

// The seam call that makes the next entry of the log.
int NextCall() { return (int)sim::CallLog().size() + 1; }

TEST_F(SimTest, HoldsLetGoAfterTheirCallsAndFaultsCanLast) {
  sim::AddFile("C:\\f", "x");
  sim::AddFile("C:\\t", "y");
  PlatFolder root = PlatHoldFolder("C:\\");
  sim::HoldFile("C:\\f", sim::kShareRead, 2);
  EXPECT_FALSE(PlatRemoveEntry(root, "f", PLAT_REMOVE_FILE));  // call 1
  PlatSleep(50);                                               // call 2: the holder lets go after it
  EXPECT_TRUE(PlatRemoveEntry(root, "f", PLAT_REMOVE_FILE));
  EXPECT_FALSE(sim::Exists("C:\\f"));
  EXPECT_EQ(50u, sim::SleptMilliseconds());
  sim::FailFromCall(sim::TotalCalls() + 2);
  PlatFileInfo info;
  EXPECT_TRUE(PlatGetEntryInfo(root, "t", &info));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(PlatGetEntryInfo(root, "t", &info));
  EXPECT_FALSE(PlatRemoveEntry(root, "t", PLAT_REMOVE_LEFTOVER));
  sim::NextRun();
  root = PlatHoldFolder("C:\\");
  EXPECT_TRUE(PlatRemoveEntry(root, "t", PLAT_REMOVE_LEFTOVER));
  PlatReleaseFolder(root);
  EXPECT_EQ(0u, sim::SleptMilliseconds());
}

TEST_F(SimTest, AFullVolumeRefusesAWriteAndWritesNothingOfIt) {
  sim::AddFile("C:\\old", "abcdef");
  sim::SetVolumeCapacity("C:", 10);  // 4 bytes free
  EXPECT_EQ(4u, sim::FreeSpace("C:"));
  PlatFolder root = PlatHoldFolder("C:\\");
  PlatFile file = Made(root, "new", "0123");
  EXPECT_FALSE(PlatWriteFile(file, "4", 1));
  EXPECT_EQ(PLAT_ERROR_DISK_FULL, PlatGetLastError());
  EXPECT_EQ("0123", sim::Content("C:\\new"));
  PlatCloseFile(file);
  PlatReleaseFolder(root);
}

TEST_F(SimTest, AKilledProcessLeavesItsWriteHalfDoneAndNothingOpen) {
  PlatCreateMutex("m");
  PlatFolder root = PlatHoldFolder("C:\\");
  PlatFile file = Made(root, "dst", "");
  PlatAlloc(16);
  sim::KillAtCall(NextCall());
  EXPECT_THROW(PlatWriteFile(file, "0123456789", 10), sim::Killed);
  EXPECT_EQ("01234", sim::Content("C:\\dst"));
  EXPECT_FALSE(sim::ObjectExists("m"));
  EXPECT_EQ(0, sim::OpenHandles());
  EXPECT_EQ(0, sim::LiveAllocations());
  root = PlatHoldFolder("C:\\");
  file = PlatOpenForRead(root, "dst");
  sim::KillAtCall(NextCall());
  EXPECT_THROW(PlatRemoveEntry(root, "dst", PLAT_REMOVE_FILE), sim::Killed);
  EXPECT_TRUE(sim::Exists("C:\\dst"));  // any other call dies before its effect
}

TEST_F(SimTest, APowerCutLosesTheDataNotYetFlushed) {
  sim::AddFile("C:\\laid", "0123");
  PlatFolder root = PlatHoldFolder("C:\\");
  PlatFile kept = Made(root, "kept", "0123");
  PlatFile lost = Made(root, "lost", "0123");
  EXPECT_TRUE(PlatFlushFile(kept));
  EXPECT_TRUE(PlatRenameFile(lost, root, "moved"));  // its data moves unflushed
  sim::CutPowerAtCall(NextCall());
  PlatFileInfo info;
  EXPECT_THROW(PlatGetEntryInfo(root, "laid", &info), sim::Killed);
  EXPECT_EQ("0123", sim::Content("C:\\kept"));
  EXPECT_EQ(std::string(4, '\0'), sim::Content("C:\\moved"));
  EXPECT_EQ("0123", sim::Content("C:\\laid"));  // laid out before: on the disk
}

// What a handle keeps: its file across a rename and a delete, and a name
// deleted while another opener shares deletion waits for it.
TEST_F(SimTest, AHandleKeepsItsFileAndADeletedNameWaitsForItsLastOpener) {
  PlatFolder root = PlatHoldFolder("C:\\");
  PlatFile file = Made(root, "a", "bytes");
  PlatFileInfo made, there;
  ASSERT_TRUE(PlatGetFileInfo(file, &made));
  EXPECT_TRUE(PlatRenameFile(file, root, "b"));
  ASSERT_TRUE(PlatGetEntryInfo(root, "b", &there));
  EXPECT_EQ(made.indexLow, there.indexLow);
  // Others may read it, sharing what it does; nothing else.
  EXPECT_FALSE(sim::HoldFile("C:\\b", sim::kShareRead));
  EXPECT_FALSE(sim::Replace("C:\\b", "other"));
  EXPECT_TRUE(sim::HoldFile("C:\\b", sim::kShareRead | sim::kShareWrite | sim::kShareDelete, 8));
  EXPECT_TRUE(PlatDeleteOpenFile(file));
  PlatCloseFile(file);
  EXPECT_TRUE(sim::DeletePending("C:\\b"));
  EXPECT_EQ(nullptr, PlatCreateNewFile(root, "b"));
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PlatGetLastError());
  for (int i = 0; i < 8; ++i) PlatSleep(1);
  EXPECT_FALSE(sim::Exists("C:\\b"));
  PlatReleaseFolder(root);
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
  PlatFolder root = PlatHoldFolder("C:\\");
  sim::FailCall(sim::Op::kGetEntryInfo, 2);
  sim::FailNthCall(5);
  PlatFileInfo info;
  EXPECT_TRUE(PlatGetEntryInfo(root, "f", &info));
  EXPECT_FALSE(PlatGetEntryInfo(root, "f", &info));
  EXPECT_TRUE(PlatGetEntryInfo(root, "f", &info));
  EXPECT_EQ(nullptr, PlatAlloc(4));
  EXPECT_EQ(5, sim::TotalCalls());
  PlatReleaseFolder(root);
}

// Each new call fails when told to, with the error the system gives, and
// is logged under its own name.
TEST_F(SimTest, TheListingAndAFolderHeldInAnotherFailWhenTold) {
  sim::AddFolder("C:\\g\\save");
  PlatFolder g = PlatHoldFolder("C:\\g");
  PlatFindData d;
  sim::FailCall(sim::Op::kHoldFolderIn, 1);
  sim::FailCall(sim::Op::kListFolder, 1);
  EXPECT_EQ(nullptr, PlatHoldFolderIn(g, "save"));
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PlatGetLastError());
  EXPECT_EQ(PLAT_INVALID_FIND, PlatListFolder(g, &d));
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PlatGetLastError());
  PlatFind find = PlatListFolder(g, &d);
  ASSERT_NE(PLAT_INVALID_FIND, find);
  sim::FailCall(sim::Op::kListNext, 1);
  sim::FailCall(sim::Op::kListClose, 1);
  EXPECT_FALSE(PlatListNext(find, &d));
  EXPECT_FALSE(PlatListClose(find));
  EXPECT_EQ(PLAT_ERROR_INVALID_HANDLE, PlatGetLastError());
  EXPECT_TRUE(PlatListClose(find));
  const std::vector<std::string> log = sim::CallLog();
  EXPECT_EQ((std::vector<std::string>{"HoldFolder", "HoldFolderIn", "GetLastError", "ListFolder",
                                      "GetLastError", "ListFolder", "ListNext", "ListClose",
                                      "GetLastError", "ListClose"}),
            log);
  EXPECT_STREQ("HoldFolderIn", sim::OpName(sim::Op::kHoldFolderIn));
  EXPECT_STREQ("MessageBoxA", sim::OpName(sim::Op::kMessageBoxA));  // the names in step to the end
  PlatReleaseFolder(g);
}

// The listing: "." and ".." first but in a root, then the entries in the
// order they were made, each with its own attributes (a link's, never its
// file's); an empty root lists nothing.
TEST_F(SimTest, TheListingGivesTheHeldFolderAsItStands) {
  sim::AddFile("C:\\g\\b", "", 0x22);
  sim::AddFolder("C:\\g\\a");
  sim::AddFile("C:\\g\\target", "t");
  sim::AddSymbolicLink("C:\\g\\link", "C:\\g\\target");
  PlatFolder g = PlatHoldFolder("C:\\g");
  std::vector<std::pair<std::string, unsigned long>> listed;
  PlatFindData d;
  PlatFind find = PlatListFolder(g, &d);
  ASSERT_NE(PLAT_INVALID_FIND, find);
  do listed.emplace_back(d.name, d.attributes);
  while (PlatListNext(find, &d));
  PlatListClose(find);
  EXPECT_EQ((std::vector<std::pair<std::string, unsigned long>>{
                {".", 0x10}, {"..", 0x10}, {"b", 0x22}, {"a", 0x10}, {"target", 0x20}, {"link", 0x420}}),
            listed);
  // Made or gone since it was held: the listing is of the folder now.
  PlatFile made = Made(g, "c", "");
  PlatCloseFile(made);
  EXPECT_TRUE(sim::Remove("C:\\g\\b"));
  EXPECT_EQ((std::vector<std::string>{".", "..", "a", "target", "link", "c"}), Listing(g));
  PlatFolder d2 = PlatHoldFolder("D:\\");
  EXPECT_EQ(PLAT_INVALID_FIND, PlatListFolder(d2, &d));
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PlatGetLastError());
  sim::AddFile("D:\\only");
  EXPECT_EQ((std::vector<std::string>{"only"}), Listing(d2));
  PlatReleaseFolder(d2);
  PlatReleaseFolder(g);
}

// A held folder is the folder itself: moved by a program that ignores
// sharing, with a link to another folder put at its old name, every call
// still names its entries, never the other folder's.
TEST_F(SimTest, AHeldFolderMovedAwayIsStillTheOneNamed) {
  sim::AddFile("C:\\g\\inst.ini", "mine");
  sim::AddFile("C:\\g\\save\\a.sd", "my save");
  sim::AddFile("C:\\other\\inst.ini", "theirs");
  sim::AddFile("C:\\other\\save\\a.sd", "their save");
  PlatFolder g = PlatHoldFolder("C:\\g");
  PlatFolder save = PlatHoldFolderIn(g, "save");
  ASSERT_NE(nullptr, save);
  EXPECT_FALSE(sim::Rename("C:\\g", "C:\\moved"));  // a Windows program may not: it is held
  sim::Move("C:\\g", "C:\\moved");
  sim::AddFolder("C:\\moved\\save");  // made again: the same folder, its holders keep it
  sim::AddSymbolicLink("C:\\g", "C:\\other");
  const sim::Snapshot other = [] {
    sim::Snapshot all = sim::TakeSnapshot(), theirs;
    for (auto &e : all)
      if (e.first.compare(0, 8, "C:\\other") == 0) theirs.insert(e);
    return theirs;
  }();

  EXPECT_EQ("mine", Read(g, "inst.ini"));
  PlatFileInfo info;
  ASSERT_TRUE(PlatGetEntryInfo(g, "inst.ini", &info));
  EXPECT_EQ(4u, info.size);
  PlatFile made = Made(g, "update1.tmp", "new");
  // The name a handle keeps is the one it was opened by: the folder moved
  // since it was held, nothing in it stands where the check looks.
  EXPECT_FALSE(PlatFileIsAt(made, g, "update1.tmp"));
  EXPECT_EQ(PLAT_ERROR_STOPPED_ON_SYMLINK, PlatGetLastError());
  EXPECT_TRUE(PlatRenameFile(made, g, "inst.ini"));
  PlatCloseFile(made);
  EXPECT_EQ("new", sim::Content("C:\\moved\\inst.ini"));
  PlatFolder save2 = PlatHoldFolderIn(g, "save");
  ASSERT_NE(nullptr, save2);
  EXPECT_EQ((std::vector<std::string>{".", "..", "a.sd"}), Listing(save2));
  EXPECT_TRUE(PlatRemoveEntry(save2, "a.sd", PLAT_REMOVE_FILE));
  EXPECT_FALSE(sim::Exists("C:\\moved\\save\\a.sd"));
  EXPECT_EQ((std::vector<std::string>{".", ".."}), Listing(save));  // one folder, held twice
  EXPECT_EQ((std::vector<std::string>{".", "..", "inst.ini", "save"}), Listing(g));
  PlatFile copy = PlatOpenForCopy(g, "inst.ini");
  ASSERT_NE(nullptr, copy);
  EXPECT_FALSE(PlatFileIsAt(copy, g, "inst.ini"));
  PlatCloseFile(copy);
  for (auto &e : other) EXPECT_EQ(e.second, sim::TakeSnapshot()[e.first]) << e.first;
  EXPECT_EQ(other.size() + 4, sim::TakeSnapshot().size());  // moved, its inst.ini and save, and the link
  PlatReleaseFolder(save2);
  PlatReleaseFolder(save);
  PlatReleaseFolder(g);
}

// The links at a name, call by call: the folder held in another is the
// entry itself, a link there refused; reading follows a link to a file as
// "rb" does, the copy opens the link; the others take the entry itself.
TEST_F(SimTest, EachCallTakesALinkAtTheNameAsTheHeaderSays) {
  sim::AddFile("C:\\elsewhere\\f", "far");
  sim::AddFolder("C:\\g");
  sim::AddSymbolicLink("C:\\g\\dir", "C:\\elsewhere");
  sim::AddSymbolicLink("C:\\g\\f", "C:\\elsewhere\\f");
  sim::AddSymbolicLink("C:\\g\\nowhere", "C:\\missing");
  PlatFolder g = PlatHoldFolder("C:\\g");
  EXPECT_EQ(nullptr, PlatHoldFolderIn(g, "dir"));
  EXPECT_EQ(PLAT_ERROR_STOPPED_ON_SYMLINK, PlatGetLastError());
  PlatFolder top = PlatHoldFolder("C:\\g\\dir");  // a top folder: the link followed
  ASSERT_NE(nullptr, top);
  EXPECT_EQ("far", Read(top, "f"));
  PlatReleaseFolder(top);

  EXPECT_EQ("far", Read(g, "f"));
  PlatFile read = PlatOpenForRead(g, "f");
  EXPECT_FALSE(PlatFileIsAt(read, g, "f"));  // the file it leads to is elsewhere
  EXPECT_EQ(PLAT_ERROR_STOPPED_ON_SYMLINK, PlatGetLastError());
  PlatCloseFile(read);
  PlatFile copy = PlatOpenForCopy(g, "f");
  EXPECT_TRUE(PlatFileIsAt(copy, g, "f"));
  PlatCloseFile(copy);
  PlatFileInfo info;
  ASSERT_TRUE(PlatGetEntryInfo(g, "f", &info));
  EXPECT_EQ(0x420u, info.attributes);
  EXPECT_EQ(nullptr, PlatCreateNewFile(g, "nowhere"));
  EXPECT_EQ(PLAT_ERROR_FILE_EXISTS, PlatGetLastError());
  EXPECT_EQ(nullptr, PlatOpenForRead(g, "nowhere"));
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PlatGetLastError());
  EXPECT_TRUE(PlatRemoveEntry(g, "f", PLAT_REMOVE_FILE));
  EXPECT_EQ("far", sim::Content("C:\\elsewhere\\f"));
  EXPECT_FALSE(sim::Exists("C:\\g\\f"));
  PlatReleaseFolder(g);
}

// In a folder that tells case apart, two names that differ only in case
// are two entries; a name is found exactly first, then ignoring case.
// Elsewhere names compare ignoring case, and the open file stands at its
// name only as the system keeps it, byte for byte.
TEST_F(SimTest, FoldersThatTellCaseApartKeepSiblingsApart) {
  sim::TellCaseApart("C:\\acc");
  sim::AddFile("C:\\acc\\GAME\\save\\a.sd", "mine");
  sim::AddFile("C:\\acc\\game\\save\\a.sd", "theirs");
  sim::AddFolder("C:\\acc");  // made again: the same folder, still telling case apart
  EXPECT_EQ((std::vector<std::string>{"GAME", "game"}), sim::List("C:\\acc"));
  EXPECT_EQ("mine", sim::Content("C:\\acc\\GAME\\SAVE\\A.SD"));
  EXPECT_EQ("theirs", sim::Content("C:\\acc\\game\\save\\a.sd"));
  EXPECT_EQ("mine", sim::Content("C:\\acc\\Game\\save\\a.sd"));  // no exact one: the first made
  EXPECT_EQ(1u, sim::TakeSnapshot().count("C:\\acc\\game\\save\\a.sd"));
  EXPECT_EQ(1u, sim::TakeSnapshot().count("C:\\acc\\GAME\\save\\a.sd"));

  PlatFolder acc = PlatHoldFolder("C:\\acc");
  PlatFolder game = PlatHoldFolderIn(acc, "GAME");
  PlatFolder save = PlatHoldFolderIn(game, "Save");  // GAME itself compares ignoring case
  ASSERT_NE(nullptr, save);
  EXPECT_EQ("mine", Read(save, "a.sd"));
  EXPECT_TRUE(PlatRemoveEntry(save, "a.sd", PLAT_REMOVE_FILE));
  EXPECT_FALSE(sim::Exists("C:\\acc\\GAME\\save\\a.sd"));
  EXPECT_EQ("theirs", sim::Content("C:\\acc\\game\\save\\a.sd"));

  PlatFile beside = PlatCreateNewFile(acc, "Game");
  ASSERT_NE(nullptr, beside);
  PlatCloseFile(beside);
  EXPECT_EQ((std::vector<std::string>{".", "..", "GAME", "game", "Game"}), Listing(acc));
  EXPECT_EQ(nullptr, PlatCreateNewFile(acc, "game"));
  EXPECT_EQ(PLAT_ERROR_FILE_EXISTS, PlatGetLastError());
  EXPECT_EQ(nullptr, PlatCreateNewFile(game, "SAVE"));
  EXPECT_EQ(PLAT_ERROR_FILE_EXISTS, PlatGetLastError());

  // Told apart after its entries were made: they stay where they are, and
  // a name of another case is made beside them.
  sim::AddFile("C:\\late\\Data", "first");
  PlatFolder late = PlatHoldFolder("C:\\late");
  sim::TellCaseApart("C:\\late");
  sim::AddFile("C:\\late\\data", "second");
  EXPECT_EQ("first", Read(late, "DATA"));
  EXPECT_EQ("second", Read(late, "data"));
  EXPECT_EQ((std::vector<std::string>{".", "..", "Data", "data"}), Listing(late));

  // In a folder that ignores case a name of any case is the entry's own:
  // the folder compares names so.
  sim::AddFile("C:\\plain\\Save.sd", "s");
  PlatFolder plain = PlatHoldFolder("C:\\plain");
  PlatFile file = PlatOpenForCopy(plain, "save.sd");
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(PlatFileIsAt(file, plain, "save.sd"));
  EXPECT_TRUE(PlatFileIsAt(file, plain, "Save.sd"));
  PlatCloseFile(file);
  EXPECT_TRUE(PlatRemoveEntry(plain, "SAVE.SD", PLAT_REMOVE_FILE));
  EXPECT_FALSE(sim::Exists("C:\\plain\\Save.sd"));
  for (PlatFolder f : {plain, late, save, game, acc}) PlatReleaseFolder(f);
}

// A name the code page lacks is listed inexact, as the A calls would show
// it, and nothing reaches it by that name: not the file two folders up its
// look-alike names, nor a real file of the same look.
TEST_F(SimTest, AForeignNameIsListedInexactAndReachedByNoName) {
  sim::AddFile("C:\\keep.sd", "keep");
  sim::AddFile("C:\\g\\save\\x.sd", "real");
  sim::AddFileWithForeignName("C:\\g\\save", "..\\..\\keep.sd", "yen");
  sim::AddFileWithForeignName("C:\\g\\save", "x.sd", "wide x");
  const std::string longName(PLAT_FIND_NAME_SIZE, 'n');
  sim::AddFile("C:\\g\\save\\" + longName, "long");
  PlatFolder g = PlatHoldFolder("C:\\g");
  PlatFolder save = PlatHoldFolderIn(g, "save");
  const std::string cut(PLAT_FIND_NAME_SIZE - 1, 'n');
  EXPECT_EQ((std::vector<std::string>{".", "..", "x.sd", "..\\..\\keep.sd inexact", "x.sd inexact", cut + " inexact"}),
            Listing(save));
  EXPECT_EQ("real", Read(save, "x.sd"));
  EXPECT_TRUE(PlatRemoveEntry(save, "x.sd", PLAT_REMOVE_FILE));
  PlatFileInfo info;
  EXPECT_FALSE(PlatGetEntryInfo(save, "x.sd", &info));
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PlatGetLastError());
  EXPECT_FALSE(PlatRemoveEntry(save, "..\\..\\keep.sd", PLAT_REMOVE_FILE));
  EXPECT_EQ(PLAT_ERROR_INVALID_NAME, PlatGetLastError());
  EXPECT_EQ("keep", sim::Content("C:\\keep.sd"));
  EXPECT_FALSE(sim::Exists("C:\\g\\save\\x.sd"));
  EXPECT_EQ("yen", sim::TakeSnapshot()["C:\\g\\save\\..\\..\\keep.sd (foreign)"].content);
  EXPECT_EQ("wide x", sim::TakeSnapshot()["C:\\g\\save\\x.sd (foreign)"].content);
  EXPECT_FALSE(PlatRemoveEntry(g, "save", PLAT_REMOVE_LEFTOVER));  // not empty while they are there
  EXPECT_EQ(PLAT_ERROR_DIR_NOT_EMPTY, PlatGetLastError());
  // Moved with its folder, it stays unreachable and whole.
  PlatReleaseFolder(save);
  PlatReleaseFolder(g);
  sim::Move("C:\\g", "C:\\h");
  EXPECT_EQ("yen", sim::TakeSnapshot()["C:\\h\\save\\..\\..\\keep.sd (foreign)"].content);
  EXPECT_EQ((std::vector<std::string>{"..\\..\\keep.sd", "x.sd", longName}), sim::List("C:\\h\\save"));
}

// Every call by name refuses what is not one name, before anything else;
// a double-byte character whose second byte is 0x5C is one.
TEST_F(SimTest, WhatIsNotOneNameIsRefusedByEveryCall) {
  sim::AddFile("C:\\g\\f", "x");
  PlatFolder g = PlatHoldFolder("C:\\g");
  PlatFile open = PlatOpenForCopy(g, "f");
  PlatFile mine = Made(g, "mine", "");
  PlatFileInfo info;
  const std::vector<std::pair<const char *, std::function<bool(const char *)>>> calls = {
      {"HoldFolderIn", [&](const char *n) { return PlatHoldFolderIn(g, n) != nullptr; }},
      {"GetEntryInfo", [&](const char *n) { return PlatGetEntryInfo(g, n, &info) != 0; }},
      {"OpenForRead", [&](const char *n) { return PlatOpenForRead(g, n) != nullptr; }},
      {"OpenForCopy", [&](const char *n) { return PlatOpenForCopy(g, n) != nullptr; }},
      {"CreateNewFile", [&](const char *n) { return PlatCreateNewFile(g, n) != nullptr; }},
      {"FileIsAt", [&](const char *n) { return PlatFileIsAt(open, g, n) != 0; }},
      {"RenameFile", [&](const char *n) { return PlatRenameFile(mine, g, n) != 0; }},
      {"RemoveEntry", [&](const char *n) { return PlatRemoveEntry(g, n, PLAT_REMOVE_LEFTOVER) != 0; }},
  };
  const sim::Snapshot before = sim::TakeSnapshot();
  for (const char *name : {"", ".", "..", "..\\f", "f\\", "a/f", "C:f", "f:s", "*", "f?", "\x95\x5C\\f"}) {
    for (auto &call : calls) {
      EXPECT_FALSE(call.second(name)) << call.first << " \"" << name << "\"";
      EXPECT_EQ(PLAT_ERROR_INVALID_NAME, PlatGetLastError()) << call.first << " \"" << name << "\"";
    }
  }
  EXPECT_EQ(before, sim::TakeSnapshot());
  const char table[] = "\x95\x5C.sd";  // a kanji whose second byte is 0x5C
  PlatFile made = PlatCreateNewFile(g, table);
  ASSERT_NE(nullptr, made);
  EXPECT_TRUE(PlatFileIsAt(made, g, table));
  EXPECT_EQ("", sim::Content(std::string("C:\\g\\") + table));
  EXPECT_TRUE(sim::Exists(std::string("C:\\g\\") + table));
  PlatCloseFile(made);
  PlatCloseFile(mine);
  PlatCloseFile(open);
  PlatReleaseFolder(g);
}

// The trace names a held folder by its path when it was held, and each
// call's name.
TEST_F(SimTest, TheTraceNamesTheHeldFolderAndTheName) {
  sim::TraceCalls();
  sim::AddFolder("C:\\g");
  PlatFolder g = PlatHoldFolder("C:\\g");
  PlatFile file = PlatCreateNewFile(g, "new");
  PlatCloseFile(file);
  PlatFindData d;
  PlatListClose(PlatListFolder(g, &d));
  PlatReleaseFolder(g);
  EXPECT_EQ((std::vector<std::string>{"HoldFolder \"C:\\g\" -> folder", "CreateNewFile \"C:\\g\" \"new\" -> file",
                                      "CloseFile", "ListFolder \"C:\\g\" -> \".\"", "ListClose -> 1",
                                      "ReleaseFolder \"C:\\g\""}),
            sim::CallTrace());
}

}  // namespace
