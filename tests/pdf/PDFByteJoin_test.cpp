// The byte-level join on real files (cairo's, our writer's, a file with an
// appended update) against the join of the object graphs.

#include "pdf/PDFByteJoin.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "Corpus.h"
#include "pdf/BVPDFDoc.h"
#include "pdf/PDFUpdate.h"
#include "pdf/PdfTestUtil.h"

namespace fs = std::filesystem;
using namespace pdftest;

namespace {

std::string workDir() { return testWorkDir("pdfbytejoin"); }

std::string at(const std::string& name) { return (fs::path(workDir()) / name).string(); }

// Both joins get this same edit, so their info dictionaries can be compared. Setting a null object
// takes the Part entry out, and the accented letters in the title would show a change of encoding
// on one of the paths.
void editInfo(BVPDFDict& info) {
  info.setObject(nullptr, "Part");
  info.setTitle("Joined \xC3\xA9t\xC3\xA9");
}

// The info dictionary goes in last, so after the push the size of the list is also its object
// number: with four objects passed in, it becomes object 5. The 1 is the catalog's number, so
// callers must put the catalog first.
std::string withInfo(std::vector<std::string> objs) {
  objs.push_back("<< /Producer (test) /Part (1) >>");
  return makePdf(objs, 1, int(objs.size()));
}

// A part as a run's worker writes it: pages showing one picture (the same
// pixels under the same unique id in every part), a heading in a bold font
// the same in every part, and a line of its own.
void makePart(const std::string& path, int pages, const std::string& line) {
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 300, 200);
  cairo_t* cr = cairo_create(pdf);
  cairo_surface_t* logo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 80);
  unsigned char* px = cairo_image_surface_get_data(logo);
  // Noise, which no compression makes small: a copy of it shows in the size.
  std::uint32_t noise = 1;
  // The seed is fixed, so the parts get identical pixels. RGB24 takes four bytes a pixel in
  // memory: a row is 480 bytes and the loop runs 38400 times. Going by the stride would cover
  // padded rows too.
  for (int i = 0; i < cairo_image_surface_get_stride(logo) * 80; ++i) {
    noise = noise * 1664525u + 1013904223u;
    px[i] = static_cast<unsigned char>(noise >> 24);
  }
  cairo_surface_mark_dirty(logo);
  static const char kId[] = "logo-1";
  // The id is passed without its closing zero. cairo keeps the pointer and gets no destroy
  // function, so the bytes must outlive the surface, hence the static array.
  cairo_surface_set_mime_data(logo, CAIRO_MIME_TYPE_UNIQUE_ID,
                              reinterpret_cast<const unsigned char*>(kId), sizeof kId - 1, nullptr,
                              nullptr);
  for (int p = 0; p < pages; ++p) {
    cairo_set_source_surface(cr, logo, 10, 10);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, 10, 120);
    cairo_show_text(cr, "Joined Heading");
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_move_to(cr, 10, 150);
    cairo_show_text(cr, (line + " " + std::to_string(p + 1)).c_str());
    cairo_show_page(cr);
  }
  cairo_surface_destroy(logo);
  cairo_destroy(cr);
  // The drawing context holds a reference to the PDF surface too. The file is complete once the
  // last reference is gone, so both are released before a caller opens or measures the part.
  cairo_surface_destroy(pdf);
}

// pdffonts' fonts by name (subset tag included) with the objects they are.
std::map<std::string, std::set<std::string>> fontObjects(const std::string& pdf) {
  std::map<std::string, std::set<std::string>> fonts;
  std::istringstream lines(run("pdffonts " + quote(pdf)).out);
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
  }
  while (std::getline(lines, line)) {
    // Font types such as "CID TrueType" contain spaces, so the columns are found from the end: the
    // last word is the generation, the one before it the object number. A line ending in "yes 12
    // 0" adds 12.
    std::istringstream f(line);
    std::string name, word, last, beforeLast;
    f >> name;
    while (f >> word) {
      beforeLast = last;
      last = word;
    }
    fonts[name].insert(beforeLast);
  }
  return fonts;
}

}  // namespace

