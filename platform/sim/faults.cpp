// Faults: calls counted, failures injected, the process killed or the
// power cut during a call, and the next run on the same machine.
#include "platform/sim/machine.h"

namespace sim {
namespace {

const char *const kOpNames[] = {
#define MIRAST_SIM_OP_NAME(name) #name,
    MIRAST_SIM_OPS(MIRAST_SIM_OP_NAME)
#undef MIRAST_SIM_OP_NAME
};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == (size_t)Op::kCount, "a name for each call");

// Every seam call starts here: logged, shown to the hook, and marked as the
// one the process dies in.
void Enter(const char *what) {
  CountDownHolds();
  g->log.push_back(what);
  if (g->tracing) g->details.emplace_back();
  if (g->onCall) {
    std::function<void(const char *)> hook = g->onCall;
    hook(what);
  }
  if (g->killAt != 0 && (int)g->log.size() == g->killAt) g->dying = true;
}

}  // namespace

const char *OpName(Op op) { return kOpNames[(int)op]; }

void Log(const char *what) {
  Enter(what);
  if (g->dying) Die();
}

bool Fails(Op op) {
  int n = ++g->calls[(int)op];
  int total = ++g->totalCalls;
  Enter(kOpNames[(int)op]);
  if (g->dying && op != Op::kWriteFile) Die();
  auto chosen = g->failOp[(int)op].find(n);
  g->injected = chosen == g->failOp[(int)op].end() ? 0 : chosen->second;
  return chosen != g->failOp[(int)op].end() || g->failTotal.count(total) > 0 ||
         (g->failFrom != 0 && total >= g->failFrom);
}

[[noreturn]] void Die() {
  if (g->powerCut) LoseUnflushedData();
  g->dying = false;
  g->powerCut = false;
  g->killAt = 0;
  EndProcess();
  throw Killed();
}

void Fail(unsigned long error) {
  g->lastError = g->injected ? g->injected : error;  // a fault chosen with its error
  g->injected = 0;
}

int Refuse(unsigned long error) {
  Fail(error);
  return 0;
}

void FailCall(Op op, int nth, unsigned long error) { g->failOp[(int)op][nth] = error; }
void FailNthCall(int nth) { g->failTotal.insert(nth); }
void FailFromCall(int nth) { g->failFrom = nth; }
int Calls(Op op) { return g->calls[(int)op]; }
int TotalCalls() { return g->totalCalls; }

void ForgetCalls() {
  for (int &n : g->calls) n = 0;
  g->totalCalls = 0;
  g->log.clear();
  g->details.clear();
}

void KillAtCall(int nth) {
  g->killAt = nth;
  g->powerCut = false;
}
void CutPowerAtCall(int nth) {
  g->killAt = nth;
  g->powerCut = true;
}
void IgnoreFlushes() { g->flushesIgnored = true; }
void OnCall(std::function<void(const char *)> hook) { g->onCall = hook; }

void NextRun() {
  EndProcess();  // the last run's process is gone, and its handles with it
  ForgetCalls();
  g->failOp.clear();
  g->failTotal.clear();
  g->failFrom = 0;
  g->slept = 0;
  g->killAt = 0;
  g->dying = false;
  g->powerCut = false;
  g->lastError = 0;
  g->answers.clear();
  g->nextAnswer = 0;
  g->unscripted = 0;
  g->boxes.clear();
}

}  // namespace sim
