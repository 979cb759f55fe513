// The files' model: paths made full against the current folder, each name
// looked up in its folder (ignoring case, or exactly first where the folder
// tells case apart), links, handles that keep their file across renames and
// deletes, other openers' sharing, and volumes that fill up.
#include <stdlib.h>

#include "platform/sim/files.h"

namespace sim {
namespace {

// Appends the components of s (from byte from on) to the full path out;
// marks holds where each component of out begins. Doubled separators and
// "." read as nothing, ".." drops a component but never the drive.
void Walk(const std::string &s, size_t from, std::string *out, std::vector<size_t> *marks) {
  size_t i = from;
  for (;;) {
    size_t begin = i;
    while (i < s.size()) {
      unsigned char c = (unsigned char)s[i];
      if (IsLead(c) && i + 1 < s.size()) {
        i += 2;  // a 0x5C second byte is no separator
        continue;
      }
#ifndef SIM_WITHOUT_slash_no_separator
      if (c == '\\' || c == '/') break;
#else
      if (c == '\\') break;
#endif
      ++i;
    }
    size_t len = i - begin;
    bool dot = len == 1 && s[begin] == '.';
#if defined(SIM_WITHOUT_dotdot_not_going_up_folder)
    bool dotdot = false;
#elif defined(SIM_WITHOUT_name_of_dot_and_one_more_read_as_dotdot)
    bool dotdot = len == 2 && s[begin] == '.';
#else
    bool dotdot = len == 2 && s[begin] == '.' && s[begin + 1] == '.';
#endif
    if (dotdot) {
#ifndef SIM_WITHOUT_dotdot_going_above_drives_root
      if (marks->size() > 1) {
#else
      if (marks->size() > 0) {
#endif
#ifndef SIM_WITHOUT_second_dotdot_going_up_no_further
        out->resize(marks->back() - 1);
        marks->pop_back();
#else
        out->resize(marks->back() - 1);
#endif
      }
#ifndef SIM_WITHOUT_doubled_separator_read_as_empty_name
    } else if (len > 0 && !dot) {
#else
    } else if (!dot) {
#endif
      if (!out->empty()) *out += '\\';
      marks->push_back(out->size());
      out->append(s, begin, len);
    }
    if (i >= s.size()) return;
    ++i;  // the separator
  }
}

// Where the last separator of a key is, stepping over double-byte
// characters; npos for none.
size_t LastSeparator(const std::string &s) {
  size_t at = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLead((unsigned char)s[i])) ++i;
    else if (s[i] == '\\') at = i;
  }
  return at;
}

bool TellsCaseApart(const std::string &folderKey) {
  if (IsDrive(folderKey)) return RootData(folderKey)->caseApart;
  const Node *d = NodeAt(folderKey);
#ifndef SIM_WITHOUT_folder_that_tells_case_apart_compared_ignoring_case
  return d && d->data->caseApart;
#else
  return false;
#endif
}

bool OpenByUs(const Data *d) {
  for (auto &o : g->opens)
    if (o.second.file.get() == d) return true;
  return false;
}

}  // namespace

