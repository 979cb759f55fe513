// The conformance suite's surroundings on Windows: a scratch folder under
// the user's temporary folder and a scratch key under HKCU\Software, both
// new for this run and removed afterwards, and nothing else touched.
#include <windows.h>

#include <sddl.h>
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
bool keyLocked = false;  // the rule's key denies some access
std::string smallFolder; // the rule's folder on a small volume, if any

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

std::wstring FinalPathW(HANDLE h) {
  WCHAR buf[2048];
  const DWORD n = GetFinalPathNameByHandleW(h, buf, sizeof buf / sizeof buf[0], 0);
  return n && n < sizeof buf / sizeof buf[0] ? std::wstring(buf, n) : std::wstring();
}

std::string Narrow(const std::wstring &wide) {
  std::string bytes(wide.size() * 2 + 1, '\0');
  const int n = wide.empty() ? 0
                             : WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), &bytes[0],
                                                   (int)bytes.size(), NULL, NULL);
  bytes.resize(n > 0 ? n : 0);
  return bytes;
}

// Removes what the rule left, each entry judged through a handle to the
// entry itself: a link is removed as itself, never followed, and nothing it
// leads to is changed; folders are emptied first, read-only files made
// writable once known to be themselves. Listed and opened by their UTF-16
// names, so that a name the code page lacks goes too.
void RemoveTreeW(const std::wstring &folder) {
  HANDLE self = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (self == INVALID_HANDLE_VALUE) return;
  const std::wstring folderFinal = FinalPathW(self);
  CloseHandle(self);
  if (folderFinal.empty()) return;
  if (UnderWine()) UnlinkFromLinux(Narrow(folder), "");
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  for (const std::wstring &name : names) {
    const std::wstring path = folder + L"\\" + name;
    HANDLE entry = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (entry == INVALID_HANDLE_VALUE) {
      // Listed but not there to open: under Wine, a link to nothing.
      if (UnderWine()) UnlinkFromLinux(Narrow(folder), Narrow(name));
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(entry, &info) != 0;
    if (!known || CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, FinalPathW(entry).c_str(), -1,
                                 (folderFinal + L"\\" + name).c_str(), -1) != CSTR_EQUAL) {
      // The handle is what a link leads to (Wine): the link goes as itself.
      CloseHandle(entry);
      if (UnderWine()) UnlinkFromLinux(Narrow(folder), Narrow(name));
      continue;
    }
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(entry);
      RemoveTreeW(path);
      continue;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      SetFileAttributesW(path.c_str(), attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(entry);
  }
  // A Linux program's work may show a moment after its handle is signalled.
  for (int tries = 0; !RemoveDirectoryW(folder.c_str()) && UnderWine() && tries < 200; ++tries) Sleep(10);
}

std::string RuleKey() { return rootKey + "\\rule" + std::to_string(rule); }

std::wstring Wide(const std::string &text, UINT codePage = CP_ACP) {
  std::wstring wide(text.size() + 1, L'\0');
  const int n = text.empty() ? 0 : MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &wide[0],
                                                       (int)wide.size());
  wide.resize(n);
  return wide;
}

void RemoveTree(const std::string &folder) { RemoveTreeW(Wide(folder)); }

// The key's security set from SDDL; false when refused.
bool SetKeySecurity(const std::string &sddl) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RuleKey().c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return false;
  PSECURITY_DESCRIPTOR sd = NULL;
  bool ok = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, NULL) &&
            RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
  if (sd) LocalFree(sd);
  RegCloseKey(key);
  return ok;
}

// NtSetValueKey stores exactly the bytes given; RegSetValueEx adds a
// terminator to a string that lacks one.
typedef struct {
  // Both lengths count bytes, not characters, and leave out any terminator.
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} CountedName;
typedef LONG(WINAPI *NtSetValueKeyFn)(HANDLE, CountedName *, ULONG, ULONG, PVOID, ULONG);

}  // namespace

