// End-to-end tests of what a run's settings decide: which boxes a
// variable-data export and its static PDF show, and how the run dialog's
// options reach the stored settings.

#include <gtest/gtest.h>

#include <algorithm>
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
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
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
  const char* names[] = {"Ada Lindqvist", "Bruno Carvalho", "Chloé Marchand",
                         "Dmitri Volkov", "Eun-ji Park",    "Fatou Diallo"};
  const char* companies[] = {"Nordlys Software", "Padaria Lisboa", "Le Quotidien", nullptr,
                             "Hanbit Labs",      "Sahel Solar"};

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

// The badges project with its layout's stored settings for the variable
// data, the static merge and the PDF style replaced.
void storeSettings(const std::string& dir, bool varDataOnly, bool mergeStatic,
                   const std::string& pdfStyle) {
  const std::string path = dir + "/Badges.qxp";
  std::string project = readFile(path);
  const std::string open = "<slug code=\"cDIC\">";
  const std::size_t from = project.find(open) + open.size();
  const std::size_t to = project.find("</slug>", from);
  writeFile(dir + "/meta.b64", project.substr(from, to - from));
  std::string meta = shell("base64 -d '" + dir + "/meta.b64'");
  auto set = [&](const std::string& key, const std::string& value) {
    const std::size_t a = meta.find("<" + key + ">"), b = meta.find("</" + key + ">");
    ASSERT_NE(a, std::string::npos) << key;
    meta.replace(a, b - a, "<" + key + ">" + value);
  };
  set("varDataOnly", varDataOnly ? "1" : "0");
  set("mergeData", mergeStatic ? "1" : "0");
  set("pdfStyle", pdfStyle);
  writeFile(dir + "/meta.xml", meta);
  project.replace(from, to - from, shell("base64 -w0 '" + dir + "/meta.xml'"));
  writeFile(path, project);
}

// The run dialog's options against the settings a project stored: a
// disabled static merge does not act (the static boxes are drawn once, not
// once more from a static PDF laid under a full export) and is stored as
// off; clearing both flags in one command works from any state; what
// changed is said on standard error, and only then.
TEST(RunSettings, OptionsReachEveryStateOfTheDialogAndSaySoWhenStored) {
  struct Case {
    bool varData, merge;  // stored before
    std::string style;    // stored PDF style
    std::vector<std::string> options;
    bool varDataAfter, mergeAfter;
    std::string said;  // the settings line; empty: none
  };
  // clang-format off
  const Case cases[] = {
      {true, true, "Default", {"--no-var-data-only", "--no-merge-static"}, false, false,
       "varDataOnly 1 -> 0, mergeData 1 -> 0"},
      {true, true, "Default", {"--no-merge-static", "--no-var-data-only"}, false, false,
       "varDataOnly 1 -> 0, mergeData 1 -> 0"},
      {true, true, "Default", {"--no-var-data-only"}, false, false,
       "varDataOnly 1 -> 0, mergeData 1 -> 0"},
      {false, true, "Default", {}, false, false, "mergeData 1 -> 0"},
      {false, true, "Default", {"--no-merge-static"}, false, false, "mergeData 1 -> 0"},
      {false, false, "Default", {"--var-data-only", "--merge-static"}, true, true,
       "varDataOnly 0 -> 1, mergeData 0 -> 1"},
      {true, true, "Default", {"--no-merge-static"}, true, false, "mergeData 1 -> 0"},
      {true, true, "Default", {}, true, true, ""},
      {true, false, "", {"--pdf-style", "Default", "--merge-static"}, true, true,
       "pdfStyle (none) -> Default, mergeData 0 -> 1"},
      {true, true, "Default", {"--document"}, true, false,
       "pdfStyle Default -> (none), mergeData 1 -> 0"},
      // The background column: cleared where it is offered; without a PDF
      // style it is offered nowhere, and stays stored for the next PDF run.
      {true, true, "Default", {"--no-background"}, true, true, "background Background -> (none)"},
      {false, false, "", {"--no-background"}, false, false, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& o : c.options) name += o + " ";
    SCOPED_TRACE(std::to_string(c.varData) + std::to_string(c.merge) + " " + c.style + ": " + name);
    const std::string dir = copyExample("badges");
    storeSettings(dir, c.varData, c.merge, c.style);
    std::vector<std::string> args = {"run", dir + "/Badges.qxp", "--range", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = runBrevora(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("disabled"), std::string::npos) << r.err;
    if (c.said.empty()) {
      EXPECT_EQ(r.err.find("settings saved"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(
          r.err.find("brevora run: settings saved to " + dir + "/Badges.qxp: " + c.said + "\n"),
          std::string::npos)
          << r.err;
    }
    auto info = runBrevora({"info", dir + "/Badges.qxp"});
    EXPECT_NE(info.out.find(std::string("varDataOnly       ") + (c.varDataAfter ? "1" : "0")),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find(std::string("mergeData         ") + (c.mergeAfter ? "1" : "0")),
              std::string::npos)
        << info.out;
    // A PDF shows the event's title once: from the page itself, or from the
    // static PDF laid under a variable-data export, never from both.
    const std::string pdf = dir + "/Brevora/Badges_1-1.pdf";
    auto given = [&](const char* o) {
      return std::find(c.options.begin(), c.options.end(), o) != c.options.end();
    };
    if ((!c.style.empty() || given("--pdf-style")) && !given("--document")) {
      const std::string text = pageText(pdf, 1);
      EXPECT_EQ(occurrences(text, "HARBOUR CONF 2027"), c.varDataAfter && !c.mergeAfter ? 0u : 1u)
          << text;
    }
  }
}

}  // namespace
