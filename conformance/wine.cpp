#include "conformance/wine.h"

// Windows: MoveFileExA, a read-only file is not replaced (it cannot be
// deleted either). Wine 8 replaces it: found by the end-to-end suite, and
// why the updater refuses such a target itself before it copies.
const WineDifference kWineMoveReplacesReadOnly = {
    "its move replaces a read-only target", "the end-to-end suite, Wine 8.0"};

// Windows: CopyFileA, a hidden target fails with ERROR_ACCESS_DENIED. Wine
// 8 copies over it: found by this suite, and one more reason the updater
// refuses a hidden target itself before it copies.
const WineDifference kWineCopyOverwritesHidden = {
    "its copy overwrites a hidden target", "this suite under Wine 8.0"};

// Windows: GetFileAttributesA, "If the path points to a symbolic link, the
// function returns attributes for the symbolic link." Wine 8 gives those of
// the file it points to: found with links made from the Linux side.
const WineDifference kWineLinkShowsItsFile = {
    "a symbolic link shows its file's attributes", "links made with ln under Wine 8.0"};

// Windows: DeleteFileA, "If the path points to a symbolic link, the
// symbolic link is deleted, not the target." Wine 8 deletes the file it
// points to and leaves the link: found with links made from the Linux side,
// and why the updater never deletes a link by its name.
const WineDifference kWineDeleteFollowsLink = {
    "deleting a symbolic link deletes its file", "links made with ln under Wine 8.0"};

// Windows: MoveFileExA, "If the file is a symbolic link, the link itself is
// moved." Wine 8 moves the file it points to: the fault that once carried a
// player's file into the installation.
const WineDifference kWineMoveFollowsLink = {
    "moving a symbolic link moves its file", "links made with ln under Wine 8.0"};

// Windows opens a symbolic link that points nowhere as itself. Wine 8 can
// neither open nor list it, so its name looks free; a copy that must make
// a new file still refuses it.
const WineDifference kWineLinkToNowhereUnseen = {
    "a symbolic link to nowhere cannot be seen", "links made with ln under Wine 8.0"};
