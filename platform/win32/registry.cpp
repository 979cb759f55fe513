// The registry: HKEY_CURRENT_USER's keys and values, through the A calls.
#include <windows.h>

#include "platform/platform.h"

// Opens keys under HKEY_CURRENT_USER and reads their values; the open's key feeds the query, and
// both return the Win32 error code itself.
long PlatRegOpenCurrentUserKey(const char *subKey, unsigned long access, PlatKey *key) {
  HKEY opened = NULL;
  LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, (REGSAM)access, &opened);
  *key = (PlatKey)opened;
  return result;
}
long PlatRegQueryValue(PlatKey key, const char *name, unsigned long *type, unsigned char *data,
                       unsigned long *size) {
  DWORD valueType = 0;
  // Goes in as the buffer's room in bytes, comes back as the value's size, also on
  // ERROR_MORE_DATA.
  DWORD valueSize = (DWORD)*size;
  LONG result = RegQueryValueExA((HKEY)key, name, NULL, &valueType, data, &valueSize);
  *type = valueType;
  *size = valueSize;
  return result;
}
