#pragma once
// The outcome of one script evaluation, shared by the in-process sandbox and
// the worker engine.

#include <optional>
#include <string>
#include <vector>

namespace js {

// What the called function returned, converted to text (see JsSandbox.h for
// the conversion), or the text of the failure.
struct JsOutcome {
  std::vector<std::string> strings;  // one or two texts; empty when error is set
  std::optional<std::string> error;  // the last exception's text or the engine's failure
};

// Limits of one evaluation.
struct JsLimits {
  long long timeMilliseconds = 2000;   // wall-clock time per evaluation
  long long memoryBytes = 64LL << 20;  // heap bytes, the engine's own included
};

}  // namespace js
