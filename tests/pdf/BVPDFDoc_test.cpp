/*
 * Checks loading, changing and writing PDF documents, from the exact bytes of single file parts up
 * to whole files read back by outside tools such as qpdf. A test builds a small PDF from a list of
 * object texts, loads it into a graph of shared objects, perhaps removes pages, and then writes
 * it. Writing is what numbers the objects and settles the form of their streams, so object numbers
 * are looked at only afterwards. Several tests also watch lifetimes through weak pointers, because
 * the graph contains reference cycles that the document has to break when it goes.
 */
#include "pdf/BVPDFDoc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "pdf/PDFWriter.h"
#include "pdf/PdfTestUtil.h"
#include "support/Localization.h"

namespace fs = std::filesystem;
using pdftest::makePdf;
using pdftest::streamObj;

namespace {

// Gives each test a folder of its own and collects alerts in a list instead of showing them.
class DocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so tests running side by side do not overwrite each other's
    // files. It is emptied at the start rather than at the end, which leaves the output of a
    // failed test to look at.
    dir_ = fs::current_path() /
           ("doc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The sink captures the fixture, so TearDown must put the previous one back before the fixture
    // is destroyed.
    previous_ = setMessageSink([this](const Alert& a) {
      messages_.push_back(a.message);
      return kAlertDefault;
    });
  }
  void TearDown() override { setMessageSink(previous_); }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  // Writes the bytes and returns the full path, so that a call can be passed straight to the
  // loader.
  std::string file(const std::string& name, const std::string& bytes) {
    pdftest::writeFile(path(name), bytes);
    return path(name);
  }

  fs::path dir_;
  std::vector<std::string> messages_;
  MessageSink previous_;
};

// Three pages under an intermediate Pages node that holds their size and
// resources; the pages share one resource dictionary.
std::string intermediateTree() {
  // Objects are numbered from 1 in list order: 2 is the root of the page tree, 3 the intermediate
  // node, 4 to 6 the pages. The structure tree is named in the catalog and again deep inside the
  // third page, so dropping it from the catalog alone is not enough.
  return makePdf({"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 9 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 3 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 "
                  "/MediaBox [0 0 300 200] /Resources 7 0 R >>",
                  "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
                  "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
                  "<< /Type /Page /Parent 3 0 R /Contents 8 0 R /Extra << /StructTreeRoot 9 0 "
                  "R /Keep 1 >> >>",
                  "<< /ProcSet [/PDF] >>", streamObj("", "0 0 10 10 re f"),
                  "<< /Type /StructTreeRoot /K [] >>"});
}

}  // namespace

TEST(PDFWriter, PiecesHaveTheirExactBytes) {
  std::string out;
  std::vector<int64_t> offsets = {15, 1234, 99, 0, 7};
  // Five objects give a table of six entries, since entry 0 heads the free list. Each entry is
  // exactly 20 bytes long, which lets readers jump to one by its number.
  writeXRef(out, offsets, 5);
  EXPECT_EQ(out,
            "xref\n0 6\n0000000000 65535 f \n0000000015 00000 n \n0000001234 00000 n \n"
            "0000000099 00000 n \n0000000000 00000 n \n0000000007 00000 n \n");
  out.clear();
  writeTrailer(out, 5, 4321);
  // Size is one more than the number of objects. Info and Root are fixed at objects 1 and 2, so
  // the object list must always begin with the information dictionary and the catalog.
  EXPECT_EQ(out, "trailer\n<</Size 6 /Info 1 0 R /Root 2 0 R>>\nstartxref\n4321\n%%EOF\n");
  EXPECT_EQ(emptyDocumentHeader().size(), 22u);
}

