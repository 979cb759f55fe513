// What other programs do to the files, and what a test reads of them
// without a seam call: the programs of the session, some that ignore
// Windows' sharing (a Linux program beside Wine), and volumes' capacity.
#include <stdlib.h>

#include "platform/sim/files.h"

namespace sim {
namespace {

// Another process's rename over path, as Windows would let it: never over
// a folder, a read-only file or a file open anywhere.
bool OthersMayReplace(const std::string &path) {
  Node *n = Find(path);
  return !n || (!n->folder && !(n->data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) &&
                !Open(*n->data) && !n->deletePending);
}

// The key and full path of the folder at path, made if missing.
std::string FolderKey(const std::string &path, std::string *full) {
  if (!Resolve(path, full)) abort();
  if (IsDrive(*full)) return DriveOf(*full);
  auto it = FindEntry(*full);
  if (it == g->files.end() || !it->second.folder) {
    Create(*full, true);
    it = FindEntry(*full);
  }
  return it->first;
}

}  // namespace

void SetCurrentDir(const std::string &dir) {
  std::string full;
  if (!Resolve(dir, &full)) abort();
  g->currentDir = full;
}
void AddFolder(const std::string &path) { Create(path, true); }
void AddFile(const std::string &path, const std::string &content, unsigned long attributes) {
  Node *n = Create(path, false);
  n->data->content = content;
  n->data->attributes = attributes;
}
void AddFileWithForeignName(const std::string &folder, const std::string &shown, const std::string &content) {
  std::string full;
  const std::string key = FolderKey(folder, &full);
  // Its real name is in no key a name in the code page makes: a byte no
  // name holds.
#ifndef SIM_WITHOUT_foreign_name_reached_by_name_shown
  const std::string at = key + "\\" + std::string(1, '\0') + "foreign " + std::to_string(g->nextOrder);
#else
  const std::string at = ChildKey(key, shown, true);
#endif
  Node *n = MakeNode(at, full + "\\" + shown + " (foreign)", shown, false);
  n->foreign = true;
  n->data->content = content;
}
void TellCaseApart(const std::string &folder) {
  std::string full;
  const std::string key = FolderKey(folder, &full);
  std::shared_ptr<Data> d = IsDrive(key) ? RootData(key) : NodeAt(key)->data;
  if (d->caseApart) return;
  // Its entries are keyed by their names as made from now on.
  std::vector<std::pair<std::string, std::string>> rekeyed;
  for (auto &f : g->files)
    if (f.second.parent == key && !f.second.foreign) rekeyed.emplace_back(f.first, key + "\\" + f.second.name);
  d->caseApart = true;
  for (auto &r : rekeyed) MoveTree(r.first, r.second, "", "");
}
void AddSymbolicLink(const std::string &path, const std::string &to) {
  std::string full;
  if (!Resolve(to, &full)) abort();
  Node *n = Create(path, false);
  n->link = full;
  n->data->attributes = PLAT_FILE_ATTRIBUTE_ARCHIVE | PLAT_FILE_ATTRIBUTE_REPARSE_POINT;
}
void AddHardLink(const std::string &path, const std::string &existing) {
  Node *old = Find(existing);
  if (!old || old->folder || !old->link.empty()) abort();
  std::shared_ptr<Data> data = old->data;
  Node *n = Create(path, false);
  n->data = data;
  ++data->names;
}
bool Exists(const std::string &path) { return Find(path) != 0; }
int Names(const std::string &path) {
  Node *n = Find(path);
  return n ? (int)n->data->names : 0;
}
bool IsFolder(const std::string &path) {
  Node *n = Find(path);
  return n && n->folder;
}
std::string Content(const std::string &path) {
  Node *n = Find(path);
  return n ? n->data->content : std::string();
}
unsigned long Attributes(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  return n->data->attributes;
}
void SetAttributes(const std::string &path, unsigned long attributes) {
  Node *n = Find(path);
  if (!n) abort();
  n->data->attributes = attributes | (n->folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : 0);
}
bool HoldFile(const std::string &path, unsigned share, int forCalls) {
  Node *n = Find(path);
  if (!n) abort();
  Data &d = *n->data;
  const bool wasHeld = d.held;  // a new hold takes the place of the last
  d.held = false;
  if (n->deletePending || !SharingAllows(d, kRead, share)) {
    d.held = wasHeld;
    return false;
  }
  d.held = true;
  d.heldShare = share;
  d.holdId = 0;
  if (forCalls >= 0) {
    d.holdId = g->nextHoldId++;
    g->holdCountdowns[d.holdId] = forCalls;
  }
  return true;
}
void LetGo(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  n->data->held = false;
  n->data->holdId = 0;
  SweepPending();
}
bool MayOpenForWriting(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  return !n->deletePending && SharingAllows(*n->data, kWrite, kRead | kWrite | kDelete);
}
bool Replace(const std::string &path, const std::string &content) {
  if (!OthersMayReplace(path)) return false;
  AddFile(path, content);
  return true;
}
void Overwrite(const std::string &path, const std::string &content) {
  Node *n = Find(path);
  if (!n || n->folder) abort();
  n->data->content = content;
}
bool Rename(const std::string &from, const std::string &to) {
  std::string full, target;
  size_t nameStart = 0;
  if (!Resolve(from, &full) || !Resolve(to, &target, &nameStart, true)) abort();
  auto it = FindEntry(full);
  const std::string toKey = KeyOf(target, true);
  if (it == g->files.end() || g->files.count(toKey)) return false;
  // A rename opens the entry for deletion: every opener of it, or of
  // anything in a folder, must share that.
  const std::string key = it->first;
  for (auto &f : g->files)
    if (IsUnder(f.first, key) &&
        (f.second.deletePending || !SharingAllows(*f.second.data, kDelete, kRead | kWrite | kDelete)))
      return false;
  MoveTree(key, toKey, target, target.substr(nameStart));
  return true;
}
bool Remove(const std::string &path) {
  auto it = FindEntry(path);
  if (it == g->files.end()) return false;
  Node &n = it->second;
  if (n.deletePending || (n.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) || (n.folder && HasEntries(it->first)) ||
      !SharingAllows(*n.data, kDelete, kRead | kWrite | kDelete))
    return false;
  if (Open(*n.data)) n.deletePending = true;
  else Erase(it);
  return true;
}
void Move(const std::string &from, const std::string &to) {
  std::string target;
  size_t nameStart = 0;
  if (!Resolve(to, &target, &nameStart, true)) abort();
  auto it = FindEntry(from);
  const std::string toKey = KeyOf(target, true);
  if (it == g->files.end() || g->files.count(toKey)) abort();  // a fault in the test itself
  MoveTree(it->first, toKey, target, target.substr(nameStart));
}
bool ReplaceWithLink(const std::string &path, const std::string &to) {
  if (!OthersMayReplace(path)) return false;
  AddSymbolicLink(path, to);
  return true;
}
bool DeletePending(const std::string &path) {
  Node *n = Find(path);
  return n && n->deletePending;
}
void DenyRead(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  n->data->denyRead = true;
}
Snapshot TakeSnapshot() {
  Snapshot s;
  for (auto &f : g->files) {
    const Node &n = f.second;
    s[n.path] = Entry{n.folder, n.data->attributes, n.data->content, n.link};
  }
  return s;
}
std::vector<std::string> List(const std::string &folder) {
  std::string full;
  if (!Resolve(folder, &full)) return {};
  auto it = FindEntry(full);
  if (!IsDrive(full) && it == g->files.end()) return {};
  const std::string key = IsDrive(full) ? DriveOf(full) : it->first;
  std::map<uint64_t, std::string> byOrder;
  for (auto &f : g->files)
    if (f.second.parent == key) byOrder[f.second.order] = f.second.name;
  std::vector<std::string> names;
  for (auto &e : byOrder) names.push_back(e.second);
  return names;
}

void SetVolumeCapacity(const std::string &drive, size_t capacity) {
  g->volumes[Fold(drive)] = Volume{capacity};
}
size_t UsedSpace(const std::string &drive) { return UsedBytes(Fold(drive)); }
size_t FreeSpace(const std::string &drive) {
  auto v = g->volumes.find(Fold(drive));
  if (v == g->volumes.end()) abort();  // only a volume with a capacity has a figure
  return Room(v->second, UsedBytes(v->first));
}

}  // namespace sim
