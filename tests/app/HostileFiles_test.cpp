// End-to-end tests of the program on hostile files a customer may send:
// metadata nested beyond all reason, and PDF streams that inflate to far
// more than their file holds. Every command fails cleanly or works; none
// crashes, and a failed one leaves no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/RunBrevora.h"
#include "pdf/PdfTestUtil.h"

using namespace testing_app;

namespace {

std::string base64(const std::string& bytes) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/bytes", bytes);
  return shell("base64 -w0 '" + dir + "/bytes'");
}

// The letter example with the layout's metadata replaced by `xml` (and its NUL).
std::string letterWithLayoutMetadata(const std::string& xml) {
  const std::string project = copyExample("letter") + "/Letter.qxp";
  std::string text = readFile(project);
  const std::regex layoutSlug(R"((<layout [^>]*>[^]*?<slug code="cDIC">)[^<]*(</slug>))");
  text = std::regex_replace(text, layoutSlug, "$1" + base64(xml + '\0') + "$2",
                            std::regex_constants::format_first_only);
  writeFile(project, text);
  return project;
}

// A one-page PDF whose image stream is `decoded` zero bytes as Flate data
// (about a thousandth of that in the file).
std::string pdfWithBomb(size_t decoded) {
  return pdftest::makePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
       "/Resources << /XObject << /Im 5 0 R >> >> >>",
       pdftest::streamObj("", "0 0 1 rg 0 0 100 100 re f /Im Do"),
       pdftest::streamObj("/Type /XObject /Subtype /Image /Width 16384 /Height " +
                              std::to_string(decoded / 16384) +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                          pdftest::deflatedRepeats(decoded))});
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// 300 MiB from about 300 KB: beyond the limit of 256 MiB per stream.
constexpr size_t kBombBytes = size_t{300} << 20;

}  // namespace

TEST(HostileFiles, DeeplyNestedMetadataReadsAsEmptyAndCanBeRemoved) {
  // 100,000 elements in one another: close to a megabyte of project.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  const std::string project = letterWithLayoutMetadata(
      "<Brevora><path>elsewhere.csv</path><pdfStyle>Default</pdfStyle><extra>" + deep +
      "</extra></Brevora>");
  const std::string folder = std::filesystem::path(project).parent_path().string();
  ASSERT_GT(readFile(project).size(), 900000u);

  auto info = runBrevora({"info", project});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.find("elsewhere.csv"), std::string::npos) << info.out;  // read as empty

  auto run = runBrevora({"run", project, "--data", folder + "/addresses.csv", "--pdf-style",
                         "Default", "--range", "1-2", "--yes"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(pages(folder + "/Brevora/Letter_1-2.pdf"), 2);

  // The run stored its settings over the unreadable block; remove-metadata
  // clears whatever is there.
  const std::string again =
      letterWithLayoutMetadata("<Brevora><extra>" + deep + "</extra></Brevora>");
  auto removed = runBrevora({"remove-metadata", again, "--yes"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  const std::string saved = readFile(again);
  EXPECT_LT(saved.size(), 100000u);
  EXPECT_NE(saved.find(">PEJyZXZvcmEvPgA=<"), std::string::npos);  // "<Brevora/>" NUL
  EXPECT_EQ(runBrevora({"info", again}).status, 0);
}

TEST(HostileFiles, PdfCommandsRefuseAStreamThatInflatesBeyondTheLimit) {
  const std::string dir = makeTempDir();
  const std::string bomb = dir + "/bomb.pdf";
  writeFile(bomb, pdfWithBomb(kBombBytes));
  ASSERT_LT(readFile(bomb).size(), 400000u);
  writeFile(dir + "/plain.pdf", pdftest::simplePdf(2));
  writeFile(dir + "/list.txt", bomb + "\n" + bomb + "\n");
  const std::string out = dir + "/out.pdf";
  const std::vector<std::vector<std::string>> commands = {
      {"pdf", "roundtrip", bomb, "-o", out},
      {"pdf", "underlay", bomb, dir + "/plain.pdf", "-o", out},
      {"pdf", "backgrounds", dir + "/plain.pdf", "--list", dir + "/list.txt", "-o", out},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1]);
    auto r = runBrevora(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bomb.pdf: object 5 decodes to more than 256 MiB (the limit per stream)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Below the limit the same file is read and written.
  writeFile(bomb, pdfWithBomb(size_t{200} << 20));
  auto r = runBrevora({"pdf", "roundtrip", bomb, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(qpdfCheck(out));
}

TEST(HostileFiles, RunFailsOnABackgroundThatInflatesBeyondTheLimit) {
  const std::string dir = copyExample("badges");
  writeFile(dir + "/backgrounds/press.pdf", pdfWithBomb(kBombBytes));
  auto r = runBrevora({"run", dir + "/Badges.qxp", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("press.pdf: object 5 decodes to more than 256 MiB"), std::string::npos)
      << r.err;
  // No result, and nothing half made beside it.
  EXPECT_EQ(filesIn(dir + "/Brevora"), std::vector<std::string>{});
}
