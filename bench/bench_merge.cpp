// Filling placeholders: a template of three paragraphs with ten placeholders
// is copied into one detached working story and filled from each record in
// turn, as a run refills its merge texts. Reports records per second.
//
// Preparing a merge: setupTextModel computes three script rules and one
// table rule for every record. Reports script evaluations per second.

#include <benchmark/benchmark.h>

#include <string>

#include "data/MyTabData.h"
#include "merge/MyTextModel.h"
#include "merge/StoryMerge.h"
#include "rules/Rule.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace {

constexpr int kRecords = 100000;

const char* const kTemplate =
    "Dear <<Title >><<Name>>,\r"
    "<<Company, >><<Street>>, <<ZIP>> <<City>> <<Country>>\r"
    "Phone <<Phone>>, mail <<Email>> <<Note>><<.>>";

// Builds the header and one line a record, with gaps at different intervals: Title is empty in
// every third record, Company in every fourth, Note in every second. Record 0 therefore lacks all
// three and record 1 has them all, so filling meets both present and missing values. ZIP runs from
// 10000 to 99999 and starts over at record 90000.
std::string csvText(int records) {
  std::string text = "Title;Name;Company;Street;ZIP;City;Country;Phone;Email;Note\n";
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    text += (i % 3 ? "Dr.;" : ";");
    text += "Name" + n + ";";
    text += (i % 4 ? "Company " + n : std::string()) + ";";
    text += "Street " + n + ";" + std::to_string(10000 + i % 90000) + ";City" + n +
            ";Germany;+49 30 " + n + ";user" + n + "@example.org;";
    text += (i % 2 ? "note" : "");
    text += "\n";
  }
  return text;
}

void BM_FillTemplatePerRecord(benchmark::State& state) {
  xt::resetHost();
  xt::newProject();
  xt::DocRef doc = xt::xtGetCurDocRef();
  MyTabData data;
  data.setSeparator(";");
  data.setupWithString(csvText(kRecords));
  // The model is set up without rules and ahead of the timed loop, so that the loop measures
  // copying and filling alone.
  setupTextModel(doc, data, {});

  xt::StoryRef tpl = createStory(doc);
  xt::insertStoryChars(tpl, 0, utf16FromUTF8(kTemplate));
  xt::StoryRef work = createStory(doc);
  const auto& rows = data.rows();
  std::int64_t filled = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(rows.size()); ++i) {
      // Filling uses up the placeholders, so each record needs a fresh copy of the template in the
      // working story.
      copyStory(tpl, work);
      processTextModel(work, rows, i, true);
    }
    filled += static_cast<std::int64_t>(rows.size());
  }
  benchmark::DoNotOptimize(xt::getStoryLen(work));
  // The total over all iterations is divided by the elapsed time, so the rate does not depend on
  // how many iterations ran.
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(filled),
                                                   benchmark::Counter::kIsRate);
  deleteStory(work);
  deleteStory(tpl);
  xt::resetHost();
}
BENCHMARK(BM_FillTemplatePerRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The script rules below leave contentOf empty and carry their script in replacements; the table
// rule names a column there and lists key=value lines.
Rule makeRule(const char* name, const char* contentOf, const char* replacements) {
  Rule rule;
  rule.name = name;
  rule.contentOf = contentOf;
  rule.replacements = replacements;
  return rule;
}

void BM_SetupTextModelRules(benchmark::State& state) {
  xt::resetHost();
  xt::newProject();
  xt::DocRef doc = xt::xtGetCurDocRef();
  MyTabData data;
  data.setSeparator(";");
  data.setupWithString(csvText(kRecords));
  const std::vector<Rule> rules = {
      makeRule("Upper", "", "return '$Name'.toUpperCase();"),
      makeRule("Region", "", "return $ZIP < 50000 ? ['north', 'Bold'] : 'south';"),
      makeRule("Greeting", "", "var t = '$Title'; return t ? 'Dear ' + t : 'Hello';"),
      makeRule("Land", "Country", "Germany=DE\nFrance=FR"),
  };
  std::int64_t evaluations = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto results = setupTextModel(doc, data, rules);
    // Reading a size out of the result, and handing the sum to DoNotOptimize later, keeps the work
    // observable.
    entries += results->at("Upper").size();
    // Three script rules run per row; the table rule is not counted.
    evaluations += 3 * data.numberOfRows();
  }
  benchmark::DoNotOptimize(entries);
  state.counters["evaluations/s"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
  xt::resetHost();
}
// Wall-clock time is the base of both the reported time and the rate, so work done on other
// threads is not missed or counted twice.
BENCHMARK(BM_SetupTextModelRules)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
