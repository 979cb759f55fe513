// The conformance suite's surroundings on Windows: a scratch folder under
// the user's temporary folder and a scratch key under HKCU\Software, both
// new for this run and removed afterwards, and nothing else touched.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "conformance/env.h"

namespace env {
namespace {

std::string root;      // the run's scratch folder, with its separator
std::string startedIn; // the current folder the run began in
std::string rootKey;   // the run's key under HKCU
std::string tag;       // the run's, for names
int rule = 0;
std::vector<HANDLE> handles;   // files, mutexes and events held for the rule
std::vector<HWND> windows;
std::vector<std::string> classes;

std::string Hex(unsigned long n) {
  char text[16];
  snprintf(text, sizeof text, "%lx", n);
  return text;
}

// The Linux path of a Windows one, under Wine; "" when there is none.
std::string UnixName(const std::string &path) {
  typedef char *(CDECL * UnixNameFn)(LPCWSTR);
  UnixNameFn unixName =
      (UnixNameFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!unixName) return "";
  std::wstring wide(path.size() + 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], (int)wide.size());
  char *converted = unixName(wide.c_str());
  if (!converted) return "";
  const std::string out = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

bool Listed(const std::string &path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Runs a Linux program under Wine and waits for it.
void RunLinux(const char *program, std::string command) {
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Under Wine the symbolic links the rules made from Linux are removed from
// Linux too, each as itself, never what it leads to: no Windows call there
// can (each opens what the link leads to), and a link to nothing is not
// even listed. Named as its folder's Linux path, only links, only there.
void UnlinkFromLinux(const std::string &folder, const std::string &name) {
  const std::string unixFolder = UnixName(folder);
  if (unixFolder.empty() || unixFolder.find('"') != std::string::npos) return;
  if (name.empty()) {
    RunLinux("Z:\\usr\\bin\\find",
             "/usr/bin/find \"" + unixFolder + "\" -mindepth 1 -maxdepth 1 -type l -delete");
    return;
  }
  if (name.find_first_of("\"\\/") != std::string::npos) return;
  const std::string path = folder + "\\" + name;
  RunLinux("Z:\\bin\\rm", "/bin/rm -f -- \"" + unixFolder + "/" + name + "\"");
  // The handle of a Linux program may be signalled before it has run.
  for (int tries = 0; tries < 200 && Listed(path); ++tries) Sleep(10);
}

std::string FinalPath(HANDLE h) {
  char buf[2048];
  const DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, 0);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Removes what the rule left, each entry judged through a handle to the
// entry itself: a link is removed as itself, never followed, and nothing it
// leads to is changed; folders are emptied first, read-only files made
// writable once known to be themselves.
void RemoveTree(const std::string &folder) {
  HANDLE self = CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (self == INVALID_HANDLE_VALUE) return;
  const std::string folderFinal = FinalPath(self);
  CloseHandle(self);
  if (folderFinal.empty()) return;
  if (UnderWine()) UnlinkFromLinux(folder, "");
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  for (const std::string &name : names) {
    const std::string path = folder + "\\" + name;
    HANDLE entry = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (entry == INVALID_HANDLE_VALUE) {
      // Listed but not there to open: under Wine, a link to nothing.
      if (UnderWine()) UnlinkFromLinux(folder, name);
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(entry, &info) != 0;
    if (!known || CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, FinalPath(entry).c_str(), -1,
                                 (folderFinal + "\\" + name).c_str(), -1) != CSTR_EQUAL) {
      // The handle is what a link leads to (Wine): the link goes as itself.
      CloseHandle(entry);
      if (UnderWine()) UnlinkFromLinux(folder, name);
      continue;
    }
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(entry);
      RemoveTree(path);
      continue;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      SetFileAttributesA(path.c_str(), attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(entry);
  }
  // A Linux program's work may show a moment after its handle is signalled.
  for (int tries = 0; !RemoveDirectoryA(folder.c_str()) && UnderWine() && tries < 200; ++tries) Sleep(10);
}

std::string RuleKey() { return rootKey + "\\rule" + std::to_string(rule); }

// NtSetValueKey stores exactly the bytes given; RegSetValueEx adds a
// terminator to a string that lacks one.
typedef struct {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} CountedName;
typedef LONG(WINAPI *NtSetValueKeyFn)(HANDLE, CountedName *, ULONG, ULONG, PVOID, ULONG);

}  // namespace

bool Begin(std::string *why) {
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) {
    *why = "no temporary folder";
    return false;
  }
  tag = Hex(GetCurrentProcessId()) + "-" + Hex(GetTickCount());
  root = std::string(temp) + "mirast-conformance-" + tag + "\\";
  if (!CreateDirectoryA(root.c_str(), NULL)) {
    *why = "cannot make " + root + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  rootKey = "Software\\MirastConformance-" + tag;
  HKEY key;
  LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, rootKey.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                &key, NULL);
  if (status != ERROR_SUCCESS) {
    *why = "cannot make HKCU\\" + rootKey + " (error " + std::to_string(status) + ")";
    RemoveTree(root.substr(0, root.size() - 1));
    return false;
  }
  RegCloseKey(key);
  return true;
}

void End() {
  RemoveTree(root.substr(0, root.size() - 1));
  RegDeleteKeyA(HKEY_CURRENT_USER, rootKey.c_str());
}

void BeginRule() {
  ++rule;
  CreateDirectoryA(Dir().c_str(), NULL);
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RuleKey().c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                      NULL) == ERROR_SUCCESS)
    RegCloseKey(key);
}

void EndRule() {
  if (!startedIn.empty()) SetCurrentDirectoryA(startedIn.c_str());  // the scratch folder can go
  for (HANDLE h : handles)
    if (h) CloseHandle(h);
  handles.clear();
  for (HWND w : windows) DestroyWindow(w);
  windows.clear();
  for (const std::string &c : classes) UnregisterClassA(c.c_str(), GetModuleHandleA(NULL));
  classes.clear();
  const std::string folder = Dir();
  RemoveTree(folder.substr(0, folder.size() - 1));
  RegDeleteKeyA(HKEY_CURRENT_USER, RuleKey().c_str());
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string Describe() {
  std::string text;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  typedef const char *(__cdecl * WineVersionFn)(void);
  WineVersionFn wine = ntdll ? (WineVersionFn)(void *)GetProcAddress(ntdll, "wine_get_version") : 0;
  // RtlGetVersion tells the truth that GetVersionEx hides from programs
  // without a compatibility manifest.
  typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW *);
  RtlGetVersionFn version = ntdll ? (RtlGetVersionFn)(void *)GetProcAddress(ntdll, "RtlGetVersion") : 0;
  OSVERSIONINFOW info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  if (version && version(&info) == 0)
    text = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
           " build " + std::to_string(info.dwBuildNumber);
  else
    text = "Windows";
  if (wine) text += std::string(", as Wine ") + wine() + " gives it";
  text += ", ANSI code page " + std::to_string(GetACP());
  return text;
}

unsigned AnsiCodePage() { return GetACP(); }

bool WritesReadOnlyFiles() {
  const std::string path = root + "read-only-probe";
  File(path, "x", FILE_ATTRIBUTE_READONLY);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
  return h != INVALID_HANDLE_VALUE;
}

std::string Dir() { return root + "rule" + std::to_string(rule) + "\\"; }
std::string Key() { return RuleKey(); }
std::string Tag() { return tag + "-" + std::to_string(rule); }

void Folder(const std::string &path) {
  // Its parents first, as far as they are missing.
  for (size_t i = root.size(); i <= path.size(); ++i)
    if (i == path.size() || path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), NULL);
}

