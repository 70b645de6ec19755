/*
 * Checks how PDF objects turn into file bytes and into readable text, and how values are looked up
 * in them. Tests build small objects in memory through the factory functions, take the bytes from
 * pdfData() and the description from pdfString(), and compare exact strings. Containers are
 * referred to by objNum, so a test that expects a reference such as "12 0 R" sets that number
 * before it serialises. The last two tests walk object graphs with a callback, whose void pointer
 * carries the result back out.
 */
#include "pdf/BVPDFObj.h"

#include <gtest/gtest.h>

#include "pdf/PDFWriter.h"

namespace {

// No objNum is set on the result. A test that wants the array written as a reference inside a
// dictionary has to set the number itself, as is done for MediaBox with 7.
std::shared_ptr<BVPDFArray> boxArray(std::initializer_list<int64_t> values) {
  auto a = BVPDFArray::array();
  for (auto v : values) a->addObject(BVPDFNumber::numberWith(v));
  return a;
}

}  // namespace

// Reals are cut after three decimals, not rounded: -12.98765 must give -12.987, where rounding
// would give -12.988. A whole-valued double such as 2e9 is written without a decimal point, while
// 1e-7 becomes 0.000 and not 0.
TEST(BVPDFNumber, WritesIntegersRealsAndNull) {
  struct Case {
    std::shared_ptr<BVPDFNumber> n;
    const char* text;
  } cases[] = {
      {BVPDFNumber::numberWith(1.0 / 3.0), "0.333"},
      {BVPDFNumber::numberWith(int64_t{2}), "2"},
      {BVPDFNumber::numberNull(), "null"},
      {BVPDFNumber::numberWith(595.2760009765625), "595.276"},
      {BVPDFNumber::numberWith(0.5), "0.5"},
      {BVPDFNumber::numberWith(-12.98765), "-12.987"},
      {BVPDFNumber::numberWith(1e-7), "0.000"},
      {BVPDFNumber::numberWith(2e9), "2000000000"},
      {BVPDFNumber::numberWith(int64_t{-9000000000}), "-9000000000"},
      // Read from a file: six decimals in single precision.
      {BVPDFNumber::numberWith(0.123457f), "0.123"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.n->pdfString(), c.text);
    EXPECT_EQ(c.n->pdfData(), c.text);
  }
}

TEST(BVPDFNumber, RealsReadFromFilesKeepDigitsTheCutWouldBreak) {
  // The engine's own numbers are always cut; a file's small values keep
  // their digits when the cut would change them by more than 1%.
  EXPECT_EQ(BVPDFNumber::numberWith(0.0005f)->pdfData(), "0.0005");
  EXPECT_EQ(BVPDFNumber::numberWith(0.0005f)->pdfString(), "0.000");
  // Cutting to 0.012 would change this value by about 2.8%, so all its digits stay. The 0.123457f
  // of the table above loses only about 0.4% and is cut.
  EXPECT_EQ(BVPDFNumber::numberWith(0.012345f)->pdfData(), "0.012345");
  // The argument type picks the rule: the same value passed as a double, not a float, is cut.
  EXPECT_EQ(BVPDFNumber::numberWith(0.0005)->pdfData(), "0.000");
  EXPECT_EQ(BVPDFNumber::numberWith(0.25f)->floatValue(), 0.25);
}

TEST(BVPDFString, EscapesDelimitersAndLineEnds) {
  // A length of -1 means the text runs up to its terminating NUL.
  auto s = BVPDFString::stringWithBytes("a(b)\\c\n", -1);
  EXPECT_EQ(s->pdfData(), "(a\\(b\\)\\\\c\\n)");
  EXPECT_EQ(BVPDFString::string()->pdfData(), "()");
  // The explicit length is needed because the data holds a NUL byte. Only the carriage return
  // gains a backslash; the NUL and 0xFF go out raw, so 4 bytes become 7 with the parentheses.
  auto raw = BVPDFString::stringWithBytes("x\0\r\xff", 4);
  EXPECT_EQ(raw->pdfData(), std::string("(x\0\\r\xff)", 7));
}