TEST(PDFWriter, CompressedDataIsExactlyZlibCompress) {
  // The same bytes as zlib's one-shot compress, stream after stream on one
  // thread (its state is reused) and on several threads at once.
  std::vector<std::string> inputs = {"", "hello", std::string(100000, 'a')};
  std::string mixed;
  // The product wraps around as unsigned arithmetic, giving scattered but repeatable numbers that
  // compress far less well than the run of a's before.
  for (int i = 0; i < 60000; ++i) mixed += std::to_string(i * 2654435761u % 1000003) + " ";
  inputs.push_back(mixed);
  // The repeat of "hello" comes after the large inputs, so anything the reused compressor state
  // kept from them would change its bytes.
  inputs.push_back("hello");
  auto reference = [](const std::string& in) {
    // compressBound gives the worst case for the buffer; compress then sets size to the real
    // length, and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
             static_cast<uLong>(in.size()));
    out.resize(size);
    return out;
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    EXPECT_EQ(compressedData(in), reference(in));
  }
  std::vector<std::thread> threads;
  // Eight threads count mismatches at once, hence the atomic; the result is asserted only after
  // all of them have been joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (const auto& in : inputs)
        if (compressedData(in) != reference(in)) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(DocTest, EmptyDocumentWritesAClassicFileByteForByte) {
  // A path with no file behind it gives an empty document that can be written, not an error.
  auto doc = BVPDFDoc::pdfDocWithPath(path("none.pdf"));
  EXPECT_EQ(doc->numberOfPages(), 0);
  // 9 bytes for the version line and 13 for the comment line make the 22 checked below.
  std::string h = "%PDF-1.3\n%\xE2\x80\x9A\xE2\x80\x9E\xC5\x93\xE2\x80\x9D\n";
  std::string o1 = "1 0 obj\n<<\n>>\nendobj\n";
  std::string o2 = "2 0 obj\n<<\n/Type /Catalog\n/Pages 3 0 R\n>>\nendobj\n";
  std::string o3 = "3 0 obj\n<<\n/Type /Pages\n/Kids 4 0 R\n/Count 0\n>>\nendobj\n";
  std::string o4 = "4 0 obj\n[]\nendobj\n";
  // Each offset is the sum of everything written before it. The header has 22 bytes and the first
  // object 21, so the second starts at 43, the third at 92, the fourth at 147 and the table at
  // 165.
  size_t a = h.size(), b = a + o1.size(), c = b + o2.size(), d = c + o3.size(), x = d + o4.size();
  char xref[256];
  std::snprintf(xref, sizeof xref,
                "xref\n0 5\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n"
                "%010zu 00000 n \n%010zu 00000 n \n",
                a, b, c, d);
  std::string expected = h + o1 + o2 + o3 + o4 + xref +
                         "trailer\n<</Size 5 /Info 1 0 R /Root 2 0 R>>\nstartxref\n" +
                         std::to_string(x) + "\n%%EOF\n";
  EXPECT_EQ(a, 22u);
  EXPECT_EQ(doc->pdfData(), expected);
  // Written again: the same numbers, the same bytes.
  EXPECT_EQ(doc->pdfData(), expected);
}

TEST_F(DocTest, LoadedDocumentKeepsItsVersionAndGainsTheInfoEntry) {
  auto doc = BVPDFDoc::pdfDocWithPath(file(
      "v16.pdf",
      makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0.1234567 842] >>",
               "<< /Title (Old) /Brevora (1.0) /Arr [1 2] >>"},
              1, 4, "1.6")));
  ASSERT_EQ(doc->numberOfPages(), 1);
  // A loaded file keeps its version and gets a different binary comment line from that of a
  // document started empty.
  EXPECT_EQ(doc->pdfHeader(), "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
  // The (1.0) read from the file is overwritten, while other plain entries such as the title stay.
  EXPECT_EQ(doc->info()->objectForKeyedSubscript("Brevora")->pdfData(), "(7.29)");
  EXPECT_EQ(doc->info()->title(), "Old");
  // A container in the information dictionary is left out.
  EXPECT_FALSE(doc->info()->objectForKeyedSubscript("Arr"));
  auto media = doc->pages()[0]->arrayForKey("MediaBox");
  ASSERT_TRUE(media);
  auto* n = dynamic_cast<BVPDFNumber*>(media->children[2].get());
  ASSERT_TRUE(n);
  // The number is rounded twice: to six significant digits when read, 0.1234567 to 0.123457, and
  // to three decimals when written. std::get would throw if the value were held as anything but a
  // float.
  EXPECT_EQ(std::get<float>(*n->number), 0.123457f);
  EXPECT_EQ(n->pdfData(), "0.123");
  std::string bytes = doc->pdfData();
  // The header takes 15 bytes and "1 0 obj" with its newline 8, so object 1 follows the header at
  // once.
  EXPECT_EQ(bytes.substr(0, 23), "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n1 0 obj\n");
  // Skips the 10 characters of the keyword and its newline; stoul then stops at the end of the
  // number.
  size_t startxref = std::stoul(bytes.substr(bytes.rfind("startxref\n") + 10));
  EXPECT_EQ(bytes.compare(startxref, 5, "xref\n"), 0);
  EXPECT_EQ(pdftest::qpdfCheck(file("out.pdf", bytes)), 0);
}

