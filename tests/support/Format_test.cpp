/*
 * Checks a printf-like formatter that knows the types of its arguments and also takes "%@" for
 * text. The cases cover ordinary conversions first, then formats and arguments that do not fit
 * together, where plain printf would be undefined.
 */
#include "support/Format.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringWithFormat, TextConversionsTakeEveryStringKind) {
  std::string s = "Müller";
  EXPECT_EQ(stringWithFormat("%@: %@::%@", "12:00", s, std::string_view("x")), "12:00: Müller::x");
  EXPECT_EQ(stringWithFormat("%s|%5s|%-4s|", "a", "b", "c"), "a|    b|c   |");
  // The cast picks the character pointer type; the bare nullptr below must give the same text.
  EXPECT_EQ(stringWithFormat("%@", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(stringWithFormat("%@|%s", nullptr, std::string("x")), "(null)|x");
  EXPECT_EQ(stringWithFormat(std::string("%@ %d"), "page", 2), "page 2");
}

TEST(StringWithFormat, NumbersFollowPrintf) {
  EXPECT_EQ(stringWithFormat("%d-%d", 1, 20), "1-20");
  EXPECT_EQ(stringWithFormat("%zd|%ld|%lld", size_t{7}, 8L, 9LL), "7|8|9");
  EXPECT_EQ(stringWithFormat("%05d|%x|%u", 42, 255u, 3u), "00042|ff|3");
  EXPECT_EQ(stringWithFormat("%f|%.2f|%g", 1.5, 2.0f, 0.25), "1.500000|2.00|0.25");
  EXPECT_EQ(stringWithFormat("%@#%d", "Name", 3), "Name#3");
  EXPECT_EQ(stringWithFormat("100%%"), "100%");
}

TEST(StringWithFormat, MissingOrMismatchedArgumentsNeverReadTheStack) {
  // A conversion without an argument stays as text.
  EXPECT_EQ(stringWithFormat("page %d of %d", 3), "page 3 of %d");
  EXPECT_EQ(stringWithFormat("%s and %@"), "%s and %@");
  // A wrong kind is converted rather than misread.
  EXPECT_EQ(stringWithFormat("%s", 12), "12");
  EXPECT_EQ(stringWithFormat("%d", "text"), "0");
  // Unknown conversions and a lone "%" at the end are copied.
  EXPECT_EQ(stringWithFormat("50%", 1), "50%");
  // The unknown "%y" uses up no argument, so 5 is still there for "%d".
  EXPECT_EQ(stringWithFormat("%y%d", 5), "%y5");
  EXPECT_EQ(stringWithFormat(nullptr, 1), "");
  // Huge widths and precisions are copied as text instead of being carried out.
  EXPECT_EQ(stringWithFormat("%2000000000d|%.99999f", 1, 2.0), "%2000000000d|%.99999f");
}

TEST(StringWithFormat, LongOutputIsNotTruncated) {
  std::string big(1000, 'x');
  // 300 padded characters and the two brackets make 302.
  EXPECT_EQ(stringWithFormat("[%300d]", 1).size(), 302u);
  EXPECT_EQ(stringWithFormat("%10s", big), big);
}
