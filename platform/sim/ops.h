// The seam's calls that can be made to fail, listed once: the simulation's
// Op enum, the names its log and trace give them, and what the fault sweep
// goes through all come from this list. A new seam call is one row here.
#ifndef MIRAST_SIM_OPS_H
#define MIRAST_SIM_OPS_H

#define MIRAST_SIM_OPS(X) \
  X(CreateMutex)          \
  X(CloseHandle)          \
  X(HoldFolder)           \
  X(HoldFolderIn)         \
  X(FullPathLength)       \
  X(OpenForRead)          \
  X(OpenForCopy)          \
  X(ReadFile)             \
  X(CreateNewFile)        \
  X(WriteFile)            \
  X(FlushFile)            \
  X(GetFileInfo)          \
  X(GetEntryInfo)         \
  X(FileIsAt)             \
  X(RenameFile)           \
  X(DeleteOpenFile)       \
  X(RemoveEntry)          \
  X(ListFolder)           \
  X(ListNext)             \
  X(ListClose)            \
  X(RegOpenKey)           \
  X(RegQueryValue)        \
  X(MessageBox)           \
  X(FindWindow)           \
  X(Alloc)                \
  X(Cp932ToWide)          \
  X(MessageBoxA)

#endif
