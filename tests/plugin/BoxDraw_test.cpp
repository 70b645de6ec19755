// The box draw callback on real output: OMR bars in PostScript (the exact
// bytes) and on screen (pixels of the PNG), box labels on screen at two
// zooms.

#include "plugin/BoxDraw.h"

#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "host/Switches.h"
#include "meta/Metadata.h"

using namespace xt;
using namespace xt_output_test;

namespace {

// Checks box drawing by its output: the bar pattern of a number, the exact PostScript text, and
// the pixels of rendered pages. The fixture activates the plug-in, which registers the box draw
// callback; the tests then put numbers and names on boxes, print or render, and read the written
// file back. startDrawHandler and stopDrawHandler switch the labels, while the bars are drawn
// either way.
TEST(OMRBars, OddNumberOfBarsForEveryNumber) {
  // The strings follow one pattern: bars 0 to 2 and 7 are on, bars 3 to 5 hold the number modulo 8
  // with the lowest bit first, and bar 6 makes the count odd. For 3 that is 111, 110, 1, 1, seven
  // bars; 8 and 16 both leave 0 and look alike.
  const std::pair<int, const char*> cases[] = {{1, "11110001"}, {8, "11100011"},  {7, "11111101"},
                                               {3, "11111011"}, {16, "11100011"}, {9, "11110001"}};
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(number);
    std::string bars;
    for (bool on : omrBarFlags(number)) bars += on ? '1' : '0';
    EXPECT_EQ(bars, expected);
  }
}

class BoxDraw : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_EQ(activate(), 0);
  }
  // Bounding box, in pixels, of the pixels near the colour inside the rectangle.
  struct Extent {
    // Starts inside out, so the first matching pixel sets all four edges; right stays at -1 when
    // none matches, which is what empty() tests.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
  };
  static Extent extentOf(const Pixels& px, std::uint32_t colour, int x0, int y0, int x1, int y1) {
    Extent e;
    for (int y = std::max(0, y0); y < std::min(px.height(), y1); ++y)
      for (int x = std::max(0, x0); x < std::min(px.width(), x1); ++x)
        if (near(px.at(x, y), colour, 60)) {
          e.left = std::min(e.left, x);
          e.right = std::max(e.right, x);
          e.top = std::min(e.top, y);
          e.bottom = std::max(e.bottom, y);
        }
    return e;
  }
};

