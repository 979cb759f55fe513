// The entry point: single-instance guard, exit code, DLL search first.
#include "tests/fixture.h"

#include "driver/updater.h"
#include "platform/platform.h"

namespace {

// Each test drives UpdaterMain on the typical machine. Its exit code is 0 for a finished update
// and for a second copy alike, so the boxes shown tell the two apart.
class GuardTest : public TypicalUpdateTest {};

TEST_F(GuardTest, SecondCopyExitsAtOnceAndShowsNothing) {
  sim::HoldObject("MIRAST_Updater", sim::ObjectKind::kMutex);  // a first copy runs
  auto before = sim::TakeSnapshot();
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({}));
  // No registry key is opened: the second copy leaves before it even looks for the installation.
  EXPECT_EQ(0, sim::Calls(sim::Op::kRegOpenKey));
  EXPECT_EQ(before, sim::TakeSnapshot());
  EXPECT_EQ(0, sim::OpenHandles());
  EXPECT_TRUE(sim::ObjectExists("MIRAST_Updater"));  // the first copy still holds it
}

TEST_F(GuardTest, SecondCopyDuringAConfirmationLeavesTheFirstUnaffected) {
  int secondExit = -1;
  size_t boxesBeforeSecond = 0;
  size_t boxesAfterSecond = 0;
  sim::OnBox([&](const sim::Box &box) {
    // secondExit stays -1 until the nested run returns, so a later box of this style starts no
    // further copy.
    if (box.style != 0x44 || secondExit != -1) return;
    boxesBeforeSecond = sim::Boxes().size();
    secondExit = UpdaterMain();  // started while the first confirmation is up
    boxesAfterSecond = sim::Boxes().size();
  });
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_EQ(0, secondExit);
  EXPECT_EQ(boxesBeforeSecond, boxesAfterSecond) << "the second copy showed a box";
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
  EXPECT_FALSE(sim::ObjectExists("MIRAST_Updater"));
  EXPECT_EQ(0, sim::OpenHandles());
}

TEST_F(GuardTest, UpdateRunsUnprotectedWhenTheGuardCannotBeCreated) {
  // A guard that fails to be created must not be taken for a running first copy, which would end
  // the run without a box.
  sim::FailCall(sim::Op::kCreateMutex, 1);
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
}

TEST_F(GuardTest, UpdateRunsWhenTheGuardNameBelongsToAnotherKindOfObject) {
  // Windows keeps mutexes and events in one namespace, so creating a mutex under an event's name
  // fails instead of opening an existing mutex.
  sim::HoldObject("MIRAST_Updater", sim::ObjectKind::kEvent);
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre({FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}));
}

TEST_F(GuardTest, GuardIsReleasedAndDllSearchRestrictedBeforeAnythingElse) {
  EXPECT_EQ(0, UpdaterMain());
  // Stops the test here on an empty log, where front() would be undefined.
  ASSERT_FALSE(sim::CallLog().empty());
  EXPECT_EQ("RestrictDllSearch", sim::CallLog().front());
  EXPECT_EQ("CreateMutex", sim::CallLog()[1]);
  EXPECT_FALSE(sim::ObjectExists("MIRAST_Updater"));
  EXPECT_EQ(0, sim::OpenHandles());
}

}  // namespace
