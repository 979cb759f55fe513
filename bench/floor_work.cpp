// Work floor: after the updater's second question, the least any program
// could do for the same result, through handles as the updater does, in
// the folders it holds from before its first box (each one's resolved path
// taken once): each package file opened as itself, shared for reading
// alone, and known to stand in its folder, read once in blocks, each block
// hashed (SHA-256, by CryptoAPI) and written through the handle of a new
// file beside its target (made with CREATE_NEW, whatever stood at the name
// deleted first, known to stand in its folder), flushed; then each renamed
// over its target through that handle, known to stand at its name before
// and after; then each save, as one enumeration yields it, opened as
// itself, known to stand in the save folder (the one question Windows'
// own deletion does not ask), and deleted through its handle; and the
// success box.
//
//   floor_work INSTALL_DIR [as-spelled] [landed] [by-name] [hashes|copies|purge]
//
// INSTALL_DIR comes without its trailing separator. The saves are named by
// lower-cased paths, as the updater's listing hands them over, unless
// "as-spelled" is given. "by-name" deletes them as Windows' own DeleteFileA
// does, by their names alone. "landed" does the work as the updater did
// before it went through handles: each file copied by name (CopyFileA, a
// new file), its attributes cleared and flushed, then each staged copy read
// again for its hash, moved over its target by name, and the saves deleted
// by name. "hashes", "copies" or "purge" does only that part of the work,
// to show where the time goes; "hashes" alone reads the package files.
#include <stdio.h>
#include <string.h>

#include "bench/floor.h"
#include "common/package_files.h"

#include <wincrypt.h>

static unsigned char block[64 * 1024];

struct Hash {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
  bool Begin() {
    if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return false;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) return true;
    CryptReleaseContext(provider, 0);
    return false;
  }
  void End(BYTE digest[32]) {
    DWORD size = 32;
    CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
  }
};

// One pass over a file by name through the hash: the landed check.
static void HashByName(const char *path, BYTE digest[32]) {
  Hash h;
  if (!h.Begin()) return;
  FILE *file = fopen(path, "rb");
  if (file) {
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) CryptHashData(h.hash, block, (DWORD)got, 0);
    fclose(file);
  }
  h.End(digest);
}

// What the system keeps of an open file, or of the entry at a path.
static bool Known(HANDLE file, BY_HANDLE_FILE_INFORMATION *info) { return GetFileInformationByHandle(file, info) != 0; }
static void KnowEntry(const char *path) {
  HANDLE entry = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  BY_HANDLE_FILE_INFORMATION info;
  if (entry != INVALID_HANDLE_VALUE) Known(entry, &info);
  CloseHandle(entry);
}

