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
enum { kPathBufferSize = 261 };
// The longest full path the system's A calls take: MAX_PATH less its
// terminator.
enum { kMaxFullPathLength = 259 };
#endif
