// The worker engine: batches come back in order, and a script that runs
// forever or allocates without end fails alone, within its limit.
#include "js/JsEngine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

using Strings = std::vector<std::string>;

// Wraps a body as the global function f, the name the tests ask the engine to call.
std::string script(const std::string& body) {
  std::string s = "var f = function() {";
  return s.append(body).append("}");
}

// The texts joined (string building that compilers do not warn about).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

// "return 'vN'": a text per index.
std::string returnsText(int i) {
  std::string s = "return 'v";
  return script(s.append(std::to_string(i)).append("'"));
}

TEST(JsEngine, BatchAnswersEveryScriptInOrder) {
  // The number is the most workers the engine may start.
  js::JsEngine engine({4});
  std::vector<std::string> scripts;
  for (int i = 0; i < 3000; ++i)
    scripts.push_back(script(cat({"return ", std::to_string(i), " * 2"})));
  std::vector<js::JsOutcome> out = engine.evaluateBatch(scripts, "f", {});
  ASSERT_EQ(out.size(), scripts.size());
  for (int i = 0; i < 3000; ++i) {
    ASSERT_FALSE(out[i].error) << i << ": " << *out[i].error;
    // Each script returns twice its index, so an answer in the wrong slot shows up: item 1500 must
    // hold "3000".
    ASSERT_EQ(out[i].strings, Strings{std::to_string(i * 2)}) << i;
  }
  // More than one worker took part, so the order above held although the batch was shared out.
  EXPECT_GT(engine.workerCount(), 1);
  EXPECT_TRUE(engine.evaluateBatch({}, "f", {}).empty());
}

TEST(JsEngine, RunawayScriptsFailAloneWithinTheirLimits) {
  js::JsEngine engine({2});
  js::JsLimits limits;
  limits.timeMilliseconds = 1000;
  limits.memoryBytes = 16LL << 20;
  std::vector<std::string> scripts;
  // Ordinary scripts fill the batch first and five slots are then overwritten, so the rest show
  // whether a neighbour's failure spreads.
  for (int i = 0; i < 200; ++i) scripts.push_back(returnsText(i));
  scripts[17] = script("for (;;) {}");
  // The length suffix makes each string different, so none can be shared. At over 10,000
  // characters apiece, fewer than 1,700 of them fill the 16 MB, which is why the memory limit is
  // expected here and not the time limit.
  scripts[90] = script("var a = []; var s = 'x'.repeat(10000); for (;;) a.push(s + a.length)");
  // This loop spends its time in built-in functions, and the time limit must reach it there too.
  scripts[91] = script("while (true) { new Date().toString() }");
  // Leaves a global and a changed prototype behind and then throws. The script after it must see
  // neither, so both of its parts read "undefined".
  scripts[150] = script("leaked = 'yes'; String.prototype.x = 1; throw new Error('boom')");
  scripts[151] = script("return typeof leaked + ''.x");
  // A steady clock keeps the measured time free of changes to the system clock.
  auto start = std::chrono::steady_clock::now();
  std::vector<js::JsOutcome> out = engine.evaluateBatch(scripts, "f", limits);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Two runaway loops of 1 s each; far below what a hang would take.
  EXPECT_LT(seconds, 20.0);
  ASSERT_EQ(out.size(), scripts.size());
  EXPECT_EQ(out[17].error, js::timeLimitError(1000));
  EXPECT_EQ(out[91].error, js::timeLimitError(1000));
  EXPECT_EQ(out[90].error, js::memoryLimitError(16LL << 20));
  // Must stop the test on failure, as the next line dereferences the error.
  ASSERT_TRUE(out[150].error);
  EXPECT_NE(out[150].error->find("boom"), std::string::npos);
  EXPECT_EQ(out[151].strings, Strings{"undefinedundefined"});
  for (int i : {17, 90, 91, 150}) EXPECT_TRUE(out[i].strings.empty()) << i;
  for (int i = 0; i < 200; ++i) {
    if (i == 17 || i == 90 || i == 91 || i == 150 || i == 151) continue;
    EXPECT_FALSE(out[i].error) << i;
    EXPECT_EQ(out[i].strings, Strings{cat({"v", std::to_string(i)})}) << i;
  }
  // The engine is usable afterwards, with fresh workers where needed.
  js::JsOutcome again = engine.evaluate(script("return 'after'"), "f", limits);
  EXPECT_EQ(again.strings, Strings{"after"});
}

