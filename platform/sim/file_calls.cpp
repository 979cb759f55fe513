// The file calls of the seam: every file named as a held folder and one
// name in it, looked up in that folder itself wherever it is now, never
// through a path again.
#include <string.h>

#include <algorithm>

#include "platform/sim/files.h"
#include "platform/sim/trace.h"

using namespace sim;

namespace sim {
namespace {

// The longest full path the A calls take: MAX_PATH less its terminator.
const size_t kLongestPath = 259;

// A path a seam call is given, made full: 0, or why it names nothing
// (empty, or too long once made full).
unsigned long Reach(const char *path, std::string *full) {
  if (!Resolve(path, full)) return PLAT_ERROR_PATH_NOT_FOUND;
#ifndef SIM_WITHOUT_name_too_long_for_calls_taken
  return full->size() > kLongestPath ? PLAT_ERROR_FILENAME_EXCED_RANGE : 0;
#else
  return 0;
#endif
}

// The folder holding a full path (a drive is its own).
std::string ParentOf(const std::string &full) {
  std::string same;
  size_t nameStart = 0;
  Resolve(full, &same, &nameStart);
  return nameStart ? same.substr(0, nameStart - 1) : same;
}

// The error for a path that names nothing: its folder is there, or not.
unsigned long MissingError(const std::string &full) {
  const std::string parent = ParentOf(full);
#ifndef SIM_WITHOUT_missing_folders_parent_taken_as_missing_too
  return IsDrive(parent) || IsFolderKey(KeyOf(parent, false)) ? PLAT_ERROR_FILE_NOT_FOUND : PLAT_ERROR_PATH_NOT_FOUND;
#else
  return PLAT_ERROR_PATH_NOT_FOUND;
#endif
}

// One entry's name: not empty, "." or "..", and no separator, colon or
// wildcard (the second byte of a double-byte character is none).
bool IsOneName(const char *name) {
#ifndef SIM_WITHOUT_dotdot_taken_for_one_name
  if (!name || !*name || !strcmp(name, ".") || !strcmp(name, "..")) return false;
#else
  if (!name || !*name || !strcmp(name, ".")) return false;
#endif
  for (const unsigned char *p = (const unsigned char *)name; *p; ++p) {
#if defined(SIM_WITHOUT_second_byte_of_0x5c_in_name_taken_for_separator)
    if (strchr("\\/:*?", *p)) return false;
#elif defined(SIM_WITHOUT_colon_taken_in_name)
    if (IsLead(*p) && p[1]) {
      ++p;
      continue;
    }
    if (strchr("\\/*?", *p)) return false;
#elif defined(SIM_WITHOUT_wildcard_taken_in_name)
    if (IsLead(*p) && p[1]) {
      ++p;
      continue;
    }
    if (strchr("\\/:", *p)) return false;
#elif defined(SIM_WITHOUT_slash_taken_in_name)
    if (IsLead(*p) && p[1]) {
      ++p;
      continue;
    }
    if (strchr("\\:*?", *p)) return false;
#else
    if (IsLead(*p) && p[1]) {
      ++p;
      continue;
    }
    if (strchr("\\/:*?", *p)) return false;
#endif
  }
  return true;
}

}  // namespace

OpenFile *HeldFolder(PlatFolder folder) {
  OpenFile *o = Opened((PlatFile)folder);
  if (!o->folder) abort();  // a file's handle given for a folder's
  return o;
}

// The held folder as it stands now: 0, or why nothing can be named in it.
unsigned long Within(PlatFolder folder, std::string *key, std::string *path) {
  if (!Where(*HeldFolder(folder), key, path)) return PLAT_ERROR_FILE_NOT_FOUND;  // its name is gone
#ifndef SIM_WITHOUT_name_looked_up_in_file_held_as_folder
  if (!IsFolderKey(*key)) return PLAT_ERROR_PATH_NOT_FOUND;  // a file held as a folder
#endif
  return 0;
}
unsigned long Within(PlatFolder folder, const char *name, std::string *key, std::string *path) {
  HeldFolder(folder);
  if (!IsOneName(name)) return PLAT_ERROR_INVALID_NAME;
  return Within(folder, key, path);
}

// Whether an entry found by name in the held folder stands there as the
// system keeps names: the name a handle keeps is taken when it is opened,
// so the folder must still be at the path it was held at (a folder a
// program ignoring sharing moved away is no longer the one checked), and
// the name must be the entry's own, compared as the folder compares
// names, but for case.
bool KeptAt(PlatFolder folder, const std::string &folderPath, const Node &n, const char *name) {
#ifndef SIM_WITHOUT_entry_in_folder_put_in_held_ones_place_taken_as_at_its_name
  return folderPath == g->opens[(uintptr_t)folder].heldAt && Fold(n.name) == Fold(name);
#else
  return Fold(n.name) == Fold(name);
#endif
}

// A held folder as the trace names it: by its path when it was held.
std::string Shown(PlatFolder folder) {
  auto it = g->opens.find((uintptr_t)folder);
  return it == g->opens.end() ? "?" : Quoted(it->second.heldAt.c_str());
}
std::string Shown(PlatFolder folder, const char *name) { return Shown(folder) + " " + Quoted(name); }

std::string FileShown(PlatFile file) { return file ? std::string("file") : NoneWithError(); }

std::string InfoText(int ok, const PlatFileInfo *info) {
  if (!ok) return Success(ok);
  return Number(info->attributes, "0x%02lX") + ", file " + Number(info->indexLow) + ", " +
         Number(info->links) + (info->links == 1 ? " name, " : " names, ") +
         Number((unsigned long)info->size) + " bytes";
}

std::string Listed(const PlatFindData &d) { return Quoted(d.name) + (d.exact ? "" : " inexact"); }

PlatFolder Hold(std::shared_ptr<Data> data, const std::string &key, const std::string &root,
                const std::string &heldAt) {
  uintptr_t h = g->NewHandle();
#if defined(SIM_WITHOUT_held_folder_shared_for_deletion)
  g->opens[h] = OpenFile{data, kRead, kRead | kWrite | kDelete, key, 0, true, root, heldAt};
#elif defined(SIM_WITHOUT_folder_held_for_its_attributes_alone_its_sharing_not_counted)
  g->opens[h] = OpenFile{data, 0, kRead | kWrite, key, 0, true, root, heldAt};
#else
  g->opens[h] = OpenFile{data, kRead, kRead | kWrite, key, 0, true, root, heldAt};
#endif
  return (PlatFolder)h;
}

// Opens an existing file in a held folder for reading, granting share:
// what a link at the name leads to, or the link itself.
PlatFile OpenToRead(PlatFolder folder, const char *name, Op op, bool followLink, unsigned share) {
  return Traced(Shown(folder, name), FileShown, [&]() -> PlatFile {
    if (Fails(op)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) {
      Fail(error);
      return 0;
    }
    Slot named = g->files.find(ChildKey(folderKey, name, false));
    Slot it = followLink ? Followed(named) : named;
#if defined(SIM_WITHOUT_missing_files_open_with_wrong_error)
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_PATH_NOT_FOUND);
      return 0;
    }
    Node *n = &it->second;
    // A folder does not open as a file; nor does a file being deleted.
    if (n->folder || n->data->denyRead || n->deletePending) {
#elif defined(SIM_WITHOUT_folder_opened_as_file)
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
      return 0;
    }
    Node *n = &it->second;
    // A folder does not open as a file; nor does a file being deleted.
    if (n->data->denyRead || n->deletePending) {
#elif defined(SIM_WITHOUT_file_being_deleted_opened_for_reading)
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
      return 0;
    }
    Node *n = &it->second;
    // A folder does not open as a file; nor does a file being deleted.
    if (n->folder || n->data->denyRead) {
#else
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
      return 0;
    }
    Node *n = &it->second;
    // A folder does not open as a file; nor does a file being deleted.
    if (n->folder || n->data->denyRead || n->deletePending) {
#endif
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
#ifndef SIM_WITHOUT_file_held_without_read_sharing_opened_for_reading
    if (!SharingAllows(*n->data, kRead, share)) {
#else
    if (false) {
#endif
#ifndef SIM_WITHOUT_held_file_refused_with_wrong_error
      Fail(PLAT_ERROR_SHARING_VIOLATION);
      return 0;
    }
    uintptr_t h = g->NewHandle();
    g->opens[h] = OpenFile{n->data, kRead, share, it->first, 0, false, "", ""};
#else
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    uintptr_t h = g->NewHandle();
    g->opens[h] = OpenFile{n->data, kRead, share, it->first, 0, false, "", ""};
#endif
    return (PlatFile)h;
  });
}

}  // namespace sim

