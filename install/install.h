// The install: each package file staged beside its target through a handle
// of its own, its bytes checked against the manifest, then every file
// switched into its target's name through that same handle, so that each
// installation file is whole, old or new, at every instant, and what is
// installed is exactly what was checked.
#ifndef MIRAST_INSTALL_H
#define MIRAST_INSTALL_H

#include "common/held_folders.h"

// How the package went in after both Yes answers.
enum InstallOutcome {
  kInstalled,      // every package file replaced
  kSomeFilesKept,  // one or more could not be, and keep their old content
  kPackageRefused  // a package file is not the package's own (a link, or
                   // longer than recorded), or the staged bytes differ
                   // from the manifest: nothing changed, every temporary gone
};

// Installs the package into the installation, each file named as a folder
// held and a name in it, read from the package's folder of the same name.
InstallOutcome InstallPackage(const HeldFolders *held);

#endif
