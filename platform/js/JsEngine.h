#pragma once
// The JavaScript engine: evaluates scripts in worker processes, each holding
// one JsSandbox, so that every evaluation starts from the pristine heap and
// none can run forever or take all memory.
//
// A worker is a fork of the calling process made when work first needs it; it
// closes every descriptor but its socket to the engine, sets up its own heap
// and then only reads requests and writes answers (length-framed, checked on
// both sides). The engine watches how long each worker's current evaluation
// runs (through memory shared with the worker) and ends a worker that
// overruns the time limit; that evaluation gets the error text, the rest of
// the batch is handed to a fresh worker. A worker that dies (an engine fault)
// costs only the evaluation it was running. The scripts get no file, process
// or network access: the engine offers none and the workers install none.
//
// Batches are spread over several workers (as many as there are items, up to
// maxWorkers); results come back in the order of the scripts. A batch can be
// told to stop after a number of evaluations ran past the time limit
// (JsLimits::maxOverruns). One caller at a time (calls are serialized by a
// lock).

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "js/JsResult.h"

namespace js {

// What the texts of a batch are.
enum class JsSource : unsigned {
  Script = 0,        // whole scripts that define the function
  FunctionBody = 1,  // bodies of the function (see evaluateBatch)
};

struct JsEngineOptions {
  int maxWorkers = 0;  // worker processes at most; 0: the number of cores, at most 16
};

class JsEngine {
 public:
  explicit JsEngine(JsEngineOptions options = {});
  ~JsEngine();  // ends every worker
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  // Evaluates every text in the pristine heap and calls the global
  // functionName after each; one outcome per text, in order. A Script text is
  // evaluated as JsSandbox::evaluate does; a FunctionBody text as the script
  // "var NAME = function() {TEXT}" (JsSandbox::evaluateFunctionBody, which is
  // faster). An evaluation that exceeds a limit fails with a text naming the
  // limit. Never throws; a platform failure (no worker can be started) fails
  // the evaluations it concerns with its description.
  std::vector<JsOutcome> evaluateBatch(std::span<const std::string> texts,
                                       std::string_view functionName, const JsLimits& limits,
                                       JsSource source = JsSource::Script);

  JsOutcome evaluate(std::string_view text, std::string_view functionName, const JsLimits& limits,
                     JsSource source = JsSource::Script);

  // Worker processes running now, and their process ids (tests).
  int workerCount() const;
  std::vector<int> workerProcessIds() const;

  // The process-wide engine, made on first use; its workers end with the
  // process.
  static JsEngine& shared();

 private:
  struct Pool;
  mutable std::mutex mutex_;
  std::unique_ptr<Pool> pool_;
};

// Texts of the limit failures.
std::string timeLimitError(long long milliseconds);
std::string memoryLimitError(long long bytes);
// The text of the items a batch did not evaluate (JsLimits::maxOverruns).
std::string notEvaluatedError(int overruns);

}  // namespace js
