// Product constants: fixed in the executable, nothing can change them.
#ifndef MIRAST_CONSTANTS_H
#define MIRAST_CONSTANTS_H

#define GameTitle "Tolvane"
#define TargetVersion "1.01"
#define RegistryKeyPath "Software\\VELDRAK\\tolvane"  // under HKEY_CURRENT_USER
#define InstallDirValueName "Dir"
#define GameExeName "tolvane.exe"
#define UpdaterMutexName "MIRAST_Updater"

// Every path the updater forms is InstallDir, or a package path, followed by
// a relative name, in a buffer of this size (MAX_PATH and the terminator).
enum { PathBufferSize = 261 };
// The longest name ever appended to InstallDir; stage 1 refuses an
// InstallDir that would not fit with it.
#define LongestInstallName "pac\\update1.mra"
// Each new file is staged under a temporary name of its own in its target's
// folder, so that moving it over the target stays on one volume. None is
// longer than LongestInstallName, so stage 1's limit covers them.
#define StagedIniName "~mrupd1.tmp"
#define StagedArchiveName "pac\\~mrupd2.tmp"
#define StagedUpdateName "pac\\~mrupd3.tmp"

#endif
