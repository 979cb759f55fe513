// The one seam between the updater and the operating system.
//
// Every system service the updater uses goes through these functions, so a
// test build can link the simulated Windows (platform/sim) in place of the
// real one (platform/win32) and make any single call fail.
//
// Values mirror the Win32 ones the updater relies on; the win32 layer passes
// them straight through.
#ifndef MIRAST_PLATFORM_H
#define MIRAST_PLATFORM_H

#include <stddef.h>

typedef void *PlatHandle;   // kernel object handle (mutex); 0 means none
typedef void *PlatFind;     // folder enumeration; PLAT_INVALID_FIND means none
typedef void *PlatKey;      // open registry key
typedef void *PlatWindow;   // top-level window
typedef void *PlatFile;     // open file; 0 means none
typedef void *PlatSha256;   // SHA-256 under way; 0 means none
typedef void *PlatFolder;   // a folder held open; 0 means none

#define PLAT_INVALID_FIND ((PlatFind)(~(size_t)0))

enum {
  PLAT_ERROR_SUCCESS = 0,
  PLAT_ERROR_FILE_NOT_FOUND = 2,
  PLAT_ERROR_PATH_NOT_FOUND = 3,
  PLAT_ERROR_ACCESS_DENIED = 5,
  PLAT_ERROR_INVALID_HANDLE = 6,
  PLAT_ERROR_NOT_ENOUGH_MEMORY = 8,
  PLAT_ERROR_NOT_SAME_DEVICE = 17,
  PLAT_ERROR_NO_MORE_FILES = 18,
  PLAT_ERROR_SHARING_VIOLATION = 32,
  PLAT_ERROR_NOT_SUPPORTED = 50,
  PLAT_ERROR_INVALID_PARAMETER = 87,
  PLAT_ERROR_INSUFFICIENT_BUFFER = 122,
  PLAT_ERROR_FILE_EXISTS = 80,
  PLAT_ERROR_DISK_FULL = 112,
  PLAT_ERROR_DIR_NOT_EMPTY = 145,
  PLAT_ERROR_ALREADY_EXISTS = 183,
  PLAT_ERROR_FILENAME_EXCED_RANGE = 206,
  PLAT_ERROR_MORE_DATA = 234,
  PLAT_ERROR_STOPPED_ON_SYMLINK = 681,
  PLAT_ERROR_NO_UNICODE_TRANSLATION = 1113
};

#define PLAT_INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define PLAT_FILE_ATTRIBUTE_READONLY 0x01u
#define PLAT_FILE_ATTRIBUTE_HIDDEN 0x02u
#define PLAT_FILE_ATTRIBUTE_SYSTEM 0x04u
#define PLAT_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define PLAT_FILE_ATTRIBUTE_ARCHIVE 0x20u
#define PLAT_FILE_ATTRIBUTE_REPARSE_POINT 0x400u

#define PLAT_KEY_QUERY_VALUE 0x0001u
#define PLAT_KEY_ALL_ACCESS 0xF003Fu

#define PLAT_MB_TYPEMASK 0x0Fu  // the buttons part of a style
#define PLAT_MB_OK 0x00u
#define PLAT_MB_YESNO 0x04u
#define PLAT_MB_ICONINFORMATION 0x40u
#define PLAT_IDOK 1
#define PLAT_IDYES 6
#define PLAT_IDNO 7

#define PLAT_FIND_NAME_SIZE 260  // cFileName of the enumeration record

// One enumerated folder entry: its name and attributes.
typedef struct PlatFindData {
  unsigned long attributes;
  char name[PLAT_FIND_NAME_SIZE];
} PlatFindData;

// Limits DLL loading to the system folder, where the running Windows allows
// it. Called first thing, before any other DLL can be pulled in.
void PlatRestrictDllSearch(void);

// Creates (or opens) the named mutex, not owned; 0 on failure. Right after
// it, PlatGetLastError() is PLAT_ERROR_ALREADY_EXISTS when the mutex existed.
PlatHandle PlatCreateMutex(const char *name);
// The calling thread's last error code.
unsigned long PlatGetLastError(void);
// Closes a kernel handle; non-zero on success.
int PlatCloseHandle(PlatHandle handle);

