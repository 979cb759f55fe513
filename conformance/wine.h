// Where Wine is known to differ from Windows in a rule the updater relies
// on. Each difference is said here once, with how it was found; the rule
// that meets it names it, and expects Wine's result only under Wine.
#ifndef MIRAST_CONFORMANCE_WINE_H
#define MIRAST_CONFORMANCE_WINE_H

#include "conformance/check.h"

extern const WineDifference kWineRenameReplacesReadOnly;
extern const WineDifference kWineLinkShowsItsFile;
extern const WineDifference kWineLinkOpensItsFile;
extern const WineDifference kWineLinkToNowhereUnseen;
extern const WineDifference kWineDeletePendingNameIsTaken;
extern const WineDifference kWineLongPathsTaken;
extern const WineDifference kWineMovedFolderKeepsItsOldName;

#endif