void File(const std::string &path, const std::string &bytes, unsigned long attributes) {
  const size_t slash = path.find_last_of('\\');
  if (slash != std::string::npos) Folder(path.substr(0, slash));
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, NULL);
  CloseHandle(h);
  if (attributes) SetFileAttributesA(path.c_str(), attributes);
}

bool Exists(const std::string &path) {
  WIN32_FIND_DATAA found;  // the entry itself, a link that leads nowhere too
  HANDLE find = FindFirstFileA(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  FindClose(find);
  return true;
}

std::string Read(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string bytes;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(h, block, sizeof block, &got, NULL) && got) bytes.append(block, got);
  CloseHandle(h);
  return bytes;
}

unsigned long Attributes(const std::string &path) { return GetFileAttributesA(path.c_str()); }

// Under Wine, CreateSymbolicLinkA does nothing: the link is made from the
// Linux side with ln, as a Linux player's own tools would make it.
bool LinkFromLinux(const std::string &path, const std::string &to, std::string *why) {
  typedef char *(CDECL * UnixNameFn)(LPCWSTR);
  UnixNameFn unixName =
      (UnixNameFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!unixName) {
    *why = "this Wine cannot name a Linux path";
    return false;
  }
  std::string unixPath[2];
  const std::string *names[2] = {&to, &path};
  for (int i = 0; i < 2; ++i) {
    std::wstring wide(names[i]->size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, names[i]->c_str(), -1, &wide[0], (int)wide.size());
    char *converted = unixName(wide.c_str());
    if (!converted) {
      *why = "no Linux path for " + *names[i];
      return false;
    }
    unixPath[i] = converted;
    HeapFree(GetProcessHeap(), 0, converted);
  }
  std::string command = "/bin/ln -s \"" + unixPath[0] + "\" \"" + unixPath[1] + "\"";
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA("Z:\\bin\\ln", &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    *why = "cannot run ln (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // The handle of a Linux program may be signalled before it has run: the
  // link itself says when it is there.
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int tries = 0; tries < 200; ++tries) {
    if (Exists(path)) return true;
    Sleep(10);
  }
  *why = "ln made no link";
  return false;
}

