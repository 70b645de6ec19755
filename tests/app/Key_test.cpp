// brevora key end to end: the keyboard hook of the activated plug-in numbers
// the selected boxes; the OMR box's bars reach the printed PostScript.
#include <gtest/gtest.h>

#include "app/RunBrevora.h"

using testing_app::runBrevora;

namespace {

// Each test works on its own copy of the example project, because key, omr and the other commands
// save into the file they are given.
class KeyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_app::makeTempDir();
    project_ = dir_ + "/Tickets.qxp";
    testing_app::writeFile(
        project_, testing_app::readFile(testing_app::sourcePath("examples/tickets/Tickets.qxp")));
  }
  std::string dir_, project_;
};

TEST_F(KeyCommand, DigitNumbersTheSelectedBoxesAndOtherKeysChangeNothing) {
  auto five = runBrevora({"key", project_, "--boxes", "1,2", "5"});
  ASSERT_EQ(five.status, 0) << five.err;
  EXPECT_EQ(five.out, "box 1: 5\nbox 2: 5\n");
  // Taken after the accepted key, so the baseline already holds frame number 5 in boxes 1 and 2.
  const std::string saved = testing_app::readFile(project_);

  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--boxes", "1", "a"}, 1},  {{"--boxes", "1", "7", "--command"}, 1},
      {{"--boxes", "1", "77"}, 2}, {{"--boxes", "1,x", "7"}, 2},
      {{"--boxes", "99", "7"}, 1},
  };
  // Status 2 marks a malformed argument, such as 77 or the box list 1,x. Status 1 marks a
  // well-formed request that is refused: the key a, a digit with --command, or box 99.
  for (const auto& c : cases) {
    std::vector<std::string> args{"key", project_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(runBrevora(args).status, c.status);
  }
  EXPECT_EQ(testing_app::readFile(project_), saved);  // nothing written by the refusals
  EXPECT_EQ(runBrevora({"key", project_, "--boxes", "2", "0", "--json"}).out,
            "[{\"box\":2,\"frameNumber\":0}]\n");
}

TEST_F(KeyCommand, OMRNumberFromAKeyReachesThePrintedBars) {
  ASSERT_EQ(runBrevora({"omr", project_}).status, 0);
  ASSERT_EQ(runBrevora({"key", project_, "--boxes", "5", "1"}).status, 0);
  const std::string ps = dir_ + "/t.ps";
  auto print = runBrevora({"print", project_, "-o", ps});
  ASSERT_EQ(print.status, 0) << print.err;
  const std::string text = testing_app::readFile(ps);
  const std::size_t at = text.find("\r\t%%\tBrevora, 7.29\r\rgsave\r0 setgray\r");
  ASSERT_NE(at, std::string::npos);
  std::size_t bars = 0;
  // The search starts at the marker, so rectangles painted before it are not counted. Stepping p
  // by one after a hit keeps find from returning the same match again.
  for (std::size_t p = at; (p = text.find(" rectfill\r", p)) != std::string::npos; ++p) ++bars;
  EXPECT_EQ(bars, 5u);
}

}  // namespace
