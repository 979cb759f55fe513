// Files and folders: the copy, the move, attributes, the flush, the
// enumeration, deletion, sharing, and the staged replace's own rules.
#include "conformance/check.h"
#include "conformance/wine.h"
#include "platform/platform.h"

namespace {

const unsigned long kReplace = PLAT_MOVEFILE_REPLACE_EXISTING | PLAT_MOVEFILE_WRITE_THROUGH;

std::string Attributes(const std::string &path) { return AttributesText(PlatGetFileAttributes(path.c_str())); }

// ---- Copy: https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-copyfilea ----

// "If the destination file already exists and has the FILE_ATTRIBUTE_HIDDEN
// or FILE_ATTRIBUTE_READONLY attribute set, this function fails with
// ERROR_ACCESS_DENIED."
TEST_F(Rule, CopyOverAReadOnlyOrHiddenTargetGives5) {
  env::File(Dir() + "src", "new");
  env::File(Dir() + "ro", "old", PLAT_FILE_ATTRIBUTE_READONLY);
  Expect("copy over a read-only file", "0, error 5",
         Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + "ro").c_str(), 0)));
  Expect("its content", "old", env::Read(Dir() + "ro"));
  env::File(Dir() + "hidden", "old", PLAT_FILE_ATTRIBUTE_HIDDEN);
  Expect("a hidden file is hidden", "yes",
         env::Attributes(Dir() + "hidden") & PLAT_FILE_ATTRIBUTE_HIDDEN ? "yes" : "no");
  Expect("copy over it", "0, error 5", kWineCopyOverwritesHidden, "1",
         Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + "hidden").c_str(), 0)));
}

// "File attributes for the existing file are copied to the new file."
TEST_F(Rule, ACopyCarriesTheSourcesAttributes) {
  env::File(Dir() + "src", "new", PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  Expect("copy of a read-only file", "1",
         Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + "dst").c_str(), 1)));
  Expect("the copy's attributes", "0x21", Attributes(Dir() + "dst"));
  Expect("its content", "new", env::Read(Dir() + "dst"));
}

// bFailIfExists: "If this parameter is TRUE and the new file specified by
// lpNewFileName already exists, the function fails."
TEST_F(Rule, FailIfExistsRefusesAnyExistingEntry) {
  env::File(Dir() + "src", "new");
  env::File(Dir() + "file", "old");
  env::Folder(Dir() + "folder");
  env::File(Dir() + "linked", "old");
  std::string why;
  const bool hardLink = env::HardLink(Dir() + "hard", Dir() + "linked", &why);
  const char *const entries[][2] = {{"file", "a file"}, {"folder", "a folder"}, {"hard", "a second hard link"}};
  for (const auto &entry : entries) {
    if (std::string(entry[0]) == "hard" && !hardLink) continue;
    Expect(std::string("a new copy onto ") + entry[1], "0, error 80",
           Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + entry[0]).c_str(), 1)));
  }
  Expect("the file kept", "old", env::Read(Dir() + "file"));
  Expect("the linked file kept", "old", env::Read(Dir() + "linked"));
}

// The copy replaces an existing plain target unless asked not to.
TEST_F(Rule, ACopyReplacesAPlainTarget) {
  env::File(Dir() + "src", "new");
  env::File(Dir() + "dst", "older and longer");
  Expect("copy over a file", "1", Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + "dst").c_str(), 0)));
  Expect("its content", "new", env::Read(Dir() + "dst"));
}

// ---- Move: https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-movefileexa ----

TEST_F(Rule, AMoveReplacesItsTargetOrRefusesWithoutLeave) {
  env::File(Dir() + "tmp", "new");
  env::File(Dir() + "f", "old");
  Expect("without MOVEFILE_REPLACE_EXISTING", "0, error 183",
         Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "f").c_str(), PLAT_MOVEFILE_WRITE_THROUGH)));
  Expect("with it", "1", Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "f").c_str(), kReplace)));
  Expect("the target's content", "new", env::Read(Dir() + "f"));
  Expect("the source's name", "none, error 2", Attributes(Dir() + "tmp"));
}