bool Begin(std::string *why) {
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  // GetTempPathA gives 0 on failure and the size it needs when the buffer is too small. On success
  // the path ends in a backslash, so the folder's name can follow directly.
  if (n == 0 || n >= sizeof temp) {
    *why = "no temporary folder";
    return false;
  }
  // A process id can be used again after its process ends; the tick count tells such runs apart.
  tag = Hex(GetCurrentProcessId()) + "-" + Hex(GetTickCount());
  root = std::string(temp) + "mirast-conformance-" + tag + "\\";
  // This fails if the folder already exists, so the run never adopts one whose contents End would
  // then delete.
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
    // End's work is done here for the folder, since only the key failed.
    RemoveTree(root.substr(0, root.size() - 1));
    return false;
  }
  RegCloseKey(key);
  return true;
}

void End() {
  RemoveTree(root.substr(0, root.size() - 1));
  // RegDeleteKeyA removes only a key without subkeys, so EndRule must have removed each rule's key
  // before this.
  RegDeleteKeyA(HKEY_CURRENT_USER, rootKey.c_str());
}

void BeginRule() {
  // Counted before anything else, as the folder and key made below take their names from it.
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
  if (!smallFolder.empty()) RemoveTree(smallFolder.substr(0, smallFolder.size() - 1));
  smallFolder.clear();
  if (keyLocked) SetKeySecurity("D:(A;;KA;;;WD)");  // so that it can go
  keyLocked = false;
  RegDeleteKeyA(HKEY_CURRENT_USER, RuleKey().c_str());
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Wine's ntdll exports this name and Windows' does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string WineVersion() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  typedef const char *(__cdecl * WineVersionFn)(void);
  WineVersionFn wine = ntdll ? (WineVersionFn)(void *)GetProcAddress(ntdll, "wine_get_version") : 0;
  const char *version = wine ? wine() : 0;
  return version ? version : "";
}

std::string Describe() {
  std::string text;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const std::string wine = WineVersion();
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
  if (!wine.empty()) text += ", as Wine " + wine + " gives it";
  text += ", ANSI code page " + std::to_string(GetACP());
  return text;
}

unsigned AnsiCodePage() { return GetACP(); }

bool WritesReadOnlyFiles() {
  // The probe lies in root, not in Dir, so it needs Begin but no rule under way.
  const std::string path = root + "read-only-probe";
  File(path, "x", FILE_ATTRIBUTE_READONLY);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // Undone first, or the probe could not be deleted.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
  return h != INVALID_HANDLE_VALUE;
}

std::string Dir() { return root + "rule" + std::to_string(rule) + "\\"; }
std::string Key() { return RuleKey(); }
std::string Tag() { return tag + "-" + std::to_string(rule); }

void Folder(const std::string &path) {
  // Its parents first, as far as they are missing; by the W call and a
  // path of the \\?\ kind, which take paths longer than MAX_PATH.
  // A second byte of 0x5C is no separator.
  for (size_t i = root.size(); i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\') CreateDirectoryW((L"\\\\?\\" + Wide(path.substr(0, i))).c_str(), NULL);
    else if (IsDBCSLeadByte((BYTE)path[i])) ++i;
  }
}

// Where the last name of path begins: past its last separator, a second
// byte of 0x5C being none.
size_t LastName(const std::string &path) {
  size_t last = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == '\\') last = i + 1;
    else if (IsDBCSLeadByte((BYTE)path[i])) ++i;
  return last;
}

void File(const std::string &path, const std::string &bytes, unsigned long attributes) {
  const size_t name = LastName(path);
  const size_t slash = name ? name - 1 : std::string::npos;
  if (slash != std::string::npos) Folder(path.substr(0, slash));
  const std::wstring wide = L"\\\\?\\" + Wide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, NULL);
  CloseHandle(h);
  if (attributes) SetFileAttributesW(wide.c_str(), attributes);
}

