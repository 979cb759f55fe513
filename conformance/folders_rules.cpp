// Held folders and the files checked against them, the package's files
// opened to be copied, paths relative to the current folder, names in
// every range of code page 932, writes of many blocks, what the updater's
// own handles let other programs do, and a hash whose provider is missing.
#include <stdio.h>

#include <set>

#include "conformance/check.h"
#include "conformance/wine.h"
#include "platform/platform.h"

namespace {

std::string Attributes(const std::string &path) { return AttributesText(PlatGetFileAttributes(path.c_str())); }
std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

// A hold as text: "held", or "none, error N".
std::string Holding(PlatFolder folder) {
  if (!folder) return "none, " + ErrorText(PlatGetLastError());
  PlatReleaseFolder(folder);
  return "held";
}

// A file the seam makes at path, with these bytes.
PlatFile Made(const std::string &path, const std::string &bytes = "") {
  PlatFile made = PlatCreateNewFile(path.c_str());
  if (made && !bytes.empty()) PlatWriteFile(made, bytes.data(), (unsigned long)bytes.size());
  return made;
}

// The names a folder lists, but for "." and "..", sorted (file systems
// list in orders of their own), each followed by a space.
std::string Names(const std::string &folder) {
  std::set<std::string> sorted;
  PlatFindData data;
  PlatFind find = PlatFindFirstFile((folder + "\\*").c_str(), &data);
  if (find != PLAT_INVALID_FIND) {
    do
      if (std::string(data.name) != "." && std::string(data.name) != "..") sorted.insert(data.name);
    while (PlatFindNextFile(find, &data));
    PlatFindClose(find);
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
  PlatFolder held = PlatHoldFolder((Dir() + "held").c_str(), Held());
  PlatFolder empty = PlatHoldFolder((Dir() + "empty").c_str(), Held());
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
  Expect("a folder in the held one", "held", Holding(PlatHoldFolder((Dir() + "real").c_str(), Held())));
  Expect("a file, as a folder", "held", Holding(PlatHoldFolder((Dir() + "file").c_str(), Held())));
  Expect("a missing one", "none, error 2", Holding(PlatHoldFolder((Dir() + "none").c_str(), Held())));
  env::Folder(Dir() + "busy");
  const int busy = env::Hold(Dir() + "busy", env::kShareNone);
  Expect("one another holds sharing nothing", "none, error 32",
         Holding(PlatHoldFolder((Dir() + "busy").c_str(), Held())));
  env::LetGo(busy);
  Expect("in a missing folder", "none, error 3", Holding(PlatHoldFolder((Dir() + "none\\x").c_str(), Held())));
  std::string why;
  if (!env::SymbolicLink(Dir() + "linked", Dir() + "real", &why)) SKIP_RULE(why);
  Expect("a link to a folder, below a held one", "none, error 681",
         Holding(PlatHoldFolder((Dir() + "linked").c_str(), Held())));
  PlatFolder through = Held(Dir() + "linked");
  PlatFile made = Made(Dir() + "real\\f");
  ASSERT_TRUE(made != 0);
  Expect("held through the link: a file there at its name", "1",
         Outcome(PlatFileIsAt(made, through, (Dir() + "linked\\f").c_str())));
  Expect("its own folder below it", "held",
         Holding(PlatHoldFolder((Dir() + "linked\\sub").c_str(), through)));
  PlatCloseFile(made);
}

// The held folder's resolved path is taken once: a file is at its name in
// that folder only, and after a rename through its handle at its new name.
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfinalpathnamebyhandlew
TEST_F(Rule, AFileIsAtItsNameInTheHeldFolderAlone) {
  ReliedOn("the install (each file made, opened and renamed in the folder held)", {kCauseOldWindows});
  env::Folder(Dir() + "sub");
  PlatFile made = Made(Dir() + "sub\\f");
  ASSERT_TRUE(made != 0);
  Expect("in its own held folder", "1", Outcome(PlatFileIsAt(made, Held(Dir() + "sub"), (Dir() + "sub\\f").c_str())));
  Expect("in the folder above, by its last name", "0, error 681",
         Outcome(PlatFileIsAt(made, Held(), (Dir() + "sub\\f").c_str())));
  Expect("renamed into the folder above", "1",
         Outcome(PlatRenameFile(made, (Dir() + "sub\\f").c_str(), (Dir() + "g").c_str())));
  Expect("there at its new name", "1", Outcome(PlatFileIsAt(made, Held(), (Dir() + "g").c_str())));
  Expect("no longer at its old one", "0, error 681",
         Outcome(PlatFileIsAt(made, Held(Dir() + "sub"), (Dir() + "sub\\f").c_str())));
  Expect("listed by its new name, in its new folder", "g sub ", Names(Dir().substr(0, Dir().size() - 1)));
  Expect("its old folder's listing", "", Names(Dir() + "sub"));
  PlatCloseFile(made);
  env::File(Dir() + "sub\\x", "x");
  Expect("cleared from the folder above, by its last name", "0, error 681",
         Outcome(PlatRemoveEntry(Held(), (Dir() + "sub\\x").c_str(), PLAT_REMOVE_LEFTOVER)));
  Expect("deleted from the folder above, by its last name", "0, error 681",
         Outcome(PlatRemoveEntry(Held(), (Dir() + "sub\\x").c_str(), PLAT_REMOVE_FILE)));
  Expect("still there", "yes", YesNo(env::Exists(Dir() + "sub\\x")));
  Expect("deleted from its own held folder", "1",
         Outcome(PlatRemoveEntry(Held(Dir() + "sub"), (Dir() + "sub\\x").c_str(), PLAT_REMOVE_FILE)));
}

// ---- The package's files, opened to be copied ----

// For reading, shared for reading alone: "Enables subsequent open
// operations on a file or device to request read access. Otherwise, no
// process can open the file or device if it requests read access", and
// none may write it while it is open.
TEST_F(Rule, AFileToCopyIsSharedForReadingAlone) {
  ReliedOn("the install (no other program writes a package file while it is read)", {kCauseSecurity});
  env::File(Dir() + "f", "abcde");
  PlatFile copy = PlatOpenForCopy((Dir() + "f").c_str());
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
  copy = PlatOpenForCopy((Dir() + "f").c_str());
  Expect("held by another without read sharing", "0, error 32", Outcome(copy != 0));
  if (copy) PlatCloseFile(copy);
  env::LetGo(writer);
}

// The error of opening what is missing, for every open the stages make:
// ERROR_FILE_NOT_FOUND (2) in a folder that is there, ERROR_PATH_NOT_FOUND
// (3) in one that is not; a folder does not open as a file (5).
TEST_F(Rule, OpeningWhatIsMissing) {
  ReliedOn("the archive-open test, the install and the lookup (what is missing, told apart)");
  env::Folder(Dir() + "d");
  for (const char *name : {"missing", "none\\missing"}) {
    const std::string want = std::string(name) == "missing" ? "0, error 2" : "0, error 3";
    PlatFile read = PlatOpenForRead((Dir() + name).c_str());
    Expect(std::string("read: ") + name, want, Outcome(read != 0));
    PlatFile copy = PlatOpenForCopy((Dir() + name).c_str());
    Expect(std::string("to copy: ") + name, want, Outcome(copy != 0));
    PlatFileInfo info;
    Expect(std::string("its entry: ") + name, want, Outcome(PlatGetEntryInfo((Dir() + name).c_str(), &info)));
  }
  PlatFile copy = PlatOpenForCopy((Dir() + "d").c_str());
  Expect("a folder, to copy", "0, error 5", Outcome(copy != 0));
}

// With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link opens as itself, and
// reading without it reaches its file; its size without opening it is the
// link's own. So a link is never taken for a package file: by its
// attributes on Windows, by its resolved path under Wine.
// https://learn.microsoft.com/en-us/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions
TEST_F(Rule, ALinkIsReadThroughButNeverCopiedAsAFile) {
  ReliedOn("the package check and the install (a package file that is a link refused)",
           {kCauseNotNtfs, kCauseLinksRefused});
  env::File(Dir() + "victim", "the player's own");
  std::string why;
  if (!env::SymbolicLink(Dir() + "sym", Dir() + "victim", &why)) SKIP_RULE(why);
  PlatFile read = PlatOpenForRead((Dir() + "sym").c_str());
  Expect("read through it", "the player's own", read ? ReadAll(read) : "none");
  if (read) PlatCloseFile(read);
  unsigned long long size = 99;
  PlatGetFileSize((Dir() + "sym").c_str(), &size);
  Expect("its size, unopened", "0", kWineLinkShowsItsFile, "16", std::to_string(size));
  PlatFile copy = PlatOpenForCopy((Dir() + "sym").c_str());
  ASSERT_TRUE(copy != 0);
  PlatFileInfo info;
  PlatGetFileInfo(copy, &info);
  Expect("opened to copy: its attributes", "0x420", kWineLinkShowsItsFile, "0x20", AttributesText(info.attributes));
  const int at = PlatFileIsAt(copy, Held(), (Dir() + "sym").c_str());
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
  env::File(Dir() + "f", "x");
  env::Folder(Dir() + "sub\\x");
  env::File(Dir() + ".a\\g", "x");  // a name of a dot and one more is a name, not ".."
  env::EnterDir();
  const std::string drive = Dir().substr(0, 2);
  // ".." never goes above a drive's root.
  const std::string aboveRoot = drive + "\\..\\..\\" + Dir().substr(3) + "f";
  for (const std::string &path : {std::string("f"), std::string(".\\f"), std::string("sub\\..\\f"),
                                  std::string("sub\\x\\..\\..\\f"), drive + "f", Dir().substr(2) + "f",
                                  aboveRoot})
    Expect("\"" + (path.size() > 40 ? path.substr(0, 16) + "..." + path.substr(path.size() - 20) : path) + "\"",
           "0x20", Attributes(path));
  Expect("\".a\\g\"", "0x20", Attributes(".a\\g"));
  Expect("\".a\\..\\f\"", "0x20", Attributes(".a\\..\\f"));
  Expect("\"f\" made full", std::to_string(Dir().size() + 1), std::to_string(PlatFullPathLength("f")));
  Expect("\"" + drive + "f\" made full", std::to_string(Dir().size() + 1),
         std::to_string(PlatFullPathLength((drive + "f").c_str())));
  Expect("\".\" held", "held", Holding(PlatHoldFolder(".", 0)));
  Expect("\"sub\" held in it", "held", Holding(PlatHoldFolder("sub", Held(Dir()))));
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
    const std::string folder = Dir() + "d" + c;
    env::File(folder + "\\f", "x");
    if (PlatGetFileAttributes(folder.c_str()) != PLAT_FILE_ATTRIBUTE_DIRECTORY ||
        PlatGetFileAttributes((folder + "\\f").c_str()) == PLAT_INVALID_FILE_ATTRIBUTES) {
      char hex[16];
      snprintf(hex, sizeof hex, "%02X ", (unsigned char)c[0]);
      wrong += hex;
    }
  }
  Expect("each a folder of its own, with its file", "", wrong);
  // ア and ヂ differ in their second bytes alone, 0x41 and 0x61: no case;
  // and so for lead bytes from either range's end.
  Expect("\"d\" and ヂ", "none, error 2", Attributes(Dir() + "d\x83\x61"));
  Expect("ア in its folder, by ヂ", "none, error 3", Attributes(Dir() + "d\x83\x61\\f"));
  env::File(Dir() + "e\x9F\x41", "x");
  env::File(Dir() + "e\xFB\x41", "x");
  Expect("蘗 by 歛", "none, error 2", Attributes(Dir() + "e\x9F\x61"));
  Expect("涬 by 珉", "none, error 2", Attributes(Dir() + "e\xFB\x61"));
  int listed = 0;
  PlatFindData data;
  PlatFind find = PlatFindFirstFile((Dir() + "*").c_str(), &data);
  if (find != PLAT_INVALID_FIND) {
    do
      for (const char *c : characters) listed += std::string(data.name) == std::string("d") + c;
    while (PlatFindNextFile(find, &data));
    PlatFindClose(find);
  }
  Expect("listed by their bytes", std::to_string(sizeof characters / sizeof characters[0]), std::to_string(listed));
}

// ---- Writing ----

// A file written in many blocks, as a large archive is staged, holds every
// byte, in order: https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-writefile
TEST_F(Rule, AWriteOfManyBlocksIsReadBackWhole) {
  ReliedOn("the install (a package file of any size staged in 64 KiB blocks)");
  std::string bytes;
  for (int block = 0; block < 40; ++block) bytes += std::string(65536, (char)('a' + block % 26));
  bytes += std::string(123, '!');
  PlatFile made = PlatCreateNewFile((Dir() + "big").c_str());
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
  PlatFile read = PlatOpenForCopy((Dir() + "big").c_str());
  Expect("read back whole", "yes", YesNo(read && ReadAll(read) == bytes));
  if (read) PlatCloseFile(read);
}

// Another program may give an open file a second name or an attribute,
// whatever its sharing: neither asks for reading, writing or deletion.
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-createhardlinka
TEST_F(Rule, AnotherProgramMayNameOrMarkAFileOpenWithoutSharing) {
  ReliedOn("the install (a second name or an attribute given to a staged file seen before its switch)",
           {kCauseNotNtfs});
  PlatFile made = Made(Dir() + "f", "x");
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

// ---- SHA-256 whose provider is there but cannot be loaded ----

// CryptAcquireContext fails with the provider's own error, never one that
// says the system has no SHA-256 at all: NTE_PROVIDER_DLL_FAIL, "Provider
// DLL failed to initialize correctly".
// https://learn.microsoft.com/en-us/windows/win32/api/wincrypt/nf-wincrypt-cryptacquirecontexta
TEST_F(Rule, AHashWithoutItsProviderIsAFailureNotAnAbsence) {
  ReliedOn("the install (the content check fails closed)", {kCauseNoSha256});
  std::string why;
  if (!env::Sha256ProviderWithheld(&why)) SKIP_RULE(why);
  PlatSha256 hash = PlatSha256Begin();
  const unsigned long error = PlatGetLastError();
  if (hash) {
    unsigned char digest[PLAT_SHA256_SIZE];
    PlatSha256End(hash, digest);
  }
  Expect("begun", "no, error 2148073501", hash ? "yes" : "no, " + ErrorText(error));
}

}  // namespace
