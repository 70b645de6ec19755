/*
 * Checks the conversion between points and text in a chosen unit. unitFactor gives the units per
 * point, so stringWithFloat multiplies by it and floatWithString divides by it: 72 points with
 * unit 2 read "1". The expected values use the same single-precision factors, because a factor
 * rounded differently would miss the exact comparisons.
 */
#include "support/Units.h"

#include <gtest/gtest.h>

TEST(UnitFactor, ExactSinglePrecisionTable) {
  EXPECT_EQ(unitFactor(2), 0.013888889f);
  EXPECT_EQ(unitFactor(3), 0.35277778f);
  EXPECT_EQ(unitFactor(4), 0.035277776f);
  EXPECT_EQ(unitFactor(5), 1.0f);
  EXPECT_EQ(unitFactor(6), 100.0f);
  for (int unit : {-5, -1, 0, 1, 7, 100}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(unitFactor(unit), 1.0f);
  }
}

TEST(FloatWithString, UserInputToPoints) {
  // A unit in the text beats the unit argument, so "10mm" with unit 1 is 10 / 0.35277778 points.
  // One plus sign is worked out, but after two operators just the first number counts: "2-3-4"
  // gives 2.
  struct Case {
    const char* text;
    int unit;
    float points;
  } cases[] = {
      {"10mm", 1, 10 / 0.35277778f},
      {"12pt", 3, 12},
      {"5+3", 3, 8 / 0.35277778f},
      {"-4", 1, -4},
      {"1,5", 1, 1.5f},
      {"2-3-4", 1, 2},
      {"1+2+3", 1, 1},
      {"abc", 3, 0},
      {"", 2, 0},
      {"72", 2, 72 / 0.013888889f},
      {"  3.5 mm", 5, 3.5f / 0.35277778f},
      {"50", 6, 0.5f},
      {"1e3", 1, 1000},
      {"2e", 1, 2},  // an "e" without digits is no exponent
      {".5", 1, 0.5f},
      {"1e999", 1, 0},  // out of range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FLOAT_EQ(floatWithString(c.text, c.unit), c.points);
  }
}

TEST(StringWithFloat, ShortestTextThatReadsBack) {
  struct Case {
    float value;
    int unit;
    const char* text;
  } cases[] = {
      {72, 2, "1"},           {72, 0, "72"}, {28.346457f, 5, "28.346457"}, {0.5f, 5, "0.5"},
      {-12.25f, 1, "-12.25"}, {0, 3, "0"},   {1e10f, 1, "10000000000"},    {0.001f, 1, "0.001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stringWithFloat(c.value, c.unit), c.text);
  }
  // Every text reads back as the same float.
  for (float v : {28.346457f, 0.1f, 1.0f / 3, 123456.79f}) {
    std::string t = stringWithFloat(v, 5);
    EXPECT_EQ(std::stof(t), v) << t;
  }
}
