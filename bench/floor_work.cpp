// Work floor: after the updater's second question, the least any program
// could do for the same result, the same safe way as the updater: every
// file a name in a folder held from before its first box, opened relative
// to that folder's handle (NtCreateFile), never a path looked up again.
// Each package file opened as itself, shared for reading alone, known to
// stand in its folder with one name; read once in blocks, each block
// hashed (SHA-256, by the updater's own helper) and written through the
// handle of a new file made beside its target (any leftover at that name
// cleared first, through a handle to it), known to stand in its folder;
// flushed. Then each renamed over its target through that handle into the
// held folder (NtSetInformationFile, FileRenameInformation with the
// folder as its root), known to stand at its name before and after. Then
// the held save folder listed through its handle (NtQueryDirectoryFile),
// and each save, by its name as the folder spells it (one that the code
// page gives exactly, without a separator or wildcard), opened relative
// to the folder, known to stand in it (NtQueryObject's name: the one
// question Windows' own deletion does not ask) and deleted through its
// handle (FileDispositionInformation). And the success box.
//
//   floor_work INSTALL_DIR [by-name] [hashes|copies|purge]
//
// INSTALL_DIR comes without its trailing separator. "by-name" deletes the
// saves as a plain program would, listed by FindFirstFileA and each
// deleted by DeleteFileA by its path, which asks nothing of where it
// stands. "hashes", "copies" or "purge" does only that part of the work,
// to show where the time goes; "hashes" alone reads the package files.
#include <string.h>

#include "bench/floor.h"
#include "common/package_files.h"
#include "sha256/sha256.h"

static unsigned char block[64 * 1024];

static bool Known(HANDLE file, BY_HANDLE_FILE_INFORMATION *info) { return GetFileInformationByHandle(file, info) != 0; }
static bool Plain(const BY_HANDLE_FILE_INFORMATION &info) {
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         info.nNumberOfLinks == 1;
}

// What the system keeps of the entry at name in the held folder, itself.
static bool KnowEntry(const FloorFolder &folder, const FloorName &name, BY_HANDLE_FILE_INFORMATION *info) {
  HANDLE entry = FloorOpenIn(folder, name, FILE_READ_ATTRIBUTES, kFloorShareAll, kFloorOpen, kFloorOpenReparsePoint);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const bool known = Known(entry, info);
  CloseHandle(entry);
  return known;
}

static bool MarkForDeletion(HANDLE entry) {
  BOOLEAN deletion = TRUE;
  FloorIo io;
  return FloorCalls()->setInfo(entry, &io, &deletion, sizeof deletion, kFloorDispositionInformation) >= 0;
}

// A file at name in the held folder deleted through a handle to itself,
// once it is known to stand there.
static void DeleteAsItself(const FloorFolder &folder, const WCHAR *name, USHORT length) {
  FloorName wide;
  memcpy(wide.text, name, length);
  wide.length = length;
  HANDLE entry = FloorOpenIn(folder, wide, DELETE | FILE_READ_ATTRIBUTES, kFloorShareAll, kFloorOpen,
                             kFloorNonDirectoryFile | kFloorOpenReparsePoint);
  if (entry == INVALID_HANDLE_VALUE) return;
  if (FloorIsAt(entry, folder, wide)) MarkForDeletion(entry);
  CloseHandle(entry);
}

struct File {
  const FloorFolder *from, *into;
  FloorName name, temporary;
};

// The package file opened as itself and known to be the package's own.
static HANDLE OpenSource(const File &file) {
  HANDLE in = FloorOpenIn(*file.from, file.name, GENERIC_READ, FILE_SHARE_READ, kFloorOpen,
                          kFloorNonDirectoryFile | kFloorSequentialOnly | kFloorOpenReparsePoint);
  BY_HANDLE_FILE_INFORMATION info;
  if (in != INVALID_HANDLE_VALUE && (!FloorIsAt(in, *file.from, file.name) || !Known(in, &info) || !Plain(info))) {
    CloseHandle(in);
    return INVALID_HANDLE_VALUE;
  }
  return in;
}

