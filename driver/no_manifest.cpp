// A build given no package carries no manifest.
#include "driver/manifest.h"

const PackageManifest *BuiltInManifest(void) { return 0; }
