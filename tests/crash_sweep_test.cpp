// A typical run killed during each of its calls in turn (a write under way
// leaves its file half written), or the power cut there (the data of every
// file not yet flushed is lost), then run again by the player with two Yes
// answers: at no instant of either run is an installation file cut short
// or missing, the dead run leaves no mutex behind, and the second run
// always finishes the update exactly as an uninterrupted one does.
#include "tests/fixture.h"

#include <stdio.h>

#include "common/constants.h"
#include "driver/updater.h"
#include "platform/platform.h"

namespace {

// What differs between two snapshots, by path.
std::vector<std::string> Differences(const sim::Snapshot &a, const sim::Snapshot &b) {
  std::vector<std::string> out;
  for (auto &e : a) {
    auto it = b.find(e.first);
    if (it == b.end() || !(it->second == e.second)) out.push_back(e.first);
  }
  for (auto &e : b)
    if (!a.count(e.first)) out.push_back(e.first);
  return out;
}

bool IsTemporary(const std::string &path) {
  for (const PackageFile &file : kPackageFiles)
    if (path == std::string(kInstallDir) + file.temporary) return true;
  return false;
}

class CrashSweepTest : public UpdaterTest {
 protected:
  struct Figures {
    int points = 0, states = 0, cutShort = 0, retriesDone = 0;
  };

  // The typical run, from a read-only package when asked: its attributes
  // never reach a temporary.
  void Arrange(bool readOnlyPackage) {
    ArrangeTypical();
    if (readOnlyPackage)
      for (const PackageFile &file : kPackageFiles)
        sim::SetAttributes(file.source, PLAT_FILE_ATTRIBUTE_READONLY);
  }

  // Kills the typical run during each of its calls in turn (cutting the
  // power too when asked), then lets the player run it again. On a disk
  // that ignores flushes nothing is expected whole: the figures show what
  // the flushes save.
  Figures Sweep(bool powerCut, bool readOnlyPackage = false, bool flushesIgnored = false) {
    const bool expectWhole = !flushesIgnored;
    Arrange(readOnlyPackage);
    EXPECT_EQ(0, UpdaterMain());
    const std::vector<std::string> calls = sim::CallLog();
    const sim::Snapshot updated = sim::TakeSnapshot();
    EXPECT_GT(calls.size(), 30u);

    Figures f;
    f.points = (int)calls.size();
    for (size_t n = 1; n <= calls.size(); ++n) {
      SCOPED_TRACE(std::string(powerCut ? "power cut" : "killed") + " in call " + std::to_string(n) +
                   ": " + calls[n - 1]);
      Arrange(readOnlyPackage);
      if (flushesIgnored) sim::IgnoreFlushes();
      const sim::Snapshot original = sim::TakeSnapshot();
      auto checkWhole = [&] {
        ++f.states;
        ::testing::AssertionResult whole = InstallationFilesWhole(original);
        if (!whole) ++f.cutShort;
        if (expectWhole) {
          EXPECT_TRUE(whole);
        }
      };
      sim::Snapshot atCall;
      sim::OnCall([&](const char *) {
        checkWhole();
        atCall = sim::TakeSnapshot();
      });
      if (powerCut) sim::CutPowerAtCall((int)n);
      else sim::KillAtCall((int)n);
      bool killed = false;
      try {
        UpdaterMain();
      } catch (const sim::Killed &) {
        killed = true;
      }
      EXPECT_TRUE(killed);

      // The disk as it was when the call began, but for the temporary a
      // write under way has half written, or one whose data the power took.
      checkWhole();
      const sim::Snapshot dead = sim::TakeSnapshot();
      for (const std::string &path : Differences(atCall, dead))
        if (expectWhole) {
          EXPECT_TRUE(IsTemporary(path) && (powerCut || calls[n - 1] == "WriteFile")) << path << " changed";
        }
      EXPECT_FALSE(sim::ObjectExists("MIRAST_Updater"));
      EXPECT_EQ(0, sim::OpenHandles());

      sim::NextRun();
      sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
      EXPECT_EQ(0, UpdaterMain());
      sim::OnCall(nullptr);
      // Three whole new files, no save, nothing else touched, no temporary.
      const std::vector<std::string> left = Differences(updated, sim::TakeSnapshot());
      const ::testing::AssertionResult boxes =
          BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()});
      EXPECT_TRUE(boxes);
      EXPECT_EQ(std::vector<std::string>{}, left);
      if (boxes && left.empty()) ++f.retriesDone;
    }
    return f;
  }

  void Report(const char *kind, const Figures &f) {
    RecordProperty(std::string(kind) + "_crash_points", f.points);
    RecordProperty(std::string(kind) + "_states_checked", f.states);
    RecordProperty(std::string(kind) + "_files_cut_short", f.cutShort);
    RecordProperty(std::string(kind) + "_retries_completed", f.retriesDone);
    printf("crash sweep, %s: %d crash points, %d states checked, %d files cut short, %d retries completed\n",
           kind, f.points, f.states, f.cutShort, f.retriesDone);
  }
};

TEST_F(CrashSweepTest, KilledAtEachCallThenRetried) { Report("killed", Sweep(false)); }

TEST_F(CrashSweepTest, PowerCutAtEachCallThenRetried) { Report("power_cut", Sweep(true)); }

TEST_F(CrashSweepTest, KilledAtEachCallOfARunFromAReadOnlyPackageThenRetried) {
  Report("read_only_package_killed", Sweep(false, true));
}

// The sweep sees what a flush saves: without one, a power cut leaves
// installation files cut short.
TEST_F(CrashSweepTest, PowerCutOnADiskThatIgnoresFlushesCutsFilesShort) {
  const Figures f = Sweep(true, false, true);
  EXPECT_GT(f.cutShort, 0);
  Report("flushes_ignored_power_cut", f);
}

}  // namespace
