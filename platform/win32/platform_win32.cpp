// The seam on real Windows: straight calls to the ANSI entry points.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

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
MIRAST_SAME(PLAT_ERROR_INVALID_NAME, ERROR_INVALID_NAME);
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

// A function of a system DLL, looked up at run time; 0 where it is missing.
static void *Call(HMODULE module, const char *name) { return (void *)GetProcAddress(module, name); }

// A kernel32 function that older systems lack, looked up at run time so
// that they still start; 0 where it is missing. A test build plays a
// Windows before Vista, where Vista's calls on an open file's handle are
// not there (the updater needs none of them).
static void *Kernel32(const char *name) {
#ifdef MIRAST_AS_BEFORE_VISTA
  static const char *const kVista[] = {"SetFileInformationByHandle", "GetFileInformationByHandleEx",
                                       "GetFinalPathNameByHandleW", "CompareStringOrdinal"};
  for (const char *vista : kVista)
    if (strcmp(name, vista) == 0) return 0;
#endif
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? Call(kernel, name) : 0;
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

unsigned long PlatFullPathLength(const char *path) {
  char full[1024];
  DWORD length = GetFullPathNameA(path, sizeof full, full, NULL);
  return length >= sizeof full ? length - 1 : length;  // too long: the room it asks for
}

// ---- NT's own file calls ----
//
// Every file is opened as a name relative to a held folder's handle, and
// renamed, deleted, named and listed through handles: NT's native calls,
// there since NT 4, so every Windows the updater runs on takes the same
// way. The records are those of the calls' documentation, declared here.

typedef LONG NtStatus;
struct NtString {  // a counted UTF-16 string
  USHORT length, room;  // in bytes
  WCHAR *text;
};
struct NtObject {  // what a name is opened in and how
  ULONG size;
  HANDLE root;
  NtString *name;
  ULONG attributes;
  void *security, *quality;
};
struct NtIo {
  union {
    NtStatus status;
    void *pointer;
  };
  ULONG_PTR information;
};

typedef NtStatus(NTAPI *NtCreateFileFn)(HANDLE *, ACCESS_MASK, NtObject *, NtIo *, LARGE_INTEGER *, ULONG, ULONG,
                                        ULONG, ULONG, void *, ULONG);
typedef NtStatus(NTAPI *NtFileInfoFn)(HANDLE, NtIo *, void *, ULONG, int);
typedef NtStatus(NTAPI *NtQueryDirectoryFileFn)(HANDLE, HANDLE, void *, void *, NtIo *, void *, ULONG, int, BOOLEAN,
                                                NtString *, BOOLEAN);
typedef NtStatus(NTAPI *NtQueryObjectFn)(HANDLE, int, void *, ULONG, ULONG *);
typedef ULONG(NTAPI *RtlNtStatusToDosErrorFn)(NtStatus);
typedef BOOLEAN(NTAPI *RtlEqualUnicodeStringFn)(const NtString *, const NtString *, BOOLEAN);

// Looked up once; the updater has one thread, so no guard is needed.
struct NtCalls {
  bool known, there;
  NtCreateFileFn create;
  NtFileInfoFn setInfo, queryInfo;
  NtQueryDirectoryFileFn list;
  NtQueryObjectFn queryObject;
  RtlNtStatusToDosErrorFn toError;
  RtlEqualUnicodeStringFn equal;
};
static const NtCalls &Nt(void) {
  static NtCalls calls;
  if (!calls.known) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll) {
      calls.create = (NtCreateFileFn)Call(ntdll, "NtCreateFile");
      calls.setInfo = (NtFileInfoFn)Call(ntdll, "NtSetInformationFile");
      calls.queryInfo = (NtFileInfoFn)Call(ntdll, "NtQueryInformationFile");
      calls.list = (NtQueryDirectoryFileFn)Call(ntdll, "NtQueryDirectoryFile");
      calls.queryObject = (NtQueryObjectFn)Call(ntdll, "NtQueryObject");
      calls.toError = (RtlNtStatusToDosErrorFn)Call(ntdll, "RtlNtStatusToDosError");
      calls.equal = (RtlEqualUnicodeStringFn)Call(ntdll, "RtlEqualUnicodeString");
    }
    calls.there = calls.create && calls.setInfo && calls.queryInfo && calls.list && calls.queryObject &&
                  calls.toError && calls.equal;
    calls.known = true;
  }
  return calls;
}