// A target open through any handle cannot be replaced by a rename: only
// FILE_RENAME_POSIX_SEMANTICS, which MoveFileExA does not ask for, allows
// it. https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_rename_information
TEST_F(Rule, AMoveOverATargetOpenInAnyShareModeGives5) {
  const unsigned modes[] = {env::kShareNone, env::kShareRead, env::kShareRead | env::kShareWrite,
                            env::kShareRead | env::kShareWrite | env::kShareDelete};
  const char *const names[] = {"nothing", "reading", "reading and writing", "everything"};
  for (int i = 0; i < 4; ++i) {
    env::File(Dir() + "tmp", "new");
    env::File(Dir() + "f", "old");
    const int hold = env::Hold(Dir() + "f", modes[i]);
    Expect(std::string("over a target shared for ") + names[i], "0, error 5",
           Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "f").c_str(), kReplace)));
    env::LetGo(hold);
    Expect(std::string("then let go, shared for ") + names[i], "1",
           Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "f").c_str(), kReplace)));
  }
}

// The move opens its source for deletion, which an opener that did not
// grant FILE_SHARE_DELETE refuses.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-createfilea (dwShareMode)
TEST_F(Rule, ASourceHeldWithoutDeleteSharingGives32) {
  env::File(Dir() + "tmp", "new");
  int hold = env::Hold(Dir() + "tmp", env::kShareRead | env::kShareWrite);
  Expect("a source shared for reading and writing", "0, error 32",
         Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "f").c_str(), kReplace)));
  env::LetGo(hold);
  hold = env::Hold(Dir() + "tmp", env::kShareRead | env::kShareDelete);
  Expect("a source shared for deletion", "1",
         Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "f").c_str(), kReplace)));
  env::LetGo(hold);
}

TEST_F(Rule, AMoveIntoAMissingFolderGives3) {
  env::File(Dir() + "tmp", "new");
  Expect("into a missing folder", "0, error 3",
         Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "none\\f").c_str(), kReplace)));
}

// MOVEFILE_REPLACE_EXISTING: "This value cannot be used if lpNewFileName or
// lpExistingFileName names a directory."
TEST_F(Rule, AMoveOntoAFolderIsRefused) {
  env::File(Dir() + "tmp", "new");
  env::Folder(Dir() + "d");
  Expect("onto a folder", "0, error 5", Outcome(PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "d").c_str(), kReplace)));
  Expect("the source stays", "new", env::Read(Dir() + "tmp"));
}

// A read-only file cannot be deleted, and a move replaces by deleting.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-deletefilea
TEST_F(Rule, AMoveOverAReadOnlyTargetGives5) {
  env::File(Dir() + "tmp", "new");
  env::File(Dir() + "f", "old", PLAT_FILE_ATTRIBUTE_READONLY);
  const int moved = PlatMoveFile((Dir() + "tmp").c_str(), (Dir() + "f").c_str(), kReplace);
  Expect("over a read-only target", "0, error 5", kWineMoveReplacesReadOnly, "1", Outcome(moved));
}

// ---- Attributes and the flush ----

// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfileattributesa
// and the system error codes: ERROR_FILE_NOT_FOUND (2), ERROR_PATH_NOT_FOUND (3).
TEST_F(Rule, AttributesOfWhatIsMissing) {
  Expect("a missing file", "none, error 2", Attributes(Dir() + "missing"));
  Expect("a file in a missing folder", "none, error 3", Attributes(Dir() + "none\\missing"));
  env::Folder(Dir() + "d");
  Expect("a folder", "0x10", Attributes(Dir() + "d"));
}

// "The handle must have the GENERIC_WRITE access right."
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-flushfilebuffers
// A read-only file cannot be opened for writing.
TEST_F(Rule, AFlushNeedsAFileTheUserMayWrite) {
  env::File(Dir() + "plain", "x");
  env::File(Dir() + "ro", "x", PLAT_FILE_ATTRIBUTE_READONLY);
  Expect("a plain file", "1", Outcome(PlatFlushFile((Dir() + "plain").c_str())));
  Expect("a read-only file", "0, error 5", Outcome(PlatFlushFile((Dir() + "ro").c_str())));
}

// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-setfileattributesa
TEST_F(Rule, SettingAttributesClearsReadOnlyHiddenAndSystem) {
  env::File(Dir() + "f", "x",
            PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM);
  Expect("set to archive", "1", Outcome(PlatSetFileAttributes((Dir() + "f").c_str(), PLAT_FILE_ATTRIBUTE_ARCHIVE)));
  Expect("its attributes", "0x20", Attributes(Dir() + "f"));
  Expect("then flushed", "1", Outcome(PlatFlushFile((Dir() + "f").c_str())));
}

// GetFileAttributesEx gives a file's size without opening it.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfileattributesexa
TEST_F(Rule, AFilesSizeWithoutOpeningIt) {
  env::File(Dir() + "f", "abcde");
  unsigned long long size = 0;
  Expect("a file", "1", Outcome(PlatGetFileSize((Dir() + "f").c_str(), &size)));
  Expect("its size", "5", std::to_string(size));
  Expect("a missing file", "0, error 2", Outcome(PlatGetFileSize((Dir() + "g").c_str(), &size)));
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
  Expect("a missing folder", "none, error 3", Listing(Dir() + "none\\*.*"));
  env::Folder(Dir() + "empty");
  // A folder other than a root lists "." and "..". ERROR_NO_MORE_FILES (18) ends it.
  Expect("an empty folder", ". .., then error 18", Listing(Dir() + "empty\\\\*.*"));
}

// "*.*" matches every name, with a dot or without, long or short.
TEST_F(Rule, StarDotStarMatchesEveryName) {
  const char *const names[] = {"save01", "a-name-longer-than-eight.sdata", "x.sd"};
  for (const char *name : names) env::File(Dir() + "d\\" + name, "");
  const std::string listed = " " + Listing(Dir() + "d\\*.*") + " ";
  for (const char *name : names) {
    const bool found = listed.find(std::string(" ") + name + " ") != std::string::npos ||
                       listed.find(std::string(" ") + name + ",") != std::string::npos;
    Expect(std::string("lists ") + name, "yes", found ? "yes" : "no");
  }
}

// "If an application attempts to delete a file that ... is read-only, the
// function fails with ERROR_ACCESS_DENIED."
TEST_F(Rule, DeletingAReadOnlyFileGives5) {
  env::File(Dir() + "ro", "x", PLAT_FILE_ATTRIBUTE_READONLY);
  Expect("a read-only file", "0, error 5", Outcome(PlatDeleteFile((Dir() + "ro").c_str())));
  env::File(Dir() + "plain", "x");
  Expect("a plain file", "1", Outcome(PlatDeleteFile((Dir() + "plain").c_str())));
}

// Names compare without regard to case, and a doubled separator reads as one.
// https://learn.microsoft.com/en-us/windows/win32/fileio/naming-a-file
TEST_F(Rule, NamesIgnoreCaseAndDoubledSeparators) {
  env::File(Dir() + "File.TXT", "x");
  std::string lower = Dir();
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  Expect("lower-cased, doubled separator", "0x20", Attributes(lower + "\\file.txt"));
}

// In code page 932 a second byte of 0x5C is part of its character, not a
// separator. https://learn.microsoft.com/en-us/windows/win32/intl/code-pages
TEST_F(Rule, ASecondByteOf0x5CIsNoSeparator) {
  if (env::AnsiCodePage() != 932) SKIP_RULE("the ANSI code page here is not 932");
  env::File(Dir() + "\x83\x5C\\f", "x");  // ソ
  Expect("a file in the folder ソ", "0x20", Attributes(Dir() + "\x83\x5C\\f"));
  Expect("ソ is one folder", "0x10", Attributes(Dir() + "\x83\x5C"));
  Expect("another character, ャ", "none, error 3", Attributes(Dir() + "\x83\x83\\f"));
}

