// Workbooks as data sources: records from a sheet's rows, the sheet chosen,
// pictures added to the records of their rows, failures reported.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/MyTabData.h"
#include "scripting/WorkbookFiles.h"
#include "support/Localization.h"
#include "support/Paths.h"

namespace {

namespace fs = std::filesystem;
using namespace workbook_files;

class WorkbookSource : public testing::Test {
 protected:
  // The folder carries the test's name and is emptied first, so files left by an aborted run can't
  // change the result.
  void SetUp() override {
    dir_ =
        (fs::current_path() /
         ("workbook-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())))
            .string();
    fs::remove_all(dir_);
    // The tmp folder has to exist before TMPDIR points to it below.
    fs::create_directories(dir_ + "/tmp");
    // The picture folder lives in the temporary folder: a private one.
    const char* old = std::getenv("TMPDIR");
    // Copied into a string, because setenv may invalidate the pointer getenv returned. An unset
    // variable is kept apart from an empty one, so TearDown knows whether to set or unset it.
    oldTmp_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    // Alerts are collected instead of shown, and each gets the default answer. The lambda holds
    // this, so TearDown must put the former sink back before the fixture is destroyed.
    previous_ = setMessageSink([this](const Alert& a) {
      alerts_.push_back(a);
      return kAlertDefault;
    });
  }
  void TearDown() override {
    setMessageSink(previous_);
    setMsg2Text(std::nullopt);
    if (oldTmp_)
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // The folder a picture path of a table lies in must be a workbook's own
  // in this process's private temporary folder: "<private>/workbook-N/xl/media".
  static std::string mediaFolderOf(const std::string& picture) {
    // From "<private>/workbook-3/xl/media/image1.png", media is the folder ".../xl/media", and two
    // further steps up give own, ".../workbook-3".
    const fs::path media = fs::path(picture).parent_path();
    const fs::path own = media.parent_path().parent_path();
    EXPECT_EQ(media.filename(), "media") << picture;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(own.filename().string().rfind("workbook-", 0), 0u) << picture;
    EXPECT_EQ(own.parent_path(), privateTemporaryFolder()) << picture;
    return media.string();
  }

  static std::vector<std::pair<std::string, std::string>> entries(const RowMapping* row) {
    return row ? row->entries() : std::vector<std::pair<std::string, std::string>>{};
  }

  std::string dir_;
  std::optional<std::string> oldTmp_;
  std::vector<Alert> alerts_;
  MessageSink previous_;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// The header row has a blank second cell and a line break in the third. The blank column gets no
// key, so the "x" below it appears in no record, and "Ort\n" becomes "Ort".
TEST_F(WorkbookSource, RecordsFromTheFirstSheetWithoutTrailingEmptyRows) {
  if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  ASSERT_TRUE(runOpenpyxl(R"(
from openpyxl.styles import Font
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Kunden"
ws.append(["Name", None, "Ort\n"])
ws.append(["Jörg", "x", "Köln"])
ws.append([])
ws.append(["Anna", None, 3])
for r in (5, 6, 7):
    ws.cell(row=r, column=1).font = Font(bold=True)
wb.create_sheet("Zwei").append(["Z"])
wb.save(OUT + "/kunden.xlsx")
)",
                          dir_));
  // Without a sheet name the first sheet is read, here "Kunden".
  auto t = MyTabData::tabDataWithFile(file("kunden.xlsx"), std::nullopt);
  EXPECT_TRUE(alerts_.empty());
  ASSERT_TRUE(t->sheets());
  EXPECT_EQ(*t->sheets(), (std::vector<std::string>{"Kunden", "Zwei"}));
  EXPECT_EQ(t->sheet(), "Kunden");
  EXPECT_EQ(t->keys(), (std::vector<std::string>{"Name", "Ort"}));
  // The empty row between filled ones stays; the three styled empty rows go.
  ASSERT_EQ(t->numberOfRows(), 3);
  EXPECT_EQ(t->mappingForRow(0)->entries(),
            (Entries{{"Name", "J\xC3\xB6rg"}, {"Ort", "K\xC3\xB6ln"}}));
  EXPECT_TRUE(t->mappingForRow(1)->empty());
  // The number 3 in the cell arrives as the text "3".
  EXPECT_EQ(t->mappingForRow(2)->entries(), (Entries{{"Name", "Anna"}, {"Ort", "3"}}));
  EXPECT_FALSE(t->numColsMismatch());

  // Another sheet by name; a vanished one falls back to the first and says so in sheet.
  t->reloadWithSheet("Zwei");
  EXPECT_EQ(t->sheet(), "Zwei");
  EXPECT_EQ(t->keys(), (std::vector<std::string>{"Z"}));
  t->reloadWithSheet("Gone");
  EXPECT_EQ(t->sheet(), "Kunden");
  EXPECT_EQ(t->numberOfRows(), 3);
  EXPECT_TRUE(alerts_.empty());
}

// A sheet name holding a quote, an ampersand or a line break has to reach the reader as plain data
// and come back from sheet() unchanged.
TEST_F(WorkbookSource, NamesThatLookLikeScriptsStayNames) {
  const std::string data =
      "<row r=\"1\"><c t=\"inlineStr\"><is><t>K</t></is></c></row>"
      "<row r=\"2\"><c t=\"inlineStr\"><is><t>v</t></is></c></row>";
  for (std::string name : {"a\" & do shell script \"x", "line\nbreak"}) {
    SCOPED_TRACE(name);
    std::string path = file(name + ".xlsx");
    // The same name as it must be written inside an XML attribute. The line break needs a
    // character reference, since an XML parser turns a raw one in an attribute into a space.
    std::string xmlName =
        name[0] == 'a' ? "a&quot; &amp; do shell script &quot;x" : "line&#10;break";
    // The wanted sheet is second and the first has no rows. A fall back to the first would
    // therefore show up as a wrong name and zero records.
    ASSERT_TRUE(
        writeZip(path, workbookParts({{"first", sheetXml("")}, {xmlName, sheetXml(data)}})));
    auto t = MyTabData::tabDataWithFile(path, std::nullopt);
    t->reloadWithSheet(name);
    EXPECT_EQ(t->sheet(), name);
    ASSERT_EQ(t->numberOfRows(), 1);
    EXPECT_EQ(t->mappingForRow(0)->entries(), (Entries{{"K", "v"}}));
  }
  EXPECT_TRUE(alerts_.empty());
  EXPECT_FALSE(fs::exists("x"));
}

// Sheet row 1 is the header, so sheet row r is record r - 2. The picture at B3 belongs to record
// 1. Anchor markers count rows from zero, so row=4 is sheet row 5, record 3; the row where the
// picture ends plays no part.
TEST_F(WorkbookSource, PicturesGoToTheRecordsOfTheirRows) {
  if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  std::ofstream(file("p.png"), std::ios::binary) << pngBytes();
  ASSERT_TRUE(runOpenpyxl(R"(
from openpyxl.drawing.image import Image
from openpyxl.drawing.spreadsheet_drawing import TwoCellAnchor, AnchorMarker
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["Name", "Bild"])
for r in range(2, 7):
    ws.append(["r%d" % r])
ws.add_image(Image(OUT + "/p.png"), "B1")  # image1: header row, ignored
ws.add_image(Image(OUT + "/p.png"), "B3")  # image2: one-cell, record 1
img = Image(OUT + "/p.png")                # image3: two-cell from row 5, record 3
a = TwoCellAnchor()
a._from = AnchorMarker(col=1, row=4)
a.to = AnchorMarker(col=2, row=6)
img.anchor = a
ws.add_image(img)
wb.save(OUT + "/bilder.xlsx")
)",
                          dir_));
  auto t = MyTabData::tabDataWithFile(file("bilder.xlsx"), std::nullopt);
  EXPECT_TRUE(alerts_.empty());
  ASSERT_EQ(t->numberOfRows(), 5);
  // Finds a record's picture without knowing its key: any entry other than Name counts. A record
  // with no such entry gives an empty string.
  auto pictureOf = [&](int record) {
    std::string found;
    t->mappingForRow(record)->forEachEntry([&](std::string_view k, std::string_view v) {
      if (k != "Name") found = std::string(v);
    });
    return found;
  };
  EXPECT_EQ(pictureOf(0), "");
  // The folder's number isn't known beforehand, so it is taken from the first picture found, and
  // the other paths are compared against it.
  const std::string media = mediaFolderOf(pictureOf(1));
  EXPECT_EQ(pictureOf(1), media + "/image2.png");
  EXPECT_EQ(pictureOf(2), "");
  EXPECT_EQ(pictureOf(3), media + "/image3.png");
  EXPECT_TRUE(fs::is_regular_file(media + "/image3.png"));
  // The pictures are on disk, but the workbook's own XML part one level up must not be.
  EXPECT_FALSE(fs::exists(media + "/../workbook.xml"));
}

// Pictures are matched to files through relationship ids, not by counting. Logo is anchored at
// sheet rows 2 and 6, records 0 and 4, and both uses share the id i1 and so the one file
// image1.png.
TEST_F(WorkbookSource, OneMediaFileServesTwoRecords) {
  std::string data = "<row r=\"1\"><c t=\"inlineStr\"><is><t>Name</t></is></c></row>";
  for (int r = 2; r <= 7; ++r)
    data += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>r" + std::to_string(r) +
            "</t></is></c></row>";
  auto parts = workbookParts({{"S", sheetXml(data)}});
  // Builds one anchor. The row is passed as the sheet shows it, counted from 1, and written
  // counted from 0: row 5 becomes 4.
  auto pic = [](const std::string& name, int row, const std::string& rid) {
    return "<xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:row>" + std::to_string(row - 1) +
           "</xdr:row></xdr:from><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"1\" name=\"" + name +
           "\"/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"" + rid +
           "\"/></xdr:blipFill></xdr:pic></xdr:oneCellAnchor>";
  };
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The chain to a picture runs from the sheet's relationships to the drawing, from the drawing's
  // r:embed id to the drawing's own relationships, and from there to the media file. A broken link
  // anywhere leaves the records without pictures.
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships><Relationship Id=\"d\" Type=\"" + rel +
                       "drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>"});
  parts.push_back({"xl/drawings/drawing1.xml",
                   "<xdr:wsDr xmlns:xdr=\"x\" xmlns:a=\"a\" xmlns:r=\"r\">" + pic("Logo", 2, "i1") +
                       pic("Photo", 5, "i3") + pic("Logo", 6, "i1") + "</xdr:wsDr>"});
  parts.push_back({"xl/drawings/_rels/drawing1.xml.rels",
                   "<Relationships><Relationship Id=\"i1\" Type=\"" + rel +
                       "image\" Target=\"../media/image1.png\"/><Relationship Id=\"i3\" Type=\"" +
                       rel + "image\" Target=\"../media/image3.jpeg\"/></Relationships>"});
  parts.push_back({"xl/media/image1.png", pngBytes()});
  parts.push_back({"xl/media/image2.png", pngBytes()});  // another sheet's
  // These bytes are no real JPEG; the test compares paths only.
  parts.push_back({"xl/media/image3.jpeg", "jpeg"});
  ASSERT_TRUE(writeZip(file("twice.xlsx"), parts));
  auto t = MyTabData::tabDataWithFile(file("twice.xlsx"), std::nullopt);
  ASSERT_EQ(t->numberOfRows(), 6);
  const std::string media = mediaFolderOf(std::string(t->mappingForRow(0)->stringForKey("Logo")));
  EXPECT_EQ(t->mappingForRow(0)->stringForKey("Logo"), media + "/image1.png");
  EXPECT_EQ(t->mappingForRow(4)->stringForKey("Logo"), media + "/image1.png");
  // The third picture of the list, Photo in sheet row 5: record 3, image3.
  EXPECT_EQ(t->mappingForRow(3)->stringForKey("Photo"), media + "/image3.jpeg");
  // The records without an anchor hold nothing but their Name.
  for (int r : {1, 2, 5}) EXPECT_EQ(t->mappingForRow(r)->count(), 1u) << r;
}