bool Resolve(const std::string &path, std::string *full, size_t *nameStart, bool making) {
  if (path.empty()) return false;
  std::string out;
  std::vector<size_t> marks;
  if (path.size() >= 2 && path[1] == ':') {
    // "C:name" is relative to that drive's current folder: the current
    // folder's own on its drive, a root on any other.
    const bool relative = path.size() == 2 || (path[2] != '\\' && path[2] != '/');
#ifndef SIM_WITHOUT_name_relative_to_drives_current_folder_read_from_its_root
    if (relative && Fold(path.substr(0, 2)) == Fold(g->currentDir.substr(0, 2))) {
#else
    if (false) {
#endif
      Walk(g->currentDir, 0, &out, &marks);
    } else {
      out = path.substr(0, 2);
      marks.push_back(0);
    }
    Walk(path, 2, &out, &marks);
  } else if (path[0] == '\\' || path[0] == '/') {
    out = g->currentDir.substr(0, 2);
    marks.push_back(0);
    Walk(path, 0, &out, &marks);
#ifndef SIM_WITHOUT_relative_name_read_from_root
  } else {
    Walk(g->currentDir, 0, &out, &marks);
    Walk(path, 0, &out, &marks);
#else
  } else {
    out = g->currentDir.substr(0, 2);
    marks.push_back(0);
    Walk(path, 0, &out, &marks);
#endif
  }
  // A link among the folders above the name leads where it points, as a
  // junction or a symbolic link to a folder does; the name itself is the
  // entry, never followed here.
  for (int hops = 0; hops < 32; ++hops) {
    bool followed = false;
    for (size_t i = 1; i + 1 < marks.size() && !followed; ++i) {
      const size_t end = marks[i + 1] - 1;  // the separator after component i
      auto it = g->files.find(KeyOf(out.substr(0, end), making));
#ifndef SIM_WITHOUT_link_among_paths_folders_not_followed
      if (it == g->files.end() || it->second.link.empty()) continue;
#else
      continue;
#endif
      const std::string through = it->second.link + out.substr(end);
      out = through.substr(0, 2);
      marks.assign(1, 0);
      Walk(through, 2, &out, &marks);
      followed = true;
    }
    if (!followed) break;
  }
  if (nameStart) *nameStart = marks.back();
  *full = out;
  return true;
}

bool IsDrive(const std::string &full) { return full.size() == 2 && full[1] == ':'; }

std::string DriveOf(const std::string &full) { return Fold(full.substr(0, 2)); }

unsigned long SerialOf(const std::string &full) {
  return 0x4D520000u + (unsigned char)Fold(full)[0];
}

std::string ParentKeyOf(const std::string &key) {
  const size_t at = LastSeparator(key);
  return at == std::string::npos ? key : key.substr(0, at);
}

std::shared_ptr<Data> RootData(const std::string &driveKey) {
  std::shared_ptr<Data> &d = g->roots[driveKey];
  if (!d) {  // nothing renames or deletes a root
    d = std::make_shared<Data>();
    d->attributes = PLAT_FILE_ATTRIBUTE_DIRECTORY;
    d->index = g->nextIndex++;
    d->volume = SerialOf(driveKey);
  }
  return d;
}

bool IsFolderKey(const std::string &key) {
  if (IsDrive(key)) return true;
  auto it = g->files.find(key);
#ifndef SIM_WITHOUT_file_taken_for_folder
  return it != g->files.end() && it->second.folder;
#else
  return it != g->files.end();
#endif
}

std::string ChildKey(const std::string &folderKey, const std::string &name, bool making) {
  if (!TellsCaseApart(folderKey)) return folderKey + "\\" + Fold(name);
  const std::string exact = folderKey + "\\" + name;
#if defined(SIM_WITHOUT_exact_name_in_folder_that_tells_case_apart_not_found_first)
  if (making) return exact;
#elif defined(SIM_WITHOUT_name_made_beside_one_of_another_case_merged_with_it)
  if (g->files.count(exact)) return exact;
#else
  if (making || g->files.count(exact)) return exact;
#endif
  const std::string wanted = Fold(name), prefix = folderKey + "\\";
  const Node *first = 0;
  std::string firstKey = exact;
  for (auto it = g->files.lower_bound(prefix); it != g->files.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const Node &n = it->second;
    if (n.parent != folderKey || n.foreign || Fold(n.name) != wanted) continue;
#ifndef SIM_WITHOUT_last_made_of_two_names_that_differ_only_in_case_found_first
    if (!first || n.order < first->order) first = &n, firstKey = it->first;
#else
    if (!first || n.order > first->order) first = &n, firstKey = it->first;
#endif
  }
#ifndef SIM_WITHOUT_name_in_folder_that_tells_case_apart_not_found_ignoring_case
  return firstKey;
}
#else
  return exact;
}
#endif

std::string KeyOf(const std::string &full, bool making) {
  std::string key = DriveOf(full);
  size_t i = 2;
  while (i < full.size()) {
    const size_t begin = ++i;  // past the separator
    while (i < full.size() && full[i] != '\\') i += IsLead((unsigned char)full[i]) && i + 1 < full.size() ? 2 : 1;
    key = ChildKey(key, full.substr(begin, i - begin), making);
  }
  return key;
}

Slot FindEntry(const std::string &path) {
  std::string full;
  if (!Resolve(path, &full) || IsDrive(full)) return g->files.end();
  return g->files.find(KeyOf(full, false));
}

