// The listing: a held folder's entries through its handle, each name
// converted exactly or marked as not.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/nt.h"

using namespace win32;

// One entry as the file system lists it.
struct DirectoryEntry {
  ULONG next;  // bytes to the next entry, 0 for the last
  ULONG index;
  LARGE_INTEGER created, accessed, written, changed, size, allocated;
  ULONG attributes;
  ULONG length;  // of the name, in bytes
  WCHAR name[1];
};

enum { kListBuffer = 64 * 1024 };
struct Listing {
  HANDLE folder;
  ULONG at;           // the next entry's offset in the buffer...
  ULONG_PTR filled;   // ...of the bytes filled
  unsigned char buffer[kListBuffer];
};

// Fills the buffer with the next entries; false when there are none.
static bool Fill(Listing *listing, bool restart) {
  NtIo io;
  const NtStatus status = Nt().list(listing->folder, 0, 0, 0, &io, listing->buffer, sizeof listing->buffer,
                                    kFileDirectoryInformation, FALSE, 0, restart);
  if (status < 0 || status == kStatusNoMoreFiles) {
    if (status < 0 && status != (NtStatus)0xC000000F) Failed(status);  // STATUS_NO_SUCH_FILE: empty
    else SetLastError(restart ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES);
    return false;
  }
  listing->at = 0;
  listing->filled = io.information;
  return true;
}

// The entry at at, its name converted exactly or marked as not.
static void TakeEntry(Listing *listing, PlatFindData *data) {
  const DirectoryEntry *entry = (const DirectoryEntry *)(listing->buffer + listing->at);
  data->attributes = entry->attributes;
  const int units = (int)(entry->length / sizeof(WCHAR));
  BOOL defaulted = FALSE;
  int got = units ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, entry->name, units, data->name,
                                        sizeof data->name - 1, NULL, &defaulted)
                  : 0;
  // Exact both ways: the bytes name this entry and no look-alike of it.
  WCHAR back[kNameUnits];
  data->exact = got > 0 && !defaulted &&
                MultiByteToWideChar(CP_ACP, 0, data->name, got, back, kNameUnits) == units &&
                memcmp(back, entry->name, entry->length) == 0;
  if (!data->exact)  // shown as the A calls would show it, for no call to take
    got = WideCharToMultiByte(CP_ACP, 0, entry->name, units, data->name, sizeof data->name - 1, NULL, NULL);
  data->name[got > 0 ? got : 0] = '\0';
  listing->at = entry->next ? listing->at + entry->next : (ULONG)listing->filled;
}

static int NextEntry(Listing *listing, PlatFindData *data) {
  if (listing->at >= listing->filled && !Fill(listing, false)) return 0;
  TakeEntry(listing, data);
  return 1;
}

PlatFind PlatListFolder(PlatFolder folder, PlatFindData *data) {
  if (!Nt().there) {
    Missing();
    return PLAT_INVALID_FIND;
  }
  Listing *listing = (Listing *)malloc(sizeof *listing);
  if (!listing) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PLAT_INVALID_FIND;
  }
  listing->folder = ((const Folder *)folder)->handle;
  if (!Fill(listing, true)) {
    free(listing);
    return PLAT_INVALID_FIND;
  }
  TakeEntry(listing, data);
  return (PlatFind)listing;
}
int PlatListNext(PlatFind find, PlatFindData *data) { return NextEntry((Listing *)find, data); }
int PlatListClose(PlatFind find) {
  free(find);
  return 1;
}
