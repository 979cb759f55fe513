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
typedef void *PlatFind;     // folder listing; PLAT_INVALID_FIND means none
typedef void *PlatKey;      // open registry key
typedef void *PlatWindow;   // top-level window
typedef void *PlatFile;     // open file; 0 means none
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
  PLAT_ERROR_INVALID_NAME = 123,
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

#define PLAT_FIND_NAME_SIZE 260  // a listed name with its terminator, as cFileName

// One listed folder entry: its name and attributes.
typedef struct PlatFindData {
  unsigned long attributes;
  int exact;  // name is the entry's own name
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

// Files are named as a held folder and one name in it, as POSIX's *at calls
// name them: after the folder is held no path is looked up again, so no
// link, junction or folder another program puts on the way between two
// calls can lead a call elsewhere. A name is one entry's name, in the
// system's ANSI code page as the A calls read names: "", "." or "..", or
// one holding '\\', '/', ':', '*' or '?', gives PLAT_ERROR_INVALID_NAME.

// Holds the folder at path until PlatReleaseFolder, listing it, shared with
// other openers for reading and writing but not for deletion: no other
// process can rename or delete it, nor so put another folder in its place,
// while it is held. A link or junction at path is followed, once. 0 on
// failure, with the last error (PLAT_ERROR_FILE_NOT_FOUND or
// PLAT_ERROR_PATH_NOT_FOUND when missing, PLAT_ERROR_SHARING_VIOLATION
// while another process has it open for deletion).
PlatFolder PlatHoldFolder(const char *path);
// Holds the entry name of the held folder as PlatHoldFolder holds a folder:
// that entry itself, never a link or junction there, nor what one leads to
// (PLAT_ERROR_STOPPED_ON_SYMLINK). A file there is held as a folder is.
PlatFolder PlatHoldFolderIn(PlatFolder folder, const char *name);
// Lets go of a held folder.
void PlatReleaseFolder(PlatFolder folder);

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

// The same for the entry name of the held folder itself, never what a link
// there leads to; non-zero on success, else PLAT_ERROR_FILE_NOT_FOUND when
// nothing stands there, PLAT_ERROR_ACCESS_DENIED for a name being deleted.
int PlatGetEntryInfo(PlatFolder folder, const char *name, PlatFileInfo *info);

// Opens an existing file for reading only, shared for reading and writing
// with other openers, as the C runtime's "rb" does; 0 on failure, with the
// last error (PLAT_ERROR_SHARING_VIOLATION while another process holds it
// without read sharing).
PlatFile PlatOpenForRead(PlatFolder folder, const char *name);
// Opens an existing file to copy it: for reading only, the entry itself (a
// link there opens as the link, where the system can), shared with other
// openers for reading alone, so that no other process can write it while
// it is open; 0 on failure, with the last error
// (PLAT_ERROR_SHARING_VIOLATION while another process has it open for
// writing, or without read sharing; PLAT_ERROR_ACCESS_DENIED for a folder).
PlatFile PlatOpenForCopy(PlatFolder folder, const char *name);
// Reads the next bytes of an open file, at most size of them: the count
// read, 0 at its end, or -1 on a read error.
long PlatReadFile(PlatFile file, void *buffer, unsigned long size);
// Closes an open file.
void PlatCloseFile(PlatFile file);

// Makes a new file and opens it for writing and deletion, shared with
// other openers for reading only, so that no other process can write,
// rename or delete it while it is open; 0 on failure. It never opens,
// follows or reuses what stands at the name: any entry there, a link too,
// even one pointing nowhere, gives PLAT_ERROR_FILE_EXISTS. A name whose
// file is being deleted while another process holds it stays taken until
// that process lets go: PLAT_ERROR_ACCESS_DENIED.
PlatFile PlatCreateNewFile(PlatFolder folder, const char *name);
// Writes size bytes at the file's position; non-zero when all of them are
// written. A volume without room gives PLAT_ERROR_DISK_FULL.
int PlatWriteFile(PlatFile file, const void *data, unsigned long size);
// Writes the file's data through to the disk, so that it survives a power
// cut; non-zero on success.
int PlatFlushFile(PlatFile file);
// What the system keeps of an open file; non-zero on success.
int PlatGetFileInfo(PlatFile file, PlatFileInfo *info);
// Whether the open file stands at name in the held folder: its name as the
// system keeps it (its volume's included) is the folder's own, byte for
// byte, as taken when it was held, and that name, compared as the folder
// compares names but for case. So a link is never taken for
// what it leads to, nor a folder another program put in the place of the
// held one for it. Non-zero when it is; 0 otherwise
// (PLAT_ERROR_STOPPED_ON_SYMLINK) or on failure.
int PlatFileIsAt(PlatFile file, PlatFolder folder, const char *name);
// Renames the open file, wherever its name is now, to name in the held
// folder, on the same volume, replacing an existing entry; the file is
// wholly under one name or the other at every instant. A target that is
// read-only, a folder, or open in any process whatever its sharing, gives
// PLAT_ERROR_ACCESS_DENIED. Non-zero on success.
int PlatRenameFile(PlatFile file, PlatFolder folder, const char *name);
// Marks the open file for deletion: it goes when its last handle closes.
// Non-zero on success.
int PlatDeleteOpenFile(PlatFile file);

// How PlatRemoveEntry clears a name.
#define PLAT_REMOVE_LEFTOVER 0u  // a file, read-only or not, or an empty folder
#define PLAT_REMOVE_FILE 1u      // a file the user may delete: read-only or a folder gives PLAT_ERROR_ACCESS_DENIED
// Clears a name: removes what stands at name in the held folder, judged
// through a handle to that entry itself, which must stand there
// (PlatFileIsAt). Never removes what a link leads to:
// - PLAT_REMOVE_LEFTOVER leaves a symbolic link, a junction or a file with
//   more than one name alone (PLAT_ERROR_STOPPED_ON_SYMLINK), and a folder
//   with entries (PLAT_ERROR_DIR_NOT_EMPTY);
// - PLAT_REMOVE_FILE removes a link as itself, and of a file with more than
//   one name only this one, as Windows' own deletion of a file does.
// Non-zero once nothing stands at name, also when nothing stood there;
// PLAT_ERROR_SHARING_VIOLATION when another process holds the entry without
// delete sharing. One that holds it sharing deletion keeps the name taken
// until it lets go, as PlatCreateNewFile says, and the call still succeeds.
int PlatRemoveEntry(PlatFolder folder, const char *name, unsigned long how);

// Lists the held folder's entries, "." and ".." among them where the
// system lists them, through its handle: the first entry, or
// PLAT_INVALID_FIND when there is none or on failure. Each entry's name is
// its own, converted from the system's UTF-16 exactly: where it has a
// character the ANSI code page lacks (which the A calls would show as a
// look-alike, a '\\' for U+00A5 among them) or does not fit, exact is 0 and
// name is no name of it.
PlatFind PlatListFolder(PlatFolder folder, PlatFindData *data);
// Next entry; 0 when there are no more (or on failure).
int PlatListNext(PlatFind find, PlatFindData *data);
// Ends a listing; non-zero on success.
int PlatListClose(PlatFind find);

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

// Waits this long, doing nothing.
void PlatSleep(unsigned long milliseconds);

// Heap blocks; PlatAlloc gives 0 when out of memory.
void *PlatAlloc(size_t size);
void PlatFree(void *block);

#endif
