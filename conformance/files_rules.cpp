// Files and folders: attributes and sizes, full paths, the enumeration,
// sharing, reading, the install's own calls (a new file made and written
// through its handle, its identity, its rename and its deletion), and
// clearing a name.
#include <stdio.h>

#include "conformance/check.h"
#include "conformance/wine.h"
#include "platform/platform.h"

namespace {

std::string Attributes(const std::string &path) { return AttributesText(PlatGetFileAttributes(path.c_str())); }
std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

// ---- Attributes and sizes ----

// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfileattributesa
// and the system error codes: ERROR_FILE_NOT_FOUND (2), ERROR_PATH_NOT_FOUND (3).
TEST_F(Rule, AttributesOfWhatIsMissing) {
  ReliedOn("the installation lookup (inst.ini and pac there) and the install (a target missing is made new)");
  Expect("a missing file", "none, error 2", Attributes(Dir() + "missing"));
  Expect("a file in a missing folder", "none, error 3", Attributes(Dir() + "none\\missing"));
  env::Folder(Dir() + "d");
  Expect("a folder", "0x10", Attributes(Dir() + "d"));
}

// The install refuses a read-only or hidden target by its attributes, and
// "/" names what "\" does: "File I/O functions in the Windows API convert
// '/' to '\' as part of converting the name to an NT-style name."
// https://learn.microsoft.com/en-us/windows/win32/fileio/naming-a-file
TEST_F(Rule, AttributesShowHiddenAndReadOnlyFiles) {
  ReliedOn("the install (a read-only or hidden target refused before anything is written)");
  env::File(Dir() + "hidden", "x", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  env::File(Dir() + "ro", "x", PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  Expect("a hidden file", "0x22", Attributes(Dir() + "hidden"));
  Expect("a read-only file", "0x21", Attributes(Dir() + "ro"));
  std::string slashed = Dir() + "ro";
  for (char &c : slashed)
    if (c == '\\') c = '/';
  Expect("named with '/'", "0x21", Attributes(slashed));
}

// The A calls take a path of MAX_PATH (260) bytes with its terminator at
// most: the lookup refuses a folder whose longest path, made full, is
// longer. GetFileAttributesA: "In the ANSI version of this function, the
// name is limited to MAX_PATH characters."
// https://learn.microsoft.com/en-us/windows/win32/fileio/maximum-file-path-limitation
TEST_F(Rule, APathLongerThanMaxPathCannotBeNamed) {
  ReliedOn("the installation lookup (a folder too long once made full is refused)");
  const size_t room = 259 - Dir().size();  // the longest name here
  if (room < 2 || room > 255) SKIP_RULE("the scratch folder's length leaves no name of the limit");
  env::File(Dir() + std::string(room, 'a'), "x");
  Expect("259 bytes made full", "0x20", Attributes(Dir() + std::string(room, 'a')));
  Expect("260 bytes", "none, error 206", kWineLongPathsTaken, "none, error 2",
         Attributes(Dir() + std::string(room + 1, 'a')));
}

// GetFileAttributesEx gives a file's size without opening it.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfileattributesexa
TEST_F(Rule, AFilesSizeWithoutOpeningIt) {
  ReliedOn("the package check (each file of the recorded size, before the questions)");
  env::File(Dir() + "f", "abcde");
  unsigned long long size = 0;
  Expect("a file", "1", Outcome(PlatGetFileSize((Dir() + "f").c_str(), &size)));
  Expect("its size", "5", std::to_string(size));
  Expect("a missing file", "0, error 2", Outcome(PlatGetFileSize((Dir() + "g").c_str(), &size)));
  // A folder is no package file, whatever size it shows.
  env::Folder(Dir() + "d");
  Expect("a folder", "0, error 5", Outcome(PlatGetFileSize((Dir() + "d").c_str(), &size)));
}

// A relative path is the current folder's and its own; "." and ".." and a
// doubled separator resolve. https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfullpathnamea
TEST_F(Rule, AFullPathIsMeasuredMadeFull) {
  ReliedOn("the installation lookup (a folder too long once made full is refused)");
  const std::string dir = Dir();
  Expect("a full path", std::to_string(dir.size() + 1), std::to_string(PlatFullPathLength((dir + "f").c_str())));
  Expect("with \\\\ and ..\\", std::to_string(dir.size() + 1),
         std::to_string(PlatFullPathLength((dir + "x\\\\..\\f").c_str())));
}

// ---- Enumeration: https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-findfirstfilea ----

std::string Listing(const std::string &pattern) {
  PlatFindData data;
  PlatFind find = PlatFindFirstFile(pattern.c_str(), &data);
  if (find == PLAT_INVALID_FIND) return "none, " + ErrorText(PlatGetLastError());
  std::string names = data.name;
  while (PlatFindNextFile(find, &data)) names += std::string(" ") + data.name;
  names += ", then " + ErrorText(PlatGetLastError());
  PlatFindClose(find);
  return names;
}

TEST_F(Rule, EnumeratingAMissingOrEmptyFolder) {
  ReliedOn("the purge (listing the save folder)");
  Expect("a missing folder", "none, error 3", Listing(Dir() + "none\\*.*"));
  env::Folder(Dir() + "empty");
  // A folder other than a root lists "." and "..". ERROR_NO_MORE_FILES (18) ends it.
  Expect("an empty folder", ". .., then error 18", Listing(Dir() + "empty\\\\*.*"));
}

// "*.*" matches every name, with a dot or without, long or short.
TEST_F(Rule, StarDotStarMatchesEveryName) {
  ReliedOn("the purge (listing the save folder)");
  const char *const names[] = {"save01", "a-name-longer-than-eight.sdata", "x.sd"};
  for (const char *name : names) env::File(Dir() + "d\\" + name, "");
  const std::string listed = " " + Listing(Dir() + "d\\*.*") + " ";
  for (const char *name : names) {
    const bool found = listed.find(std::string(" ") + name + " ") != std::string::npos ||
                       listed.find(std::string(" ") + name + ",") != std::string::npos;
    Expect(std::string("lists ") + name, "yes", YesNo(found));
  }
}

// Every entry is listed, a hidden one too, each with its attributes: the
// purge passes over what the listing marks a folder.
// https://learn.microsoft.com/en-us/windows/win32/api/minwinbase/ns-minwinbase-win32_find_dataa
std::string ListingWithAttributes(const std::string &pattern) {
  PlatFindData data;
  PlatFind find = PlatFindFirstFile(pattern.c_str(), &data);
  if (find == PLAT_INVALID_FIND) return "none, " + ErrorText(PlatGetLastError());
  std::string listed;
  do {
    if (std::string(data.name) == "." || std::string(data.name) == "..") continue;
    listed += (listed.empty() ? "" : " ") + std::string(data.name) + " " + AttributesText(data.attributes);
  } while (PlatFindNextFile(find, &data));
  PlatFindClose(find);
  return listed;
}

TEST_F(Rule, TheListingGivesEachEntryWithItsAttributes) {
  ReliedOn("the purge (saves listed, folders passed over)");
  env::File(Dir() + "d\\h.sd", "", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  env::Folder(Dir() + "d\\f.sd");
  const std::string listed = ListingWithAttributes(Dir() + "d\\*.*");
  Expect("a hidden save", "yes", YesNo(listed.find("h.sd 0x22") != std::string::npos));
  Expect("a folder named like one", "yes", YesNo(listed.find("f.sd 0x10") != std::string::npos));
}

// In code page 932 a second byte of 0x5C is part of its character, not a
// separator. https://learn.microsoft.com/en-us/windows/win32/intl/code-pages
TEST_F(Rule, ASecondByteOf0x5CIsNoSeparator) {
  ReliedOn("every path under a Japanese folder name: the lookup, the install, the purge", {kCauseCodePage});
  if (env::AnsiCodePage() != 932) SKIP_RULE("the ANSI code page here is not 932");
  env::File(Dir() + "\x83\x5C\\f", "x");  // ソ
  Expect("a file in the folder ソ", "0x20", Attributes(Dir() + "\x83\x5C\\f"));
  Expect("ソ is one folder", "0x10", Attributes(Dir() + "\x83\x5C"));
  Expect("another character, ャ", "none, error 3", Attributes(Dir() + "\x83\x83\\f"));
  // Listed by the system, its name is its two bytes, and the file is in it.
  std::string names;
  for (const char *pattern : {"*", "\x83\x5C\\*"}) {
    PlatFindData data;
    PlatFind find = PlatFindFirstFile((Dir() + pattern).c_str(), &data);
    if (find == PLAT_INVALID_FIND) continue;
    do {
      if (std::string(data.name) == "." || std::string(data.name) == "..") continue;
      for (const unsigned char *c = (const unsigned char *)data.name; *c; ++c) {
        char hex[8];
        snprintf(hex, sizeof hex, "%s%02X", names.empty() || names.back() == ' ' ? "" : ".", *c);
        names += hex;
      }
      names += " ";
    } while (PlatFindNextFile(find, &data));
    PlatFindClose(find);
  }
  Expect("the folder listed, and its file", "83.5C 66 ", names);
  PlatFile made = PlatCreateNewFile((Dir() + "\x83\x5C\\new").c_str());
  Expect("a new file there", "1", Outcome(made != 0));
  if (!made) return;
  Expect("at its own name", "1", Outcome(PlatFileIsAt(made, Held(Dir() + "\x83\x5C"), (Dir() + "\x83\x5C\\new").c_str())));
  Expect("renamed there", "1",
         Outcome(PlatRenameFile(made, (Dir() + "\x83\x5C\\new").c_str(), (Dir() + "\x83\x5C\\f").c_str())));
  PlatCloseFile(made);
}

// ---- Sharing: https://learn.microsoft.com/en-us/windows/win32/fileio/creating-and-opening-files ----

TEST_F(Rule, SharingDecidesWhetherAHeldFileOpens) {
  ReliedOn("the archive-open test (the running game holds its archive) and the install (a held package file is waited for)", {kCauseSecurity});
  env::File(Dir() + "f", "x");
  int hold = env::Hold(Dir() + "f", env::kShareWrite);
  PlatFile file = PlatOpenForRead((Dir() + "f").c_str());
  Expect("open for reading, held without read sharing", "0, error 32", Outcome(file != 0));
  if (file) PlatCloseFile(file);
  env::LetGo(hold);
  hold = env::Hold(Dir() + "f", env::kShareRead);
  file = PlatOpenForRead((Dir() + "f").c_str());
  Expect("open for reading, held sharing reading", "1", Outcome(file != 0));
  if (file) PlatCloseFile(file);
  Expect("cleared, held without delete sharing", "0, error 32",
         Outcome(PlatRemoveEntry(Held(), (Dir() + "f").c_str(), PLAT_REMOVE_FILE)));
  env::LetGo(hold);
}

// The archive-open test's handle, the C runtime's "rb", shares reading and
// writing: the running game keeps writing its archive, but nobody renames
// or deletes it while the test holds it.
TEST_F(Rule, AFileOpenedForReadingLetsOthersWriteButNotRename) {
  ReliedOn("the archive-open test (the game's archive opened and closed again)", {kCauseSecurity});
  env::File(Dir() + "f", "x");
  PlatFile file = PlatOpenForRead((Dir() + "f").c_str());
  ASSERT_TRUE(file != 0);
  Expect("written by another", "yes", YesNo(env::OthersMayWrite(Dir() + "f")));
  Expect("renamed by another", "no", YesNo(env::Rename(Dir() + "f", Dir() + "g")));
  PlatCloseFile(file);
  Expect("renamed by another once closed", "yes", YesNo(env::Rename(Dir() + "f", Dir() + "g")));
}

// ---- Reading: https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-readfile ----

TEST_F(Rule, AFileIsReadInBlocksToItsEnd) {
  ReliedOn("the install (each package file read once, in blocks)");
  env::File(Dir() + "f", "abcde");
  PlatFile file = PlatOpenForRead((Dir() + "f").c_str());
  ASSERT_TRUE(file != 0);
  char block[4] = {};
  std::string got;
  long n;
  while ((n = PlatReadFile(file, block, 3)) > 0) got += std::to_string(n) + " ";
  got += std::to_string(n);
  PlatCloseFile(file);
  Expect("blocks of 3", "3 2 0", got);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  Expect("a folder", "0, error 5", Outcome(PlatOpenForRead(Dir().c_str()) != 0));
}

// ---- The install's new files: https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-createfilea ----

// CREATE_NEW: "If the specified file exists, the function fails and the
// last-error code is set to ERROR_FILE_EXISTS (80)." Whatever entry stands
// at the name exists: a folder, a second name of a file.
TEST_F(Rule, ANewFileIsMadeOnlyWhereNothingStands) {
  ReliedOn("the install (each file staged in a new file it makes)", {kCauseNotNtfs});
  env::File(Dir() + "file", "old");
  env::Folder(Dir() + "folder");
  std::string why;
  const bool hardLink = env::HardLink(Dir() + "hard", Dir() + "file", &why);
  const char *const entries[][2] = {{"file", "a file"}, {"folder", "a folder"}, {"hard", "a second hard link"}};
  for (const auto &entry : entries) {
    if (std::string(entry[0]) == "hard" && !hardLink) continue;
    PlatFile made = PlatCreateNewFile((Dir() + entry[0]).c_str());
    Expect(std::string("onto ") + entry[1], "0, error 80", Outcome(made != 0));
    if (made) PlatCloseFile(made);
  }
  Expect("the file kept", "old", env::Read(Dir() + "file"));
  PlatFile made = PlatCreateNewFile((Dir() + "new").c_str());
  Expect("where nothing stands", "1", Outcome(made != 0));
  if (made) PlatCloseFile(made);
  Expect("a new file's attributes", "0x20", Attributes(Dir() + "new"));
  made = PlatCreateNewFile((Dir() + "none\\new").c_str());
  Expect("in a missing folder", "0, error 3", Outcome(made != 0));
  // A file where its folder should be, as pac a plain file: no path through it.
  made = PlatCreateNewFile((Dir() + "file\\new").c_str());
  Expect("in a file, as if a folder", "0, error 3", Outcome(made != 0));
  if (made) PlatCloseFile(made);
}

// With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link is the entry itself:
// the name exists, whether or not the link leads anywhere; nothing is
// made where it leads.
// https://learn.microsoft.com/en-us/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions
TEST_F(Rule, ANewFileIsNeverMadeThroughALink) {
  ReliedOn("the install (no staged file is ever made where a link leads)", {kCauseNotNtfs});
  std::string why;
  env::File(Dir() + "victim", "the player's own");
  if (!env::SymbolicLink(Dir() + "sym", Dir() + "victim", &why)) SKIP_RULE(why);
  PlatFile made = PlatCreateNewFile((Dir() + "sym").c_str());
  Expect("onto a link to a file", "0, error 80", Outcome(made != 0));
  if (made) PlatCloseFile(made);
  Expect("its file", "the player's own", env::Read(Dir() + "victim"));
  env::File(Dir() + "gone", "x");
  if (!env::SymbolicLink(Dir() + "nowhere", Dir() + "gone", &why)) SKIP_RULE(why);
  PlatRemoveEntry(Held(), (Dir() + "gone").c_str(), PLAT_REMOVE_FILE);
  made = PlatCreateNewFile((Dir() + "nowhere").c_str());
  Expect("onto a link to nowhere", "0, error 80", Outcome(made != 0));
  if (made) PlatCloseFile(made);
  Expect("nothing made where it leads", "no", YesNo(env::Exists(Dir() + "gone")));
}

// The new file is shared for reading only: another opener may read it if
// it shares writing and deletion in turn; none may clear its name.
TEST_F(Rule, ANewFileIsSharedForReadingAlone) {
  ReliedOn("the install (no other program can change a staged file)", {kCauseSecurity});
  PlatFile made = PlatCreateNewFile((Dir() + "f").c_str());
  ASSERT_TRUE(made != 0);
  int hold = env::Hold(Dir() + "f", env::kShareRead);
  Expect("read by one sharing reading alone", "no", YesNo(hold != 0));
  env::LetGo(hold);
  hold = env::Hold(Dir() + "f", env::kShareRead | env::kShareWrite | env::kShareDelete);
  Expect("read by one sharing everything", "yes", YesNo(hold != 0));
  env::LetGo(hold);
  Expect("written by another", "no", YesNo(env::OthersMayWrite(Dir() + "f")));
  Expect("its name cleared", "0, error 32", Outcome(PlatRemoveEntry(Held(), (Dir() + "f").c_str(), PLAT_REMOVE_LEFTOVER)));
  PlatCloseFile(made);
}

// Writes, the flush and what the system keeps of the file all go through
// the handle. https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-writefile,
// .../nf-fileapi-flushfilebuffers, .../nf-fileapi-getfileinformationbyhandle
TEST_F(Rule, ANewFileIsWrittenAndKnownThroughItsHandle) {
  ReliedOn("the install (a staged file written, flushed and checked through its handle)", {kCauseOldWindows, kCauseNotNtfs});
  PlatFile made = PlatCreateNewFile((Dir() + "f").c_str());
  ASSERT_TRUE(made != 0);
  PlatFileInfo info;
  Expect("what it is, new", "1", Outcome(PlatGetFileInfo(made, &info)));
  Expect("its names, size and attributes", "1, 0, 0x20",
         std::to_string(info.links) + ", " + std::to_string(info.size) + ", " + AttributesText(info.attributes));
  Expect("it stands at its own name", "1", Outcome(PlatFileIsAt(made, Held(), (Dir() + "f").c_str())));
  Expect("written", "1", Outcome(PlatWriteFile(made, "abc", 3)));
  Expect("flushed", "1", Outcome(PlatFlushFile(made)));
  PlatFileInfo written;
  PlatGetFileInfo(made, &written);
  Expect("its size then", "3", std::to_string(written.size));
  Expect("the same file", "yes",
         YesNo(written.volume == info.volume && written.indexHigh == info.indexHigh && written.indexLow == info.indexLow));
  Expect("its bytes, read by another", "abc", env::Read(Dir() + "f"));
  PlatCloseFile(made);
}

// The file index names the file itself: "In the NTFS file system, a file
// keeps the same file ID until it is deleted", across a rename.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/ns-fileapi-by_handle_file_information
// FILE_RENAME_INFO: an absolute path, replacing when ReplaceIfExists is set.
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/ns-winbase-file_rename_info
TEST_F(Rule, AFileRenamedThroughItsHandleKeepsItsIndex) {
  ReliedOn("the install (each staged file switched into its name, its identity checked)", {kCauseOldWindows, kCauseNotNtfs});
  env::File(Dir() + "target", "old");
  PlatFile made = PlatCreateNewFile((Dir() + "tmp").c_str());
  ASSERT_TRUE(made != 0);
  PlatWriteFile(made, "new", 3);
  PlatFileInfo before, after;
  PlatGetFileInfo(made, &before);
  Expect("renamed over a plain file", "1",
         Outcome(PlatRenameFile(made, (Dir() + "tmp").c_str(), (Dir() + "target").c_str())));
  Expect("the target's entry", "1", Outcome(PlatGetEntryInfo((Dir() + "target").c_str(), &after)));
  Expect("is the same file", "yes",
         YesNo(before.volume == after.volume && before.indexHigh == after.indexHigh &&
               before.indexLow == after.indexLow));
  Expect("its old name", "none, error 2", Attributes(Dir() + "tmp"));
  PlatFile other = PlatCreateNewFile((Dir() + "other").c_str());
  PlatFileInfo another;
  if (other) PlatGetFileInfo(other, &another);
  Expect("another new file is the same file", "no",
         YesNo(!other || (another.volume == before.volume && another.indexHigh == before.indexHigh &&
                          another.indexLow == before.indexLow)));
  if (other) PlatCloseFile(other);
  PlatCloseFile(made);
  Expect("the target holds", "new", env::Read(Dir() + "target"));
}

// A rename refuses a target open anywhere, in any share mode (only
// FILE_RENAME_POSIX_SEMANTICS, not asked for, would replace it), a folder,
// and a read-only file, as a delete would; and a missing folder.
// https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_rename_information
// and Wine's ntdll test_file_rename_information, which runs on Windows.
TEST_F(Rule, ARenameThroughAHandleRefusesWhatItCannotReplace) {
  ReliedOn("the install (a held target waited for; a read-only one refused before)", {kCauseSecurity});
  PlatFile made = PlatCreateNewFile((Dir() + "tmp").c_str());
  ASSERT_TRUE(made != 0);
  const std::string tmp = Dir() + "tmp";
  const unsigned modes[] = {env::kShareRead, env::kShareRead | env::kShareWrite | env::kShareDelete};
  for (unsigned mode : modes) {
    env::File(Dir() + "held", "old");
    const int hold = env::Hold(Dir() + "held", mode);
    Expect(std::string("over a file held ") + (mode == env::kShareRead ? "sharing reading" : "sharing everything"),
           "0, error 5", Outcome(PlatRenameFile(made, tmp.c_str(), (Dir() + "held").c_str())));
    env::LetGo(hold);
  }
  env::Folder(Dir() + "folder");
  Expect("over a folder", "0, error 5", Outcome(PlatRenameFile(made, tmp.c_str(), (Dir() + "folder").c_str())));
  env::File(Dir() + "ro", "old", PLAT_FILE_ATTRIBUTE_READONLY);
  Expect("over a read-only file", "0, error 5", kWineRenameReplacesReadOnly, "1",
         Outcome(PlatRenameFile(made, tmp.c_str(), (Dir() + "ro").c_str())));
  PlatFile second = PlatCreateNewFile((Dir() + "tmp2").c_str());
  if (second) {
    Expect("into a missing folder", "0, error 3",
           Outcome(PlatRenameFile(second, (Dir() + "tmp2").c_str(), (Dir() + "none\\f").c_str())));
    PlatCloseFile(second);
  }
  Expect("once the holder let go", "1", Outcome(PlatRenameFile(made, tmp.c_str(), (Dir() + "held").c_str())));
  PlatCloseFile(made);
}

// FILE_DISPOSITION_INFO through the handle; the name goes when the last
// handle closes. https://learn.microsoft.com/en-us/windows/win32/api/winbase/ns-winbase-file_disposition_info
TEST_F(Rule, AFileDeletedThroughItsHandleGoesWhenItCloses) {
  ReliedOn("the install (a staged file that cannot go in taken away)", {kCauseOldWindows});
  PlatFile made = PlatCreateNewFile((Dir() + "f").c_str());
  ASSERT_TRUE(made != 0);
  Expect("deleted", "1", Outcome(PlatDeleteOpenFile(made, (Dir() + "f").c_str())));
  PlatCloseFile(made);
  Expect("then closed: its name", "no", YesNo(env::Exists(Dir() + "f")));
}

// DeleteFile: "the file deletion does not occur until the last handle to
// the file is closed. Subsequent calls to CreateFile to open the file fail
// with ERROR_ACCESS_DENIED." A name cleared while another opener shares
// deletion stays taken until it lets go.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-deletefilea
TEST_F(Rule, ANameClearedWhileAnotherHoldsItStaysTakenUntilItLetsGo) {
  ReliedOn("the install (a leftover temporary a scanner holds)", {kCauseSecurity});
  env::File(Dir() + "f", "x");
  const int hold = env::Hold(Dir() + "f", env::kShareRead | env::kShareWrite | env::kShareDelete);
  Expect("cleared, held sharing deletion", "1", Outcome(PlatRemoveEntry(Held(), (Dir() + "f").c_str(), PLAT_REMOVE_LEFTOVER)));
  Expect("its attributes meanwhile", "none, error 5", kWineDeletePendingNameIsTaken, "0x20",
         Attributes(Dir() + "f"));
  Expect("cleared again meanwhile", "0, error 5", kWineDeletePendingNameIsTaken, "1",
         Outcome(PlatRemoveEntry(Held(), (Dir() + "f").c_str(), PLAT_REMOVE_LEFTOVER)));
  PlatFile made = PlatCreateNewFile((Dir() + "f").c_str());
  Expect("a new file there meanwhile", "0, error 5", kWineDeletePendingNameIsTaken, "0, error 80",
         Outcome(made != 0));
  if (made) PlatCloseFile(made);
  PlatFileInfo info;
  Expect("its entry meanwhile", "0, error 5", kWineDeletePendingNameIsTaken, "1",
         Outcome(PlatGetEntryInfo((Dir() + "f").c_str(), &info)));
  for (int copy = 0; copy < 2; ++copy) {
    PlatFile opened = copy ? PlatOpenForCopy((Dir() + "f").c_str()) : PlatOpenForRead((Dir() + "f").c_str());
    Expect(copy ? "opened to copy meanwhile" : "opened for reading meanwhile", "0, error 5",
           kWineDeletePendingNameIsTaken, "1", Outcome(opened != 0));
    if (opened) PlatCloseFile(opened);
  }
  env::LetGo(hold);
  made = PlatCreateNewFile((Dir() + "f").c_str());
  Expect("once let go", "1", Outcome(made != 0));
  if (made) PlatCloseFile(made);
}

// The final path of a handle resolves every link on the way, so a file is
// at its name when a link above its folder resolves alike on both sides,
// and not at the name of a link that leads to it.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfinalpathnamebyhandlea
TEST_F(Rule, AFileIsAtItsNameThroughALinkedFolderButNotThroughALinkToIt) {
  ReliedOn("the install and the purge (an entry judged through its handle)", {kCauseOldWindows, kCauseLinksRefused});
  env::Folder(Dir() + "real");
  std::string why;
  if (!env::SymbolicLink(Dir() + "linked", Dir() + "real", &why)) SKIP_RULE(why);
  PlatFile made = PlatCreateNewFile((Dir() + "linked\\f").c_str());
  Expect("made in a linked folder", "1", Outcome(made != 0));
  if (!made) return;
  Expect("at its name there", "1", Outcome(PlatFileIsAt(made, Held(Dir() + "linked"), (Dir() + "linked\\f").c_str())));
  PlatCloseFile(made);
  if (!env::SymbolicLink(Dir() + "to-f", Dir() + "real\\f", &why)) SKIP_RULE(why);
  PlatFile read = PlatOpenForRead((Dir() + "to-f").c_str());
  ASSERT_TRUE(read != 0);
  Expect("opened through a link to it, at the link's name", "0, error 681",
         Outcome(PlatFileIsAt(read, Held(), (Dir() + "to-f").c_str())));
  PlatCloseFile(read);
}

// ---- Clearing a name ----

std::string Removed(const std::string &path, unsigned long how = PLAT_REMOVE_LEFTOVER) {
  return Outcome(PlatRemoveEntry(Rule::Held(), path.c_str(), how));
}

// A leftover goes, read-only or not; an empty folder goes; nothing there is
// a clear name already. A save goes only as the user may delete it: "If an
// application attempts to delete a file that ... is read-only, the function
// fails with ERROR_ACCESS_DENIED", and a folder is no file.
TEST_F(Rule, ClearingANameRemovesALeftover) {
  ReliedOn("the install (a temporary's name cleared) and the purge (a save deleted)", {kCauseSecurity});
  env::File(Dir() + "plain", "x");
  env::File(Dir() + "ro", "x",
            PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM);
  env::Folder(Dir() + "empty");
  env::File(Dir() + "ro-save", "x", PLAT_FILE_ATTRIBUTE_READONLY);
  env::Folder(Dir() + "folder.sd");
  Expect("a read-only save", "0, error 5", Removed(Dir() + "ro-save", PLAT_REMOVE_FILE));
  env::File(Dir() + "hidden-save", "x", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM);
  Expect("a hidden system save", "1", Removed(Dir() + "hidden-save", PLAT_REMOVE_FILE));
  Expect("a folder as a save", "0, error 5", Removed(Dir() + "folder.sd", PLAT_REMOVE_FILE));
  for (const char *name : {"plain", "ro", "empty"}) {
    Expect(std::string("clears ") + name, "1", Removed(Dir() + name));
    Expect(std::string(name) + " is gone", "no", YesNo(env::Exists(Dir() + name)));
  }
  Expect("a name with nothing at it", "1", Removed(Dir() + "nothing"));
  Expect("a name in a missing folder", "0, error 3", Removed(Dir() + "none\\x"));
}

// Names compare without regard to case, and a doubled separator reads as
// one: the purge's lower-cased paths name the saves.
// https://learn.microsoft.com/en-us/windows/win32/fileio/naming-a-file
TEST_F(Rule, NamesIgnoreCaseAndDoubledSeparators) {
  ReliedOn("the purge (the saves deleted by their lower-cased paths)");
  env::File(Dir() + "File.SD", "x");
  std::string lower = Dir();
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  Expect("lower-cased, doubled separator", "0x20", Attributes(lower + "\\file.sd"));
  Expect("deleted by that name", "1", Removed(lower + "\\file.sd", PLAT_REMOVE_FILE));
  Expect("gone", "no", YesNo(env::Exists(Dir() + "File.SD")));
  env::File(Dir() + "Zz.SD", "x");  // every letter folds, the last one too
  Expect("\"zZ.sd\"", "0x20", Attributes(Dir() + "zZ.sd"));
}

// A link is never followed, and never removed: the name stays taken.
// https://learn.microsoft.com/en-us/windows/win32/fileio/hard-links-and-junctions
// https://learn.microsoft.com/en-us/windows/win32/fileio/symbolic-links
TEST_F(Rule, ClearingANameLeavesALinkAlone) {
  ReliedOn("the install (never a file a link leads to)", {kCauseNotNtfs});
  env::File(Dir() + "victim", "the player's own", PLAT_FILE_ATTRIBUTE_READONLY);
  const std::string attributes = AttributesText(env::Attributes(Dir() + "victim"));
  std::string why;
  if (!env::HardLink(Dir() + "hard", Dir() + "victim", &why)) SKIP_RULE("hard link: " + why);
  PlatFileInfo info;
  PlatGetEntryInfo((Dir() + "hard").c_str(), &info);
  Expect("a second hard link's names", "2", std::to_string(info.links));
  Expect("a second hard link", "0, error 681", Removed(Dir() + "hard"));
  Expect("the link stays", "yes", YesNo(env::Exists(Dir() + "hard")));
  if (env::SymbolicLink(Dir() + "sym", Dir() + "victim", &why)) {
    Expect("a symbolic link", "0, error 681", Removed(Dir() + "sym"));
    Expect("the link stays", "yes", YesNo(env::Exists(Dir() + "sym")));
    Expect("the link's own attributes", "0x420", kWineLinkShowsItsFile, "0x21", Attributes(Dir() + "sym"));
    PlatFileInfo link, file;
    PlatGetEntryInfo((Dir() + "sym").c_str(), &link);
    PlatGetEntryInfo((Dir() + "victim").c_str(), &file);
    Expect("the link's entry is its file", "no", kWineLinkShowsItsFile, "yes",
           YesNo(link.volume == file.volume && link.indexHigh == file.indexHigh && link.indexLow == file.indexLow));
  } else {
    NoteSkipped("symbolic link: " + why);
  }
  Expect("the file they lead to", "the player's own", env::Read(Dir() + "victim"));
  Expect("its attributes", attributes, AttributesText(env::Attributes(Dir() + "victim")));
}

// Deleting a file takes a link as itself: "If the path points to a
// symbolic link, the symbolic link is deleted, not the target", and of a
// file with other names only the one given: "the file is deleted only
// when its last link is deleted".
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-deletefilea
// https://learn.microsoft.com/en-us/windows/win32/fileio/hard-links-and-junctions
TEST_F(Rule, DeletingASaveNeverDeletesWhatALinkLeadsTo) {
  ReliedOn("the purge (a save that is a link)", {kCauseNotNtfs});
  env::File(Dir() + "victim", "the player's own");
  std::string why;
  if (!env::HardLink(Dir() + "hard.sd", Dir() + "victim", &why)) SKIP_RULE("hard link: " + why);
  Expect("a second hard link, as a save", "1", Removed(Dir() + "hard.sd", PLAT_REMOVE_FILE));
  Expect("its name", "no", YesNo(env::Exists(Dir() + "hard.sd")));
  if (env::SymbolicLink(Dir() + "sym.sd", Dir() + "victim", &why)) {
    Expect("a symbolic link, as a save", "1", kWineLinkOpensItsFile, "0, error 681",
           Removed(Dir() + "sym.sd", PLAT_REMOVE_FILE));
    Expect("its name", "no", kWineLinkOpensItsFile, "yes", YesNo(env::Exists(Dir() + "sym.sd")));
  } else {
    NoteSkipped("symbolic link: " + why);
  }
  Expect("the file they led to", "the player's own", env::Read(Dir() + "victim"));
}

// A symbolic link whose file is gone is still an entry: Windows opens it
// as itself; Wine can neither open nor list it, so its name looks clear.
TEST_F(Rule, ALinkToNowhereStillTakesItsName) {
  ReliedOn("the install (a temporary's name cleared)", {kCauseNotNtfs});
  env::File(Dir() + "gone", "x");
  std::string why;
  if (!env::SymbolicLink(Dir() + "sym", Dir() + "gone", &why)) SKIP_RULE(why);
  PlatRemoveEntry(Held(), (Dir() + "gone").c_str(), PLAT_REMOVE_FILE);
  Expect("clearing its name", "0, error 681", kWineLinkToNowhereUnseen, "1", Removed(Dir() + "sym"));
}

TEST_F(Rule, ClearingANameLeavesAFolderWithEntriesAndAHeldFile) {
  ReliedOn("the install (a temporary's name cleared)", {kCauseSecurity});
  env::File(Dir() + "full\\x", "x");
  Expect("a folder with entries", "0, error 145", Removed(Dir() + "full"));
  env::File(Dir() + "held", "x");
  const int hold = env::Hold(Dir() + "held", env::kShareRead | env::kShareWrite);
  Expect("a file held without delete sharing", "0, error 32", Removed(Dir() + "held"));
  env::LetGo(hold);
  Expect("once let go", "1", Removed(Dir() + "held"));
}

}  // namespace
