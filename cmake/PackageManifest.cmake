# cmake -DPACKAGE_DIR=... -DOUTPUT=... -P PackageManifest.cmake
#
# Writes OUTPUT: the definition of BuiltInManifest() for the package in
# PACKAGE_DIR, with each file's size and SHA-256 read from the file itself.
# Nothing in it names the folder or the time, so the same package gives the
# same source, and the same executable.
set(names "inst.ini" "pac/bn.mra" "pac/update1.mra")
set(entries "")
foreach(name IN LISTS names)
  set(path "${PACKAGE_DIR}/${name}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "package file missing: ${path}")
  endif()
  file(SIZE "${path}" size)
  file(SHA256 "${path}" sha256)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${sha256}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  # The package check names the file as "data\\pac\\bn.mra".
  string(REPLACE "/" "\\\\" source "data/${name}")
  string(APPEND entries "    {\"${source}\", ${size}ull,\n     {${bytes}}},\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from the package at build time; do not edit.
#include \"driver/manifest.h\"

namespace {
const PackageManifest kManifest = {PackageManifestTag, {
${entries}}};
}  // namespace

const PackageManifest *BuiltInManifest(void) { return &kManifest; }
")
# Replaced only when it differs: the same package costs no rebuild.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
