// NT's own file calls and what the file services of the win32 layer share:
// the records, looked up once in ntdll, names made UTF-16, held folders.
// Internal to platform/win32.
#ifndef MIRAST_WIN32_NT_H
#define MIRAST_WIN32_NT_H

#include <windows.h>

namespace win32 {

// A function of a system DLL, looked up at run time; 0 where it is missing.
void *Call(HMODULE module, const char *name);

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
const NtCalls &Nt(void);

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
int Failed(NtStatus status);
// A call the run needs is missing: refused before anything is done.
int Missing(void);

enum { kNameUnits = 256, kLongName = 1024 };  // a name's UTF-16 units; a whole path's

// One name of a folder's, in UTF-16, as the native calls take it.
struct WideName {
  WCHAR text[kNameUnits];
  USHORT length;  // in bytes
};

// The name in the ANSI code page, as the A calls read it, made UTF-16; only
// one name is taken, exactly: none of "", ".", "..", a separator, a colon
// or a wildcard (looked for once converted, where no double-byte character
// can hide one).
bool TakeName(const char *name, WideName *wide);

// A held folder: its handle, and its name as the system keeps it, taken
// once, when it was first held: the volume's device and the path on it.
struct Folder {
  HANDLE handle;
  USHORT length;  // in bytes
  WCHAR name[kLongName];
};

}  // namespace win32

#endif
