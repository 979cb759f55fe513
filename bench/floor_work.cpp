// Work floor: after the updater's second question, the least any program
// could do for the same result: each package file staged beside its target
// (any entry at the temporary's name deleted, a copy that must be new, the
// attributes cleared, the data flushed), each staged copy read once and
// hashed (SHA-256, by CryptoAPI, read as the updater reads), each moved
// over its target, one delete for each save as the enumeration yields it,
// and the success box.
//
//   floor_work INSTALL_DIR [as-spelled] [hashes|copies|purge]
//
// INSTALL_DIR comes without its trailing separator. The saves are deleted
// by lower-cased paths, as the updater's listing hands them over, unless
// "as-spelled" is given. "hashes", "copies" or "purge" does only that part
// of the work, to show where the time goes; "hashes" alone reads the
// package files, there being no staged copies.
#include <stdio.h>
#include <string.h>

#include "bench/floor.h"
#include "driver/package_files.h"

#include <wincrypt.h>

static unsigned char block[64 * 1024];

// One pass over the file through the hash; its digest is the result.
static void Hash(const char *path, BYTE digest[32]) {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
  if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return;
  if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    FILE *file = fopen(path, "rb");
    if (file) {
      size_t got;
      while ((got = fread(block, 1, sizeof block, file)) > 0) CryptHashData(hash, block, (DWORD)got, 0);
      fclose(file);
    }
    DWORD size = 32;
    CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4 || strlen(argv[1]) > MAX_PATH - 32) return 2;
  bool asSpelled = false;
  const char *part = 0;
  for (int i = 2; i < argc; ++i) {
    if (lstrcmpA(argv[i], "as-spelled") == 0) asSpelled = true;
    else part = argv[i];
  }
  const bool hashes = !part || lstrcmpA(part, "hashes") == 0;
  const bool copies = !part || lstrcmpA(part, "copies") == 0;
  const bool purge = !part || lstrcmpA(part, "purge") == 0;
  char dir[MAX_PATH];
  lstrcpyA(dir, argv[1]);
  lstrcatA(dir, "\\");
  if (FloorBox(kFormatConfirmCaption, kFormatConfirmSecond, TargetVersion, 0,
               MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return 0;

  // The updater's own list, its temporaries' names among it.
#define FLOOR_FILE(name, temporary) {PackageFolder "\\" name, name, temporary},
  static const char *const kFiles[][3] = {PACKAGE_FILES(FLOOR_FILE)};
#undef FLOOR_FILE
  char target[MAX_PATH], temporary[MAX_PATH];
  BYTE digest[32];
  if (copies) {
    for (const auto &file : kFiles) {
      lstrcpyA(temporary, dir);
      lstrcatA(temporary, file[2]);
      DeleteFileA(temporary);
      if (!CopyFileA(file[0], temporary, TRUE)) continue;
      SetFileAttributesA(temporary, FILE_ATTRIBUTE_ARCHIVE);
      HANDLE h = CreateFileA(temporary, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
      if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
      }
    }
  }
  if (hashes) {
    for (const auto &file : kFiles) {
      lstrcpyA(temporary, dir);
      lstrcatA(temporary, file[2]);
      Hash(copies ? temporary : file[0], digest);
    }
  }
  if (copies) {
    for (const auto &file : kFiles) {
      lstrcpyA(target, dir);
      lstrcatA(target, file[1]);
      lstrcpyA(temporary, dir);
      lstrcatA(temporary, file[2]);
      MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
  }

  char saves[MAX_PATH], pattern[MAX_PATH];
  lstrcpyA(saves, dir);
  lstrcatA(saves, "save\\");
  lstrcpyA(pattern, saves);
  lstrcatA(pattern, "*.sd");
  if (!asSpelled) CharLowerA(saves);  // the listing's paths
  WIN32_FIND_DATAA entry;
  HANDLE find = purge ? FindFirstFileA(pattern, &entry) : INVALID_HANDLE_VALUE;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      lstrcpyA(target, saves);
      lstrcatA(target, entry.cFileName);
      if (!asSpelled) CharLowerA(target);
      DeleteFileA(target);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }

  FloorBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, MB_OK);
  return 0;
}