TEST(BVPDFString, TextFormsAndMacRomanText) {
  EXPECT_EQ(BVPDFString::stringWithBytes("\xFE\xFF\x00\x41\x00\xE4", 6)->pdfString(), "A\xC3\xA4");
  EXPECT_EQ(BVPDFString::stringWithBytes("plain", -1)->pdfString(), "plain");
  // Not UTF-8: read as Mac OS Roman (0x8A is "ä").
  EXPECT_EQ(BVPDFString::stringWithBytes("\x8A", -1)->pdfString(), "\xC3\xA4");
  // The two UTF-8 bytes are stored as one Mac OS Roman byte, the reverse of the reading above.
  EXPECT_EQ(BVPDFString::stringWithString("\xC3\xA4")->data, "\x8A");
  // Text Mac OS Roman cannot hold becomes UTF-16BE with a byte-order mark.
  auto cyr = BVPDFString::stringWithString("\xD0\x96");
  EXPECT_EQ(cyr->data, std::string("\xFE\xFF\x04\x16", 4));
  EXPECT_EQ(cyr->pdfString(), "\xD0\x96");
}

// The leading slash is optional on input and is not doubled. Dots, hyphens, spaces and bytes above
// ASCII become # and two lowercase hex digits, while a plus sign stays as it is.
TEST(BVPDFName, EscapesOnlyWhatMustBe) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Name", "/Name"},
      {"/Name.1", "/Name#2e1"},
      {"/a+b", "/a+b"},
      {"/Times-Roman", "/Times#2dRoman"},
      {"/A B", "/A#20B"},
      {"/\xC3\xA4x", "/#c3#a4x"},
      {"/", "/"},
      // Delimiters would end the name: escaped too.
      {"/A[B", "/A#5bB"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(BVPDFName::nameWithCString(c.in)->pdfData(), c.out);
  }
  EXPECT_EQ(BVPDFName::nameWithString("Catalog")->pdfString(), "/Catalog");
  EXPECT_EQ(BVPDFName::nameWithCString("/\xE4")->pdfString(), "/\xC3\xA4");  // Windows-1252
}

TEST(BVPDFArray, WritesContainersAsReferences) {
  auto a = BVPDFArray::array();
  a->addObject(BVPDFNumber::numberWith(int64_t{1}));
  a->addObject(BVPDFName::nameWithString("XObject"));
  auto d = BVPDFDict::dict();
  d->objNum = 12;
  a->addObject(d);
  // The nested dictionary appears only as its object number, so its own entries must be written
  // elsewhere.
  EXPECT_EQ(a->pdfData(), "[1 /XObject 12 0 R ]\n");
  EXPECT_EQ(a->pdfString(), "");
  EXPECT_EQ(boxArray({0, 0, 612, 792})->pdfData(), "[0 0 612 792 ]\n");
  EXPECT_EQ(boxArray({0, 0, 612, 792})->pdfString(), "[0 0 612 792]");
  a->setObject(BVPDFBoolean::boolean(true), 0);
  EXPECT_EQ(a->objectAtIndexedSubscript(0)->pdfString(), "true");
  // An index past the end gives null and does not fail.
  EXPECT_EQ(a->objectAtIndexedSubscript(7), nullptr);
}

TEST(BVPDFDict, WritesEntriesInOrderAndParentLast) {
  auto parent = BVPDFDict::dict();
  parent->objNum = 3;
  auto page = BVPDFDict::dict();
  page->setType("Page");
  auto media = boxArray({0, 0, 612, 792});
  media->objNum = 7;
  page->setObject(media, "MediaBox");
  auto contents = BVPDFStream::stream();
  contents->objNum = 8;
  page->setContents(contents);
  auto res = BVPDFDict::dict();
  res->objNum = 9;
  page->setResources(res);
  page->setParent(parent);
  // The entries come out in the order they were set. MediaBox is only a reference here because the
  // array was given a number.
  EXPECT_EQ(page->pdfData(),
            "<<\n/Type /Page\n/MediaBox 7 0 R\n/Contents 8 0 R\n/Resources 9 0 R\n/Parent 3 0 "
            "R\n>>\n");
  EXPECT_EQ(page->type(), "/Page");
  // Replacing keeps the place; no object removes.
  page->setType("Pages");
  page->setObject(nullptr, "MediaBox");
  EXPECT_EQ(page->dictionary().at(0).first, "Type");
  // Type, Contents and Resources remain. The parent was set too but is not counted, so it is kept
  // outside dictionary().
  EXPECT_EQ(page->dictionary().size(), 3u);
}

