// Files through NT's own calls: held folders, and files opened, read,
// written, renamed and deleted as names in them, through their handles.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/nt.h"

using namespace win32;

namespace {

// The name the system keeps of an open file or folder, whole.
struct KeptName {
  NtString header;
  WCHAR text[kLongName];
};
bool NameOf(HANDLE handle, KeptName *kept) {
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
bool StandsAt(HANDLE entry, const Folder *folder, const WideName &name) {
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
bool OpenIn(const Folder *folder, const WideName &name, ACCESS_MASK access, ULONG share, ULONG disposition,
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
HANDLE Open(PlatFolder folder, const char *name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, WideName *wide) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (!TakeName(name, wide) || !OpenIn((const Folder *)folder, *wide, access, share, disposition, options, &opened))
    return INVALID_HANDLE_VALUE;
  return opened;
}

// What clearing a name and holding a folder need to know of an entry: its
// attributes and, for clearing a name, how many names it has, as the file
// system gives just these (the call that gathers everything is, under
// Wine, the slowest part of the purge). links may be 0: a folder's names
// are not asked.
struct BasicInfo {
  LARGE_INTEGER created, accessed, written, changed;
  ULONG attributes;
};
struct StandardInfo {
  LARGE_INTEGER allocated, size;
  ULONG links;
  BOOLEAN deletePending, folder;
};
bool EntryState(HANDLE entry, BasicInfo *basic, ULONG *links) {
  const NtCalls &nt = Nt();
  NtIo io;
  StandardInfo standard;
  NtStatus status = nt.queryInfo(entry, &io, basic, sizeof *basic, kFileBasicInformation);
  if (status >= 0 && links) status = nt.queryInfo(entry, &io, &standard, sizeof standard, kFileStandardInformation);
  if (status < 0) return Failed(status);
  if (links) *links = standard.links;
  return true;
}

PlatFolder HeldFolder(HANDLE handle) {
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

}  // namespace

unsigned long PlatFullPathLength(const char *path) {
  char full[1024];
  DWORD length = GetFullPathNameA(path, sizeof full, full, NULL);
  return length >= sizeof full ? length - 1 : length;  // too long: the room it asks for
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
  // The entry itself: a junction or link there is refused, not followed.
  if (!EntryState(handle, &basic, 0) || (basic.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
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