TEST_F(DocTest, NoInfoDictionaryGivesOneWithOnlyTheVersion) {
  auto doc = BVPDFDoc::pdfDocWithPath(file("plain.pdf", pdftest::simplePdf(1)));
  ASSERT_EQ(doc->info()->dictionary().size(), 1u);
  EXPECT_EQ(doc->info()->dictionary().at(0).first, "Brevora");
}

TEST_F(DocTest, LoadsSharedObjectsOnceAndDropsTheStructureTree) {
  auto doc = BVPDFDoc::pdfDocWithPath(file("tree.pdf", intermediateTree()));
  ASSERT_EQ(doc->pages().size(), 3u);
  EXPECT_EQ(doc->numberOfPages(), 3);
  const auto& pages = doc->pages();
  auto parent = pages[0]->parent();
  ASSERT_TRUE(parent);
  // Loading keeps the intermediate node, as opposed to removing a page, which flattens the tree.
  EXPECT_NE(parent, doc->pagesObj());
  EXPECT_EQ(parent->parent(), doc->pagesObj());
  // Compares pointers: the stream that all three pages name was loaded once and is shared.
  EXPECT_EQ(pages[0]->contents(), pages[1]->contents());
  // The page has no MediaBox of its own; the value is found on its parent.
  EXPECT_EQ(pages[0]->mediaBox(), (BVRect{0, 0, 300, 200}));
  EXPECT_FALSE(doc->catalog()->objectForKeyedSubscript("StructTreeRoot"));
  auto extra = pages[2]->dictForKey("Extra");
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->objectForKeyedSubscript("StructTreeRoot"));
  // Each container once in the object list: info, catalog, then the walk.
  EXPECT_EQ(doc->pdfObjs()[0], doc->info());
  EXPECT_EQ(doc->pdfObjs()[1], doc->catalog());
  std::set<BVPDFObj*> unique;
  for (auto& o : doc->pdfObjs()) unique.insert(o.get());
  // An object listed twice would be written twice, and its number would fit only one of the
  // copies.
  EXPECT_EQ(unique.size(), doc->pdfObjs().size());
  // Must run before the expected text below is put together, because writing is what assigns the
  // object numbers.
  std::string bytes = doc->pdfData();
  EXPECT_EQ(bytes.find("StructTreeRoot"), std::string::npos);
  // A page's /Parent is its last entry.
  std::string page = "<<\n/Contents " + std::to_string(pages[0]->contents()->objNum) +
                     " 0 R\n/Type /Page\n/Parent " + std::to_string(parent->objNum) + " 0 R\n>>\n";
  // The match also shows that the inherited size and resources are not copied onto the page when
  // it is merely loaded and written.
  EXPECT_NE(bytes.find(page), std::string::npos);
  auto stream = std::static_pointer_cast<BVPDFStream>(pages[0]->contents());
  // Read after the writing, so the content has to stay decodable whatever form the writer gave the
  // stored bytes.
  EXPECT_EQ(stream->decodedData(), "0 0 10 10 re f");
}

TEST_F(DocTest, UnreadableFilesGiveNoPagesAndWriteNothing) {
  // Filled beforehand, so that a refused write shows: the file must keep its old content and not
  // be emptied.
  std::string target = file("target.pdf", "keep me");
  // One input is no PDF at all; the other has a valid header but breaks off after it.
  for (const char* bytes : {"This is a text file.\n", "%PDF-1.4\n1 0 obj garbage"}) {
    SCOPED_TRACE(bytes);
    messages_.clear();
    // A "%" in the name is shown as it is, not read as a format.
    auto doc = BVPDFDoc::pdfDocWithPath(file("100%% bad.pdf", bytes));
    EXPECT_EQ(doc->numberOfPages(), 0);
    EXPECT_FALSE(doc->catalog());
    EXPECT_NE(doc->openError(), pdfparser::PdfOpenError::None);
    doc->deleteLastPage();
    EXPECT_FALSE(doc->writeToFile(target));
    // Loading, removing a page and the failed write together raise a single message.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("100%% bad.pdf"), std::string::npos) << messages_[0];
    EXPECT_EQ(pdftest::readFile(target), "keep me");
  }
}

