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

#include <algorithm>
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

enum Setup : unsigned {
  kNoKey = 1,           // no game key in the registry
  kNoValue = 2,         // the key without Dir
  kNoIni = 4,           // the installation without inst.ini
  kGameRuns = 8,        // the game's mutex and window held by the kit
  kReadOnlyTarget = 16,  // inst.ini read-only
  kPackageShort = 32,   // the package without its last file
  kNoData = 64,         // run from a folder without data
  kHeldForGood = 128,   // inst.ini held open, without delete sharing, for the whole run
  kHeldForAMoment = 256,  // the same, let go 2 s after the run starts
  kDamaged = 512,       // one byte of pac\bn.mra changed: a release refuses it after the questions
  kCutShort = 1024,     // pac\bn.mra a byte short: a release refuses it before them
  kManySaves = 2048,    // 8200 saves and a file that is none: all but 8 deleted, the other kept
};
enum Outcome { kUpdated, kUnchanged, kAllButIni };

struct Scenario {
  const char *name;
  unsigned setup;
  const char *answers;
  std::vector<std::string> boxes;
  Outcome outcome;
  const char *meaning;  // for a player, when it differs
  bool needsRelease = false;  // a release's Updater.exe and its data: a build with their manifest
};

const std::vector<Scenario> &Table() {
  static const std::vector<Scenario> table = {
      {"typical", 0, "YY", {"confirm1", "confirm2", "success"}, kUpdated,
       "the update itself does not work: no player is updated"},
      {"no at the first question", 0, "N", {"confirm1", "cancel"}, kUnchanged,
       "a No could change the installation"},
      {"no at the second question", 0, "YN", {"confirm1", "confirm2", "cancel"}, kUnchanged,
       "a No could change the installation"},
      {"no game key", kNoKey, "", {"error1"}, kUnchanged, "a player without the game could see the wrong box"},
      {"no Dir value", kNoValue, "", {"error2"}, kUnchanged, "a broken installation could see the wrong box"},
      {"no inst.ini", kNoIni, "", {"error3"}, kUnchanged, "a broken installation could be written into"},
      {"the game running", kGameRuns, "", {"running"}, kUnchanged,
       "the update could run while the game has its files open"},
      {"a read-only target", kReadOnlyTarget, "YY", {"confirm1", "confirm2", "copyfail"}, kAllButIni,
       "a file that cannot be replaced could be reported as updated, or lost"},
      {"a package file missing", kPackageShort, "YY", {"incomplete"}, kUnchanged,
       "an incomplete download could be installed"},
      {"no data beside the updater", kNoData, "YY", {"incomplete"}, kUnchanged,
       "an updater started from elsewhere could install what it finds"},
      {"a target held for good", kHeldForGood, "YY", {"confirm1", "confirm2", "copyfail"}, kAllButIni,
       "a file a scanner holds could be lost, or the run never end"},
      {"a target held for a moment", kHeldForAMoment, "YY", {"confirm1", "confirm2", "success"}, kUpdated,
       "a scanner's moment could fail the update"},
      {"a damaged package", kDamaged, "YY", {"confirm1", "confirm2", "incomplete"}, kUnchanged,
       "a damaged download could be installed", true},
      {"a package cut short", kCutShort, "YY", {"incomplete"}, kUnchanged,
       "a download cut short could be installed", true},
      {"more saves than the purge lists", kManySaves, "YY", {"confirm1", "confirm2", "success"}, kUpdated,
       "a player with many saves could keep them all, or lose a file that is no save"},
  };
  return table;
}

// ---- files and the registry ----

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

void MakeFolders(const std::wstring &path) {
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), NULL);
  CreateDirectoryW(path.c_str(), NULL);
}

void RemoveTree(const std::wstring &folder) {
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &d);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = d.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTree(path);
      else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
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