Node *Find(const std::string &path) {
  auto it = FindEntry(path);
  return it == g->files.end() ? 0 : &it->second;
}

Node *NodeAt(const std::string &key) {
  auto it = g->files.find(key);
  return it == g->files.end() ? 0 : &it->second;
}

Node *MakeNode(const std::string &key, const std::string &path, const std::string &name, bool folder) {
  Node &n = g->files[key];
  if (n.order == 0) n.order = g->nextOrder++;
  else --n.data->names;  // the name leaves its old file: another name, or a handle, keeps it
  n.data = std::make_shared<Data>();
  n.data->index = g->nextIndex++;
  n.data->volume = SerialOf(path);
  n.link.clear();
  n.deletePending = false;
  n.foreign = false;
  n.folder = folder;
#ifndef SIM_WITHOUT_new_file_not_made_plain
  n.data->attributes = folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : PLAT_FILE_ATTRIBUTE_ARCHIVE;
#else
  n.data->attributes = folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : PLAT_FILE_ATTRIBUTE_HIDDEN;
#endif
  n.path = path;
  n.parent = ParentKeyOf(key);
  n.name = name;
  return &n;
}

Node *Create(const std::string &path, bool folder) {
  std::string full;
  size_t nameStart = 0;
  if (!Resolve(path, &full, &nameStart, true) || IsDrive(full)) abort();  // a fault in the test itself
  const std::string key = KeyOf(full, true);
  // A folder made where one stands is that one, as mkdir -p has it: its
  // holders keep it.
  Node *there = NodeAt(key);
  if (folder && there && there->folder && !there->deletePending) return there;
  if (!IsFolderKey(ParentKeyOf(key))) Create(full.substr(0, nameStart - 1), true);
  return MakeNode(key, full, full.substr(nameStart), folder);
}

bool Open(const Data &d) { return d.held || OpenByUs(&d); }

// Each opener must grant what the other asks for. An open for the
// attributes alone asks for nothing.
bool SharingAllows(const Data &d, unsigned access, unsigned share) {
  if (access == 0) return true;
#ifndef SIM_WITHOUT_holders_sharing_not_asked_for
  if (d.held && ((access & ~d.heldShare) || !(share & kRead))) return false;  // a holder reads
#else
  if (d.held && !(share & kRead)) return false;
#endif
  for (auto &o : g->opens) {
    // An open for the attributes alone neither asks for sharing nor keeps
    // anyone out (IoCheckShareAccess records none for it).
    if (o.second.file.get() != &d || o.second.access == 0) continue;
#if defined(SIM_WITHOUT_other_openers_sharing_not_asked_for)
    if (access & ~o.second.share) return false;
#elif defined(SIM_WITHOUT_this_openers_sharing_not_asked_for)
    if (o.second.access & ~share) return false;
#else
    if ((access & ~o.second.share) || (o.second.access & ~share)) return false;
#endif
  }
  return true;
}

void Erase(Slot it) {
  --it->second.data->names;
  g->files.erase(it);
}

void SweepPending() {
  for (auto it = g->files.begin(); it != g->files.end();) {
    if (it->second.deletePending && !Open(*it->second.data)) {
      auto gone = it++;
      Erase(gone);
    } else {
      ++it;
    }
  }
}

Slot Followed(Slot it) {
  for (int hops = 0; it != g->files.end() && !it->second.link.empty(); ++hops) {
    if (hops > 31) return g->files.end();  // a loop
    it = FindEntry(it->second.link);
  }
  return it;
}

bool HasEntries(const std::string &folderKey) {
  for (auto &f : g->files)
    if (f.second.parent == folderKey) return true;
  return false;
}

bool IsUnder(const std::string &key, const std::string &top) {
  return key == top || key.compare(0, top.size() + 1, top + "\\") == 0;
}

