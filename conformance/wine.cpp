#include "conformance/wine.h"

// Windows: a rename, like a delete, leaves a read-only file in place. Wine 8
// replaces it: found by the end-to-end suite with MoveFileExA, and by this
// suite with the rename through a handle; why the updater refuses such a
// target itself before it stages. Wine 10 refuses it, as Windows does.
const WineDifference kWineRenameReplacesReadOnly = {
    "its rename replaces a read-only target", "the end-to-end suite and this suite", "8.0"};

// Windows: an entry opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) is the
// link, and "If the path points to a symbolic link, the function returns
// attributes for the symbolic link" (GetFileAttributesA). Wine 8 gives
// those of the file it points to: found with links made from the Linux
// side.
const WineDifference kWineLinkShowsItsFile = {
    "a symbolic link shows its file's attributes", "links made with ln", "8.0, 10.0"};

// Windows: with FILE_FLAG_OPEN_REPARSE_POINT "the handle returned is a
// handle to the reparse point", the link itself. Wine 8 opens the file it
// leads to, whose name as the system keeps it is that file's (and deleting through the
// handle, or by the link's name, deletes that file): found with links made
// with ln, by this suite and the end-to-end suite.
const WineDifference kWineLinkOpensItsFile = {
    "a symbolic link opened as itself is the file it leads to", "links made with ln", "8.0, 10.0"};

// Windows opens a symbolic link that points nowhere as itself. Wine 8 can
// neither open nor list it, so its name looks free; a new file still cannot
// be made there.
const WineDifference kWineLinkToNowhereUnseen = {
    "a symbolic link to nowhere cannot be seen", "links made with ln", "8.0, 10.0"};

// Windows: a name deleted while another opener holds it is pending, and a
// new file there fails with ERROR_ACCESS_DENIED until it lets go. Wine 8
// keeps the Unix file until then, so the name exists (ERROR_FILE_EXISTS):
// found by this suite; the updater then keeps that file old for this run.
const WineDifference kWineDeletePendingNameIsTaken = {
    "a name being deleted is an existing file", "this suite", "8.0, 10.0"};

// Windows: "In the ANSI version of this function, the name is limited to
// MAX_PATH characters", and a longer one fails with
// ERROR_FILENAME_EXCED_RANGE. Wine 8 takes the longer name and looks it up:
// found by this suite. The updater refuses such a folder itself, before it
// holds it.
const WineDifference kWineLongPathsTaken = {
    "an A call takes a path longer than MAX_PATH", "this suite", "8.0, 10.0"};

// Windows lets no program move a held folder. A Linux program beside Wine
// can, and Wine 8 goes on naming a file opened in the moved folder by the
// folder's old path (GetFinalPathNameByHandleW gives it), so the file is
// taken to stand at its name there; marked for deletion, it is not
// deleted, nor is the file another program made at that old path: found by
// this suite, the folder moved with mv.
const WineDifference kWineMovedFolderKeepsItsOldName = {
    "a file in a folder a Linux program moved is named by the folder's old path, and is not deleted",
    "this suite", "8.0, 10.0"};
