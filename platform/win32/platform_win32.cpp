// The seam on real Windows: straight calls to the ANSI entry points.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/platform.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

void PlatRestrictDllSearch(void) {
  // Looked up at run time: older systems lack them and must still start.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryAFn)(LPCSTR);
  SetDefaultDllDirectoriesFn setDefault =
      (SetDefaultDllDirectoriesFn)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
  SetDllDirectoryAFn setDirectory =
      (SetDllDirectoryAFn)(void *)GetProcAddress(kernel, "SetDllDirectoryA");
  if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (setDirectory) setDirectory("");  // takes the current folder out of the search
}

PlatHandle PlatCreateMutex(const char *name) { return CreateMutexA(NULL, FALSE, name); }
unsigned long PlatGetLastError(void) { return GetLastError(); }
int PlatCloseHandle(PlatHandle handle) { return CloseHandle(handle) != 0; }

unsigned long PlatGetFileAttributes(const char *path) { return GetFileAttributesA(path); }
int PlatCopyFile(const char *source, const char *target, int failIfExists) {
  return CopyFileA(source, target, failIfExists ? TRUE : FALSE) != 0;
}
int PlatFlushFile(const char *path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BOOL flushed = FlushFileBuffers(file);
  CloseHandle(file);
  return flushed != 0;
}
int PlatMoveFile(const char *existing, const char *target, unsigned long flags) {
  return MoveFileExA(existing, target, (DWORD)flags) != 0;
}
int PlatDeleteFile(const char *path) { return DeleteFileA(path) != 0; }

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
PlatWindow PlatFindWindowByClass(const char *className) {
  return (PlatWindow)FindWindowA(className, NULL);
}

// The C runtime's "rb" opens for reading only and shares read and write.
PlatFile PlatOpenForRead(const char *path) { return (PlatFile)fopen(path, "rb"); }
void PlatCloseFile(PlatFile file) { fclose((FILE *)file); }

void *PlatAlloc(size_t size) { return malloc(size); }
void PlatFree(void *block) { free(block); }
