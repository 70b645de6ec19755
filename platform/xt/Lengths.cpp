// Lengths with units and the shortest text of a 16.16 value.

#include "xt/internal/Lengths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace xt::detail {

// Accepts an optional sign, digits and an optional fraction, with no spaces or exponent: "-2.5"
// reads, while ".5" and "5." fail. On failure `value` keeps what it held.
bool parseDecimal(std::string_view text, double& value) {
  if (text.empty() || text.size() > 40) return false;
  std::size_t i = 0;
  if (text[i] == '-' || text[i] == '+') ++i;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    bool fraction = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, fraction = true;
    if (!fraction) return false;
  }
  if (i != text.size() || !digits) return false;
  // strtod needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  const double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

// A bare number counts as points; "25.4mm" gives 72. A space before the unit fails, since
// parseDecimal sees it.
bool parseLength(std::string_view text, double& points) {
  struct Unit {
    std::string_view suffix;
    double points;
  };
  static constexpr Unit kUnits[] = {
      {"pt", 1.0}, {"mm", 72.0 / 25.4}, {"cm", 72.0 / 2.54}, {"in", 72.0}};
  double factor = 1.0;
  for (const Unit& u : kUnits) {
    // The strict size test leaves a number before the unit, so "mm" alone is not stripped and
    // fails to parse.
    if (text.size() > u.suffix.size() && text.substr(text.size() - u.suffix.size()) == u.suffix) {
      text.remove_suffix(u.suffix.size());
      factor = u.points;
      break;
    }
  }
  double v = 0;
  if (!parseDecimal(text, v)) return false;
  points = v * factor;
  return std::isfinite(points);
}

// Rounds to the nearest 1/65536 and clamps at the limits: 1.5 gives 98304.
Fixed fixedFromDecimal(double value) {
  const double f = std::round(value * 65536.0);
  // NaN passes both range tests below, and converting it to an integer is undefined.
  if (!(f == f)) return 0;
  if (f >= double(kFixedMax)) return kFixedMax;
  if (f <= double(kFixedMin)) return kFixedMin;
  return Fixed(f);
}

std::string fixedText(Fixed f) {
  char buf[48];
  // Six decimals always read back (a 16.16 step is about 0.0000153); fewer
  // often do, and the first that does is the shortest.
  for (int digits = 0; digits <= 6; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*f", digits, fromFixed(f));
    double back = 0;
    // One third (21845) stops at five digits, "0.33333".
    if (parseDecimal(buf, back) && fixedFromDecimal(back) == f) break;
  }
  std::string s = buf;
  // Without this test "100" would shrink to "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

}  // namespace xt::detail
