// End-to-end tests of brevora run --split and --name on a copy of the
// badges example with ten records: the files, their pages, names, titles
// and backgrounds, read back with qpdf, pdfinfo and pdftotext.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace fs = std::filesystem;

namespace {

std::string title(const std::string& pdf) {
  std::string t = shell("pdfinfo '" + pdf + "' 2>/dev/null | sed -n 's/^Title: *//p'");
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The badges example with ten attendees: two named Ada, one "../x", one
// "-rf"; speakers (records 1, 4, 7, 10) print on the speaker background,
// record 5 on the press background.
std::string badgesWithTenRecords() {
  const std::string dir = copyExample("badges");
  const char* first[] = {"Ada", "Bruno", "Ada", "../x", "-rf", "Fatou", "Gil", "Hana", "Ivo", "Jo"};
  std::string csv = "First;Last;Company;Type;BGTrack;Photo;QRContact;Background\n";
  for (int i = 0; i < 10; ++i) {
    const bool speaker = i % 3 == 0;
    csv += std::string(first[i]) + ";Last" + std::to_string(i + 1) + ";Co;" +
           (speaker  ? "S"
            : i == 4 ? "P"
                     : "A") +
           ";Expo;photos/ada.png;contact-" + std::to_string(i + 1) + ";" +
           (speaker  ? "backgrounds/speaker.pdf"
            : i == 4 ? "backgrounds/press.pdf"
                     : "") +
           "\n";
  }
  writeFile(dir + "/ten.csv", csv);
  return dir;
}

}  // namespace

TEST(Split, OneFilePerRecordNamedFromTheDataMadeSafeAndUnique) {
  const std::string dir = badgesWithTenRecords();
  auto r = runBrevora({"run", dir + "/Badges.qxp", "--data", dir + "/ten.csv", "--split", "1",
                       "--name", "<<First>>", "--yes", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = dir + "/Brevora/";
  EXPECT_EQ(filesIn(out),
            (std::set<std::string>{"Ada.pdf", "Ada (2).pdf", "Bruno.pdf", "_x.pdf", "rf.pdf",
                                   "Fatou.pdf", "Gil.pdf", "Hana.pdf", "Ivo.pdf", "Jo.pdf"}));
  EXPECT_NE(r.out.find("\"files\":[{\"path\":\"" + out +
                       "Ada.pdf\",\"pages\":1,\"records\":[1]},"
                       "{\"path\":\"" +
                       out +
                       "Bruno.pdf\",\"pages\":1,\"records\":[2]},"
                       "{\"path\":\"" +
                       out + "Ada (2).pdf\",\"pages\":1,\"records\":[3]},"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir + "/x.pdf"));
  // The badge prints its role, and the background under it prints it again.
  struct Expect {
    const char* file;
    const char* name;
    std::size_t speaker, press;  // how often the page says SPEAKER and PRESS
  } expected[] = {
      {"Ada.pdf", "Ada Last1", 2, 0}, {"Bruno.pdf", "Bruno Last2", 0, 0},
      {"_x.pdf", "../x Last4", 2, 0}, {"rf.pdf", "-rf Last5", 0, 2},
      {"Jo.pdf", "Jo Last10", 2, 0},
  };
  auto count = [](const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      ++n;
    return n;
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.file);
    const std::string pdf = out + e.file;
    ASSERT_TRUE(qpdfCheck(pdf));
    EXPECT_EQ(pages(pdf), 1);
    EXPECT_EQ(title(pdf), fs::path(e.file).stem().string());
    const std::string text = pageText(pdf, 1);
    EXPECT_NE(text.find(e.name), std::string::npos) << text;
    EXPECT_EQ(count(text, "SPEAKER"), e.speaker) << text;
    EXPECT_EQ(count(text, "PRESS"), e.press) << text;
  }
}

TEST(Split, PartsOfThreeCopiesKeepTheRunsNamesAndPages) {
  const std::string dir = badgesWithTenRecords();
  auto r =
      runBrevora({"run", dir + "/Badges.qxp", "--data", dir + "/ten.csv", "--split", "3", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = dir + "/Brevora/";
  EXPECT_EQ(r.out, out + "Badges_1-3.pdf\n" + out + "Badges_4-6.pdf\n" + out + "Badges_7-9.pdf\n" +
                       out + "Badges_10-10.pdf\n");
  EXPECT_EQ(filesIn(out).size(), 4u);  // and no file for the whole run
  const int expectedPages[] = {3, 3, 3, 1};
  const char* names[] = {"Badges_1-3", "Badges_4-6", "Badges_7-9", "Badges_10-10"};
  for (int i = 0; i < 4; ++i) {
    const std::string pdf = out + names[i] + ".pdf";
    SCOPED_TRACE(pdf);
    ASSERT_TRUE(qpdfCheck(pdf));
    EXPECT_EQ(pages(pdf), expectedPages[i]);
    EXPECT_EQ(title(pdf), names[i]);
  }
  // Record 4 (a speaker) is the first page of the second file, record 5
  // (press) its second: each on its own background.
  EXPECT_NE(pageText(out + "Badges_4-6.pdf", 1).find("SPEAKER"), std::string::npos);
  EXPECT_NE(pageText(out + "Badges_4-6.pdf", 2).find("PRESS"), std::string::npos);
  EXPECT_NE(pageText(out + "Badges_4-6.pdf", 2).find("-rf Last5"), std::string::npos);
  EXPECT_NE(pageText(out + "Badges_10-10.pdf", 1).find("Jo Last10"), std::string::npos);

  auto bad = runBrevora({"run", dir + "/Badges.qxp", "--name", "<<First>>"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--name needs --split N"), std::string::npos) << bad.err;
  auto zero = runBrevora({"run", dir + "/Badges.qxp", "--split", "0"});
  EXPECT_EQ(zero.status, 2);
}

TEST(Split, EveryPartHasTheStaticUnderlay) {
  const std::string dir = copyExample("letter");
  auto r = runBrevora(
      {"run", dir + "/Letter.qxp", "--var-data-only", "--merge-static", "--split", "7", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = dir + "/Brevora/";
  EXPECT_EQ(filesIn(out),
            (std::set<std::string>{"Letter_1-7.pdf", "Letter_8-14.pdf", "Letter_15-20.pdf"}));
  for (const char* name : {"Letter_1-7.pdf", "Letter_15-20.pdf"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(qpdfCheck(out + name));
    // The sender's address is a static box: it comes from the underlay.
    const int last = pages(out + name);
    EXPECT_NE(pageText(out + name, last).find("20457 Hamburg"), std::string::npos);
    EXPECT_NE(pageText(out + name, last).find("Dear "), std::string::npos);
  }
}