TEST(ByteJoin, GivesThePagesOfTheGraphJoin) {
  // Parts as runs make them: cairo's export with an update appended, our
  // writer's file (indirect arrays), and a plain cairo file.
  makeCairoDoc(at("a.pdf"), 3, false, "Alpha");
  makeCairoDoc(at("b.pdf"), 2, false, "Beta");
  makeCairoDoc(at("c.pdf"), 1, false, "Gamma");
  // Dropping the last of three pages leaves two, so the parts hold 2 + 2 + 1 = 5 pages. The Part
  // entry set here gives editInfo something to take out.
  ASSERT_EQ(appendLastPageDrop(at("a.pdf"), at("a1.pdf"),
                               [](BVPDFDict& info) {
                                 info.setObject(BVPDFString::stringWithString("x"), "Part");
                               }),
            AppendedUpdate::kWritten);
  ASSERT_TRUE(BVPDFDoc::pdfDocWithPath(at("b.pdf"))->writeToFile(at("b1.pdf")));
  const std::vector<std::string> paths = {at("a1.pdf"), at("b1.pdf"), at("c.pdf")};

  std::vector<std::unique_ptr<PDFJoinSource>> sources;
  // Borrowed pointers in page order. The sources vector owns the objects and must outlive the
  // join; when it grows, the owning pointers move but the sources stay where they are.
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
  // The reference result keeps the first document's info dictionary and edits that. The byte-level
  // join must start from its first source's info too, or Producer and CreationDate could differ
  // below.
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
  // Two cases put something on the page tree's root that its pages would inherit, one lets the
  // info dictionary point to another object, and one gives the catalog an entry besides the page
  // tree.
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
    // The corpus files not named above must be refused, so a new kind of plain file has to be
    // added to that list.
    EXPECT_EQ(bool(PDFJoinSource::open(f.path)), plain);
  }

  // A content stream that is not where the table says shows only while
  // copying: nothing is written.
  std::string damaged = withInfo({catalog, pages, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                                  page, streamObj("", "BT ET")});
  // Both texts are seven bytes long, so the offsets in the cross-reference table stay right, but
  // the entry for object 5 now leads to an object that calls itself 9.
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
  // The source opens and only the target's folder is missing, so the outcome has to differ from
  // the kNotPlain a damaged source gives.
  EXPECT_EQ(joinPagesAtByteLevel({good.get()}, at("no/such/folder.pdf"), editInfo),
            ByteJoin::kFailed);
}

TEST(ByteJoin, FontsAndPicturesTheSourcesShareAreWrittenOnce) {
  const std::vector<std::string> lines = {"alpha", "bravo", "charlie"};
  std::vector<std::unique_ptr<PDFJoinSource>> sources;
  std::vector<const PDFJoinSource*> order;
  // The yardstick for the size check near the end. One picture has 120 * 80 * 3 = 28800 bytes of
  // pixels, two spare copies 57600; with a tenth taken off as slack, the joined file must be more
  // than 51840 bytes smaller than this sum.
  std::uintmax_t partBytes = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string part = at("shared" + std::to_string(i) + ".pdf");
    makePart(part, 4, lines[i]);
    partBytes += fs::file_size(part);
    std::string why;
    sources.push_back(PDFJoinSource::open(part, &why));
    ASSERT_TRUE(sources.back()) << why;
    order.push_back(sources.back().get());
  }
  const std::string joined = at("shared.pdf");
  std::int64_t pages = 0;
  ASSERT_EQ(joinPagesAtByteLevel(order, joined, editInfo, &pages), ByteJoin::kWritten);
  EXPECT_EQ(pages, 12);
  EXPECT_EQ(qpdfCheck(joined), 0);
  const std::vector<std::string> texts = pageTexts(joined);
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_NE(texts[0].find("alpha 1"), std::string::npos) << texts[0];
  EXPECT_NE(texts[11].find("Joined Heading"), std::string::npos) << texts[11];
  EXPECT_NE(texts[11].find("charlie 4"), std::string::npos) << texts[11];
  // The picture: one object on every page.
  std::istringstream images(run("pdfimages -list " + quote(joined)).out);
  std::string line;
  std::set<std::string> imageObjects;
  int shown = 0;
  // Two heading lines come first, then one line for each picture on a page, with the object number
  // in the eleventh column. Twelve lines naming one object mean that the pages share it.
  for (int n = 0; std::getline(images, line); ++n) {
    if (n < 2) continue;
    std::istringstream f(line);
    std::string field[11];
    for (std::string& w : field) f >> w;
    imageObjects.insert(field[10]);
    ++shown;
  }
  EXPECT_EQ(shown, 12);
  EXPECT_EQ(imageObjects.size(), 1u);
  // The heading's subset is the same in every part: one font. The lines'
  // subsets differ: each part keeps its own.
  std::size_t bold = 0, regular = 0;
  // Objects are counted, not names: two copies of one subset would carry the same tagged name, and
  // the set under it would then hold two numbers and bring the bold count to 2.
  for (const auto& [name, objects] : fontObjects(joined)) {
    if (name.find("Bold") != std::string::npos)
      bold += objects.size();
    else
      regular += objects.size();
  }
  EXPECT_EQ(bold, 1u);
  EXPECT_EQ(regular, 3u);
  // Two of the three pictures' pixels are gone from the bytes.
  EXPECT_LT(fs::file_size(joined), partBytes - 2 * 120 * 80 * 3 * 9 / 10);
  // The pages draw as the parts do.
  const std::vector<std::string> drawn = renderPages(joined, workDir());
  ASSERT_EQ(drawn.size(), 12u);
  const std::vector<std::string> first = renderPages(at("shared0.pdf"), workDir());
  ASSERT_EQ(first.size(), 4u);
  EXPECT_LT(renderDifference(drawn[3], first[3]), 0.001);
}
