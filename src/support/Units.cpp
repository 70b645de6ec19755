#include "support/Units.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The one table of factors (points -> unit), single precision as given.
constexpr float kFactors[] = {
    1.0f,          // 0
    1.0f,          // 1
    0.013888889f,  // 2 inch
    0.35277778f,   // 3 millimetre
    0.035277776f,  // 4 centimetre
    1.0f,          // 5
    100.0f,        // 6 percent
};

constexpr float kMillimetreFactor = 0.35277778f;

// The leading number of a text: optional white space and sign, digits with at
// most one ".", an optional exponent; 0 when there is none. Out of range
// values read as 0 (no infinities from user input).
float leadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent counts when digits follow it ("1e3", "2.5E-1").
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  std::string number(s.substr(start, i - start));
  if (number[0] == '+') number.erase(0, 1);
  float value = 0;
  std::from_chars(number.data(), number.data() + number.size(), value);
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    parts.push_back(
        s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}

}  // namespace

float unitFactor(int unit) {
  if (unit < 0 || unit >= static_cast<int>(std::size(kFactors))) return 1.0f;
  return kFactors[unit];
}

std::string stringWithFloat(float value, int unit) {
  float v = value * unitFactor(unit);
  if (v == 0) return "0";  // also for -0
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

float floatWithString(std::string_view input, int unit) {
  std::string text(input);
  for (char& c : text)
    if (c == ',') c = '.';
  float value = leadingNumber(text);
  auto plus = split(text, '+');
  if (plus.size() == 2) {
    value = leadingNumber(plus[0]) + leadingNumber(plus[1]);
  } else {
    auto minus = split(text, '-');
    if (minus.size() == 2) value = leadingNumber(minus[0]) - leadingNumber(minus[1]);
  }
  float divisor;
  if (text.find("mm") != std::string::npos)
    divisor = kMillimetreFactor;
  else if (text.find("pt") != std::string::npos)
    divisor = 1.0f;
  else
    divisor = unitFactor(unit);
  return value / divisor;
}
