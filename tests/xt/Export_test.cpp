// PDF export of the stand-in host, checked on the written files with
// pdftotext, qpdf and pdffonts: the job's callbacks, page lists, blank pages,
// suppressed boxes, chains, JPEG pictures and atomic writing.

#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <fstream>
#include <random>
#include <sstream>

#include "OutputTestSupport.h"

using namespace xt;
using namespace xt_output_test;

namespace {

class Export : public OutputTest {
 protected:
  // A job set-up callback as a plug-in would register it.
  void onSetup(std::function<void()> fn) {
    registerCallback(
        CallbackKind::kPDFJobSetup,
        [fn](CallbackParams&) {
          fn();
          return kNoErr;
        },
        true);
  }
  void setDestination(const std::string& file) {
    XFileInfoRef f = newFileInfo(file);
    EXPECT_EQ(setJobDestination(f), kNoErr);
    disposeFileInfo(f);
  }
  void recordPageCalls() {
    announced.clear();
    registerCallback(
        CallbackKind::kPageOutput,
        [this](CallbackParams& p) {
          announced.push_back(p.pageIndex);
          return kNoErr;
        },
        true);
  }
  std::vector<std::int32_t> announced;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Export, PagesHoldTheTextsOfTheirBoxesInReadingOrder) {
  insertPages(doc, 1, 1);
  textBox(u"Top of page one", 20, 20, 380, 60);
  textBox(u"Bottom of page one", 20, 200, 380, 240);
  textBox(u"Only on page two", 20, 20, 380, 60, 2);
  const std::string pdf = path("out.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
  EXPECT_TRUE(qpdfCheck(pdf));
  EXPECT_EQ(pdfPageCount(pdf), 2);
  EXPECT_EQ(squeeze(pdfText(pdf, 1)), "Top of page one Bottom of page one");
  EXPECT_EQ(squeeze(pdfText(pdf, 2)), "Only on page two");
  // Fonts are embedded as subsets.
  const std::string fonts = run("pdffonts '" + pdf + "'");
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("yes yes"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;
  // The page size is the document's.
  EXPECT_NE(run("pdfinfo '" + pdf + "'").find("400 x 300 pts"), std::string::npos);
}

TEST_F(Export, FacingPagesShowTheirHalfOfTheSpread) {
  resetHost();
  DocumentSetup setup;
  setup.pageWidth = pt(400);
  setup.pageHeight = pt(300);
  setup.facingPages = true;
  setup.pageCount = 3;  // spreads: pages 1 and 2 side by side, then page 3
  newProject(setup);
  doc = xtGetCurDocRef();
  ASSERT_EQ(pagesOfSpread(doc, 1), 2);
  textBox(u"left page", 20, 20, 380, 60);
  textBox(u"right page", 420, 20, 780, 60);
  const std::string pdf = path("facing.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
  ASSERT_EQ(pdfPageCount(pdf), 3);
  EXPECT_EQ(squeeze(pdfText(pdf, 1)), "left page");
  EXPECT_EQ(squeeze(pdfText(pdf, 2)), "right page");
  EXPECT_EQ(squeeze(pdfText(pdf, 3)), "");
}

TEST_F(Export, ChainShowsWhereItsTextBreaks) {
  insertPages(doc, 1, 1);
  std::u16string text;
  for (int i = 1; i <= 40; ++i)
    text += u"w" + std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10) + u" ";
  boxid a = textBox(text, 20, 20, 120, 60);
  boxid b = makeBox(kContentText, 20, 20, 380, 280, 2);
  ASSERT_EQ(changeTextChain(a, b, kChainLink), kNoErr);
  std::int32_t start, end;
  ASSERT_TRUE(storyRangeOfBox(a, start, end));
  ASSERT_GT(end, 0);
  ASSERT_LT(end, std::int32_t(text.size()));
  const std::string pdf = path("chain.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
  auto utf8 = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };
  EXPECT_EQ(squeeze(pdfText(pdf, 1)), squeeze(utf8(text.substr(0, std::size_t(end)))));
  EXPECT_EQ(squeeze(pdfText(pdf, 2)), squeeze(utf8(text.substr(std::size_t(end)))));
}

TEST_F(Export, JobCallsSetupOnceAndAnnouncesEachListEntry) {
  insertPages(doc, 1, 1);
  boxid a = textBox(u"first", 20, 20, 380, 60);
  textBox(u"second page", 20, 20, 380, 60, 2);
  const std::string pdf = path("job.pdf");
  int setups = 0;
  onSetup([&] {
    ++setups;
    EXPECT_NE(currentOutputJob(), nullptr);
    EXPECT_EQ(setJobPageList({1, 2, 1, 1}), kNoErr);
    EXPECT_EQ(applyOutputStyle(getOutputStyleRef(u"Default")), kNoErr);
    setDestination(pdf);
  });
  // The page output callback refills the box before its page is drawn, as a run does.
  registerCallback(
      CallbackKind::kPageOutput,
      [&](CallbackParams& p) {
        announced.push_back(p.pageIndex);
        StoryRef s = storyOfBox(a);
        clearStory(s, -1);
        insertStoryChars(s, 0, u"copy " + std::u16string(1, u'0' + p.pageIndex));
        return kNoErr;
      },
      true);
  ASSERT_EQ(exportPDFJob(doc, kPDFOutput, 0xFFFB), kNoErr);
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(announced, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(currentOutputJob(), nullptr);
  ASSERT_EQ(pdfPageCount(pdf), 4);
  EXPECT_EQ(squeeze(pdfText(pdf, 1)), "copy 0");
  EXPECT_EQ(squeeze(pdfText(pdf, 2)), "second page");
  EXPECT_EQ(squeeze(pdfText(pdf, 3)), "copy 2");
  EXPECT_EQ(squeeze(pdfText(pdf, 4)), "copy 3");
  EXPECT_TRUE(qpdfCheck(pdf));
}

TEST_F(Export, SuppressedBoxesAndBlankPages) {
  insertPages(doc, 1, 2);  // pages 1 to 3; page 2 gets only a suppressed box
  textBox(u"printed", 20, 20, 380, 60);
  boxid hidden = textBox(u"suppressed", 20, 100, 380, 140);
  setBoxSuppressPrint(hidden, true);
  boxid hidden2 = textBox(u"hidden too", 20, 20, 380, 60, 2);
  setBoxSuppressPrint(hidden2, true);
  boxid colour = makeBox(kContentNone, 20, 20, 100, 100, 3);  // prints only its colour
  setBoxColour(colour, 7);

  OutputStyleRef noBlanks = addOutputStyle(
      u"No blanks", OutputKind::kPDF,
      "<PDFSettings><PageOptions><IncludeBlankPages>0</IncludeBlankPages></PageOptions></"
      "PDFSettings>");
  ASSERT_TRUE(noBlanks);
  struct Case {
    OutputStyleRef style;
    std::vector<std::int32_t> announced;
    int pages;
  } cases[] = {
      {getOutputStyleRef(u"Default"), {0, 1, 2}, 3},
      {noBlanks, {0, 2}, 2},
  };
  recordPageCalls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    announced.clear();
    const std::string pdf = path("blank.pdf");
    ASSERT_EQ(exportPDF(doc, c.style, pdf), kNoErr);
    EXPECT_EQ(announced, c.announced);
    ASSERT_EQ(pdfPageCount(pdf), c.pages);
    EXPECT_EQ(squeeze(pdfText(pdf, 1)), "printed");
    EXPECT_EQ(run("pdftotext -q '" + pdf + "' -").find("suppressed"), std::string::npos);
    EXPECT_EQ(run("pdftotext -q '" + pdf + "' -").find("hidden"), std::string::npos);
    EXPECT_TRUE(qpdfCheck(pdf));
  }
  // A page that prints nothing stays out of a page list too; with nothing
  // left to print the job writes no file.
  onSetup([&] { setJobPageList({2, 2}); });
  announced.clear();
  EXPECT_EQ(exportPDF(doc, noBlanks, path("none.pdf")), kErrGeneric);
  EXPECT_TRUE(announced.empty());
  EXPECT_FALSE(std::filesystem::exists(path("none.pdf")));
}

TEST_F(Export, SameTextOnManyPagesIsWrittenOnce) {
  std::u16string body;
  for (int i = 0; i < 80; ++i) body += u"repeated words of a letter ";
  textBox(body, 20, 20, 380, 280);
  const std::string one = path("one.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), one), kNoErr);
  onSetup([] { setJobPageList(PageList(40, 1)); });
  const std::string many = path("many.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), many), kNoErr);
  EXPECT_TRUE(qpdfCheck(many));
  ASSERT_EQ(pdfPageCount(many), 40);
  for (int page : {1, 2, 40}) EXPECT_EQ(pdfText(many, page), pdfText(one, 1)) << page;
  // Each further page costs its page objects and a reference, not the text again.
  const auto perPage = (std::filesystem::file_size(many) - std::filesystem::file_size(one)) / 39;
  EXPECT_LT(perPage, 1000u);
}

TEST_F(Export, AFixedParagraphAfterAChangingOneIsWrittenOnce) {
  // Words that do not repeat, so that each page's copy would not compress away.
  std::u16string body = u"repeated";
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    body += u' ';
    for (int n = 3 + int(random() % 6); n > 0; --n) body += char16_t(u'a' + random() % 26);
  }
  boxid box = textBox(u"Dear reader\r" + body, 20, 20, 380, 280);
  const std::string one = path("one.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), one), kNoErr);
  // Each page changes the first paragraph, as a merge refills its boxes.
  onSetup([] { setJobPageList(PageList(40, 1)); });
  registerCallback(
      CallbackKind::kPageOutput,
      [box](CallbackParams&) {
        insertStoryChars(storyOfBox(box), 0, u"x");
        return kNoErr;
      },
      true);
  const std::string many = path("many.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), many), kNoErr);
  EXPECT_TRUE(qpdfCheck(many));
  ASSERT_EQ(pdfPageCount(many), 40);
  const std::string fixed = pdfText(one, 1).substr(pdfText(one, 1).find("repeated"));
  for (int page : {1, 2, 40}) {
    SCOPED_TRACE(page);
    const std::string text = pdfText(many, page);
    EXPECT_EQ(text.rfind(std::string(std::size_t(page), 'x') + "Dear reader", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.find("repeated")), fixed);
  }
  const auto perPage = (std::filesystem::file_size(many) - std::filesystem::file_size(one)) / 39;
  EXPECT_LT(perPage, 1000u);
}

TEST_F(Export, FailuresLeaveNoFileAndKeepTheOldOne) {
  textBox(u"text", 20, 20, 380, 60);
  int pages = 0;
  registerCallback(
      CallbackKind::kPageOutput, [&](CallbackParams&) { return ++pages, kNoErr; }, true);
  // No destination: the callbacks are still made, nothing is written.
  EXPECT_EQ(exportPDFJob(doc, kPDFOutput, 0), kErrParam);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(exportPDFJob(doc, fourCC("XPSx"), 0), kErrParam);
  EXPECT_EQ(exportPDFJob(kNoDoc, kPDFOutput, 0), kErrParam);
  EXPECT_EQ(exportPDF(doc, getOutputStyleRef(u"Print"), path("p.pdf")), kErrParam);
  EXPECT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), path("missing/dir/x.pdf")), kErrIO);

  // An export over an existing file replaces it whole, leaving no temporary.
  const std::string pdf = path("keep.pdf");
  { std::ofstream(pdf) << "old"; }
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
  EXPECT_EQ(readAll(pdf).compare(0, 5, "%PDF-"), 0);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// The box draw callback runs in the export too, with the PDF output kind,
// and what it fills lands in the PDF (as OMR bars do); a box that suppresses
// printout gets no call.
TEST_F(Export, DrawCallbackDrawsIntoThePdf) {
  boxid marks = makeBox(kContentNone, 50, 100, 150, 200);
  boxid hidden = makeBox(kContentNone, 200, 100, 300, 200);
  setBoxSuppressPrint(hidden, true);
  std::vector<boxid> drawn;
  registerCallback(
      CallbackKind::kBoxDraw,
      [&](CallbackParams& p) {
        if (p.drawStage != 2) return kNoErr;
        drawn.push_back(p.box);
        EXPECT_EQ(p.outputKind, kOutputPDF);
        EXPECT_EQ(currentOutputKind(), kOutputPDF);
        EXPECT_EQ(drawContextScale(p.drawContext), 1.0);
        const fixedrect r = boxBounds(p.box);
        drawFillRect(p.drawContext, fromFixed(r.left) + 1, fromFixed(r.top) + 10,
                     fromFixed(r.left) + 30, fromFixed(r.top) + 30, {0, 0, 0, 1.0});
        return kNoErr;
      },
      true);
  const std::string pdf = path("marks.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
  EXPECT_EQ(drawn, std::vector<boxid>{marks});
  EXPECT_EQ(currentOutputKind(), kOutputScreen);
  // At 72 dpi a pixel is a point: the bar covers 51 to 80 across, 110 to 130 down.
  int status = -1;
  const std::string ppm = run("pdftoppm -q -r 72 -gray -singlefile '" + pdf + "'", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(ppm.compare(0, 15, "P5\n400 300\n255\n"), 0);
  auto grey = [&](int x, int y) { return int(std::uint8_t(ppm[15 + std::size_t(y) * 400 + x])); };
  EXPECT_LT(grey(60, 120), 10);
  EXPECT_GT(grey(60, 135), 245);
  EXPECT_GT(grey(85, 120), 245);
  EXPECT_GT(grey(210, 120), 245);
}

// A small JPEG, written with libjpeg: a w x h block of one colour.
std::string makeJpeg(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &mem, &size);
  info.image_width = JDIMENSION(w);
  info.image_height = JDIMENSION(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(std::size_t(w) * 3);
  for (int x = 0; x < w; ++x) {
    row[std::size_t(x) * 3] = r;
    row[std::size_t(x) * 3 + 1] = g;
    row[std::size_t(x) * 3 + 2] = b;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

TEST_F(Export, JpegGoesIntoThePdfAsItIs) {
  const std::string jpeg = makeJpeg(64, 32, 200, 30, 30);
  const std::string file = path("photo.jpg");
  { std::ofstream(file, std::ios::binary) << jpeg; }
  insertPages(doc, 1, 1);
  for (std::int16_t spread : {1, 2}) {
    boxid pic = makeBox(kContentPicture, 20, 20, 220, 220, spread);
    XReadStreamRef s = openFileForReading(file);
    ASSERT_EQ(importPicture(pic, s, 64), kNoErr);
    closeReadStream(s);
    setPictureFit(pic, 2, 1);
  }
  const std::string pdf = path("photo.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
  EXPECT_TRUE(qpdfCheck(pdf));
  const std::string bytes = readAll(pdf);
  // The JPEG's bytes stand in the file unchanged, once for both pages.
  const std::size_t at = bytes.find(jpeg);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.find(jpeg, at + 1), std::string::npos);
  EXPECT_NE(run("pdfimages -list '" + pdf + "'").find("jpeg"), std::string::npos);
}

}  // namespace

TEST_F(Export, APictureOrTextUsedTwiceOnAPageNamesItsResourceOnce) {
  const std::string jpeg = makeJpeg(64, 32, 30, 30, 200);
  const std::string file = path("twice.jpg");
  { std::ofstream(file, std::ios::binary) << jpeg; }
  insertPages(doc, 1, 1);
  const int spreadOf[] = {1, 1, 2};
  for (int i = 0; i < 3; ++i) {
    boxid pic = makeBox(kContentPicture, 20 + 100 * (i % 2), 20, 110 + 100 * (i % 2), 100,
                        std::int16_t(spreadOf[i]));
    XReadStreamRef s = openFileForReading(file);
    ASSERT_EQ(importPicture(pic, s, 64), kNoErr);
    closeReadStream(s);
    setPictureFit(pic, 2, 1);
  }
  // The same text three times on page one: drawn, then replayed twice.
  for (int i = 0; i < 3; ++i) textBox(u"Admission for one", 20, 120 + 40 * i, 380, 150 + 40 * i);
  const std::string pdf = path("twice.pdf");
  ASSERT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
  int status = -1;
  const std::string check = run("qpdf --check '" + pdf + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_EQ(check.find("duplicated key"), std::string::npos) << check;
  // Still one copy of the picture's bytes, shown three times.
  const std::string bytes = readAll(pdf);
  const std::size_t at = bytes.find(jpeg);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.find(jpeg, at + 1), std::string::npos);
  const std::string images = run("pdfimages -list '" + pdf + "' | grep -c jpeg");
  EXPECT_EQ(images, "3\n");
  const std::string text = pdfText(pdf, 1);
  std::size_t seen = 0;
  for (std::size_t p = text.find("Admission for one"); p != std::string::npos;
       p = text.find("Admission for one", p + 1))
    ++seen;
  EXPECT_EQ(seen, 3u) << text;
}

// With a bleed the pages grow on every side, and boxes that touch or cross a
// page edge reach out to the bleed edge, also at the spine of a spread.
TEST_F(Export, BoxesAtAPageEdgeReachIntoTheBleedOfEachPage) {
  resetHost();
  DocumentSetup setup;
  setup.pageWidth = pt(400);
  setup.pageHeight = pt(300);
  setup.facingPages = true;
  setup.pageCount = 2;
  newProject(setup);
  doc = xtGetCurDocRef();
  auto red = [&](double left, double top, double right, double bottom) {
    QColorRec c;
    c.colorId = 7;  // Red
    setBoxBackground(makeBox(kContentNone, left, top, right, bottom), c);
  };
  red(350, 100, 450, 150);  // across the spine
  red(700, 250, 800, 300);  // the right page's outer corner
  red(100, 10, 200, 50);    // inside page 1: no bleed
  OutputStyleRef style =
      addOutputStyle(u"Bleed", OutputKind::kPDF,
                     "<PDFSettings><MarksOptions><Bleed>10pt</Bleed></MarksOptions></PDFSettings>");
  const std::string pdf = path("bleed.pdf");
  ASSERT_EQ(exportPDF(doc, style, pdf), kNoErr);
  EXPECT_NE(run("pdfinfo '" + pdf + "'").find("Page size:       420 x 320 pts"), std::string::npos);
  run("pdftoppm -r 72 -png '" + pdf + "' '" + path("page") + "'");
  const Pixels page1(path("page-1.png")), page2(path("page-2.png"));
  ASSERT_TRUE(page1.ok() && page2.ok());
  struct Spot {
    const Pixels& page;
    int x, y;  // pixels of the grown page: the trimmed page starts at 10, 10
    std::uint32_t colour;
    const char* what;
  };
  const Spot spots[] = {
      {page1, 405, 135, kRed, "page 1: the spine box in the right bleed"},
      {page2, 5, 135, kRed, "page 2: the spine box in the left bleed"},
      {page2, 405, 305, kRed, "page 2: the corner box in the right and bottom bleed"},
      {page2, 405, 285, kRed, "page 2: the corner box beside the page"},
      {page1, 150, 30, kRed, "page 1: the inner box itself"},
      {page1, 150, 5, kWhite, "page 1: above the inner box, in the bleed"},
      {page1, 405, 60, kWhite, "page 1: the bleed beside no box"},
  };
  for (const Spot& s : spots)
    EXPECT_TRUE(near(s.page.at(s.x, s.y), s.colour, 40))
        << s.what << std::hex << " " << s.page.at(s.x, s.y);
}
