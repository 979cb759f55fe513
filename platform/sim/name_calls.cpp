// The seam's calls on names and listings: a file renamed or deleted through
// its handle, an entry removed by its name in a held folder, and a held
// folder's listing.
#include <string.h>

#include <algorithm>

#include "platform/sim/files.h"
#include "platform/sim/trace.h"

using namespace sim;

// By the handle, whatever the file's name is now. A handle whose file has
// lost every name to a program that ignored its sharing renames what stands
// at the name it knew, as Wine does (by the Unix path it opened).
int PlatRenameFile(PlatFile file, PlatFolder folder, const char *name) {
  return Traced(Shown(folder, name), Success, [&] {
    if (Fails(Op::kRenameFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    if (!(o->access & kDelete)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
    auto src = NameOf(*o);
    if (src == g->files.end()) src = g->files.find(o->key);
    if (src == g->files.end()) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
    if (DriveOf(src->first) != DriveOf(folderKey)) return Refuse(PLAT_ERROR_NOT_SAME_DEVICE);
    const std::string key = ChildKey(folderKey, name, true);
    auto dst = g->files.find(key);
    uint64_t order = g->nextOrder++;
    if (dst == src) {  // its own name, maybe in another case
      src->second.path = folderPath + "\\" + name;
      src->second.name = name;
      return 1;
    }
    if (dst != g->files.end()) {
      const Node &old = dst->second;
      // Open at all, in whatever share mode, a file is not replaced.
#if defined(SIM_WITHOUT_rename_over_target_held_open)
      if (old.folder || (old.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) ||
#elif defined(SIM_WITHOUT_rename_over_read_only_target)
      if (old.folder || Open(*old.data) ||
#elif defined(SIM_WITHOUT_rename_over_folder)
      if ((old.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) || Open(*old.data) ||
#else
      if (old.folder || (old.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) || Open(*old.data) ||
#endif
          old.deletePending)
        return Refuse(PLAT_ERROR_ACCESS_DENIED);
      order = old.order;
      Erase(dst);
    }
    // One step: the file is under its old name or its new one, never neither.
#ifndef SIM_WITHOUT_rename_that_leaves_old_name
    Node moved = src->second;
    g->files.erase(src);
#else
    Node moved = src->second;
    ++moved.data->names;
#endif
    moved.path = folderPath + "\\" + name;
#ifndef SIM_WITHOUT_file_renamed_into_another_folder_still_listed_in_its_old_one
    moved.parent = folderKey;
#endif
#ifndef SIM_WITHOUT_file_renamed_listed_by_its_old_name
    moved.name = name;
#endif
    moved.order = order;
    g->files[key] = moved;
    o->key = key;
    return 1;
  });
}

int PlatDeleteOpenFile(PlatFile file) {
  return Traced("", Success, [&] {
    if (Fails(Op::kDeleteOpenFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    if (!(o->access & kDelete)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    auto it = NameOf(*o);
    if (it != g->files.end()) it->second.deletePending = true;  // gone with the handle
    return 1;
  });
}

int PlatRemoveEntry(PlatFolder folder, const char *name, unsigned long how) {
  const std::string arguments = Shown(folder, name) + (how == PLAT_REMOVE_FILE ? " file" : " leftover");
  return Traced(arguments, Success, [&] {
    if (Fails(Op::kRemoveEntry)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
    auto it = g->files.find(ChildKey(folderKey, name, false));
#ifndef SIM_WITHOUT_name_with_nothing_at_it_refused
    if (it == g->files.end()) return 1;  // nothing stands there
#else
    if (it == g->files.end()) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
#endif
    Node &n = it->second;
#ifndef SIM_WITHOUT_name_being_deleted_still_opening
    if (n.deletePending) return Refuse(PLAT_ERROR_ACCESS_DENIED);  // it no longer opens
#endif
    // Judged as PlatFileIsAt judges: the entry's name as the system keeps it.
    const bool atItsName = KeptAt(folder, folderPath, n, name);
    if (how == PLAT_REMOVE_FILE) {
      // As Windows deletes a file: the entry itself, a link as the link and
      // of more names only this one; never a folder, nor a read-only file.
#ifndef SIM_WITHOUT_folder_deleted_as_save
      if (n.folder) return Refuse(PLAT_ERROR_ACCESS_DENIED);
      if (!SharingAllows(*n.data, kDelete, kRead | kWrite | kDelete)) return Refuse(PLAT_ERROR_SHARING_VIOLATION);
#else
      if (!SharingAllows(*n.data, kDelete, kRead | kWrite | kDelete)) return Refuse(PLAT_ERROR_SHARING_VIOLATION);
#endif
#if defined(SIM_WITHOUT_save_deleted_by_name_that_is_not_its_own_byte_for_byte)
#elif defined(SIM_WITHOUT_save_that_is_link_left)
      if (!atItsName || !n.link.empty()) return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
#elif defined(SIM_WITHOUT_save_with_second_name_left)
      if (!atItsName || n.data->names > 1) return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
#else
      if (!atItsName) return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
#endif
#if defined(SIM_WITHOUT_read_only_save_deleted)
    } else {
#elif defined(SIM_WITHOUT_hidden_save_refused)
      if (n.data->attributes & (PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    } else {
#else
      if (n.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    } else {
#endif
#if defined(SIM_WITHOUT_symbolic_link_cleared)
      if ((!n.folder && n.data->names > 1) || !atItsName)
#elif defined(SIM_WITHOUT_second_hard_link_cleared)
      if (!n.link.empty() || !atItsName)
#elif defined(SIM_WITHOUT_leftover_cleared_by_name_that_is_not_its_own_byte_for_byte)
      if (!n.link.empty() || (!n.folder && n.data->names > 1))
#else
      if (!n.link.empty() || (!n.folder && n.data->names > 1) || !atItsName)
#endif
        return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
#ifndef SIM_WITHOUT_folder_with_entries_cleared
      if (n.folder && HasEntries(it->first)) return Refuse(PLAT_ERROR_DIR_NOT_EMPTY);
#endif
#ifndef SIM_WITHOUT_file_held_without_delete_sharing_cleared
      if (!SharingAllows(*n.data, kDelete, kRead | kWrite | kDelete))
        return Refuse(PLAT_ERROR_SHARING_VIOLATION);
#endif
#ifndef SIM_WITHOUT_read_only_leftover_kept
      n.data->attributes &= ~(unsigned long)PLAT_FILE_ATTRIBUTE_READONLY;  // cleared on the way
    }
#else
      if (n.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    }
#endif
    // Still open elsewhere, sharing deletion: the name waits for its last opener.
#ifndef SIM_WITHOUT_name_cleared_while_held_freed_at_once
    if (Open(*n.data)) n.deletePending = true;
    else Erase(it);
#else
    Erase(it);
#endif
    return 1;
  });
}

// The held folder itself as it stands now, "." and ".." first where it is
// no root, then its entries in the order they were made, each with its own
// attributes (a link's, not its file's). A name the code page lacks, or
// one too long for the record, is listed inexact.
PlatFind PlatListFolder(PlatFolder folder, PlatFindData *data) {
  auto shown = [&](PlatFind find) { return find == PLAT_INVALID_FIND ? NoneWithError() : Listed(*data); };
  return Traced(Shown(folder), shown, [&]() -> PlatFind {
    if (Fails(Op::kListFolder)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return PLAT_INVALID_FIND;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, &folderKey, &folderPath)) {
      Fail(error);
      return PLAT_INVALID_FIND;
    }
    FindState state;
    state.next = 0;
    auto add = [&](const std::string &name, unsigned long attributes, bool exact) {
      PlatFindData d;
      d.attributes = attributes;
#ifndef SIM_WITHOUT_name_too_long_for_record_listed_as_exact
      d.exact = exact && name.size() < sizeof d.name;
#else
      d.exact = exact;
#endif
      size_t len = name.size() < sizeof d.name - 1 ? name.size() : sizeof d.name - 1;
      name.copy(d.name, len);
      d.name[len] = '\0';
      state.entries.push_back(d);
    };
#ifndef SIM_WITHOUT_folders_entries_listed_without_dot_and_dotdot
    if (!IsDrive(folderKey)) {  // as on Windows, a folder other than a root lists these
#else
    if (false) {
#endif
      add(".", PLAT_FILE_ATTRIBUTE_DIRECTORY, true);
      add("..", PLAT_FILE_ATTRIBUTE_DIRECTORY, true);
    }
    std::map<uint64_t, const Node *> byOrder;
    for (auto &f : g->files)
#ifndef SIM_WITHOUT_hidden_files_left_out_of_listing
      if (f.second.parent == folderKey)
        byOrder[f.second.order] = &f.second;
#else
      if (f.second.parent == folderKey && !(f.second.data->attributes & PLAT_FILE_ATTRIBUTE_HIDDEN))
        byOrder[f.second.order] = &f.second;
#endif
#if defined(SIM_WITHOUT_symbolic_link_listed_with_its_files_attributes)
    for (auto &e : byOrder) {
      Slot to = e.second->link.empty() ? g->files.end() : Followed(FindEntry(e.second->link));
      add(e.second->name, to != g->files.end() ? to->second.data->attributes : e.second->data->attributes, !e.second->foreign);
    }
#elif defined(SIM_WITHOUT_folder_in_listing_without_its_attribute)
    for (auto &e : byOrder) add(e.second->name, e.second->data->attributes & ~PLAT_FILE_ATTRIBUTE_DIRECTORY, !e.second->foreign);
#elif defined(SIM_WITHOUT_foreign_name_listed_as_exact)
    for (auto &e : byOrder) add(e.second->name, e.second->data->attributes, true);
#else
    for (auto &e : byOrder) add(e.second->name, e.second->data->attributes, !e.second->foreign);
#endif
#ifndef SIM_WITHOUT_empty_roots_listing_ending_with_wrong_error
    if (state.entries.empty()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
#else
    if (state.entries.empty()) {
      Fail(PLAT_ERROR_NO_MORE_FILES);
#endif
      return PLAT_INVALID_FIND;
    }
    *data = state.entries[0];
    state.next = 1;
    uintptr_t h = g->NewHandle();
    g->finds[h] = state;
    return (PlatFind)h;
  });
}

int PlatListNext(PlatFind find, PlatFindData *data) {
  auto shown = [&](int ok) { return ok ? Listed(*data) : Success(ok); };
  return Traced("", shown, [&] {
    if (Fails(Op::kListNext)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    auto it = g->finds.find((uintptr_t)find);
    if (it == g->finds.end()) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    FindState &s = it->second;
#ifndef SIM_WITHOUT_end_of_listing_with_wrong_error
    if (s.next >= s.entries.size()) return Refuse(PLAT_ERROR_NO_MORE_FILES);
#else
    if (s.next >= s.entries.size()) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
#endif
    *data = s.entries[s.next++];
    return 1;
  });
}

int PlatListClose(PlatFind find) {
  return Traced("", Success, [&] {
    if (Fails(Op::kListClose)) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    if (g->finds.erase((uintptr_t)find) == 0) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    return 1;
  });
}