// The package file read once into a new file, each block hashed on the way.
static HANDLE Stage(const File &file, bool hash, unsigned char digest[SHA256_DIGEST_SIZE]) {
  HANDLE leftover = FloorOpenIn(*file.into, file.temporary, DELETE | FILE_READ_ATTRIBUTES, kFloorShareAll, kFloorOpen,
                                kFloorOpenReparsePoint);
  if (leftover != INVALID_HANDLE_VALUE) {
    if (FloorIsAt(leftover, *file.into, file.temporary)) MarkForDeletion(leftover);
    CloseHandle(leftover);
  }
  HANDLE in = OpenSource(file);
  if (in == INVALID_HANDLE_VALUE) return in;
  HANDLE out = FloorOpenIn(*file.into, file.temporary, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ,
                           kFloorCreate, kFloorNonDirectoryFile | kFloorOpenReparsePoint);
  BY_HANDLE_FILE_INFORMATION info;
  if (out != INVALID_HANDLE_VALUE && (!Known(out, &info) || !FloorIsAt(out, *file.into, file.temporary))) {
    CloseHandle(out);
    out = INVALID_HANDLE_VALUE;
  }
  Sha256Context h;
  if (hash) Sha256Begin(&h);
  DWORD got = 0, put = 0;
  while (out != INVALID_HANDLE_VALUE && ReadFile(in, block, sizeof block, &got, NULL) && got) {
    if (hash) Sha256Add(&h, block, got);
    WriteFile(out, block, got, &put, NULL);
  }
  if (hash) Sha256End(&h, digest);
  if (out != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(out);
    Known(out, &info);
  }
  CloseHandle(in);
  return out;
}

// The package file read once through the hash, and nothing written.
static void HashOnly(const File &file, unsigned char digest[SHA256_DIGEST_SIZE]) {
  HANDLE in = OpenSource(file);
  if (in == INVALID_HANDLE_VALUE) return;
  Sha256Context h;
  Sha256Begin(&h);
  DWORD got = 0;
  while (ReadFile(in, block, sizeof block, &got, NULL) && got) Sha256Add(&h, block, got);
  Sha256End(&h, digest);
  CloseHandle(in);
}

static void Rename(HANDLE staged, const File &file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!FloorIsAt(staged, *file.into, file.temporary) || !KnowEntry(*file.into, file.temporary, &info)) return;
  struct {
    BOOLEAN replace;
    HANDLE root;
    ULONG length;
    WCHAR name[256];
  } rename;
  rename.replace = TRUE;
  rename.root = file.into->handle;  // the name is in the held folder
  rename.length = file.name.length;
  memcpy(rename.name, file.name.text, file.name.length);
  FloorIo io;
  if (FloorCalls()->setInfo(staged, &io, &rename, sizeof rename, kFloorRenameInformation) < 0) return;
  KnowEntry(*file.into, file.name, &info);
  FloorIsAt(staged, *file.into, file.name);
}

// A listed name that is a save of ours: "*.sd", ASCII case ignored, given
// exactly by the code page, one name.
static bool IsSave(const WCHAR *name, int units) {
  if (units < 4 || name[units - 3] != L'.' || (name[units - 2] | 0x20) != L's' || (name[units - 1] | 0x20) != L'd')
    return false;
  for (int i = 0; i < units; ++i)
    if (wcschr(L"\\/:*?", name[i])) return false;
  char bytes[512];
  BOOL defaulted = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, units, bytes, sizeof bytes, NULL, &defaulted) > 0 &&
         !defaulted;
}

