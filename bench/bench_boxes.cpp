// Walking the boxes of a large layout as `brevora info` and a run's box walk
// do: from each box of a spread to the next, with its spread and page, and
// the spread and page of boxes anchored in text. Reports the time per walk
// over N boxes and the fitted complexity, which must stay linear (a lookup
// that searches the spread's list or all boxes for each box made 500,000
// boxes take over a minute).

#include <benchmark/benchmark.h>

#include <vector>

#include "xt/XT.h"

namespace {

// One spread holding n boxes without content.
xt::DocRef layoutWithBoxes(std::int64_t n) {
  using namespace xt;
  resetHost();
  newProject();
  DocRef doc = xtGetCurDocRef();
  BoxSpecRef spec = newBoxSpec(doc, kContentNone, 5);
  for (std::int64_t i = 0; i < n; ++i) {
    const Fixed top = toFixed(double(i % 700));
    setBoxSpecBounds(spec, {top, toFixed(10), top + toFixed(10), toFixed(50)});
    createBox(spec, 1);
  }
  disposeBoxSpec(spec);
  return doc;
}

void BM_WalkSpreadBoxes(benchmark::State& state) {
  const xt::DocRef doc = layoutWithBoxes(state.range(0));
  for (auto _ : state) {
    std::int64_t pages = 0;
    for (xt::boxid b = xt::firstBoxOfSpread(doc, 1); b; b = xt::nextBoxOf(b))
      pages += xt::spreadOfBox(b) + xt::pageOfBox(b);
    benchmark::DoNotOptimize(pages);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WalkSpreadBoxes)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();

// A text box with n boxes anchored in its text, one a paragraph.
void BM_AnchoredBoxesFindTheirPage(benchmark::State& state) {
  using namespace xt;
  resetHost();
  newProject();
  DocRef doc = xtGetCurDocRef();
  BoxSpecRef spec = newBoxSpec(doc, kContentText, 5);
  setBoxSpecBounds(spec, {toFixed(20), toFixed(20), toFixed(800), toFixed(500)});
  boxid text = createBox(spec, 1);
  disposeBoxSpec(spec);
  StoryRef story = storyOfBox(text);
  std::vector<boxid> anchored;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    insertStoryChars(story, std::int32_t(2 * i), u"\r");
    anchored.push_back(
        anchorNewBox(story, std::int32_t(2 * i), kContentNone, toFixed(5), toFixed(5)));
  }
  for (auto _ : state) {
    std::int64_t pages = 0;
    for (boxid b : anchored) pages += spreadOfBox(b) + pageOfBox(b);
    benchmark::DoNotOptimize(pages);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AnchoredBoxesFindTheirPage)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
