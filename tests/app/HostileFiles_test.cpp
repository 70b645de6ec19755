// End-to-end tests of the program on hostile files a customer may send:
// metadata nested beyond all reason, and PDF streams that inflate to far
// more than their file holds. Every command fails cleanly or works; none
// crashes, and a failed one leaves no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/RunBrevora.h"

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
  const std::string again = letterWithLayoutMetadata("<Brevora><extra>" + deep + "</extra></Brevora>");
  auto removed = runBrevora({"remove-metadata", again, "--yes"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  const std::string saved = readFile(again);
  EXPECT_LT(saved.size(), 100000u);
  EXPECT_NE(saved.find(">PEJyZXZvcmEvPgA=<"), std::string::npos);  // "<Brevora/>" NUL
  EXPECT_EQ(runBrevora({"info", again}).status, 0);
}
