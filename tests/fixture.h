// Shared ground for the native tests: a fresh simulated machine per test,
// a typical installation and package, and the boxes' expected bytes.
#ifndef MIRAST_TESTS_FIXTURE_H
#define MIRAST_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/manifest.h"
#include "platform/sim/sim.h"
#include "tests/row_name.h"

// The code page 932 bytes of a UTF-8 text, by glibc's iconv: an encoding
// made without the product's own tables.
std::string Cp932(const std::string &utf8);

extern const char kGameKey[];     // "Software\\VELDRAK\\tolvane"
extern const char kInstallDir[];  // "C:\\Games\\Tolvane\\"
// What MakePackage puts in each package file, in the order of kPackageFiles,
// and what MakeInstallation puts in each the installation already has
// (every one but the update archives).
extern const std::vector<std::string> kNewContent;
extern const std::vector<std::string> kOldContent;
// Whether an installation has the file before the update.
bool InstalledBefore(const PackageFile &file);
// The index in kPackageFiles of the first file of a role.
int FileOfRole(PackageRole role);

// What a box should be: caption and text as UTF-8, style.
struct ExpectedBox {
  std::string caption;
  std::string text;
  unsigned style;
};
ExpectedBox NotInstalledBox(int number);
ExpectedBox GameRunningBox();
ExpectedBox ArchiveLockedBox();
ExpectedBox PackageIncompleteBox();
ExpectedBox FirstConfirmBox();
ExpectedBox SecondConfirmBox();
ExpectedBox CancelBox();
ExpectedBox SuccessBox();
ExpectedBox CopyFailedBox();

// The sequence of boxes shown since Reset, byte for byte, with no owner.
::testing::AssertionResult BoxesAre(const std::vector<ExpectedBox> &expected);

// Runs RunUpdate once: the boxes are the expected ones, and RunUpdate gives
// 0 exactly when the run ends with the success report, -1 otherwise.
::testing::AssertionResult RunUpdateShows(const std::vector<ExpectedBox> &expected);

// Each of the package's installation files under dir is whole: as it was in
// before, or the package's file byte for byte; one that did not exist may
// still be missing.
::testing::AssertionResult InstallationFilesWhole(const sim::Snapshot &before,
                                                  const std::string &dir = kInstallDir);
// A staging temporary is left in the installation or its pac folder.
bool TemporaryLeft(const std::string &dir = kInstallDir);

// The manifest BuiltInManifest() gives the product in these tests: none
// (a build given no package) until a test sets one.
void SetManifest(const PackageManifest *manifest);
// A manifest of the package now under "data", sizes and SHA-256 worked out
// here with OpenSSL; it stays valid until the next call.
const PackageManifest *ManifestOfPackage();

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The registry value and an installation with every package file it has
  // before the update (inst.ini, pac\bn.mra) and two saves, under dir.
  void MakeInstallation(const std::string &dir = kInstallDir);
  // The package under "data" of the current folder.
  void MakePackage();
  // A fresh machine with the typical installation and package, the
  // package's manifest built in (as a release has), and both
  // confirmations to be answered Yes.
  void ArrangeTypical();
};

// Starts every test from ArrangeTypical().
class TypicalUpdateTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    ArrangeTypical();
  }
};

#endif