// Opens the folder at path and holds it until PlatReleaseFolder, listing
// it, shared with other openers for reading and writing but not for
// deletion: no other process can rename or delete it, nor so put another
// folder in its place, while it is held. A link or junction at path is
// followed; the folder's resolved path is taken once, here, and every
// check against the folder is against that (PlatFileIsAt). With a parent,
// the folder must be the parent's own entry of path's last name, never a
// link or junction there: else 0 (PLAT_ERROR_STOPPED_ON_SYMLINK). A file
// at path is held as a folder is. 0 on failure, with the last error
// (PLAT_ERROR_FILE_NOT_FOUND or PLAT_ERROR_PATH_NOT_FOUND when missing,
// PLAT_ERROR_SHARING_VIOLATION while another process has it open for
// deletion).
PlatFolder PlatHoldFolder(const char *path, PlatFolder parent);
// Lets go of a held folder.
void PlatReleaseFolder(PlatFolder folder);

// Attributes of a file or folder, or PLAT_INVALID_FILE_ATTRIBUTES if missing.
unsigned long PlatGetFileAttributes(const char *path);
// The size in bytes of a file (not a folder), without opening it; non-zero
// on success.
int PlatGetFileSize(const char *path, unsigned long long *size);
// The length of path made full (the current folder's in front of a relative
// one, "." and ".." and doubled separators resolved), without its
// terminator; 0 when it cannot be made full.
unsigned long PlatFullPathLength(const char *path);

// What the system keeps of an open file: the volume and index together name
// the file itself, whatever its names, across renames, as long as it exists.
typedef struct PlatFileInfo {
  unsigned long attributes;
  unsigned long volume;
  unsigned long indexHigh, indexLow;
  unsigned long links;  // its names
  unsigned long long size;
} PlatFileInfo;

// Opens an existing file for reading only, shared for reading and writing
// with other openers, as the C runtime's "rb" does; 0 on failure, with the
// last error (PLAT_ERROR_SHARING_VIOLATION while another process holds it
// without read sharing).
PlatFile PlatOpenForRead(const char *path);
// Opens an existing file to copy it: for reading only, the entry at path
// itself (a link there opens as the link, where the system can), shared
// with other openers for reading alone, so that no other process can write
// it while it is open; 0 on failure, with the last error
// (PLAT_ERROR_SHARING_VIOLATION while another process has it open for
// writing, or without read sharing; PLAT_ERROR_ACCESS_DENIED for a folder).
PlatFile PlatOpenForCopy(const char *path);
// Reads the next bytes of an open file, at most size of them: the count
// read, 0 at its end, or -1 on a read error.
long PlatReadFile(PlatFile file, void *buffer, unsigned long size);
// Closes an open file.
void PlatCloseFile(PlatFile file);

// Makes a new file at path and opens it for writing and deletion, shared
// with other openers for reading only, so that no other process can write,
// rename or delete it while it is open; 0 on failure. It never opens,
// follows or reuses what stands at the name: any entry there, a link too,
// even one pointing nowhere, gives PLAT_ERROR_FILE_EXISTS. A name whose
// file is being deleted while another process holds it stays taken until
// that process lets go: PLAT_ERROR_ACCESS_DENIED. Where the system cannot
// rename or delete an open file through its handle (before Vista), it is
// shared for deletion as well, so that it can be by its name.
PlatFile PlatCreateNewFile(const char *path);
// Writes size bytes at the file's position; non-zero when all of them are
// written. A volume without room gives PLAT_ERROR_DISK_FULL.
int PlatWriteFile(PlatFile file, const void *data, unsigned long size);
// Writes the file's data through to the disk, so that it survives a power
// cut; non-zero on success.
int PlatFlushFile(PlatFile file);
// What the system keeps of an open file; non-zero on success.
int PlatGetFileInfo(PlatFile file, PlatFileInfo *info);
// The same for the entry standing at path itself, never what a link there
// leads to; non-zero on success.
int PlatGetEntryInfo(const char *path, PlatFileInfo *info);
// Whether the open file stands at path's last name in the held folder: its
// resolved path is the folder's, as taken when it was held, and that name.
// So a link is never taken for what it leads to, nor a folder another
// program put in the place of the held one for it. Non-zero when it is,
// and where the system cannot tell (before Vista); 0 otherwise
// (PLAT_ERROR_STOPPED_ON_SYMLINK) or on failure.
int PlatFileIsAt(PlatFile file, PlatFolder folder, const char *path);
// Renames the open file, wherever its name is now, to target on the same
// volume, replacing an existing target; the file is wholly under one name
// or the other at every instant. A target that is read-only, a folder, or
// open in any process whatever its sharing, gives PLAT_ERROR_ACCESS_DENIED.
// name is the file's own name: where the system can only rename by name
// (before Vista), the rename goes by it. Non-zero on success.
int PlatRenameFile(PlatFile file, const char *name, const char *target);
// Marks the open file for deletion: it goes when its last handle closes.
// name is its own name, for systems that delete only by name (before
// Vista). Non-zero on success.
int PlatDeleteOpenFile(PlatFile file, const char *name);