// Reads in binary mode so that picture bytes compare exactly. A file that can't be opened gives an
// empty string, which differs from the contents expected here.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WorkbookSource, EachWorkbooksPicturesAreItsOwn) {
  // Two workbooks whose pictures share the name image1, one a .png, the
  // other a .jpeg: each record shows its own workbook's file.
  ASSERT_TRUE(writeZip(file("a.xlsx"), onePictureWorkbook("image1.png", pngBytes())));
  ASSERT_TRUE(writeZip(file("b.xlsx"), onePictureWorkbook("image1.jpeg", "jpeg of b")));
  auto a = MyTabData::tabDataWithFile(file("a.xlsx"), std::nullopt);
  auto b = MyTabData::tabDataWithFile(file("b.xlsx"), std::nullopt);
  ASSERT_EQ(a->numberOfRows(), 1);
  ASSERT_EQ(b->numberOfRows(), 1);
  const std::string pa(a->mappingForRow(0)->stringForKey("Photo"));
  const std::string pb(b->mappingForRow(0)->stringForKey("Photo"));
  EXPECT_EQ(fs::path(pa).filename(), "image1.png");
  EXPECT_EQ(fs::path(pb).filename(), "image1.jpeg");
  EXPECT_NE(mediaFolderOf(pa), mediaFolderOf(pb));
  EXPECT_EQ(readBytes(pb), "jpeg of b");
  EXPECT_EQ(readBytes(pa), pngBytes());
  for (const std::string& p : {pa, pb}) {
    // Three steps up from the file: media, xl, then the workbook's own folder.
    const fs::path own = fs::path(p).parent_path().parent_path().parent_path();
    // The mask leaves out bits such as setgid, which a parent folder may pass on. What remains
    // must be exactly 0700: the owner has full access, nobody else any.
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all) << own;
  }

  // The same workbook changed: its folder is emptied first, so the old
  // version's image1.png is gone and only the new image1.jpeg is found.
  ASSERT_TRUE(writeZip(file("a.xlsx"), onePictureWorkbook("image1.jpeg", "jpeg of a")));
  auto again = MyTabData::tabDataWithFile(file("a.xlsx"), std::nullopt);
  const std::string pa2(again->mappingForRow(0)->stringForKey("Photo"));
  EXPECT_EQ(fs::path(pa2).filename(), "image1.jpeg");
  // The same path gets the same folder again, which is why leftovers of the first reading matter.
  // Workbook b, read in between, must keep its file.
  EXPECT_EQ(mediaFolderOf(pa2), mediaFolderOf(pa));
  EXPECT_FALSE(fs::exists(pa));
  EXPECT_EQ(readBytes(pa2), "jpeg of a");
  EXPECT_EQ(readBytes(pb), "jpeg of b");
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(WorkbookSource, ADamagedWorkbookSaysExcelErrWithTheReason) {
  // Starts with the signature of a zip entry, but no archive follows.
  std::ofstream(file("bad.xlsx"), std::ios::binary) << "PK\x03\x04 not really";
  auto t = MyTabData::tabDataWithFile(file("bad.xlsx"), std::nullopt);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, stringForKey("excelErr"));
  EXPECT_NE(alerts_[0].informative.find("damaged workbook"), std::string::npos)
      << alerts_[0].informative;
  EXPECT_EQ(t->numberOfRows(), 0);
  EXPECT_FALSE(t->sheets());

  // Cleared so that the count of one below belongs to the second workbook alone.
  alerts_.clear();
  // Column XFE is number 24 * 676 + 6 * 26 + 5 = 16385, one past XFD, the last column an xlsx
  // sheet can have.
  std::string cols = "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>";
  ASSERT_TRUE(writeZip(file("wide.xlsx"), workbookParts({{"S", sheetXml(cols)}})));
  t = MyTabData::tabDataWithFile(file("wide.xlsx"), std::nullopt);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, stringForKey("excelErr"));
  EXPECT_NE(alerts_[0].informative.find("refused"), std::string::npos) << alerts_[0].informative;
  EXPECT_EQ(t->numberOfRows(), 0);
}