unsigned long PlatFullPathLength(const char *path) {
  auto shown = [](unsigned long length) { return length ? Number(length) : Success(0); };
  return Traced(Quoted(path), shown, [&]() -> unsigned long {
    if (Fails(Op::kFullPathLength)) return (unsigned long)Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (!Resolve(path, &full)) return (unsigned long)Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    // A drive's root keeps its separator, and so does a path that ends in
    // one of its own.
    bool separator = false;
    for (const char *p = path; *p; ++p) {
      const bool pair = IsLead((unsigned char)*p) && p[1];
      separator = !pair && (*p == '\\' || *p == '/');
      if (pair) ++p;
    }
#ifndef SIM_WITHOUT_full_path_measured_without_current_folder
    return IsDrive(full) ? 3 : (unsigned long)full.size() + (separator ? 1 : 0);
#else
    return (unsigned long)strlen(path);
#endif
  });
}

// A link at path is followed, and the folder it leads to held.
PlatFolder PlatHoldFolder(const char *path) {
  auto shown = [](PlatFolder folder) { return folder ? std::string("folder") : NoneWithError(); };
  return Traced(Quoted(path), shown, [&]() -> PlatFolder {
    if (Fails(Op::kHoldFolder)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string full;
    if (const unsigned long error = Reach(path, &full)) {
      Fail(error);
      return 0;
    }
    if (IsDrive(full)) return Hold(RootData(DriveOf(full)), DriveOf(full), full, full);
#ifndef SIM_WITHOUT_link_at_top_held_as_itself
    Slot named = FindEntry(full);
    Slot it = Followed(named);
#else
    Slot named = FindEntry(full);
    Slot it = named;
#endif
    if (it == g->files.end()) {
#ifndef SIM_WITHOUT_missing_folder_held_with_wrong_error
      Fail(named != g->files.end() ? (unsigned long)PLAT_ERROR_FILE_NOT_FOUND : MissingError(full));
#else
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
#endif
      return 0;
    }
    Node *n = &it->second;
    if (n->deletePending) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    if (!SharingAllows(*n->data, kRead, kRead | kWrite)) {
      Fail(PLAT_ERROR_SHARING_VIOLATION);
      return 0;
    }
    return Hold(n->data, it->first, "", n->path);
  });
}

// The entry itself: a link or junction there is refused, never followed.
PlatFolder PlatHoldFolderIn(PlatFolder folder, const char *name) {
  auto shown = [](PlatFolder held) { return held ? std::string("folder") : NoneWithError(); };
  return Traced(Shown(folder, name), shown, [&]() -> PlatFolder {
    if (Fails(Op::kHoldFolderIn)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) {
      Fail(error);
      return 0;
    }
    Slot it = g->files.find(ChildKey(folderKey, name, false));
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
      return 0;
    }
#ifndef SIM_WITHOUT_link_or_junction_in_held_folder_followed_when_held_in_it
    Node *n = &it->second;
    if (!n->link.empty()) {
      Fail(PLAT_ERROR_STOPPED_ON_SYMLINK);
#else
    Node *n = &it->second;
    if (!n->link.empty()) it = Followed(it);
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_STOPPED_ON_SYMLINK);
      return 0;
    }
    n = &it->second;
    if (false) {
      Fail(PLAT_ERROR_STOPPED_ON_SYMLINK);
#endif
      return 0;
    }
    if (n->deletePending) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    if (!SharingAllows(*n->data, kRead, kRead | kWrite)) {
      Fail(PLAT_ERROR_SHARING_VIOLATION);
      return 0;
    }
    return Hold(n->data, it->first, "", n->path);
  });
}

