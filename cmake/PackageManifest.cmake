# cmake -DLIST=common/package_files.h -DPACKAGE_DIR=... -DOUTPUT=... -P PackageManifest.cmake
#
# Writes OUTPUT: the definition of BuiltInManifest() for the package in
# PACKAGE_DIR, an entry for each file of the list in LIST, in its order,
# with each file's size and SHA-256 read from the file itself. Nothing in it
# names the folder or the time, so the same package gives the same source,
# and the same executable.
# Each FILE("name", ...) of the list, in its order; the list is C, so
# "pac\\bn.mra" is pac/bn.mra.
file(READ "${LIST}" list)
string(REPLACE "\\\\" "/" list "${list}")
string(REGEX MATCHALL "FILE\\(\"[^\"]*\"" names "${list}")
if(NOT names)
  message(FATAL_ERROR "cannot read the package list ${LIST}")
endif()
set(entries "")
set(count 0)
foreach(match IN LISTS names)
  string(REGEX REPLACE "^FILE\\(\"([^\"]*)\"$" "\\1" name "${match}")
  set(path "${PACKAGE_DIR}/${name}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "package file missing: ${path}")
  endif()
  file(SIZE "${path}" size)
  file(SHA256 "${path}" sha256)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${sha256}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  string(APPEND entries "    {${size}ull,  // ${name}\n     {${bytes}}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from the package at build time; do not edit.
#include \"common/manifest.h\"

static_assert(${count} == kPackageFileCount, \"an entry for each package file\");

namespace {
const PackageManifest kManifest = {kPackageManifestTag, {
${entries}}};
}  // namespace

const PackageManifest *BuiltInManifest(void) { return &kManifest; }
")
# Replaced only when it differs: the same package costs no rebuild.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
