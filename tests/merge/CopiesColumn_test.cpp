/*
 * Checks how a cell of a copies column is read as a whole number from 0 to 1000, and how the
 * records are then repeated or dropped by it.
 */
#include "merge/CopiesColumn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CopiesColumn, WholeNumbersFromZeroToTheLimitOnly) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> copies;
  } cases[] = {
      {"0", 0},     {"2", 2},   {" 3\t", 3}, {"1000", 1000},
      {"1001", {}}, {"-1", {}}, {"+1", {}},  {"1.5", {}},
      {"x", {}},    {"", {}},   {"2x", {}},  {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(copiesForValue(c.value), c.copies);
  }
}

TEST(CopiesColumn, RecordsAreRepeatedInPlaceAndBadValuesCountOnce) {
  MyTabData data;
  data.setupWithStrings1(
      {{"Name", "Copies"}, {"A", "2"}, {"B", "0"}, {"C", "x"}, {"D", "3"}, {"E"}});
  ASSERT_EQ(data.numberOfRows(), 5);
  std::vector<CopiesProblem> problems = expandRowsByCopiesColumn(data, "Copies");
  std::vector<std::string> names;
  for (const RowMapping& row : data.rows()) names.emplace_back(row.stringForKey("Name"));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A", "C", "D", "D", "D", "E"}));
  ASSERT_EQ(problems.size(), 2u);  // "x", and the short row without a value
  // Problems count the original records from 1: C, the third, reports 3 although B is dropped. A
  // record with a bad value is kept once.
  EXPECT_EQ(problems[0].record, 3);
  EXPECT_EQ(problems[0].value, "x");
  EXPECT_EQ(problems[1].record, 5);
  EXPECT_EQ(problems[1].value, "");
}