void PlatReleaseFolder(PlatFolder folder) {
  Traced(Shown(folder), Nothing, [&] {
    Log("ReleaseFolder");
    HeldFolder(folder);
    g->opens.erase((uintptr_t)folder);
    SweepPending();
    return 0;
  });
}

// The entry itself: a link's own, never its file's.
int PlatGetEntryInfo(PlatFolder folder, const char *name, PlatFileInfo *info) {
  return Traced(Shown(folder, name), [&](int ok) { return InfoText(ok, info); }, [&] {
    if (Fails(Op::kGetEntryInfo)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
#ifndef SIM_WITHOUT_entrys_own_identity_taken_from_what_link_leads_to
    Node *n = NodeAt(ChildKey(folderKey, name, false));
    if (!n) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
#else
    Slot at = Followed(g->files.find(ChildKey(folderKey, name, false)));
    Node *n = at == g->files.end() ? 0 : &at->second;
    if (!n) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
#endif
#ifndef SIM_WITHOUT_entry_of_name_being_deleted_told
    if (n->deletePending) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    TakeInfo(*n->data, n->folder, info);
#else
    TakeInfo(*n->data, n->folder, info);
#endif
    return 1;
  });
}

PlatFile PlatOpenForRead(PlatFolder folder, const char *name) {
#ifndef SIM_WITHOUT_link_read_as_itself
  return OpenToRead(folder, name, Op::kOpenForRead, true, kRead | kWrite);
#else
  return OpenToRead(folder, name, Op::kOpenForRead, false, kRead | kWrite);
#endif
}

// The entry itself, a link as the link, shared for reading alone.
PlatFile PlatOpenForCopy(PlatFolder folder, const char *name) {
#if defined(SIM_WITHOUT_file_to_copy_opened_through_link)
  return OpenToRead(folder, name, Op::kOpenForCopy, true, kRead);
#elif defined(SIM_WITHOUT_file_to_copy_shared_for_writing)
  return OpenToRead(folder, name, Op::kOpenForCopy, false, kRead | kWrite);
#else
  return OpenToRead(folder, name, Op::kOpenForCopy, false, kRead);
#endif
}

long PlatReadFile(PlatFile file, void *buffer, unsigned long size) {
  auto shown = [](long got) {
    return got < 0 ? "-1, error " + Number(g->lastError) : Number((unsigned long)got);
  };
  return Traced(Number(size), shown, [&]() -> long {
    if (Fails(Op::kReadFile)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return -1;
    }
    OpenFile *o = Opened(file);
    if (!(o->access & kRead)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return -1;
    }
    const std::string &content = o->file->content;
#ifndef SIM_WITHOUT_read_past_files_end
    size_t n = std::min((size_t)size, content.size() - std::min(content.size(), o->position));
#else
    size_t n = std::min((size_t)size + 1, content.size() - std::min(content.size(), o->position));
#endif
    content.copy((char *)buffer, n, o->position);
    o->position += n;
    return (long)n;
  });
}

void PlatCloseFile(PlatFile file) {
  Traced("", Nothing, [&] {
    Log("CloseFile");
    Opened(file);
    g->opens.erase((uintptr_t)file);
    SweepPending();
    return 0;
  });
}

// Whatever stands at the name refuses it, a link to nowhere too: the new
// file is made, never found. Where the folder tells case apart, a name
// that differs in case from an entry's is another name.
PlatFile PlatCreateNewFile(PlatFolder folder, const char *name) {
  return Traced(Shown(folder, name), FileShown, [&]() -> PlatFile {
    if (Fails(Op::kCreateNewFile)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) {
      Fail(error);
      return 0;
    }
    const std::string at = ChildKey(folderKey, name, true);
#if defined(SIM_WITHOUT_new_file_made_over_existing_file)
    if (Node *n = NodeAt(at); n && n->folder) {
      Fail(n->deletePending ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_FILE_EXISTS);
      return 0;
    }
#elif defined(SIM_WITHOUT_new_file_made_through_link)
    if (Node *n = NodeAt(at); n && n->link.empty()) {
      Fail(n->deletePending ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_FILE_EXISTS);
      return 0;
    }
#elif defined(SIM_WITHOUT_name_being_deleted_free_for_new_file)
    if (Node *n = NodeAt(at)) {
      Fail(PLAT_ERROR_FILE_EXISTS);
      return 0;
    }
#else
    if (Node *n = NodeAt(at)) {
      Fail(n->deletePending ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_FILE_EXISTS);
      return 0;
    }
#endif
    Node *made = MakeNode(at, folderPath + "\\" + name, name, false);
    uintptr_t h = g->NewHandle();
#ifndef SIM_WITHOUT_new_file_shared_for_writing_too
    g->opens[h] = OpenFile{made->data, kWrite | kDelete, kRead, at, 0, false, "", ""};
#else
    g->opens[h] = OpenFile{made->data, kWrite | kDelete, kRead | kWrite, at, 0, false, "", ""};
#endif
    return (PlatFile)h;
  });
}

int PlatWriteFile(PlatFile file, const void *data, unsigned long size) {
  return Traced(Number(size), Success, [&] {
    if (Fails(Op::kWriteFile)) {
      if (g->dying) Die();  // dying in a write that would fail has no effect
      return Refuse(PLAT_ERROR_ACCESS_DENIED);
    }
    OpenFile *o = Opened(file);
    if (!(o->access & kWrite)) {
      if (g->dying) Die();
      return Refuse(PLAT_ERROR_ACCESS_DENIED);
    }
    Data &d = *o->file;
    const std::string bytes((const char *)data, size);
    auto write = [&](size_t count) {
      if (d.content.size() < o->position) d.content.resize(o->position, '\0');
      d.content.replace(o->position, std::min(count, d.content.size() - o->position), bytes, 0, count);
      o->position += count;
      d.unflushed = true;
    };
    // Only what lies beyond the file's end takes room.
    const size_t end = o->position + size;
    const size_t growth = end > d.content.size() ? end - d.content.size() : 0;
    auto volume = g->volumes.find(DriveOf(o->key));
    const bool fits = volume == g->volumes.end() || growth <= Room(volume->second, UsedBytes(volume->first));
    if (g->dying) {
      if (fits) write(size / 2);
      Die();
    }
    if (!fits) return Refuse(PLAT_ERROR_DISK_FULL);
#if defined(SIM_WITHOUT_write_past_1_mib_that_writes_nothing)
    if (o->position < (1u << 20)) write(size);
    else o->position += size;
    return 1;
#elif defined(SIM_WITHOUT_write_that_writes_nothing)
    return 1;
#else
    write(size);
    return 1;
#endif
  });
}

int PlatFlushFile(PlatFile file) {
  return Traced("", Success, [&] {
    if (Fails(Op::kFlushFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
#ifndef SIM_WITHOUT_flush_that_needs_no_writing_access
    if (!(o->access & kWrite)) return Refuse(PLAT_ERROR_ACCESS_DENIED);  // needs GENERIC_WRITE
#endif
    if (!g->flushesIgnored) o->file->unflushed = false;
    return 1;
  });
}

int PlatGetFileInfo(PlatFile file, PlatFileInfo *info) {
  return Traced("", [&](int ok) { return InfoText(ok, info); }, [&] {
    if (Fails(Op::kGetFileInfo)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    auto name = NameOf(*o);
    TakeInfo(*o->file, name != g->files.end() && name->second.folder, info);
    return 1;
  });
}

// The file's own entry at the name in the held folder as it stands, by
// that name exactly as the system keeps it: what a handle opened through a
// link reaches is not there, nor is anything in a folder put in the held
// one's place; a link opened as itself is.
int PlatFileIsAt(PlatFile file, PlatFolder folder, const char *name) {
  return Traced(Shown(folder, name), Success, [&] {
    if (Fails(Op::kFileIsAt)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
    auto n = g->files.find(ChildKey(folderKey, name, false));
#ifndef SIM_WITHOUT_file_at_name_of_link_to_it
    if (n == g->files.end() || n->second.data != o->file || !KeptAt(folder, folderPath, n->second, name))
      return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
#else
    if (n != g->files.end() && Followed(n) != g->files.end() && Followed(n)->second.data == o->file) return 1;
    if (n == g->files.end() || n->second.data != o->file || !KeptAt(folder, folderPath, n->second, name))
      return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
#endif
    return 1;
  });
}
