// The session: named mutexes, other programs' windows, message boxes and
// their texts' code page.
#include <windows.h>

#include "platform/platform.h"

// Passes mutex, window and message box calls to Win32; a mutex starts unowned, and a name already
// taken still gives a handle, with ERROR_ALREADY_EXISTS as last error.
PlatHandle PlatCreateMutex(const char *name) { return CreateMutexA(NULL, FALSE, name); }
int PlatCloseHandle(PlatHandle handle) { return CloseHandle(handle) != 0; }

int PlatMessageBox(PlatWindow owner, const char *text, const char *caption, unsigned int style) {
  return MessageBoxA((HWND)owner, text, caption, style);
}
int PlatCp932ToWide(const char *text, PlatWideChar *wide, int size) {
  // With -1 the terminator is converted and counted, so "AB" gives 3; invalid bytes give 0, not
  // substitutes.
  return MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, (LPWSTR)wide, size);
}
int PlatMessageBoxW(PlatWindow owner, const PlatWideChar *text, const PlatWideChar *caption, unsigned int style) {
  return MessageBoxW((HWND)owner, (LPCWSTR)text, (LPCWSTR)caption, style);
}
PlatWindow PlatFindWindowByClass(const char *className) {
  return (PlatWindow)FindWindowA(className, NULL);
}