Run RunUpdater(const std::wstring &exe, const std::wstring &cwd, const std::string &answers,
               const std::wstring &shots, const std::string &tag) {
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

// A scanner that lets go of the file 2 s after the updater starts: the
// move over it waits and goes through.
DWORD WINAPI LetGoLater(LPVOID held) {
  Sleep(2000);
  CloseHandle((HANDLE)held);
  return 0;
}

// ---- one scenario ----

struct Result {
  const Scenario *scenario;
  bool ok;
  std::string found;  // what differed
};

std::string Joined(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
  return out.empty() ? "none" : out;
}

Result RunScenario(const Scenario &sc, int number, const std::wstring &updater,
                   const std::vector<std::string> &package, const std::wstring &shots) {
  Result result = {&sc, true, ""};
  const std::wstring scratch = TempFolder() + L"\\" + std::to_wstring(number);
  RemoveTree(scratch);
  const std::wstring install = scratch + L"\\Games\\Tolvane\\";
  const std::wstring download = scratch + L"\\dl";
  const char *old[kPackageFileCount] = {"old ini", "old bn", 0};
  for (int i = 0; i < kPackageFileCount; ++i) {
    const std::wstring target = install + Wide(kPackageFiles[i].target);
    MakeFolders(target.substr(0, target.rfind(L'\\')));
    if (old[i] && !(i == 0 && (sc.setup & kNoIni))) WriteWhole(target, old[i]);
    if ((i + 1 == kPackageFileCount && (sc.setup & kPackageShort)) || (sc.setup & kNoData)) continue;
    const std::wstring source = download + L"\\" + Wide(kPackageFiles[i].source);
    MakeFolders(source.substr(0, source.rfind(L'\\')));
    std::string bytes = package[i];
    if (i == 1 && (sc.setup & kDamaged) && !bytes.empty()) bytes[bytes.size() / 2] ^= 1;
    if (i == 1 && (sc.setup & kCutShort) && !bytes.empty()) bytes.pop_back();
    WriteWhole(source, bytes);
  }
  MakeFolders(download);
  MakeFolders(install + L"save");
  WriteWhole(install + L"save\\save01.sd", "save");
  if (sc.setup & kManySaves) {
    for (int i = 0; i < 8199; ++i) {
      wchar_t name[32];
      swprintf(name, 32, L"save\\s%05d.sd", i);
      WriteWhole(install + name, "");
    }
    WriteWhole(install + L"save\\keep.dat", "keep");
  }
  if (sc.setup & kReadOnlyTarget)
    SetFileAttributesW((install + Wide(kPackageFiles[0].target)).c_str(), FILE_ATTRIBUTE_READONLY);
  std::string dir;
  {
    char buf[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, install.c_str(), -1, buf, sizeof buf, NULL, NULL);
    dir = buf;
  }
  SetDir(!(sc.setup & kNoKey), (sc.setup & (kNoKey | kNoValue)) ? 0 : &dir);
  HANDLE mutex = NULL;
  HWND window = NULL;
  if (sc.setup & kGameRuns) {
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
  HANDLE held = INVALID_HANDLE_VALUE, lettingGo = NULL;
  if (sc.setup & (kHeldForGood | kHeldForAMoment)) {
    held = CreateFileW((install + Wide(kPackageFiles[0].target)).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                       OPEN_EXISTING, 0, NULL);
    if (held != INVALID_HANDLE_VALUE && (sc.setup & kHeldForAMoment))
      lettingGo = CreateThread(NULL, 0, LetGoLater, held, 0, NULL);
  }
  CopyFileW(updater.c_str(), (download + L"\\Updater.exe").c_str(), FALSE);
  const Run run = RunUpdater(download + L"\\Updater.exe", download, sc.answers, shots, std::to_string(number));
  if (lettingGo) {
    WaitForSingleObject(lettingGo, INFINITE);
    CloseHandle(lettingGo);
  } else if (held != INVALID_HANDLE_VALUE) {
    CloseHandle(held);
  }
  if (window) DestroyWindow(window);
  if (mutex) CloseHandle(mutex);

  if (run.boxes != sc.boxes) {
    result.ok = false;
    result.found = "boxes " + Joined(run.boxes) + ", expected " + Joined(sc.boxes);
  } else if (run.exit != 0 || run.timedOut) {
    result.ok = false;
    result.found = run.timedOut ? "no end within 60 s" : "exit code " + std::to_string(run.exit);
  } else {
    for (int i = 0; i < kPackageFileCount; ++i) {
      std::string now;
      const bool there = ReadWhole(install + Wide(kPackageFiles[i].target), &now);
      const bool isNew = sc.outcome == kUpdated || (sc.outcome == kAllButIni && i != 0);
      const bool right = isNew ? there && now == package[i]
                               : (old[i] && !(i == 0 && (sc.setup & kNoIni)) ? there && now == old[i] : !there);
      if (!right) {
        result.ok = false;
        result.found += std::string(result.found.empty() ? "" : "; ") + kPackageFiles[i].target + " is not " +
                        (isNew ? "the package's" : "the old one");
      }
    }
    const bool saveThere = GetFileAttributesW((install + L"save\\save01.sd").c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool savesGo = sc.outcome != kUnchanged;
    if (sc.setup & kManySaves) {
      // The purge lists at most 8192 saves a run: of 8200, 8 stay, whichever
      // the folder lists last; the file that is no save stays too.
      int left = 0;
      WIN32_FIND_DATAW d;
      HANDLE f = FindFirstFileW((install + L"save\\*.sd").c_str(), &d);
      if (f != INVALID_HANDLE_VALUE) {
        do ++left;
        while (FindNextFileW(f, &d));
        FindClose(f);
      }
      const bool kept = GetFileAttributesW((install + L"save\\keep.dat").c_str()) != INVALID_FILE_ATTRIBUTES;
      if (left != 8 || !kept) {
        result.ok = false;
        result.found += std::string(result.found.empty() ? "" : "; ") + std::to_string(left) + " saves left" +
                        (kept ? "" : ", keep.dat deleted");
      }
    } else if (saveThere == savesGo) {
      result.ok = false;
      result.found += std::string(result.found.empty() ? "" : "; ") + (savesGo ? "a save left" : "a save deleted");
    }
  }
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
  if (!WriteWhole(backup, Encode(tester))) {
    fprintf(stderr, "scenarios: cannot save the Dir value in %s; nothing done\n", Utf8(backup).c_str());
    return 2;
  }
  if (!shots.empty()) MakeFolders(shots);
  MakeFolders(TempFolder());
  printf("Scenarios of the updater, against %s\n", Utf8(updater).c_str());
  std::vector<Result> results;
  int number = 0;
  int skipped = 0;
  for (const Scenario &sc : Table()) {
    ++number;
    if (!only.empty() && only != sc.name) continue;
    if (sc.needsRelease && !fromRelease) {
      PrintWrapped("  ", std::string("skipped  ") + sc.name + ": needs a release's Updater.exe and its data");
      ++skipped;
      continue;
    }
    results.push_back(RunScenario(sc, number, updater, package, shots));
    RestoreDir(tester);
    const Result &r = results.back();
    PrintWrapped("  ", std::string(r.ok ? "ok       " : "DIFFERS  ") + sc.name + (r.ok ? "" : ": " + r.found));
  }
  RestoreDir(tester);
  DeleteFileW(backup.c_str());
  RemoveTree(TempFolder());
  int differ = 0;
  for (const Result &r : results) differ += !r.ok;
  printf("\n%d scenarios: %d differ, %d skipped; %s\n", (int)results.size(), differ, skipped,
         differ ? "FAILED" : "all as expected");
  if (differ) {
    printf("\nWhat the differences mean:\n");
    for (const Result &r : results)
      if (!r.ok) {
        PrintWrapped("  ", r.scenario->name);
        PrintWrapped("    ", std::string("for a player: ") + r.scenario->meaning);
        PrintWrapped("    ", "stops a release: yes");
      }
  }
  if (!tsvPath.empty()) {
    std::string tsv = "scenario\tverdict\tfound\tfor a player\n";
    for (const Result &r : results)
      tsv += std::string(r.scenario->name) + "\t" + (r.ok ? "ok" : "DIFFERS") + "\t" + r.found + "\t" +
             r.scenario->meaning + "\n";
    WriteWhole(tsvPath, tsv);
  }
  return differ ? 1 : 0;
}
