// End-to-end tests of barcode columns: a layout with one picture box per
// barcode kind, drawn by brevora preview --record and read back with
// zbarimg, and refused values reported by brevora check.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

const std::vector<std::string> kKinds = {"EAN13", "EAN8",       "UPCA",   "Code128", "Code39",
                                         "ITF14", "DataMatrix", "PDF417", "Aztec"};

// A page with a 3 x 3 grid of picture boxes, box i + 1 tagged with kind i.
std::string makeCodesProject(const std::string& dir) {
  std::string boxes;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const int top = 40 + int(i / 3) * 260, left = 20 + int(i % 3) * 190;
    boxes += "<box id=\"" + std::to_string(i + 1) + "\" kind=\"picture\" top=\"" +
             std::to_string(top) + "\" left=\"" + std::to_string(left) + "\" bottom=\"" +
             std::to_string(top + 180) + "\" right=\"" + std::to_string(left + 180) + "\"/>\n";
  }
  const std::string project = dir + "/Codes.qxp";
  writeFile(project,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"1\">\n"
            "<outputStyle name=\"Default\" kind=\"pdf\"><PDFSettings><PageOptions>"
            "<IncludeBlankPages>1</IncludeBlankPages></PageOptions></PDFSettings></outputStyle>\n"
            "<layout name=\"Codes\" pageWidth=\"595\" pageHeight=\"842\"><spread pages=\"1\">\n" +
                boxes + "</spread></layout>\n</project>\n");
  // Record 1: a valid value of each kind; record 2: one each refuses.
  writeFile(dir + "/codes.csv",
            "EAN13;EAN8;UPCA;Code128;Code39;ITF14;DataMatrix;PDF417;Aztec\n"
            "400638133393;12345670;03600029145;Brevora-128;CODE-39;12345678901231;"
            "Data Matrix;PDF 417;Aztec\n"
            "4006381333932;1234;036000291453;\xE6\x97\xA5;a_b;12345678901232;" +
                std::string(4000, 'A') + ";" + std::string(3000, '7') + ";" +
                std::string(5000, 'A') + "\n");
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    auto r = runBrevora({"tag", project, "--boxes", std::to_string(i + 1), "--column", kKinds[i],
                         "--data", dir + "/codes.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  return project;
}

}  // namespace

TEST(Barcodes, ValidValuesAreDrawnAndDecodeBack) {
  const std::string dir = makeTempDir();
  const std::string project = makeCodesProject(dir);
  const std::string png = dir + "/codes.png";
  auto r = runBrevora({"preview", project, "--record", "1", "--data", dir + "/codes.csv", "--zoom",
                       "200%", "--png", png});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string decoded = shell("zbarimg -q -Supca.enable '" + png + "' 2>/dev/null");
  // The check digits are added where the value left them out. zbarimg
  // reads no Data Matrix, PDF417 or Aztec symbols: dmtxread reads the Data
  // Matrix; the other two are checked as made pictures by the merge tests.
  for (const char* symbol :
       {"EAN-13:4006381333931\n", "EAN-8:12345670\n", "UPC-A:036000291452\n",
        "CODE-128:Brevora-128\n", "CODE-39:CODE-39\n", "I2/5:12345678901231\n"})
    EXPECT_NE(decoded.find(symbol), std::string::npos) << symbol << "\n" << decoded;
  EXPECT_EQ(shell("dmtxread -N1 '" + png + "' 2>/dev/null"), "Data Matrix");
}

TEST(Barcodes, RefusedValuesAreReportedByCheckWithTheirReason) {
  const std::string dir = makeTempDir();
  const std::string project = makeCodesProject(dir);
  auto r = runBrevora({"check", project, "--data", dir + "/codes.csv", "--range", "1-2", "--json"});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\"problems\":9,"), std::string::npos) << r.out.substr(0, 300);
  // Every kind refuses its value of record 2, none of record 1.
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    EXPECT_NE(r.out.find("{\"record\":2,\"box\":" + std::to_string(i + 1) +
                         ",\"frame\":1,\"page\":2,\"column\":\"" + kKinds[i] + "\""),
              std::string::npos)
        << kKinds[i];
  EXPECT_NE(r.out.find("\"error\":\"wrong check digit 2, expected 1\""), std::string::npos);
}
