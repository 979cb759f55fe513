// Files and folders: what the system keeps of an entry, full paths, the
// listing, names, sharing, reading, the install's own calls (a new file
// made and written through its handle, its identity, its rename and its
// deletion), and clearing a name. Every file is named as a held folder and
// one name in it.
#include <stdio.h>

#include <set>

#include "conformance/check.h"
#include "conformance/wine.h"
#include "platform/platform.h"

namespace {

// What the system keeps of the entry name in folder, as its attributes:
// "0x20", or "none, error N".
std::string Entry(PlatFolder folder, const std::string &name) {
  PlatFileInfo info;
  if (!PlatGetEntryInfo(folder, name.c_str(), &info)) return "none, " + ErrorText(PlatGetLastError());
  return AttributesText(info.attributes);
}

bool Same(const PlatFileInfo &a, const PlatFileInfo &b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// ---- What the system keeps of an entry ----

// The entry itself, opened relative to the held folder's handle:
// ERROR_FILE_NOT_FOUND (2) for a name that is not there; a folder below
// one that is missing is ERROR_PATH_NOT_FOUND (3) by its path.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-createfilea
// https://learn.microsoft.com/en-us/windows/win32/api/ntdef/ns-ntdef-_object_attributes (RootDirectory)
TEST_F(Rule, TheEntryOfWhatIsMissing) {
  ReliedOn("the installation lookup (inst.ini and pac there) and the install (a target missing is made new)");
  Expect("a missing file", "none, error 2", Entry(Held(), "missing"));
  Expect("a missing folder, held in its folder", "none, error 2", Holding(PlatHoldFolderIn(Held(), "none")));
  Expect("a missing folder, by its path", "none, error 2", Holding(PlatHoldFolder((Dir() + "none").c_str())));
  Expect("a folder in a missing folder, by its path", "none, error 3",
         Holding(PlatHoldFolder((Dir() + "none\\x").c_str())));
  env::Folder(Dir() + "d");
  Expect("a folder", "0x10", Entry(Held(), "d"));
}

// The install refuses a read-only or hidden target by its attributes. A
// path (the lookup's Dir) names with "/" what it names with "\": "File I/O
// functions in the Windows API convert '/' to '\' as part of converting
// the name to an NT-style name."
// https://learn.microsoft.com/en-us/windows/win32/fileio/naming-a-file
TEST_F(Rule, AnEntryShowsHiddenAndReadOnlyFiles) {
  ReliedOn("the install (a read-only or hidden target refused before anything is written)");
  env::File(Dir() + "hidden", "x", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  env::File(Dir() + "ro", "x", PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  Expect("a hidden file", "0x22", Entry(Held(), "hidden"));
  Expect("a read-only file", "0x21", Entry(Held(), "ro"));
  env::Folder(Dir() + "d");
  std::string slashed = Dir() + "d";
  for (char &c : slashed)
    if (c == '\\') c = '/';
  Expect("a folder by a path with '/'", "held", Holding(PlatHoldFolder(slashed.c_str())));
}

// The A calls take a path of MAX_PATH (260) bytes with its terminator at
// most: the lookup refuses a folder whose path, made full, is longer. "In
// the ANSI version of this function, the name is limited to MAX_PATH
// characters." https://learn.microsoft.com/en-us/windows/win32/fileio/maximum-file-path-limitation
TEST_F(Rule, APathLongerThanMaxPathCannotBeHeld) {
  ReliedOn("the installation lookup (a folder too long once made full is refused)");
  const size_t room = 259 - Dir().size();  // the longest name here
  if (room < 2 || room > 255) SKIP_RULE("the scratch folder's length leaves no name of the limit");
  env::Folder(Dir() + std::string(room, 'a'));
  Expect("259 bytes made full", "held", Holding(PlatHoldFolder((Dir() + std::string(room, 'a')).c_str())));
  Expect("260 bytes", "none, error 206", kWineLongPathsTaken, "none, error 2",
         Holding(PlatHoldFolder((Dir() + std::string(room + 1, 'a')).c_str())));
}

// What the system keeps of an entry gives a file's size without reading
// it, and tells a folder by its attributes.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/ns-fileapi-by_handle_file_information
TEST_F(Rule, AnEntrysSizeWithoutReadingIt) {
  ReliedOn("the package check (each file of the recorded size, before the questions)");
  env::File(Dir() + "f", "abcde");
  PlatFileInfo info;
  Expect("a file", "1", Outcome(PlatGetEntryInfo(Held(), "f", &info)));
  Expect("its size and attributes", "5, 0x20", std::to_string(info.size) + ", " + AttributesText(info.attributes));
  Expect("a missing file", "0, error 2", Outcome(PlatGetEntryInfo(Held(), "g", &info)));
  // A folder is no package file, whatever size it shows.
  env::Folder(Dir() + "d");
  Expect("a folder", "0x10", Entry(Held(), "d"));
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

// ---- The listing, through the held folder's handle:
// https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/nf-ntifs-ntquerydirectoryfile ----

// The names the held folder lists, in the order listed, each followed by
// " (inexact)" where it is not the entry's own name; then how it ended.
std::string Listing(PlatFolder folder) {
  PlatFindData data;
  PlatFind find = PlatListFolder(folder, &data);
  if (find == PLAT_INVALID_FIND) return "none, " + ErrorText(PlatGetLastError());
  std::string names;
  do names += (names.empty() ? "" : " ") + std::string(data.name) + (data.exact ? "" : " (inexact)");
  while (PlatListNext(find, &data));
  names += ", then " + ErrorText(PlatGetLastError());
  PlatListClose(find);
  return names;
}

// A folder other than a root lists "." and ".."; ERROR_NO_MORE_FILES (18)
// ends it. https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-findnextfilea
TEST_F(Rule, ListingAnEmptyFolder) {
  ReliedOn("the purge (listing the save folder)");
  env::Folder(Dir() + "empty");
  Expect("an empty folder", ". .., then error 18", Listing(Held("empty")));
}

// Every name is listed, with a dot or without, long or short, each as it
// is.
TEST_F(Rule, TheListingGivesEveryName) {
  ReliedOn("the purge (listing the save folder)");
  const char *const names[] = {"save01", "a-name-longer-than-eight.sdata", "x.sd", "Mixed.SD"};
  for (const char *name : names) env::File(Dir() + "d\\" + name, "");
  const std::string listed = " " + Listing(Held("d")) + " ";
  for (const char *name : names) {
    const bool found = listed.find(std::string(" ") + name + " ") != std::string::npos ||
                       listed.find(std::string(" ") + name + ",") != std::string::npos;
    Expect(std::string("lists ") + name + ", exactly", "yes", YesNo(found));
  }
}

// Every entry is listed, a hidden one too, each with its attributes: the
// purge passes over what the listing marks a folder.
// https://learn.microsoft.com/en-us/windows/win32/api/minwinbase/ns-minwinbase-win32_find_dataa
std::string ListingWithAttributes(PlatFolder folder) {
  PlatFindData data;
  PlatFind find = PlatListFolder(folder, &data);
  if (find == PLAT_INVALID_FIND) return "none, " + ErrorText(PlatGetLastError());
  std::string listed;
  do {
    if (std::string(data.name) == "." || std::string(data.name) == "..") continue;
    listed += (listed.empty() ? "" : " ") + std::string(data.name) + " " + AttributesText(data.attributes);
  } while (PlatListNext(find, &data));
  PlatListClose(find);
  return listed;
}

TEST_F(Rule, TheListingGivesEachEntryWithItsAttributes) {
  ReliedOn("the purge (saves listed, folders passed over)");
  env::File(Dir() + "d\\h.sd", "", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  env::Folder(Dir() + "d\\f.sd");
  env::File(Dir() + "victim", "the player's own");
  std::string why;
  const bool link = env::SymbolicLink(Dir() + "d\\l.sd", Dir() + "victim", &why);
  const std::string listed = " " + ListingWithAttributes(Held("d")) + " ";
  Expect("a hidden save", "yes", YesNo(listed.find(" h.sd 0x22 ") != std::string::npos));
  Expect("a folder named like one", "yes", YesNo(listed.find(" f.sd 0x10 ") != std::string::npos));
  // The link's own attributes: https://learn.microsoft.com/en-us/windows/win32/fileio/reparse-points
  if (!link) NoteSkipped("symbolic link: " + why);
  else {
    const size_t at = listed.find(" l.sd ");
    Expect("a symbolic link named like one", "0x420", kWineLinkShowsItsFile, "0x20",
           at == std::string::npos ? "not listed" : listed.substr(at + 6, listed.find(' ', at + 6) - at - 6));
  }
}

// The listing converts each name from the system's UTF-16 without best
// fit ("WC_NO_BEST_FIT_CHARS: Translate any Unicode characters that do not
// translate directly to multibyte equivalents to the default character"):
// a name with a yen sign (U+00A5), which code page 932 lacks, is listed
// as inexact, never as the look-alike the A calls show, a backslash.
// https://learn.microsoft.com/en-us/windows/win32/api/stringapiset/nf-stringapiset-widechartomultibyte
// The A calls' best fit seen under Wine 8.0: FindFirstFileA lists
// "..\..\keep.sd" for "..¥..¥keep.sd".
TEST_F(Rule, TheListingGivesNamesExactlyOrSaysSo) {
  ReliedOn("the purge (a save acted on only by its own name)", {kCauseCodePage});
  if (env::AnsiCodePage() != 932) SKIP_RULE("the ANSI code page here is not 932");
  env::File(Dir() + "d\\plain.sd", "x");
  env::File(Dir() + "d\\\x83\x5C.sd", "x");  // ソ: a second byte of 0x5C, in code page 932
  env::FileWithYenSigns(Dir() + "d", "..\\..\\keep.sd", "x");
  env::FileWithYenSigns(Dir() + "d", "a\\b.sd", "x");
  PlatFindData data;
  PlatFind find = PlatListFolder(Held("d"), &data);
  ASSERT_TRUE(find != PLAT_INVALID_FIND);
  std::set<std::string> exact;  // in order: systems list in orders of their own
  std::string inexact;
  do {
    const std::string name = data.name;
    if (name == "." || name == "..") continue;
    if (!data.exact) {
      inexact += "x";
      continue;
    }
    std::string hex;  // as bytes: ソ is two
    for (unsigned char c : name) {
      char two[4];
      snprintf(two, sizeof two, "%02X", c);
      hex += two;
    }
    exact.insert(hex);
  } while (PlatListNext(find, &data));
  PlatListClose(find);
  std::string listed;
  for (const std::string &name : exact) listed += name + " ";
  // plain.sd and ソ.sd, as bytes.
  Expect("the names listed exactly", "706C61696E2E7364 835C2E7364 ", listed);
  Expect("the names with a yen sign, listed inexact", "xx", inexact);
}

// A name of 200 characters is one NTFS takes ("up to 255 characters"), but
// in code page 932 ア is two bytes: 400, more than the listing's record
// holds (cFileName, MAX_PATH with its terminator), so the listing says the
// name is not exact rather than give it cut short.
// https://learn.microsoft.com/en-us/windows/win32/fileio/maximum-file-path-limitation
// https://learn.microsoft.com/en-us/windows/win32/api/minwinbase/ns-minwinbase-win32_find_dataa
TEST_F(Rule, ANameTooLongForTheListingsRecordIsListedInexact) {
  ReliedOn("the purge (a save acted on only by its own name)", {kCauseCodePage});
  if (env::AnsiCodePage() != 932) SKIP_RULE("the ANSI code page here is not 932");
  // A Linux name holds 255 bytes of UTF-8, which always fit the record.
  if (env::UnderWine()) SKIP_RULE("under Wine a name is a Linux one, of at most 255 bytes: it always fits");
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\x83\x41";
  env::File(Dir() + "d\\" + name, "x");
  env::File(Dir() + "d\\short.sd", "x");
  PlatFindData data;
  PlatFind find = PlatListFolder(Held("d"), &data);
  ASSERT_TRUE(find != PLAT_INVALID_FIND);
  std::string listed;
  do {
    const std::string got = data.name;
    if (got == "." || got == "..") continue;
    listed += got == "short.sd" ? (data.exact ? "short.sd " : "short.sd (inexact) ")
                                : (data.exact ? "a long name, " + std::to_string(got.size()) + " bytes " : "a long name (inexact) ");
  } while (PlatListNext(find, &data));
  PlatListClose(find);
  Expect("listed", listed.find("short") == 0 ? "short.sd a long name (inexact) " : "a long name (inexact) short.sd ",
         listed);
}

// A name is one entry's name: a separator, a colon (a stream) or a
// wildcard in it, or "", "." or "..", would name another entry or none, and
// is refused by every call that takes a name. A second byte of 0x5C is no
// separator (ソ is a name), nor is a name of a dot and one more "..".
// https://learn.microsoft.com/en-us/windows/win32/fileio/naming-a-file and
// ERROR_INVALID_NAME (123), https://learn.microsoft.com/en-us/windows/win32/debug/system-error-codes--0-499-
TEST_F(Rule, AnInvalidNameIsRefusedByEveryCall) {
  ReliedOn("the install and the purge (no listed name that is no single name acted on)");
  env::Folder(Dir() + "d");
  PlatFile staged = PlatCreateNewFile(Held(), "staged");
  ASSERT_TRUE(staged != 0);
  // Each call that takes a name, with the outcome it gives for one.
  struct Call {
    const char *name;
    std::string (*call)(PlatFolder, PlatFile, const char *);
  };
  const Call calls[] = {
      {"held", [](PlatFolder f, PlatFile, const char *n) { return Holding(PlatHoldFolderIn(f, n)); }},
      {"entry", [](PlatFolder f, PlatFile, const char *n) {
         PlatFileInfo info;
         return Outcome(PlatGetEntryInfo(f, n, &info));
       }},
      {"read", [](PlatFolder f, PlatFile, const char *n) {
         PlatFile o = PlatOpenForRead(f, n);
         const std::string out = Outcome(o != 0);
         if (o) PlatCloseFile(o);
         return out;
       }},
      {"copy", [](PlatFolder f, PlatFile, const char *n) {
         PlatFile o = PlatOpenForCopy(f, n);
         const std::string out = Outcome(o != 0);
         if (o) PlatCloseFile(o);
         return out;
       }},
      {"made", [](PlatFolder f, PlatFile, const char *n) {
         PlatFile o = PlatCreateNewFile(f, n);
         const std::string out = Outcome(o != 0);
         if (o) PlatCloseFile(o);
         return out;
       }},
      {"at", [](PlatFolder f, PlatFile s, const char *n) { return Outcome(PlatFileIsAt(s, f, n)); }},
      {"renamed", [](PlatFolder f, PlatFile s, const char *n) { return Outcome(PlatRenameFile(s, f, n)); }},
      {"cleared", [](PlatFolder f, PlatFile, const char *n) {
         return Outcome(PlatRemoveEntry(f, n, PLAT_REMOVE_LEFTOVER));
       }},
      {"deleted", [](PlatFolder f, PlatFile, const char *n) {
         return Outcome(PlatRemoveEntry(f, n, PLAT_REMOVE_FILE));
       }},
  };
  const char *const invalid[] = {"d\\x", "d/x", "\\x", "x:y", "x::$DATA", "*", "*.sd", "x?", "", ".", ".."};
  for (const char *name : invalid) {
    std::string wrong;
    for (const Call &c : calls) {
      const std::string got = c.call(Held(), staged, name);
      if (got != "0, error 123" && got != "none, error 123") wrong += std::string(c.name) + ": " + got + "; ";
    }
    Expect("\"" + std::string(name) + "\"", "error 123 from each call", wrong.empty() ? "error 123 from each call" : wrong);
  }
  Expect("\".a\", renamed to", "1", Outcome(PlatRenameFile(staged, Held(), ".a")));
  if (env::AnsiCodePage() == 932) {
    Expect("ソ (\\x83\\x5C), renamed to", "1", Outcome(PlatRenameFile(staged, Held(), "\x83\x5C")));
    Expect("at it", "1", Outcome(PlatFileIsAt(staged, Held(), "\x83\x5C")));
  }
  PlatCloseFile(staged);
}

// In code page 932 a second byte of 0x5C is part of its character, not a
// separator. https://learn.microsoft.com/en-us/windows/win32/intl/code-pages
TEST_F(Rule, ASecondByteOf0x5CIsNoSeparator) {
  ReliedOn("every path under a Japanese folder name: the lookup, the install, the purge", {kCauseCodePage});
  if (env::AnsiCodePage() != 932) SKIP_RULE("the ANSI code page here is not 932");
  env::File(Dir() + "\x83\x5C\\f", "x");  // ソ
  Expect("ソ is one folder", "0x10", Entry(Held(), "\x83\x5C"));
  Expect("a file in the folder ソ", "0x20", Entry(Held("\x83\x5C"), "f"));
  Expect("ソ by its path", "held", Holding(PlatHoldFolder((Dir() + "\x83\x5C").c_str())));
  Expect("another character, ャ", "none, error 2", Holding(PlatHoldFolderIn(Held(), "\x83\x83")));
  // Listed by the system, its name is its two bytes, and the file is in it.
  std::string names;
  for (PlatFolder folder : {Held(), Held("\x83\x5C")}) {
    PlatFindData data;
    PlatFind find = PlatListFolder(folder, &data);
    if (find == PLAT_INVALID_FIND) continue;
    do {
      if (std::string(data.name) == "." || std::string(data.name) == "..") continue;
      for (const unsigned char *c = (const unsigned char *)data.name; *c; ++c) {
        char hex[8];
        snprintf(hex, sizeof hex, "%s%02X", names.empty() || names.back() == ' ' ? "" : ".", *c);
        names += hex;
      }
      names += data.exact ? " " : "(inexact) ";
    } while (PlatListNext(find, &data));
    PlatListClose(find);
  }
  Expect("the folder listed, and its file", "83.5C 66 ", names);
  PlatFile made = PlatCreateNewFile(Held("\x83\x5C"), "new");
  Expect("a new file there", "1", Outcome(made != 0));
  if (!made) return;
  Expect("at its own name", "1", Outcome(PlatFileIsAt(made, Held("\x83\x5C"), "new")));
  Expect("renamed there", "1", Outcome(PlatRenameFile(made, Held("\x83\x5C"), "f")));
  PlatCloseFile(made);
}

// ---- Sharing: https://learn.microsoft.com/en-us/windows/win32/fileio/creating-and-opening-files ----

TEST_F(Rule, SharingDecidesWhetherAHeldFileOpens) {
  ReliedOn("the archive-open test (the running game holds its archive) and the install (a held package file is waited for)", {kCauseSecurity});
  env::File(Dir() + "f", "x");
  int hold = env::Hold(Dir() + "f", env::kShareWrite);
  PlatFile file = PlatOpenForRead(Held(), "f");
  Expect("open for reading, held without read sharing", "0, error 32", Outcome(file != 0));
  if (file) PlatCloseFile(file);
  env::LetGo(hold);
  hold = env::Hold(Dir() + "f", env::kShareRead);
  file = PlatOpenForRead(Held(), "f");
  Expect("open for reading, held sharing reading", "1", Outcome(file != 0));
  if (file) PlatCloseFile(file);
  Expect("cleared, held without delete sharing", "0, error 32",
         Outcome(PlatRemoveEntry(Held(), "f", PLAT_REMOVE_FILE)));
  env::LetGo(hold);
}

// The archive-open test's handle, the C runtime's "rb", shares reading and
// writing: the running game keeps writing its archive, but nobody renames
// or deletes it while the test holds it.
TEST_F(Rule, AFileOpenedForReadingLetsOthersWriteButNotRename) {
  ReliedOn("the archive-open test (the game's archive opened and closed again)", {kCauseSecurity});
  env::File(Dir() + "f", "x");
  PlatFile file = PlatOpenForRead(Held(), "f");
  ASSERT_TRUE(file != 0);
  Expect("written by another", "yes", YesNo(env::OthersMayWrite(Dir() + "f")));
  Expect("renamed by another", "no", YesNo(env::Rename(Dir() + "f", Dir() + "g")));
  PlatCloseFile(file);
  Expect("renamed by another once closed", "yes", YesNo(env::Rename(Dir() + "f", Dir() + "g")));
}

// A rename with MOVEFILE_REPLACE_EXISTING opens its target for deletion,
// which a file open without delete sharing refuses, and a non-POSIX rename
// refuses any target open at all: "the file is replaced ... unless it is
// open" (FILE_RENAME_POSIX_SEMANTICS, "allow replacing a file even if
// there are existing handles to it", is what would be needed). No other
// program can put its own file in the place of one the updater holds.
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-movefileexa
// https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_rename_information
TEST_F(Rule, AnotherProgramCannotRenameOverAFileTheUpdaterHolds) {
  ReliedOn("the install (a package file read, a staged file written: neither replaced meanwhile)", {kCauseSecurity});
  env::File(Dir() + "package", "the publisher's");
  PlatFile copy = PlatOpenForCopy(Held(), "package");
  ASSERT_TRUE(copy != 0);
  Expect("over a file opened to copy", "no", YesNo(env::Replace(Dir() + "package", "other bytes")));
  PlatCloseFile(copy);
  PlatFile read = PlatOpenForRead(Held(), "package");
  ASSERT_TRUE(read != 0);
  Expect("over a file opened for reading", "no", YesNo(env::Replace(Dir() + "package", "other bytes")));
  PlatCloseFile(read);
  Expect("its bytes", "the publisher's", env::Read(Dir() + "package"));
  PlatFile made = PlatCreateNewFile(Held(), "staged");
  ASSERT_TRUE(made != 0);
  PlatWriteFile(made, "staged", 6);
  Expect("over a new file", "no", YesNo(env::Replace(Dir() + "staged", "other bytes")));
  PlatFileInfo info, entry;
  PlatGetFileInfo(made, &info);
  Expect("the new file at its name", "yes", YesNo(PlatGetEntryInfo(Held(), "staged", &entry) && Same(info, entry)));
  PlatCloseFile(made);
  Expect("over the file once closed", "yes", YesNo(env::Replace(Dir() + "package", "other bytes")));
}

// ---- Reading: https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-readfile ----

TEST_F(Rule, AFileIsReadInBlocksToItsEnd) {
  ReliedOn("the install (each package file read once, in blocks)");
  env::File(Dir() + "f", "abcde");
  PlatFile file = PlatOpenForRead(Held(), "f");
  ASSERT_TRUE(file != 0);
  char block[4] = {};
  std::string got;
  long n;
  while ((n = PlatReadFile(file, block, 3)) > 0) got += std::to_string(n) + " ";
  got += std::to_string(n);
  PlatCloseFile(file);
  Expect("blocks of 3", "3 2 0", got);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  env::Folder(Dir() + "d");
  Expect("a folder", "0, error 5", Outcome(PlatOpenForRead(Held(), "d") != 0));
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
    PlatFile made = PlatCreateNewFile(Held(), entry[0]);
    Expect(std::string("onto ") + entry[1], "0, error 80", Outcome(made != 0));
    if (made) PlatCloseFile(made);
  }
  Expect("the file kept", "old", env::Read(Dir() + "file"));
  PlatFile made = PlatCreateNewFile(Held(), "new");
  Expect("where nothing stands", "1", Outcome(made != 0));
  if (made) PlatCloseFile(made);
  Expect("a new file's attributes", "0x20", Entry(Held(), "new"));
  // A file where its folder should be, as pac a plain file: held as a
  // folder is, but nothing is made in it.
  PlatFolder file = PlatHoldFolderIn(Held(), "file");
  made = file ? PlatCreateNewFile(file, "new") : 0;
  Expect("in a file held as a folder", "no", YesNo(made != 0));
  if (made) PlatCloseFile(made);
  if (file) PlatReleaseFolder(file);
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
  PlatFile made = PlatCreateNewFile(Held(), "sym");
  Expect("onto a link to a file", "0, error 80", Outcome(made != 0));
  if (made) PlatCloseFile(made);
  Expect("its file", "the player's own", env::Read(Dir() + "victim"));
  env::File(Dir() + "gone", "x");
  if (!env::SymbolicLink(Dir() + "nowhere", Dir() + "gone", &why)) SKIP_RULE(why);
  PlatRemoveEntry(Held(), "gone", PLAT_REMOVE_FILE);
  made = PlatCreateNewFile(Held(), "nowhere");
  Expect("onto a link to nowhere", "0, error 80", Outcome(made != 0));
  if (made) PlatCloseFile(made);
  Expect("nothing made where it leads", "no", YesNo(env::Exists(Dir() + "gone")));
}

// The new file is shared for reading only: another opener may read it if
// it shares writing and deletion in turn; none may clear its name.
TEST_F(Rule, ANewFileIsSharedForReadingAlone) {
  ReliedOn("the install (no other program can change a staged file)", {kCauseSecurity});
  PlatFile made = PlatCreateNewFile(Held(), "f");
  ASSERT_TRUE(made != 0);
  int hold = env::Hold(Dir() + "f", env::kShareRead);
  Expect("read by one sharing reading alone", "no", YesNo(hold != 0));
  env::LetGo(hold);
  hold = env::Hold(Dir() + "f", env::kShareRead | env::kShareWrite | env::kShareDelete);
  Expect("read by one sharing everything", "yes", YesNo(hold != 0));
  env::LetGo(hold);
  Expect("written by another", "no", YesNo(env::OthersMayWrite(Dir() + "f")));
  Expect("its name cleared", "0, error 32", Outcome(PlatRemoveEntry(Held(), "f", PLAT_REMOVE_LEFTOVER)));
  PlatCloseFile(made);
}

// Writes, the flush and what the system keeps of the file all go through
// the handle. https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-writefile,
// .../nf-fileapi-flushfilebuffers, .../nf-fileapi-getfileinformationbyhandle
TEST_F(Rule, ANewFileIsWrittenAndKnownThroughItsHandle) {
  ReliedOn("the install (a staged file written, flushed and checked through its handle)", {kCauseOldWindows, kCauseNotNtfs});
  PlatFile made = PlatCreateNewFile(Held(), "f");
  ASSERT_TRUE(made != 0);
  PlatFileInfo info;
  Expect("what it is, new", "1", Outcome(PlatGetFileInfo(made, &info)));
  Expect("its names, size and attributes", "1, 0, 0x20",
         std::to_string(info.links) + ", " + std::to_string(info.size) + ", " + AttributesText(info.attributes));
  Expect("it stands at its own name", "1", Outcome(PlatFileIsAt(made, Held(), "f")));
  Expect("written", "1", Outcome(PlatWriteFile(made, "abc", 3)));
  Expect("flushed", "1", Outcome(PlatFlushFile(made)));
  PlatFileInfo written;
  PlatGetFileInfo(made, &written);
  Expect("its size then", "3", std::to_string(written.size));
  Expect("the same file", "yes", YesNo(Same(written, info)));
  Expect("its bytes, read by another", "abc", env::Read(Dir() + "f"));
  PlatCloseFile(made);
}

// A write that finds no room on its volume fails with ERROR_DISK_FULL
// (112), "There is not enough space on the disk", never as if refused
// (ERROR_ACCESS_DENIED, 5): the install tells the player the disk is full.
// https://learn.microsoft.com/en-us/windows/win32/debug/system-error-codes--0-499-
// Seen under Wine 8.0 on a tmpfs of 256 KiB, as the Wine runner mounts it.
TEST_F(Rule, AWriteOnAFullVolumeFailsWithDiskFull) {
  ReliedOn("the install (a package file that does not fit: the copy-failure box, nothing cut short)");
  std::string folder, why;
  if (!env::SmallVolume(&folder, &why)) SKIP_RULE(why);
  PlatFolder small = HeldAt(folder);
  if (!small) return;
  PlatFile made = PlatCreateNewFile(small, "filler");
  ASSERT_TRUE(made != 0);
  // Blocks of a page, so that a block fits wholly or not at all.
  const std::string block(4096, 'x');
  int blocks = 0;
  while (blocks < 1024 && PlatWriteFile(made, block.data(), (unsigned long)block.size())) ++blocks;
  const unsigned long error = PlatGetLastError();
  Expect("written until it fails", "0, error 112",
         blocks < 1024 ? "0, " + ErrorText(error) : "1, at 4 MiB and on: no small volume");
  Expect("taken away through its handle", "1", Outcome(PlatDeleteOpenFile(made)));
  PlatCloseFile(made);
}

// The file index names the file itself: "In the NTFS file system, a file
// keeps the same file ID until it is deleted", across a rename.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/ns-fileapi-by_handle_file_information
// FILE_RENAME_INFORMATION: a name relative to RootDirectory, replacing
// when ReplaceIfExists is set.
// https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_rename_information
TEST_F(Rule, AFileRenamedThroughItsHandleKeepsItsIndex) {
  ReliedOn("the install (each staged file switched into its name, its identity checked)", {kCauseOldWindows, kCauseNotNtfs});
  env::File(Dir() + "target", "old");
  PlatFile made = PlatCreateNewFile(Held(), "tmp");
  ASSERT_TRUE(made != 0);
  PlatWriteFile(made, "new", 3);
  PlatFileInfo before, after;
  PlatGetFileInfo(made, &before);
  Expect("renamed over a plain file", "1", Outcome(PlatRenameFile(made, Held(), "target")));
  Expect("the target's entry", "1", Outcome(PlatGetEntryInfo(Held(), "target", &after)));
  Expect("is the same file", "yes", YesNo(Same(before, after)));
  Expect("its old name", "none, error 2", Entry(Held(), "tmp"));
  PlatFile other = PlatCreateNewFile(Held(), "other");
  PlatFileInfo another;
  if (other) PlatGetFileInfo(other, &another);
  Expect("another new file is the same file", "no", YesNo(!other || Same(another, before)));
  if (other) PlatCloseFile(other);
  // Every file its own index: files made one after another too.
  std::string shared;
  PlatFileInfo infos[6];
  for (int i = 0; i < 6; ++i) {
    PlatFile f = PlatCreateNewFile(Held(), ("n" + std::to_string(i)).c_str());
    if (!f || !PlatGetFileInfo(f, &infos[i])) shared += "n" + std::to_string(i) + " not made; ";
    if (f) PlatCloseFile(f);
    for (int j = 0; j < i; ++j)
      if (Same(infos[i], infos[j])) shared += "n" + std::to_string(j) + " and n" + std::to_string(i) + "; ";
  }
  Expect("six new files, the same as another", "", shared);
  PlatCloseFile(made);
  Expect("the target holds", "new", env::Read(Dir() + "target"));
}

// A rename refuses a target open anywhere, in any share mode (only
// FILE_RENAME_POSIX_SEMANTICS, not asked for, would replace it), a folder,
// and a read-only file, as a delete would.
// https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_rename_information
// and Wine's ntdll test_file_rename_information, which runs on Windows.
TEST_F(Rule, ARenameThroughAHandleRefusesWhatItCannotReplace) {
  ReliedOn("the install (a held target waited for; a read-only one refused before)", {kCauseSecurity});
  PlatFile made = PlatCreateNewFile(Held(), "tmp");
  ASSERT_TRUE(made != 0);
  const unsigned modes[] = {env::kShareRead, env::kShareRead | env::kShareWrite | env::kShareDelete};
  for (unsigned mode : modes) {
    env::File(Dir() + "held", "old");
    const int hold = env::Hold(Dir() + "held", mode);
    Expect(std::string("over a file held ") + (mode == env::kShareRead ? "sharing reading" : "sharing everything"),
           "0, error 5", Outcome(PlatRenameFile(made, Held(), "held")));
    env::LetGo(hold);
  }
  env::Folder(Dir() + "folder");
  Expect("over a folder", "0, error 5", Outcome(PlatRenameFile(made, Held(), "folder")));
  env::File(Dir() + "ro", "old", PLAT_FILE_ATTRIBUTE_READONLY);
  Expect("over a read-only file", "0, error 5", kWineRenameReplacesReadOnly, "1",
         Outcome(PlatRenameFile(made, Held(), "ro")));
  Expect("once the holder let go", "1", Outcome(PlatRenameFile(made, Held(), "held")));
  PlatCloseFile(made);
}

// Hidden and system files are refused only by the creations that would
// overwrite them ("If CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL are
// specified, CreateFile fails ... if the file exists and has the
// FILE_ATTRIBUTE_HIDDEN or FILE_ATTRIBUTE_SYSTEM attribute"); a rename
// that replaces "if a file with the given name already exists" replaces a
// hidden one as any other, and the new file keeps its own attributes.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-createfilea
// https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_rename_information
TEST_F(Rule, ARenameThroughAHandleReplacesAHiddenTarget) {
  ReliedOn("the install (a target another program hid after the check)");
  env::File(Dir() + "hidden", "old", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  env::File(Dir() + "system", "old", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM);
  for (const char *target : {"hidden", "system"}) {
    PlatFile made = PlatCreateNewFile(Held(), "tmp");
    ASSERT_TRUE(made != 0);
    PlatWriteFile(made, "new", 3);
    Expect(std::string("over a ") + (target[0] == 'h' ? "hidden file" : "hidden system file"), "1",
           Outcome(PlatRenameFile(made, Held(), target)));
    PlatCloseFile(made);
    Expect("it holds then, with attributes", "new, 0x20", env::Read(Dir() + target) + ", " + Entry(Held(), target));
  }
}

// FILE_DISPOSITION_INFO through the handle; the name goes when the last
// handle closes. https://learn.microsoft.com/en-us/windows/win32/api/winbase/ns-winbase-file_disposition_info
TEST_F(Rule, AFileDeletedThroughItsHandleGoesWhenItCloses) {
  ReliedOn("the install (a staged file that cannot go in taken away)", {kCauseOldWindows});
  PlatFile made = PlatCreateNewFile(Held(), "f");
  ASSERT_TRUE(made != 0);
  Expect("deleted", "1", Outcome(PlatDeleteOpenFile(made)));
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
  Expect("cleared, held sharing deletion", "1", Outcome(PlatRemoveEntry(Held(), "f", PLAT_REMOVE_LEFTOVER)));
  Expect("its entry meanwhile", "none, error 5", kWineDeletePendingNameIsTaken, "0x20", Entry(Held(), "f"));
  Expect("cleared again meanwhile", "0, error 5", kWineDeletePendingNameIsTaken, "1",
         Outcome(PlatRemoveEntry(Held(), "f", PLAT_REMOVE_LEFTOVER)));
  PlatFile made = PlatCreateNewFile(Held(), "f");
  Expect("a new file there meanwhile", "0, error 5", kWineDeletePendingNameIsTaken, "0, error 80",
         Outcome(made != 0));
  if (made) PlatCloseFile(made);
  for (int copy = 0; copy < 2; ++copy) {
    PlatFile opened = copy ? PlatOpenForCopy(Held(), "f") : PlatOpenForRead(Held(), "f");
    Expect(copy ? "opened to copy meanwhile" : "opened for reading meanwhile", "0, error 5",
           kWineDeletePendingNameIsTaken, "1", Outcome(opened != 0));
    if (opened) PlatCloseFile(opened);
  }
  env::LetGo(hold);
  made = PlatCreateNewFile(Held(), "f");
  Expect("once let go", "1", Outcome(made != 0));
  if (made) PlatCloseFile(made);
}

// The final path of a handle resolves every link on the way, so a file is
// at its name in a folder held through a link, and not at the name of a
// link that leads to it.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfinalpathnamebyhandlea
TEST_F(Rule, AFileIsAtItsNameThroughALinkedFolderButNotThroughALinkToIt) {
  ReliedOn("the install and the purge (an entry judged through its handle)", {kCauseOldWindows, kCauseLinksRefused});
  env::Folder(Dir() + "real");
  std::string why;
  if (!env::SymbolicLink(Dir() + "linked", Dir() + "real", &why)) SKIP_RULE(why);
  PlatFolder linked = HeldAt(Dir() + "linked");
  PlatFile made = linked ? PlatCreateNewFile(linked, "f") : 0;
  Expect("made in a folder held through a link", "1", Outcome(made != 0));
  if (!made) return;
  Expect("at its name there", "1", Outcome(PlatFileIsAt(made, linked, "f")));
  PlatCloseFile(made);
  if (!env::SymbolicLink(Dir() + "to-f", Dir() + "real\\f", &why)) SKIP_RULE(why);
  PlatFile read = PlatOpenForRead(Held(), "to-f");
  ASSERT_TRUE(read != 0);
  Expect("opened through a link to it, at the link's name", "0, error 681",
         Outcome(PlatFileIsAt(read, Held(), "to-f")));
  PlatCloseFile(read);
}

// ---- Clearing a name ----

std::string Removed(const std::string &name, unsigned long how = PLAT_REMOVE_LEFTOVER) {
  return Outcome(PlatRemoveEntry(Rule::Held(), name.c_str(), how));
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
  Expect("a read-only save", "0, error 5", Removed("ro-save", PLAT_REMOVE_FILE));
  env::File(Dir() + "hidden-save", "x", PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM);
  Expect("a hidden system save", "1", Removed("hidden-save", PLAT_REMOVE_FILE));
  Expect("a folder as a save", "0, error 5", Removed("folder.sd", PLAT_REMOVE_FILE));
  for (const char *name : {"plain", "ro", "empty"}) {
    Expect(std::string("clears ") + name, "1", Removed(name));
    Expect(std::string(name) + " is gone", "no", YesNo(env::Exists(Dir() + name)));
  }
  Expect("a name with nothing at it", "1", Removed("nothing"));
}

// Names compare without regard to case, within the held folder: a save is
// told, opened, judged to stand at its name and deleted by that name in
// any case, and a new file is refused an existing name in any case. A path
// (the lookup's Dir) compares so too, and a doubled separator in it reads
// as one.
// https://learn.microsoft.com/en-us/windows/win32/fileio/naming-a-file ("Do not assume case sensitivity"),
// OBJ_CASE_INSENSITIVE, https://learn.microsoft.com/en-us/windows/win32/api/ntdef/ns-ntdef-_object_attributes
// and https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfinalpathnamebyhandlea
TEST_F(Rule, NamesIgnoreCaseWithinAHeldFolder) {
  ReliedOn("the purge (the saves deleted by the names listed) and the lookup (Dir as the player wrote it)",
           {kCauseOldWindows});
  env::File(Dir() + "File.SD", "x");
  env::Folder(Dir() + "Sub");
  std::string lower = Dir();
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  PlatFolder folder = PlatHoldFolder((lower + "\\sub\\..").c_str());
  Expect("the folder lower-cased, a doubled separator", "held", folder ? "held" : "none, " + ErrorText(PlatGetLastError()));
  if (!folder) return;
  Expect("\"file.sd\"", "0x20", Entry(folder, "file.sd"));
  Expect("\"sUB\", held", "held", Holding(PlatHoldFolderIn(folder, "sUB")));
  PlatFile read = PlatOpenForRead(folder, "FILE.sd");
  Expect("\"FILE.sd\", read", "1", Outcome(read != 0));
  if (read) {
    Expect("at \"FILE.sd\"", "1", Outcome(PlatFileIsAt(read, folder, "FILE.sd")));
    Expect("at its own name, \"File.SD\"", "1", Outcome(PlatFileIsAt(read, folder, "File.SD")));
    PlatCloseFile(read);
  }
  PlatFile made = PlatCreateNewFile(folder, "file.sD");
  Expect("a new \"file.sD\"", "0, error 80", Outcome(made != 0));
  if (made) PlatCloseFile(made);
  Expect("deleted as \"file.sd\"", "1", Outcome(PlatRemoveEntry(folder, "file.sd", PLAT_REMOVE_FILE)));
  Expect("gone", "no", YesNo(env::Exists(Dir() + "File.SD")));
  env::File(Dir() + "Zz.SD", "x");  // every letter folds, the last one too
  Expect("\"zZ.sd\"", "0x20", Entry(folder, "zZ.sd"));
  Expect("cleared as \"ZZ.sd\"", "1", Outcome(PlatRemoveEntry(folder, "ZZ.sd", PLAT_REMOVE_LEFTOVER)));
  Expect("gone too", "no", YesNo(env::Exists(Dir() + "Zz.SD")));
  PlatReleaseFolder(folder);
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
  PlatGetEntryInfo(Held(), "hard", &info);
  Expect("a second hard link's names", "2", std::to_string(info.links));
  Expect("a second hard link", "0, error 681", Removed("hard"));
  Expect("the link stays", "yes", YesNo(env::Exists(Dir() + "hard")));
  if (env::SymbolicLink(Dir() + "sym", Dir() + "victim", &why)) {
    Expect("a symbolic link", "0, error 681", Removed("sym"));
    Expect("the link stays", "yes", YesNo(env::Exists(Dir() + "sym")));
    Expect("the link's own attributes", "0x420", kWineLinkShowsItsFile, "0x21", Entry(Held(), "sym"));
    PlatFileInfo link, file;
    PlatGetEntryInfo(Held(), "sym", &link);
    PlatGetEntryInfo(Held(), "victim", &file);
    Expect("the link's entry is its file", "no", kWineLinkShowsItsFile, "yes", YesNo(Same(link, file)));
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
  Expect("a second hard link, as a save", "1", Removed("hard.sd", PLAT_REMOVE_FILE));
  Expect("its name", "no", YesNo(env::Exists(Dir() + "hard.sd")));
  if (env::SymbolicLink(Dir() + "sym.sd", Dir() + "victim", &why)) {
    Expect("a symbolic link, as a save", "1", kWineLinkOpensItsFile, "0, error 681",
           Removed("sym.sd", PLAT_REMOVE_FILE));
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
  PlatRemoveEntry(Held(), "gone", PLAT_REMOVE_FILE);
  Expect("clearing its name", "0, error 681", kWineLinkToNowhereUnseen, "1", Removed("sym"));
}

TEST_F(Rule, ClearingANameLeavesAFolderWithEntriesAndAHeldFile) {
  ReliedOn("the install (a temporary's name cleared)", {kCauseSecurity});
  env::File(Dir() + "full\\x", "x");
  Expect("a folder with entries", "0, error 145", Removed("full"));
  env::File(Dir() + "held", "x");
  const int hold = env::Hold(Dir() + "held", env::kShareRead | env::kShareWrite);
  Expect("a file held without delete sharing", "0, error 32", Removed("held"));
  env::LetGo(hold);
  Expect("once let go", "1", Removed("held"));
}

}  // namespace
