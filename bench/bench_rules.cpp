// Rule evaluation over a large table: three script rules and one table rule
// for each of 100,000 records, as a merge computes them before it starts.
// Reports script evaluations per second (counter "evals/s").
#include <benchmark/benchmark.h>

#include <string>

#include "data/MyTabData.h"
#include "js/JsSandbox.h"
#include "rules/Rule.h"
#include "rules/ScriptEvaluation.h"

namespace {

constexpr int kRecords = 100000;

Rule makeRule(std::string name, std::string contentOf, std::string replacements) {
  Rule r;
  r.name = std::move(name);
  r.contentOf = std::move(contentOf);
  r.replacements = std::move(replacements);
  return r;
}

const MyTabData& table() {
  static MyTabData data = [] {
    std::string text = "Name\tFirst\tAge\tCountry\tPrice\tQty\n";
    const char* countries[] = {"D", "F", "CH", "A"};
    for (int i = 0; i < kRecords; ++i) {
      text += "Name" + std::to_string(i) + "\tFirst" + std::to_string(i % 97) + "\t" +
              std::to_string(18 + i % 60) + "\t" + countries[i % 4] + "\t" +
              std::to_string(i % 1000) + "." + std::to_string(i % 100) + "\t" +
              std::to_string(1 + i % 9) + "\n";
    }
    MyTabData t;
    t.setupWithString(std::move(text));
    return t;
  }();
  return data;
}

const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = {
      makeRule("Salutation", "",
               "var n = '$First' + ' ' + '$Name'; return $Age >= 40 ? 'Dear ' + n : 'Hi ' + n"),
      makeRule("Total", "", "return ($Price * $Qty).toFixed(2)"),
      makeRule("Badge", "",
               "return $Age > 60 ? ['Senior', 'Bold'] : ['$First'.toUpperCase(), 'Normal']"),
      makeRule("Land", "Country", "D=Deutschland\nF=France\nCH=Schweiz"),
  };
  return list;
}

void BM_RulesOverRecords(benchmark::State& state) {
  const MyTabData& data = table();
  long long scriptEvaluations = 0;
  for (auto _ : state) {
    for (const Rule& rule : rules()) {
      std::vector<RuleResult> results = valuesForRule(rule, data);
      benchmark::DoNotOptimize(results.data());
      if (rule.isScriptRule()) scriptEvaluations += static_cast<long long>(results.size());
    }
  }
  state.counters["evals/s"] =
      benchmark::Counter(static_cast<double>(scriptEvaluations), benchmark::Counter::kIsRate);
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RulesOverRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One sandbox on one thread: the cost of a single evaluation including the
// heap restore, without processes or substitution; the whole script, and the
// same as a function body (the way rules are evaluated).
void BM_SandboxScript(benchmark::State& state) {
  js::JsSandbox sandbox;
  const std::string script = "var Total = function() {return (123.45 * 7).toFixed(2)}";
  for (auto _ : state) benchmark::DoNotOptimize(sandbox.evaluate(script, "Total"));
  state.counters["evals/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SandboxScript)->Unit(benchmark::kMicrosecond);

void BM_SandboxFunctionBody(benchmark::State& state) {
  js::JsSandbox sandbox;
  const std::string body = "return (123.45 * 7).toFixed(2)";
  for (auto _ : state) benchmark::DoNotOptimize(sandbox.evaluateFunctionBody(body, "Total"));
  state.counters["evals/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SandboxFunctionBody)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
