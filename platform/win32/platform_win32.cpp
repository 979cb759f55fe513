// The seam on real Windows: straight calls to the ANSI entry points.
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <wincrypt.h>

#include "platform/platform.h"

// The seam hands codes, attributes, flags and styles straight through, so
// each of its values must be the system's own.
#define MIRAST_SAME(seam, system) static_assert((seam) == (system), #seam " is " #system)
MIRAST_SAME(PLAT_ERROR_SUCCESS, ERROR_SUCCESS);
MIRAST_SAME(PLAT_ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND);
MIRAST_SAME(PLAT_ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND);
MIRAST_SAME(PLAT_ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
MIRAST_SAME(PLAT_ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE);
MIRAST_SAME(PLAT_ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY);
MIRAST_SAME(PLAT_ERROR_NOT_SAME_DEVICE, ERROR_NOT_SAME_DEVICE);
MIRAST_SAME(PLAT_ERROR_NO_MORE_FILES, ERROR_NO_MORE_FILES);
MIRAST_SAME(PLAT_ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION);
MIRAST_SAME(PLAT_ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED);
MIRAST_SAME(PLAT_ERROR_FILE_EXISTS, ERROR_FILE_EXISTS);
MIRAST_SAME(PLAT_ERROR_DISK_FULL, ERROR_DISK_FULL);
MIRAST_SAME(PLAT_ERROR_DIR_NOT_EMPTY, ERROR_DIR_NOT_EMPTY);
MIRAST_SAME(PLAT_ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS);
MIRAST_SAME(PLAT_ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE);
MIRAST_SAME(PLAT_ERROR_MORE_DATA, ERROR_MORE_DATA);
MIRAST_SAME(PLAT_INVALID_FILE_ATTRIBUTES, INVALID_FILE_ATTRIBUTES);
MIRAST_SAME(PLAT_FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
MIRAST_SAME(PLAT_FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
MIRAST_SAME(PLAT_FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM);
MIRAST_SAME(PLAT_FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
MIRAST_SAME(PLAT_FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE);
MIRAST_SAME(PLAT_FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
MIRAST_SAME(PLAT_KEY_QUERY_VALUE, KEY_QUERY_VALUE);
MIRAST_SAME(PLAT_KEY_ALL_ACCESS, KEY_ALL_ACCESS);
MIRAST_SAME(PLAT_MB_TYPEMASK, MB_TYPEMASK);
MIRAST_SAME(PLAT_MB_OK, MB_OK);
MIRAST_SAME(PLAT_MB_YESNO, MB_YESNO);
MIRAST_SAME(PLAT_MB_ICONINFORMATION, MB_ICONINFORMATION);
MIRAST_SAME(PLAT_IDOK, IDOK);
MIRAST_SAME(PLAT_IDYES, IDYES);
MIRAST_SAME(PLAT_IDNO, IDNO);
MIRAST_SAME(PLAT_FIND_NAME_SIZE, sizeof(WIN32_FIND_DATAA{}.cFileName));
#undef MIRAST_SAME

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// A kernel32 function that older systems lack, looked up at run time so
// that they still start; 0 where it is missing. A test build plays a
// Windows before Vista, where the calls on an open file's handle are not
// there.
static void *Kernel32(const char *name) {
#ifdef MIRAST_AS_BEFORE_VISTA
  static const char *const kVista[] = {"SetFileInformationByHandle", "GetFileInformationByHandleEx",
                                       "GetFinalPathNameByHandleW", "CompareStringOrdinal"};
  for (const char *vista : kVista)
    if (strcmp(name, vista) == 0) return 0;
#endif
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? (void *)GetProcAddress(kernel, name) : 0;
}

void PlatRestrictDllSearch(void) {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryAFn)(LPCSTR);
  SetDefaultDllDirectoriesFn setDefault =
      (SetDefaultDllDirectoriesFn)Kernel32("SetDefaultDllDirectories");
  SetDllDirectoryAFn setDirectory = (SetDllDirectoryAFn)Kernel32("SetDllDirectoryA");
  if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (setDirectory) setDirectory("");  // takes the current folder out of the search
}

PlatHandle PlatCreateMutex(const char *name) { return CreateMutexA(NULL, FALSE, name); }
unsigned long PlatGetLastError(void) { return GetLastError(); }
int PlatCloseHandle(PlatHandle handle) { return CloseHandle(handle) != 0; }

unsigned long PlatGetFileAttributes(const char *path) { return GetFileAttributesA(path); }
int PlatGetFileSize(const char *path, unsigned long long *size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  *size = ((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  return 1;
}
// Vista's calls on an open handle.
typedef DWORD(WINAPI *GetFinalPathFn)(HANDLE, LPWSTR, DWORD, DWORD);
typedef BOOL(WINAPI *SetFileInfoFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef BOOL(WINAPI *GetFileInfoExFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef int(WINAPI *CompareOrdinalFn)(LPCWCH, int, LPCWCH, int, BOOL);

// Vista's calls, looked up once: the purge asks for them at every save.
// The updater has one thread, so no guard is needed (nor pulled in).
struct VistaCalls {
  bool known;
  GetFinalPathFn finalPath;
  SetFileInfoFn setInfo;
  GetFileInfoExFn infoEx;
  CompareOrdinalFn compare;
};
static const VistaCalls &Vista(void) {
  static VistaCalls calls;
  if (!calls.known) {
    // The wide call: under Wine the A one takes more than twice as long.
    calls.finalPath = (GetFinalPathFn)Kernel32("GetFinalPathNameByHandleW");
    calls.setInfo = (SetFileInfoFn)Kernel32("SetFileInformationByHandle");
    calls.infoEx = (GetFileInfoExFn)Kernel32("GetFileInformationByHandleEx");
    calls.compare = (CompareOrdinalFn)Kernel32("CompareStringOrdinal");
    if (!calls.compare) calls.finalPath = 0;  // both are Vista's
    calls.known = true;
  }
  return calls;
}

enum { kLongPath = 1024 };  // room for a resolved path, longer than MAX_PATH

// The entry at path itself, shared with every other opener; Windows opens a
// link itself, Wine what it points to.
static HANDLE OpenEntry(const char *path, DWORD access) {
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// A held folder: its handle, and its resolved path as taken once, when it
// was first held, ending in its separator ("" before Vista).
struct Folder {
  HANDLE handle;
  WCHAR resolved[kLongPath];
};

// The last name of path, stepping over double-byte characters; 0 for none.
static const char *LastName(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; p = CharNextA(p))
    if (*p == '\\' || *p == '/') name = p + 1;
  return *name ? name : 0;
}

// Whether a resolved path is the held folder's and path's last name, as the
// file system compares names: but for case. The name is read as the A
// calls read it, in the system's code page.
static bool IsIn(const WCHAR *resolved, const Folder *folder, const char *path) {
  const char *name = LastName(path);
  const size_t length = wcslen(folder->resolved);
  if (!name || !length) return false;
  WCHAR expected[kLongPath];
  memcpy(expected, folder->resolved, length * sizeof(WCHAR));
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, expected + length, (int)(kLongPath - length)) <= 1) return false;
  return Vista().compare(expected, -1, resolved, -1, TRUE) == CSTR_EQUAL;
}

// Whether the open entry stands at path's last name in the held folder.
// Judged from handles because under Wine a handle opened at a symbolic link
// is the file it points to, and its resolved path that file's.
static bool StandsAt(HANDLE entry, const Folder *folder, const char *path) {
  const GetFinalPathFn finalPath = Vista().finalPath;
  if (!finalPath) return true;  // before Vista: no file links, and a junction shows in the attributes
  WCHAR resolved[kLongPath];
  const DWORD got = finalPath(entry, resolved, kLongPath, 0);
  return got != 0 && got < kLongPath && IsIn(resolved, folder, path);
}

PlatFolder PlatHoldFolder(const char *path, PlatFolder parent) {
  Folder *folder = (Folder *)malloc(sizeof *folder);
  if (!folder) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Listing access makes the sharing count: a handle for the attributes
  // alone would not keep another opener from renaming the folder.
  folder->handle = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  folder->resolved[0] = 0;
  bool held = folder->handle != INVALID_HANDLE_VALUE;
  DWORD error = held ? (DWORD)PLAT_ERROR_STOPPED_ON_SYMLINK : GetLastError();
  const GetFinalPathFn finalPath = Vista().finalPath;
  if (held && finalPath) {
    // Taken once: the folder is this one from now on, whatever names do.
    DWORD got = finalPath(folder->handle, folder->resolved, kLongPath - 1, 0);
    held = got != 0 && got < kLongPath - 1 && (!parent || IsIn(folder->resolved, (const Folder *)parent, path));
    if (got == 0) error = GetLastError();
    if (held && folder->resolved[got - 1] != L'\\') {  // a root has its separator already
      folder->resolved[got++] = L'\\';
      folder->resolved[got] = 0;
    }
  } else if (held && parent) {
    // Before Vista a junction shows in the attributes alone.
    const DWORD attributes = GetFileAttributesA(path);
    held = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  if (held) return (PlatFolder)folder;
  if (folder->handle != INVALID_HANDLE_VALUE) CloseHandle(folder->handle);
  free(folder);
  SetLastError(error);
  return 0;
}

void PlatReleaseFolder(PlatFolder folder) {
  CloseHandle(((Folder *)folder)->handle);
  free(folder);
}

// What clearing a name needs to know of an entry: its attributes and how
// many names it has. Vista's queries ask the file system for just these,
// where the older call gathers everything (under Wine, its slowest part).
static bool EntryState(HANDLE entry, DWORD *attributes, DWORD *links) {
  const GetFileInfoExFn infoEx = Vista().infoEx;
  if (infoEx) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!infoEx(entry, FileBasicInfo, &basic, sizeof basic) ||
        !infoEx(entry, FileStandardInfo, &standard, sizeof standard))
      return false;
    *attributes = basic.FileAttributes;
    *links = standard.NumberOfLinks;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(entry, &info)) return false;
  *attributes = info.dwFileAttributes;
  *links = info.nNumberOfLinks;
  return true;
}

// path made full in a buffer of MAX_PATH; false when it does not fit.
static bool FullPath(const char *path, char full[MAX_PATH]) {
  DWORD length = GetFullPathNameA(path, MAX_PATH, full, NULL);
  if (length == 0 || length >= MAX_PATH) {
    if (length) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

unsigned long PlatFullPathLength(const char *path) {
  char full[kLongPath];
  DWORD length = GetFullPathNameA(path, sizeof full, full, NULL);
  return length >= sizeof full ? length - 1 : length;  // too long: the room it asks for
}

// A save goes as Windows' own deletion would take it: a link as itself
// (Windows opens the link, not what it leads to), a file with other names
// by this one alone, never a folder (it does not open as a file), never a
// read-only file (its disposition is refused). The one question beyond that
// deletion is where the entry stands, which under Wine, where a handle
// opened at a link is the file it leads to, tells the link.
static int RemoveFile(const Folder *folder, const char *path) {
  HANDLE entry = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (entry == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (!StandsAt(entry, folder, path)) {
    CloseHandle(entry);
    SetLastError(PLAT_ERROR_STOPPED_ON_SYMLINK);
    return 0;
  }
  const SetFileInfoFn setInfo = Vista().setInfo;
  if (!setInfo) {  // before Vista, by name: there are no file links to follow there
    CloseHandle(entry);
    return DeleteFileA(path) != 0;
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  const BOOL removed = setInfo(entry, FileDispositionInfo, &disposition, sizeof disposition);
  const DWORD error = GetLastError();
  CloseHandle(entry);
  SetLastError(error);
  return removed != 0;
}

int PlatRemoveEntry(PlatFolder held, const char *path, unsigned long how) {
  const Folder *folder = (const Folder *)held;
  if (how == PLAT_REMOVE_FILE) return RemoveFile(folder, path);
  char full[MAX_PATH];
  if (!FullPath(path, full)) return 0;
  HANDLE entry = OpenEntry(full, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE);
  // Wine refuses attribute writes on a read-only file; its attribute is
  // then cleared by name, once the entry is known to be itself.
  if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    entry = OpenEntry(full, FILE_READ_ATTRIBUTES | DELETE);
  if (entry == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;

  DWORD attributes = 0, links = 0;
  const bool known = EntryState(entry, &attributes, &links);
  const bool isFolder = known && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!known || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || (!isFolder && links > 1) ||
      !StandsAt(entry, folder, full)) {
    CloseHandle(entry);
    SetLastError(PLAT_ERROR_STOPPED_ON_SYMLINK);  // not in older headers
    return 0;
  }
  const SetFileInfoFn setInfo = Vista().setInfo;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic);  // times of 0 stay as they are
    basic.FileAttributes = attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY;
    if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!setInfo || !setInfo(entry, FileBasicInfo, &basic, sizeof basic))
      SetFileAttributesA(full, basic.FileAttributes);
  }
  BOOL removed;
  if (setInfo) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    removed = setInfo(entry, FileDispositionInfo, &disposition, sizeof disposition);
    const DWORD error = GetLastError();
    CloseHandle(entry);
    SetLastError(error);
  } else {  // before Vista, by name: there are no file links to follow there
    CloseHandle(entry);
    removed = isFolder ? RemoveDirectoryA(full) : DeleteFileA(full);
  }
  return removed != 0;
}

// ---- Files through handles ----

// The C runtime's "rb": reading only, shared for reading and writing.
PlatFile PlatOpenForRead(const char *path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  return file == INVALID_HANDLE_VALUE ? 0 : (PlatFile)file;
}
PlatFile PlatOpenForCopy(const char *path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  return file == INVALID_HANDLE_VALUE ? 0 : (PlatFile)file;
}
long PlatReadFile(PlatFile file, void *buffer, unsigned long size) {
  DWORD got = 0;
  if (!ReadFile((HANDLE)file, buffer, (DWORD)size, &got, NULL)) return -1;
  return (long)got;
}
void PlatCloseFile(PlatFile file) { CloseHandle((HANDLE)file); }

// Whether an open file can be renamed and deleted through its handle.
static bool ByHandle(void) { return Vista().setInfo != 0; }

PlatFile PlatCreateNewFile(const char *path) {
  // Before Vista the rename and the deletion go by name, which needs the
  // name shared for deletion.
  const DWORD share = ByHandle() ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE file = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, share, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  return file == INVALID_HANDLE_VALUE ? 0 : (PlatFile)file;
}
int PlatWriteFile(PlatFile file, const void *data, unsigned long size) {
  DWORD done = 0;
  if (!WriteFile((HANDLE)file, data, (DWORD)size, &done, NULL)) return 0;
  if (done != size) {
    SetLastError(ERROR_DISK_FULL);  // a file on a disk is written whole or not at all
    return 0;
  }
  return 1;
}
int PlatFlushFile(PlatFile file) { return FlushFileBuffers((HANDLE)file) != 0; }

static void TakeInfo(const BY_HANDLE_FILE_INFORMATION *from, PlatFileInfo *to) {
  to->attributes = from->dwFileAttributes;
  to->volume = from->dwVolumeSerialNumber;
  to->indexHigh = from->nFileIndexHigh;
  to->indexLow = from->nFileIndexLow;
  to->links = from->nNumberOfLinks;
  to->size = ((unsigned long long)from->nFileSizeHigh << 32) | from->nFileSizeLow;
}

int PlatGetFileInfo(PlatFile file, PlatFileInfo *info) {
  BY_HANDLE_FILE_INFORMATION got;
  if (!GetFileInformationByHandle((HANDLE)file, &got)) return 0;
  TakeInfo(&got, info);
  return 1;
}
int PlatGetEntryInfo(const char *path, PlatFileInfo *info) {
  HANDLE entry = OpenEntry(path, FILE_READ_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION got;
  const BOOL known = GetFileInformationByHandle(entry, &got);
  const DWORD error = GetLastError();
  CloseHandle(entry);
  if (!known) {
    SetLastError(error);
    return 0;
  }
  TakeInfo(&got, info);
  return 1;
}
int PlatFileIsAt(PlatFile file, PlatFolder folder, const char *path) {
  if (StandsAt((HANDLE)file, (const Folder *)folder, path)) return 1;
  SetLastError(PLAT_ERROR_STOPPED_ON_SYMLINK);  // not in older headers
  return 0;
}

int PlatRenameFile(PlatFile file, const char *name, const char *target) {
  const SetFileInfoFn setInfo = Vista().setInfo;
  if (!setInfo) return MoveFileExA(name, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  char full[MAX_PATH];
  if (!FullPath(target, full)) return 0;
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[MAX_PATH];
  } rename;
  memset(&rename, 0, sizeof rename);
  rename.info.ReplaceIfExists = TRUE;
  const int chars = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, full, -1, rename.info.FileName,
                                        MAX_PATH + 1);
  if (chars <= 1) return 0;
  rename.info.FileNameLength = (DWORD)(chars - 1) * sizeof(WCHAR);
  return setInfo((HANDLE)file, FileRenameInfo, &rename, sizeof rename) != 0;
}

int PlatDeleteOpenFile(PlatFile file, const char *name) {
  const SetFileInfoFn setInfo = Vista().setInfo;
  if (!setInfo) return DeleteFileA(name) != 0;  // shared for deletion, made before Vista
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  return setInfo((HANDLE)file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

static void TakeFindData(const WIN32_FIND_DATAA *from, PlatFindData *to) {
  to->attributes = from->dwFileAttributes;
  memcpy(to->name, from->cFileName, sizeof to->name);
  to->name[sizeof to->name - 1] = '\0';
}

PlatFind PlatFindFirstFile(const char *pattern, PlatFindData *data) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return PLAT_INVALID_FIND;
  TakeFindData(&found, data);
  return (PlatFind)find;
}
int PlatFindNextFile(PlatFind find, PlatFindData *data) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA((HANDLE)find, &found)) return 0;
  TakeFindData(&found, data);
  return 1;
}
int PlatFindClose(PlatFind find) { return FindClose((HANDLE)find) != 0; }

long PlatRegOpenCurrentUserKey(const char *subKey, unsigned long access, PlatKey *key) {
  HKEY opened = NULL;
  LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, (REGSAM)access, &opened);
  *key = (PlatKey)opened;
  return result;
}
long PlatRegQueryValue(PlatKey key, const char *name, unsigned long *type, unsigned char *data,
                       unsigned long *size) {
  DWORD valueType = 0;
  DWORD valueSize = (DWORD)*size;
  LONG result = RegQueryValueExA((HKEY)key, name, NULL, &valueType, data, &valueSize);
  *type = valueType;
  *size = valueSize;
  return result;
}

int PlatMessageBox(PlatWindow owner, const char *text, const char *caption, unsigned int style) {
  return MessageBoxA((HWND)owner, text, caption, style);
}
int PlatCp932ToWide(const char *text, PlatWideChar *wide, int size) {
  return MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, (LPWSTR)wide, size);
}
int PlatMessageBoxW(PlatWindow owner, const PlatWideChar *text, const PlatWideChar *caption, unsigned int style) {
  return MessageBoxW((HWND)owner, (LPCWSTR)text, (LPCWSTR)caption, style);
}
PlatWindow PlatFindWindowByClass(const char *className) {
  return (PlatWindow)FindWindowA(className, NULL);
}

// CryptoAPI's SHA-256 comes with the AES provider of XP SP3 and later.
struct Sha256 {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
};

PlatSha256 PlatSha256Begin(void) {
  Sha256 *s = (Sha256 *)malloc(sizeof *s);
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Only a provider that is provably not there means this system has no
  // SHA-256: Windows 2000 has no provider of the kind, XP before SP3 one
  // without the algorithm. A provider that is there but cannot be loaded,
  // or fails otherwise, is a failure of its own, never taken for absence.
  DWORD error;
  bool absent;
  if (!CryptAcquireContextA(&s->provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    error = GetLastError();
    absent = error == (DWORD)NTE_PROV_TYPE_NOT_DEF || error == (DWORD)NTE_KEYSET_NOT_DEF ||
             error == (DWORD)NTE_BAD_PROV_TYPE;
  } else if (!CryptCreateHash(s->provider, CALG_SHA_256, 0, 0, &s->hash)) {
    error = GetLastError();
    absent = error == (DWORD)NTE_BAD_ALGID;
    CryptReleaseContext(s->provider, 0);
  } else {
    return (PlatSha256)s;
  }
  free(s);
  SetLastError(absent ? ERROR_NOT_SUPPORTED
                      : error == ERROR_SUCCESS || error == ERROR_NOT_SUPPORTED ? ERROR_GEN_FAILURE : error);
  return 0;
}
int PlatSha256Add(PlatSha256 hash, const void *data, unsigned long size) {
  return CryptHashData(((Sha256 *)hash)->hash, (const BYTE *)data, size, 0) != 0;
}
int PlatSha256End(PlatSha256 hash, unsigned char digest[PLAT_SHA256_SIZE]) {
  Sha256 *s = (Sha256 *)hash;
  DWORD size = PLAT_SHA256_SIZE;
  BOOL got = CryptGetHashParam(s->hash, HP_HASHVAL, digest, &size, 0) && size == PLAT_SHA256_SIZE;
  CryptDestroyHash(s->hash);
  CryptReleaseContext(s->provider, 0);
  free(s);
  return got != 0;
}

void PlatSleep(unsigned long milliseconds) { Sleep((DWORD)milliseconds); }

void *PlatAlloc(size_t size) { return malloc(size); }
void PlatFree(void *block) { free(block); }
