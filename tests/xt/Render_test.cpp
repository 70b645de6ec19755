// Screen drawing to PNG (pixels read back with cairo), the box draw callback
// with its drawing functions, picture fitting, and PostScript printing with
// the callback's bytes, checked with ghostscript.

#include "OutputTestSupport.h"

using namespace xt;
using namespace xt_output_test;

namespace {

class Render : public OutputTest {};

TEST_F(Render, BoxFillsWhereTheProjectPutsThem) {
  boxid red = makeBox(kContentNone, 50, 40, 150, 100);
  setBoxColour(red, 7);
  boxid pink = makeBox(kContentNone, 200, 40, 300, 100);
  setBoxColour(pink, 7);
  setBoxShade(pink, kFixedOne / 2);
  boxid seeThrough = makeBox(kContentNone, 50, 150, 150, 200);
  setBoxColour(seeThrough, 9);
  setBoxOpacity(seeThrough, kFixedOne / 2);
  boxid hidden = makeBox(kContentNone, 200, 150, 300, 200);
  setBoxColour(hidden, 2);
  setBoxSuppressPrint(hidden, true);  // the screen shows it all the same

  for (double zoom : {1.0, 2.0}) {
    SCOPED_TRACE(zoom);
    const std::string png = path("page.png");
    ASSERT_EQ(renderPagePNG(doc, 1, png, zoom), kNoErr);
    Pixels px(png);
    ASSERT_TRUE(px.ok());
    EXPECT_EQ(px.width(), int(400 * zoom));
    EXPECT_EQ(px.height(), int(300 * zoom));
    auto at = [&](double x, double y) { return px.at(int(x * zoom), int(y * zoom)); };
    EXPECT_TRUE(near(at(100, 70), kRed));
    EXPECT_TRUE(near(at(51, 41), kRed));
    EXPECT_TRUE(near(at(48, 70), kWhite));
    EXPECT_TRUE(near(at(152, 70), kWhite));
    EXPECT_TRUE(near(at(250, 70), 0xFF8080, 2));
    EXPECT_TRUE(near(at(100, 175), 0x8080FF, 2));
    EXPECT_TRUE(near(at(250, 175), kBlack));
    EXPECT_TRUE(near(at(10, 10), kWhite));
  }
  EXPECT_EQ(renderPagePNG(doc, 2, path("x.png"), 1), kErrParam);
  EXPECT_EQ(renderPagePNG(doc, 1, path("x.png"), 0), kErrParam);
  EXPECT_EQ(renderPagePNG(doc, 1, path("x.png"), 1, 3), kErrParam);
  EXPECT_EQ(renderPagePNG(doc, 1, path("no/dir/x.png"), 1), kErrIO);
}

TEST_F(Render, DrawCallbackRunsAtEveryStageWithTheContext) {
  boxid a = makeBox(kContentNone, 100, 100, 200, 150);
  boxid t = textBox(u"text", 20, 20, 100, 60);
  struct Call {
    boxid box;
    std::int16_t stage, kind;
    float scale;
  };
  std::vector<Call> calls;
  double labelWidth = 0;
  registerCallback(
      CallbackKind::kBoxDraw,
      [&](CallbackParams& p) {
        calls.push_back({p.box, p.drawStage, p.outputKind, viewScale(xtGetCurDocRef())});
        EXPECT_EQ(currentOutputKind(), p.outputKind);
        EXPECT_EQ(drawContextScale(p.drawContext), viewScale(xtGetCurDocRef()));
        if (p.box != a || p.drawStage != 2) return kNoErr;
        // What a plug-in draws: a filled bar and a label measured in the host's font.
        const fixedrect r = boxBounds(p.box);
        drawFillRect(p.drawContext, fromFixed(r.left) + 1, fromFixed(r.top) + 1,
                     fromFixed(r.left) + 30, fromFixed(r.top) + 5, {0, 0, 0, 1.0});
        std::vector<double> widths;
        EXPECT_EQ(drawCharWidths(p.drawContext, u"Lucida Grande", 12, u"Wi#1", widths), kNoErr);
        EXPECT_EQ(widths.size(), 4u);
        for (double w : widths) EXPECT_GT(w, 0);
        EXPECT_GT(widths[0], widths[1]);  // W is wider than i
        labelWidth = widths[0] + widths[1] + widths[2] + widths[3];
        drawFillRect(p.drawContext, fromFixed(r.left) + 40, fromFixed(r.top) + 20,
                     fromFixed(r.left) + 90, fromFixed(r.top) + 45, {255, 255, 255, 1.0});
        drawText(p.drawContext, fromFixed(r.left) + 42, fromFixed(r.top) + 40, u"Wi#1",
                 u"Lucida Grande", 12, {255, 0, 0, 1.0});
        return kNoErr;
      },
      true);
  setBoxColour(a, 8);  // green background under the drawing
  for (double zoom : {1.0, 2.0}) {
    SCOPED_TRACE(zoom);
    calls.clear();
    const std::string png = path("cb.png");
    ASSERT_EQ(renderPagePNG(doc, 1, png, zoom), kNoErr);
    ASSERT_EQ(calls.size(), 8u);  // two boxes, four stages each, in the host's order
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].box, i < 4 ? a : t);
      EXPECT_EQ(calls[i].stage, std::int16_t(i % 4 + 1));
      EXPECT_EQ(calls[i].kind, kOutputScreen);
      EXPECT_EQ(calls[i].scale, float(zoom));
    }
    Pixels px(png);
    auto at = [&](double x, double y) { return px.at(int(x * zoom), int(y * zoom)); };
    EXPECT_TRUE(near(at(110, 103), kBlack));
    EXPECT_TRUE(near(at(110, 108), 0x00FF00));
    // The label: red ink on its white ground, inside the measured width.
    int red = 0;
    for (double x = 140; x < 190; x += 0.5 / zoom)
      for (double y = 125; y < 145; y += 0.5 / zoom) red += near(at(x, y), kRed, 60);
    EXPECT_GT(red, 10);
    EXPECT_TRUE(near(at(142 + labelWidth + 4, 130), kWhite));
  }
  EXPECT_EQ(viewScale(doc), 1.0f);  // the view's own scale is back
  EXPECT_EQ(drawFillRect(nullptr, 0, 0, 1, 1, {}), kErrParam);

  // Another device: the callback hears kind 1.
  calls.clear();
  ASSERT_EQ(renderPagePNG(doc, 1, path("dev.png"), 1, kOutputDevice), kNoErr);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].kind, kOutputDevice);
}

