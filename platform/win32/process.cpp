// The process: the values the seam hands straight through, the DLL search,
// the last error, sleep and the heap.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/nt.h"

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
  return kernel ? win32::Call(kernel, name) : 0;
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

unsigned long PlatGetLastError(void) { return GetLastError(); }

void PlatSleep(unsigned long milliseconds) { Sleep((DWORD)milliseconds); }

void *PlatAlloc(size_t size) { return malloc(size); }
void PlatFree(void *block) { free(block); }
