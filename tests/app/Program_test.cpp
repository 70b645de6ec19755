#include <gtest/gtest.h>

#include "app/RunBrevora.h"

using testing_app::runBrevora;

TEST(Program, HelpListsCommandsAndExitsZero) {
  auto r = runBrevora({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("commands:"), std::string::npos);
}

TEST(Program, UnknownCommandIsUsageError) {
  auto r = runBrevora({"no-such-command"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown command"), std::string::npos);
}