enum : ULONG {
  kObjCaseInsensitive = 0x40,  // names looked up as Windows' own calls look them up
  kFileOpen = 1,
  kFileCreate = 2,
  kDirectoryFile = 0x1,
  kSequentialOnly = 0x4,
  kSynchronousIo = 0x20,
  kNonDirectoryFile = 0x40,
  kOpenReparsePoint = 0x200000,
  kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
};
enum {  // information classes
  kFileDirectoryInformation = 1,
  kFileBasicInformation = 4,
  kFileStandardInformation = 5,
  kFileRenameInformation = 10,
  kFileDispositionInformation = 13,
  kObjectNameInformation = 1
};
const NtStatus kStatusNoMoreFiles = (NtStatus)0x80000006;
const NtStatus kStatusNameCollision = (NtStatus)0xC0000035;

// A failed native call's status as the last error, as kernel32's own
// calls leave it: a name taken is ERROR_FILE_EXISTS, as CreateFile says.
static int Failed(NtStatus status) {
  SetLastError(status == kStatusNameCollision ? ERROR_FILE_EXISTS : Nt().toError(status));
  return 0;
}
// A call the run needs is missing: refused before anything is done.
static int Missing(void) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

enum { kNameUnits = 256, kLongName = 1024 };  // a name's UTF-16 units; a whole path's

// One name of a folder's, in UTF-16, as the native calls take it.
struct WideName {
  WCHAR text[kNameUnits];
  USHORT length;  // in bytes
};

// Whether bytes and UTF-16 units are the same name in the ANSI code page,
// each way: no best fit, no default character, nothing lost. (Judged by
// the round trip rather than by the conversions' strict flags, which
// Wine's code page 932 applies to two of Windows' own single bytes.)
static bool SameName(const char *bytes, int length, const WCHAR *units, int count) {
  char back[2 * kNameUnits];
  BOOL defaulted = FALSE;
  const int got =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, count, back, sizeof back, NULL, &defaulted);
  return got == length && !defaulted && memcmp(back, bytes, (size_t)length) == 0;
}

// The name in the ANSI code page, as the A calls read it, made UTF-16; only
// one name is taken, exactly: none of "", ".", "..", a separator, a colon
// or a wildcard (looked for once converted, where no double-byte character
// can hide one).
static bool TakeName(const char *name, WideName *wide) {
  const int length = (int)strlen(name);
  const int units = length ? MultiByteToWideChar(CP_ACP, 0, name, length, wide->text, kNameUnits - 1) : 0;
  bool one = units > 0 && SameName(name, length, wide->text, units) && !(units == 1 && wide->text[0] == L'.') &&
             !(units == 2 && wide->text[0] == L'.' && wide->text[1] == L'.');
  for (int i = 0; one && i < units; ++i) one = !wcschr(L"\\/:*?", wide->text[i]);
  if (!one) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  wide->length = (USHORT)(units * sizeof(WCHAR));
  return true;
}

// A held folder: its handle, and its name as the system keeps it, taken
// once, when it was first held: the volume's device and the path on it.
struct Folder {
  HANDLE handle;
  USHORT length;  // in bytes
  WCHAR name[kLongName];
};

// The name the system keeps of an open file or folder, whole.
struct KeptName {
  NtString header;
  WCHAR text[kLongName];
};
static bool NameOf(HANDLE handle, KeptName *kept) {
  const NtCalls &nt = Nt();
  ULONG size = 0;
  const NtStatus status = nt.queryObject(handle, kObjectNameInformation, kept, sizeof *kept, &size);
  return status >= 0 && kept->header.text ? true : Failed(status < 0 ? status : (NtStatus)0xC0000001);
}

// Whether the open entry stands at name in the held folder: the name the
// system keeps of it is the folder's own, byte for byte, and that name, as
// the folder compares names: but for case. Judged by the name kept because
// under Wine a handle opened at a symbolic link is the file it points to,
// and that name the file's.
static bool StandsAt(HANDLE entry, const Folder *folder, const WideName &name) {
  KeptName kept;
  if (!NameOf(entry, &kept)) return false;
  const USHORT prefix = folder->length;
  const bool separated = prefix && folder->name[prefix / sizeof(WCHAR) - 1] == L'\\';  // a root has its own
  const USHORT start = (USHORT)(prefix + (separated ? 0 : sizeof(WCHAR)));
  if (kept.header.length != start + name.length || memcmp(kept.header.text, folder->name, prefix) != 0 ||
      (!separated && kept.header.text[prefix / sizeof(WCHAR)] != L'\\'))
    return false;
  NtString last = {name.length, name.length, kept.header.text + start / sizeof(WCHAR)};
  NtString wanted = {name.length, name.length, const_cast<WCHAR *>(name.text)};
  return Nt().equal(&last, &wanted, TRUE) != 0;
}

