// PDF export of the stand-in host: 1,000 pages with three text boxes a page
// (about 300 words a page), laid out with pango and written with cairo.
//
// Two shapes of the job, each with every text different and with the same
// texts on every page:
// - BM_ExportProject: a generated 1,000-page project, exported as it is
//   (different:2 makes every word up, so that few words repeat).
// - BM_ExportRefill: a one-page project exported through a page list of
//   1,000 entries whose page output callback refills the three stories before
//   each page, as a merge run does; with the same texts the refill changes
//   nothing and the layouts of the unchanged stories are reused.
// Counters: pages_per_s, rss_growth_mb (resident memory after the export
// minus before it; flat in the number of pages) and peak_rss_mb.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "xt/XT.h"

namespace {

using namespace xt;

std::string benchPath() {
  static std::string path = "/tmp/brevora-bench-export-" + std::to_string(::getpid()) + ".pdf";
  return path;
}

double peakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

double currentRssMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

constexpr const char16_t* kWords[] = {
    u"the",     u"order",    u"card",   u"customer", u"delivery", u"address", u"payment",
    u"invoice", u"harbour",  u"summer", u"concert",  u"ticket",   u"seat",    u"number",
    u"please",  u"arrive",   u"within", u"working",  u"days",     u"points",  u"catalogue",
    u"season",  u"reply",    u"letter", u"correct",  u"details",  u"kind",    u"regards",
    u"print",   u"services", u"road",   u"city",     u"country",  u"phone",   u"new",
    u"your",    u"with",     u"every",  u"before",   u"anyone",   u"else",    u"simply",
    u"we",      u"will",     u"them",   u"thank",    u"you",      u"for",     u"and",
    u"is",      u"on",       u"its",    u"way",      u"to",       u"should",  u"collect",
    u"receive", u"our",      u"if",     u"any",      u"of",       u"in",      u"above",
    u"are",     u"wrong",    u"this",   u"page",     u"record",   u"merge",   u"layout",
};

// Text of the given number of words from the word list, with a return every
// 37 words; with invented, the words are random letters that hardly repeat.
std::u16string text(std::mt19937& rng, int words, bool invented = false) {
  std::u16string s;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  for (int i = 0; i < words; ++i) {
    if (i) s += (i % 37 == 0) ? u'\r' : u' ';
    if (invented) {
      for (int n = 3 + int(rng() % 8); n > 0; --n) s += char16_t(u'a' + rng() % 26);
    } else {
      s += kWords[pick(rng)];
    }
  }
  return s;
}

// The three boxes of a page: a heading, an address block and a body.
void addBoxes(DocRef doc, std::int16_t spread, std::vector<boxid>& out) {
  const fixedrect rects[3] = {
      {toFixed(60), toFixed(60), toFixed(130), toFixed(535)},
      {toFixed(150), toFixed(60), toFixed(260), toFixed(300)},
      {toFixed(300), toFixed(60), toFixed(780), toFixed(535)},
  };
  BoxSpecRef spec = newBoxSpec(doc, kContentText, 5);
  for (const fixedrect& r : rects) {
    setBoxSpecBounds(spec, r);
    out.push_back(createBox(spec, spread));
  }
  disposeBoxSpec(spec);
}

constexpr int kWordsPerBox[3] = {20, 40, 240};

void fill(boxid b, const std::u16string& t, int k) {
  StoryRef s = storyOfBox(b);
  clearStory(s, -1);
  CharAttrs a;
  a.size = toFixed(k == 0 ? 16 : 10);
  a.typeStyle = k == 0 ? kStyleBold : kStylePlain;
  insertStoryCharsWithAttrs(s, 0, t, a);
}

void report(benchmark::State& state, int pages, double before) {
  state.counters["pages_per_s"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rss_growth_mb"] = currentRssMB() - before;
  state.counters["peak_rss_mb"] = peakRssMB();
}

void BM_ExportProject(benchmark::State& state) {
  const bool different = state.range(0) != 0;
  const bool invented = state.range(0) == 2;
  const int pages = int(state.range(1));
  resetHost();
  DocumentSetup setup;
  setup.pageCount = std::int16_t(pages);
  newProject(setup);
  DocRef doc = xtGetCurDocRef();
  std::mt19937 rng(7);
  std::u16string same[3];
  for (int k = 0; k < 3; ++k) same[k] = text(rng, kWordsPerBox[k]);
  for (std::int16_t spread = 1; spread <= spreadCount(doc); ++spread) {
    std::vector<boxid> boxes;
    addBoxes(doc, spread, boxes);
    for (int k = 0; k < 3; ++k)
      fill(boxes[std::size_t(k)], different ? text(rng, kWordsPerBox[k], invented) : same[k], k);
  }
  const double before = currentRssMB();
  for (auto _ : state) {
    if (exportPDF(doc, getOutputStyleRef(u"Default"), benchPath()) != kNoErr)
      state.SkipWithError("export failed");
  }
  report(state, pages, before);
  std::remove(benchPath().c_str());
  resetHost();
}
BENCHMARK(BM_ExportProject)
    ->ArgNames({"different", "pages"})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Args({1, 250})
    ->Args({2, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ExportRefill(benchmark::State& state) {
  const bool different = state.range(0) != 0;
  const int pages = int(state.range(1));
  resetHost();
  newProject();
  DocRef doc = xtGetCurDocRef();
  std::vector<boxid> boxes;
  addBoxes(doc, 1, boxes);
  std::mt19937 rng(11);
  // The texts of every record, made before the export.
  std::vector<std::u16string> texts;
  for (int i = 0; i < (different ? pages : 1); ++i)
    for (int k = 0; k < 3; ++k) texts.push_back(text(rng, kWordsPerBox[k]));
  for (int k = 0; k < 3; ++k) fill(boxes[std::size_t(k)], texts[std::size_t(k)], k);
  std::int32_t setupId = registerCallback(
      CallbackKind::kPDFJobSetup,
      [&](CallbackParams&) { return setJobPageList(PageList(std::size_t(pages), 1)); }, true);
  std::int32_t pageId = registerCallback(
      CallbackKind::kPageOutput,
      [&](CallbackParams& p) {
        // A merge run copies each template back and fills it: the story
        // changes, and with the same record values it gets the same text.
        const std::size_t record = different ? std::size_t(p.pageIndex) : 0;
        for (int k = 0; k < 3; ++k)
          fill(boxes[std::size_t(k)], texts[record * 3 + std::size_t(k)], k);
        return kNoErr;
      },
      true);
  const double before = currentRssMB();
  for (auto _ : state) {
    if (exportPDF(doc, getOutputStyleRef(u"Default"), benchPath()) != kNoErr)
      state.SkipWithError("export failed");
  }
  report(state, pages, before);
  (void)setupId;
  (void)pageId;
  std::remove(benchPath().c_str());
  resetHost();
}
BENCHMARK(BM_ExportRefill)
    ->ArgNames({"different", "pages"})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
