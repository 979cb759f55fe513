// The conformance suite's rules: each one a rule of Windows that the
// updater's stages rely on, with the result Microsoft's documentation
// gives, checked against the seam as it runs here. Every check is a row of
// the table the suite prints: rule, expected, actual, verdict.
#ifndef MIRAST_CONFORMANCE_CHECK_H
#define MIRAST_CONFORMANCE_CHECK_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "conformance/env.h"

// How Wine is known to differ from Windows in one rule: said once, beside
// the rule, with how it was found and the Wine versions found to show it.
// Under Wine the rule takes Wine's result or Windows' (a later Wine may
// have mended it, and the report says so); everywhere else, and in the
// simulation, only Windows'.
struct WineDifference {
  const char *what;
  const char *source;
  const char *versions;  // as wine_get_version gives them, such as "8.0, 10.0"
};

// What usually makes a machine differ from Windows' documented result in a
// rule: said in the report beside each difference.
extern const char kCauseNotNtfs[];         // links, file indexes and final paths are NTFS's
extern const char kCauseOldWindows[];      // Windows before Vista knows fewer calls on a handle
extern const char kCauseLinksRefused[];    // links need administrator rights or developer mode
extern const char kCauseSecurity[];        // a scanner or an administrator's rights in the way
extern const char kCauseCodePage[];        // the A calls read names in the ANSI code page
extern const char kCauseNoCaseFolders[];   // no folder that tells case apart

// Which stage of the updater relies on the current rule, and what usually
// makes a machine differ in it; each rule says so first.
void ReliedOn(const char *stage, std::initializer_list<const char *> causes = {});

// A BOOL-like result as text: "1", or "0, error N" with the last error.
std::string Outcome(int ok);
// Attributes as text: "0x21", or "none, error N".
std::string AttributesText(unsigned long attributes);
// An error code as text: "error N".
std::string ErrorText(unsigned long error);
// "yes" or "no".
std::string YesNo(bool yes);

// One check of the current rule: the documented result against the actual.
void Expect(const std::string &what, const std::string &windows, const std::string &actual);
// The same, where Wine gives wine instead, or, once mended, windows.
void Expect(const std::string &what, const std::string &windows, const WineDifference &difference,
            const std::string &wine, const std::string &actual);

// A rule this system cannot be set up for: shown as skipped, with why.
#define SKIP_RULE(why)                 \
  do {                                 \
    NoteSkipped(why);                  \
    GTEST_SKIP() << (why);             \
  } while (0)
void NoteSkipped(const std::string &why);

#include "platform/platform.h"

// A hold as text: "held", or "none, error N"; the folder is let go.
std::string Holding(PlatFolder folder);

class Rule : public ::testing::Test {
 protected:
  void SetUp() override { env::BeginRule(); }
  void TearDown() override {
    LetGoOfFolders();
    env::EndRule();
  }
  static std::string Dir() { return env::Dir(); }

 public:
  // The scratch folder (no names given), or the folder at names below it
  // ("a" or "a\\b"), held by the seam for the rest of the rule as the
  // updater holds its folders: the scratch folder by its path, each name
  // below it in the folder above (PlatHoldFolderIn). A folder that cannot
  // be held ends the rule, as its failure.
  static PlatFolder Held(const std::string &names = "");
  // The folder at a full path, held by that path (PlatHoldFolder), for
  // the rest of the rule: a link on the way is followed. The same.
  static PlatFolder HeldAt(const std::string &path);

 private:
  static void LetGoOfFolders();
};

#endif