// Opens name in the held folder, as that folder's entry; false, with the
// last error, on failure.
static bool OpenIn(const Folder *folder, const WideName &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, HANDLE *opened) {
  const NtCalls &nt = Nt();
  if (!nt.there) return Missing();
  NtString text = {name.length, name.length, const_cast<WCHAR *>(name.text)};
  NtObject object = {sizeof object, folder->handle, &text, kObjCaseInsensitive, 0, 0};
  NtIo io;
  const NtStatus status = nt.create(opened, access | SYNCHRONIZE, &object, &io, 0, FILE_ATTRIBUTE_NORMAL, share,
                                    disposition, options | kSynchronousIo, 0, 0);
  return status >= 0 ? true : Failed(status);
}

// The same for a name in the ANSI code page.
static HANDLE Open(PlatFolder folder, const char *name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, WideName *wide) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (!TakeName(name, wide) || !OpenIn((const Folder *)folder, *wide, access, share, disposition, options, &opened))
    return INVALID_HANDLE_VALUE;
  return opened;
}

// What clearing a name and holding a folder need to know of an entry: its
// attributes and how many names it has, as the file system gives just
// these (the call that gathers everything is, under Wine, the slowest part
// of the purge).
struct BasicInfo {
  LARGE_INTEGER created, accessed, written, changed;
  ULONG attributes;
};
struct StandardInfo {
  LARGE_INTEGER allocated, size;
  ULONG links;
  BOOLEAN deletePending, folder;
};
static bool EntryState(HANDLE entry, BasicInfo *basic, ULONG *links) {
  const NtCalls &nt = Nt();
  NtIo io;
  StandardInfo standard;
  NtStatus status = nt.queryInfo(entry, &io, basic, sizeof *basic, kFileBasicInformation);
  if (status >= 0) status = nt.queryInfo(entry, &io, &standard, sizeof standard, kFileStandardInformation);
  if (status < 0) return Failed(status);
  *links = standard.links;
  return true;
}

static PlatFolder HeldFolder(HANDLE handle) {
  Folder *folder = (Folder *)malloc(sizeof *folder);
  KeptName kept;
  if (!folder || !NameOf(handle, &kept) || kept.header.length > sizeof folder->name) {
    const DWORD error = folder ? GetLastError() : (DWORD)ERROR_NOT_ENOUGH_MEMORY;
    CloseHandle(handle);
    free(folder);
    SetLastError(error == ERROR_SUCCESS ? ERROR_FILENAME_EXCED_RANGE : error);
    return 0;
  }
  // Taken once: the folder is this one from now on, whatever names do.
  folder->handle = handle;
  folder->length = kept.header.length;
  memcpy(folder->name, kept.header.text, kept.header.length);
  return (PlatFolder)folder;
}

PlatFolder PlatHoldFolder(const char *path) {
  if (!Nt().there) {
    Missing();
    return 0;
  }
  // Listing access makes the sharing count: a handle for the attributes
  // alone would not keep another opener from renaming the folder.
  HANDLE handle = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  return handle == INVALID_HANDLE_VALUE ? 0 : HeldFolder(handle);
}

