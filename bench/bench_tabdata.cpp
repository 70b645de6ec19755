// Tokenizer plus record building: MyTabData::setupWithString over generated
// delimited text (a quarter of the fields quoted, some holding separators,
// doubled quotes and line breaks), and a lookup of every value by key.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "data/MyTabData.h"

namespace {

// The generator is seeded with a constant, so the same arguments give the same text on each call
// and runs can be compared. The result is one header line followed by the records, each line
// ending in CR LF.
std::string makeText(int records, int columns) {
  // Two words are split into adjacent literals because a hex escape takes every hex digit after
  // it: without the split, the "fe" of "fer" and the final "e" would join the escape.
  const char* words[] = {"M\xC3\xBCller",
                         "Sch\xC3\xA4"
                         "fer",
                         "Lef\xC3\xA8vre",
                         "Dubois",
                         "Anna",
                         "J\xC3\xBCrgen",
                         "K\xC3\xB6ln",
                         "Paris",
                         "Hauptstra\xC3\x9F"
                         "e",
                         "12"};
  std::mt19937 rng(7);
  auto word = [&] { return std::string(words[rng() % std::size(words)]); };
  std::string text;
  // The comma goes before each name but the first: three columns give "Col0,Col1,Col2".
  for (int c = 0; c < columns; ++c) text += (c ? ",Col" : "Col") + std::to_string(c);
  text += "\r\n";
  for (int r = 0; r < records; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (c) text += ',';
      // Values 0 to 3 of 16 give the quoted forms, the other twelve a bare word.
      switch (rng() % 16) {
        case 0:
          text += "\"" + word() + ", " + word() + "\"";
          break;
        case 1:
          // Of the three closing quotes, the first two stand for one literal quote and the last
          // ends the field: Anna and Paris give "Anna ""Paris""", read as Anna "Paris".
          text += "\"" + word() + " \"\"" + word() + "\"\"\"";
          break;
        case 2:
          // This line break lies inside quotes, so it belongs to the field and does not end the
          // record.
          text += "\"" + word() + "\r\n" + word() + "\"";
          break;
        case 3:
          text += "\"" + word() + "\"";
          break;
        default:
          text += word();
      }
    }
    text += "\r\n";
  }
  return text;
}

void BM_SetupWithString(benchmark::State& state) {
  const std::string text = makeText(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    MyTabData t;
    t.setSeparator(",");
    t.setupWithString(text);  // the copy is part of the cost, as a file read is
    benchmark::DoNotOptimize(t.numberOfRows());
  }
  // Both totals cover the whole run, so the size of one pass is multiplied by the iterations.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetupWithString)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ValueForKey(benchmark::State& state) {
  MyTabData t;
  t.setSeparator(",");
  t.setupWithString(makeText(100000, 10));
  // Fetched once before the timed loop, which then measures only the lookups.
  std::vector<std::string> keys = t.keys();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& row : t.rows())
      for (const auto& k : keys) total += row.stringForKey(k).size();
    // Using the sum keeps the compiler from dropping the lookups.
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * t.numberOfRows() *
                          static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_ValueForKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
