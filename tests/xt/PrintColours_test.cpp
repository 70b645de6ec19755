// The RGB the host draws print colours in: each one apart from every other
// colour at every shade, RGB colours untouched.

#include <gtest/gtest.h>

#include <cmath>

#include "xt/XT.h"

using namespace xt;

namespace {

ColourInfo colour(std::int16_t id, double r, double g, double b, ColourModel model) {
  ColourInfo c;
  c.id = id;
  c.name = u"C" + std::u16string(1, char16_t(u'0' + id));
  c.red = r, c.green = g, c.blue = b;
  c.model = model;
  return c;
}

// The largest channel difference between a at shade sa and b at shade sb.
double apart(const std::array<double, 3>& a, double sa, const std::array<double, 3>& b, double sb) {
  double d = 0;
  for (int i = 0; i < 3; ++i)
    d = std::max(d, std::fabs((1 - sa * (1 - a[i])) - (1 - sb * (1 - b[i]))));
  return d;
}

}  // namespace

TEST(DrawnColours, PrintColoursNeverMeetAnotherColourAtAnyShade) {
  const ColourModel rgb = ColourModel::kRGB, cmyk = ColourModel::kCMYK;
  struct Case {
    const char* name;
    std::vector<ColourInfo> list;
    std::vector<bool> moved;  // which colours are drawn other than defined
  } cases[] = {
      {"black and a 50 % grey",
       {colour(2, 0, 0, 0, cmyk), colour(12, 0.5, 0.5, 0.5, cmyk)},
       {false, true}},
      {"a print colour like an RGB one",
       {colour(10, 0.2, 0.4, 0.6, rgb), colour(11, 0.2, 0.4, 0.6, ColourModel::kSpot)},
       {false, true}},
      {"an RGB colour is never moved",
       {colour(10, 0.2, 0.4, 0.6, rgb), colour(11, 0.2, 0.4, 0.6, rgb)},
       {false, false}},
      {"distinct colours stay as they are",
       {colour(2, 0, 0, 0, cmyk), colour(10, 0.12, 0.435, 0.545, cmyk), colour(7, 1, 0, 0, rgb)},
       {false, false, false}},
      {"three alike",
       {colour(2, 0, 0, 0, cmyk), colour(3, 0, 0, 0, ColourModel::kRegistration),
        colour(4, 0.25, 0.25, 0.25, cmyk)},
       {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto drawn = drawnColourRGB(c.list);
    ASSERT_EQ(drawn.size(), c.list.size());
    for (std::size_t i = 0; i < c.list.size(); ++i) {
      const ColourInfo& x = c.list[i];
      EXPECT_EQ(drawn[i] != (std::array<double, 3>{x.red, x.green, x.blue}), bool(c.moved[i])) << i;
      for (int k = 0; k < 3; ++k) EXPECT_LT(std::fabs(drawn[i][k] - (&x.red)[k]), 0.05);
    }
    // No tint of a print colour comes near a tint of another colour, down
    // to a shade of 2 %.
    for (std::size_t i = 0; i < c.list.size(); ++i) {
      if (c.list[i].model == rgb) continue;
      for (std::size_t j = 0; j < c.list.size(); ++j) {
        if (j == i) continue;
        for (double si = 0.02; si <= 1.0001; si += 0.02)
          for (double sj = 0.02; sj <= 1.0001; sj += 0.02)
            ASSERT_GT(apart(drawn[i], si, drawn[j], sj), 4e-5)
                << i << " " << j << " " << si << " " << sj;
      }
    }
  }
}