// ---- Sharing: https://learn.microsoft.com/en-us/windows/win32/fileio/creating-and-opening-files ----

TEST_F(Rule, SharingDecidesWhetherAHeldFileOpens) {
  env::File(Dir() + "f", "x");
  int hold = env::Hold(Dir() + "f", env::kShareWrite);
  PlatFile file = PlatOpenForRead((Dir() + "f").c_str());
  Expect("open for reading, held without read sharing", "no", file ? "yes" : "no");
  if (file) PlatCloseFile(file);
  env::LetGo(hold);
  hold = env::Hold(Dir() + "f", env::kShareRead);
  file = PlatOpenForRead((Dir() + "f").c_str());
  Expect("open for reading, held sharing reading", "yes", file ? "yes" : "no");
  if (file) PlatCloseFile(file);
  Expect("deleted, held without delete sharing", "0, error 32", Outcome(PlatDeleteFile((Dir() + "f").c_str())));
  env::LetGo(hold);
}

// ---- Reading: https://learn.microsoft.com/en-us/cpp/c-runtime-library/reference/fread ----

TEST_F(Rule, AFileIsReadInBlocksToItsEnd) {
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
  Expect("a folder does not open", "no", PlatOpenForRead(Dir().c_str()) ? "yes" : "no");
}

// ---- The staged replace ----

std::string Removed(const std::string &path) { return Outcome(PlatRemoveEntry(path.c_str())); }

// A leftover goes, read-only or not; an empty folder goes; nothing there is
// a clear name already.
TEST_F(Rule, ClearingANameRemovesALeftover) {
  env::File(Dir() + "plain", "x");
  env::File(Dir() + "ro", "x",
            PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_SYSTEM);
  env::Folder(Dir() + "empty");
  for (const char *name : {"plain", "ro", "empty"}) {
    Expect(std::string("clears ") + name, "1", Removed(Dir() + name));
    Expect(std::string(name) + " is gone", "no", env::Exists(Dir() + name) ? "yes" : "no");
  }
  Expect("a name with nothing at it", "1", Removed(Dir() + "nothing"));
  Expect("a name in a missing folder", "0, error 3", Removed(Dir() + "none\\x"));
}

// A link is never followed, and never removed: the name stays taken.
// https://learn.microsoft.com/en-us/windows/win32/fileio/hard-links-and-junctions
// https://learn.microsoft.com/en-us/windows/win32/fileio/symbolic-links
TEST_F(Rule, ClearingANameLeavesALinkAlone) {
  env::File(Dir() + "victim", "the player's own", PLAT_FILE_ATTRIBUTE_READONLY);
  const std::string attributes = AttributesText(env::Attributes(Dir() + "victim"));
  std::string why;
  if (!env::HardLink(Dir() + "hard", Dir() + "victim", &why)) SKIP_RULE("hard link: " + why);
  Expect("a second hard link", "0, error 681", Removed(Dir() + "hard"));
  Expect("the link stays", "yes", env::Exists(Dir() + "hard") ? "yes" : "no");
  if (env::SymbolicLink(Dir() + "sym", Dir() + "victim", &why)) {
    Expect("a symbolic link", "0, error 681", Removed(Dir() + "sym"));
    Expect("the link stays", "yes", env::Exists(Dir() + "sym") ? "yes" : "no");
    Expect("a copy that must be new, onto it", "0, error 80",
           Outcome(PlatCopyFile((Dir() + "victim").c_str(), (Dir() + "sym").c_str(), 1)));
  } else {
    NoteSkipped("symbolic link: " + why);
  }
  Expect("the file they lead to", "the player's own", env::Read(Dir() + "victim"));
  Expect("its attributes", attributes, AttributesText(env::Attributes(Dir() + "victim")));
}

