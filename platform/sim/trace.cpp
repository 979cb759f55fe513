// The trace: the order of the calls, and with TraceCalls their details.
#include "platform/sim/trace.h"

#include <stdio.h>

namespace sim {

std::string Quoted(const char *text) {
  // Left without quotes, so a null pointer reads differently from the text "null".
  if (!text) return "null";
  std::string out = "\"";
  // Unsigned, so a byte such as 0x83 prints as \x83 and is not sign-extended into more digits.
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    if (*p >= 0x20 && *p < 0x7F) {
      out += (char)*p;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    }
  }
  return out + "\"";
}

// format must take exactly one unsigned long; a result over 31 characters is cut.
std::string Number(unsigned long n, const char *format) {
  char text[32];
  snprintf(text, sizeof text, format, n);
  return text;
}

// Reads lastError when called, so call it before anything else can change the error.
std::string Success(int ok) { return ok ? "1" : "0, error " + Number(g->lastError); }

std::string NoneWithError() { return "none, error " + Number(g->lastError); }

void Describe(size_t at, const std::string &arguments, const std::string &shown) {
  // A call with no slot in details is dropped here, and CallTrace then shows its log entry alone.
  if (at >= g->details.size()) return;
  std::string text;
  if (!arguments.empty()) text += " " + arguments;
  if (!shown.empty()) text += " -> " + shown;
  g->details[at] = text;
}

std::vector<std::string> CallLog() { return std::vector<std::string>(g->log.begin(), g->log.end()); }
void TraceCalls() { g->tracing = true; }
std::vector<std::string> CallTrace() {
  std::vector<std::string> lines;
  for (size_t i = 0; i < g->log.size(); ++i)
    lines.push_back(std::string(g->log[i]) + (i < g->details.size() ? g->details[i] : ""));
  return lines;
}

}  // namespace sim
