// Lengths with units read as points, and 16.16 values written in the
// shortest text that reads back to them.

#include <gtest/gtest.h>

#include "xt/internal/Lengths.h"

using namespace xt;
using namespace xt::detail;

namespace {

// Checks that lengths with a unit are read as points, and that 16.16 values are written as decimal
// text that reads back unchanged. The two halves meet in the round trip: fixedText, then
// parseDecimal, then fixedFromDecimal must give the starting value.
TEST(Lengths, UnitsReadAsPoints) {
  struct Case {
    const char* text;
    double points;
  };
  const Case cases[] = {
      {"12", 12},     {"12pt", 12},       {"-0.5", -0.5},    {"+3", 3},
      {"25.4mm", 72}, {"2.54cm", 72},     {"1in", 72},       {"20mm", 20 * 72 / 25.4},
      {"0in", 0},     {"99.1mm", 99.1 * 72 / 25.4},
  };
  for (const Case& c : cases) {
    // Starts at -1 because 0 is a valid answer ("0in"), so a parse that stored nothing would show.
    double v = -1;
    ASSERT_TRUE(parseLength(c.text, v)) << c.text;
    EXPECT_NEAR(v, c.points, 1e-9) << c.text;
  }
  for (const char* bad : {"", "mm", "12 mm", "12MM", "1e3", "12.", ".5", "12px", "--1", "1,5",
                          "12mmm", "nan", "inf"}) {
    double v = 0;
    EXPECT_FALSE(parseLength(bad, v)) << bad;
  }
}

TEST(Lengths, ShortestTextReadsBackToTheSameValue) {
  EXPECT_EQ(fixedText(fixedFromDecimal(70.87)), "70.87");
  EXPECT_EQ(fixedText(fixedFromDecimal(595.2756)), "595.2756");
  EXPECT_EQ(fixedText(12 * kFixedOne), "12");
  EXPECT_EQ(fixedText(kFixedOne / 2), "0.5");
  EXPECT_EQ(fixedText(-kFixedOne / 4), "-0.25");
  EXPECT_EQ(fixedText(0), "0");
  // One unit is about 0.0000153. Four decimals could not express it, while -0.00002 is about -1.31
  // units and still reads back as -1.
  EXPECT_EQ(fixedText(-1), "-0.00002");
  // Every value round-trips, across the range and near its ends.
  for (Fixed f : {Fixed(1), Fixed(-1), Fixed(12345), kFixedMax, kFixedMin, Fixed(0x7FFF0001),
                  fixedFromDecimal(20 * 72 / 25.4)}) {
    double back = 0;
    ASSERT_TRUE(parseDecimal(fixedText(f), back)) << fixedText(f);
    EXPECT_EQ(fixedFromDecimal(back), f) << fixedText(f);
  }
  // 7 is odd, so these 57143 values have different low 16 bits.
  for (Fixed f = -200000; f < 200000; f += 7) {
    double back = 0;
    parseDecimal(fixedText(f), back);
    ASSERT_EQ(fixedFromDecimal(back), f) << fixedText(f);
  }
}

}  // namespace