// A symbolic link whose file is gone is still an entry: Windows shows it,
// Wine cannot see it; either way the copy that must be new refuses it.
TEST_F(Rule, ALinkToNowhereStillTakesItsName) {
  env::File(Dir() + "gone", "x");
  std::string why;
  if (!env::SymbolicLink(Dir() + "sym", Dir() + "gone", &why)) SKIP_RULE(why);
  PlatDeleteFile((Dir() + "gone").c_str());
  Expect("clearing its name", "0, error 681", kWineLinkToNowhereUnseen, "1", Removed(Dir() + "sym"));
  env::File(Dir() + "src", "new");
  Expect("a copy that must be new, onto it", "0, error 80",
         Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + "sym").c_str(), 1)));
}

// What the stage keeps clear of, and why: a copy onto a link writes its
// file (CopyFileA: "the target of the symbolic link is overwritten"), and
// under Wine even a deletion or a move by the link's name reaches its file.
TEST_F(Rule, WhatALinkLeadsTo) {
  env::File(Dir() + "victim", "the player's own");
  env::File(Dir() + "src", "new");
  std::string why;
  if (!env::SymbolicLink(Dir() + "sym", Dir() + "victim", &why)) SKIP_RULE(why);
  Expect("the link's attributes", "0x420", kWineLinkShowsItsFile, "0x20", Attributes(Dir() + "sym"));
  Expect("a copy onto it", "1", Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + "sym").c_str(), 0)));
  Expect("its file then holds", "new", env::Read(Dir() + "victim"));
  Expect("moved by its name", "1", Outcome(PlatMoveFile((Dir() + "sym").c_str(), (Dir() + "moved").c_str(), 0)));
  Expect("its file is still in place", "yes", kWineMoveFollowsLink, "no",
         env::Exists(Dir() + "victim") ? "yes" : "no");
  env::File(Dir() + "other", "the player's other");
  if (!env::SymbolicLink(Dir() + "sym2", Dir() + "other", &why)) SKIP_RULE(why);
  Expect("deleted by its name", "1", Outcome(PlatDeleteFile((Dir() + "sym2").c_str())));
  Expect("its file is still there", "yes", kWineDeleteFollowsLink, "no",
         env::Exists(Dir() + "other") ? "yes" : "no");
}

// Two names, one file: a copy over one name (replacing) changes the other.
TEST_F(Rule, AHardLinkIsOneFileUnderTwoNames) {
  env::File(Dir() + "victim", "the player's own");
  env::File(Dir() + "src", "new");
  std::string why;
  if (!env::HardLink(Dir() + "hard", Dir() + "victim", &why)) SKIP_RULE(why);
  Expect("a copy over one name", "1", Outcome(PlatCopyFile((Dir() + "src").c_str(), (Dir() + "hard").c_str(), 0)));
  Expect("the other name then holds", "new", env::Read(Dir() + "victim"));
}

TEST_F(Rule, ClearingANameLeavesAFolderWithEntriesAndAHeldFile) {
  env::File(Dir() + "full\\x", "x");
  Expect("a folder with entries", "0, error 145", Removed(Dir() + "full"));
  env::File(Dir() + "held", "x");
  const int hold = env::Hold(Dir() + "held", env::kShareRead | env::kShareWrite);
  Expect("a file held without delete sharing", "0, error 32", Removed(Dir() + "held"));
  env::LetGo(hold);
  Expect("once let go", "1", Removed(Dir() + "held"));
}

// What the retry counts on: a held target refuses the move, and once the
// holder lets go the same move succeeds; the staged file stays whole meanwhile.
TEST_F(Rule, AMoveRefusedAsHeldSucceedsOnceLetGo) {
  env::File(Dir() + "staged", "new");
  env::File(Dir() + "target", "old");
  const int hold = env::Hold(Dir() + "target", env::kShareRead);
  Expect("held", "0, error 5", Outcome(PlatMoveFile((Dir() + "staged").c_str(), (Dir() + "target").c_str(), kReplace)));
  Expect("the staged file, meanwhile", "new", env::Read(Dir() + "staged"));
  env::LetGo(hold);
  Expect("let go", "1", Outcome(PlatMoveFile((Dir() + "staged").c_str(), (Dir() + "target").c_str(), kReplace)));
  Expect("the target", "new", env::Read(Dir() + "target"));
}

}  // namespace
