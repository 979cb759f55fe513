// What the floor programs share: the updater's own box texts, shown the way
// the updater shows them, and folders held and files named the way it
// names them (a held folder and one name in it, through NT's own calls,
// looked up in ntdll at run time), so that a floor differs from the
// updater only in the work it leaves out.
#ifndef MIRAST_BENCH_FLOOR_H
#define MIRAST_BENCH_FLOOR_H

#include <string.h>
#include <windows.h>

#include "common/constants.h"
#include "common/texts.h"

// Fills a text with up to two "%s" arguments, as the updater does.
inline void FloorFormat(char *dst, const char *format, const char *a, const char *b) {
  wsprintfA(dst, format, a, b);
}

inline int FloorBox(const char *captionFormat, const char *textFormat, const char *a, const char *b,
                    UINT style) {
  char caption[64], text[1024];
  FloorFormat(caption, captionFormat, GameTitle, 0);
  FloorFormat(text, textFormat, a, b);
  return MessageBoxA(NULL, text, caption, style);
}

// ---- NT's calls, with the records their documentation gives ----

typedef LONG FloorStatus;
struct FloorString {  // counted UTF-16, lengths in bytes
  USHORT length, room;
  WCHAR *text;
};
struct FloorObject {
  ULONG size;
  HANDLE root;
  FloorString *name;
  ULONG attributes;
  void *security, *quality;
};
struct FloorIo {
  union {
    FloorStatus status;
    void *pointer;
  };
  ULONG_PTR information;
};
struct FloorNt {
  FloorStatus(NTAPI *create)(HANDLE *, ACCESS_MASK, FloorObject *, FloorIo *, LARGE_INTEGER *, ULONG, ULONG, ULONG,
                             ULONG, void *, ULONG);
  FloorStatus(NTAPI *setInfo)(HANDLE, FloorIo *, void *, ULONG, int);
  FloorStatus(NTAPI *queryInfo)(HANDLE, FloorIo *, void *, ULONG, int);
  FloorStatus(NTAPI *list)(HANDLE, HANDLE, void *, void *, FloorIo *, void *, ULONG, int, BOOLEAN, FloorString *,
                           BOOLEAN);
  FloorStatus(NTAPI *queryObject)(HANDLE, int, void *, ULONG, ULONG *);
  BOOLEAN(NTAPI *equal)(const FloorString *, const FloorString *, BOOLEAN);
};
// Looked up once, as the updater looks them up; false where one is missing.
inline const FloorNt *FloorCalls() {
  static FloorNt nt;
  static bool known;
  if (!known) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return 0;
    *(FARPROC *)&nt.create = GetProcAddress(ntdll, "NtCreateFile");
    *(FARPROC *)&nt.setInfo = GetProcAddress(ntdll, "NtSetInformationFile");
    *(FARPROC *)&nt.queryInfo = GetProcAddress(ntdll, "NtQueryInformationFile");
    *(FARPROC *)&nt.list = GetProcAddress(ntdll, "NtQueryDirectoryFile");
    *(FARPROC *)&nt.queryObject = GetProcAddress(ntdll, "NtQueryObject");
    *(FARPROC *)&nt.equal = GetProcAddress(ntdll, "RtlEqualUnicodeString");
    known = nt.create && nt.setInfo && nt.queryInfo && nt.list && nt.queryObject && nt.equal;
  }
  return known ? &nt : 0;
}

enum : ULONG {
  kFloorCaseInsensitive = 0x40,
  kFloorOpen = 1,
  kFloorCreate = 2,
  kFloorSequentialOnly = 0x4,
  kFloorSynchronousIo = 0x20,
  kFloorNonDirectoryFile = 0x40,
  kFloorOpenReparsePoint = 0x200000,
  kFloorShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
};
enum {
  kFloorDirectoryInformation = 1,
  kFloorBasicInformation = 4,
  kFloorRenameInformation = 10,
  kFloorDispositionInformation = 13,
  kFloorObjectNameInformation = 1
};

