// The listing and the purge over a simulated save folder: the updater's own
// share of the work, without a real file system's cost.
//
// ListFiles lists the save folder held since the lookup, as the purge has it
// listed, through its handle: N matching saves among N/4 other files and a
// folder, unsorted (as the purge asks) and sorted; per_entry is the time for
// each listed name. The bare listing of the same held folder through the
// seam is the simulation's own share of that, with the same per_entry
// denominator. PurgeSaves runs over 8192 saves, each deleted by its name in
// the held folder. peak_heap is the most heap the call held at once, in
// bytes.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "purge/purge.h"

namespace {

const char kSaves[] = "C:\\Games\\Tolvane\\save\\";

void LayOutSaves(int matching) {
  char name[64];
  for (int i = 0; i < matching; ++i) {
    snprintf(name, sizeof name, "%sSave%05d.sd", kSaves, i);
    sim::AddFile(name, "save");
  }
}

void LayOutFolder(int matching) {
  sim::Reset();
  LayOutSaves(matching);
  char name[64];
  for (int i = 0; i < matching / 4; ++i) {
    snprintf(name, sizeof name, "%sshot%05d.bmp", kSaves, i);
    sim::AddFile(name, "picture");
  }
  sim::AddFolder(std::string(kSaves) + "backup.sd");
}

void SetQuery(FileListQuery *query, PlatFolder saves, int sorted) {
  memset(query, 0, sizeof *query);
  query->folder = saves;
  strcpy(query->suffixes[0], ".sd");
  query->suffixCount = 1;
  query->capacity = kSaveListCapacity;
  query->sorted = (unsigned char)sorted;
}

void SetPerEntry(benchmark::State &state, int entries) {
  state.counters["per_entry"] = benchmark::Counter(
      entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EnumerateOnly(benchmark::State &state) {
  const int matching = (int)state.range(0);
  LayOutFolder(matching);
  PlatFolder saves = PlatHoldFolder(kSaves);
  if (!saves) state.SkipWithError("the save folder cannot be held");
  for (auto _ : state) {
    if (!saves) break;
    PlatFindData entry;
    PlatFind find = PlatListFolder(saves, &entry);
    int seen = find != PLAT_INVALID_FIND;
    while (seen && PlatListNext(find, &entry)) ++seen;
    if (find != PLAT_INVALID_FIND) PlatListClose(find);
    benchmark::DoNotOptimize(seen);
    sim::ForgetCalls();
  }
  if (saves) PlatReleaseFolder(saves);
  SetPerEntry(state, matching);
}
BENCHMARK(BM_EnumerateOnly)->ArgName("saves")->Arg(8192)->Unit(benchmark::kMicrosecond);

void BM_ListFiles(benchmark::State &state) {
  const int matching = (int)state.range(0);
  const int sorted = (int)state.range(1);
  LayOutFolder(matching);
  PlatFolder saves = PlatHoldFolder(kSaves);
  if (!saves) state.SkipWithError("the save folder cannot be held");
  sim::ResetHeapPeak();
  int listed = 0;
  for (auto _ : state) {
    if (!saves) break;
    FileListQuery query;
    SetQuery(&query, saves, sorted);
    if (ListFiles(&query) != 0) {
      state.SkipWithError("ListFiles failed");
      break;
    }
    listed = query.count;
    FreeFileList(&query);
    sim::ForgetCalls();
  }
  if (saves) PlatReleaseFolder(saves);
  if (listed != matching) state.SkipWithError("not every save was listed");
  SetPerEntry(state, listed);
  state.counters["peak_heap"] = (double)sim::PeakHeapBytes();
}
BENCHMARK(BM_ListFiles)
    ->ArgNames({"saves", "sorted"})
    ->ArgsProduct({{1024, 2048, 4096, 8192}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_PurgeSaves(benchmark::State &state) {
  const int matching = (int)state.range(0);
  LayOutFolder(matching);
  PlatFolder saves = PlatHoldFolder(kSaves);
  if (!saves) state.SkipWithError("the save folder cannot be held");
  sim::ResetHeapPeak();
  for (auto _ : state) {
    if (!saves) break;
    if (PurgeSaves(saves) == kRunEnds) {
      state.SkipWithError("PurgeSaves failed");
      break;
    }
    state.PauseTiming();
    if (sim::Exists(std::string(kSaves) + "Save00000.sd")) state.SkipWithError("a save survived");
    LayOutSaves(matching);
    sim::ForgetCalls();
    state.ResumeTiming();
  }
  if (saves) PlatReleaseFolder(saves);
  SetPerEntry(state, matching);
  state.counters["peak_heap"] = (double)sim::PeakHeapBytes();
}
BENCHMARK(BM_PurgeSaves)->ArgName("saves")->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
