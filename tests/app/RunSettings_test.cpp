// End-to-end tests of what a run's settings decide: which boxes a
// variable-data export and its static PDF show, and how the run dialog's
// options reach the stored settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// The badges example whose group "Person" (a numbered photo and a numbered
// name) also holds a static text box, "VIP LOUNGE".
std::string badgesWithStaticGroupMember() {
  const std::string dir = copyExample("badges");
  std::string project = readFile(dir + "/Badges.qxp");
  const std::string story = "    <story id=\"3\">";
  const std::string member = "        <box id=\"5\" kind=\"text\"";
  EXPECT_NE(project.find(story), std::string::npos);
  EXPECT_NE(project.find(member), std::string::npos);
  project.insert(project.find(story),
                 "    <story id=\"9\">\n      <run size=\"9\">VIP LOUNGE</run>\n    </story>\n");
  project.insert(project.find(member),
                 "        <box id=\"8\" kind=\"text\" top=\"215\" left=\"130\" bottom=\"228\" "
                 "right=\"280\" story=\"9\" name=\"Lounge\" />\n");
  writeFile(dir + "/Badges.qxp", project);
  return dir;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// A group holding numbered boxes is no static box: --var-data-only keeps
// its numbered members (only its static member is hidden), and the static
// PDF of --merge-static shows its static member but not the numbered ones.
// Either way every page shows each text once.
TEST(RunSettings, GroupsOfNumberedAndStaticBoxesKeepBothKinds) {
  const std::string dir = badgesWithStaticGroupMember();
  const std::string pdf = dir + "/Brevora/Badges_1-6.pdf";
  const std::string staticPdf = dir + "/Brevora/Badges.pdf";
  const char* names[] = {"Ada Lindqvist",  "Bruno Carvalho", "Chloé Marchand",
                         "Dmitri Volkov",  "Eun-ji Park",    "Fatou Diallo"};
  const char* companies[] = {"Nordlys Software", "Padaria Lisboa", "Le Quotidien",
                             nullptr,            "Hanbit Labs",    "Sahel Solar"};

  struct Mode {
    std::vector<std::string> options;
    bool staticShown;  // the static boxes are laid under the pages
  };
  const Mode modes[] = {
      {{"--var-data-only", "--no-merge-static"}, false},
      {{"--var-data-only", "--merge-static", "--keep-static"}, true},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.options[1]);
    std::vector<std::string> args = {"run", dir + "/Badges.qxp", "--pdf-style", "Default"};
    args.insert(args.end(), mode.options.begin(), mode.options.end());
    auto r = runBrevora(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qpdfCheck(pdf));
    ASSERT_EQ(pages(pdf), 6);
    for (int page = 1; page <= 6; ++page) {
      SCOPED_TRACE(page);
      const std::string text = pageText(pdf, page);
      EXPECT_EQ(occurrences(text, names[page - 1]), 1u) << text;
      if (companies[page - 1]) {
        EXPECT_EQ(occurrences(text, companies[page - 1]), 1u) << text;
      }
      EXPECT_EQ(occurrences(text, "VIP LOUNGE"), mode.staticShown ? 1u : 0u) << text;
      EXPECT_EQ(occurrences(text, "HARBOUR CONF 2027"), mode.staticShown ? 1u : 0u) << text;
    }
    // The photo (a numbered picture in the group) is drawn: page 1 holds
    // more images than the QR code and the background alone.
    const std::string images =
        shell("pdfimages -f 1 -l 1 -list '" + pdf + "' | tail -n +3 | wc -l");
    EXPECT_GE(std::stoi(images), 2) << images;
  }
  // The static PDF: the static boxes, the group's static member among them,
  // and none of the numbered boxes.
  ASSERT_TRUE(qpdfCheck(staticPdf));
  const std::string text = pageText(staticPdf, 1);
  EXPECT_NE(text.find("HARBOUR CONF 2027"), std::string::npos) << text;
  EXPECT_NE(text.find("VIP LOUNGE"), std::string::npos) << text;
  EXPECT_EQ(text.find("<<"), std::string::npos) << text;
  EXPECT_EQ(text.find("Ada"), std::string::npos) << text;
}

}  // namespace
