// The QA kit: runs the updater's scenarios against a real Updater.exe on a
// real Windows, each in a scratch installation of its own, reads every box
// back as the player sees it, answers it, keeps its picture, checks the
// disk, and reports what each difference means for a player.
//
//   scenarios [--updater PATH] [--tsv FILE] [--shots DIR] [--only NAME]
//
// Updater.exe is the release's, in the folder beside qa\ (..\Tolvane_101),
// unless named. The tester's own Dir value is written to a file before any
// scenario sets its own, and put back after each; a kit killed midway puts
// it back on its next start. It refuses to run while an updater or the
// game runs, and never touches the folder the tester's Dir names.
#include <windows.h>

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

namespace {

const size_t kReportWidth = 120;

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

// The name of the box a player saw, or "unknown".
std::string NameOf(const std::wstring &caption, const std::wstring &text) {
  for (const Expected &e : Boxes())
    if (FromCp932(e.caption) == caption && FromCp932(e.text) == text) return e.name;
  return "unknown";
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
  kManySaves,            // 8200 saves: all but 8 deleted, the file that is none kept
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

// ---- files and the registry ----

bool WriteWhole(const std::wstring &path, const std::string &bytes, DWORD disposition = CREATE_ALWAYS) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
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

void MakeFolders(const std::wstring &path) {
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), NULL);
  CreateDirectoryW(path.c_str(), NULL);
}

// Removes a folder and what it holds; a link or junction, at the top or
// below, is removed itself, never what it leads to.
void RemoveTree(const std::wstring &folder) {
  // The entry as its folder lists it: Wine gives a link's attributes so,
  // not by its name.
  WIN32_FIND_DATAW entry;
  HANDLE e = FindFirstFileW(folder.c_str(), &entry);
  if (e == INVALID_HANDLE_VALUE) return;
  FindClose(e);
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!RemoveDirectoryW(folder.c_str())) DeleteFileW(folder.c_str());
    return;
  }
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &d);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = d.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);  // a link or junction: only itself
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(f, &d));
    FindClose(f);
  }
  RemoveDirectoryW(folder.c_str());
}

std::wstring Wide(const char *ascii) { return FromCp932(ascii); }

// The tester's own Dir: its type and bytes, or that there was none.
struct DirValue {
  bool keyThere = false, valueThere = false;
  DWORD type = 0;
  std::string bytes;
};

DirValue ReadDir() {
  DirValue v;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RegistryKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return v;
  v.keyThere = true;
  char data[4096];
  DWORD size = sizeof data;
  if (RegQueryValueExA(key, InstallDirValueName, NULL, &v.type, (BYTE *)data, &size) == ERROR_SUCCESS) {
    v.valueThere = true;
    v.bytes.assign(data, size);
  }
  RegCloseKey(key);
  return v;
}

// What a scenario needs: no key, a key without Dir, or Dir naming folder.
void SetDir(bool key, const std::string *dir) {
  RegDeleteKeyA(HKEY_CURRENT_USER, RegistryKeyPath);
  if (!key) return;
  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RegistryKeyPath, 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL) != ERROR_SUCCESS)
    return;
  if (dir) RegSetValueExA(k, InstallDirValueName, 0, REG_SZ, (const BYTE *)dir->c_str(), (DWORD)dir->size() + 1);
  RegCloseKey(k);
}

void RestoreDir(const DirValue &v) {
  RegDeleteKeyA(HKEY_CURRENT_USER, RegistryKeyPath);
  if (!v.keyThere) return;
  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RegistryKeyPath, 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL) != ERROR_SUCCESS)
    return;
  if (v.valueThere)
    RegSetValueExA(k, InstallDirValueName, 0, v.type, (const BYTE *)v.bytes.data(), (DWORD)v.bytes.size());
  RegCloseKey(k);
}

