# Updater.exe: the core, the real Win32 seam and the resources.
enable_language(RC)
include(${PROJECT_SOURCE_DIR}/platform/win32/sources.cmake)

add_executable(Updater WIN32
  driver/winmain.cpp
  ${platform_win32_sources}
  resources/updater.rc)
target_link_libraries(Updater PRIVATE updater_core)

# The version record's numbers come from project(... VERSION ...).
configure_file(resources/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
target_include_directories(Updater PRIVATE ${CMAKE_BINARY_DIR}/generated)

# A release build is given its package, and checks it: each file's size and
# SHA-256 are generated into the executable from the files themselves.
# A string, not a PATH: CMake would take a path with a ';' for a list.
set(MIRAST_PACKAGE_DIR "" CACHE STRING
    "Package folder (the files of common/package_files.h) the updater is to verify; empty: none")
if(MIRAST_PACKAGE_DIR)
  set(package_dir "${MIRAST_PACKAGE_DIR}")
  cmake_path(ABSOLUTE_PATH package_dir NORMALIZE)  # one path, whatever it holds
  # Any path works, one with ';', '$' or spaces too: the path is only ever
  # one quoted argument, a ';' kept from splitting it into a list. The
  # manifest is worked out on every build (hashing what the files hold now)
  # and replaced only when it differs, so a changed package file is never
  # missed and an unchanged one costs no rebuild.
  string(REPLACE ";" "$<SEMICOLON>" package_arg "${package_dir}")
  set(manifest_source ${CMAKE_BINARY_DIR}/generated/package_manifest.cpp)
  add_custom_target(package_manifest
    COMMAND "${CMAKE_COMMAND}" "-DLIST=${PROJECT_SOURCE_DIR}/common/package_files.h"
            "-DPACKAGE_DIR=${package_arg}" "-DOUTPUT=${manifest_source}"
            -P "${PROJECT_SOURCE_DIR}/cmake/PackageManifest.cmake"
    BYPRODUCTS "${manifest_source}"
    COMMENT "Package manifest" VERBATIM)
  add_dependencies(Updater package_manifest)
  target_sources(Updater PRIVATE ${manifest_source})
else()
  target_sources(Updater PRIVATE common/no_manifest.cpp)
endif()
set_target_properties(Updater PROPERTIES
  OUTPUT_NAME Updater
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(MINGW)
  # Small, self-contained and reproducible: no exceptions or RTTI, libgcc
  # inside the image, no time stamp, no build paths, nothing unused.
  set(updater_flags -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections
      -fno-asynchronous-unwind-tables -fno-ident
      "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
  target_compile_options(updater_core PRIVATE ${updater_flags})
  target_compile_options(Updater PRIVATE ${updater_flags})
  target_link_options(Updater PRIVATE
    -static-libgcc -static-libstdc++ -Wl,--gc-sections -Wl,--no-insert-timestamp
    -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0 -s)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 932")
  # SHA-256 built for speed: no bigger at -O2 than at -Os, and a quarter
  # faster (bench/run_sha256_bench.py).
  set_source_files_properties(sha256/sha256.cpp PROPERTIES COMPILE_OPTIONS -O2)
elseif(MSVC)
  target_compile_options(updater_core PRIVATE /GR- /EHs-c- /GS /utf-8)
  target_compile_options(Updater PRIVATE /GR- /EHs-c- /GS /utf-8)
  target_link_options(Updater PRIVATE /MANIFEST:NO /SUBSYSTEM:WINDOWS,5.01 /Brepro)
endif()