TEST_F(DocTest, DeleteLastPageFlattensTheTreeAndKeepsInheritedEntries) {
  auto doc = BVPDFDoc::pdfDocWithPath(file("tree.pdf", intermediateTree()));
  // Held by the test so that it outlives its place in the tree and can be examined after the
  // write.
  auto middle = doc->pages()[0]->parent();
  // Both remaining pages move directly under the root. The root has no size or resources, so what
  // the pages inherited from the intermediate node must now be their own.
  doc->deleteLastPage();
  ASSERT_EQ(doc->pages().size(), 2u);
  EXPECT_EQ(doc->numberOfPages(), 2);
  auto kids = doc->pagesObj()->arrayForKey("Kids");
  ASSERT_TRUE(kids);
  ASSERT_EQ(kids->children.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(kids->children[i], doc->pages()[i]);
    EXPECT_EQ(doc->pages()[i]->parent(), doc->pagesObj());
    EXPECT_EQ(doc->pages()[i]->mediaBox(), (BVRect{0, 0, 300, 200}));
    // A comparison of pointers: the pages go on sharing the resource dictionary and get no copies
    // of it.
    EXPECT_EQ(doc->pages()[i]->resources(), middle->resources());
  }
  std::string out = path("two.pdf");
  ASSERT_TRUE(doc->writeToFile(out));
  EXPECT_EQ(pdftest::qpdfCheck(out), 0);
  EXPECT_EQ(pdftest::pageCount(out), 2);
  std::string bytes = pdftest::readFile(out);
  EXPECT_EQ(bytes.find("/Extra"), std::string::npos);  // the third page is gone
  EXPECT_EQ(bytes.find("/Kids [4 0 R 5 0 R 6 0 R"), std::string::npos);
  EXPECT_EQ(middle->objNum, 0);  // the intermediate node is not written

  doc->deleteLastPage();
  EXPECT_EQ(doc->numberOfPages(), 1);
  doc->deleteLastPage();
  // The last remaining page is never removed; a further call leaves the count at 1.
  EXPECT_EQ(doc->numberOfPages(), 1);
  auto empty = BVPDFDoc::pdfDocWithPath(path("missing.pdf"));
  empty->deleteLastPage();
  EXPECT_EQ(empty->numberOfPages(), 0);
}

TEST_F(DocTest, WritesAtomicallyAndRenumbersEachTime) {
  auto doc = BVPDFDoc::pdfDocWithPath(file("a.pdf", pdftest::simplePdf(3)));
  // The target already exists, so writing has to replace a file and not just create one.
  std::string out = file("out.pdf", "old");
  ASSERT_TRUE(doc->writeToFile(out));
  std::string first = pdftest::readFile(out);
  doc->deleteLastPage();
  ASSERT_TRUE(doc->writeToFile(out));
  // Numbering starts afresh with each write. Left at their old values, the numbers would have
  // holes after the removal and would no longer fit the table.
  EXPECT_EQ(doc->info()->objNum, 1);
  EXPECT_EQ(doc->catalog()->objNum, 2);
  EXPECT_EQ(pdftest::pageCount(out), 2);
  EXPECT_EQ(pdftest::qpdfCheck(out), 0);
  EXPECT_LT(pdftest::readFile(out).size(), first.size());
  // Nothing else left in the folder: the temporary file is gone.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  // The two files are the source a.pdf and the result out.pdf.
  EXPECT_EQ(files, 2u);
}

TEST_F(DocTest, APageStillReferredToAfterRemovalNamesNoParentOutsideTheFile) {
  // Page 1's link annotation points at page 2; page 2 hangs under its own
  // intermediate node, which goes with the removal.
  auto doc = BVPDFDoc::pdfDocWithPath(
      file("link.pdf",
           makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [<< /Type /Annot "
                    "/Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /Fit] >>] >>",
                    "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 >>", "<< >>",
                    "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 100 100] >>"})));
  ASSERT_EQ(doc->pages().size(), 2u);
  // Page 2 leaves the page tree but is still written, since the link's destination names it. Its
  // parent, object 4, is not written and so has no number; the entry would come out as "/Parent 0
  // 0 R" if it were kept.
  doc->deleteLastPage();
  std::string bytes = doc->pdfData();
  EXPECT_EQ(bytes.find("/Parent 0 0 R"), std::string::npos);
  EXPECT_EQ(pdftest::qpdfCheck(file("out.pdf", bytes)), 0);
  // Being present in the file does not make it a page: only the first one is still listed in the
  // tree.
  EXPECT_EQ(pdftest::pageCount(path("out.pdf")), 1);
}

