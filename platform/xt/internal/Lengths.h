#pragma once
// Numbers as project files write them: lengths with an optional unit, and
// 16.16 values in the shortest decimal text that reads back to the same
// value. Inner header of platform/xt.

#include <string>
#include <string_view>

#include "xt/Types.h"

namespace xt::detail {

// Plain decimal notation, [-+]digits[.digits], at most 40 characters; no
// exponent. False for anything else.
bool parseDecimal(std::string_view text, double& value);

// A length: plain decimal notation followed by an optional unit, "pt",
// "mm", "cm" or "in" (lower case, no space between); a bare number is
// points. Answers points; false for anything else.
bool parseLength(std::string_view text, double& points);

// The 16.16 value a decimal reads as (rounded to the nearest step).
Fixed fixedFromDecimal(double value);

// The shortest plain decimal text that reads back, through parseDecimal
// and fixedFromDecimal, to f: 70.87 stays "70.87", 0.5 is "0.5", 12 is "12".
std::string fixedText(Fixed f);

}  // namespace xt::detail