// One name in a folder, in UTF-16.
struct FloorName {
  WCHAR text[256];
  USHORT length;  // in bytes
};
inline FloorName FloorNameOf(const char *name) {
  FloorName wide;
  const int units = MultiByteToWideChar(CP_ACP, 0, name, -1, wide.text, 256);
  wide.length = (USHORT)(units > 0 ? (units - 1) * sizeof(WCHAR) : 0);
  return wide;
}

// The name the system keeps of an open file or folder.
struct FloorKept {
  FloorString header;
  WCHAR text[1024];
};
inline bool FloorKeptName(HANDLE handle, FloorKept *kept) {
  ULONG size = 0;
  return FloorCalls()->queryObject(handle, kFloorObjectNameInformation, kept, sizeof *kept, &size) >= 0 &&
         kept->header.text;
}

// A folder held as the updater holds its own: listed, shared for reading
// and writing but not for deletion, the name the system keeps of it taken
// once.
struct FloorFolder {
  HANDLE handle;
  USHORT length;  // in bytes
  WCHAR name[1024];
};
inline bool FloorKeep(HANDLE handle, FloorFolder *folder) {
  folder->handle = handle;
  FloorKept kept;
  if (!FloorKeptName(handle, &kept) || kept.header.length > sizeof folder->name) return false;
  folder->length = kept.header.length;
  memcpy(folder->name, kept.header.text, kept.header.length);
  return true;
}

// Opens name in the held folder, relative to its handle; INVALID_HANDLE_VALUE
// on failure.
inline HANDLE FloorOpenIn(const FloorFolder &folder, const FloorName &name, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options) {
  FloorString text = {name.length, name.length, const_cast<WCHAR *>(name.text)};
  FloorObject object = {sizeof object, folder.handle, &text, kFloorCaseInsensitive, 0, 0};
  FloorIo io;
  HANDLE opened;
  return FloorCalls()->create(&opened, access | SYNCHRONIZE, &object, &io, 0, FILE_ATTRIBUTE_NORMAL, share,
                              disposition, options | kFloorSynchronousIo, 0, 0) >= 0
             ? opened
             : INVALID_HANDLE_VALUE;
}

// The folder at a path: the one lookup by path, followed once.
inline bool FloorHold(const char *path, FloorFolder *folder) {
  HANDLE handle = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  return handle != INVALID_HANDLE_VALUE && FloorKeep(handle, folder);
}

// Whether an open entry stands at name in a held folder: the name the
// system keeps of it is the folder's, byte for byte, and then that name, as
// the folder compares names. The one question the updater asks of each
// file it makes, opens, renames or deletes.
inline bool FloorIsAt(HANDLE entry, const FloorFolder &folder, const WCHAR *name, USHORT length) {
  FloorKept kept;
  if (!FloorKeptName(entry, &kept)) return false;
  const USHORT start = (USHORT)(folder.length + sizeof(WCHAR));
  if (kept.header.length != start + length || memcmp(kept.header.text, folder.name, folder.length) != 0 ||
      kept.header.text[folder.length / sizeof(WCHAR)] != L'\\')
    return false;
  FloorString last = {length, length, kept.header.text + start / sizeof(WCHAR)};
  FloorString wanted = {length, length, const_cast<WCHAR *>(name)};
  return FloorCalls()->equal(&last, &wanted, TRUE) != 0;
}
inline bool FloorIsAt(HANDLE entry, const FloorFolder &folder, const FloorName &name) {
  return FloorIsAt(entry, folder, name.text, name.length);
}

// The folder name in a held folder, that entry itself: a junction or link
// there is not followed, and it stands in the held folder.
inline bool FloorHoldIn(const FloorFolder &parent, const char *name, FloorFolder *folder) {
  const FloorName wide = FloorNameOf(name);
  HANDLE handle = FloorOpenIn(parent, wide, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, kFloorOpen, kFloorOpenReparsePoint);
  if (handle == INVALID_HANDLE_VALUE) return false;
  struct {
    LARGE_INTEGER times[4];
    ULONG attributes;
  } basic;
  FloorIo io;
  if (FloorCalls()->queryInfo(handle, &io, &basic, sizeof basic, kFloorBasicInformation) < 0 ||
      (basic.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !FloorIsAt(handle, parent, wide)) {
    CloseHandle(handle);
    return false;
  }
  return FloorKeep(handle, folder);
}

#endif
