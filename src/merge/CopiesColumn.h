#pragma once
// Copies per record: a data column that says how many record slots each
// record takes in a run. The records are repeated in place before anything
// else reads them, so record numbers, ranges, steps, cut and stack, rules
// and backgrounds all work on the expanded list, in record order.
//
// May call: the data sources. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/MyTabData.h"

// The most copies one record may ask for.
constexpr std::int64_t kMaxCopiesPerRecord = 1000;

// A record whose copies value is not a whole number from 0 to
// kMaxCopiesPerRecord; it counts as 1.
struct CopiesProblem {
  std::int64_t record = 0;  // the record's number in the data file, from 1
  std::string value;        // the value as the data holds it ("" when absent)
};

// The number of slots the value asks for: a whole number from 0 to
// kMaxCopiesPerRecord (spaces around it allowed); none otherwise.
std::optional<std::int64_t> copiesForValue(std::string_view value);

// Replaces the rows of the table by the expanded list: each record n times
// in its place, where n is its value in the column (0 leaves it out).
// Answers the records whose value was no such number (taken once each).
// The caller makes sure the column is one of the table's keys.
std::vector<CopiesProblem> expandRowsByCopiesColumn(MyTabData& tabData, std::string_view column);
