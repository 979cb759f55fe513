// NT's own calls, looked up once, and names made UTF-16 as they take them.
#include "platform/win32/nt.h"

#include <string.h>

namespace win32 {

void *Call(HMODULE module, const char *name) { return (void *)GetProcAddress(module, name); }

const NtCalls &Nt(void) {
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

int Failed(NtStatus status) {
  SetLastError(status == kStatusNameCollision ? ERROR_FILE_EXISTS : Nt().toError(status));
  return 0;
}
int Missing(void) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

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

bool TakeName(const char *name, WideName *wide) {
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

}  // namespace win32
