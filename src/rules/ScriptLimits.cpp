/*
 * Turns two preference texts into the time and memory limits of a script run. Both defaults are
 * set first, and a preference replaces its own only after parsing whole and passing its range
 * check.
 */
#include "rules/ScriptLimits.h"

#include <charconv>
#include <cmath>

namespace {

// The text as a number, or NaN when it is not one as a whole.
double parseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  double value = NAN;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping before the end means trailing text, so "2.5s" gives NaN, not 2.5.
  if (ec != std::errc() || end != text.data() + text.size()) return NAN;
  return value;
}

}  // namespace

js::JsLimits scriptLimits(const PrefsReader& read) {
  js::JsLimits limits;
  limits.timeMilliseconds = static_cast<long long>(kDefaultScriptTimeLimitSeconds * 1000);
  limits.memoryBytes = kDefaultScriptMemoryLimitMB << 20;
  if (!read) return limits;
  double seconds = parseNumber(read(kScriptTimeLimitKey, ""));
  // NaN fails both comparisons, keeping the default; 0.01 becomes 10 ms.
  if (seconds >= 0.01 && seconds <= 3600) limits.timeMilliseconds = std::llround(seconds * 1000);
  double mb = parseNumber(read(kScriptMemoryLimitKey, ""));
  // Fractions count: 1.5 becomes 1572864 bytes.
  if (mb >= 1 && mb <= 4096) limits.memoryBytes = static_cast<long long>(mb * (1 << 20));
  return limits;
}
