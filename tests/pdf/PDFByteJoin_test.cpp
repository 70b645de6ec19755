// The byte-level join on real files (cairo's, our writer's, a file with an
// appended update) against the join of the object graphs.

#include "pdf/PDFByteJoin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Corpus.h"
#include "pdf/BVPDFDoc.h"
#include "pdf/PDFUpdate.h"
#include "pdf/PdfTestUtil.h"

namespace fs = std::filesystem;
using namespace pdftest;

namespace {

std::string workDir() { return testWorkDir("pdfbytejoin"); }

std::string at(const std::string& name) { return (fs::path(workDir()) / name).string(); }

void editInfo(BVPDFDict& info) {
  info.setObject(nullptr, "Part");
  info.setTitle("Joined \xC3\xA9t\xC3\xA9");
}

std::string withInfo(std::vector<std::string> objs) {
  objs.push_back("<< /Producer (test) /Part (1) >>");
  return makePdf(objs, 1, int(objs.size()));
}

}  // namespace

TEST(ByteJoin, GivesThePagesOfTheGraphJoin) {
  // Parts as runs make them: cairo's export with an update appended, our
  // writer's file (indirect arrays), and a plain cairo file.
  makeCairoDoc(at("a.pdf"), 3, false, "Alpha");
  makeCairoDoc(at("b.pdf"), 2, false, "Beta");
  makeCairoDoc(at("c.pdf"), 1, false, "Gamma");
  ASSERT_EQ(appendLastPageDrop(at("a.pdf"), at("a1.pdf"),
                               [](BVPDFDict& info) {
                                 info.setObject(BVPDFString::stringWithString("x"), "Part");
                               }),
            AppendedUpdate::kWritten);
  ASSERT_TRUE(BVPDFDoc::pdfDocWithPath(at("b.pdf"))->writeToFile(at("b1.pdf")));
  const std::vector<std::string> paths = {at("a1.pdf"), at("b1.pdf"), at("c.pdf")};

  std::vector<std::unique_ptr<PDFJoinSource>> sources;
  std::vector<const PDFJoinSource*> order;
  for (const std::string& p : paths) {
    std::string why;
    sources.push_back(PDFJoinSource::open(p, &why));
    ASSERT_TRUE(sources.back()) << p << ": " << why;
    order.push_back(sources.back().get());
  }
  EXPECT_EQ(sources[0]->pageCount(), 2u);
  std::int64_t pages = 0;
  std::string why;
  ASSERT_EQ(joinPagesAtByteLevel(order, at("bytes.pdf"), editInfo, &pages, &why),
            ByteJoin::kWritten)
      << why;
  EXPECT_EQ(pages, 5);

  std::vector<std::unique_ptr<BVPDFDoc>> docs;
  for (const std::string& p : paths) docs.push_back(BVPDFDoc::pdfDocWithPath(p));
  for (std::size_t i = 1; i < docs.size(); ++i) docs[0]->appendPagesOf(*docs[i]);
  editInfo(*docs[0]->info());
  ASSERT_TRUE(docs[0]->writeToFile(at("graph.pdf")));

  EXPECT_EQ(qpdfCheck(at("bytes.pdf")), 0);
  EXPECT_EQ(pageCount(at("bytes.pdf")), 5);
  EXPECT_EQ(pageTexts(at("bytes.pdf")), pageTexts(at("graph.pdf")));
  auto joined = BVPDFDoc::pdfDocWithPath(at("bytes.pdf"));
  ASSERT_TRUE(joined->info());
  for (const char* key : {"Title", "Producer", "CreationDate"}) {
    SCOPED_TRACE(key);
    auto a = joined->info()->objectForKeyedSubscript(key);
    auto b = docs[0]->info()->objectForKeyedSubscript(key);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pdfData(), b->pdfData());
  }
  EXPECT_FALSE(joined->info()->objectForKeyedSubscript("Part"));
}

TEST(ByteJoin, OtherShapesAreRefusedAndNothingIsWritten) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
  const std::string pages = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"root with a media box",
       withInfo({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 9 9] >>",
                 page, page})},
      {"root with resources",
       withInfo({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << >> >>", page,
                 page})},
      {"info with a reference",
       makePdf({catalog, pages, page, page, "<< /Producer 3 0 R >>"}, 1, 5)},
      {"catalog with outlines",
       withInfo({"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>", pages, page, page})},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    writeFile(at("refused.pdf"), r.bytes);
    std::string why;
    EXPECT_FALSE(PDFJoinSource::open(at("refused.pdf"), &why));
    EXPECT_FALSE(why.empty());
  }
  for (const auto& f : corpus(at("corpus"))) {
    SCOPED_TRACE(f.name);
    const bool plain = f.name == "cairo" || f.name == "linearized" || f.name == "jpeg";
    EXPECT_EQ(bool(PDFJoinSource::open(f.path)), plain);
  }

  // A content stream that is not where the table says shows only while
  // copying: nothing is written.
  std::string damaged = withInfo({catalog, pages, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                                  page, streamObj("", "BT ET")});
  damaged.replace(damaged.find("5 0 obj"), 7, "9 0 obj");
  writeFile(at("damaged.pdf"), damaged);
  auto source = PDFJoinSource::open(at("damaged.pdf"));
  ASSERT_TRUE(source);
  std::string why;
  EXPECT_EQ(joinPagesAtByteLevel({source.get()}, at("damaged-out.pdf"), editInfo, nullptr, &why),
            ByteJoin::kNotPlain);
  EXPECT_NE(why.find("object 5"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(at("damaged-out.pdf")));
  // A result that cannot be written fails.
  writeFile(at("good.pdf"), withInfo({catalog, pages, page, page}));
  auto good = PDFJoinSource::open(at("good.pdf"));
  ASSERT_TRUE(good);
  EXPECT_EQ(joinPagesAtByteLevel({good.get()}, at("no/such/folder.pdf"), editInfo),
            ByteJoin::kFailed);
}