TEST_F(Render, AnchoredBoxStandsOnTheBaselineAtItsCharacter) {
  boxid t = textBox(u"ab", 100, 100, 300, 200);
  boxid inl = anchorNewBox(storyOfBox(t), 1, kContentNone, pt(40), pt(20));
  ASSERT_TRUE(inl);
  setBoxColour(inl, 7);
  auto records = boxLineRecords(t);
  ASSERT_TRUE(records);
  const LineInfo line = decodeLineRecord(records->data());
  const int baseline = int(fromFixed(line.baseline));
  ASSERT_EQ(renderPagePNG(doc, 1, path("anchor.png"), 1), kNoErr);
  Pixels px(path("anchor.png"));
  int red = 0, first = -1;
  for (int x = 100; x < 300; ++x)
    if (near(px.at(x, baseline - 10), kRed)) {
      ++red;
      if (first < 0) first = x;
    }
  EXPECT_NEAR(red, 40, 1);
  EXPECT_GT(first, 102);  // after the "a"
  EXPECT_LT(first, 115);
  EXPECT_TRUE(near(px.at(first + 20, baseline + 2), kWhite));  // on the baseline, not below
  EXPECT_TRUE(near(px.at(first + 20, baseline - 19), kRed));
}

// A PNG of w x h pixels in one colour, written with cairo.
void writePng(const std::string& file, int w, int h, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
}

TEST_F(Render, PicturesFollowTheirFitMode) {
  const std::string file = path("blue.png");
  writePng(file, 20, 40, 0, 0, 1);
  boxid pic = makeBox(kContentPicture, 100, 100, 200, 200);
  XReadStreamRef s = openFileForReading(file);
  ASSERT_EQ(importPicture(pic, s, 64), kNoErr);
  closeReadStream(s);
  struct Case {
    std::int16_t fit;
    std::vector<std::pair<double, double>> blue, white;
  } cases[] = {
      {0, {{105, 105}, {119, 139}}, {{125, 110}, {110, 145}}},  // as is: 20 x 40 at the corner
      {1, {{101, 101}, {198, 198}}, {}},                        // stretched to the box
      {2, {{130, 101}, {170, 198}}, {{110, 150}, {190, 150}}},  // 50 x 100, centred
      {3, {{101, 101}, {198, 198}}, {{150, 99}, {150, 202}}},   // covered, cut at the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit);
    ASSERT_EQ(setPictureFit(pic, c.fit, 1), kNoErr);
    const std::string png = path("pic.png");
    ASSERT_EQ(renderPagePNG(doc, 1, png, 1), kNoErr);
    Pixels px(png);
    for (auto [x, y] : c.blue) EXPECT_TRUE(near(px.at(int(x), int(y)), 0x0000FF)) << x << "," << y;
    for (auto [x, y] : c.white) EXPECT_TRUE(near(px.at(int(x), int(y)), kWhite)) << x << "," << y;
  }
  // The view moves and scales a picture shown as is; a reset puts it back.
  setPictureFit(pic, 0, 0);
  PictureViewInfo view;
  pictureViewInfo(pictureView(pic), view);
  view.offsetH = pt(50);
  view.scaleH = view.scaleV = 2 * kFixedOne;
  setPictureViewInfo(pictureView(pic), view);
  ASSERT_EQ(renderPagePNG(doc, 1, path("moved.png"), 1), kNoErr);
  {
    Pixels px(path("moved.png"));
    EXPECT_TRUE(near(px.at(105, 105), kWhite));
    EXPECT_TRUE(near(px.at(185, 175), 0x0000FF));
  }
  ASSERT_EQ(resetPictureView(pictureView(pic), 0), kNoErr);
  ASSERT_EQ(renderPagePNG(doc, 1, path("reset.png"), 1), kNoErr);
  Pixels px(path("reset.png"));
  EXPECT_TRUE(near(px.at(105, 105), 0x0000FF));
  EXPECT_TRUE(near(px.at(125, 110), kWhite));
}

