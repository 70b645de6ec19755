// Real files through the engine: each one loaded and written again must pass
// qpdf's check, give the same text and render the same at 50 dpi; removing
// the last page keeps the others as they were; laying a background under a
// document renders as qpdf's own underlay does.

#include <gtest/gtest.h>

#include <filesystem>

#include "Corpus.h"
#include "pdf/BVPDFDoc.h"
#include "pdf/PdfTestUtil.h"

namespace fs = std::filesystem;
using namespace pdftest;

namespace {

std::string workDir() { return testWorkDir("realfiles"); }

std::string outPath(const std::string& name) { return (fs::path(workDir()) / name).string(); }

std::string fileName(const CorpusFile& f, const std::string& what) {
  std::string n = f.name;
  for (char& c : n)
    if (c == ' ') c = '_';
  return outPath(n + "-" + what + ".pdf");
}

void expectSameRendering(const std::vector<std::string>& a, const std::vector<std::string>& b,
                         size_t pages, double tolerance = 0.0005) {
  ASSERT_GE(a.size(), pages);
  ASSERT_GE(b.size(), pages);
  for (size_t i = 0; i < pages; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_LE(renderDifference(a[i], b[i]), tolerance);
  }
}

}  // namespace

TEST(RealFiles, RoundTripKeepsTextAndRendering) {
  for (const auto& f : corpus(outPath("corpus"))) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(pageCount(f.path), f.pages);
    auto doc = BVPDFDoc::pdfDocWithPath(f.path);
    ASSERT_EQ(doc->numberOfPages(), f.pages);
    std::string out = fileName(f, "roundtrip");
    ASSERT_TRUE(doc->writeToFile(out));
    EXPECT_EQ(qpdfCheck(out), 0);
    EXPECT_EQ(pageCount(out), f.pages);
    EXPECT_EQ(pdfText(out), pdfText(f.path));
    expectSameRendering(renderPages(out, workDir()), renderPages(f.path, workDir()), f.pages);
    // The structure tree and the encryption are gone.
    std::string bytes = readFile(out);
    EXPECT_EQ(bytes.find("/StructTreeRoot"), std::string::npos);
    EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);
  }
}

TEST(RealFiles, DropLastPageKeepsTheOthers) {
  for (const auto& f : corpus(outPath("corpus"))) {
    SCOPED_TRACE(f.name);
    auto doc = BVPDFDoc::pdfDocWithPath(f.path);
    doc->deleteLastPage();
    std::string out = fileName(f, "droplast");
    ASSERT_TRUE(doc->writeToFile(out));
    EXPECT_EQ(qpdfCheck(out), 0);
    EXPECT_EQ(pageCount(out), f.pages - 1);
    expectSameRendering(renderPages(out, workDir()), renderPages(f.path, workDir()),
                        static_cast<size_t>(f.pages - 1));
  }
}

TEST(RealFiles, UnderlayPaintsTheBackgroundUnderEveryPage) {
  std::string bg = outPath("background.pdf"), letters = outPath("letters.pdf");
  makeCairoBackground(bg);
  makeCairoDoc(letters, 3);
  std::string ours = outPath("underlay-ours.pdf"), theirs = outPath("underlay-qpdf.pdf");
  ASSERT_EQ(
      run("qpdf --underlay " + quote(bg) + " --repeat=1 -- " + quote(letters) + " " + quote(theirs))
          .status,
      0);
  auto source = BVPDFDoc::pdfDocWithPath(bg);
  auto target = BVPDFDoc::pdfDocWithPath(letters);
  mergeDocs(*source, *target, ours);
  EXPECT_EQ(qpdfCheck(ours), 0);
  EXPECT_EQ(pdfText(ours), pdfText(letters));
  auto a = renderPages(ours, workDir()), b = renderPages(theirs, workDir());
  ASSERT_EQ(a.size(), 3u);
  // qpdf wraps the page in a form of its own; the two differ only in the
  // partly covered pixel column at the right edge.
  expectSameRendering(a, b, 3, 0.004);
  // The background really is there: the page differs from the bare letter.
  EXPECT_GT(renderDifference(a[0], renderPages(letters, workDir())[0]), 0.1);
}

TEST(RealFiles, UnderlayKeepsInheritedResourcesOfBothSides) {
  std::string src = outPath("inh-src.pdf"), bg = outPath("inh-bg.pdf");
  makeInheritedDoc(src);
  makeCairoBackground(bg);
  // The inherited file as background: its form needs the inherited fonts.
  auto source = BVPDFDoc::pdfDocWithPath(src);
  auto form = source->formForPageNum(0);
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->resources());
  // And as target, after its last page is dropped.
  auto target = BVPDFDoc::pdfDocWithPath(src);
  target->deleteLastPage();
  auto background = BVPDFDoc::pdfDocWithPath(bg);
  std::string out = outPath("inh-underlay.pdf");
  mergeDocs(*background, *target, out);
  EXPECT_EQ(qpdfCheck(out), 0);
  EXPECT_EQ(pageCount(out), 2);
  std::string text = pdfText(out);
  EXPECT_NE(text.find("Inherited page 2"), std::string::npos);
}