TEST_F(DocTest, FreeingADocumentBreaksItsCyclesButSparesWhatOthersHold) {
  // Each page's annotation points back at its page (/P); the outline's items
  // and its root point at each other. The second page is dropped and the
  // document written before it goes.
  std::string bytes = makePdf(
      {"<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [5 0 R] /Contents 7 0 R "
       "/Resources << /Font << /F1 10 0 R >> >> >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [6 0 R] >>",
       "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /P 3 0 R >>",
       "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /P 4 0 R >>",
       streamObj("", "BT /F1 9 Tf 10 10 Td (Hi) Tj ET"),
       "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>",
       "<< /Title (One) /Parent 8 0 R /Dest [3 0 R /Fit] /Self 9 0 R >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  // Weak pointers watch the objects without keeping them alive; only form is held for real past
  // the end of the document.
  std::weak_ptr<BVPDFDict> first, second;
  std::weak_ptr<BVPDFObj> annotation, outline;
  std::shared_ptr<BVPDFStream> form;
  {
    auto doc = BVPDFDoc::pdfDocWithPath(file("cycles.pdf", bytes));
    ASSERT_EQ(doc->pages().size(), 2u);
    first = doc->pages()[0];
    second = doc->pages()[1];
    annotation = doc->pages()[0]->arrayForKey("Annots")->children[0];
    outline = doc->catalog()->objectForKeyedSubscript("Outlines");
    // Taken before the page is removed and the document freed, so the form shares the page's
    // resources with a graph that is about to be taken apart.
    form = doc->formForPageNum(0);
    doc->deleteLastPage();
    EXPECT_FALSE(doc->pdfData().empty());
  }
  EXPECT_TRUE(first.expired());
  // The removed page was out of the tree by then, but its annotation still pointed back at it, so
  // the document must release removed objects as well.
  EXPECT_TRUE(second.expired());
  EXPECT_TRUE(annotation.expired());
  EXPECT_TRUE(outline.expired());
  // The form laid elsewhere keeps the page's resources whole.
  ASSERT_TRUE(form->resources());
  auto fonts = std::static_pointer_cast<BVPDFDict>(form->resources())->dictForKey("Font");
  // Breaking cycles by emptying every dictionary would free the memory too, but would leave the
  // form without its font.
  ASSERT_TRUE(fonts);
  ASSERT_TRUE(fonts->dictForKey("F1"));
  EXPECT_EQ(fonts->dictForKey("F1")->nameForKey("BaseFont"), "/Helvetica");
}

TEST_F(DocTest, LargeObjectListsSerializeToTheSameBytesInParallel) {
  auto doc = BVPDFDoc::pdfDocWithPath(path("none.pdf"));
  auto kids = BVPDFArray::array();
  for (int i = 0; i < 3000; ++i) {
    auto page = BVPDFDict::dict();
    page->setType("Page");
    page->setParent(doc->pagesObj());
    // Each page gets its own height and its own text, so a piece put in the wrong place by the
    // parallel writer would change the bytes.
    page->setTrimBox({0, 0, 100.5, 200.25 + i});
    auto contents = BVPDFStream::stream();
    contents->data = "BT (page " + std::to_string(i) + ") Tj ET";
    page->setContents(contents);
    kids->addObject(page);
  }
  doc->pagesObj()->setKids(kids);
  // The count is not derived from Kids when the tree is built by hand, so it has to be set to
  // match.
  doc->pagesObj()->setCount(3000);
  std::string bytes = doc->pdfData();
  ASSERT_GT(doc->pdfObjs().size(), 9000u);
  // The objects as one serial run writes them, numbers and streams as they are now.
  std::string serial;
  std::vector<int64_t> offsets(doc->pdfObjs().size());
  writePDFObjs(doc->pdfObjs(), serial, offsets, 0);
  EXPECT_EQ(bytes.compare(doc->pdfHeader().size(), serial.size(), serial), 0);
  // Every table entry points at its object.
  size_t xref = bytes.rfind("\nxref\n") + 1;
  // Takes a sample of the table, every 997th entry, which makes ten checks for a little over 9000
  // objects.
  for (size_t i = 0; i < offsets.size(); i += 997) {
    // Skips the 5 bytes of "xref" and its newline, then the line "0 N" (the digits of N plus 3),
    // then 20 bytes for entry 0 and for each object before this one.
    size_t entry = xref + 5 + std::to_string(offsets.size() + 1).size() + 3 + 20 * (i + 1);
    size_t at = std::stoul(bytes.substr(entry, 10));
    EXPECT_EQ(
        bytes.compare(at, std::to_string(i + 1).size() + 7, std::to_string(i + 1) + " 0 obj\n"), 0);
  }
  EXPECT_EQ(pdftest::qpdfCheck(file("big.pdf", bytes)), 0);
}

TEST_F(DocTest, RecompressedStreamsLeaveNoOrphanedDecodeParms) {
  // Page content compressed with decode parameters of its own (object 5,
  // which refers to itself), and an image whose parameters (object 7) the
  // catalog also refers to.
  const std::string content = "BT /F1 12 Tf 20 50 Td (Kept) Tj ET";
  auto doc = BVPDFDoc::pdfDocWithPath(file(
      "parms.pdf",
      makePdf({"<< /Type /Catalog /Pages 2 0 R /Shared 7 0 R >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
               "/Resources << /Font << /F1 8 0 R >> /XObject << /Im 6 0 R >> >> >>",
               streamObj("/Filter /FlateDecode /DecodeParms 5 0 R", pdftest::deflate(content)),
               "<< /Predictor 1 /Columns 7 /Again 5 0 R >>",
               streamObj("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms 7 0 R",
                         pdftest::deflate("\x80")),
               "<< /Predictor 1 /Colors 1 >>",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})));
  auto contents = std::static_pointer_cast<BVPDFStream>(doc->pages()[0]->contents());
  // The parameters refer to themselves through /Again, so counting references alone would never
  // free them.
  const std::weak_ptr<BVPDFObj> ownParms = contents->objectForKeyedSubscript("DecodeParms");
  // Lets go of the stream, which would otherwise keep the parameters alive from within the test.
  contents.reset();
  ASSERT_FALSE(ownParms.expired());
  const std::string out = path("out.pdf");
  // Recompressing drops the stream's own parameters, because they described the old data. The
  // dictionary thereby leaves the graph while the document still exists.
  ASSERT_TRUE(doc->writeToFile(out));
  // Out of the graph, its cycle is still broken when the document goes.
  doc.reset();
  EXPECT_TRUE(ownParms.expired());
  const std::string bytes = pdftest::readFile(out);
  EXPECT_EQ(bytes.find("/Columns 7"), std::string::npos);  // held by nothing: not written
  // The image's parameters lose their place at the image in the same way, but the catalog names
  // them too, so they stay in the file.
  EXPECT_NE(bytes.find("/Colors 1"), std::string::npos);   // still the catalog's
  EXPECT_EQ(bytes.find("/DecodeParms"), std::string::npos);
  EXPECT_EQ(pdftest::qpdfCheck(out), 0);
  // Every written object is reached from the catalog: qpdf keeps them all.
  const auto kept = pdftest::run("qpdf --object-streams=disable " + pdftest::quote(out) +
                                 " - | grep -ac ' 0 obj'");
  const auto written = pdftest::run("grep -ac ' 0 obj' " + pdftest::quote(out));
  // The tool copies only objects that can be reached, so equal counts mean that nothing
  // unreachable was written.
  EXPECT_EQ(kept.out, written.out);
  EXPECT_NE(pdftest::pdfText(out).find("Kept"), std::string::npos);
}

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Reading the bytes as unsigned keeps the shift from giving a negative index for values above
  // 127; 0x9c becomes "9c".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST_F(DocTest, WholeFlateStreamsAreWrittenAsStoredOthersAreRecompressed) {
  // Content compressed at another level than the writer's: kept as stored
  // only while it inflates whole; its content stays readable for forms.
  std::string content = "BT /F1 12 Tf 20 50 Td (Stored) Tj ET ";
  // Makes the content long and repetitive enough for compression levels to yield different bytes.
  for (int i = 0; i < 40; ++i) content += "0 0 m " + std::to_string(i * 7 % 31) + " 9 l S ";
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string best(size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(best.data()), &size,
                      reinterpret_cast<const Bytef*>(content.data()),
                      static_cast<uLong>(content.size()), 9),
            Z_OK);
  best.resize(size);
  // Without a difference between the two levels, finding the stored bytes in the output could not
  // tell keeping from recompressing.
  ASSERT_NE(best, pdftest::deflate(content));
  // Only a stream whose single filter is Flate and which inflates to its end is kept. Cutting off
  // 6 bytes removes the 4-byte checksum and the last 2 bytes of data. The hexadecimal form holds
  // whole data, but behind two filters, and is therefore rewritten.
  struct Case {
    const char* what;
    std::string entries, stored;
    bool kept;
  } cases[] = {
      {"whole Flate data", "/Filter /FlateDecode", best, true},
      {"as a one-element filter array", "/Filter [/FlateDecode]", best, true},
      {"Flate data that breaks off", "/Filter /FlateDecode", best.substr(0, best.size() - 6),
       false},
      {"two filters", "/Filter [/ASCIIHexDecode /FlateDecode]", hex(best) + ">", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = BVPDFDoc::pdfDocWithPath(file(
        "flate.pdf",
        makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> >>",
                 streamObj(c.entries, c.stored),
                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})));
    ASSERT_EQ(doc->pages().size(), 1u);
    if (c.kept) {
      // Reads the page content before the write, from the bytes that will be passed on unchanged.
      EXPECT_EQ(doc->pages()[0]->contentsData(), content);
    }
    const std::string out = path("out.pdf");
    ASSERT_TRUE(doc->writeToFile(out));
    EXPECT_EQ(pdftest::qpdfCheck(out), 0);
    // Looks for the stored bytes as they were: present when the stream was kept, gone when it was
    // recompressed.
    EXPECT_EQ(pdftest::readFile(out).find(c.stored) != std::string::npos, c.kept);
    if (c.kept) {
      EXPECT_NE(pdftest::pdfText(out).find("Stored"), std::string::npos);
    }
  }
}