// How PlatRemoveEntry clears a name.
#define PLAT_REMOVE_LEFTOVER 0u  // a file, read-only or not, or an empty folder
#define PLAT_REMOVE_FILE 1u      // a file the user may delete: read-only or a folder gives PLAT_ERROR_ACCESS_DENIED
// Clears a name: removes what stands at path's last name in the held
// folder, judged through a handle to that entry itself, which must stand
// there (PlatFileIsAt). Never removes what a link leads to:
// - PLAT_REMOVE_LEFTOVER leaves a symbolic link, a junction or a file with
//   more than one name alone (PLAT_ERROR_STOPPED_ON_SYMLINK), and a folder
//   with entries (PLAT_ERROR_DIR_NOT_EMPTY);
// - PLAT_REMOVE_FILE removes a link as itself, and of a file with more than
//   one name only this one, as Windows' own deletion of a file does.
// Non-zero once nothing stands at path, also when nothing stood there;
// PLAT_ERROR_PATH_NOT_FOUND when its folder is missing,
// PLAT_ERROR_SHARING_VIOLATION when another process holds the entry without
// delete sharing. One that holds it sharing deletion keeps the name taken
// until it lets go, as PlatCreateNewFile says, and the call still succeeds.
int PlatRemoveEntry(PlatFolder folder, const char *path, unsigned long how);

// Starts enumerating the entries matching pattern; PLAT_INVALID_FIND when
// there is nothing to enumerate or the folder is missing.
PlatFind PlatFindFirstFile(const char *pattern, PlatFindData *data);
// Next entry; 0 when there are no more (or on failure).
int PlatFindNextFile(PlatFind find, PlatFindData *data);
// Ends an enumeration; non-zero on success.
int PlatFindClose(PlatFind find);

// Opens subKey of HKEY_CURRENT_USER with the given access; 0 on success.
long PlatRegOpenCurrentUserKey(const char *subKey, unsigned long access, PlatKey *key);
// Reads a value's bytes into data (at most *size bytes); 0 on success, and
// then *size is the value's length. The bytes are not terminated for you.
long PlatRegQueryValue(PlatKey key, const char *name, unsigned long *type,
                       unsigned char *data, unsigned long *size);

// Shows a modal message box of texts in the system's ANSI code page;
// returns the button chosen, or 0 if it failed.
int PlatMessageBox(PlatWindow owner, const char *text, const char *caption, unsigned int style);
// A UTF-16 code unit, as Windows' W calls take them.
typedef unsigned short PlatWideChar;
// Converts terminated code page 932 bytes to UTF-16, whatever the system's
// ANSI code page, terminator included, into at most size units: the units
// written, or 0 when it cannot (no code page 932 on the system, bytes that
// are not code page 932, or too small a buffer), with the error.
int PlatCp932ToWide(const char *text, PlatWideChar *wide, int size);
// Shows a modal message box of UTF-16 texts; returns as PlatMessageBox.
int PlatMessageBoxW(PlatWindow owner, const PlatWideChar *text, const PlatWideChar *caption, unsigned int style);
// A top-level window whose class name is className, or 0.
PlatWindow PlatFindWindowByClass(const char *className);

#define PLAT_SHA256_SIZE 32

// Starts a SHA-256 with the system's own cryptography; 0 on failure, and
// then PlatGetLastError() is PLAT_ERROR_NOT_SUPPORTED only where the system
// provably has no SHA-256 at all (Windows before XP SP3: no provider of
// the kind, or one without the algorithm); any other failure, a provider
// that is there but cannot be loaded or used among them, gives its own
// error.
PlatSha256 PlatSha256Begin(void);
// Hashes size more bytes; non-zero on success.
int PlatSha256Add(PlatSha256 hash, const void *data, unsigned long size);
// Ends the hash, whatever came before, and gives its digest; non-zero on
// success.
int PlatSha256End(PlatSha256 hash, unsigned char digest[PLAT_SHA256_SIZE]);

// Waits this long, doing nothing.
void PlatSleep(unsigned long milliseconds);

// Heap blocks; PlatAlloc gives 0 when out of memory.
void *PlatAlloc(size_t size);
void PlatFree(void *block);

#endif