// This test takes at least nine seconds, as the pauses between the tries are real.
TEST_F(WorkbookSource, AskingForTheSheetsGivesUpAfterTenTries) {
  // A resource whose sheets script the application never answers.
  std::string res = dir_ + "/resources";
  // The whole folder is copied and one file replaced, so that other resources, such as the alert
  // texts, are still found.
  fs::copy(std::string(BREVORA_SOURCE_DIR) + "/resources", res, fs::copy_options::recursive);
  std::ofstream(res + "/MyTabData.xml")
      << "<MyTabData><xlsx><bundleID>org.brevora.workbook</bundleID>"
         "<sheets>get sheet names of workbook %@ please</sheets>"
         "<strings>get cell values of workbook %@ sheet %@</strings></xlsx></MyTabData>";
  const char* old = std::getenv("BREVORA_RESOURCES");
  std::string oldRes = old ? old : "";
  ::setenv("BREVORA_RESOURCES", res.c_str(), 1);
  // Dropped after the variable changes, since a bundle kept from before would still stand for the
  // old resources. The same pair of steps follows the reading.
  gBundle.reset();
  // The workbook itself is sound, so the alert can only come from the unanswered question.
  ASSERT_TRUE(writeZip(file("w.xlsx"), workbookParts({{"S", sheetXml("")}})));
  // A steady clock, because a change of the system time would falsify the measured wait.
  auto start = std::chrono::steady_clock::now();
  auto t = MyTabData::tabDataWithFile(file("w.xlsx"), std::nullopt);
  auto waited = std::chrono::steady_clock::now() - start;
  ::setenv("BREVORA_RESOURCES", oldRes.c_str(), 1);
  gBundle.reset();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, stringForKey("excelErr"));
  EXPECT_NE(alerts_[0].informative.find("10 tries"), std::string::npos) << alerts_[0].informative;
  EXPECT_EQ(t->numberOfRows(), 0);
  // Nine pauses of a second between the ten tries.
  EXPECT_GE(waited, std::chrono::seconds(9));
}

}  // namespace
