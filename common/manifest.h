// The package manifest a release build carries: the size and SHA-256 of
// each package file, generated from the files themselves at build time.
#ifndef MIRAST_MANIFEST_H
#define MIRAST_MANIFEST_H

#include "common/package_files.h"

enum { kPackageDigestSize = 32 };

// One file's: entry i of the manifest is file i of PACKAGE_FILES.
typedef struct PackageDigest {
  unsigned long long size;
  unsigned char sha256[kPackageDigestSize];
} PackageDigest;

// The first bytes of a manifest, so that a release can find it in the
// signed executable and read back what it will check.
#define kPackageManifestTag "MIRAST manifest"
typedef struct PackageManifest {
  char tag[sizeof kPackageManifestTag];  // kPackageManifestTag, terminated
  PackageDigest files[kPackageFileCount];
} PackageManifest;

// The manifest built into this executable; 0 for a build given no package,
// which checks only that the package files exist.
const PackageManifest *BuiltInManifest(void);

#endif
