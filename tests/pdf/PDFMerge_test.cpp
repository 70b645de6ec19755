/*
 * Checks how the pages of one PDF are laid over those of another. A source page becomes a form
 * stream, the form gets a name in the target page's XObject resources, and a command drawing it
 * goes in front of the page's content. The first tests take these steps singly, on files built
 * from a few objects or on dictionaries made in memory; the later ones run whole merges and look
 * at the changed target, in memory or as written bytes. The fixture gives each test its own folder
 * for the input and output files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pdf/BVPDFDoc.h"
#include "pdf/PdfTestUtil.h"
#include "support/Localization.h"

namespace fs = std::filesystem;
using pdftest::makePdf;
using pdftest::streamObj;

namespace {

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so tests do not see one another's files. Nothing
    // deletes it afterwards, which is why leftovers of an earlier run are cleared first.
    dir_ =
        fs::current_path() /
        ("merge-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    pdftest::writeFile(p, bytes);
    return p;
  }
  // The name of the form drawn first on a page and its source page's text.
  static std::string firstFormText(BVPDFDict& page) {
    // Cuts the name out of the drawing command: in "q 1 0 0 1 0.000000 0.000000 cm /Bv1 Do Q" the
    // five characters " cm /" are skipped and "Bv1" remains. Without a command the result is
    // empty, so a caller's search for page text fails as a normal test failure.
    std::string c = page.contentsData();
    size_t slash = c.find(" cm /"), end = c.find(" Do Q\n");
    if (slash == std::string::npos || end == std::string::npos) return "";
    std::string name = c.substr(slash + 5, end - slash - 5);
    auto xobj = page.dictForKey("Resources")->dictForKey("XObject");
    auto form = std::static_pointer_cast<BVPDFStream>(xobj->objectForKeyedSubscript(name));
    return form ? form->decodedData() : "";
  }
  fs::path dir_;
};

}  // namespace

TEST_F(MergeTest, FormCarriesThePageContentBoxesAndResources) {
  auto doc = BVPDFDoc::pdfDocWithPath(file(
      "s.pdf",
      makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /CropBox [10 10 190 90] "
               "/TrimBox [20 20 180 80] /Resources 4 0 R /Contents [5 0 R 6 0 R] >>",
               "<< /Font << >> >>", streamObj("", "q"), streamObj("", "Q")})));
  auto form = doc->formForPageNum(0);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->subtype(), "/Form");
  // The form's box comes from the CropBox, not the larger MediaBox. The file gives two corners,
  // BVRect an origin and a size: [10 10 190 90] becomes 10, 10, 180, 80.
  EXPECT_EQ(form->bbox(), (BVRect{10, 10, 180, 80}));
  EXPECT_EQ(form->trimBox(), (BVRect{20, 20, 160, 60}));
  EXPECT_EQ(form->resources(), doc->pages()[0]->resources());
  // The page's two content streams are joined with a newline, which keeps the last token of one
  // apart from the first of the next; that makes three bytes.
  EXPECT_EQ(form->data, "q\nQ");
  EXPECT_EQ(form->length(), 3);
  EXPECT_FALSE(form->objectForKeyedSubscript("Type"));
  EXPECT_FALSE(form->objectForKeyedSubscript("Matrix"));
  EXPECT_FALSE(doc->formForPageNum(1));
}

TEST_F(MergeTest, NamesFormsAfterTheTakenOnes) {
  auto page = BVPDFDict::dict();
  auto form = BVPDFStream::stream();
  // No resources at all: a dictionary is made for the page.
  EXPECT_EQ(addFormToPageResource(page, form), "Bv1");
  auto xobj = page->dictForKey("Resources")->dictForKey("XObject");
  ASSERT_TRUE(xobj);
  EXPECT_EQ(xobj->objectForKeyedSubscript("Bv1"), form);
  // The same form again keeps its name; another takes the next.
  EXPECT_EQ(addFormToPageResource(page, form), "Bv1");
  // Taking Bv2 by hand, without addFormToPageResource, shows that the search looks at the names
  // really present.
  xobj->setObject(BVPDFStream::stream(), "Bv2");
  EXPECT_EQ(addFormToPageResource(page, BVPDFStream::stream()), "Bv3");
  // The "Count" entry is the base of the numbers.
  auto other = BVPDFDict::dict();
  auto res = BVPDFDict::dict();
  auto x2 = BVPDFDict::dict();
  x2->setCount(7);
  res->setObject(x2, "XObject");
  other->setResources(res);
  EXPECT_EQ(addFormToPageResource(other, form), "Bv8");
  // All hundred names taken: nothing.
  for (int i = 9; i <= 107; ++i) x2->setObject(BVPDFStream::stream(), "Bv" + std::to_string(i));
  // With 7 as the base the names tried are Bv8 to Bv107. The form has Bv8 and the loop filled the
  // other 99, so the search ends without a name.
  EXPECT_EQ(addFormToPageResource(other, BVPDFStream::stream()), std::nullopt);
}

TEST_F(MergeTest, PlacesTheCentredFormInFrontOfTheFirstContentStream) {
  auto page = BVPDFDict::dict();
  auto mb = BVPDFArray::array();
  for (int v : {0, 0, 220, 110}) mb->addObject(BVPDFNumber::numberWith(int64_t{v}));
  page->setObject(mb, "MediaBox");
  auto form = BVPDFStream::stream();
  form->setBbox({0, 0, 200, 100});
  auto first = BVPDFStream::stream(), second = BVPDFStream::stream();
  first->data = "BT ET";
  second->data = "0 g";
  auto arr = BVPDFArray::array();
  arr->addObject(first);
  arr->addObject(second);
  page->setContents(arr);
  addFormToPageContent(page, form, "Bv1");
  // The offsets are half the difference in size: (220 - 200) / 2 = 10 and (110 - 100) / 2 = 5. The
  // second stream must stay as it was.
  EXPECT_EQ(first->data, "q 1 0 0 1 10.000000 5.000000 cm /Bv1 Do Q\nBT ET");
  EXPECT_EQ(second->data, "0 g");
  // A matrix passed in replaces the centring. The new command lands in front of the earlier one,
  // so the form added last is drawn first.
  addFormToPageContent(page, form, "Bv2", std::string("2 0 0 2 0 0"));
  EXPECT_EQ(first->data.substr(0, 27), "q 2 0 0 2 0 0 cm /Bv2 Do Q\n");
  // Without contents: nothing to put the command in.
  auto bare = BVPDFDict::dict();
  addFormToPageContent(bare, form, "Bv1");
  EXPECT_FALSE(bare->contents());
}

TEST_F(MergeTest, MergeDocsCyclesSourcePagesOverTheTarget) {
  auto source = BVPDFDoc::pdfDocWithPath(file("src.pdf", pdftest::simplePdf(2)));
  auto target = BVPDFDoc::pdfDocWithPath(file("dst.pdf", pdftest::simplePdf(5)));
  std::string out = (dir_ / "out.pdf").string();
  mergeDocs(*source, *target, out);
  const char* expected[] = {"Page 1", "Page 2", "Page 1", "Page 2", "Page 1"};
  for (size_t j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    std::string text = firstFormText(*target->pages()[j]);
    EXPECT_NE(text.find(std::string("(") + expected[j] + ")"), std::string::npos) << text;
    // Page and form have the same size here, so both offsets are zero. The command is 41 bytes
    // long, its newline included.
    EXPECT_EQ(target->pages()[j]->contentsData().substr(0, 41),
              "q 1 0 0 1 0.000000 0.000000 cm /Bv1 Do Q\n");
  }
  EXPECT_EQ(pdftest::qpdfCheck(out), 0);
  EXPECT_EQ(pdftest::pageCount(out), 5);
}

TEST_F(MergeTest, PagesSharingOneContentStreamEachDrawOnlyTheirOwnForm) {
  // Three pages with one content stream and one resource dictionary (as some
  // producers write blank or repeated pages) under a 2-page source.
  auto target = BVPDFDoc::pdfDocWithPath(
      file("same.pdf",
           makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 100] "
                    "/Resources 6 0 R >>",
                    "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                    "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                    "<< /Type /Page /Parent 2 0 R /Contents [7 0 R 8 0 R] >>", "<< >>",
                    streamObj("", "0 0 10 10 re f"), streamObj("", "5 5 m")})));
  auto source = BVPDFDoc::pdfDocWithPath(file("src.pdf", pdftest::simplePdf(2)));
  mergeDocs(*source, *target);
  const char* expected[] = {"Page 1", "Page 2", "Page 1"};
  for (size_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    std::string c = target->pages()[j]->contentsData();
    // Adding the command to the shared stream itself would pile up the commands of several pages,
    // so the first and last match must coincide. They also do when there is no match, a case the
    // check of the form's text catches.
    EXPECT_EQ(c.find(" Do Q"), c.rfind(" Do Q")) << c;  // one command
    EXPECT_NE(c.find("0 0 10 10 re f"), std::string::npos) << c;
    EXPECT_NE(firstFormText(*target->pages()[j]).find(expected[j]), std::string::npos);
  }
  EXPECT_NE(target->pages()[2]->contentsData().find("5 5 m"), std::string::npos);
  EXPECT_EQ(pdftest::qpdfCheck(file("o.pdf", target->pdfData())), 0);
}

TEST_F(MergeTest, SurplusSourcePagesAreLeftOut) {
  auto source = BVPDFDoc::pdfDocWithPath(file("src.pdf", pdftest::simplePdf(3, "[0 0 200 101]")));
  auto target = BVPDFDoc::pdfDocWithPath(file("dst.pdf", pdftest::simplePdf(2)));
  mergeDocs(*source, *target);
  std::string bytes = target->pdfData();
  // The o.pdf that pdfText reads below is written here, while the arguments of the check are
  // built.
  EXPECT_EQ(pdftest::qpdfCheck(file("o.pdf", bytes)), 0);
  // Source page 3's content would hold "(Page 3)" twice over: once as form.
  std::string text = pdftest::pdfText((dir_ / "o.pdf").string());
  EXPECT_EQ(text.find("Page 3"), std::string::npos);
}

TEST_F(MergeTest, SharedResourcesTakeOneNamePerForm) {
  // Ten pages sharing one resource dictionary, one background: one entry.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Font << >> >>"};
  std::string kids;
  for (int i = 0; i < 150; ++i) {
    // Page i is object 4 + 2i and its content object 5 + 2i, so the last page is 302 with content
    // 303. This depends on exactly three objects coming first; the second is filled in once the
    // list of kids is complete.
    kids += std::to_string(4 + 2 * i) + " 0 R ";
    objs.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 3 0 R "
        "/Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objs.push_back(streamObj("", "0 0 1 1 re f"));
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 150 >>";
  auto target = BVPDFDoc::pdfDocWithPath(file("shared.pdf", makePdf(objs)));
  auto source = BVPDFDoc::pdfDocWithPath(file("bg.pdf", pdftest::simplePdf(1, "[0 0 10 10]")));
  mergeDocs(*source, *target);
  auto xobj = target->pages()[0]->dictForKey("Resources")->dictForKey("XObject");
  ASSERT_TRUE(xobj);
  EXPECT_EQ(xobj->dictionary().size(), 1u);
  for (auto& p : target->pages())
    EXPECT_EQ(p->contentsData().substr(0, 40), "q 1 0 0 1 0.000000 0.000000 cm /Bv1 Do Q");

  // A different form for every page: past the hundredth name a page gets a
  // resource dictionary of its own, without the other pages' forms.
  target = BVPDFDoc::pdfDocWithPath(file("shared.pdf", makePdf(objs)));
  auto many = BVPDFDoc::pdfDocWithPath(file("many.pdf", pdftest::simplePdf(150, "[0 0 10 10]")));
  mergeDocs(*many, *target);
  for (size_t j = 0; j < 150; ++j) {
    SCOPED_TRACE(j);
    auto& page = *target->pages()[j];
    EXPECT_NE(firstFormText(page).find("(Page " + std::to_string(j + 1) + ")"), std::string::npos);
    EXPECT_LE(page.dictForKey("Resources")->dictForKey("XObject")->dictionary().size(), 100u);
  }
  // A page that got its own resource dictionary must still have the other entries of the shared
  // one, such as Font.
  EXPECT_TRUE(target->pages()[149]->dictForKey("Resources")->dictForKey("Font"));
  EXPECT_EQ(pdftest::qpdfCheck(file("many-out.pdf", target->pdfData())), 0);
}

TEST_F(MergeTest, PerPageFilesAreLoadedOnceAndAShortListFails) {
  auto doc = BVPDFDoc::pdfDocWithPath(file("doc.pdf", pdftest::simplePdf(4)));
  std::string bg = file("bg.pdf", pdftest::simplePdf(1));
  std::string text = file("text.pdf", "no pdf");
  // The third file exists but is no PDF, the fourth does not exist. Neither stops the merge: their
  // pages are left without a form.
  std::vector<std::string> paths = {bg, bg, text, (dir_ / "missing.pdf").string()};
  mergeDocWithPaths(*doc, paths);
  auto formOf = [&](size_t i) {
    auto res = doc->pages()[i]->dictForKey("Resources");
    auto x = res ? res->dictForKey("XObject") : nullptr;
    return x ? x->objectForKeyedSubscript("Bv1") : nullptr;
  };
  ASSERT_TRUE(formOf(0));
  // Finding the same form object on both pages shows that the repeated path was not loaded a
  // second time.
  EXPECT_EQ(formOf(0), formOf(1));
  EXPECT_FALSE(formOf(2));
  EXPECT_FALSE(formOf(3));
  EXPECT_EQ(doc->pages()[2]->contentsData().find("Do Q"), std::string::npos);

  auto other = BVPDFDoc::pdfDocWithPath(file("doc2.pdf", pdftest::simplePdf(3)));
  EXPECT_THROW(mergeDocWithPaths(*other, {bg, bg}), std::out_of_range);
  EXPECT_TRUE(formOf(0));
  // An empty list is not a short list: it must pass without throwing, although the document has
  // three pages.
  mergeDocWithPaths(*other, {});
}
