#pragma once
// Units of measurement for dialog fields. Measurements are points (1/72
// inch); a unit is a small integer with a factor that turns points into it:
// 2 inch, 3 millimetre, 4 centimetre, 5 points, 6 percent; every other value
// has the factor 1.

#include <string>
#include <string_view>

constexpr int kUnitInch = 2;
constexpr int kUnitMillimetre = 3;
constexpr int kUnitCentimetre = 4;
constexpr int kUnitPoint = 5;
constexpr int kUnitPercent = 6;

// The unit's single-precision factor (points -> unit).
float unitFactor(int unit);

// value × factor as the shortest plain decimal text that reads back as the
// same float ("1", "72", "28.346457"); no exponent, no unit suffix.
std::string stringWithFloat(float value, int unit);

// User input to points: "," reads as "."; "a+b" and "a-b" (exactly two parts)
// add or subtract their leading numbers, otherwise the leading number counts
// (0 when none); "mm" in the text divides by the millimetre factor, else "pt"
// by 1, else by the unit's factor.
float floatWithString(std::string_view text, int unit);