bool Exists(const std::string &path) {
  WIN32_FIND_DATAA found;  // the entry itself, a link that leads nowhere too
  HANDLE find = FindFirstFileA(path.c_str(), &found);
  // A search cannot find a drive's root or a path ending in a backslash, so those are asked for by
  // attributes.
  if (find == INVALID_HANDLE_VALUE) return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  FindClose(find);
  return true;
}

std::string Read(const std::string &path) {
  // Shares everything, because a file the seam still has open for writing refuses a reader that
  // does not share writing.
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

// A path's Linux name under Wine, as wine_get_unix_file_name gives it.
bool UnixName(const std::string &path, std::string *linuxPath, std::string *why) {
  typedef char *(CDECL * UnixNameFn)(LPCWSTR);
  UnixNameFn unixName =
      (UnixNameFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!unixName) {
    *why = "this Wine cannot name a Linux path";
    return false;
  }
  char *converted = unixName(Wide(path).c_str());
  if (!converted) {
    *why = "no Linux path for " + path;
    return false;
  }
  *linuxPath = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return true;
}

// Runs a Linux program under Wine, its arguments each quoted, and waits for
// it; done tells when its work shows (the handle of a Linux program may be
// signalled before it has run).
bool RunLinux(const std::string &program, const std::vector<std::string> &args, bool (*done)(const std::string &),
              const std::string &what, std::string *why) {
  std::string command = program;
  for (const std::string &arg : args) command += " \"" + arg + "\"";
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::string image = "Z:" + program;
  for (char &c : image)
    if (c == '/') c = '\\';
  if (!CreateProcessA(image.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    *why = "cannot run " + program + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int tries = 0; tries < 200; ++tries) {
    if (done(what)) return true;
    Sleep(10);
  }
  *why = program + " did not do its work on " + what;
  return false;
}

bool Missing(const std::string &path) { return !Exists(path); }

// Under Wine, CreateSymbolicLinkA does nothing: the link is made from the
// Linux side with ln, as a Linux player's own tools would make it.
bool LinkFromLinux(const std::string &path, const std::string &to, std::string *why) {
  std::string unixTo, unixPath;
  if (!UnixName(to, &unixTo, why) || !UnixName(path, &unixPath, why)) return false;
  return RunLinux("/bin/ln", {"-s", unixTo, unixPath}, Exists, path, why);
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
  // A link to a folder is made as one.
  const DWORD toAttributes = GetFileAttributesA(to.c_str());
  const DWORD kind = toAttributes != INVALID_FILE_ATTRIBUTES && (toAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0x1 : 0;
  if (!make(path.c_str(), to.c_str(), kind | kUnprivileged) &&
      !(GetLastError() == ERROR_INVALID_PARAMETER && make(path.c_str(), to.c_str(), kind))) {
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

bool Relink(const std::string &path, const std::string &to, std::string *why) {
  if (UnderWine()) {
    std::string unixPath;
    if (!UnixName(path, &unixPath, why) || !RunLinux("/bin/rm", {"-f", unixPath}, Missing, path, why)) return false;
  } else {
    // The link itself, as a folder's or a file's.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      *why = "no link at " + path;
      return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str()))) {
      *why = "the link cannot be removed (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
  }
  return to.empty() || SymbolicLink(path, to, why);
}

bool MoveIgnoringSharing(const std::string &from, const std::string &to, std::string *why) {
  if (!UnderWine()) {
    *why = "no Windows program can move a folder another holds";
    return false;
  }
  std::string unixFrom, unixTo;
  if (!UnixName(from, &unixFrom, why) || !UnixName(to, &unixTo, why)) return false;
  return RunLinux("/bin/mv", {unixFrom, unixTo}, Exists, to, why);
}

// FileCaseSensitiveInformation (71) with FILE_CS_FLAG_CASE_SENSITIVE_DIR,
// through NtSetInformationFile: what "fsutil file setCaseSensitiveInfo"
// sets. Under Wine every folder is a Linux one and tells case apart.
bool CaseFolder(const std::string &path, std::string *why) {
  Folder(path);
  if (UnderWine()) return true;
  struct StatusBlock {
    union {
      LONG status;
      PVOID pointer;
    };
    ULONG_PTR information;
  };
  typedef LONG(WINAPI * NtSetInformationFileFn)(HANDLE, StatusBlock *, PVOID, ULONG, int);
  NtSetInformationFileFn set =
      (NtSetInformationFileFn)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetInformationFile");
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (!set || h == INVALID_HANDLE_VALUE) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    *why = "the folder cannot be opened to set its case sensitivity";
    return false;
  }
  StatusBlock io;
  ULONG flags = 1;
  const LONG status = set(h, &io, &flags, sizeof flags, 71);
  CloseHandle(h);
  if (status != 0) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08lX", (unsigned long)status);
    *why = std::string("this Windows lets no folder tell case apart (per-folder case sensitivity needs Windows 10 "
                       "1803 or later, and may need the Windows Subsystem for Linux): status ") + hex;
    return false;
  }
  return true;
}

bool CaseFolderFindsOtherCase() { return UnderWine(); }

namespace {
// Whether the folder of path lists its last name exactly as given.
bool ListedExactly(const std::string &path) {
  const size_t name = LastName(path);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((path.substr(0, name) + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool listed = false;
  do listed = listed || path.compare(name, std::string::npos, found.cFileName) == 0;
  while (FindNextFileA(find, &found));
  FindClose(find);
  return listed;
}
}  // namespace

// Under Wine an A call finds the folder whose name differs only in case,
// so the folder is made from the Linux side, by its exact name in UTF-8.
bool FolderByExactName(const std::string &path, std::string *why) {
  if (!UnderWine()) {
    if (CreateDirectoryA(path.c_str(), NULL)) return true;
    *why = "CreateDirectoryA failed with error " + std::to_string(GetLastError());
    return false;
  }
  const size_t name = LastName(path);
  std::string unixFolder;
  if (!name || !UnixName(path.substr(0, name - 1), &unixFolder, why)) return false;
  const std::wstring wide = Wide(path.substr(name));
  std::string utf8(wide.size() * 3 + 1, '\0');
  utf8.resize(WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &utf8[0], (int)utf8.size(), NULL, NULL));
  return RunLinux("/bin/mkdir", {unixFolder + "/" + utf8}, ListedExactly, path, why);
}

void FileWithYenSigns(const std::string &folder, const std::string &shown, const std::string &bytes) {
  std::wstring name = Wide(shown);
  for (wchar_t &c : name)
    if (c == L'\\') c = 0x00A5;
  HANDLE h = CreateFileW((Wide(folder) + L"\\" + name).c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, NULL);
  CloseHandle(h);
}

// The tester (or the Wine runner, which mounts a small tmpfs) names a
// folder on a small volume in MIRAST_SMALL_VOLUME; the rule works in a
// folder of its own there, removed afterwards, and nothing else is touched.
bool SmallVolume(std::string *folder, std::string *why) {
  char given[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("MIRAST_SMALL_VOLUME", given, sizeof given);
  if (n == 0 || n >= sizeof given) {
    *why = "no small volume given: set MIRAST_SMALL_VOLUME to a folder on a volume with at most 1 MiB free "
           "(a small USB stick, or a VHD an administrator mounts)";
    return false;
  }
  std::string base = given;
  if (base.back() != '\\') base += '\\';
  ULARGE_INTEGER free;
  if (!GetDiskFreeSpaceExA(base.c_str(), &free, NULL, NULL)) {
    *why = "MIRAST_SMALL_VOLUME names no folder here: " + base;
    return false;
  }
  if (free.QuadPart > (1u << 20)) {
    *why = "the volume of MIRAST_SMALL_VOLUME has " + std::to_string(free.QuadPart >> 10) +
           " KiB free, more than 1 MiB";
    return false;
  }
  smallFolder = base + "mirast-conformance-" + Tag() + "\\";
  if (!CreateDirectoryA(smallFolder.c_str(), NULL)) {
    *why = "cannot make " + smallFolder + " (error " + std::to_string(GetLastError()) + ")";
    smallFolder.clear();
    return false;
  }
  *folder = smallFolder;
  return true;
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
  // It shares everything itself, so its own sharing refuses no other opener; OPEN_EXISTING leaves
  // the contents as they are.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

void LetGo(int hold) {
  // Rules pass on Hold's result unchecked, so 0 is ignored here, as is a hold already let go.
  if (hold < 1 || hold > (int)handles.size() || !handles[hold - 1]) return;
  CloseHandle(handles[hold - 1]);
  // Cleared so that EndRule does not close it again, when the same handle value may belong to
  // something else.
  handles[hold - 1] = NULL;
}

void EnterDir() {
  char current[MAX_PATH];
  const DWORD n = GetCurrentDirectoryA(sizeof current, current);
  if (n && n < sizeof current && startedIn.empty()) startedIn = current;
  SetCurrentDirectoryA(Dir().c_str());
}

bool Rename(const std::string &from, const std::string &to) { return MoveFileA(from.c_str(), to.c_str()) != 0; }

bool Replace(const std::string &path, const std::string &bytes) {
  const std::string own = path.substr(0, LastName(path)) + "mirast-replacement-" + Tag();
  File(own, bytes);
  if (MoveFileExA(own.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileA(own.c_str());
  return false;
}

bool Remove(const std::string &path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str())) != 0;
}

void SetAttributes(const std::string &path, unsigned long attributes) {
  SetFileAttributesA(path.c_str(), attributes);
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
    // MultiByteToWideChar fails on a length of 0, hence the separate case. Given an explicit
    // length it adds no terminator: "abc" becomes 3 characters, stored as 6 bytes.
    int chars = bytes.empty() ? 0
                              : MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(), &wide[0],
                                                    (int)wide.size());
    std::wstring wideName(name.size() + 1, L'\0');
    // With -1 the count includes the terminator, which is taken off again: "Path" gives 5 - 1 = 4,
    // so 8 bytes in the counted name.
    int nameChars = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, &wideName[0], (int)wideName.size()) - 1;
    CountedName counted = {(USHORT)(nameChars * 2), (USHORT)(nameChars * 2), &wideName[0]};
    set((HANDLE)key, &counted, 0, type, &wide[0], (ULONG)chars * 2);
  } else {
    RegSetValueExA(key, name.c_str(), 0, type, (const BYTE *)bytes.data(), (DWORD)bytes.size());
  }
  RegCloseKey(key);
}

void DenyKeyAccess(unsigned long access) {
  char sddl[64];  // everyone: this access denied, all else granted
  snprintf(sddl, sizeof sddl, "D:(D;;0x%lx;;;WD)(A;;KA;;;WD)", access);
  keyLocked = SetKeySecurity(sddl) || keyLocked;
}

// Created without being owned: it is the name's existence that is held, until EndRule closes the
// handle.
void HoldMutex(const std::string &name) { handles.push_back(CreateMutexA(NULL, FALSE, name.c_str())); }
void HoldEvent(const std::string &name) { handles.push_back(CreateEventA(NULL, TRUE, FALSE, name.c_str())); }

void Window(const std::string &className) {
  WNDCLASSA wc;
  ZeroMemory(&wc, sizeof wc);
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = className.c_str();
  if (!RegisterClassA(&wc)) return;
  // Recorded before the window is made, so EndRule unregisters the class even if the window fails.
  classes.push_back(className);
  // Without a parent it is a top-level window, and without WS_VISIBLE it never shows on the
  // screen.
  HWND w = CreateWindowA(className.c_str(), "conformance", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL,
                         wc.hInstance, NULL);
  if (w) windows.push_back(w);
}

}  // namespace env
