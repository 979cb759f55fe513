// Save-data purge: a lister of the files of one folder that match a set of
// name suffixes, and the stage that deletes the old saves with it.
#ifndef MIRAST_PURGE_H
#define MIRAST_PURGE_H

#include <stddef.h>

#include "common/constants.h"
#include "common/stage.h"
#include "platform/platform.h"

enum {
  kFileListMaxSuffixes = 16,
  kFileListSuffixSize = 8,
  kFileListPathSize = 262,   // each listed path's heap block
  kSaveListCapacity = 8192
};

// Request record: zero-filled by the caller, inputs set, results filled in
// by ListFiles. Field order and types are part of the record's contract.
typedef struct FileListQuery {
  char baseDir[kPathBufferSize];                               // in: folder to list, when folder is 0
  char suffixes[kFileListMaxSuffixes][kFileListSuffixSize];     // in: name suffixes
  signed char suffixCount;                                    // in: entries in use
  int capacity;                                               // in: most names returned
  unsigned char sorted;                                       // in: non-zero sorts
  char **paths;                                               // out: capacity slots, each a listed name
  int count;                                                  // out: names listed
  PlatFolder folder;                                          // in: the held folder to list, or 0
} FileListQuery;
static_assert(sizeof FileListQuery::baseDir == 261 && sizeof FileListQuery::suffixes == 16 * 8,
              "the record's field sizes");
static_assert(offsetof(FileListQuery, baseDir) < offsetof(FileListQuery, suffixes) &&
                  offsetof(FileListQuery, suffixes) < offsetof(FileListQuery, suffixCount) &&
                  offsetof(FileListQuery, suffixCount) < offsetof(FileListQuery, capacity) &&
                  offsetof(FileListQuery, capacity) < offsetof(FileListQuery, sorted) &&
                  offsetof(FileListQuery, sorted) < offsetof(FileListQuery, paths) &&
                  offsetof(FileListQuery, paths) < offsetof(FileListQuery, count) &&
                  offsetof(FileListQuery, count) < offsetof(FileListQuery, folder),
              "the record's field order");

// Lists the regular files directly in the folder, held (folder) or held for
// the listing (baseDir), whose names end in one of the suffixes (ASCII case
// ignored), at most capacity of them, each by its name as it is on disk:
// only names the system gives exactly, none with a separator, a colon or a
// wildcard, so that each names that entry and no other in that folder. 0 on
// success (a missing folder lists nothing); -1 when memory runs out, with
// nothing left allocated and paths untouched.
int ListFiles(FileListQuery *query);
// Releases what a successful ListFiles handed over.
void FreeFileList(FileListQuery *query);

// The purge: deletes every "*.sd" file of saves, the save folder held since
// the lookup (none when there was none), by its name in it, passing over
// those that cannot be deleted. The run ends (with no box) if the listing
// failed.
StageOutcome PurgeSaves(PlatFolder saves);

#endif
