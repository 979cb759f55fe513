#include "common/package_files.h"

#define MIRAST_TABLE_ENTRY(name, temporary, role) {kPackageFolder "\\" name, name, temporary, role},
const PackageFile kPackageFiles[kPackageFileCount] = {PACKAGE_FILES(MIRAST_TABLE_ENTRY)};
#undef MIRAST_TABLE_ENTRY
