// The QA kit: runs the updater's scenarios against a real Updater.exe on a
// real Windows, each in a scratch installation of its own, reads every box
// back as the player sees it, answers it, keeps its picture, checks the
// disk, and reports what each difference means for a player.
//
//   scenarios [--updater PATH] [--tsv FILE] [--shots DIR] [--only NAME]
//
// Updater.exe is the release's, in the folder beside qa\ (..\Tolvane_101),
// unless named, and runs where it is. The kit works in a folder of its own
// under %TEMP% with a random name, everything in it made new; the tester's
// own game key is written to a backup before any scenario sets its own,
// and put back after each; a kit killed midway puts it back on its next
// start. It refuses to run while an updater or the game runs, and never
// touches the folder the tester's Dir names.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: the calls on an open file's handle
#endif
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <stdio.h>
#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/bytestr.h"
#include "common/constants.h"
#include "common/package_files.h"
#include "common/texts.h"
#include "detect/detect.h"
#include "purge/purge.h"
#include "version.h"

namespace {

const size_t kReportWidth = 120;
// More saves than the purge lists in a run: those it does not list stay.
const int kSavesLeft = 8, kManySaveCount = kSaveListCapacity + kSavesLeft;

// ---- texts ----

std::wstring FromCp932(const std::string &bytes) {
  if (bytes.empty()) return std::wstring();
  const int n = MultiByteToWideChar(932, 0, bytes.c_str(), (int)bytes.size(), NULL, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(932, 0, bytes.c_str(), (int)bytes.size(), &out[0], n);
  return out;
}

std::string Utf8(const std::wstring &text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], n, NULL, NULL);
  return out;
}

std::string Format(const char *format, const char *a, const char *b) {
  char out[1024];
  const char *args[2] = {a, b};
  if (BstrFormat(out, sizeof out, format, args, b ? 2 : 1) != 0) return format;
  return out;
}

// The boxes the updater shows, as the design's code page 932 bytes give them.
struct Expected {
  const char *name;
  std::string caption, text;
};

std::vector<Expected> Boxes() {
  const std::string confirm = Format(kFormatConfirmCaption, GameTitle, 0);
  return {
      {"error1", kCaptionError1, Format(kFormatNotInstalled, GameTitle, 0)},
      {"error2", kCaptionError2, Format(kFormatNotInstalled, GameTitle, 0)},
      {"error3", kCaptionError3, Format(kFormatNotInstalled, GameTitle, 0)},
      {"running", kCaptionError, Format(kFormatGameRunning, GameTitle, 0)},
      {"incomplete", kCaptionError, kTextPackageIncomplete},
      {"confirm1", confirm, Format(kFormatConfirmFirst, GameTitle, TargetVersion)},
      {"confirm2", confirm, Format(kFormatConfirmSecond, TargetVersion, 0)},
      {"cancel", kCaptionCancel, kTextCancelled},
      {"success", kCaptionDone, Format(kFormatSuccess, TargetVersion, TargetVersion)},
      {"copyfail", kCaptionFailed, kTextCopyFailed},
  };
}

// What each box is to the player, for a report that names what was seen.
const char *KindOf(const std::string &name) {
  static const char *const kinds[][2] = {
      {"error1", "error No.1, no game key"}, {"error2", "error No.2, no Dir"}, {"error3", "error No.3, no inst.ini"},
      {"running", "the game is running"},   {"incomplete", "the package incomplete"},
      {"confirm1", "the first question"},   {"confirm2", "the second question"},
      {"cancel", "cancelled"},              {"success", "done"},
      {"copyfail", "the copy failed"},
  };
  for (const auto &k : kinds)
    if (name == k[0]) return k[1];
  return 0;
}

// A box's text for a report: on one line, cut short.
std::string Shown(const std::wstring &text) {
  std::string out = Utf8(text);
  for (char &c : out)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  if (out.size() > 60) {
    size_t cut = 57;
    while (cut && ((unsigned char)out[cut] & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    out = out.substr(0, cut) + "...";
  }
  return out;
}

// The name of the box a player saw; one this release does not show, by its
// kind where its caption is one of this release's, with its texts.
std::string NameOf(const std::wstring &caption, const std::wstring &text) {
  for (const Expected &e : Boxes())
    if (FromCp932(e.caption) == caption && FromCp932(e.text) == text) return e.name;
  for (const Expected &e : Boxes())
    if (FromCp932(e.caption) == caption)
      return std::string("unknown(") + e.name + "'s caption, another text: \"" + Shown(text) + "\")";
  return "unknown(\"" + Shown(caption) + "\": \"" + Shown(text) + "\")";
}

// ---- the scenario table ----

// How a scenario's installation differs from a plain 1.00 one.
enum Setup {
  kPlain,
  kNoKey,                // no game key in the registry
  kNoValue,              // the key without Dir
  kNoIni,                // the installation without inst.ini
  kGameRuns,             // the game's mutex and window held by the kit
  kReadOnlyTarget,       // inst.ini read-only
  kPackageShort,         // the package without its last file
  kNoData,               // run from a folder without data, the package beside Updater.exe
  kHeldForGood,          // inst.ini held open, without delete sharing, for the whole run
  kHeldForAMoment,       // the same, let go 2 s after the first question
  kLinksAtTemporaries,   // a hard link at each temporary's name, to a file of another program
  kSaveALink,            // save a junction to another program's save folder
  kDamaged,              // one byte of pac\bn.mra changed: a release refuses it after the questions
  kCutShort,             // pac\bn.mra a byte short: a release refuses it before them
  kSwapped,              // pac\bn.mra replaced, same size, while the first question is up
  kManySaves,            // kManySaveCount saves: all but kSavesLeft deleted, the file that is none kept
};
// What the installation holds afterwards. Any outcome but kUnchanged
// deletes the saves; kUnchanged is every file and folder as it was.
enum Outcome {
  kUpdated,    // every package file the package's
  kUnchanged,
  kAllButIni,  // inst.ini old, the others the package's
  kNoneNew,    // every installation file old, none made
};

struct Scenario {
  const char *name;
  Setup setup;
  const char *answers;
  std::vector<std::string> boxes;
  Outcome outcome;
  const char *meaning;  // for a player, when it differs
  // A release's Updater.exe and its data: a build with their manifest.
  bool NeedsRelease() const { return setup == kDamaged || setup == kCutShort || setup == kSwapped; }
};

std::vector<std::string> Words(const char *text) {
  std::vector<std::string> out;
  std::string word;
  for (const char *p = text;; ++p) {
    if (*p && *p != ' ') {
      word += *p;
      continue;
    }
    if (!word.empty()) out.push_back(word);
    word.clear();
    if (!*p) break;
  }
  return out;
}

const std::vector<Scenario> &Table() {
  static const std::vector<Scenario> table = {
#define SCENARIO(name, setup, answers, boxes, outcome, meaning) {name, setup, answers, Words(boxes), outcome, meaning},
#include "qa/scenario_table.h"
#undef SCENARIO
  };
  return table;
}

// ---- files read, and the tester's pictures written ----

// A file in a folder the tester named (--shots), written whole.
bool WriteWhole(const std::wstring &path, const std::string &bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &wrote, NULL) && wrote == bytes.size() &&
                  FlushFileBuffers(h);
  CloseHandle(h);
  return ok;
}

bool ReadWhole(const std::wstring &path, std::string *bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char block[65536];
  DWORD got = 0;
  while (ReadFile(h, block, sizeof block, &got, NULL) && got) bytes->append(block, got);
  CloseHandle(h);
  return true;
}

// The tester's own folder for pictures, with any folders it needs.
void MakeFolders(const std::wstring &path) {
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), NULL);
  CreateDirectoryW(path.c_str(), NULL);
}

std::wstring Wide(const char *ascii) { return FromCp932(ascii); }



// ---- the kit's scratch: a folder of its own, everything in it made new ----
//
// Any name in %TEMP% may be taken, and another program of the session may
// put a link anywhere it can write, at any moment. So the kit's folder has
// a name no one can guess, made new and held from the instant it exists;
// every folder and file in it is made new inside a held folder, named as
// that folder and one name; a name already taken stops the kit. A removal
// opens the entry itself and judges it by that handle: a link goes as
// itself, and what it leads to is never opened to change, never written.

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens or makes name inside the folder held as folder, with no lookup of
// any other name; INVALID_HANDLE_VALUE with the Win32 error set on failure.
HANDLE OpenAt(HANDLE folder, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options, ULONG attributes = 0) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(name.c_str());
  u.Length = u.MaximumLength = (USHORT)(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, folder, NULL);
  IO_STATUS_BLOCK io;
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, NULL, attributes, share, disposition,
                                       options | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The path the system resolves an open entry to; "" when it gives none.
std::wstring FinalPath(HANDLE h) {
  wchar_t buf[2048];
  const DWORD n = GetFinalPathNameByHandleW(h, buf, 2048, 0);
  return n && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

bool SameName(const std::wstring &a, const std::wstring &b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// Every handle the kit holds in its folder, for a stop to let go of them
// before it removes the folder.
CRITICAL_SECTION g_lock;  // held by the kit's work, taken by a stop
std::vector<HANDLE> g_holds;

void Track(HANDLE h) { g_holds.push_back(h); }
// Closes a handle the kit holds; one a stop closed already is not closed again.
void CloseTracked(HANDLE h) {
  auto i = std::find(g_holds.begin(), g_holds.end(), h);
  if (i == g_holds.end()) return;
  g_holds.erase(i);
  CloseHandle(h);
}

// The names a held folder lists, but "." and "..".
bool List(HANDLE folder, std::vector<std::wstring> *names) {
  names->clear();
  std::vector<char> buf(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, cls, &buf[0], (DWORD)buf.size()))
      return GetLastError() == ERROR_NO_MORE_FILES;
    cls = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const FILE_ID_BOTH_DIR_INFO *e = (const FILE_ID_BOTH_DIR_INFO *)&buf[at];
      const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names->push_back(name);
      if (!e->NextEntryOffset) break;
      at += e->NextEntryOffset;
    }
  }
}

// Removes the entry name of the folder held as parent (resolved as
// parentFinal), and all it holds. What the kit cannot remove as itself is
// left, and named in left: under Wine a handle opened at a symbolic link
// is what the link leads to, so a link there stays where it is.
bool RemoveEntry(HANDLE parent, const std::wstring &parentFinal, const std::wstring &name, const std::wstring &shown,
                 std::vector<std::string> *left) {
  const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
  HANDLE e = OpenAt(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY, kShareAll,
                    FILE_OPEN, options);
  // Wine refuses attribute writes with a read-only file's handle.
  if (e == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    e = OpenAt(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, options);
  if (e == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    left->push_back(Utf8(shown) + " (" + ErrorText(error) + ")");
    return false;
  }
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  const std::wstring final = FinalPath(e);
  if (!GetFileInformationByHandleEx(e, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(e, FileStandardInfo, &standard, sizeof standard) || final.empty() ||
      !SameName(final, parentFinal + L"\\" + name)) {
    // Not the entry at this name: what a link leads to.
    CloseHandle(e);
    left->push_back(Utf8(shown) + " (a link, left as it is)");
    return false;
  }
  const DWORD attributes = basic.FileAttributes;
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !link;
  if (folder) {
    std::vector<std::wstring> names;
    bool all = List(e, &names);
    for (const std::wstring &n : names) all = RemoveEntry(e, final, n, shown + L"\\" + n, left) && all;
    if (!all) {
      CloseHandle(e);
      return false;
    }
  }
  bool removed = false;
  if (!link && !folder && (attributes & FILE_ATTRIBUTE_READONLY) && standard.NumberOfLinks > 1) {
    // Its attributes are those of its other names too: removed only where
    // the system removes it read-only as it is.
    // Windows 10's disposition with flags: delete, at once, read-only or not.
    DWORD flags = 0x1 | 0x2 | 0x10;
    removed = SetFileInformationByHandle(e, (FILE_INFO_BY_HANDLE_CLASS)21, &flags, sizeof flags) != 0;
    CloseHandle(e);
    if (!removed) left->push_back(Utf8(shown) + " (read-only, with another name outside the kit's reach)");
    return removed;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !link) {
    FILE_BASIC_INFO clear;
    memset(&clear, 0, sizeof clear);  // times of 0 stay as they are
    clear.FileAttributes = attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY;
    if (!clear.FileAttributes) clear.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(e, FileBasicInfo, &clear, sizeof clear)) {
      // Through a second handle at the same entry, judged the same way.
      HANDLE w = OpenAt(parent, name, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, options);
      if (w != INVALID_HANDLE_VALUE) {
        if (SameName(FinalPath(w), final)) SetFileInformationByHandle(w, FileBasicInfo, &clear, sizeof clear);
        CloseHandle(w);
      }
    }
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  removed = SetFileInformationByHandle(e, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  const DWORD error = GetLastError();
  CloseHandle(e);
  if (!removed) left->push_back(Utf8(shown) + " (" + ErrorText(error) + ")");
  return removed;
}

// A folder the kit holds: its handle, the path it was made at, and the
// path the system resolved it to when it was made.
struct Held {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path, final;
};

// Listing access makes the sharing count; no delete sharing, so that no
// other program renames or removes it while held.
const ACCESS_MASK kHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// Makes name new in the held folder parent and holds it.
bool MakeHeld(const Held &parent, const std::wstring &name, Held *out, ACCESS_MASK more = 0) {
  out->handle = OpenAt(parent.handle, name, kHoldAccess | more, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                       FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
  if (out->handle == INVALID_HANDLE_VALUE) return false;
  out->path = parent.path + L"\\" + name;
  out->final = FinalPath(out->handle);
  if (out->final.empty() || !SameName(out->final, parent.final + L"\\" + name)) {
    CloseHandle(out->handle);
    out->handle = INVALID_HANDLE_VALUE;
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  return true;
}

// One scenario's folder: every folder in it made new and held, every file
// made new in a held folder, named relative to it ("Games\\Tolvane\\pac").
class Scratch {
 public:
  Scratch(const Held &root, const std::wstring &name) : root_(root), name_(name) {
    Held top;
    if (!MakeHeld(root, name, &top)) Fail(name);
    else Keep(L"", top);
  }
  ~Scratch() { LetGo(); }

  bool ok() const { return failed_.empty(); }
  const std::string &failed() const { return failed_; }
  std::wstring Path(const std::wstring &rel = L"") const { return root_.path + L"\\" + name_ + (rel.empty() ? L"" : L"\\" + rel); }
  HANDLE Handle(const std::wstring &rel) const {
    auto i = held_.find(rel);
    return i == held_.end() ? INVALID_HANDLE_VALUE : i->second.handle;
  }

  // A folder made new and held; its folders first, each made new too.
  bool Folder(const std::wstring &rel) {
    if (!ok()) return false;
    if (held_.count(rel)) return true;
    const size_t cut = rel.rfind(L'\\');
    const std::wstring up = cut == std::wstring::npos ? L"" : rel.substr(0, cut);
    if (!Folder(up)) return false;
    Held h;
    if (!MakeHeld(held_[up], rel.substr(cut == std::wstring::npos ? 0 : cut + 1), &h)) return Fail(rel);
    Keep(rel, h);
    return true;
  }

  // A file made new with bytes, written and flushed; its folder made new
  // when it is not yet. keep: the file stays open, its handle returned there.
  bool File(const std::wstring &rel, const std::string &bytes, DWORD attributes = 0, HANDLE *keep = NULL) {
    const size_t cut = rel.rfind(L'\\');
    const std::wstring up = cut == std::wstring::npos ? L"" : rel.substr(0, cut);
    if (!Folder(up)) return false;
    HANDLE f = OpenAt(held_[up].handle, rel.substr(cut == std::wstring::npos ? 0 : cut + 1),
                      GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_CREATE,
                      FILE_NON_DIRECTORY_FILE, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    if (f == INVALID_HANDLE_VALUE) return Fail(rel);
    DWORD wrote = 0;
    const bool written = (bytes.empty() || (WriteFile(f, bytes.data(), (DWORD)bytes.size(), &wrote, NULL) &&
                                            wrote == bytes.size())) &&
                         FlushFileBuffers(f);
    if (!written) {
      CloseHandle(f);
      return Fail(rel);
    }
    if (keep) {
      Track(f);
      *keep = f;
    } else {
      CloseHandle(f);
    }
    return true;
  }

  // An entry of a held folder, opened as itself.
  HANDLE Open(const std::wstring &rel, ACCESS_MASK access, ULONG share, ULONG options = FILE_NON_DIRECTORY_FILE) {
    const size_t cut = rel.rfind(L'\\');
    const std::wstring up = cut == std::wstring::npos ? L"" : rel.substr(0, cut);
    if (!held_.count(up)) return INVALID_HANDLE_VALUE;
    HANDLE h = OpenAt(held_[up].handle, rel.substr(cut == std::wstring::npos ? 0 : cut + 1), access, share, FILE_OPEN,
                      options | FILE_OPEN_REPARSE_POINT);
    if (h != INVALID_HANDLE_VALUE) Track(h);
    return h;
  }

  // Lets go of a folder and those below it (a scenario that moves it).
  void Release(const std::wstring &rel) {
    for (auto i = held_.begin(); i != held_.end();) {
      if (i->first == rel || i->first.compare(0, rel.size() + 1, rel + L"\\") == 0) {
        CloseTracked(i->second.handle);
        i = held_.erase(i);
      } else {
        ++i;
      }
    }
  }

  void LetGo() {
    // The deepest first: a folder is let go of after what it holds.
    for (auto i = held_.rbegin(); i != held_.rend(); ++i) CloseTracked(i->second.handle);
    held_.clear();
  }

  // Lets go and removes the scenario's folder; what stays is named in left.
  void Remove(std::vector<std::string> *left) {
    const bool made = held_.count(L"") != 0;
    LetGo();
    if (made) RemoveEntry(root_.handle, root_.final, name_, Path(), left);
  }

 private:
  bool Fail(const std::wstring &rel) {
    if (failed_.empty())
      failed_ = Utf8(Path(rel)) + " could not be made new (" + ErrorText(GetLastError()) + ")";
    return false;
  }
  void Keep(const std::wstring &rel, const Held &h) {
    Track(h.handle);
    held_[rel] = h;
  }
  const Held &root_;
  const std::wstring name_;
  std::map<std::wstring, Held> held_;
  std::string failed_;
};

// A rename inside held folders: the file open as from takes the name name
// in the folder held as to, over what stands there.
bool RenameInto(HANDLE from, HANDLE to, const std::wstring &name) {
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  FILE_RENAME_INFO *info = (FILE_RENAME_INFO *)&buf[0];
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = to;
  info->FileNameLength = (DWORD)(name.size() * sizeof(wchar_t));
  memcpy(info->FileName, name.c_str(), info->FileNameLength);
  IO_STATUS_BLOCK io;
  return NtSetInformationFile(from, &io, info, (ULONG)buf.size(), (FILE_INFORMATION_CLASS)10 /* rename */) >= 0;
}

// A name no one can guess: 128 bits from the system's generator.
bool RandomName(std::wstring *out) {
  unsigned char bytes[16];
  if (BCryptGenRandom(NULL, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return false;
  static const wchar_t digits[] = L"0123456789abcdef";
  out->clear();
  for (unsigned char c : bytes) {
    *out += digits[c >> 4];
    *out += digits[c & 15];
  }
  return true;
}

// The user's temporary folder, opened to name the kit's things inside it.
bool OpenTemp(Held *temp) {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (!n || n > MAX_PATH) return false;
  temp->path.assign(buf, n);
  if (!temp->path.empty() && temp->path.back() == L'\\') temp->path.pop_back();
  temp->handle = CreateFileW(temp->path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, kShareAll, NULL, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (temp->handle == INVALID_HANDLE_VALUE) return false;
  temp->final = FinalPath(temp->handle);
  if (!temp->final.empty() && temp->final.back() == L'\\') temp->final.pop_back();
  return !temp->final.empty();
}

const wchar_t kFolderPrefix[] = L"mirast-scenarios-";

// ---- the tester's game key ----

// The tester's game key, whole: every value of it and of its subkeys, each
// as its type and raw bytes, read and written through the wide calls so
// that no name or text passes through a code page.
struct RegValue {
  std::wstring name;
  DWORD type;
  std::string data;
};
struct RegKey {
  std::wstring path;  // below the game key; "" for the key itself
  std::vector<RegValue> values;
};
struct GameKey {
  bool parentThere = false;  // Software\VELDRAK, which the kit makes when it is not there
  bool there = false;
  std::vector<RegKey> keys;  // each before its subkeys
};

std::wstring GameKeyPath() { return Wide(RegistryKeyPath); }
std::wstring ParentKeyPath() {
  const std::wstring k = GameKeyPath();
  return k.substr(0, k.rfind(L'\\'));
}

bool SaveKey(HKEY key, const std::wstring &rel, std::vector<RegKey> *keys) {
  RegKey k;
  k.path = rel;
  std::vector<wchar_t> name(256);
  std::vector<BYTE> data(4096);
  for (DWORD i = 0;;) {
    DWORD n = (DWORD)name.size(), d = (DWORD)data.size(), type = 0;
    const LONG r = RegEnumValueW(key, i, &name[0], &n, NULL, &type, &data[0], &d);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);
      data.resize(std::max<size_t>(data.size() * 2, d));
      if (name.size() > 65536 || data.size() > (64u << 20)) return false;
      continue;
    }
    if (r != ERROR_SUCCESS) return false;
    k.values.push_back({std::wstring(&name[0], n), type, std::string((const char *)&data[0], d)});
    ++i;
  }
  keys->push_back(k);
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t sub[256];
    DWORD n = 256;
    const LONG r = RegEnumKeyExW(key, i, sub, &n, NULL, NULL, NULL, NULL);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) return false;
    subkeys.push_back(std::wstring(sub, n));
  }
  for (const std::wstring &s : subkeys) {
    HKEY h;
    if (RegOpenKeyExW(key, s.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    const bool ok = SaveKey(h, rel.empty() ? s : rel + L"\\" + s, keys);
    RegCloseKey(h);
    if (!ok) return false;
  }
  return true;
}

bool ReadGameKey(GameKey *g) {
  *g = GameKey();
  HKEY h;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, ParentKeyPath().c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
    g->parentThere = true;
    RegCloseKey(h);
  }
  const LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, GameKeyPath().c_str(), 0, KEY_READ, &h);
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  g->there = true;
  const bool ok = SaveKey(h, L"", &g->keys);
  RegCloseKey(h);
  return ok;
}

void DeleteGameKey() {
  RegDeleteTreeW(HKEY_CURRENT_USER, GameKeyPath().c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, GameKeyPath().c_str());
}

// What a scenario needs: no key, a key without Dir, or Dir naming folder.
void SetDir(bool key, const std::wstring *dir) {
  DeleteGameKey();
  if (!key) return;
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, GameKeyPath().c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL) !=
      ERROR_SUCCESS)
    return;
  if (dir)
    RegSetValueExW(k, Wide(InstallDirValueName).c_str(), 0, REG_SZ, (const BYTE *)dir->c_str(),
                   (DWORD)((dir->size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

// Puts the game key back as it was, byte for byte; false when a part of it
// could not be written.
bool RestoreGameKey(const GameKey &g) {
  DeleteGameKey();
  bool ok = true;
  if (g.there) {
    for (const RegKey &key : g.keys) {
      HKEY k;
      const std::wstring path = GameKeyPath() + (key.path.empty() ? L"" : L"\\" + key.path);
      if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL) != ERROR_SUCCESS) {
        ok = false;
        continue;
      }
      for (const RegValue &v : key.values)
        ok = RegSetValueExW(k, v.name.c_str(), 0, v.type, (const BYTE *)v.data.data(), (DWORD)v.data.size()) ==
                 ERROR_SUCCESS && ok;
      RegCloseKey(k);
    }
  }
  if (!g.parentThere) {
    // The kit made it: gone again once it holds nothing.
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ParentKeyPath().c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
      DWORD subkeys = 1, values = 1;
      RegQueryInfoKeyW(k, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
      RegCloseKey(k);
      if (!subkeys && !values) RegDeleteKeyW(HKEY_CURRENT_USER, ParentKeyPath().c_str());
    }
  }
  return ok;
}

// The tester's Dir as the updater reads it (the A calls), or "".
std::string TestersDir(const GameKey &g) {
  if (!g.there || g.keys.empty()) return std::string();
  for (const RegValue &v : g.keys[0].values)
    if (SameName(v.name, Wide(InstallDirValueName)) && (v.type == REG_SZ || v.type == REG_EXPAND_SZ)) {
      std::wstring text((const wchar_t *)v.data.data(), v.data.size() / sizeof(wchar_t));
      text.resize(wcsnlen(text.c_str(), text.size()));
      char buf[MAX_PATH * 2] = "";
      WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buf, sizeof buf, NULL, NULL);
      return buf;
    }
  return std::string();
}

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string HexOf(const std::wstring &text) {
  return Hex(std::string((const char *)text.data(), text.size() * sizeof(wchar_t)));
}

bool Unhex(const std::string &hex, std::string *bytes) {
  bytes->clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    if (!isxdigit((unsigned char)hex[i]) || !isxdigit((unsigned char)hex[i + 1]) ||
        sscanf(hex.substr(i, 2).c_str(), "%2x", &byte) != 1)
      return false;
    *bytes += (char)byte;
  }
  return true;
}

bool UnhexWide(const std::string &hex, std::wstring *text) {
  std::string bytes;
  if (!Unhex(hex, &bytes) || bytes.size() % 2) return false;
  text->assign((const wchar_t *)bytes.data(), bytes.size() / 2);
  return true;
}

// The key as lines: "parent 0|1", "there 0|1", then "key :HEX" for each
// key and "value :HEX TYPE :HEX" for each of its values (names in UTF-16).
std::string Encode(const GameKey &g) {
  std::string out = std::string("parent ") + (g.parentThere ? "1" : "0") + "\nthere " + (g.there ? "1" : "0");
  for (const RegKey &k : g.keys) {
    out += "\nkey :" + HexOf(k.path);
    for (const RegValue &v : k.values) out += "\nvalue :" + HexOf(v.name) + " " + std::to_string(v.type) + " :" + Hex(v.data);
  }
  return out;
}

bool Decode(const std::string &s, GameKey *g) {
  *g = GameKey();
  std::vector<std::string> lines;
  for (size_t from = 0; from <= s.size();) {
    size_t to = s.find('\n', from);
    if (to == std::string::npos) to = s.size();
    lines.push_back(s.substr(from, to - from));
    from = to + 1;
  }
  if (lines.size() < 2 || (lines[0] != "parent 0" && lines[0] != "parent 1") || (lines[1] != "there 0" && lines[1] != "there 1"))
    return false;
  g->parentThere = lines[0] == "parent 1";
  g->there = lines[1] == "there 1";
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (l.compare(0, 5, "key :") == 0) {
      RegKey k;
      if (!UnhexWide(l.substr(5), &k.path)) return false;
      g->keys.push_back(k);
      continue;
    }
    const size_t a = l.find(' ', 7), b = a == std::string::npos ? a : l.find(" :", a + 1);
    RegValue v;
    if (g->keys.empty() || l.compare(0, 7, "value :") != 0 || b == std::string::npos ||
        !UnhexWide(l.substr(7, a - 7), &v.name) || !Unhex(l.substr(b + 2), &v.data))
      return false;
    v.type = (DWORD)strtoul(l.substr(a + 1, b - a - 1).c_str(), NULL, 10);
    g->keys.back().values.push_back(v);
  }
  return g->there == !g->keys.empty();
}

// ---- the backup of the tester's machine ----
//
// %TEMP%\mirast-scenarios-backup.txt, made new: the kit's folder's name,
// then the tester's key, then "end". The key is changed only once the
// backup is whole and flushed, so a backup without its end was never needed.

const wchar_t kBackupName[] = L"mirast-scenarios-backup.txt";
Held *g_temp = NULL;  // the user's temporary folder
Held *g_root = NULL;  // the kit's folder, once made

bool WriteBackup(const std::wstring &folder, const std::string &key) {
  HANDLE f = OpenAt(g_temp->handle, kBackupName, GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                    FILE_ATTRIBUTE_NORMAL);
  if (f == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "scenarios: cannot make a new backup %s (%s); nothing done\n",
            Utf8(g_temp->path + L"\\" + kBackupName).c_str(), ErrorText(GetLastError()).c_str());
    return false;
  }
  const std::string text = "folder " + HexOf(folder) + "\n" + key + "\nend\n";
  DWORD wrote = 0;
  const bool ok = WriteFile(f, text.data(), (DWORD)text.size(), &wrote, NULL) && wrote == text.size() && FlushFileBuffers(f);
  const DWORD error = GetLastError();
  if (!ok) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(f, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(f);
  if (!ok)
    fprintf(stderr, "scenarios: cannot write the backup %s (%s); nothing done\n",
            Utf8(g_temp->path + L"\\" + kBackupName).c_str(), ErrorText(error).c_str());
  return ok;
}

// The backup as itself: a link or anything the kit did not make is no backup.
HANDLE OpenBackup(ACCESS_MASK access) {
  HANDLE f = OpenAt(g_temp->handle, kBackupName, access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN,
                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (f == INVALID_HANDLE_VALUE) return f;
  if (!SameName(FinalPath(f), g_temp->final + L"\\" + kBackupName)) {
    CloseHandle(f);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

void DeleteBackup() {
  HANDLE f = OpenBackup(DELETE);
  if (f == INVALID_HANDLE_VALUE) return;
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(f, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(f);
}

// Puts the tester's key back, removes the kit's folder, and then the
// backup; the backup stays, for the next start, when the key could not be
// written back whole (false).
bool PutBack(const std::string &key, std::vector<std::string> *left = NULL) {
  std::vector<std::string> ignored;
  if (!left) left = &ignored;
  GameKey g;
  const bool restored = Decode(key, &g) && RestoreGameKey(g);
  if (g_root) {
    const std::wstring name = g_root->path.substr(g_root->path.rfind(L'\\') + 1);
    CloseTracked(g_root->handle);
    g_root->handle = INVALID_HANDLE_VALUE;
    RemoveEntry(g_temp->handle, g_temp->final, name, g_root->path, left);
    g_root = NULL;
  }
  if (restored) DeleteBackup();
  return restored;
}

std::string KeptBackup() {
  return "scenarios: the game's key could not be written back whole; its backup " +
         Utf8(g_temp->path + L"\\" + kBackupName) + " stays: run the kit again before playing\n";
}

enum Leftover { kNoLeftover, kPutBack, kLeftoverUnreadable };

// What a stopped kit left: its backup, put back, and its folder, removed.
Leftover PutBackLeftover() {
  HANDLE f = OpenBackup(GENERIC_READ);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return kNoLeftover;
    fprintf(stderr, "scenarios: %s is there but cannot be read as the kit's backup (%s); nothing done\n",
            Utf8(g_temp->path + L"\\" + kBackupName).c_str(), ErrorText(error).c_str());
    return kLeftoverUnreadable;
  }
  std::string text;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(f, block, sizeof block, &got, NULL) && got) text.append(block, got);
  CloseHandle(f);
  // "folder HEX\n", the key, "\nend\n".
  std::string folderBytes;
  const size_t eol = text.find('\n');
  const bool whole = text.size() >= 5 && text.compare(text.size() - 5, 5, "\nend\n") == 0;
  if (text.compare(0, 7, "folder ") != 0 || eol == std::string::npos || !Unhex(text.substr(7, eol - 7), &folderBytes) ||
      folderBytes.size() % 2) {
    fprintf(stderr, "scenarios: %s cannot be read as the kit's backup; nothing done\n",
            Utf8(g_temp->path + L"\\" + kBackupName).c_str());
    return kLeftoverUnreadable;
  }
  const std::wstring folder((const wchar_t *)folderBytes.data(), folderBytes.size() / 2);
  const std::wstring prefix = kFolderPrefix;
  const bool ours = folder.compare(0, prefix.size(), prefix) == 0 && folder.size() == prefix.size() + 32 &&
                    folder.find_first_not_of(L"0123456789abcdef", prefix.size()) == std::wstring::npos;
  const std::string key = whole ? text.substr(eol + 1, text.size() - 5 - eol - 1) : std::string();
  GameKey g;
  if (!ours || (whole && !Decode(key, &g))) {
    fprintf(stderr, "scenarios: %s cannot be read as the kit's backup; nothing done\n",
            Utf8(g_temp->path + L"\\" + kBackupName).c_str());
    return kLeftoverUnreadable;
  }
  EnterCriticalSection(&g_lock);
  // Without its end the key was never changed: only the folder goes.
  if (whole && !RestoreGameKey(g)) {
    LeaveCriticalSection(&g_lock);
    fprintf(stderr, "%s", KeptBackup().c_str());
    return kLeftoverUnreadable;
  }
  std::vector<std::string> left;
  RemoveEntry(g_temp->handle, g_temp->final, folder, g_temp->path + L"\\" + folder, &left);
  DeleteBackup();
  LeaveCriticalSection(&g_lock);
  for (const std::string &l : left) fprintf(stderr, "scenarios: left %s\n", l.c_str());
  return kPutBack;
}

// ---- a stop: Ctrl+C, Ctrl+Break, the console closed, a logoff ----
//
// The kit's work holds g_lock but while it waits on an updater; a stop
// ends the updaters, takes the lock, lets go of the kit's folder and puts
// everything back before the kit ends. A kill gives no such chance: the
// job ends the updater, and the next start puts back the rest.

std::string g_saved;  // the tester's key as the backup holds it, once it does
HANDLE g_job = NULL;  // every updater the kit starts runs in it; closed, it ends them
volatile LONG g_stopping = 0;

void Say(const std::string &text) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), (DWORD)text.size(), &wrote, NULL);
}

void EndUpdaters() {
  if (!g_job) return;
  TerminateJobObject(g_job, 1);
  for (int i = 0; i < 150; ++i) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
    if (!QueryInformationJobObject(g_job, JobObjectBasicAccountingInformation, &info, sizeof info, NULL) ||
        info.ActiveProcesses == 0)
      return;
    Sleep(20);
  }
}

BOOL WINAPI OnStop(DWORD) {
  if (InterlockedExchange(&g_stopping, 1)) {
    Sleep(INFINITE);  // the first stop does it all, then ends the kit
    return TRUE;
  }
  EndUpdaters();
  EnterCriticalSection(&g_lock);
  if (!g_saved.empty()) {
    EndUpdaters();  // one the kit started meanwhile
    std::vector<HANDLE> holds;
    holds.swap(g_holds);
    for (HANDLE h : holds) CloseHandle(h);
    std::vector<std::string> left;
    if (!PutBack(g_saved, &left)) Say(KeptBackup());
    std::string said = "scenarios: stopped; the game's key is as it was";
    said += left.empty() ? " and the kit's folder is gone\n" : "; left in the kit's folder:\n";
    for (const std::string &l : left) said += "  " + l + "\n";
    Say(said);
  }
  ExitProcess(3);
  return TRUE;
}

// ---- running the updater and its boxes ----

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM param) {
  Search *s = (Search *)param;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = L"";
  GetClassNameW(hwnd, cls, 64);
  if (pid == s->pid && IsWindowVisible(hwnd) && wcscmp(cls, L"#32770") == 0) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buf[4096];
  const int n = GetWindowTextW(hwnd, buf, 4096);
  return std::wstring(buf, n > 0 ? n : 0);
}

void SaveShot(HWND box, const std::wstring &path) {
  RECT r;
  if (!GetWindowRect(box, &r)) return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(NULL);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  BITMAPINFOHEADER bi = {};
  bi.biSize = sizeof bi;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  const DWORD stride = ((w * 3 + 3) & ~3);
  std::string pixels(stride * h, '\0');
  GetDIBits(mem, bmp, 0, h, &pixels[0], (BITMAPINFO *)&bi, DIB_RGB_COLORS);
  BITMAPFILEHEADER bf = {};
  bf.bfType = 0x4D42;
  bf.bfOffBits = sizeof bf + sizeof bi;
  bf.bfSize = bf.bfOffBits + (DWORD)pixels.size();
  WriteWhole(path, std::string((const char *)&bf, sizeof bf) + std::string((const char *)&bi, sizeof bi) + pixels);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(NULL, screen);
}

struct Run {
  std::vector<std::string> boxes;
  DWORD exit = 0;
  bool timedOut = false;
};

// Runs the updater, answering its boxes; act, when given, runs while the
// first box is up, before it is answered.
Run RunUpdater(const std::wstring &exe, const std::wstring &cwd, const std::string &answers,
               const std::wstring &shots, const std::string &tag, void (*act)(void *), void *actArg) {
  Run run;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::wstring command = L"\"" + exe + L"\"";
  // In the kit's job, before it runs a single instruction: it ends when the
  // kit ends, however the kit ends.
  // Out of a job the kit itself may run in (Windows 7 nests none), where
  // that job lets it go; else inside it, nested.
  if (!CreateProcessW(exe.c_str(), &command[0], NULL, NULL, FALSE, CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB, NULL,
                      cwd.c_str(), &si, &pi) &&
      !CreateProcessW(exe.c_str(), &command[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, cwd.c_str(), &si, &pi)) {
    run.boxes.push_back("not started (" + ErrorText(GetLastError()) + ")");
    return run;
  }
  if (!AssignProcessToJobObject(g_job, pi.hProcess)) {
    const DWORD error = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    run.boxes.push_back("not started (not in the kit's job: " + ErrorText(error) + ")");
    return run;
  }
  ResumeThread(pi.hThread);
  size_t next = 0;
  const DWORD started = GetTickCount();
  HWND last = NULL;
  for (;;) {
    // A stop may come while the updater runs: the kit's work waits for it.
    LeaveCriticalSection(&g_lock);
    const DWORD waited = WaitForSingleObject(pi.hProcess, 20);
    EnterCriticalSection(&g_lock);
    if (waited != WAIT_TIMEOUT) break;
    if (GetTickCount() - started > 60000) {
      TerminateProcess(pi.hProcess, 1);
      run.timedOut = true;
      break;
    }
    Search s = {pi.dwProcessId, NULL};
    EnumWindows(FindBox, (LPARAM)&s);
    if (!s.found || s.found == last) continue;
    Sleep(100);  // drawn whole before its picture
    const std::string name = NameOf(TextOf(s.found), TextOf(GetDlgItem(s.found, 0xFFFF)));
    run.boxes.push_back(name);
    if (!shots.empty()) SaveShot(s.found, shots + L"\\" + Wide(tag.c_str()) + L"-" + Wide(name.c_str()) + L".bmp");
    if (act && run.boxes.size() == 1) act(actArg);
    int button = IDOK;
    if (GetDlgItem(s.found, IDYES)) button = next < answers.size() && answers[next++] == 'Y' ? IDYES : IDNO;
    last = s.found;
    PostMessageW(s.found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(s.found, button));
  }
  GetExitCodeProcess(pi.hProcess, &run.exit);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return run;
}

// A scanner that lets go of the file 2 s after the first question: the
// move over it waits and goes through.
DWORD WINAPI LetGoLater(LPVOID held) {
  Sleep(2000);
  EnterCriticalSection(&g_lock);
  CloseTracked((HANDLE)held);
  LeaveCriticalSection(&g_lock);
  return 0;
}

struct LettingGo {
  HANDLE held, thread;
};

void StartLettingGo(void *arg) {
  LettingGo *l = (LettingGo *)arg;
  if (l->held != INVALID_HANDLE_VALUE) l->thread = CreateThread(NULL, 0, LetGoLater, l->held, 0, NULL);
}

// Another program puts its own bytes, as many, in place of a package file:
// a new file beside it, renamed over it.
struct Swap {
  Scratch *scratch;
  std::wstring folder, name;  // the package file's held folder, and its name
  std::string bytes;
};

void SwapFile(void *arg) {
  const Swap *s = (const Swap *)arg;
  std::string other = s->bytes;
  for (char &c : other) c ^= 0x5A;
  HANDLE fresh = INVALID_HANDLE_VALUE;
  if (s->scratch->File(s->folder + L"\\" + s->name + L".new", other, 0, &fresh)) {
    RenameInto(fresh, s->scratch->Handle(s->folder), s->name);
    CloseTracked(fresh);
  }
}

// A junction at link to folder, as a player's program may make one without
// any privilege; false where the system makes none.
bool MakeJunction(const std::wstring &link, const std::wstring &folder) {
  if (!CreateDirectoryW(link.c_str(), NULL)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  bool ok = false;
  if (h != INVALID_HANDLE_VALUE) {
    // A mount point's reparse data: tag, sizes, then the NT name and the
    // name to print, each ended by a NUL.
    const std::wstring nt = L"\\??\\" + folder;
    const WORD ntBytes = (WORD)(nt.size() * 2), printBytes = (WORD)(folder.size() * 2);
    std::string data(16 + ntBytes + 2 + printBytes + 2, '\0');
    const DWORD tag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
    const WORD dataBytes = (WORD)(data.size() - 8);
    const WORD fields[4] = {0, ntBytes, (WORD)(ntBytes + 2), printBytes};
    memcpy(&data[0], &tag, 4);
    memcpy(&data[4], &dataBytes, 2);
    memcpy(&data[8], fields, 8);
    memcpy(&data[16], nt.c_str(), ntBytes);
    memcpy(&data[16 + ntBytes + 2], folder.c_str(), printBytes);
    DWORD got = 0;
    ok = DeviceIoControl(h, 0x000900A4 /* FSCTL_SET_REPARSE_POINT */, &data[0], (DWORD)data.size(), NULL, 0, &got,
                         NULL) != 0;
    CloseHandle(h);
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (!ok || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveDirectoryW(link.c_str());
    return false;
  }
  return true;
}

// Every entry under a folder: a file as its bytes and read-only bit, a
// folder as itself, a link as a link (never followed).
typedef std::map<std::wstring, std::string> Tree;

void Walk(const std::wstring &folder, const std::wstring &relative, Tree *tree) {
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &d);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name, key = relative + name;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      (*tree)[key] = "link";
    } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*tree)[key] = "folder";
      Walk(path, key + L"\\", tree);
    } else {
      std::string bytes;
      ReadWhole(path, &bytes);
      (*tree)[key] = std::string(d.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? "read-only " : "file ") + bytes;
    }
  } while (FindNextFileW(f, &d));
  FindClose(f);
}

Tree TreeOf(const std::wstring &folder) {
  Tree tree;
  Walk(folder, L"", &tree);
  return tree;
}

bool IsSave(const std::wstring &key) {
  if (key.compare(0, 5, L"save\\") != 0 || key.find(L'\\', 5) != std::wstring::npos || key.size() < 8) return false;
  std::wstring end = key.substr(key.size() - 3);
  for (wchar_t &c : end) c = (wchar_t)towlower(c);
  return end == L".sd";
}

// What an entry is, in words: by the contents the scenario knows (the old
// file, the package's, ...), or by its size.
typedef std::map<std::string, std::string> Labels;

std::string Describe(const std::string &value, const Labels &labels) {
  if (value == "folder") return "a folder";
  if (value == "link") return "a link";
  const size_t space = value.find(' ');
  const std::string kind = value.substr(0, space), bytes = value.substr(space + 1);
  auto l = labels.find(bytes);
  const std::string what = l != labels.end() ? l->second : std::to_string(bytes.size()) + " bytes of other contents";
  return (kind == "read-only" ? "read-only, " : "") + what;
}

// What differs between what a tree is and what it should be: each entry
// that differs, what it is and what it should be.
std::string Differences(const Tree &is, const Tree &should, const Labels &labels = Labels()) {
  std::string out;
  int more = 0;
  auto note = [&](const std::wstring &key, const std::string &what) {
    if (out.size() > 400) {
      ++more;
      return;
    }
    out += (out.empty() ? "" : ", ") + Utf8(key) + " " + what;
  };
  for (const auto &e : should) {
    auto i = is.find(e.first);
    if (i == is.end()) note(e.first, "missing (should be " + Describe(e.second, labels) + ")");
    else if (i->second != e.second)
      note(e.first, "is " + Describe(i->second, labels) + ", should be " + Describe(e.second, labels));
  }
  for (const auto &e : is)
    if (!should.count(e.first)) note(e.first, "there (" + Describe(e.second, labels) + "), should not be");
  if (more) out += " and " + std::to_string(more) + " more";
  return out;
}

// ---- one scenario ----

// A scenario's verdict, as the report and the TSV name it.
enum Verdict { kOk, kDiffers, kSkipped };
const char *const kVerdictNames[] = {"ok", "DIFFERS", "skipped"};

struct Result {
  const Scenario *scenario;
  Verdict verdict;
  std::string found;  // what differed, or why skipped
};

// Boxes by name and kind: "confirm1 (the first question), ...".
std::string Kinds(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) {
    const char *kind = KindOf(s);
    out += (out.empty() ? "" : ", ") + s + (kind ? std::string(" (") + kind + ")" : "");
  }
  return out.empty() ? "none" : out;
}

// Runs one scenario in a folder of its own, made new in the kit's folder
// root; stop is set when it could not be made as the kit made it (another
// program at work there), and what the kit could not remove is named in left.
Result RunScenario(const Scenario &sc, int number, const std::wstring &updater,
                   const std::vector<std::string> &package, const std::wstring &shots, const Held &root,
                   std::vector<std::string> *left, bool *stop) {
  Result result = {&sc, kOk, ""};
  EnterCriticalSection(&g_lock);
  Scratch s(root, std::to_wstring(number));
  const std::wstring install = L"Games\\Tolvane", download = L"dl", other = L"Games\\other";  // another program's
  const char *old[kPackageFileCount] = {"old ini", "old bn", 0};
  for (int i = 0; i < kPackageFileCount; ++i) {
    const std::wstring target = install + L"\\" + Wide(kPackageFiles[i].target);
    s.Folder(target.substr(0, target.rfind(L'\\')));
    if (old[i] && !(i == 0 && sc.setup == kNoIni))
      s.File(target, old[i], i == 0 && sc.setup == kReadOnlyTarget ? FILE_ATTRIBUTE_READONLY : 0);
    if (i + 1 == kPackageFileCount && sc.setup == kPackageShort) continue;
    const std::wstring source = download + L"\\" + Wide(kPackageFiles[i].source);
    std::string bytes = package[i];
    if (i == 1 && sc.setup == kDamaged && !bytes.empty()) bytes[bytes.size() / 2] ^= 1;
    if (i == 1 && sc.setup == kCutShort && !bytes.empty()) bytes.pop_back();
    s.File(source, bytes);
  }
  s.Folder(download + L"\\" + Wide(kPackageFolder) + L"\\pac");
  s.File(install + L"\\save\\save01.sd", "save");
  s.File(install + L"\\save\\SAVE02.SD", "save");
  s.File(install + L"\\save\\config.dat", "keep");  // no save: kept
  s.File(other + L"\\save\\theirs.sd", "their save");
  if (sc.setup == kManySaves) {
    for (int i = 0; i < kManySaveCount - 2 && s.ok(); ++i) {  // beside save01.sd and SAVE02.SD
      wchar_t name[32];
      swprintf(name, 32, L"\\save\\s%05d.sd", i);
      s.File(install + name, "");
      if (i % 256 == 255) {  // a stop need not wait for all of them
        LeaveCriticalSection(&g_lock);
        EnterCriticalSection(&g_lock);
      }
    }
  }
  HANDLE victim = INVALID_HANDLE_VALUE;  // the other program's read-only file, the kit's own
  if (sc.setup == kLinksAtTemporaries) {
    for (int i = 0; i < kPackageFileCount && s.ok() && result.verdict != kSkipped; ++i) {
      const std::wstring name = other + L"\\victim" + std::to_wstring(i);
      s.File(name, "the other program's own " + std::to_string(i), i == 1 ? FILE_ATTRIBUTE_READONLY : 0,
             i == 1 ? &victim : NULL);
      if (s.ok() &&
          !CreateHardLinkW(s.Path(install + L"\\" + Wide(kPackageFiles[i].temporary)).c_str(), s.Path(name).c_str(), NULL))
        result = {&sc, kSkipped, "this system makes no hard link here"};
    }
  }
  if (sc.setup == kSaveALink && s.ok()) {
    s.Release(install + L"\\save");
    const std::wstring theirs = s.Path(other + L"\\moved");
    if (!MoveFileW(s.Path(install + L"\\save").c_str(), theirs.c_str()) || !MakeJunction(s.Path(install + L"\\save"), theirs))
      result = {&sc, kSkipped, "this system makes no junction here"};
  }
  std::wstring cwd = s.Path(download);
  if (sc.setup == kNoData && s.Folder(L"elsewhere")) cwd = s.Path(L"elsewhere");
  LettingGo lettingGo = {INVALID_HANDLE_VALUE, NULL};
  if ((sc.setup == kHeldForGood || sc.setup == kHeldForAMoment) && s.ok())
    lettingGo.held = s.Open(install + L"\\" + Wide(kPackageFiles[0].target), GENERIC_READ, FILE_SHARE_READ);
  if (!s.ok()) {
    *stop = true;
    result = {&sc, kSkipped, s.failed()};
  }
  if (result.verdict == kSkipped) {
    if (victim != INVALID_HANDLE_VALUE) CloseTracked(victim);
    if (lettingGo.held != INVALID_HANDLE_VALUE) CloseTracked(lettingGo.held);
    s.Remove(left);
    LeaveCriticalSection(&g_lock);
    return result;
  }
  const std::wstring dirWide = s.Path(install) + L"\\";
  std::string dir;
  {
    char buf[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, dirWide.c_str(), -1, buf, sizeof buf, NULL, NULL);
    dir = buf;
  }
  SetDir(sc.setup != kNoKey, (sc.setup == kNoKey || sc.setup == kNoValue) ? 0 : &dirWide);
  HANDLE mutex = NULL;
  HWND window = NULL;
  if (sc.setup == kGameRuns) {
    char name[600];
    if (MakeInstanceName(dir.c_str(), name, sizeof name) == 0) {
      mutex = CreateMutexA(NULL, FALSE, name);
      WNDCLASSA wc = {};
      wc.lpfnWndProc = DefWindowProcA;
      wc.hInstance = GetModuleHandleA(NULL);
      wc.lpszClassName = name;
      RegisterClassA(&wc);
      window = CreateWindowA(name, "", 0, 0, 0, 0, 0, NULL, NULL, wc.hInstance, NULL);
    }
  }
  Swap swap = {&s, download + L"\\" + Wide(kPackageFolder) + L"\\pac", L"bn.mra", package[1]};
  void (*act)(void *) = NULL;
  void *actArg = NULL;
  if (sc.setup == kHeldForAMoment) act = StartLettingGo, actArg = &lettingGo;
  if (sc.setup == kSwapped) act = SwapFile, actArg = &swap;

  const Tree installBefore = TreeOf(s.Path(install)), otherBefore = TreeOf(s.Path(other));
  const Run run = RunUpdater(updater, cwd, sc.answers, shots, std::to_string(number), act, actArg);
  if (lettingGo.thread) {
    LeaveCriticalSection(&g_lock);
    WaitForSingleObject(lettingGo.thread, INFINITE);
    EnterCriticalSection(&g_lock);
    CloseHandle(lettingGo.thread);
  } else if (lettingGo.held != INVALID_HANDLE_VALUE) {
    CloseTracked(lettingGo.held);
  }
  if (window) DestroyWindow(window);
  if (mutex) CloseHandle(mutex);

  // What the installation should hold: as before, the package's files for
  // the old where the outcome says, the saves gone unless nothing changed.
  Tree should = installBefore;
  for (int i = 0; i < kPackageFileCount; ++i) {
    const bool isNew = sc.outcome == kUpdated || (sc.outcome == kAllButIni && i != 0);
    if (isNew) should[Wide(kPackageFiles[i].target)] = "file " + package[i];
  }
  if (sc.outcome != kUnchanged)
    for (auto i = should.begin(); i != should.end();) i = IsSave(i->first) ? should.erase(i) : std::next(i);
  Tree is = TreeOf(s.Path(install));
  if (sc.setup == kManySaves) {
    // The purge lists at most kSaveListCapacity saves a run: of
    // kManySaveCount, kSavesLeft stay, whichever the folder lists last.
    int leftSaves = 0;
    for (auto i = is.begin(); i != is.end();) {
      const bool save = IsSave(i->first);
      leftSaves += save;
      i = save ? is.erase(i) : std::next(i);
    }
    if (leftSaves != kSavesLeft)
      result.found = std::to_string(leftSaves) + " saves left, not " + std::to_string(kSavesLeft);
  }
  Labels labels;
  for (int i = 0; i < kPackageFileCount; ++i) {
    labels[package[i]] = "the package's " + std::string(kPackageFiles[i].target) + " (" + std::to_string(package[i].size()) + " bytes)";
    if (old[i]) labels[old[i]] = "the old " + std::string(kPackageFiles[i].target) + " (" + std::to_string(strlen(old[i])) + " bytes)";
  }
  labels["save"] = "a save";
  labels["keep"] = "the file that is no save";
  const std::string installDiffers = Differences(is, should, labels),
                    otherDiffers = Differences(TreeOf(s.Path(other)), otherBefore, labels);

  if (run.boxes != sc.boxes) {
    result.found = "boxes seen: " + Kinds(run.boxes) + "; expected: " + Kinds(sc.boxes);
  } else if (run.exit != 0 || run.timedOut) {
    result.found = run.timedOut ? "no end within 60 s" : "exit code " + std::to_string(run.exit);
  } else if (!installDiffers.empty()) {
    result.found += (result.found.empty() ? "" : "; ") + installDiffers;
  }
  if (!otherDiffers.empty()) result.found += (result.found.empty() ? "" : "; ") + ("outside the game: " + otherDiffers);
  result.verdict = result.found.empty() ? kOk : kDiffers;
  if (victim != INVALID_HANDLE_VALUE) {
    // The kit's own read-only file, made writable through the handle it was
    // made with, so that its names go.
    FILE_BASIC_INFO clear;
    memset(&clear, 0, sizeof clear);
    clear.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(victim, FileBasicInfo, &clear, sizeof clear);
    CloseTracked(victim);
  }
  s.Remove(left);
  LeaveCriticalSection(&g_lock);
  return result;
}

// Cuts text into lines within width, at spaces.
std::vector<std::string> Lines(const std::string &text, size_t width) {
  std::vector<std::string> out;
  std::string line;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    from = to + 1;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

void PrintWrapped(const std::string &indent, const std::string &text) {
  bool first = true;
  for (const std::string &line : Lines(text, kReportWidth - indent.size() - 2)) {
    printf("%s%s%s\n", indent.c_str(), first ? "" : "  ", line.c_str());
    first = false;
  }
}

}  // namespace

// ---- what the report names: the system, the releases, the updater's bytes ----

struct Version {
  bool known = false;
  unsigned n[4] = {0, 0, 0, 0};
  std::string Text() const {
    if (!known) return "none";
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." + std::to_string(n[3]);
  }
  bool operator==(const Version &o) const { return known == o.known && std::equal(n, n + 4, o.n); }
};

Version KitVersion() {
  Version v;
  const unsigned n[4] = {MIRAST_VERSION_NUMBERS};
  std::copy(n, n + 4, v.n);
  v.known = true;
  return v;
}

// The file version of an executable's version record.
Version FileVersion(const std::wstring &path) {
  Version v;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (!size) return v;
  std::vector<char> data(size);
  VS_FIXEDFILEINFO *info = NULL;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, &data[0]) ||
      !VerQueryValueW(&data[0], L"\\", (void **)&info, &length) || length < sizeof *info || info->dwSignature != 0xFEEF04BD)
    return v;
  v.n[0] = HIWORD(info->dwFileVersionMS);
  v.n[1] = LOWORD(info->dwFileVersionMS);
  v.n[2] = HIWORD(info->dwFileVersionLS);
  v.n[3] = LOWORD(info->dwFileVersionLS);
  v.known = true;
  return v;
}

// The SHA-256 of the bytes of the open file, from its start; "" on failure.
std::string Sha256(HANDLE file) {
  BCRYPT_ALG_HANDLE alg = NULL;
  BCRYPT_HASH_HANDLE hash = NULL;
  std::string out;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, NULL, 0) < 0) return out;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  bool ok = BCryptCreateHash(alg, &hash, NULL, 0, NULL, 0, 0) >= 0 && SetFilePointerEx(file, zero, NULL, FILE_BEGIN);
  char block[65536];
  DWORD got = 0;
  while (ok && (ok = ReadFile(file, block, sizeof block, &got, NULL) != 0) && got)
    ok = BCryptHashData(hash, (PUCHAR)block, got, 0) >= 0;
  unsigned char digest[32];
  if (ok && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0) out = Hex(std::string((const char *)digest, 32));
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  return out;
}

// The Windows version as the system itself gives it (GetVersionEx answers
// a program without a manifest with an older one), and Wine's under Wine.
std::string WindowsVersion() {
  typedef LONG(WINAPI * GetVersionFn)(OSVERSIONINFOW *);
  typedef const char *(CDECL * WineVersionFn)(void);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  GetVersionFn get = (GetVersionFn)(void *)GetProcAddress(ntdll, "RtlGetVersion");
  WineVersionFn wine = (WineVersionFn)(void *)GetProcAddress(ntdll, "wine_get_version");
  OSVERSIONINFOW v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  std::string out = "unknown";
  if (get && get(&v) == 0)
    out = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." + std::to_string(v.dwBuildNumber);
  if (wine) out += std::string(" (Wine ") + wine() + ")";
  return out;
}

// A path as Windows takes it, made full: forward slashes, relative, "..".
std::wstring Full(const std::wstring &path) {
  wchar_t buf[2048];
  const DWORD n = GetFullPathNameW(path.c_str(), 2048, buf, NULL);
  return n && n < 2048 ? std::wstring(buf, n) : path;
}

void Usage(FILE *to) {
  fprintf(to,
          "usage: scenarios [--updater PATH] [--tsv FILE] [--shots DIR] [--only NAME]\n"
          "\n"
          "Runs the updater's scenarios against a release's Updater.exe, each in a scratch\n"
          "installation of its own; the tester's game, key and files are left as they were.\n"
          "\n"
          "  --updater PATH  the release's Updater.exe, its data beside it (default: the one\n"
          "                  in the release's folder beside qa\\)\n"
          "  --tsv FILE      also write the results, tab-separated, to FILE\n"
          "  --shots DIR     save a picture of every box in DIR (BMP)\n"
          "  --only NAME     run the scenario NAME alone\n"
          "  --help          this text\n"
          "\n"
          "Scenarios:\n");
  for (const Scenario &sc : Table()) fprintf(to, "  %s\n", sc.name);
}

int main() {
  std::wstring updater, tsvPath, shots;
  std::string only;
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--updater" && i + 1 < argc) updater = argv[++i];
    else if (a == L"--tsv" && i + 1 < argc) tsvPath = argv[++i];
    else if (a == L"--shots" && i + 1 < argc) shots = argv[++i];
    else if (a == L"--only" && i + 1 < argc) only = Utf8(argv[++i]);
    else if (a == L"--help" || a == L"-h" || a == L"/?") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (!only.empty() && std::none_of(Table().begin(), Table().end(),
                                    [&](const Scenario &sc) { return only == sc.name; })) {
    fprintf(stderr, "scenarios: no scenario is named \"%s\"; nothing done (--help lists them)\n", only.c_str());
    return 2;
  }
  InitializeCriticalSection(&g_lock);
  // One kit at a time: each sets the game's key, and puts back what a
  // stopped one saved.
  HANDLE kit = CreateMutexA(NULL, FALSE, "MIRAST_Scenarios");
  if (!kit || GetLastError() == ERROR_ALREADY_EXISTS) {
    fprintf(stderr, "scenarios: another kit is running; wait for it to end\n");
    return 2;
  }
  Held temp;
  if (!OpenTemp(&temp)) {
    fprintf(stderr, "scenarios: cannot open the temporary folder (%s); nothing done\n", ErrorText(GetLastError()).c_str());
    return 2;
  }
  g_temp = &temp;
  // A kit stopped midway left the tester's key in its backup: put it back first.
  switch (PutBackLeftover()) {
    case kNoLeftover:
      break;
    case kPutBack:
      printf("scenarios: what a kit that was stopped had saved is back, and its folder gone\n");
      break;
    case kLeftoverUnreadable:
      return 2;
  }
  HANDLE guard = OpenMutexA(SYNCHRONIZE, FALSE, UpdaterMutexName);
  if (guard) {
    CloseHandle(guard);
    fprintf(stderr, "scenarios: an updater is running; end it first\n");
    return 2;
  }
  GameKey tester;
  if (!ReadGameKey(&tester)) {
    fprintf(stderr, "scenarios: the game's key HKCU\\%s cannot be read whole; nothing done\n", RegistryKeyPath);
    return 2;
  }
  const std::string testersDir = TestersDir(tester);
  if (!testersDir.empty()) {
    char name[600];
    if (MakeInstanceName(testersDir.c_str(), name, sizeof name) == 0 && ProbeGameInstance(name) != 0) {
      fprintf(stderr, "scenarios: the game is running; end it first\n");
      return 2;
    }
  }
  if (updater.empty()) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring folder(self, n);
    folder = folder.substr(0, folder.rfind(L'\\'));             // qa
    folder = folder.substr(0, folder.rfind(L'\\'));             // the release's OUT_DIR
    std::string version = TargetVersion;  // Tolvane_101 for 1.01, as a release names its folder
    version.erase(std::remove(version.begin(), version.end(), '.'), version.end());
    updater = folder + L"\\" + Wide(GameTitle) + L"_" + Wide(version.c_str()) + L"\\Updater.exe";
  }
  updater = Full(updater);
  const Version kitVersion = KitVersion(), updaterVersion = FileVersion(updater);
  if (GetFileAttributesW(updater.c_str()) != INVALID_FILE_ATTRIBUTES && !(updaterVersion == kitVersion)) {
    fprintf(stderr,
            "scenarios: this kit is of release %s and %s of %s: run the kit of the updater's own release (the qa\\ "
            "beside it); nothing done\n",
            kitVersion.Text().c_str(), Utf8(updater).c_str(),
            updaterVersion.known ? updaterVersion.Text().c_str() : "none (it carries no version record)");
    return 2;
  }
  // The release's own Updater.exe, run where it is, held so that no other
  // program writes, renames or replaces it while the kit runs it.
  HANDLE updaterHeld = CreateFileW(updater.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (updaterHeld == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "scenarios: no %s (%s); name it with --updater\n", Utf8(updater).c_str(),
            ErrorText(GetLastError()).c_str());
    return 2;
  }
  const std::string updaterSha = Sha256(updaterHeld);
  // The reports, refused now rather than lost at the end.
  HANDLE tsv = INVALID_HANDLE_VALUE;
  if (!tsvPath.empty()) {
    tsvPath = Full(tsvPath);
    tsv = CreateFileW(tsvPath.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (tsv == INVALID_HANDLE_VALUE) {
      fprintf(stderr, "scenarios: cannot write the report %s (%s); nothing done\n", Utf8(tsvPath).c_str(),
              ErrorText(GetLastError()).c_str());
      return 2;
    }
  }
  if (!shots.empty()) {
    shots = Full(shots);
    MakeFolders(shots);
    std::wstring probe;
    HANDLE p = INVALID_HANDLE_VALUE;
    if (RandomName(&probe))
      p = CreateFileW((shots + L"\\mirast-" + probe + L".tmp").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (p == INVALID_HANDLE_VALUE) {
      fprintf(stderr, "scenarios: cannot write pictures in %s (%s); nothing done\n", Utf8(shots).c_str(),
              ErrorText(GetLastError()).c_str());
      if (tsv != INVALID_HANDLE_VALUE) CloseHandle(tsv);
      return 2;
    }
    CloseHandle(p);
  }
  // The package: the release's own data beside Updater.exe, or files of our own.
  const std::wstring release = updater.substr(0, updater.rfind(L'\\'));
  std::vector<std::string> package;
  bool fromRelease = true;
  for (int i = 0; i < kPackageFileCount; ++i) {
    std::string bytes;
    if (!ReadWhole(release + L"\\" + Wide(kPackageFiles[i].source), &bytes)) {
      bytes = std::string("new ") + kPackageFiles[i].target;
      fromRelease = false;
    }
    package.push_back(bytes);
  }

  // The kit's folder, named in the backup before it exists, so that a kit
  // stopped at any point leaves nothing the next one does not find.
  std::wstring name;
  if (!RandomName(&name)) {
    fprintf(stderr, "scenarios: the system gives no random name; nothing done\n");
    return 2;
  }
  name = kFolderPrefix + name;
  g_job = CreateJobObjectW(NULL, NULL);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!g_job || !SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    fprintf(stderr, "scenarios: cannot make a job for the updater (%s); nothing done\n", ErrorText(GetLastError()).c_str());
    return 2;
  }
  SetConsoleCtrlHandler(OnStop, TRUE);
  // The backup and the folder it names, as one step to a stop.
  EnterCriticalSection(&g_lock);
  if (!WriteBackup(name, Encode(tester))) return 2;
  g_saved = Encode(tester);
  Held root;
  if (!MakeHeld(temp, name, &root, DELETE)) {
    fprintf(stderr, "scenarios: cannot make a new folder %s (%s); nothing done\n", Utf8(temp.path + L"\\" + name).c_str(),
            ErrorText(GetLastError()).c_str());
    DeleteBackup();
    g_saved.clear();
    LeaveCriticalSection(&g_lock);
    return 2;
  }
  Track(root.handle);
  g_root = &root;
  LeaveCriticalSection(&g_lock);

  printf("Scenarios of the updater, against %s\n", Utf8(updater).c_str());
  PrintWrapped("  ", "release " + updaterVersion.Text() + ", SHA-256 " + updaterSha + "; this kit's release " +
                         kitVersion.Text() + "; Windows " + WindowsVersion());
  PrintWrapped("  ", fromRelease ? "package: the data beside it, " + Utf8(release) + "\\" + kPackageFolder
                                 : "package: the kit's own files (no data beside it: the release's scenarios skipped)");
  std::vector<Result> results;
  std::vector<std::string> left;
  bool stop = false, keyTrouble = false;
  int number = 0;
  for (const Scenario &sc : Table()) {
    ++number;
    if (!only.empty() && only != sc.name) continue;
    if (sc.NeedsRelease() && !fromRelease) {
      results.push_back({&sc, kSkipped, "needs a release's Updater.exe and its data"});
    } else {
      results.push_back(RunScenario(sc, number, updater, package, shots, root, &left, &stop));
      EnterCriticalSection(&g_lock);
      if (!RestoreGameKey(tester)) keyTrouble = true;
      LeaveCriticalSection(&g_lock);
    }
    if (stop) {
      fprintf(stderr,
              "scenarios: %s: another program is at work in the kit's folder; stopped, nothing of it followed\n",
              results.back().found.c_str());
      results.pop_back();
      break;
    }
    const Result &r = results.back();
    char verdict[16];
    snprintf(verdict, sizeof verdict, "%-9s", kVerdictNames[r.verdict]);
    PrintWrapped("  ", verdict + std::string(sc.name) + (r.verdict == kOk ? "" : ": " + r.found));
  }
  EnterCriticalSection(&g_lock);
  const bool restored = PutBack(Encode(tester), &left);
  LeaveCriticalSection(&g_lock);
  CloseHandle(updaterHeld);
  if (!restored) {
    fprintf(stderr, "%s", KeptBackup().c_str());
    return 2;
  }
  if (keyTrouble)
    fprintf(stderr, "scenarios: a part of the game's key could not be put back after a scenario; it is now as it was\n");
  if (!left.empty()) {
    fprintf(stderr, "scenarios: left in %s, as another program put them there:\n", Utf8(temp.path).c_str());
    for (const std::string &l : left) fprintf(stderr, "  %s\n", l.c_str());
  }
  if (stop) return 2;
  int differ = 0, skipped = 0;
  for (const Result &r : results) {
    differ += r.verdict == kDiffers;
    skipped += r.verdict == kSkipped;
  }
  printf("\n%d scenarios: %d differ, %d skipped; %s\n", (int)results.size() - skipped, differ, skipped,
         differ ? "FAILED" : "all as expected");
  if (differ) {
    printf("\nWhat the differences mean:\n");
    for (const Result &r : results)
      if (r.verdict == kDiffers) {
        PrintWrapped("  ", r.scenario->name);
        PrintWrapped("    ", std::string("for a player: ") + r.scenario->meaning);
        PrintWrapped("    ", "stops a release: yes");
      }
  }
  if (tsv != INVALID_HANDLE_VALUE) {
    std::string text = "windows\t" + WindowsVersion() + "\nkit\t" + kitVersion.Text() + "\nupdater\t" + Utf8(updater) +
                       "\nupdater version\t" + updaterVersion.Text() + "\nupdater sha256\t" + updaterSha + "\n\n" +
                       "scenario\tverdict\tfound\tfor a player\n";
    for (const Result &r : results)
      text += std::string(r.scenario->name) + "\t" + kVerdictNames[r.verdict] + "\t" + r.found + "\t" +
              r.scenario->meaning + "\n";
    DWORD wrote = 0;
    if (!WriteFile(tsv, text.data(), (DWORD)text.size(), &wrote, NULL) || wrote != text.size() || !FlushFileBuffers(tsv)) {
      fprintf(stderr, "scenarios: the report %s could not be written whole (%s)\n", Utf8(tsvPath).c_str(),
              ErrorText(GetLastError()).c_str());
      CloseHandle(tsv);
      return 2;
    }
    CloseHandle(tsv);
  }
  return differ ? 1 : 0;
}
