#include <gtest/gtest.h>

#include "app/RunBrevora.h"

using testing_app::runBrevora;

TEST(Program, HelpListsCommandsAndExitsZero) {
  auto r = runBrevora({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("commands:"), std::string::npos);
}

TEST(Program, UnknownOrMissingCommandIsAOneLineUsageError) {
  auto r = runBrevora({"no-such-command"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brevora: unknown command 'no-such-command'\nsee 'brevora --help'\n");
  r = runBrevora({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brevora: missing command\nsee 'brevora --help'\n");
}
