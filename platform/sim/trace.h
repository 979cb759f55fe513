// The trace of seam calls: what each was given and gave back, one line a
// call. Internal to platform/sim.
#ifndef MIRAST_SIM_TRACE_H
#define MIRAST_SIM_TRACE_H

#include <stddef.h>

#include <string>

#include "platform/sim/machine.h"

namespace sim {

// Text as the trace shows it: quoted, other than printable ASCII escaped.
std::string Quoted(const char *text);
std::string Number(unsigned long n, const char *format = "%lu");
// A BOOL result, with the error a failure left.
std::string Success(int ok);
// "none" and the error a failure left.
std::string NoneWithError();

// Sets the details of the call logged at entry at: " arguments -> shown",
// either part left out when empty.
void Describe(size_t at, const std::string &arguments, const std::string &shown);

// Runs one seam call's body and fills its trace line with the arguments,
// formed before the body runs, and with what show makes of the result. The
// call's place in the log is taken first, so hooks that make calls of
// their own while it runs do not take its line.
template <typename Show, typename Body>
auto Traced(const std::string &arguments, Show show, Body body) -> decltype(body()) {
  const size_t at = g->log.size();
  auto result = body();
  if (g->tracing) Describe(at, arguments, show(result));
  return result;
}

// Shows nothing of a result, for calls traced by their arguments alone.
inline std::string Nothing(int) { return std::string(); }

}  // namespace sim

#endif
