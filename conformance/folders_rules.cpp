// Held folders and the names looked up in them, the files checked against
// them, the package's files opened to be copied, paths relative to the
// current folder, names in every range of code page 932, folders that tell
// case apart, writes of many blocks, and what the updater's own handles let
// other programs do.
#include <stdio.h>

#include <set>

#include "conformance/check.h"
#include "conformance/wine.h"
#include "platform/platform.h"

namespace {

// The attributes of the entry name in folder, or "none, error N".
std::string Entry(PlatFolder folder, const std::string &name) {
  PlatFileInfo info;
  if (!PlatGetEntryInfo(folder, name.c_str(), &info)) return "none, " + ErrorText(PlatGetLastError());
  return AttributesText(info.attributes);
}

// A file the seam makes as name in folder, with these bytes.
PlatFile Made(PlatFolder folder, const std::string &name, const std::string &bytes = "") {
  PlatFile made = folder ? PlatCreateNewFile(folder, name.c_str()) : 0;
  if (made && !bytes.empty()) PlatWriteFile(made, bytes.data(), (unsigned long)bytes.size());
  return made;
}

// The names a held folder lists, but for "." and "..", sorted (file
// systems list in orders of their own), each followed by a space.
std::string Names(PlatFolder folder) {
  std::set<std::string> sorted;
  PlatFindData data;
  PlatFind find = folder ? PlatListFolder(folder, &data) : PLAT_INVALID_FIND;
  if (find != PLAT_INVALID_FIND) {
    do
      if (std::string(data.name) != "." && std::string(data.name) != "..")
        sorted.insert(std::string(data.name) + (data.exact ? "" : "(inexact)"));
    while (PlatListNext(find, &data));
    PlatListClose(find);
  }
  std::string names;
  for (const std::string &name : sorted) names += name + " ";
  return names;
}

// Everything a file opened for reading holds, read in blocks.
std::string ReadAll(PlatFile file) {
  std::string bytes;
  char block[65536];
  long n;
  while ((n = PlatReadFile(file, block, sizeof block)) > 0) bytes.append(block, (size_t)n);
  return bytes;
}

// The bytes of name in folder, read through the seam, or "none, error N".
std::string Bytes(PlatFolder folder, const std::string &name) {
  PlatFile read = folder ? PlatOpenForRead(folder, name.c_str()) : 0;
  if (!read) return "none, " + ErrorText(PlatGetLastError());
  const std::string bytes = ReadAll(read);
  PlatCloseFile(read);
  return bytes;
}

bool Same(const PlatFileInfo &a, const PlatFileInfo &b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// ---- Held folders: https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-createfilea ----

// A folder opens with FILE_FLAG_BACKUP_SEMANTICS; shared without
// FILE_SHARE_DELETE, it "prevents subsequent open operations on a file or
// device if they request delete access", which a rename and a removal do.
// Listing access is what makes the sharing count: "the share access ...
// is not checked" for an open that asks for attributes alone
// (IoCheckShareAccess, https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/wdm/nf-wdm-iocheckshareaccess).
TEST_F(Rule, AHeldFolderCannotBeRenamedNorRemoved) {
  ReliedOn("the lookup and the package check (the installation's and the package's folders held to the end)",
           {kCauseSecurity});
  env::Folder(Dir() + "held");
  env::Folder(Dir() + "empty");
  PlatFolder held = PlatHoldFolderIn(Held(), "held");
  PlatFolder empty = PlatHoldFolderIn(Held(), "empty");
  Expect("held", "yes", YesNo(held && empty));
  Expect("renamed by another", "no", YesNo(env::Rename(Dir() + "held", Dir() + "moved")));
  Expect("removed by another, empty", "no", YesNo(env::Remove(Dir() + "empty")));
  env::File(Dir() + (env::Exists(Dir() + "held") ? "held" : "moved") + "\\f", "x");
  Expect("a file made in it by another", "yes", YesNo(env::Exists(Dir() + "held\\f")));
  if (held) PlatReleaseFolder(held);
  if (empty) PlatReleaseFolder(empty);
  if (env::Exists(Dir() + "held")) {
    Expect("renamed by another once let go", "yes", YesNo(env::Rename(Dir() + "held", Dir() + "moved")));
  }
}

// A link or junction at the top is followed: the folder held is the one it
// leads to, and files there are at their names through the link. Below a
// held folder, the entry itself: a link there is refused.
// https://learn.microsoft.com/en-us/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions
TEST_F(Rule, AFolderIsHeldWhereALinkLeadsButNeverBelowAHeldOne) {
  ReliedOn("the lookup (Dir through a link; pac and save its own) and the package check (data and data\\pac)",
           {kCauseOldWindows, kCauseLinksRefused});
  env::Folder(Dir() + "real\\sub");
  env::File(Dir() + "file", "x");
  Expect("a folder in the held one", "held", Holding(PlatHoldFolderIn(Held(), "real")));
  Expect("a file, as a folder", "held", Holding(PlatHoldFolderIn(Held(), "file")));
  Expect("a missing one", "none, error 2", Holding(PlatHoldFolderIn(Held(), "none")));
  env::Folder(Dir() + "busy");
  const int busy = env::Hold(Dir() + "busy", env::kShareNone);
  Expect("one another holds sharing nothing", "none, error 32", Holding(PlatHoldFolderIn(Held(), "busy")));
  env::LetGo(busy);
  Expect("in a missing folder, by its path", "none, error 3", Holding(PlatHoldFolder((Dir() + "none\\x").c_str())));
  std::string why;
  if (!env::SymbolicLink(Dir() + "linked", Dir() + "real", &why)) SKIP_RULE(why);
  Expect("a link to a folder, below a held one", "none, error 681", Holding(PlatHoldFolderIn(Held(), "linked")));
  Expect("a folder below the link, by its path", "held", Holding(PlatHoldFolder((Dir() + "linked\\sub").c_str())));
  PlatFolder through = HeldAt(Dir() + "linked");
  PlatFile made = Made(Held("real"), "f");
  ASSERT_TRUE(made != 0);
  Expect("held through the link: a file there at its name", "1", Outcome(PlatFileIsAt(made, through, "f")));
  Expect("its own folder below it", "held", Holding(through ? PlatHoldFolderIn(through, "sub") : 0));
  PlatCloseFile(made);
}

// Each name is looked up in the held folder itself, through its handle
// ("If RootDirectory is non-NULL, ObjectName specifies an object name
// relative to the RootDirectory directory"), never by a path from the
// top: once a folder is held through a link, a program that points the
// link elsewhere, or takes it away, leads no name of it elsewhere.
// https://learn.microsoft.com/en-us/windows/win32/api/ntdef/ns-ntdef-_object_attributes
// Seen so under Wine 8.0 too: NtCreateFile relative to a folder held
// through a Linux link reaches that folder after ln re-points the link.
TEST_F(Rule, ANameIsLookedUpInTheHeldFolderItself) {
  ReliedOn("the install and the purge (every file of the installation in the folder held, Dir a junction "
           "another program re-points)",
           {kCauseLinksRefused});
  env::File(Dir() + "real\\f", "the installation's");
  env::File(Dir() + "real\\only-here", "x");
  env::Folder(Dir() + "real\\sub");
  env::File(Dir() + "other\\f", "another folder's");
  env::Folder(Dir() + "other\\sub");
  std::string why;
  if (!env::SymbolicLink(Dir() + "link", Dir() + "real", &why)) SKIP_RULE(why);
  PlatFolder held = HeldAt(Dir() + "link");
  ASSERT_TRUE(held != 0);
  for (int removed = 0; removed < 2; ++removed) {
    const std::string how = removed ? "the link removed: " : "the link re-pointed: ";
    if (!env::Relink(Dir() + "link", removed ? "" : Dir() + "other", &why)) {
      NoteSkipped(why);
      break;
    }
    Expect(how + "a file read", "the installation's", Bytes(held, "f"));
    Expect(how + "an entry", "0x20", Entry(held, "only-here"));
    Expect(how + "the listing", "f only-here sub ", Names(held));
    PlatFile made = Made(held, "new", "made");
    Expect(how + "a new file", "1", Outcome(made != 0));
    if (made) {
      Expect(how + "at its name in the held folder", "1", Outcome(PlatFileIsAt(made, held, "new")));
      Expect(how + "deleted through its handle", "1", Outcome(PlatDeleteOpenFile(made)));
      PlatCloseFile(made);
    }
    Expect(how + "nothing made in the other folder", "no", YesNo(env::Exists(Dir() + "other\\new")));
    PlatFolder sub = PlatHoldFolderIn(held, "sub");
    PlatFile inSub = Made(sub, "g");
    Expect(how + "a file made in its folder held below", "yes", YesNo(inSub && env::Exists(Dir() + "real\\sub\\g")));
    if (inSub) {
      PlatDeleteOpenFile(inSub);
      PlatCloseFile(inSub);
    }
    if (sub) PlatReleaseFolder(sub);
  }
  Expect("the other folder's file", "another folder's", env::Read(Dir() + "other\\f"));
}

// No Windows program can move a held folder, but a program that ignores
// sharing can (a Linux one beside Wine): the names are still looked up in
// the folder held, where it is now, never in the one put in its place; and
// since the folder no longer stands where it was held, no file in it is
// judged to stand at its name, so none is removed by its name. Seen under
// Wine 8.0, the folder moved with mv and a new one made at its name (and
// how Wine differs: conformance/wine.cpp).
// https://learn.microsoft.com/en-us/windows/win32/api/ntdef/ns-ntdef-_object_attributes
TEST_F(Rule, ANameIsLookedUpInTheHeldFolderWhereverItWasMoved) {
  ReliedOn("the install and the purge (every file of the installation in the folder held, while a Linux "
           "program moves it)");
  env::File(Dir() + "real\\f", "the installation's");
  env::File(Dir() + "real\\g", "x");
  PlatFolder held = Held("real");
  std::string why;
  if (!env::MoveIgnoringSharing(Dir() + "real", Dir() + "moved", &why)) SKIP_RULE(why);
  env::File(Dir() + "real\\f", "another folder's");
  env::File(Dir() + "real\\g", "x");
  Expect("a file read", "the installation's", Bytes(held, "f"));
  Expect("the listing", "f g ", Names(held));
  PlatFile made = Made(held, "new");
  Expect("a new file", "1", Outcome(made != 0));
  if (made) {
    Expect("at its name: the folder is not where it was held", "0, error 681",
           Outcome(PlatFileIsAt(made, held, "new")));
    PlatCloseFile(made);
  }
  Expect("made where the folder is now", "yes, no",
         YesNo(env::Exists(Dir() + "moved\\new")) + ", " + YesNo(env::Exists(Dir() + "real\\new")));
  Expect("a file deleted by its name", "0, error 681", kWineMovedFolderKeepsItsOldName, "1",
         Outcome(PlatRemoveEntry(held, "g", PLAT_REMOVE_FILE)));
  Expect("kept, and the other folder's", "yes, yes",
         YesNo(env::Exists(Dir() + "moved\\g")) + ", " + YesNo(env::Exists(Dir() + "real\\g")));
  Expect("the other folder's file", "another folder's", env::Read(Dir() + "real\\f"));
  env::File(Dir() + "moved\\h", "a leftover");
  Expect("a leftover cleared by its name", "0, error 681", kWineMovedFolderKeepsItsOldName, "1",
         Outcome(PlatRemoveEntry(held, "h", PLAT_REMOVE_LEFTOVER)));
}

// The held folder's name as the system keeps it is taken once: a file is
// at its name in that folder only, and after a rename through its handle
// at its new name. A name is the held folder's own: "x" in the folder
// above is another entry, and nothing stands there.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfinalpathnamebyhandlew
TEST_F(Rule, AFileIsAtItsNameInTheHeldFolderAlone) {
  ReliedOn("the install (each file made, opened and renamed in the folder held)", {kCauseOldWindows});
  env::Folder(Dir() + "sub");
  PlatFile made = Made(Held("sub"), "f");
  ASSERT_TRUE(made != 0);
  Expect("in its own held folder", "1", Outcome(PlatFileIsAt(made, Held("sub"), "f")));
  Expect("in the folder above, by its name", "0, error 681", Outcome(PlatFileIsAt(made, Held(), "f")));
  Expect("renamed into the folder above", "1", Outcome(PlatRenameFile(made, Held(), "g")));
  Expect("there at its new name", "1", Outcome(PlatFileIsAt(made, Held(), "g")));
  Expect("no longer at its old one", "0, error 681", Outcome(PlatFileIsAt(made, Held("sub"), "f")));
  Expect("listed by its new name, in its new folder", "g sub ", Names(Held()));
  Expect("its old folder's listing", "", Names(Held("sub")));
  Expect("renamed back into its folder", "1", Outcome(PlatRenameFile(made, Held("sub"), "h")));
  Expect("there at that name", "1", Outcome(PlatFileIsAt(made, Held("sub"), "h")));
  PlatCloseFile(made);
  env::File(Dir() + "sub\\x", "x");
  Expect("cleared in the folder above: nothing there", "1", Outcome(PlatRemoveEntry(Held(), "x", PLAT_REMOVE_LEFTOVER)));
  Expect("deleted in the folder above: nothing there", "1", Outcome(PlatRemoveEntry(Held(), "x", PLAT_REMOVE_FILE)));
  Expect("still in its own", "yes", YesNo(env::Exists(Dir() + "sub\\x")));
  Expect("deleted in its own held folder", "1", Outcome(PlatRemoveEntry(Held("sub"), "x", PLAT_REMOVE_FILE)));
  Expect("gone", "no", YesNo(env::Exists(Dir() + "sub\\x")));
}

// A folder that tells case apart (per-folder case sensitivity on Windows:
// "files that differ only by case are treated as distinct"; every Linux
// folder under Wine) can hold two folders whose names differ only in
// case: each is a folder of its own, reached by its own name, held,
// listed and written apart from the other.
// https://learn.microsoft.com/en-us/windows/wsl/case-sensitivity
// and seen under Wine 8.0 with folders made from the Linux side.
TEST_F(Rule, SiblingFoldersThatDifferOnlyInCaseAreTwo) {
  ReliedOn("the purge (the installation's own saves, never those of a folder beside it)", {kCauseNoCaseFolders});
  std::string why;
  if (!env::CaseFolder(Dir() + "acc", &why)) SKIP_RULE(why);
  if (!env::FolderByExactName(Dir() + "acc\\GAME", &why) || !env::FolderByExactName(Dir() + "acc\\game", &why))
    SKIP_RULE(why);
  env::File(Dir() + "acc\\GAME\\a.sd", "the installation's");
  env::File(Dir() + "acc\\game\\a.sd", "another program's");
  PlatFolder acc = Held("acc");
  Expect("both listed, exactly", "GAME game ", Names(acc));
  // A spelling neither has: Wine's lookup in a Linux folder goes on
  // ignoring case (seen under Wine 8.0), so that a Dir in another case
  // than the disk's is still found; a Windows folder with case sensitivity
  // finds the exact name alone.
  if (env::CaseFolderFindsOtherCase())
    Expect("\"Game\", neither's spelling, as a Linux folder", "held", Holding(PlatHoldFolderIn(acc, "Game")));
  else
    Expect("\"Game\", neither's spelling, with case sensitivity", "none, error 2",
           Holding(PlatHoldFolderIn(acc, "Game")));
  PlatFolder upper = Held("acc\\GAME");
  PlatFolder lower = Held("acc\\game");
  PlatFileInfo a, b;
  Expect("two folders", "yes",
         YesNo(upper && lower && PlatGetEntryInfo(acc, "GAME", &a) && PlatGetEntryInfo(acc, "game", &b) && !Same(a, b)));
  Expect("GAME's save", "the installation's", Bytes(upper, "a.sd"));
  Expect("game's save", "another program's", Bytes(lower, "a.sd"));
  Expect("GAME's save deleted", "1", Outcome(PlatRemoveEntry(upper, "a.sd", PLAT_REMOVE_FILE)));
  Expect("game's save kept", "another program's", env::Read(Dir() + "acc\\game\\a.sd"));
  Expect("GAME listed empty", "", Names(upper));
  PlatFile made = Made(upper, "new");
  Expect("a file made in GAME", "1", Outcome(made != 0));
  if (made) {
    Expect("at its name in GAME", "1", Outcome(PlatFileIsAt(made, upper, "new")));
    Expect("not at it in game", "0, error 681", Outcome(PlatFileIsAt(made, lower, "new")));
    PlatDeleteOpenFile(made);
    PlatCloseFile(made);
  }
}

// ---- The package's files, opened to be copied ----

// For reading, shared for reading alone: "Enables subsequent open
// operations on a file or device to request read access. Otherwise, no
// process can open the file or device if it requests read access", and
// none may write it while it is open.
TEST_F(Rule, AFileToCopyIsSharedForReadingAlone) {
  ReliedOn("the install (no other program writes a package file while it is read)", {kCauseSecurity});
  env::File(Dir() + "f", "abcde");
  PlatFile copy = PlatOpenForCopy(Held(), "f");
  ASSERT_TRUE(copy != 0);
  const int hold = env::Hold(Dir() + "f", env::kShareRead);
  Expect("read by another, sharing reading", "yes", YesNo(hold != 0));
  env::LetGo(hold);
  Expect("written by another", "no", YesNo(env::OthersMayWrite(Dir() + "f")));
  Expect("renamed by another", "no", YesNo(env::Rename(Dir() + "f", Dir() + "g")));
  Expect("its bytes", "abcde", ReadAll(copy));
  PlatCloseFile(copy);
  Expect("written by another once closed", "yes", YesNo(env::OthersMayWrite(Dir() + "f")));
  const int writer = env::Hold(Dir() + "f", env::kShareWrite);
  copy = PlatOpenForCopy(Held(), "f");
  Expect("held by another without read sharing", "0, error 32", Outcome(copy != 0));
  if (copy) PlatCloseFile(copy);
  env::LetGo(writer);
}

// The error of opening what is missing, for every open the stages make:
// ERROR_FILE_NOT_FOUND (2) for a name not in the held folder, a folder
// there held that is not (2), or ERROR_PATH_NOT_FOUND (3) by a path through
// one; a folder does not open as a file (5).
TEST_F(Rule, OpeningWhatIsMissing) {
  ReliedOn("the archive-open test, the install and the lookup (what is missing, told apart)");
  env::Folder(Dir() + "d");
  PlatFile read = PlatOpenForRead(Held(), "missing");
  Expect("read: missing", "0, error 2", Outcome(read != 0));
  PlatFile copy = PlatOpenForCopy(Held(), "missing");
  Expect("to copy: missing", "0, error 2", Outcome(copy != 0));
  PlatFileInfo info;
  Expect("its entry: missing", "0, error 2", Outcome(PlatGetEntryInfo(Held(), "missing", &info)));
  Expect("its folder held: missing", "none, error 2", Holding(PlatHoldFolderIn(Held(), "none")));
  Expect("a folder in it, by its path", "none, error 3", Holding(PlatHoldFolder((Dir() + "none\\missing").c_str())));
  copy = PlatOpenForCopy(Held(), "d");
  Expect("a folder, to copy", "0, error 5", Outcome(copy != 0));
}

// With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link opens as itself, and
// reading without it reaches its file; its size without opening it is the
// link's own. So a link is never taken for a package file: by its
// attributes on Windows, by its name as the system keeps it under Wine.
// https://learn.microsoft.com/en-us/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions
TEST_F(Rule, ALinkIsReadThroughButNeverCopiedAsAFile) {
  ReliedOn("the package check and the install (a package file that is a link refused)",
           {kCauseNotNtfs, kCauseLinksRefused});
  env::File(Dir() + "victim", "the player's own");
  std::string why;
  if (!env::SymbolicLink(Dir() + "sym", Dir() + "victim", &why)) SKIP_RULE(why);
  PlatFile read = PlatOpenForRead(Held(), "sym");
  Expect("read through it", "the player's own", read ? ReadAll(read) : "none");
  if (read) PlatCloseFile(read);
  PlatFileInfo entry;
  entry.size = 99;
  PlatGetEntryInfo(Held(), "sym", &entry);
  Expect("its size, unopened", "0", kWineLinkShowsItsFile, "16", std::to_string(entry.size));
  PlatFile copy = PlatOpenForCopy(Held(), "sym");
  ASSERT_TRUE(copy != 0);
  PlatFileInfo info;
  PlatGetFileInfo(copy, &info);
  Expect("opened to copy: its attributes", "0x420", kWineLinkShowsItsFile, "0x20", AttributesText(info.attributes));
  const int at = PlatFileIsAt(copy, Held(), "sym");
  Expect("at its name", "1, error 0", kWineLinkOpensItsFile, "0, error 681",
         at ? "1, error 0" : "0, " + ErrorText(PlatGetLastError()));
  Expect("taken for a plain file at its name", "no",
         YesNo(at && !(info.attributes & PLAT_FILE_ATTRIBUTE_REPARSE_POINT)));
  PlatCloseFile(copy);
}

// ---- Names ----

// A relative path is the current folder's; "C:name" is relative to drive
// C's own current folder, which for the current folder's drive is the
// current folder; "\name" is the current drive's root.
// https://learn.microsoft.com/en-us/windows/win32/fileio/naming-a-file#fully-qualified-vs-relative-paths
TEST_F(Rule, RelativePathsResolveAgainstTheCurrentFolder) {
  ReliedOn("the lookup (an empty or relative Dir) and the package check (data in the current folder)");
  env::Folder(Dir() + "f");
  env::Folder(Dir() + "sub\\x");
  env::Folder(Dir() + ".a\\g");  // a name of a dot and one more is a name, not ".."
  env::EnterDir();
  const std::string drive = Dir().substr(0, 2);
  // ".." never goes above a drive's root.
  const std::string aboveRoot = drive + "\\..\\..\\" + Dir().substr(3) + "f";
  for (const std::string &path : {std::string("f"), std::string(".\\f"), std::string("sub\\..\\f"),
                                  std::string("sub\\x\\..\\..\\f"), drive + "f", Dir().substr(2) + "f",
                                  aboveRoot})
    Expect("\"" + (path.size() > 40 ? path.substr(0, 16) + "..." + path.substr(path.size() - 20) : path) + "\"",
           "held", Holding(PlatHoldFolder(path.c_str())));
  Expect("\".a\\g\"", "held", Holding(PlatHoldFolder(".a\\g")));
  Expect("\".a\\..\\f\"", "held", Holding(PlatHoldFolder(".a\\..\\f")));
  Expect("\"f\" made full", std::to_string(Dir().size() + 1), std::to_string(PlatFullPathLength("f")));
  Expect("\"" + drive + "f\" made full", std::to_string(Dir().size() + 1),
         std::to_string(PlatFullPathLength((drive + "f").c_str())));
  Expect("\".\" held", "held", Holding(PlatHoldFolder(".")));
  Expect("\"sub\" held", "held", Holding(PlatHoldFolder("sub")));
}

// Every range of code page 932: lead bytes 0x81-0x9F and 0xE0-0xFC, second
// bytes 0x40-0x7E and 0x80-0xFC, each at its ends, 0x5C among them; single
// bytes 0xA1-0xDF (half-width katakana) are characters of their own. A
// second byte is never a separator, nor a letter whose case folds.
// https://learn.microsoft.com/en-us/windows/win32/intl/code-pages
TEST_F(Rule, EveryRangeOfCodePage932NamesItsOwnCharacter) {
  ReliedOn("every path under a Japanese folder name: the lookup, the install, the purge", {kCauseCodePage});
  if (env::AnsiCodePage() != 932) SKIP_RULE("the ANSI code page here is not 932");
  // The single bytes 0x80, 0xA0 and 0xFD stand beside the lead bytes'
  // ranges: characters of their own (U+0080 and private use).
  const char *const characters[] = {
      "\x81\x5C", "\x81\x7E", "\x81\x80", "\x81\xFC", "\x9F\x40", "\x9F\x5C", "\x9F\x7E", "\x9F\x80",
      "\x9F\xFC", "\xE0\x40", "\xE0\x5C", "\xE0\x7E", "\xE0\x80", "\xE0\xFC", "\xFA\x5C", "\xFB\x5C",
      "\xFC\x4B", "\x83\x41", "\x83\x5A", "\xA1",     "\xDF",     "\x80",     "\xA0",     "\xFD"};
  std::string wrong;
  for (const char *c : characters) {
    const std::string name = std::string("d") + c;
    env::File(Dir() + name + "\\f", "x");
    PlatFolder folder = PlatHoldFolderIn(Held(), name.c_str());
    const bool fileThere = folder && Entry(folder, "f") == "0x20";
    if (folder) PlatReleaseFolder(folder);
    if (Entry(Held(), name) != "0x10" || !fileThere) {
      char hex[16];
      snprintf(hex, sizeof hex, "%02X ", (unsigned char)c[0]);
      wrong += hex;
    }
  }
  Expect("each a folder of its own, with its file", "", wrong);
  // ア and ヂ differ in their second bytes alone, 0x41 and 0x61: no case;
  // and so for lead bytes from either range's end.
  Expect("\"d\" and ヂ", "none, error 2", Entry(Held(), "d\x83\x61"));
  Expect("ア held, by ヂ", "none, error 2", Holding(PlatHoldFolderIn(Held(), "d\x83\x61")));
  env::File(Dir() + "e\x9F\x41", "x");
  env::File(Dir() + "e\xFB\x41", "x");
  Expect("蘗 by 歛", "none, error 2", Entry(Held(), "e\x9F\x61"));
  Expect("涬 by 珉", "none, error 2", Entry(Held(), "e\xFB\x61"));
  int listed = 0;
  PlatFindData data;
  PlatFind find = PlatListFolder(Held(), &data);
  if (find != PLAT_INVALID_FIND) {
    do
      for (const char *c : characters) listed += data.exact && std::string(data.name) == std::string("d") + c;
    while (PlatListNext(find, &data));
    PlatListClose(find);
  }
  Expect("listed exactly, by their bytes", std::to_string(sizeof characters / sizeof characters[0]), std::to_string(listed));
}

// ---- Writing ----

// A file written in many blocks, as a large archive is staged, holds every
// byte, in order: https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-writefile
TEST_F(Rule, AWriteOfManyBlocksIsReadBackWhole) {
  ReliedOn("the install (a package file of any size staged in 64 KiB blocks)");
  std::string bytes;
  for (int block = 0; block < 40; ++block) bytes += std::string(65536, (char)('a' + block % 26));
  bytes += std::string(123, '!');
  PlatFile made = PlatCreateNewFile(Held(), "big");
  ASSERT_TRUE(made != 0);
  bool written = true;
  for (size_t at = 0; at < bytes.size(); at += 65536) {
    const size_t n = bytes.size() - at < 65536 ? bytes.size() - at : 65536;
    written = written && PlatWriteFile(made, bytes.data() + at, (unsigned long)n);
  }
  Expect("written", "yes", YesNo(written && PlatFlushFile(made)));
  PlatFileInfo info;
  PlatGetFileInfo(made, &info);
  Expect("its size", std::to_string(bytes.size()), std::to_string(info.size));
  PlatCloseFile(made);
  PlatFile read = PlatOpenForCopy(Held(), "big");
  Expect("read back whole", "yes", YesNo(read && ReadAll(read) == bytes));
  if (read) PlatCloseFile(read);
}

// Another program may give an open file a second name or an attribute,
// whatever its sharing: neither asks for reading, writing or deletion.
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-createhardlinka
TEST_F(Rule, AnotherProgramMayNameOrMarkAFileOpenWithoutSharing) {
  ReliedOn("the install (a second name or an attribute given to a staged file seen before its switch)",
           {kCauseNotNtfs});
  PlatFile made = Made(Held(), "f", "x");
  ASSERT_TRUE(made != 0);
  std::string why;
  Expect("a second name given", "yes", YesNo(env::HardLink(Dir() + "second", Dir() + "f", &why)));
  env::SetAttributes(Dir() + "f", PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_ARCHIVE);
  PlatFileInfo info;
  PlatGetFileInfo(made, &info);
  Expect("its names, through the handle", "2", std::to_string(info.links));
  Expect("its attributes, through the handle", "0x21", AttributesText(info.attributes));
  PlatCloseFile(made);
  env::SetAttributes(Dir() + "f", PLAT_FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace
