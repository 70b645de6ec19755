// A SQLite file as a layout's data, end to end: pictures held as blobs fill
// the picture boxes tagged with their column, as the picture files of the
// delimited data do.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using testing_app::copyExample;
using testing_app::qpdfCheck;
using testing_app::runBrevora;
using testing_app::shell;

namespace {

// The images of a PDF as pdfimages lists them: page, width, height and
// colour of each, without the object numbers.
std::vector<std::string> imagesOf(const std::string& pdf) {
  std::istringstream list(shell("pdfimages -list '" + pdf + "'"));
  std::vector<std::string> images;
  std::string line;
  for (int n = 0; std::getline(list, line); ++n) {
    if (n < 2) continue;  // the heading and its rule
    std::istringstream fields(line);
    std::string page, num, type, width, height, color;
    fields >> page >> num >> type >> width >> height >> color;
    images.push_back(page + " " + type + " " + width + "x" + height + " " + color);
  }
  return images;
}

TEST(DataSqlite, BlobPicturesFillTheTaggedPictureBoxes) {
  if (shell("command -v sqlite3").empty())
    GTEST_SKIP() << "the sqlite3 program is not installed (Debian package sqlite3)";
  const std::string dir = copyExample("badges");
  // The badges' table with each photo held in the database itself.
  int status = 0;
  const std::string made =
      shell("cd '" + dir +
                "' && sqlite3 badges.db '.mode csv' '.separator ;' '.import badges.csv staging' "
                "'CREATE TABLE badges AS SELECT First, Last, Company, Type, BGTrack, "
                "readfile(Photo) AS Photo, QRContact, Background FROM staging' "
                "'DROP TABLE staging' 2>&1",
            &status);
  ASSERT_EQ(status, 0) << made;
  const std::string pdf = dir + "/Brevora/Badges_1-6.pdf";

  auto fromFiles = runBrevora({"run", dir + "/Badges.qxp", "--data", dir + "/badges.csv"});
  ASSERT_EQ(fromFiles.status, 0) << fromFiles.err;
  const std::vector<std::string> expected = imagesOf(pdf);
  ASSERT_GE(expected.size(), 6u);

  auto fromBlobs = runBrevora({"run", dir + "/Badges.qxp", "--data", dir + "/badges.db"});
  ASSERT_EQ(fromBlobs.status, 0) << fromBlobs.err;
  ASSERT_TRUE(qpdfCheck(pdf));
  EXPECT_EQ(imagesOf(pdf), expected);
  // No missing-picture report: every blob was a picture.
  EXPECT_EQ(fromBlobs.err.find("missing"), std::string::npos) << fromBlobs.err;
}

}  // namespace
