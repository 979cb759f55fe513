# The native suites (the same targets as the native build) cross-built for
# 32-bit Windows on msvcrt, the C runtime Updater.exe ships with, to run
# under Wine: a behaviour of the core that holds only on glibc fails there.
# Included by the msvcrt preset at the end of project(); what the C runtime
# lacks comes from cmake/msvcrt, GoogleTest from Debian's sources.
# Optimised as Updater.exe is (MinSizeRel, in the preset), so that the
# compiler takes the same turns with the C runtime's calls there.
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# (It makes GTest::gtest and GTest::gtest_main itself.)

# iconv and OpenSSL's SHA-256, as the simulation and the fixture use them.
include_directories(SYSTEM ${CMAKE_CURRENT_LIST_DIR}/msvcrt)
add_library(mirast_msvcrt STATIC ${CMAKE_CURRENT_LIST_DIR}/msvcrt/iconv.cpp ${CMAKE_CURRENT_LIST_DIR}/msvcrt/sha256.cpp
  ${PROJECT_SOURCE_DIR}/sha256/sha256.cpp)
target_include_directories(mirast_msvcrt PRIVATE ${PROJECT_SOURCE_DIR})
add_library(OpenSSL::Crypto ALIAS mirast_msvcrt)
# The simulation takes iconv from the C library on glibc: here every target
# links the stand-in.
link_libraries(mirast_msvcrt)

# find_package() takes these first, so the suites' CMake files stay as they are.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake "")
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/openssl-config.cmake "set(OpenSSL_Crypto_FOUND TRUE)\n")

# The tests are listed when CTest runs, never by running a Windows program
# at build time; tests/msvcrt_under_wine.py runs them.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
