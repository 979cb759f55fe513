// A build given no package carries no manifest.
#include "common/manifest.h"

const PackageManifest *BuiltInManifest(void) { return 0; }
