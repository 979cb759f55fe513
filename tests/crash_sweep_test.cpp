// A typical run killed during each of its calls in turn (a copy under way
// leaves its file half written), then run again by the player with two Yes
// answers: at no instant of either run is an installation file cut short
// or missing, the dead run leaves no mutex behind, and the second run
// always finishes the update exactly as an uninterrupted one does.
#include "tests/fixture.h"

#include <stdio.h>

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
  const std::string name = "~mrupd.tmp";
  return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

class CrashSweepTest : public UpdaterTest {};

TEST_F(CrashSweepTest, KilledAtEachCallThenRetried) {
  ArrangeTypical();
  ASSERT_EQ(0, UpdaterMain());
  const std::vector<std::string> calls = sim::CallLog();
  const sim::Snapshot updated = sim::TakeSnapshot();
  ASSERT_GT(calls.size(), 30u);

  int states = 0, cutShort = 0, retriesDone = 0;
  for (size_t n = 1; n <= calls.size(); ++n) {
    SCOPED_TRACE("killed in call " + std::to_string(n) + ": " + calls[n - 1]);
    ArrangeTypical();
    const sim::Snapshot original = sim::TakeSnapshot();
    sim::Snapshot atCall;
    sim::OnCall([&](const char *) {
      ++states;
      ::testing::AssertionResult whole = InstallationFilesWhole(original);
      if (!whole) ++cutShort;
      EXPECT_TRUE(whole);
      atCall = sim::TakeSnapshot();
    });
    sim::KillAtCall((int)n);
    bool killed = false;
    try {
      UpdaterMain();
    } catch (const sim::Killed &) {
      killed = true;
    }
    ASSERT_TRUE(killed);

    // The disk as it was when the call began; a copy under way has written
    // half of its temporary, and nothing else.
    ++states;
    const sim::Snapshot dead = sim::TakeSnapshot();
    for (const std::string &path : Differences(atCall, dead))
      EXPECT_TRUE(calls[n - 1] == "CopyFile" && IsTemporary(path)) << path << " changed";
    ::testing::AssertionResult whole = InstallationFilesWhole(original);
    if (!whole) ++cutShort;
    EXPECT_TRUE(whole);
    EXPECT_FALSE(sim::ObjectExists("MIRAST_Updater"));
    EXPECT_EQ(0, sim::OpenHandles());

    sim::NextRun();
    sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
    EXPECT_EQ(0, UpdaterMain());
    sim::OnCall(nullptr);
    const bool finished = BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}) &&
                          sim::TakeSnapshot() == updated;
    EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
    // Three whole new files, no save, nothing else touched, no temporary.
    EXPECT_EQ(std::vector<std::string>{}, Differences(updated, sim::TakeSnapshot()));
    if (finished) ++retriesDone;
  }
  RecordProperty("crash_points", (int)calls.size());
  RecordProperty("states_checked", states);
  RecordProperty("files_cut_short", cutShort);
  RecordProperty("retries_completed", retriesDone);
  printf("crash sweep: %d crash points, %d states checked, %d files cut short, %d retries completed\n",
         (int)calls.size(), states, cutShort, retriesDone);
}

}  // namespace