void MoveTree(const std::string key, const std::string toKey, const std::string &toPath,
              const std::string &toName) {  // copies: key may be an entry's own, which goes
  if (key == toKey && toPath.empty()) return;
  auto top = g->files.find(key);
  if (top == g->files.end()) abort();
  const std::string topPath = top->second.path;
  std::vector<std::pair<std::string, Node>> moved;
  for (auto it = g->files.begin(); it != g->files.end();) {
    if (!IsUnder(it->first, key)) {
      ++it;
      continue;
    }
    moved.emplace_back(toKey + it->first.substr(key.size()), it->second);
    it = g->files.erase(it);
  }
  for (auto &m : moved) {
    Node &n = m.second;
    // A name shown for a foreign one may hold separators: paths are cut by
    // the top's length, never split again.
    if (!toPath.empty()) n.path = toPath + n.path.substr(topPath.size());
    n.parent = ParentKeyOf(m.first);
    if (m.first == toKey && !toName.empty()) n.name = toName;
    g->files[m.first] = n;
  }
  for (auto &o : g->opens)
    if (IsUnder(o.second.key, key)) o.second.key = toKey + o.second.key.substr(key.size());
}

OpenFile *Opened(PlatFile file) {
  auto it = g->opens.find((uintptr_t)file);
  if (it == g->opens.end()) abort();  // a handle never opened, or closed
  return &it->second;
}

Slot NameOf(const OpenFile &o) {
  auto it = g->files.find(o.key);
  if (it != g->files.end() && it->second.data == o.file) return it;
  for (it = g->files.begin(); it != g->files.end(); ++it)
    if (it->second.data == o.file) return it;
  return g->files.end();
}

bool Where(OpenFile &held, std::string *key, std::string *path) {
  if (!held.root.empty()) {
    *key = DriveOf(held.root);
    *path = held.root;
    return true;
  }
#ifndef SIM_WITHOUT_names_looked_up_through_path_folder_was_held_at_link_put_there_followed
  auto it = NameOf(held);
  if (it == g->files.end()) return false;
#else
  auto it = Followed(FindEntry(held.heldAt));
  if (it == g->files.end()) return false;
#endif
  held.key = it->first;
#ifndef SIM_WITHOUT_names_looked_up_in_held_folders_old_place_once_it_is_moved
  *key = it->first;
  *path = it->second.path;
#else
  *key = KeyOf(held.heldAt, false);
  *path = it->second.path;
#endif
  return true;
}

size_t UsedBytes(const std::string &drive) {
  size_t used = 0;
  std::set<const Data *> counted;  // a file with two names takes its room once
  for (auto &f : g->files)
    if (f.first.compare(0, drive.size(), drive) == 0 && counted.insert(f.second.data.get()).second)
      used += f.second.data->content.size();
  return used;
}

size_t Room(const Volume &v, size_t used) { return used < v.capacity ? v.capacity - used : 0; }

void TakeInfo(const Data &d, bool folder, PlatFileInfo *info) {
  info->attributes = d.attributes | (folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : 0);
  info->volume = d.volume;
  info->indexHigh = (unsigned long)(d.index >> 32);
#if defined(SIM_WITHOUT_files_index_changing_with_its_name)
  info->indexLow = (unsigned long)(d.index & 0xFFFFFFFFu) + (unsigned long)d.content.size();
#elif defined(SIM_WITHOUT_two_files_given_one_index)
  info->indexLow = (unsigned long)(d.index & 0xFFFFFFFEu);
#else
  info->indexLow = (unsigned long)(d.index & 0xFFFFFFFFu);
#endif
#ifndef SIM_WITHOUT_files_names_miscounted
  info->links = (unsigned long)d.names;
#else
  info->links = 1;
#endif
#ifndef SIM_WITHOUT_files_size_from_its_handle_wrong
  info->size = d.content.size();
#else
  info->size = 0;
#endif
}

void CountDownHolds() {
  bool ended = false;
  for (auto it = g->holdCountdowns.begin(); it != g->holdCountdowns.end();) {
    if (--it->second > 0) {
      ++it;
      continue;
    }
    for (auto &f : g->files) {
      Data &d = *f.second.data;
      if (d.holdId == it->first) d.held = false, d.holdId = 0;
    }
    it = g->holdCountdowns.erase(it);
    ended = true;
  }
  if (ended) SweepPending();
}

void LoseUnflushedData() {
  for (auto &f : g->files) {
    Data &d = *f.second.data;
    if (!d.unflushed) continue;
    d.content.assign(d.content.size(), '\0');
    d.unflushed = false;
  }
}

void EndFilesProcess() {
  g->finds.clear();
  g->opens.clear();
  SweepPending();
}

}  // namespace sim