static const char *NameOf(const char *path) {
  const char *slash = strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

// The package file read once into a new file, each block hashed on the way.
static HANDLE Stage(const char *source, const FloorFolder &from, const char *temporary, const FloorFolder &into,
                    bool hash, BYTE digest[32]) {
  DeleteFileA(temporary);
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (in == INVALID_HANDLE_VALUE) return in;
  BY_HANDLE_FILE_INFORMATION info;
  if (!FloorIsAt(in, from, NameOf(source)) || !Known(in, &info)) {
    CloseHandle(in);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE out = CreateFileA(temporary, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ, NULL,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (out != INVALID_HANDLE_VALUE && (!Known(out, &info) || !FloorIsAt(out, into, NameOf(temporary)))) {
    CloseHandle(out);
    out = INVALID_HANDLE_VALUE;
  }
  Hash h;
  const bool hashing = hash && out != INVALID_HANDLE_VALUE && h.Begin();
  DWORD got = 0, put = 0;
  while (out != INVALID_HANDLE_VALUE && ReadFile(in, block, sizeof block, &got, NULL) && got) {
    if (hashing) CryptHashData(h.hash, block, got, 0);
    WriteFile(out, block, got, &put, NULL);
  }
  if (hashing) h.End(digest);
  if (out != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(out);
    Known(out, &info);
  }
  CloseHandle(in);
  return out;
}

static void Rename(HANDLE file, const char *temporary, const char *target, const FloorFolder &folder) {
  if (!FloorIsAt(file, folder, NameOf(temporary))) return;
  KnowEntry(temporary);
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[MAX_PATH];
  } rename;
  memset(&rename, 0, sizeof rename);
  rename.info.ReplaceIfExists = TRUE;
  char full[MAX_PATH];
  GetFullPathNameA(target, MAX_PATH, full, NULL);
  const int chars = MultiByteToWideChar(CP_ACP, 0, full, -1, rename.info.FileName, MAX_PATH + 1);
  rename.info.FileNameLength = (DWORD)(chars - 1) * sizeof(WCHAR);
  SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename);
  KnowEntry(target);
  FloorIsAt(file, folder, NameOf(target));
}

// A save deleted through a handle to itself, once it is known to stand in
// the save folder.
static void DeleteAsItself(const char *path, const FloorFolder &saves) {
  HANDLE entry = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (entry == INVALID_HANDLE_VALUE) return;
  if (FloorIsAt(entry, saves, NameOf(path))) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(entry);
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 6 || strlen(argv[1]) > MAX_PATH - 32) return 2;
  bool asSpelled = false, landed = false, byName = false;
  const char *part = 0;
  for (int i = 2; i < argc; ++i) {
    if (lstrcmpA(argv[i], "as-spelled") == 0) asSpelled = true;
    else if (lstrcmpA(argv[i], "landed") == 0) landed = true;
    else if (lstrcmpA(argv[i], "by-name") == 0) byName = true;
    else part = argv[i];
  }
  const bool hashes = !part || lstrcmpA(part, "hashes") == 0;
  const bool copies = !part || lstrcmpA(part, "copies") == 0;
  const bool purge = !part || lstrcmpA(part, "purge") == 0;
  char dir[MAX_PATH];
  lstrcpyA(dir, argv[1]);
  lstrcatA(dir, "\\");
  // Held before the first box, as the updater holds them: not timed.
  static FloorFolder installation, archives, saves, package, packageArchives;
  char path[MAX_PATH];
  FloorHold(argv[1], &installation);
  lstrcpyA(path, dir);
  FloorHold(lstrcatA(path, "pac"), &archives);
  lstrcpyA(path, dir);
  FloorHold(lstrcatA(path, "save"), &saves);
  FloorHold(kPackageFolder, &package);
  FloorHold(kPackageFolder "\\pac", &packageArchives);
  if (FloorBox(kFormatConfirmCaption, kFormatConfirmSecond, TargetVersion, 0,
               MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return 0;

  // The updater's own list, its temporaries' names among it.
#define FLOOR_FILE(name, temporary, role) {kPackageFolder "\\" name, name, temporary},
  static const char *const kFiles[][3] = {PACKAGE_FILES(FLOOR_FILE)};
#undef FLOOR_FILE
  const int count = sizeof kFiles / sizeof kFiles[0];
  char target[MAX_PATH], temporary[MAX_PATH];
  BYTE digest[32];
  if (landed) {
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
        HashByName(copies ? temporary : file[0], digest);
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
  } else if (copies) {
    HANDLE staged[count];
    for (int i = 0; i < count; ++i) {
      lstrcpyA(temporary, dir);
      lstrcatA(temporary, kFiles[i][2]);
      const bool inPac = strchr(kFiles[i][1], '\\') != 0;
      staged[i] = Stage(kFiles[i][0], inPac ? packageArchives : package, temporary, inPac ? archives : installation,
                        hashes, digest);
    }
    for (int i = 0; i < count; ++i) {
      if (staged[i] == INVALID_HANDLE_VALUE) continue;
      lstrcpyA(target, dir);
      lstrcatA(target, kFiles[i][1]);
      lstrcpyA(temporary, dir);
      lstrcatA(temporary, kFiles[i][2]);
      Rename(staged[i], temporary, target, strchr(kFiles[i][1], '\\') ? archives : installation);
      CloseHandle(staged[i]);
    }
  } else if (hashes) {
    for (const auto &file : kFiles) HashByName(file[0], digest);
  }

  char savePaths[MAX_PATH], pattern[MAX_PATH];
  lstrcpyA(savePaths, dir);
  lstrcatA(savePaths, "save\\");
  lstrcpyA(pattern, savePaths);
  lstrcatA(pattern, "*.sd");
  if (!asSpelled) CharLowerA(savePaths);  // the listing's paths
  WIN32_FIND_DATAA entry;
  HANDLE find = purge ? FindFirstFileA(pattern, &entry) : INVALID_HANDLE_VALUE;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      lstrcpyA(target, savePaths);
      lstrcatA(target, entry.cFileName);
      if (!asSpelled) CharLowerA(target);
      if (landed || byName) DeleteFileA(target);
      else DeleteAsItself(target, saves);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }

  FloorBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, MB_OK);
  return 0;
}