// The backup: "none", "key", or "value TYPE HEX", whole or not at all.
std::string Encode(const DirValue &v) {
  if (!v.keyThere) return "none";
  if (!v.valueThere) return "key";
  std::string out = "value " + std::to_string(v.type) + " ";
  static const char digits[] = "0123456789abcdef";
  for (unsigned char c : v.bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Decode(const std::string &s, DirValue *v) {
  *v = DirValue();
  if (s == "none") return true;
  v->keyThere = true;
  if (s == "key") return true;
  unsigned long type = 0;
  char hex[8200];
  if (sscanf(s.c_str(), "value %lu %8199s", &type, hex) != 2 || strlen(hex) % 2) return false;
  v->valueThere = true;
  v->type = type;
  for (size_t i = 0; hex[i]; i += 2) {
    unsigned byte = 0;
    sscanf(hex + i, "%2x", &byte);
    v->bytes += (char)byte;
  }
  return true;
}

std::wstring TempFolder() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, buf);
  std::wstring t(buf, n);
  if (!t.empty() && t.back() == L'\\') t.pop_back();
  return t + L"\\mirast-scenarios";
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
  if (!CreateProcessW(exe.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, cwd.c_str(), &si, &pi)) {
    run.boxes.push_back("not started");
    return run;
  }
  size_t next = 0;
  const DWORD started = GetTickCount();
  HWND last = NULL;
  while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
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
  CloseHandle((HANDLE)held);
  return 0;
}

struct LettingGo {
  HANDLE held, thread;
};

void StartLettingGo(void *arg) {
  LettingGo *l = (LettingGo *)arg;
  if (l->held != INVALID_HANDLE_VALUE) l->thread = CreateThread(NULL, 0, LetGoLater, l->held, 0, NULL);
}

// Another program puts its own bytes, as many, in place of a package file.
struct Swap {
  std::wstring path;
  std::string bytes;
};

