// The seam on real Windows: straight calls to the ANSI entry points.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <wincrypt.h>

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
int PlatGetFileSize(const char *path, unsigned long long *size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  *size = ((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  return 1;
}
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
long PlatReadFile(PlatFile file, void *buffer, unsigned long size) {
  size_t got = fread(buffer, 1, size, (FILE *)file);
  if (got == 0 && ferror((FILE *)file)) return -1;
  return (long)got;
}
void PlatCloseFile(PlatFile file) { fclose((FILE *)file); }

// CryptoAPI's SHA-256 comes with the AES provider of XP SP3 and later.
struct Sha256 {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
};

PlatSha256 PlatSha256Begin(void) {
  Sha256 *s = (Sha256 *)malloc(sizeof *s);
  if (!s) return 0;
  if (!CryptAcquireContextA(&s->provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    free(s);
    return 0;
  }
  if (!CryptCreateHash(s->provider, CALG_SHA_256, 0, 0, &s->hash)) {
    CryptReleaseContext(s->provider, 0);
    free(s);
    return 0;
  }
  return (PlatSha256)s;
}
int PlatSha256Add(PlatSha256 hash, const void *data, unsigned long size) {
  return CryptHashData(((Sha256 *)hash)->hash, (const BYTE *)data, size, 0) != 0;
}
int PlatSha256End(PlatSha256 hash, unsigned char digest[PLAT_SHA256_SIZE]) {
  Sha256 *s = (Sha256 *)hash;
  DWORD size = PLAT_SHA256_SIZE;
  BOOL got = CryptGetHashParam(s->hash, HP_HASHVAL, digest, &size, 0) && size == PLAT_SHA256_SIZE;
  CryptDestroyHash(s->hash);
  CryptReleaseContext(s->provider, 0);
  free(s);
  return got != 0;
}

void *PlatAlloc(size_t size) { return malloc(size); }
void PlatFree(void *block) { free(block); }
