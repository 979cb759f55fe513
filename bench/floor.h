// What the floor programs share: the updater's own box texts, shown the way
// the updater shows them, so that a floor differs from the updater only in
// the work it leaves out.
#ifndef MIRAST_BENCH_FLOOR_H
#define MIRAST_BENCH_FLOOR_H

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

// A folder held as the updater holds its own: listed, shared for reading
// and writing but not for deletion, its resolved path taken once.
struct FloorFolder {
  HANDLE handle;
  WCHAR resolved[1024];
};
inline bool FloorHold(const char *path, FloorFolder *folder) {
  folder->handle = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (folder->handle == INVALID_HANDLE_VALUE) return false;
  DWORD got = GetFinalPathNameByHandleW(folder->handle, folder->resolved, 1022, 0);
  if (!got || got >= 1022) return false;
  if (folder->resolved[got - 1] != L'\\') folder->resolved[got++] = L'\\';
  folder->resolved[got] = 0;
  return true;
}

// Whether an open entry stands at name in a held folder: the one question
// the updater asks of each file it makes, opens, renames or deletes.
inline bool FloorIsAt(HANDLE entry, const FloorFolder &folder, const char *name) {
  WCHAR expected[1024], actual[1024];
  const int length = lstrlenW(folder.resolved);
  lstrcpyW(expected, folder.resolved);
  MultiByteToWideChar(CP_ACP, 0, name, -1, expected + length, 1024 - length);
  const DWORD got = GetFinalPathNameByHandleW(entry, actual, 1024, 0);
  return got && got < 1024 && CompareStringOrdinal(expected, -1, actual, -1, TRUE) == CSTR_EQUAL;
}

#endif