void SwapFile(void *arg) {
  const Swap *s = (const Swap *)arg;
  std::string other = s->bytes;
  for (char &c : other) c ^= 0x5A;
  const std::wstring fresh = s->path + L".new";
  if (WriteWhole(fresh, other)) MoveFileExW(fresh.c_str(), s->path.c_str(), MOVEFILE_REPLACE_EXISTING);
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

// What differs between what a tree is and what it should be, in a few words.
std::string Differences(const Tree &is, const Tree &should) {
  std::string out;
  int more = 0;
  auto note = [&](const std::wstring &key, const char *what) {
    if (out.size() > 200) {
      ++more;
      return;
    }
    out += (out.empty() ? "" : ", ") + Utf8(key) + " " + what;
  };
  for (const auto &e : should) {
    auto i = is.find(e.first);
    if (i == is.end()) note(e.first, "missing");
    else if (i->second != e.second) note(e.first, "not what it should be");
  }
  for (const auto &e : is)
    if (!should.count(e.first)) note(e.first, "there");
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

std::string Joined(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
  return out.empty() ? "none" : out;
}

Result RunScenario(const Scenario &sc, int number, const std::wstring &updater,
                   const std::vector<std::string> &package, const std::wstring &shots) {
  Result result = {&sc, kOk, ""};
  const std::wstring scratch = TempFolder() + L"\\" + std::to_wstring(number);
  MakeFolders(scratch);
  const std::wstring install = scratch + L"\\Games\\Tolvane\\";
  const std::wstring download = scratch + L"\\dl";
  const std::wstring other = scratch + L"\\Games\\other";  // another program's folder
  const char *old[kPackageFileCount] = {"old ini", "old bn", 0};
  for (int i = 0; i < kPackageFileCount; ++i) {
    const std::wstring target = install + Wide(kPackageFiles[i].target);
    MakeFolders(target.substr(0, target.rfind(L'\\')));
    if (old[i] && !(i == 0 && sc.setup == kNoIni)) WriteWhole(target, old[i]);
    if (i + 1 == kPackageFileCount && sc.setup == kPackageShort) continue;
    const std::wstring source = download + L"\\" + Wide(kPackageFiles[i].source);
    MakeFolders(source.substr(0, source.rfind(L'\\')));
    std::string bytes = package[i];
    if (i == 1 && sc.setup == kDamaged && !bytes.empty()) bytes[bytes.size() / 2] ^= 1;
    if (i == 1 && sc.setup == kCutShort && !bytes.empty()) bytes.pop_back();
    WriteWhole(source, bytes);
  }
  MakeFolders(install + L"save");
  WriteWhole(install + L"save\\save01.sd", "save");
  WriteWhole(install + L"save\\SAVE02.SD", "save");
  WriteWhole(install + L"save\\config.dat", "keep");  // no save: kept
  MakeFolders(other + L"\\save");
  WriteWhole(other + L"\\save\\theirs.sd", "their save");
  if (sc.setup == kManySaves) {
    for (int i = 0; i < 8198; ++i) {
      wchar_t name[32];
      swprintf(name, 32, L"save\\s%05d.sd", i);
      WriteWhole(install + name, "");
    }
  }
  if (sc.setup == kReadOnlyTarget)
    SetFileAttributesW((install + Wide(kPackageFiles[0].target)).c_str(), FILE_ATTRIBUTE_READONLY);
  if (sc.setup == kLinksAtTemporaries) {
    for (int i = 0; i < kPackageFileCount && result.verdict != kSkipped; ++i) {
      const std::wstring victim = other + L"\\victim" + std::to_wstring(i);
      WriteWhole(victim, "the other program's own " + std::to_string(i));
      if (i == 1) SetFileAttributesW(victim.c_str(), FILE_ATTRIBUTE_READONLY);
      if (!CreateHardLinkW((install + Wide(kPackageFiles[i].temporary)).c_str(), victim.c_str(), NULL))
        result = {&sc, kSkipped, "this system makes no hard link here"};
    }
  }
  if (sc.setup == kSaveALink) {
    const std::wstring theirs = other + L"\\moved";
    if (!MoveFileW((install + L"save").c_str(), theirs.c_str()) || !MakeJunction(install + L"save", theirs))
      result = {&sc, kSkipped, "this system makes no junction here"};
  }
  if (result.verdict == kSkipped) {
    RemoveTree(scratch);
    return result;
  }
  std::string dir;
  {
    char buf[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, install.c_str(), -1, buf, sizeof buf, NULL, NULL);
    dir = buf;
  }
  SetDir(sc.setup != kNoKey, (sc.setup == kNoKey || sc.setup == kNoValue) ? 0 : &dir);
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
  LettingGo lettingGo = {INVALID_HANDLE_VALUE, NULL};
  if (sc.setup == kHeldForGood || sc.setup == kHeldForAMoment)
    lettingGo.held = CreateFileW((install + Wide(kPackageFiles[0].target)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 NULL, OPEN_EXISTING, 0, NULL);
  CopyFileW(updater.c_str(), (download + L"\\Updater.exe").c_str(), FALSE);
  std::wstring cwd = download;
  if (sc.setup == kNoData) MakeFolders(cwd = scratch + L"\\elsewhere");
  Swap swap = {download + L"\\" + Wide(kPackageFiles[1].source), package[1]};
  void (*act)(void *) = NULL;
  void *actArg = NULL;
  if (sc.setup == kHeldForAMoment) act = StartLettingGo, actArg = &lettingGo;
  if (sc.setup == kSwapped) act = SwapFile, actArg = &swap;

  const Tree installBefore = TreeOf(install), otherBefore = TreeOf(other);
  const Run run = RunUpdater(download + L"\\Updater.exe", cwd, sc.answers, shots, std::to_string(number), act, actArg);
  if (lettingGo.thread) {
    WaitForSingleObject(lettingGo.thread, INFINITE);
    CloseHandle(lettingGo.thread);
  } else if (lettingGo.held != INVALID_HANDLE_VALUE) {
    CloseHandle(lettingGo.held);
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
  Tree is = TreeOf(install);
  if (sc.setup == kManySaves) {
    // The purge lists at most 8192 saves a run: of 8200, 8 stay, whichever
    // the folder lists last.
    int left = 0;
    for (auto i = is.begin(); i != is.end();) {
      const bool save = IsSave(i->first);
      left += save;
      i = save ? is.erase(i) : std::next(i);
    }
    if (left != 8) result.found = std::to_string(left) + " saves left, not 8";
  }
  const std::string installDiffers = Differences(is, should), otherDiffers = Differences(TreeOf(other), otherBefore);

  if (run.boxes != sc.boxes) {
    result.found = "boxes " + Joined(run.boxes) + ", expected " + Joined(sc.boxes);
  } else if (run.exit != 0 || run.timedOut) {
    result.found = run.timedOut ? "no end within 60 s" : "exit code " + std::to_string(run.exit);
  } else if (!installDiffers.empty()) {
    result.found += (result.found.empty() ? "" : "; ") + installDiffers;
  }
  if (!otherDiffers.empty()) result.found += (result.found.empty() ? "" : "; ") + ("outside the game: " + otherDiffers);
  result.verdict = result.found.empty() ? kOk : kDiffers;
  RemoveTree(scratch);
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

int main(int argc, char **argv) {
  std::wstring updater, tsvPath, shots;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--updater" && i + 1 < argc) updater = FromCp932(argv[++i]);
    else if (a == "--tsv" && i + 1 < argc) tsvPath = FromCp932(argv[++i]);
    else if (a == "--shots" && i + 1 < argc) shots = FromCp932(argv[++i]);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else {
      fprintf(stderr, "usage: scenarios [--updater PATH] [--tsv FILE] [--shots DIR] [--only NAME]\n");
      return 2;
    }
  }
  if (!only.empty() && std::none_of(Table().begin(), Table().end(),
                                    [&](const Scenario &sc) { return only == sc.name; })) {
    fprintf(stderr, "scenarios: no scenario is named \"%s\"; nothing done\n", only.c_str());
    return 2;
  }
  // One kit at a time: each clears the scenarios' folder and sets Dir,
  // and puts back the Dir a stopped one saved.
  HANDLE kit = CreateMutexA(NULL, FALSE, "MIRAST_Scenarios");
  if (!kit || GetLastError() == ERROR_ALREADY_EXISTS) {
    fprintf(stderr, "scenarios: another kit is running; wait for it to end\n");
    return 2;
  }
  // A kit killed midway left the tester's Dir in its backup: put it back first.
  const std::wstring backup = TempFolder() + L"-dir.txt";
  std::string saved;
  if (ReadWhole(backup, &saved)) {
    DirValue v;
    if (!Decode(saved, &v)) {
      fprintf(stderr, "scenarios: the saved Dir value in %s cannot be read; nothing done\n", Utf8(backup).c_str());
      return 2;
    }
    RestoreDir(v);
    DeleteFileW(backup.c_str());
    printf("scenarios: the Dir value a run that was stopped had saved is back\n");
  }
  HANDLE guard = OpenMutexA(SYNCHRONIZE, FALSE, UpdaterMutexName);
  if (guard) {
    CloseHandle(guard);
    fprintf(stderr, "scenarios: an updater is running; end it first\n");
    return 2;
  }
  const DirValue tester = ReadDir();
  if (tester.valueThere) {
    char name[600];
    std::string dir = tester.bytes;
    dir.resize(strnlen(dir.c_str(), dir.size()));
    if (MakeInstanceName(dir.c_str(), name, sizeof name) == 0 && ProbeGameInstance(name) != 0) {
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
  if (GetFileAttributesW(updater.c_str()) == INVALID_FILE_ATTRIBUTES) {
    fprintf(stderr, "scenarios: no %s; name it with --updater\n", Utf8(updater).c_str());
    return 2;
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
  // New, as the folder the scenarios make theirs in: a kit stopped midway
  // left its folder behind, which goes first.
  RemoveTree(TempFolder());
  if (!CreateDirectoryW(TempFolder().c_str(), NULL)) {
    fprintf(stderr, "scenarios: cannot make a new folder %s; nothing done\n", Utf8(TempFolder()).c_str());
    return 2;
  }
  if (!WriteWhole(backup, Encode(tester), CREATE_NEW)) {
    RemoveDirectoryW(TempFolder().c_str());
    fprintf(stderr, "scenarios: cannot save the Dir value in %s; nothing done\n", Utf8(backup).c_str());
    return 2;
  }
  if (!shots.empty()) MakeFolders(shots);
  printf("Scenarios of the updater, against %s\n", Utf8(updater).c_str());
  std::vector<Result> results;
  int number = 0;
  for (const Scenario &sc : Table()) {
    ++number;
    if (!only.empty() && only != sc.name) continue;
    if (sc.NeedsRelease() && !fromRelease) {
      results.push_back({&sc, kSkipped, "needs a release's Updater.exe and its data"});
    } else {
      results.push_back(RunScenario(sc, number, updater, package, shots));
      RestoreDir(tester);
    }
    const Result &r = results.back();
    char verdict[16];
    snprintf(verdict, sizeof verdict, "%-9s", kVerdictNames[r.verdict]);
    PrintWrapped("  ", verdict + std::string(sc.name) + (r.verdict == kOk ? "" : ": " + r.found));
  }
  RestoreDir(tester);
  DeleteFileW(backup.c_str());
  RemoveTree(TempFolder());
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
  if (!tsvPath.empty()) {
    std::string tsv = "scenario\tverdict\tfound\tfor a player\n";
    for (const Result &r : results)
      tsv += std::string(r.scenario->name) + "\t" + kVerdictNames[r.verdict] + "\t" + r.found + "\t" +
             r.scenario->meaning + "\n";
    WriteWhole(tsvPath, tsv);
  }
  return differ ? 1 : 0;
}
