// A value too long for the layout's text (the host holds at most 16 Mi
// UTF-16 units a layout) is left out of its box: the run says so, once for
// each record and column, and the other values are merged as usual.

#include <gtest/gtest.h>

#include <string>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

TEST(LongValues, ARunNamesEachRecordAndColumnItLeftOut) {
  const std::string dir = copyExample("letter");
  const std::string huge(std::size_t(16) << 20, 'x');  // 16 MiB
  writeFile(dir + "/long.csv",
            "Title;Name;Company;Street;ZIP;City;Country\n"
            "Herr;Anton Alpha;;A-Weg 1;10115;Berlin;\n"
            "Frau;" +
                huge +
                ";Beta GmbH;B-Weg 2;10115;Berlin;\n"
                "Herr;Carl Gamma;;" +
                huge + ";10115;Berlin;\n");
  for (const char* output : {"--pdf-style", "--document"}) {
    SCOPED_TRACE(output);
    std::vector<std::string> args = {"run", dir + "/Letter.qxp", "--data", dir + "/long.csv",
                                     output};
    if (std::string(output) == "--pdf-style") args.push_back("Default");
    auto r = runBrevora(args);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const std::string said =
        "brevora run: Record 2: the value of the column Name (16777216 characters) does not "
        "fit into the layout's text and was left out.\n"
        "brevora run: Record 3: the value of the column Street (16777216 characters) does not "
        "fit into the layout's text and was left out.\n";
    EXPECT_EQ(r.err.substr(0, said.size()), said) << r.err.substr(0, 2000);
    // Once each: the letter shows the name in its address and its salutation.
    EXPECT_EQ(r.err.find("Record 2", said.size()), std::string::npos) << r.err.substr(0, 2000);
  }
  // check finds them before a run, per record and column.
  auto c = runBrevora({"check", dir + "/Letter.qxp", "--data", dir + "/long.csv"});
  EXPECT_EQ(c.status, 1) << c.err.substr(0, 2000);
  for (const char* said : {"record 2: the value of column 'Name' (16777216 characters)",
                           "record 3: the value of column 'Street' (16777216 characters)"})
    EXPECT_NE(c.out.find(said), std::string::npos) << c.out.substr(0, 2000);
  const std::string pdf = dir + "/Brevora/Letter_1-3.pdf";
  const std::string page2 = pageText(pdf, 2);
  EXPECT_NE(page2.find("Frau\nBeta GmbH\nB-Weg 2\n10115 Berlin"), std::string::npos) << page2;
  EXPECT_EQ(page2.find("xxxx"), std::string::npos);
}

}  // namespace