// Each save of the held save folder, as its listing through the handle
// spells it, deleted through a handle to itself.
static void PurgeHeld(const FloorFolder &saves) {
  struct Entry {
    ULONG next, index;
    LARGE_INTEGER times[4], size, allocated;
    ULONG attributes, length;
    WCHAR name[1];
  };
  static unsigned char listing[64 * 1024];
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    FloorIo io;
    const FloorStatus status = FloorCalls()->list(saves.handle, 0, 0, 0, &io, listing, sizeof listing,
                                                  kFloorDirectoryInformation, FALSE, 0, restart);
    if (status < 0 || status == (FloorStatus)0x80000006) return;  // no more files
    for (ULONG at = 0;;) {
      const Entry *entry = (const Entry *)(listing + at);
      if (!(entry->attributes & FILE_ATTRIBUTE_DIRECTORY) && IsSave(entry->name, (int)(entry->length / sizeof(WCHAR))))
        DeleteAsItself(saves, entry->name, (USHORT)entry->length);
      if (!entry->next) break;
      at += entry->next;
    }
  }
}

// Each save deleted as a plain program deletes it: by its path.
static void PurgeByName(const char *dir) {
  char folder[MAX_PATH], pattern[MAX_PATH], path[MAX_PATH];
  lstrcpyA(folder, dir);
  lstrcatA(folder, "\\save\\");
  lstrcpyA(pattern, folder);
  lstrcatA(pattern, "*.sd");
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    lstrcpyA(path, folder);
    lstrcatA(path, entry.cFileName);
    DeleteFileA(path);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

static const char *NameIn(const char *path) {
  const char *slash = strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4 || strlen(argv[1]) > MAX_PATH - 32 || !FloorCalls()) return 2;
  bool byName = false;
  const char *part = 0;
  for (int i = 2; i < argc; ++i) {
    if (lstrcmpA(argv[i], "by-name") == 0) byName = true;
    else part = argv[i];
  }
  const bool hashes = !part || lstrcmpA(part, "hashes") == 0;
  const bool copies = !part || lstrcmpA(part, "copies") == 0;
  const bool purge = !part || lstrcmpA(part, "purge") == 0;
  // Held before the first box, as the updater holds them: not timed.
  static FloorFolder installation, archives, saves, download, package, packageArchives;
  if (!FloorHold(argv[1], &installation) || !FloorHoldIn(installation, "pac", &archives) ||
      !FloorHoldIn(installation, "save", &saves) || !FloorHold(".", &download) ||
      !FloorHoldIn(download, kPackageFolder, &package) || !FloorHoldIn(package, "pac", &packageArchives))
    return 3;
  // The updater's own list, its temporaries' names among it.
#define FLOOR_FILE(name, temporary, role) {name, temporary},
  static const char *const kFiles[][2] = {PACKAGE_FILES(FLOOR_FILE)};
#undef FLOOR_FILE
  const int count = sizeof kFiles / sizeof kFiles[0];
  static File files[count];
  for (int i = 0; i < count; ++i) {
    const bool inPac = strchr(kFiles[i][0], '\\') != 0;
    files[i].from = inPac ? &packageArchives : &package;
    files[i].into = inPac ? &archives : &installation;
    files[i].name = FloorNameOf(NameIn(kFiles[i][0]));
    files[i].temporary = FloorNameOf(NameIn(kFiles[i][1]));
  }
  if (FloorBox(kFormatConfirmCaption, kFormatConfirmSecond, TargetVersion, 0,
               MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return 0;

  unsigned char digest[SHA256_DIGEST_SIZE];
  if (copies) {
    HANDLE staged[count];
    for (int i = 0; i < count; ++i) staged[i] = Stage(files[i], hashes, digest);
    for (int i = 0; i < count; ++i) {
      if (staged[i] == INVALID_HANDLE_VALUE) continue;
      Rename(staged[i], files[i]);
      CloseHandle(staged[i]);
    }
  } else if (hashes) {
    for (const File &file : files) HashOnly(file, digest);
  }
  if (purge) {
    if (byName) PurgeByName(argv[1]);
    else PurgeHeld(saves);
  }

  FloorBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, MB_OK);
  return 0;
}