TEST_F(DocTest, PageTreeKidsKeepOnlyPagesAndPagesNodesWithTheirCounts) {
  // The root's Kids hold a null, a missing object, a number, a dictionary
  // that is no page and the root itself; the inner node's Count is wrong.
  auto doc = BVPDFDoc::pdfDocWithPath(file(
      "kids.pdf",
      makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [3 0 R null 40 0 R 7 << /Foo 1 >> 2 0 R 4 0 R] /Count 9 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 6 0 R >>",
               "<< /Type /Pages /Parent 2 0 R /Kids [null 5 0 R null] /Count 3 >>",
               "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 100] /Contents 6 0 R >>",
               streamObj("", "0 0 10 10 re f")})));
  // Only objects 3 and 5 count as pages. The root's entry for itself must be dropped as well, or
  // walking the tree would go round in circles.
  ASSERT_EQ(doc->pages().size(), 2u);
  EXPECT_EQ(doc->numberOfPages(), 2);
  auto kids = doc->pagesObj()->arrayForKey("Kids");
  ASSERT_TRUE(kids);
  // What remains is the first page and the inner node; the Count of 9 given in the file plays no
  // part.
  ASSERT_EQ(kids->children.size(), 2u);
  EXPECT_EQ(kids->children[0], doc->pages()[0]);
  auto inner = std::static_pointer_cast<BVPDFDict>(kids->children[1]);
  // The count is worked out again from what was kept: of the three entries two were null, so 3
  // becomes 1.
  EXPECT_EQ(inner->count(), 1);
  ASSERT_EQ(inner->arrayForKey("Kids")->children.size(), 1u);
  const std::string out = path("out.pdf");
  ASSERT_TRUE(doc->writeToFile(out));
  EXPECT_EQ(pdftest::qpdfCheck(out), 0);
  // A second, independent reader must agree: grep prints 1 for the one line that reports two
  // pages.
  EXPECT_EQ(pdftest::run("pdfinfo " + pdftest::quote(out) + " | grep -c '^Pages: *2$'").out, "1\n");
  // The dropped entries must not come back as null placeholders, whether they were null to begin
  // with or named a missing object.
  EXPECT_EQ(pdftest::readFile(out).find("null"), std::string::npos);
}