TEST_F(Render, PostScriptCarriesTheCallbacksBytes) {
  insertPages(doc, 1, 1);
  boxid omr = makeBox(kContentNone, 50, 100, 150, 200);
  boxid ground = makeBox(kContentNone, 40, 105, 120, 135);  // above the marks in the box order
  setBoxColour(ground, 6);
  textBox(u"Printed text", 20, 20, 380, 60);
  boxid hidden = textBox(u"Not printed", 20, 220, 380, 260);
  setBoxSuppressPrint(hidden, true);
  std::vector<std::int16_t> kinds;
  registerCallback(
      CallbackKind::kBoxDraw,
      [&](CallbackParams& p) {
        kinds.push_back(p.outputKind);
        if (p.box != omr || p.drawStage != 2 || currentOutputKind() != kOutputPostScript)
          return kNoErr;
        // As a plug-in's psPrintf sends them: a comment and two bars, in spread points.
        const std::string ps =
            "\r\t%%\tBrevora, 7.29\r\rgsave\r0 setgray\r"
            "51.000000 101.000000 28.913385 0.720000 rectfill\r"
            "51.000000 110.000000 28.913385 20.000000 rectfill\r"
            "grestore\r\r";
        EXPECT_EQ(psWrite(ps.data(), ps.size()), kNoErr);
        return kNoErr;
      },
      true);
  const std::string psFile = path("doc.ps");
  ASSERT_EQ(printPostScript(doc, psFile), kNoErr);
  EXPECT_EQ(psWrite("x", 1), kErrParam);  // outside printing
  ASSERT_FALSE(kinds.empty());
  for (std::int16_t k : kinds) EXPECT_EQ(k, kOutputPostScript);
  int status = -1;
  run("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER '" + psFile + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string text = run("ps2ascii '" + psFile + "' 2>/dev/null");
  EXPECT_NE(text.find("Printed text"), std::string::npos) << text;
  EXPECT_EQ(text.find("Not printed"), std::string::npos);

  // The bars land where the plug-in put them: 51 pt from the left, 110 to
  // 130 pt from the top (on the first page, where the page size is set),
  // over what the page draws there.
  const std::string png = path("page1.png");
  run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=png16m -r72 -dFirstPage=1 -dLastPage=1 -o '" + png +
          "' '" + psFile + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  Pixels px(png);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(px.height(), 300);
  EXPECT_TRUE(near(px.at(60, 120), kBlack, 10));
  EXPECT_TRUE(near(px.at(60, 140), kWhite, 10));
  EXPECT_TRUE(near(px.at(45, 120), 0xFFFF00, 10));
  EXPECT_TRUE(near(px.at(110, 120), 0xFFFF00, 10));
}

// On facing pages a page is drawn with only its own boxes: the box of the
// other page of the spread gets no draw callback, so what a callback writes
// into a page's PostScript belongs to that page.
TEST_F(Render, PostScriptPageDrawsOnlyItsOwnBoxes) {
  resetHost();
  DocumentSetup setup;
  setup.pageWidth = pt(400);
  setup.pageHeight = pt(300);
  setup.facingPages = true;
  setup.pageCount = 2;
  newProject(setup);
  doc = xtGetCurDocRef();
  ASSERT_EQ(pagesOfSpread(doc, 1), 2);
  boxid left = makeBox(kContentNone, 50, 100, 150, 200);
  boxid right = makeBox(kContentNone, 450, 100, 550, 200);
  std::vector<boxid> drawn;
  registerCallback(
      CallbackKind::kBoxDraw,
      [&](CallbackParams& p) {
        if (p.drawStage != 2) return kNoErr;
        drawn.push_back(p.box);
        const std::string ps = "% mark\n";
        EXPECT_EQ(psWrite(ps.data(), ps.size()), kNoErr);
        return kNoErr;
      },
      true);
  const std::string psFile = path("facing.ps");
  ASSERT_EQ(printPostScript(doc, psFile), kNoErr);
  EXPECT_EQ(drawn, (std::vector<boxid>{left, right}));
  const std::string ps = run("cat '" + psFile + "'");
  std::size_t marks = 0;
  for (std::size_t at = ps.find("% mark"); at != std::string::npos; at = ps.find("% mark", at + 1))
    ++marks;
  EXPECT_EQ(marks, 2u);
}

}  // namespace
