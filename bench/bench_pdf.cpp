// The PDF engine's load and write paths on a generated document of text
// pages: loading (parse, decode in parallel), and writing (compress in
// parallel, serialize).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pdf/BVPDFDoc.h"

namespace {

// A document of `pages` pages, each with a content stream of about 6 KB.
std::unique_ptr<BVPDFDoc> makeDocument(int pages) {
  auto doc = BVPDFDoc::pdfDocWithPath("/nonexistent/bench.pdf");
  auto root = doc->pagesObj();
  auto kids = BVPDFArray::array();
  // One font dictionary serves all pages, while box, resources and content stream are made anew
  // for each.
  auto font = BVPDFDict::dict();
  font->setType("Font");
  font->setName("Helvetica", "BaseFont");
  for (int p = 0; p < pages; ++p) {
    auto page = BVPDFDict::dict();
    page->setType("Page");
    page->setParent(root);
    auto box = BVPDFArray::array();
    for (int v : {0, 0, 595, 842}) box->addObject(BVPDFNumber::numberWith(int64_t{v}));
    page->setObject(box, "MediaBox");
    auto res = BVPDFDict::dict();
    auto fonts = BVPDFDict::dict();
    fonts->setObject(font, "F1");
    res->setObject(fonts, "Font");
    page->setResources(res);
    auto contents = BVPDFStream::stream();
    std::string& d = contents->data;
    d = "BT /F1 10 Tf 12 TL 72 770 Td\n";
    for (int l = 0; l < 52; ++l) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "[(Line %d of page %d)%d(, with the terms of delivery)%d] TJ T*\n", l, p,
                    (l * 37 + p) % 80 - 40, (l * 11 + p * 7) % 60 - 30);
      d += line;
    }
    d += "ET\n";
    page->setContents(contents);
    kids->addObject(page);
  }
  root->setKids(kids);
  // Count must equal the number of leaf pages below this node, which here is the length of the
  // flat kids array.
  root->setCount(pages);
  return doc;
}

void BM_WriteDocument(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration serializes a newly built document; building and freeing it happen with the
    // clock stopped, leaving pdfData() as the timed part.
    state.PauseTiming();
    auto doc = makeDocument(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    std::string bytes = doc->pdfData();
    benchmark::DoNotOptimize(bytes.data());
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteDocument)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_LoadDocument(benchmark::State& state) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("bench_pdf_" + std::to_string(state.range(0)) + ".pdf"))
                         .string();
  // The input is written once before timing starts. Its name carries the page count, so the two
  // sizes use separate files.
  makeDocument(static_cast<int>(state.range(0)))->writeToFile(path);
  for (auto _ : state) {
    // The document is released at the end of each iteration with the clock running, so the time
    // includes freeing it.
    auto doc = BVPDFDoc::pdfDocWithPath(path);
    benchmark::DoNotOptimize(doc->numberOfPages());
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadDocument)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