PlatFolder PlatHoldFolderIn(PlatFolder parent, const char *name) {
  WideName wide;
  HANDLE handle = Open(parent, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       kFileOpen, kOpenReparsePoint, &wide);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BasicInfo basic;
  ULONG links = 0;
  // The entry itself: a junction or link there is refused, not followed.
  if (!EntryState(handle, &basic, &links) || (basic.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !StandsAt(handle, (const Folder *)parent, wide)) {
    CloseHandle(handle);
    SetLastError(PLAT_ERROR_STOPPED_ON_SYMLINK);  // not in older headers
    return 0;
  }
  return HeldFolder(handle);
}

void PlatReleaseFolder(PlatFolder folder) {
  CloseHandle(((Folder *)folder)->handle);
  free(folder);
}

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

int PlatGetEntryInfo(PlatFolder folder, const char *name, PlatFileInfo *info) {
  WideName wide;
  HANDLE entry = Open(folder, name, FILE_READ_ATTRIBUTES, kShareAll, kFileOpen, kOpenReparsePoint, &wide);
  if (entry == INVALID_HANDLE_VALUE) return 0;
  const int known = PlatGetFileInfo((PlatFile)entry, info);
  const DWORD error = GetLastError();
  CloseHandle(entry);
  SetLastError(error);
  return known;
}

int PlatFileIsAt(PlatFile file, PlatFolder folder, const char *name) {
  WideName wide;
  if (!TakeName(name, &wide)) return 0;
  if (StandsAt((HANDLE)file, (const Folder *)folder, wide)) return 1;
  SetLastError(PLAT_ERROR_STOPPED_ON_SYMLINK);
  return 0;
}

// The C runtime's "rb": reading only, shared for reading and writing.
PlatFile PlatOpenForRead(PlatFolder folder, const char *name) {
  WideName wide;
  HANDLE file = Open(folder, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileOpen,
                     kNonDirectoryFile | kSequentialOnly, &wide);
  return file == INVALID_HANDLE_VALUE ? 0 : (PlatFile)file;
}
PlatFile PlatOpenForCopy(PlatFolder folder, const char *name) {
  WideName wide;
  HANDLE file = Open(folder, name, GENERIC_READ, FILE_SHARE_READ, kFileOpen,
                     kNonDirectoryFile | kSequentialOnly | kOpenReparsePoint, &wide);
  return file == INVALID_HANDLE_VALUE ? 0 : (PlatFile)file;
}
long PlatReadFile(PlatFile file, void *buffer, unsigned long size) {
  DWORD got = 0;
  if (!ReadFile((HANDLE)file, buffer, (DWORD)size, &got, NULL)) return -1;
  return (long)got;
}
void PlatCloseFile(PlatFile file) { CloseHandle((HANDLE)file); }

PlatFile PlatCreateNewFile(PlatFolder folder, const char *name) {
  WideName wide;
  HANDLE file = Open(folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ, kFileCreate,
                     kNonDirectoryFile | kOpenReparsePoint, &wide);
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

int PlatRenameFile(PlatFile file, PlatFolder folder, const char *name) {
  struct {
    BOOLEAN replace;
    HANDLE root;
    ULONG length;
    WCHAR name[kNameUnits];
  } rename;
  WideName wide;
  if (!Nt().there) return Missing();
  if (!TakeName(name, &wide)) return 0;
  rename.replace = TRUE;
  rename.root = ((const Folder *)folder)->handle;  // the name is in the held folder, never looked up from the top
  rename.length = wide.length;
  memcpy(rename.name, wide.text, wide.length);
  NtIo io;
  const NtStatus status = Nt().setInfo((HANDLE)file, &io, &rename, sizeof rename, kFileRenameInformation);
  return status >= 0 ? 1 : Failed(status);
}

static int MarkForDeletion(HANDLE entry) {
  BOOLEAN deletion = TRUE;
  NtIo io;
  const NtStatus status = Nt().setInfo(entry, &io, &deletion, sizeof deletion, kFileDispositionInformation);
  return status >= 0 ? 1 : Failed(status);
}

int PlatDeleteOpenFile(PlatFile file) {
  if (!Nt().there) return Missing();
  return MarkForDeletion((HANDLE)file);
}

// Closes the handle, keeping the last error.
static int Closed(HANDLE entry, int result) {
  const DWORD error = GetLastError();
  CloseHandle(entry);
  SetLastError(error);
  return result;
}

// A save goes as Windows' own deletion would take it: a link as itself
// (Windows opens the link, not what it leads to), a file with other names
// by this one alone, never a folder (it does not open as a file), never a
// read-only file (its disposition is refused). The one question beyond that
// deletion is where the entry stands, which under Wine, where a handle
// opened at a link is the file it leads to, tells the link.
static int RemoveFile(PlatFolder folder, const char *name) {
  WideName wide;
  HANDLE entry = Open(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kFileOpen,
                      kNonDirectoryFile | kOpenReparsePoint, &wide);
  if (entry == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (!StandsAt(entry, (const Folder *)folder, wide)) {
    SetLastError(PLAT_ERROR_STOPPED_ON_SYMLINK);
    return Closed(entry, 0);
  }
  return Closed(entry, MarkForDeletion(entry));
}

int PlatRemoveEntry(PlatFolder folder, const char *name, unsigned long how) {
  if (how == PLAT_REMOVE_FILE) return RemoveFile(folder, name);
  WideName wide;
  HANDLE entry = Open(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE, kShareAll, kFileOpen,
                      kOpenReparsePoint, &wide);
  // Wine refuses attribute writes on a read-only file: opened for the
  // deletion alone, its attribute then goes through a handle of its own.
  if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    entry = Open(folder, name, FILE_READ_ATTRIBUTES | DELETE, kShareAll, kFileOpen, kOpenReparsePoint, &wide);
  if (entry == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;

  BasicInfo basic;
  ULONG links = 0;
  const bool known = EntryState(entry, &basic, &links);
  const bool isFolder = known && (basic.attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!known || (basic.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || (!isFolder && links > 1) ||
      !StandsAt(entry, (const Folder *)folder, wide)) {
    SetLastError(PLAT_ERROR_STOPPED_ON_SYMLINK);
    return Closed(entry, 0);
  }
  if (basic.attributes & FILE_ATTRIBUTE_READONLY) {
    BasicInfo plain;
    memset(&plain, 0, sizeof plain);  // times of 0 stay as they are
    plain.attributes = basic.attributes & ~(ULONG)FILE_ATTRIBUTE_READONLY;
    if (!plain.attributes) plain.attributes = FILE_ATTRIBUTE_NORMAL;
    NtIo io;
    if (Nt().setInfo(entry, &io, &plain, sizeof plain, kFileBasicInformation) < 0) {
      HANDLE attributes;
      if (OpenIn((const Folder *)folder, wide, FILE_WRITE_ATTRIBUTES, kShareAll, kFileOpen, kOpenReparsePoint,
                 &attributes)) {
        Nt().setInfo(attributes, &io, &plain, sizeof plain, kFileBasicInformation);
        CloseHandle(attributes);
      }
    }
  }
  return Closed(entry, MarkForDeletion(entry));
}

// ---- The listing ----

// One entry as the file system lists it.
struct DirectoryEntry {
  ULONG next;  // bytes to the next entry, 0 for the last
  ULONG index;
  LARGE_INTEGER created, accessed, written, changed, size, allocated;
  ULONG attributes;
  ULONG length;  // of the name, in bytes
  WCHAR name[1];
};

enum { kListBuffer = 64 * 1024 };
struct Listing {
  HANDLE folder;
  ULONG at;           // the next entry's offset in the buffer...
  ULONG_PTR filled;   // ...of the bytes filled
  unsigned char buffer[kListBuffer];
};

// Fills the buffer with the next entries; false when there are none.
static bool Fill(Listing *listing, bool restart) {
  NtIo io;
  const NtStatus status = Nt().list(listing->folder, 0, 0, 0, &io, listing->buffer, sizeof listing->buffer,
                                    kFileDirectoryInformation, FALSE, 0, restart);
  if (status < 0 || status == kStatusNoMoreFiles) {
    if (status < 0 && status != (NtStatus)0xC000000F) Failed(status);  // STATUS_NO_SUCH_FILE: empty
    else SetLastError(restart ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES);
    return false;
  }
  listing->at = 0;
  listing->filled = io.information;
  return true;
}

// The entry at at, its name converted exactly or marked as not.
static void TakeEntry(Listing *listing, PlatFindData *data) {
  const DirectoryEntry *entry = (const DirectoryEntry *)(listing->buffer + listing->at);
  data->attributes = entry->attributes;
  const int units = (int)(entry->length / sizeof(WCHAR));
  BOOL defaulted = FALSE;
  int got = units ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, entry->name, units, data->name,
                                        sizeof data->name - 1, NULL, &defaulted)
                  : 0;
  // Exact both ways: the bytes name this entry and no look-alike of it.
  WCHAR back[kNameUnits];
  data->exact = got > 0 && !defaulted &&
                MultiByteToWideChar(CP_ACP, 0, data->name, got, back, kNameUnits) == units &&
                memcmp(back, entry->name, entry->length) == 0;
  if (!data->exact)  // shown as the A calls would show it, for no call to take
    got = WideCharToMultiByte(CP_ACP, 0, entry->name, units, data->name, sizeof data->name - 1, NULL, NULL);
  data->name[got > 0 ? got : 0] = '\0';
  listing->at = entry->next ? listing->at + entry->next : (ULONG)listing->filled;
}

static int NextEntry(Listing *listing, PlatFindData *data) {
  if (listing->at >= listing->filled && !Fill(listing, false)) return 0;
  TakeEntry(listing, data);
  return 1;
}

PlatFind PlatListFolder(PlatFolder folder, PlatFindData *data) {
  if (!Nt().there) {
    Missing();
    return PLAT_INVALID_FIND;
  }
  Listing *listing = (Listing *)malloc(sizeof *listing);
  if (!listing) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PLAT_INVALID_FIND;
  }
  listing->folder = ((const Folder *)folder)->handle;
  if (!Fill(listing, true)) {
    free(listing);
    return PLAT_INVALID_FIND;
  }
  TakeEntry(listing, data);
  return (PlatFind)listing;
}
int PlatListNext(PlatFind find, PlatFindData *data) { return NextEntry((Listing *)find, data); }
int PlatListClose(PlatFind find) {
  free(find);
  return 1;
}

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

void PlatSleep(unsigned long milliseconds) { Sleep((DWORD)milliseconds); }

void *PlatAlloc(size_t size) { return malloc(size); }
void PlatFree(void *block) { free(block); }