bool SymbolicLink(const std::string &path, const std::string &to, std::string *why) {
  if (UnderWine()) return LinkFromLinux(path, to, why);
  typedef BOOLEAN(WINAPI * CreateSymbolicLinkFn)(LPCSTR, LPCSTR, DWORD);
  CreateSymbolicLinkFn make =
      (CreateSymbolicLinkFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA");
  if (!make) {
    *why = "this Windows has no symbolic links";
    return false;
  }
  // Developer mode lets a user make one without administrator rights.
  const DWORD kUnprivileged = 0x2;
  if (!make(path.c_str(), to.c_str(), kUnprivileged) &&
      !(GetLastError() == ERROR_INVALID_PARAMETER && make(path.c_str(), to.c_str(), 0))) {
    *why = GetLastError() == ERROR_PRIVILEGE_NOT_HELD
               ? "making a symbolic link needs administrator rights or developer mode"
               : "CreateSymbolicLinkA failed with error " + std::to_string(GetLastError());
    return false;
  }
  if (!Exists(path)) {
    *why = "CreateSymbolicLinkA made no link";
    return false;
  }
  return true;
}

bool HardLink(const std::string &path, const std::string &existing, std::string *why) {
  if (CreateHardLinkA(path.c_str(), existing.c_str(), NULL)) return true;
  *why = "CreateHardLinkA failed with error " + std::to_string(GetLastError());
  return false;
}

int Hold(const std::string &path, unsigned share) {
  DWORD mode = 0;
  if (share & kShareRead) mode |= FILE_SHARE_READ;
  if (share & kShareWrite) mode |= FILE_SHARE_WRITE;
  if (share & kShareDelete) mode |= FILE_SHARE_DELETE;
  // A folder too: backup semantics opens one, and changes nothing for a file.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, mode, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  handles.push_back(h);
  return (int)handles.size();
}

bool OthersMayWrite(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

void LetGo(int hold) {
  if (hold < 1 || hold > (int)handles.size() || !handles[hold - 1]) return;
  CloseHandle(handles[hold - 1]);
  handles[hold - 1] = NULL;
}

void EnterDir() {
  char current[MAX_PATH];
  const DWORD n = GetCurrentDirectoryA(sizeof current, current);
  if (n && n < sizeof current && startedIn.empty()) startedIn = current;
  SetCurrentDirectoryA(Dir().c_str());
}

bool Rename(const std::string &from, const std::string &to) { return MoveFileA(from.c_str(), to.c_str()) != 0; }

bool Remove(const std::string &path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str())) != 0;
}

void SetAttributes(const std::string &path, unsigned long attributes) {
  SetFileAttributesA(path.c_str(), attributes);
}

// The runner withholds the provider's DLL (WINEDLLOVERRIDES=rsaenh=) and
// says so in the environment; a machine cannot be set so from inside.
bool Sha256ProviderWithheld(std::string *why) {
  char said[8];
  const DWORD n = GetEnvironmentVariableA("MIRAST_SHA256_PROVIDER_WITHHELD", said, sizeof said);
  if (n == 1 && said[0] == '1') return true;
  *why = "the SHA-256 provider cannot be withheld from inside a run (the Wine runner does it)";
  return false;
}

void Value(const std::string &name, unsigned long type, const std::string &bytes) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, Key().c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  NtSetValueKeyFn set = (NtSetValueKeyFn)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetValueKey");
  if (text && set) {
    // Stored as Windows stores strings, in UTF-16, with exactly the
    // characters given.
    std::wstring wide(bytes.size() + 1, L'\0');
    int chars = bytes.empty() ? 0
                              : MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(), &wide[0],
                                                    (int)wide.size());
    std::wstring wideName(name.size() + 1, L'\0');
    int nameChars = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, &wideName[0], (int)wideName.size()) - 1;
    CountedName counted = {(USHORT)(nameChars * 2), (USHORT)(nameChars * 2), &wideName[0]};
    set((HANDLE)key, &counted, 0, type, &wide[0], (ULONG)chars * 2);
  } else {
    RegSetValueExA(key, name.c_str(), 0, type, (const BYTE *)bytes.data(), (DWORD)bytes.size());
  }
  RegCloseKey(key);
}

void HoldMutex(const std::string &name) { handles.push_back(CreateMutexA(NULL, FALSE, name.c_str())); }
void HoldEvent(const std::string &name) { handles.push_back(CreateEventA(NULL, TRUE, FALSE, name.c_str())); }

void Window(const std::string &className) {
  WNDCLASSA wc;
  ZeroMemory(&wc, sizeof wc);
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = className.c_str();
  if (!RegisterClassA(&wc)) return;
  classes.push_back(className);
  HWND w = CreateWindowA(className.c_str(), "conformance", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL,
                         wc.hInstance, NULL);
  if (w) windows.push_back(w);
}

}  // namespace env