TEST_F(BoxDraw, PostScriptGetsTheBarsAsTheyAre) {
  boxid omr = makeBox(kContentNone, 50, 100, 150, 200);
  ASSERT_TRUE(setOmrNumberForFrame(omr, 1));
  ASSERT_TRUE(setFrameNumberForFrame(omr, 4));  // no label in PostScript
  startDrawHandler();
  const std::string ps = path("doc.ps");
  ASSERT_EQ(printPostScript(doc, ps), kNoErr);
  // Number 1 turns on bars 0 to 3 and 7. Bar k lies at 101 + 9k, starting one point below the
  // box's top, so the last is at 101 + 63 = 164.
  const std::string expected =
      "\r\t%%\tBrevora, 7.29\r\r"
      "gsave\r"
      "0 setgray\r"
      "51.000000 101.000000 28.913385 0.720000 rectfill\r"
      "51.000000 110.000000 28.913385 0.720000 rectfill\r"
      "51.000000 119.000000 28.913385 0.720000 rectfill\r"
      "51.000000 128.000000 28.913385 0.720000 rectfill\r"
      "51.000000 164.000000 28.913385 0.720000 rectfill\r"
      "grestore\r\r";
  const std::string text = readWhole(ps);
  EXPECT_NE(text.find(expected), std::string::npos);
  EXPECT_EQ(text.find("rectfill", text.find(expected) + expected.size()), std::string::npos);
  // Starts at -1 so that a run that sets no status cannot pass for success.
  int status = -1;
  run("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER '" + ps + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(BoxDraw, ScreenShowsTheBarsAndTheLabel) {
  boxid omr = makeBox(kContentNone, 50, 100, 150, 200);
  ASSERT_TRUE(setOmrNumberForFrame(omr, 3));  // bars 0-4, 6, 7
  ASSERT_TRUE(setFrameNumberForFrame(omr, 2));
  ASSERT_TRUE(setColNameForFrame(omr, "Seat"));
  const double zoom = 4;
  for (bool labels : {false, true}) {
    SCOPED_TRACE(labels);
    labels ? startDrawHandler() : stopDrawHandler();
    const std::string png = path("page.png");
    ASSERT_EQ(renderPagePNG(doc, 1, png, zoom), kNoErr);
    Pixels px(png);
    ASSERT_TRUE(px.ok());
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      // Aims at the middle of bar k, half of 0.72 below its top: at zoom 4, bar 0 is sampled at
      // (260, 405) and the missing bar 5 at (260, 585).
      const int x = int((51 + 14) * zoom), y = int((101 + 9 * k + 0.36) * zoom);
      EXPECT_TRUE(near(px.at(x, y), k == 5 ? kWhite : kBlack, 40));
    }
    const Extent label =
        extentOf(px, kRed, int(100 * zoom), int(100 * zoom), int(150 * zoom), int(120 * zoom));
    EXPECT_EQ(label.empty(), !labels);
  }
}

TEST_F(BoxDraw, LabelLooksTheSameAtEveryZoom) {
  boxid box = makeBox(kContentText, 50, 50, 250, 150);
  ASSERT_TRUE(setFrameNumberForFrame(box, 12));
  ASSERT_TRUE(setColNameForFrame(box, "Name"));
  boxid unnumbered = makeBox(kContentText, 50, 200, 250, 280);
  ASSERT_TRUE(setColNameForFrame(unnumbered, "Other"));
  startDrawHandler();
  Extent at[2];
  for (int i = 0; i < 2; ++i) {
    const double zoom = i + 1;
    SCOPED_TRACE(zoom);
    const std::string png = path("label.png");
    ASSERT_EQ(renderPagePNG(doc, 1, png, zoom), kNoErr);
    Pixels px(png);
    ASSERT_TRUE(px.ok());
    // Red text on a white ground in the box's top right corner.
    at[i] = extentOf(px, kRed, int(150 * zoom), int(50 * zoom), int(260 * zoom), int(80 * zoom));
    ASSERT_FALSE(at[i].empty());
    // The gap to the box's edge is in pixels and does not scale: the text ends at 244 to 248 at
    // zoom 1 and at 494 to 498 at zoom 2. The search area goes 10 points past the edge, so an
    // overrun would show.
    const int right = int(250 * zoom);
    EXPECT_LE(at[i].right, right - 2);
    EXPECT_GE(at[i].right, right - 6);
    EXPECT_GE(at[i].top, int(50 * zoom));
    EXPECT_LE(at[i].bottom, int(50 * zoom) + 16);
    // Nothing for the box without a frame number.
    EXPECT_TRUE(extentOf(px, kRed, 0, int(200 * zoom), px.width(), int(280 * zoom)).empty());
  }
  // The same size in pixels: 12 points on screen at 100 and at 200 percent.
  EXPECT_NEAR(at[1].right - at[1].left, at[0].right - at[0].left, 3);
  EXPECT_NEAR(at[1].bottom - at[1].top, at[0].bottom - at[0].top, 2);
  EXPECT_EQ(boxLabelText("Name", 12), "Name#12");
  EXPECT_EQ(boxLabelText("", 3), "#3");
  EXPECT_EQ(boxLabelText("100%", 1), "100%#1");
}

TEST_F(BoxDraw, PsPrintfCutsAtTheBuffer) {
  boxid omr = makeBox(kContentNone, 50, 100, 150, 200);
  std::string big(5000, 'x');
  // Writes from one box at one stage, because two pieces of output back to back would form a run
  // longer than 4095 and upset the second check. 4095 characters are what a buffer of 4096 holds
  // beside its terminating zero.
  registerCallback(
      CallbackKind::kBoxDraw,
      [&](CallbackParams& p) {
        if (p.box == omr && p.drawStage == 2) psPrintf("%s", big.c_str());
        return kNoErr;
      },
      true);
  const std::string ps = path("big.ps");
  ASSERT_EQ(printPostScript(doc, ps), kNoErr);
  const std::string text = readWhole(ps);
  EXPECT_NE(text.find(std::string(4095, 'x')), std::string::npos);
  EXPECT_EQ(text.find(std::string(4096, 'x')), std::string::npos);
  psPrintf("outside printing");  // nothing happens
}

}  // namespace
