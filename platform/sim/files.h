// The simulated files' model, shared by the other programs' API (files.cpp)
// and the seam's file calls (file_calls.cpp, name_calls.cpp); made in nodes.cpp. Internal
// to platform/sim.
#ifndef MIRAST_SIM_FILES_H
#define MIRAST_SIM_FILES_H

#include <string>

#include "platform/sim/machine.h"

namespace sim {

typedef std::map<std::string, Node>::iterator Slot;

// ---- Paths and keys ----

// Resolves a path against the current folder into its full form, following
// a link among the folders above its last name; false for an empty path.
// nameStart, if given, is where the last name begins. making looks each
// name up as a new entry's would be (see ChildKey).
bool Resolve(const std::string &path, std::string *full, size_t *nameStart = 0, bool making = false);
bool IsDrive(const std::string &full);
// The folded drive of a full path or a key.
std::string DriveOf(const std::string &full);
// A volume's serial number, made from its drive letter.
unsigned long SerialOf(const std::string &full);
// The key of the folder holding the entry at key (a drive's is its own).
std::string ParentKeyOf(const std::string &key);
// A drive's root folder itself.
std::shared_ptr<Data> RootData(const std::string &driveKey);
// Whether an entry (or a drive) is there as a folder.
bool IsFolderKey(const std::string &key);
// The key of name in the folder at folderKey. Where the folder tells case
// apart, the entry of that exact name, else the first made whose name
// differs only in case (Wine's lookup), else a new entry's exact key; with
// making, always the exact one. Elsewhere the name folded.
std::string ChildKey(const std::string &folderKey, const std::string &name, bool making);
// The key of the entry a full path names, each name looked up in its
// folder.
std::string KeyOf(const std::string &full, bool making);
// The entry at a path (links above its name followed, never the name
// itself); g->files.end() for none or a drive.
Slot FindEntry(const std::string &path);
Node *Find(const std::string &path);
// The entry at a key, or 0.
Node *NodeAt(const std::string &key);

// ---- Entries ----

// A new entry at key, or a new file or folder taking the place of the one
// there: a hard link's other names keep the old file.
Node *MakeNode(const std::string &key, const std::string &path, const std::string &name, bool folder);
// The same at a path, its missing folders made too; a folder where a
// folder stands is that one.
Node *Create(const std::string &path, bool folder);
// Takes a name away; the file goes with its last name and its last handle.
void Erase(Slot it);
// Names deleted while their file was open go once nobody has it open.
void SweepPending();
// What a symbolic link leads to, followed to the end; the entry itself for
// any other. g->files.end() for a link that points nowhere.
Slot Followed(Slot it);
bool HasEntries(const std::string &folderKey);
// Whether key is the entry at top, or one inside it.
bool IsUnder(const std::string &key, const std::string &top);
// Moves the entry at key, and everything in it, to toKey: its full path
// becomes toPath and its name toName (both kept when empty). Handles of
// this process follow it.
void MoveTree(const std::string key, const std::string toKey, const std::string &toPath,
              const std::string &toName);

// ---- Openers and volumes ----

// Another process, or this one, has the file open at all.
bool Open(const Data &d);
// Whether an opener asking for access and granting share may open the file
// beside its other openers.
bool SharingAllows(const Data &d, unsigned access, unsigned share);
OpenFile *Opened(PlatFile file);
// The name an open file stands at now: the one it was last known at if
// that still leads to it, else any other of its names; none once it has
// lost them all to a program that ignores sharing.
Slot NameOf(const OpenFile &o);
// Where a held folder stands now, wherever another program moved it: its
// key and full path; false once it has lost its name.
bool Where(OpenFile &held, std::string *key, std::string *path);
size_t UsedBytes(const std::string &drive);
size_t Room(const Volume &v, size_t used);
void TakeInfo(const Data &d, bool folder, PlatFileInfo *info);

// Shared by the seam's file calls (file_calls.cpp) and its calls on names
// and listings (name_calls.cpp).
//
// The held folder as it stands now: 0, or why nothing can be named in it
// (with a name: why that name cannot be one of its entries).
unsigned long Within(PlatFolder folder, std::string *key, std::string *path);
unsigned long Within(PlatFolder folder, const char *name, std::string *key, std::string *path);
// Whether the entry n stands at name in the held folder, as the system
// keeps names.
bool KeptAt(PlatFolder folder, const std::string &folderPath, const Node &n, const char *name);
// A held folder, and a name in it, as the trace shows them.
std::string Shown(PlatFolder folder);
std::string Shown(PlatFolder folder, const char *name);
// A listed entry as the trace shows it.
std::string Listed(const PlatFindData &d);

}  // namespace sim

#endif
