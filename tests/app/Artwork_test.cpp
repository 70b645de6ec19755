// A design made elsewhere as a PDF, shown page by page behind a layout's
// boxes: the run's output holds each artwork page once, however many pages
// and records show it.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/RunBrevora.h"

using namespace testing_app;
namespace fs = std::filesystem;

namespace {

// Two pages of 500 x 700 points, exported by brevora itself: the artwork.
const char kDesign[] = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<project version="1">
  <layout name="Design" pageWidth="500" pageHeight="700">
    <story id="1"><run size="30">Artwork One</run></story>
    <story id="2"><run size="30">Artwork Two</run></story>
    <spread pages="1">
      <box id="1" kind="none" top="0" left="0" bottom="700" right="500"><background colour="7" /></box>
      <box id="2" kind="text" top="20" left="20" bottom="80" right="480" story="1" />
    </spread>
    <spread pages="1">
      <box id="3" kind="none" top="0" left="0" bottom="700" right="500"><background colour="2" /></box>
      <box id="4" kind="text" top="20" left="20" bottom="80" right="480" story="2" />
    </spread>
  </layout>
</project>
)XML";

// How often the artwork's page is drawn in pdf: its background rectangle
// (500 x 700 points) in any content stream, read from qpdf's QDF form.
int artworkDrawings(const std::string& pdf) {
  const std::string qdf = pdf + ".qdf";
  shell("qpdf --qdf --object-streams=disable '" + pdf + "' '" + qdf + "'");
  const std::string text = readFile(qdf);
  fs::remove(qdf);
  int n = 0;
  for (std::size_t at = text.find("0 0 500 700 re f"); at != std::string::npos;
       at = text.find("0 0 500 700 re f", at + 1))
    ++n;
  return n;
}

TEST(Artwork, APdfPageBehindEveryRecordIsOneFormInTheRunsPdf) {
  const std::string dir = copyExample("letter");
  writeFile(dir + "/Design.qxp", kDesign);
  auto made = runBrevora({"export", dir + "/Design.qxp", "-o", dir + "/artwork.pdf"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The letter gets the artwork's second page behind everything, locked,
  // and a second, smaller copy of it beside the address.
  std::string letter = readFile(dir + "/Letter.qxp");
  const std::string spread = "<spread pages=\"1\">";
  const std::size_t at = letter.find(spread);
  ASSERT_NE(at, std::string::npos);
  letter.insert(at + spread.size(),
                "\n<box id=\"90\" kind=\"picture\" top=\"0\" left=\"0\" bottom=\"841.89\" "
                "right=\"595.28\" locked=\"1\"><picture path=\"artwork.pdf\" page=\"2\" "
                "fit=\"1\" /></box>"
                "\n<box id=\"91\" kind=\"picture\" top=\"120\" left=\"350\" bottom=\"190\" "
                "right=\"400\"><picture path=\"artwork.pdf\" page=\"2\" fit=\"2\" /></box>");
  writeFile(dir + "/Letter.qxp", letter);
  std::string csv = "Title;Name;Company;Street;ZIP;City;Country\n";
  for (int i = 1; i <= 100; ++i) csv += "Frau;Person " + std::to_string(i) + ";;Weg 1;1;Ort;D\n";
  writeFile(dir + "/hundred.csv", csv);

  auto run = runBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/hundred.csv", "--pdf-style",
                         "Default", "--jobs", "1", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string pdf = dir + "/Brevora/Letter_1-100.pdf";
  ASSERT_TRUE(qpdfCheck(pdf));
  ASSERT_EQ(pages(pdf), 100);
  const std::string last = pageText(pdf, 100);
  EXPECT_NE(last.find("Artwork Two"), std::string::npos) << last;
  EXPECT_NE(last.find("Person 100"), std::string::npos) << last;
  EXPECT_EQ(last.find("Artwork One"), std::string::npos) << last;
  // Drawn on every page by two boxes, written once.
  EXPECT_EQ(artworkDrawings(pdf), 1);

  // One PDF a record: each holds the artwork page once.
  auto split = runBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/hundred.csv", "--range",
                           "1-3", "--pdf-style", "Default", "--split", "1", "--yes"});
  ASSERT_EQ(split.status, 0) << split.err;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir + "/Brevora")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Letter_", 0) != 0 || name == "Letter_1-100.pdf") continue;
    SCOPED_TRACE(name);
    ++files;
    EXPECT_EQ(artworkDrawings(e.path().string()), 1);
  }
  EXPECT_EQ(files, 3);

  // A page the artwork does not have: the box cannot be drawn, and the
  // preview and the check say which page of how many.
  // (The project as written above: the runs have saved their settings since.)
  const std::string second = "page=\"2\" fit=\"2\"";
  ASSERT_NE(letter.find(second), std::string::npos);
  letter.replace(letter.find(second), second.size(), "page=\"3\" fit=\"2\"");
  writeFile(dir + "/Letter.qxp", letter);
  const std::string why = "artwork.pdf cannot be decoded (page 3 of 2: the PDF has only 2 pages)";
  auto preview =
      runBrevora({"preview", dir + "/Letter.qxp", "--record", "1", "--pdf", dir + "/one.pdf"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.err.find("brevora preview: warning: box #91 on page 1: picture "),
            std::string::npos)
      << preview.err;
  EXPECT_NE(preview.err.find(why), std::string::npos) << preview.err;
  EXPECT_TRUE(qpdfCheck(dir + "/one.pdf"));
  auto check = runBrevora({"check", dir + "/Letter.qxp"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("box #91 on page 1: picture "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find(why), std::string::npos) << check.out;
}

}  // namespace
