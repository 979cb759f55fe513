// The updater's scenarios, listed once: the QA kit (scenarios.cpp) runs
// them on a real Windows, and the end-to-end suite under Wine
// (e2e/e2e_test.py, through scripts/pylib/kit_table.py, which reads this file).
//
// A row: its name; how its installation differs from a plain 1.00 one (a
// Setup of scenarios.cpp, which says what each is); the answers to the
// questions in turn; the boxes the player sees, by name, in order; what the
// installation holds afterwards (an Outcome); and what a difference means
// for a player. Include it with SCENARIO(name, setup, answers, boxes,
// outcome, meaning) defined.
SCENARIO("typical", kPlain, "YY", "confirm1 confirm2 success", kUpdated,
         "the update itself does not work: no player is updated")
SCENARIO("no at the first question", kPlain, "N", "confirm1 cancel", kUnchanged,
         "a No could change the installation")
SCENARIO("no at the second question", kPlain, "YN", "confirm1 confirm2 cancel", kUnchanged,
         "a No could change the installation")
SCENARIO("no game key", kNoKey, "", "error1", kUnchanged,
         "a player without the game could see the wrong box")
SCENARIO("no Dir value", kNoValue, "", "error2", kUnchanged,
         "a broken installation could see the wrong box")
SCENARIO("no inst.ini", kNoIni, "", "error3", kUnchanged,
         "a broken installation could be written into")
SCENARIO("the game running", kGameRuns, "", "running", kUnchanged,
         "the update could run while the game has its files open")
SCENARIO("a read-only target", kReadOnlyTarget, "YY", "confirm1 confirm2 copyfail", kAllButIni,
         "a file that cannot be replaced could be reported as updated, or lost")
SCENARIO("a package file missing", kPackageShort, "YY", "incomplete", kUnchanged,
         "an incomplete download could be installed")
SCENARIO("run from a folder without data", kNoData, "YY", "incomplete", kUnchanged,
         "an updater started from elsewhere could install what lies beside it")
SCENARIO("a target held for good", kHeldForGood, "YY", "confirm1 confirm2 copyfail", kAllButIni,
         "a file a scanner holds could be lost, or the run never end")
SCENARIO("a target held for a moment", kHeldForAMoment, "YY", "confirm1 confirm2 success", kUpdated,
         "a scanner's moment could fail the update")
SCENARIO("links at the temporaries", kLinksAtTemporaries, "YY", "confirm1 confirm2 copyfail", kNoneNew,
         "another program could have the updater write, move or delete a file outside the game")
SCENARIO("save a link", kSaveALink, "YY", "error3", kUnchanged,
         "another program could have the updater delete saves that are not the game's")
SCENARIO("a damaged package", kDamaged, "YY", "confirm1 confirm2 incomplete", kUnchanged,
         "a damaged download could be installed")
SCENARIO("a package cut short", kCutShort, "YY", "incomplete", kUnchanged,
         "a download cut short could be installed")
SCENARIO("a package swapped while the player reads", kSwapped, "YY", "confirm1 confirm2 incomplete", kUnchanged,
         "another program could put its own bytes into the game after the size check")
SCENARIO("more saves than the purge lists", kManySaves, "YY", "confirm1 confirm2 success", kUpdated,
         "a player with many saves could keep them all, or lose a file that is no save")
