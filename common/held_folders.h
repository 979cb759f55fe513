// The folders a run works in, each held from the moment it is checked to
// the end of the run: the installation as the lookup found it, and the
// package as its check found it. Every file the run makes, opens, renames
// or deletes in them is named as one of them and a name, never by a path
// looked up again, and checked to stand there.
#ifndef MIRAST_HELD_FOLDERS_H
#define MIRAST_HELD_FOLDERS_H

#include "platform/platform.h"

typedef struct HeldFolders {
  PlatFolder installation;    // InstallDir, as its link or junction, if any, led
  PlatFolder archives;        // its pac
  PlatFolder saves;           // its save; 0 when it had none
  PlatFolder download;        // the current folder
  PlatFolder package;         // its data
  PlatFolder packageArchives; // data\pac
} HeldFolders;

// Lets go of every folder held, once.
void ReleaseFolders(HeldFolders *held);

// The held folder a name of the package's list, relative to the
// installation or the package, stands in: the top one (the installation
// or data) or its pac. Every name of the list is one of these.
PlatFolder FolderOf(const char *name, PlatFolder top, PlatFolder archives);
// That name's last part: its name in that folder.
const char *NameInFolder(const char *name);

#endif
