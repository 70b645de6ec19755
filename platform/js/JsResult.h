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
  bool overran = false;              // error is set: the evaluation ran past the time limit
  bool notEvaluated = false;         // error is set: the batch stopped before it (maxOverruns)
};

// Limits of one evaluation.
struct JsLimits {
  long long timeMilliseconds = 2000;   // wall-clock time per evaluation
  long long memoryBytes = 64LL << 20;  // heap bytes, the engine's own included
  // A batch in which this many evaluations ran past the time limit stops:
  // every item not answered by then fails unevaluated (the evaluations still
  // running are ended). 0: a batch never stops early.
  int maxOverruns = 0;
};

}  // namespace js