TEST(BVPDFDict, OddKeysAreWrittenSoTheFileStaysReadable) {
  auto d = BVPDFDict::dict();
  d->setInteger(1, "A B");
  d->setInteger(2, "\xC3\xA4");  // Mac OS Roman 0x8A
  // Dictionary keys differ from BVPDFName here: the accented letter goes out as one raw Mac OS
  // Roman byte, not as # escapes.
  EXPECT_EQ(d->pdfData(), "<<\n/A#20B 1\n/\x8A 2\n>>\n");
}

TEST(BVPDFDict, TypedAccessorsAndDescriptions) {
  auto img = BVPDFStream::stream();
  img->setType("XObject");
  img->setSubtype("Image");
  img->setWidth(40);
  img->setHeight(30);
  EXPECT_TRUE(img->isXObj());
  EXPECT_EQ(img->pdfString(), "Image (40 x 30)");
  auto font = BVPDFDict::dict();
  font->setType("Font");
  font->setName("Helvetica", "BaseFont");
  EXPECT_EQ(font->pdfString(), "/Helvetica");
  auto pages = BVPDFDict::pages();
  EXPECT_EQ(pages->pdfString(), "0");
  EXPECT_TRUE(pages->isPages());
  EXPECT_EQ(BVPDFDict::catalog(pages)->type(), "/Catalog");
  auto cs = BVPDFArray::array();
  // The array is empty, so it can only be recognised by the key it is stored under.
  cs->key = "ColorSpace";
  EXPECT_TRUE(cs->isColorSpace());
  // Setting no name must leave the key reading as an empty string; a missing integer likewise
  // reads as 0.
  font->setName(std::nullopt, "BaseFont");
  EXPECT_EQ(font->nameForKey("BaseFont"), "");
  EXPECT_EQ(font->integerForKey("Missing"), 0);
  font->setTitle("Brief");
  EXPECT_EQ(font->title(), "Brief");
}

TEST(BVPDFDict, BoxesComeFromAncestorsAndFallBack) {
  auto parent = BVPDFDict::dict();
  parent->setObject(boxArray({0, 0, 595, 842}), "MediaBox");
  auto page = BVPDFDict::dict();
  page->setParent(parent);
  BVRect a4{0, 0, 595, 842};
  EXPECT_EQ(page->mediaBox(), a4);
  // The page has no box of its own: MediaBox comes from the parent, and the crop, bleed and trim
  // boxes fall back to it. bbox() has no such fallback and stays empty.
  EXPECT_EQ(page->cropBox(), a4);
  EXPECT_EQ(page->bleedBox(), a4);
  EXPECT_EQ(page->trimBox(), a4);
  EXPECT_EQ(page->bbox(), BVRect());
  // A box without area counts as absent, so the fallback still applies.
  page->setObject(boxArray({0, 0, 0, 0}), "CropBox");
  EXPECT_EQ(page->cropBox(), a4);
  page->setTrimBox({10, 20, 100, 50});
  EXPECT_EQ(page->trimBox(), (BVRect{10, 20, 100, 50}));
  // BVRect holds origin and size, but PDF stores two corners: 10 + 100 = 110 and 20 + 50 = 70.
  EXPECT_EQ(page->objectForKeyedSubscript("TrimBox")->pdfData(), "[10 20 110 70 ]\n");
  // Three numbers do not make a rectangle, so this box is passed over as well.
  page->setObject(boxArray({1, 2, 3}), "BleedBox");
  EXPECT_EQ(page->bleedBox(), a4);
}

TEST(BVPDFDict, ContentsDataJoinsStreamsWithoutGluingTokens) {
  auto page = BVPDFDict::dict();
  auto a = BVPDFStream::stream(), b = BVPDFStream::stream(), c = BVPDFStream::stream();
  a->data = "q\n";
  b->data = "1 0 0 rg Q";
  c->data = "q";
  page->setContents(a);
  EXPECT_EQ(page->contentsData(), "q\n");
  auto arr = BVPDFArray::array();
  for (auto& s : {a, b, c}) arr->addObject(s);
  page->setContents(arr);
  // A line end is added only where a stream lacks one. Without it the second and third streams
  // would join as "Qq", which is a different token.
  EXPECT_EQ(page->contentsData(), "q\n1 0 0 rg Q\nq");
  page->setContents(BVPDFNumber::numberWith(int64_t{1}));
  EXPECT_EQ(page->contentsData(), "");
}

