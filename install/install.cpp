#include "install/install.h"

#include <string.h>

#include "common/constants.h"
#include "common/manifest.h"
#include "platform/platform.h"
#include "sha256/sha256.h"

namespace {

// Windows and the programs around it hold files for moments: a virus scan,
// the search indexer, a sync client, a preview. A call refused as held is
// tried again, each wait twice the one before, until the file has waited
// this long in all.
enum { kFirstWaitMs = 50, kLongestWaitMs = 1000, kWaitBudgetMs = 5000 };

// A file whose staged copy another program stepped in on is staged again,
// until it has been stepped in on this many times; then it is kept old.
enum { kMostInterferences = 3 };

// The package is read in blocks of this size, on the stack: a static block
// would be carried in the image.
enum { kBlockSize = 64 * 1024 };

// One package file on its way in, as a work item of the list: staged
// beside its target (Stage), its bytes checked (Checks), switched into its
// target's name (SwitchIn), or discarded (Discard), each through its own
// handle.
struct WorkItem {
  const PackageFile *file;
  const PackageDigest *expected;  // its manifest entry; 0 without a manifest
  PlatFolder from;                // the held package folder it is read from...
  PlatFolder into;                // ...and the held installation folder it goes into
  const char *name;               // its name in both
  const char *temporary;          // the temporary's name in into
  PlatFile staged;            // the temporary, open from its creation to its switch; 0 when none
  PlatFileInfo identity;      // what the system keeps of it, once whole
  unsigned long long written;
  unsigned char digest[SHA256_DIGEST_SIZE];  // of exactly the bytes written
  int interferences;          // times another program stepped in
  unsigned long waited;       // ms this file has waited so far
  unsigned long nextWait;     // ms of its next wait
};

// Waits once more within the file's budget; false when it is spent.
bool Wait(WorkItem *s) {
  if (s->waited >= kWaitBudgetMs) return false;
  unsigned long wait = s->nextWait;
  if (wait > kWaitBudgetMs - s->waited) wait = kWaitBudgetMs - s->waited;
  PlatSleep(wait);
  s->waited += wait;
  s->nextWait = s->nextWait * 2 > kLongestWaitMs ? (unsigned long)kLongestWaitMs : s->nextWait * 2;
  return true;
}

// A call refused because another process holds the file (5) or shares it
// out (32).
bool Held(unsigned long error) {
  return error == PLAT_ERROR_ACCESS_DENIED || error == PLAT_ERROR_SHARING_VIOLATION;
}

// After a failed call: whether to try again, having waited. Only a held
// file is waited for.
bool WaitToRetry(WorkItem *s) { return Held(PlatGetLastError()) && Wait(s); }

bool SameFile(const PlatFileInfo &a, const PlatFileInfo &b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

const unsigned long kNotPlain = PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN |
                                PLAT_FILE_ATTRIBUTE_SYSTEM | PLAT_FILE_ATTRIBUTE_DIRECTORY |
                                PLAT_FILE_ATTRIBUTE_REPARSE_POINT;

// Takes the staged copy away again, through its handle, to give its room
// back; a scanner that has it mapped is waited for. Closed in any case: a
// copy that could not be deleted is a leftover the next run clears.
void Discard(WorkItem *s) {
  if (!s->staged) return;
  while (!PlatDeleteOpenFile(s->staged) && WaitToRetry(s)) {
  }
  PlatCloseFile(s->staged);
  s->staged = 0;
}

// A target refused as Windows' own copy would refuse it: read-only, hidden
// or a folder, or in a state that cannot be read. Refused before anything
// is written: a rename replaces a read-only file under Wine.
bool TargetRefused(const WorkItem *s) {
  PlatFileInfo target;
  if (!PlatGetEntryInfo(s->into, s->name, &target))
    return PlatGetLastError() != PLAT_ERROR_FILE_NOT_FOUND;  // missing: made new
  return (target.attributes & (PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN |
                               PLAT_FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

// How one attempt at filling a new temporary ended: kForeign when the
// package file is not the package's own (a link, a file with another name
// elsewhere, or longer than the manifest says).
enum Fill { kFilled, kFailed, kSteppedIn, kForeign };

// The package file read once, in blocks, each block hashed (with a
// manifest) and written through the new file's handle; then flushed, and
// what the system keeps of it taken, all through that handle. On kFailed,
// *error says why.
Fill FillFrom(WorkItem *s, PlatFile source, PlatFile made, unsigned long *error) {
  PlatFileInfo info;
  // A new plain file with one name, in the target's own folder, before a
  // byte is written: nothing another program could have put there.
  if (!PlatGetFileInfo(made, &info) || (info.attributes & kNotPlain) || info.links != 1 ||
      info.size != 0 || !PlatFileIsAt(made, s->into, s->temporary))
    return kSteppedIn;

  Sha256Context hash;
  Sha256Begin(&hash);
  unsigned char block[kBlockSize];
  s->written = 0;
  bool copied = true, tooLong = false;
  for (;;) {
    // With a manifest, never a byte past the recorded size is read but the
    // one that shows the file is longer: another program may be adding to
    // it, or it may be a device without end.
    const unsigned long long left = s->expected ? s->expected->size - s->written : sizeof block;
    const long got = PlatReadFile(source, block, left < sizeof block ? (unsigned long)left + 1 : sizeof block);
    if (got == 0) break;
    if (got > 0 && (unsigned long long)got > left) {
      tooLong = true;
      break;
    }
    if (got < 0 || !PlatWriteFile(made, block, (unsigned long)got)) {
      copied = false;
      break;
    }
    s->written += (unsigned long)got;
    if (s->expected) Sha256Add(&hash, block, (unsigned long)got);
  }
  if (!copied) *error = PlatGetLastError();
  Sha256End(&hash, s->digest);
  if (tooLong) return kForeign;
  if (!copied) return kFailed;
  // The data reaches the disk before the name does.
  if (!PlatFlushFile(made) || !PlatGetFileInfo(made, &s->identity)) {
    *error = PlatGetLastError();
    return kFailed;
  }
  // Plain, one name, one writer: an attribute set (which needs no sharing),
  // another name given to the file, or bytes added by a program that
  // ignores its sharing, is someone stepping in.
  if ((s->identity.attributes & kNotPlain) || s->identity.links != 1 || s->identity.size != s->written)
    return kSteppedIn;
  return kFilled;
}

// Whether the package file is the package's own: a plain file with one
// name, standing at its name in the held package folder, so that nothing a
// link leads to is ever read into the installation. kUnknown when the
// system could not tell.
enum Own { kOwn, kNotOwn, kUnknown };
Own PackagesOwn(const WorkItem *s, PlatFile source) {
  // Its place first: what a link leads to may be a device, of which the
  // system keeps no file information.
  if (!PlatFileIsAt(source, s->from, s->name))
    return PlatGetLastError() == PLAT_ERROR_STOPPED_ON_SYMLINK ? kNotOwn : kUnknown;
  PlatFileInfo info;
  if (!PlatGetFileInfo(source, &info)) return kUnknown;
  // Read-only, hidden or system it may be: a disc's files are.
  return (info.attributes & (PLAT_FILE_ATTRIBUTE_DIRECTORY | PLAT_FILE_ATTRIBUTE_REPARSE_POINT)) || info.links != 1
             ? kNotOwn
             : kOwn;
}

// How staging one file ended.
enum Staged { kStaged, kNotStaged, kNotThePackages };

// Stages the package file in a new temporary beside its target, open
// through s->staged. Otherwise the target is as it was.
Staged Stage(WorkItem *s) {
  if (TargetRefused(s)) return kNotStaged;
  for (;;) {
    // Whatever stands at the temporary's name goes first: a leftover of a
    // killed run, read-only or not, never what a link leads to.
    if (!PlatRemoveEntry(s->into, s->temporary, PLAT_REMOVE_LEFTOVER)) {
      if (WaitToRetry(s)) continue;
      return kNotStaged;
    }
    // Shared for reading alone: no other Windows program writes it while it
    // is read.
    PlatFile source = PlatOpenForCopy(s->from, s->name);
    if (!source) {
      if (WaitToRetry(s)) continue;
      return kNotStaged;
    }
    const Own own = PackagesOwn(s, source);
    if (own != kOwn) {
      PlatCloseFile(source);
      if (own == kNotOwn) return kNotThePackages;
      if (WaitToRetry(s)) continue;
      return kNotStaged;
    }
    // Only a new file: never one that appeared at the name in the meantime,
    // nor what a link there leads to.
    PlatFile made = PlatCreateNewFile(s->into, s->temporary);
    if (!made) {
      const unsigned long error = PlatGetLastError();
      PlatCloseFile(source);
      if (error == PLAT_ERROR_FILE_EXISTS) return kNotStaged;  // not ours to touch
      if (Held(error) && Wait(s)) continue;                     // a name still being deleted
      return kNotStaged;
    }
    s->staged = made;
    unsigned long error = 0;
    const Fill filled = FillFrom(s, source, made, &error);
    PlatCloseFile(source);
    if (filled == kFilled) return kStaged;
    Discard(s);  // what the copy began
    if (filled == kForeign) return kNotThePackages;
    if (filled == kSteppedIn ? ++s->interferences >= kMostInterferences
                             : !(Held(error) && Wait(s)))  // a full disk among them
      return kNotStaged;
  }
}

// The staged copy holds exactly the recorded bytes: the updater hashes them
// itself, so that nothing of the system or the session can make a size
// stand for the content.
bool Checks(const WorkItem &s) {
  if (!s.expected) return true;
  return s.written == s.expected->size && memcmp(s.digest, s.expected->sha256, SHA256_DIGEST_SIZE) == 0;
}

// How one file's switch ended.
enum Switch { kSwitched, kKept, kInterfered };

// Renames the staged copy over its target through its own handle: the
// name it stands at must still lead to it before, and the target's name
// must lead to it, and to it alone, after; anything else means another
// program stepped in.
Switch SwitchIn(WorkItem *s) {
  // Its place first, its state last: an attribute set between this and
  // the rename would go in with it.
  PlatFileInfo at;
  if (!PlatFileIsAt(s->staged, s->into, s->temporary) || !PlatGetEntryInfo(s->into, s->temporary, &at) ||
      !SameFile(at, s->identity) || at.links != 1 || (at.attributes & kNotPlain))
    return kInterfered;
  while (!PlatRenameFile(s->staged, s->into, s->name))
    if (!WaitToRetry(s)) return kKept;
  const bool alone = PlatGetEntryInfo(s->into, s->name, &at) && SameFile(at, s->identity) && at.links == 1 &&
                     PlatFileIsAt(s->staged, s->into, s->name);
  // Whatever came after the rename, the handle may now name the target:
  // it is closed, never deleted through.
  PlatCloseFile(s->staged);
  s->staged = 0;
  return alone ? kSwitched : kInterfered;
}

}  // namespace

static_assert(kPackageDigestSize == SHA256_DIGEST_SIZE, "the manifest holds SHA-256 digests");

InstallOutcome InstallPackage(const HeldFolders *held) {
  const PackageManifest *manifest = BuiltInManifest();
  WorkItem items[kPackageFileCount];
  for (int i = 0; i < kPackageFileCount; ++i) {
    WorkItem &s = items[i];
    s.file = &kPackageFiles[i];
    s.expected = manifest ? &manifest->files[i] : 0;
    s.from = FolderOf(s.file->target, held->package, held->packageArchives);
    s.into = FolderOf(s.file->target, held->installation, held->archives);
    s.name = NameInFolder(s.file->target);
    s.temporary = NameInFolder(s.file->temporary);
    s.staged = 0;
    s.interferences = 0;
    s.waited = 0;
    s.nextWait = kFirstWaitMs;
  }
  bool keptOld = false, refused = false;
  for (WorkItem &s : items) {
    const Staged staged = Stage(&s);
    if (staged == kNotStaged) keptOld = true;
    if (staged == kNotThePackages) {
      refused = true;
      break;
    }
  }

  // The staged bytes are checked before any name switches.
  for (const WorkItem &s : items)
    // cppcheck-suppress useStlAlgorithm ; a loop that also discards is plainer than any_of
    if (refused || (s.staged && !Checks(s))) {
      for (WorkItem &t : items) Discard(&t);
      return kPackageRefused;
    }

  // The names switch within moments of each other.
  for (WorkItem &s : items) {
    while (s.staged) {
      const Switch switched = SwitchIn(&s);
      if (switched == kSwitched) break;
      Discard(&s);
      // Staged once more, and checked once more, when another program
      // stepped in; never installed unchecked.
      if (switched == kKept || ++s.interferences >= kMostInterferences || Stage(&s) != kStaged ||
          !Checks(s)) {
        Discard(&s);
        keptOld = true;
      }
    }
  }
  return keptOld ? kSomeFilesKept : kInstalled;
}
