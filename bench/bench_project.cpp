// Loading and saving a large project: 1,000 pages, 20 text boxes a page,
// 200 characters of text and a metadata slug each. Reports the time of one
// load and one save (of a new project, and of one read from its file), and
// the peak memory of the process (peak_rss_mb).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "xt/XT.h"

namespace {

std::string benchPath() {
  static std::string path = "/tmp/brevora-bench-" + std::to_string(::getpid()) + ".qxp";
  return path;
}

double peakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

xt::ProjectRef buildLargeProject() {
  using namespace xt;
  DocumentSetup setup;
  setup.pageCount = 1000;
  ProjectRef p = newProject(setup);
  DocRef doc = xtGetCurDocRef();
  std::u16string text;
  for (int i = 0; i < 200; ++i) text += char16_t(u'a' + i % 26);
  const std::vector<std::uint8_t> meta = {'<', 'B', 'r', 'e', 'v', 'o', 'r', 'a', '>', '<', 'f',
                                          'r', 'a', 'm', 'e', 'N', 'u', 'm', '>', '1', '<', '/',
                                          'f', 'r', 'a', 'm', 'e', 'N', 'u', 'm', '>', '<', '/',
                                          'B', 'r', 'e', 'v', 'o', 'r', 'a', '>', 0};
  BoxSpecRef spec = newBoxSpec(doc, kContentText, 5);
  for (std::int16_t spread = 1; spread <= spreadCount(doc); ++spread) {
    for (int k = 0; k < 20; ++k) {
      Fixed top = toFixed(30 + (k / 2) * 78), left = toFixed(30 + (k % 2) * 270);
      setBoxSpecBounds(spec, {top, left, top + toFixed(70), left + toFixed(260)});
      boxid b = createBox(spec, spread);
      insertStoryChars(storyOfBox(b), 0, text);
      setSlugData(slugsForBox(b), fourCC("cDIC"), meta);
    }
  }
  disposeBoxSpec(spec);
  return p;
}

void BM_SaveProject(benchmark::State& state) {
  xt::resetHost();
  xt::ProjectRef p = buildLargeProject();
  for (auto _ : state) {
    if (xt::saveProjectAs(p, benchPath()) != xt::kNoErr)
      state.SkipWithError(xt::lastProjectError().c_str());
  }
  state.counters["peak_rss_mb"] = peakRssMB();
  std::remove(benchPath().c_str());
  xt::resetHost();
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadProject(benchmark::State& state) {
  xt::resetHost();
  xt::saveProjectAs(buildLargeProject(), benchPath());
  xt::resetHost();
  for (auto _ : state) {
    if (xt::openProjectFile(benchPath(), 0) != xt::kNoErr) {
      state.SkipWithError(xt::lastProjectError().c_str());
      break;
    }
    state.PauseTiming();
    xt::closeProject(xt::currentProject());
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = peakRssMB();
  std::remove(benchPath().c_str());
  xt::resetHost();
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(5);

// Saving a project read from its file, one box moved: the file's text is
// read again and merged with the writer's.
void BM_SaveLoadedProject(benchmark::State& state) {
  xt::resetHost();
  xt::saveProjectAs(buildLargeProject(), benchPath());
  xt::resetHost();
  if (xt::openProjectFile(benchPath(), 0) != xt::kNoErr) state.SkipWithError("cannot open");
  xt::boxid box = xt::firstBoxOfSpread(xt::xtGetCurDocRef(), 1);
  for (auto _ : state) {
    xt::fixedrect r = xt::boxBounds(box);
    r.right += xt::kFixedOne;
    xt::setBoxBounds(box, r);
    if (xt::saveProject(xt::currentProject()) != xt::kNoErr)
      state.SkipWithError(xt::lastProjectError().c_str());
  }
  state.counters["peak_rss_mb"] = peakRssMB();
  std::remove(benchPath().c_str());
  xt::resetHost();
}
BENCHMARK(BM_SaveLoadedProject)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
