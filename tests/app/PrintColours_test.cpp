// End-to-end tests of the print colours: exported files read back with
// Ghostscript's inkcov and tiffsep devices (through brevora pdf inks) and
// qpdf.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// A one-page project: a text box with black text and, when spot is set, a
// box filled with a spot colour instead of the text.
std::string project(const std::string& black, bool spot) {
  std::string s =
      "<project version=\"1\">\n"
      "  <outputStyle name=\"Default\" kind=\"pdf\"><PDFSettings><PageOptions>"
      "<IncludeBlankPages>1</IncludeBlankPages></PageOptions></PDFSettings></outputStyle>\n"
      "  <layout name=\"L\" pageWidth=\"200\" pageHeight=\"200\">\n"
      "    <colour id=\"2\" name=\"Black\" red=\"0\" green=\"0\" blue=\"0\" " +
      black +
      " />\n"
      "    <colour id=\"20\" name=\"Signal Gold\" model=\"spot\" labL=\"75\" labA=\"5\" "
      "labB=\"60\" />\n"
      "    <story id=\"1\"" +
      std::string(spot ? " detached=\"1\"" : "") +
      "><run size=\"24\">Black text only</run></story>\n"
      "    <spread pages=\"1\">\n";
  if (spot)
    s += "      <box id=\"2\" kind=\"none\" top=\"20\" left=\"20\" bottom=\"180\" right=\"180\">"
         "<background colour=\"20\" shade=\"0.5\" opacity=\"1\" /></box>\n";
  else
    s += "      <box id=\"1\" kind=\"text\" top=\"20\" left=\"20\" bottom=\"180\" right=\"180\" "
         "story=\"1\" />\n";
  return s + "    </spread>\n  </layout>\n</project>\n";
}

// The coverage per separation of page 1 as brevora pdf inks --json tells it.
std::map<std::string, double> inksOfFirstPage(const std::string& pdf) {
  RunResult r = runBrevora({"pdf", "inks", pdf, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, double> inks;
  const std::string first = r.out.substr(0, r.out.find("}}"));
  std::regex entry("\"([^\"]+)\": ([0-9.]+)");
  for (auto it = std::sregex_iterator(first.begin(), first.end(), entry);
       it != std::sregex_iterator(); ++it)
    inks[(*it)[1]] = std::stod((*it)[2]);
  return inks;
}

std::string exportProject(const std::string& dir, const std::string& text) {
  writeFile(dir + "/p.qxp", text);
  RunResult r = runBrevora({"export", dir + "/p.qxp", "-o", dir + "/p.pdf"});
  EXPECT_EQ(r.status, 0) << r.err;
  return dir + "/p.pdf";
}

}  // namespace

TEST(PrintColours, BlackTextPrintsOnTheBlackPlateOnly) {
  const std::string dir = makeTempDir();
  const std::string pdf = exportProject(
      dir, project("model=\"cmyk\" cyan=\"0\" magenta=\"0\" yellow=\"0\" black=\"100\"", false));
  EXPECT_TRUE(qpdfCheck(pdf));
  int status = -1;
  const std::string inkcov = shell("gs -q -dSAFER -o - -sDEVICE=inkcov '" + pdf + "'", &status);
  ASSERT_EQ(status, 0);
  double c = -1, m = -1, y = -1, k = -1;
  ASSERT_EQ(std::sscanf(inkcov.c_str(), "%lf %lf %lf %lf", &c, &m, &y, &k), 4) << inkcov;
  EXPECT_EQ(c, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(y, 0);
  EXPECT_GT(k, 0);
  EXPECT_NE(
      shell("qpdf --qdf --object-streams=disable '" + pdf + "' - | grep -a -c ' k$\\|0 0 0 1 k'"),
      "0\n");
}

TEST(PrintColours, ASpotColourPrintsOnItsOwnPlateAndSurvivesARoundTrip) {
  const std::string dir = makeTempDir();
  const std::string pdf = exportProject(dir, project("", true));
  EXPECT_TRUE(qpdfCheck(pdf));
  auto inks = inksOfFirstPage(pdf);
  ASSERT_TRUE(inks.count("Signal Gold")) << readFile(pdf).size();
  EXPECT_GT(inks["Signal Gold"], 10);
  for (const char* process : {"Cyan", "Magenta", "Yellow", "Black"}) EXPECT_EQ(inks[process], 0);

  RunResult r = runBrevora({"pdf", "roundtrip", pdf, "-o", dir + "/again.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(qpdfCheck(dir + "/again.pdf"));
  EXPECT_EQ(inksOfFirstPage(dir + "/again.pdf"), inks);
  const std::string json = shell("qpdf --json '" + dir + "/again.pdf'");
  EXPECT_NE(json.find("/Separation"), std::string::npos);
  EXPECT_NE(json.find("/Signal Gold"), std::string::npos);
  EXPECT_NE(json.find("/Lab"), std::string::npos);
}

TEST(PrintColours, TheLetterPrintsItsColoursOnTheirPlates) {
  const std::string dir = copyExample("letter");
  RunResult r = runBrevora({"run", dir + "/Letter.qxp", "--yes", "--range", "1-2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = dir + "/Brevora/Letter_1-2.pdf";
  EXPECT_TRUE(qpdfCheck(pdf));
  auto inks = inksOfFirstPage(pdf);
  EXPECT_GT(inks["Harbour Blue"], 1);  // the colour band
  EXPECT_GT(inks["Black"], 0.5);       // the text
  const std::string qdf = shell("qpdf --qdf --object-streams=disable '" + pdf + "' -");
  // The return address in the Brand colour, as DeviceCMYK.
  EXPECT_NE(qdf.find("0.88 0.35 0.2 0.15 k"), std::string::npos);
  // No text or fill of a defined colour is left in RGB (the logo is a picture).
  EXPECT_EQ(qdf.find(" rg"), std::string::npos);
}

TEST(PrintColours, AnRGBProjectIsExportedAsTheHostWroteIt) {
  const std::string dir = makeTempDir();
  std::string text = project("", false);
  const std::size_t spot = text.find("    <colour id=\"20\"");
  text.erase(spot, text.find('\n', spot) + 1 - spot);
  const std::string pdf = exportProject(dir, text);
  // The rewrite would have written the file again, with a header comment
  // of its own writer; the host's file keeps its own and its RGB operators.
  const std::string bytes = readFile(pdf);
  EXPECT_EQ(bytes.compare(0, 14, "%PDF-1.5\n%\xb5\xed\xae\xfb"), 0);
  const std::string qdf = shell("qpdf --qdf --object-streams=disable '" + pdf + "' -");
  EXPECT_NE(qdf.find("0 0 0 rg"), std::string::npos);
  EXPECT_EQ(qdf.find(" k\n"), std::string::npos);
}