TEST(JsEngine, SmallBatchesUseAWorkerPerItemUpToTheMaximum) {
  js::JsEngine engine({4});
  // One engine serves the cases, which run by rising size: 1 item takes 1 worker, 3 items take 3,
  // and 10 items stop at the maximum of 4.
  const struct {
    int items;
    int workers;
  } cases[] = {{1, 1}, {3, 3}, {10, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    std::vector<std::string> scripts;
    for (int i = 0; i < c.items; ++i) scripts.push_back(returnsText(i));
    std::vector<js::JsOutcome> out = engine.evaluateBatch(scripts, "f", {});
    ASSERT_EQ(out.size(), scripts.size());
    EXPECT_EQ(out.back().strings, Strings{cat({"v", std::to_string(c.items - 1)})});
    EXPECT_EQ(engine.workerCount(), c.workers);
  }
}

TEST(JsEngine, BatchStopsAfterItsOverruns) {
  js::JsEngine engine({4});
  js::JsLimits limits;
  limits.timeMilliseconds = 200;
  limits.maxOverruns = 3;
  // All 60 scripts are endless. At 200 ms each on four workers the batch would take about 3 s if
  // nothing stopped it.
  const std::vector<std::string> scripts(60, script("for (;;) {}"));
  std::vector<js::JsOutcome> out = engine.evaluateBatch(scripts, "f", limits);
  ASSERT_EQ(out.size(), scripts.size());
  int overran = 0, skipped = 0;
  for (const js::JsOutcome& o : out) {
    EXPECT_TRUE(o.strings.empty());
    // Exactly one of the two flags is set: an item either ran over its time or was given up.
    EXPECT_NE(o.overran, o.notEvaluated);
    // The text for a skipped item carries the overrun limit, here 3, and not the time limit.
    EXPECT_EQ(o.error, o.overran ? js::timeLimitError(200) : js::notEvaluatedError(3));
    overran += o.overran;
    skipped += o.notEvaluated;
  }
  // Four run side by side; the batch stops at the third overrun and ends the
  // fourth evaluation.
  EXPECT_EQ(overran, 3);
  // 60 less the 3 overruns, so the evaluation that was cut short counts as not evaluated.
  EXPECT_EQ(skipped, 57);
  // Without a stop every item is evaluated; the engine is fine afterwards.
  limits.maxOverruns = 0;
  for (const auto& o : engine.evaluateBatch(std::vector<std::string>(6, scripts[0]), "f", limits))
    EXPECT_TRUE(o.overran);
  EXPECT_EQ(engine.evaluate(returnsText(7), "f", limits).strings, Strings{"v7"});
}

TEST(JsEngine, WorkersThatDiedAreReplaced) {
  js::JsEngine engine({3});
  std::vector<std::string> scripts;
  for (int i = 0; i < 300; ++i) scripts.push_back(script(cat({"return ", std::to_string(i)})));
  // The first batch is there to bring up all three workers, so that there are processes to kill.
  ASSERT_FALSE(engine.evaluateBatch(scripts, "f", {})[299].error);
  std::vector<int> before = engine.workerProcessIds();
  ASSERT_EQ(before.size(), 3u);
  // SIGKILL cannot be caught, so the workers vanish without telling the engine, which has to
  // notice during the next batch.
  for (int pid : before) kill(pid, SIGKILL);
  std::vector<js::JsOutcome> out = engine.evaluateBatch(scripts, "f", {});
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(out[i].error) << i << ": " << *out[i].error;
    EXPECT_EQ(out[i].strings, Strings{std::to_string(i)});
  }
  for (int pid : engine.workerProcessIds())
    EXPECT_EQ(std::count(before.begin(), before.end(), pid), 0);
}

TEST(JsEngine, AForkOfTheProcessLeavesTheWorkersAlone) {
  js::JsEngine engine({2});
  // Evaluating before the fork makes sure that the child inherits an engine whose worker is
  // already running.
  ASSERT_EQ(engine.evaluate(script("return 1"), "f", {}).strings, Strings{"1"});
  std::vector<int> workers = engine.workerProcessIds();
  ASSERT_FALSE(workers.empty());
  pid_t child = fork();
  if (child == 0) {
    // The copy of the engine starts workers of its own.
    bool ok = engine.evaluate(script("return 2"), "f", {}).strings == Strings{"2"};
    // _exit runs no destructors or exit handlers, so the child does not tear down its copies of
    // the engine and the test framework. The exit code carries its result, as expectations failing
    // in the child would not reach the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(engine.workerProcessIds(), workers);
  // Signal 0 delivers nothing and only tests that the process exists.
  for (int pid : workers) EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(engine.evaluate(script("return 3"), "f", {}).strings, Strings{"3"});
}

TEST(JsEngine, TimeLimitTextsNameTheLimit) {
  // Whole seconds are printed without decimals and others with the digits they need: 2000 ms gives
  // "2 s", 1500 ms gives "1.5 s".
  EXPECT_EQ(js::timeLimitError(2000), "time limit exceeded: the script ran longer than 2 s");
  EXPECT_EQ(js::timeLimitError(1500), "time limit exceeded: the script ran longer than 1.5 s");
  // A megabyte is 2^20 bytes here, so 64 shifted left by 20 reads as 64 MB.
  EXPECT_EQ(js::memoryLimitError(64LL << 20),
            "memory limit exceeded: the script needed more than 64 MB");
}

}  // namespace