TEST(BVPDFStream, CompressesDecodedDataOnceAndKeepsImages) {
  auto s = BVPDFStream::stream();
  s->data = std::string(1000, 'a');
  auto parms = BVPDFDict::dict();
  parms->setInteger(12, "Predictor");
  // These parameters must vanish from the output: the data is compressed anew without a predictor,
  // and a reader obeying the old entry would decode it wrongly.
  s->setObject(parms, "DecodeParms");
  s->objNum = 4;
  std::string first = s->pdfData();
  std::string z = *compressedData(std::string(1000, 'a'));
  EXPECT_EQ(first, "<<\n/Filter /FlateDecode\n/Length " + std::to_string(z.size()) +
                       "\n>>\nstream\n" + z + "\nendstream\n");
  EXPECT_EQ(s->dataFormat, kBVDataCompressed);
  // The first call changed the stream itself, so a second call must not compress the compressed
  // bytes again.
  EXPECT_EQ(s->pdfData(), first);
  EXPECT_EQ(s->decodedData(), std::string(1000, 'a'));

  auto jpeg = BVPDFStream::stream();
  jpeg->setFilter("DCTDecode");
  jpeg->data = "\xFF\xD8jpeg";
  jpeg->dataFormat = kBVDataJpeg;
  EXPECT_EQ(jpeg->pdfData(),
            "<<\n/Filter /DCTDecode\n/Length 6\n>>\nstream\n\xFF\xD8jpeg\nendstream\n");
}

TEST(BVPDFObj, WalkVisitsEachContainerOnceDepthFirst) {
  auto page = BVPDFDict::dict();
  auto annots = BVPDFArray::array();
  auto annot = BVPDFDict::dict();
  annot->setObject(page, "P");  // back to the page: a cycle
  annots->addObject(annot);
  auto media = boxArray({0, 0, 1, 1});
  page->setObject(media, "MediaBox");
  page->setObject(annots, "Annots");
  std::vector<BVPDFObj*> seen;
  EXPECT_TRUE(page->enumChildren(
      [](const BVPDFObjRef& o, void* d) {
        static_cast<std::vector<BVPDFObj*>*>(d)->push_back(o.get());
        return true;
      },
      &seen));
  // A container is reported before its contents. The page comes last because the walk does not
  // report its starting object; it is reached only through the annotation's P entry. The numbers
  // in the MediaBox are not reported.
  std::vector<BVPDFObj*> expected = {media.get(), annots.get(), annot.get(), page.get()};
  EXPECT_EQ(seen, expected);
  seen.clear();
  EXPECT_FALSE(page->enumChildren(
      [](const BVPDFObjRef& o, void* d) {
        static_cast<std::vector<BVPDFObj*>*>(d)->push_back(o.get());
        return false;
      },
      &seen));
  // A callback that returns false ends the walk at once, and enumChildren passes that false on.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(BVPDFNumber::numberNull()->enumChildren(
      [](const BVPDFObjRef&, void*) { return true; }, nullptr));
  annot->setObject(nullptr, "P");  // break the cycle
}

TEST(BVPDFObj, WalksLongChainsWithoutRecursion) {
  auto root = BVPDFDict::dict();
  auto at = root;
  for (int i = 0; i < 200000; ++i) {
    auto next = BVPDFDict::dict();
    at->setObject(next, "Next");
    at = next;
  }
  size_t count = 0;
  root->enumChildren(
      [](const BVPDFObjRef&, void* d) {
        ++*static_cast<size_t*>(d);
        return true;
      },
      &count);
  // One visit per link; the root is the start and is not counted.
  EXPECT_EQ(count, 200000u);
  // Freed in a loop: no nested destructor call per link.
  root.reset();
  // This variable still holds the last link, so that one is freed only here.
  at.reset();
}
