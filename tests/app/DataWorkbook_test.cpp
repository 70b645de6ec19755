// brevora data show and data sheets on workbooks, end to end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/RunBrevora.h"
#include "scripting/WorkbookFiles.h"

using testing_app::makeTempDir;
using testing_app::readFile;
using testing_app::runBrevora;
using testing_app::writeFile;
using namespace workbook_files;

namespace {

// Runs the brevora program on small workbooks built on the spot and compares its status, output
// and error text with what the cells and pictures call for. Before each test the fixture makes a
// folder of its own, points TMPDIR at it and writes a two-sheet .xlsx there, with one picture on
// the first sheet. Because the commands unpack pictures below that same folder, a test can search
// it afterwards for anything a finished command left behind. The tests after the .xlsx ones build
// OpenDocument files and broken workbooks beside it.
class DataWorkbook : public testing::Test {
 protected:
  // The old TMPDIR is read before it is overwritten, since TearDown has only oldTmp_ to restore it
  // from.
  void SetUp() override {
    dir_ = makeTempDir();
    // The pictures are unpacked into the temporary folder: this test's own.
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
    book_ = dir_ + "/Liste.xlsx";
    // Adressen has a header and two records, Preise a header and one; the tests below count on
    // these numbers and on this sheet order.
    std::vector<Entry> parts = workbookParts(
        {{"Adressen", sheetXml("<row><c t=\"inlineStr\"><is><t>Name</t></is></c></row>"
                               "<row><c t=\"inlineStr\"><is><t>J\xC3\xB6rg</t></is></c></row>"
                               "<row><c t=\"inlineStr\"><is><t>Anna</t></is></c></row>")},
         {"Preise", sheetXml("<row><c t=\"inlineStr\"><is><t>Preis</t></is></c></row>"
                             "<row><c><v>9.5</v></c></row>")}});
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The picture is reached through a chain of parts: the sheet's relationships name the drawing,
    // the drawing's relationships name the image. Each Target is relative to the folder of the
    // part it belongs to, so "../drawings" starts from xl/worksheets.
    parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                     "<Relationships><Relationship Id=\"d\" Type=\"" + rel +
                         "drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>"});
    // Anchors count from zero: row 2 is the third sheet row, which holds Anna, and col 1 is the
    // column after the only filled one. The name "Foto" is what the JSON output later uses as the
    // field name.
    parts.push_back(
        {"xl/drawings/drawing1.xml",
         "<wsDr><oneCellAnchor><from><col>1</col><row>2</row></from><pic><nvPicPr><cNvPr "
         "name=\"Foto\"/></nvPicPr><blipFill><blip "
         "embed=\"i\"/></blipFill></pic></oneCellAnchor></wsDr>"});
    // Id "i" has to match the embed value in the drawing, or the anchor leads to no image.
    parts.push_back({"xl/drawings/_rels/drawing1.xml.rels",
                     "<Relationships><Relationship Id=\"i\" Type=\"" + rel +
                         "image\" Target=\"../media/image1.png\"/></Relationships>"});
    parts.push_back({"xl/media/image1.png", pngBytes()});
    // A fatal failure here skips the test's body, but TearDown still runs and puts TMPDIR back.
    ASSERT_TRUE(writeZip(book_, parts));
  }
  void TearDown() override {
    // The variable belongs to the whole test process, so later tests would inherit the folder. An
    // empty oldTmp_ means there was no value to put back.
    if (oldTmp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
  }
  // The names in the temporary folder that are not the test's own files.
  std::string leftInTemporaryFolder() const {
    // Returns names instead of a yes or no, so that a failed comparison with "" prints what was
    // left. Only the top level is listed, and files are told apart by extension alone: a test that
    // writes another kind of file here must add its extension.
    std::string left;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with(".xlsx") && !name.ends_with(".ods") && !name.ends_with(".xls") &&
          !name.ends_with(".csv"))
        left += name + " ";
    }
    return left;
  }
  std::string dir_, book_, oldTmp_;
};

TEST_F(DataWorkbook, SheetsAreListed) {
  auto r = runBrevora({"data", "sheets", book_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Adressen\nPreise\n");
  auto j = runBrevora({"data", "sheets", "--json", book_});
  EXPECT_EQ(j.out, "{\"path\": \"" + book_ + "\", \"sheets\": [\"Adressen\", \"Preise\"]}\n");
  writeFile(dir_ + "/a.csv", "A;B\n1;2\n");
  auto csv = runBrevora({"data", "sheets", dir_ + "/a.csv"});
  EXPECT_EQ(csv.status, 1);
  EXPECT_NE(csv.err.find("is not a workbook"), std::string::npos) << csv.err;
}

TEST_F(DataWorkbook, ShowTakesASheetAndGivesPicturePathsInJson) {
  auto t = runBrevora({"data", "show", book_});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("sheet: Adressen"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("J\xC3\xB6rg"), std::string::npos) << t.out;
  // The count leaves out the header row: Preise has two rows and gives 1.
  auto p = runBrevora({"data", "show", "--sheet", "Preise", "--count", book_});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "1\n");
  auto j = runBrevora({"data", "show", "--json", book_});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_NE(j.out.find("\"sheet\": \"Adressen\", \"sheets\": [\"Adressen\", \"Preise\"]"),
            std::string::npos)
      << j.out;
  // The picture anchored in sheet row 3 belongs to the second record.
  EXPECT_NE(j.out.find("{\"Name\": \"Anna\", \"Foto\": \"/"), std::string::npos) << j.out;
  // Unpacked into the workbook's own folder in the command's private
  // temporary folder, which went when the command ended.
  const std::string folder = "\"Foto\": \"" + dir_ + "/brevora-";  // and six random characters
  const std::size_t at = j.out.find(folder);
  ASSERT_NE(at, std::string::npos) << j.out;
  // The search starts at the prefix and must hit exactly six characters after its end, which
  // proves both the length of the random part and the rest of the path. The closing "} shows that
  // the picture is the record's last field.
  EXPECT_EQ(j.out.find("/workbook-1/xl/media/image1.png\"}", at), at + folder.size() + 6) << j.out;
  EXPECT_EQ(leftInTemporaryFolder(), "");
}

TEST_F(DataWorkbook, CommandsAtOnceUnpackIntoFoldersOfTheirOwn) {
  // Four reads of the workbook at the same time: each process has its own
  // folder, none removes or replaces another's pictures.
  std::vector<testing_app::RunResult> results(4);
  // The results are sized beforehand and each thread writes only its own element, so no lock is
  // needed. All threads are joined before the first ASSERT, which could otherwise leave the test
  // with threads still running.
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&r, this] { r = runBrevora({"data", "show", "--json", book_}); });
  for (auto& t : threads) t.join();
  std::set<std::string> folders;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string start = "\"Foto\": \"";
    const std::size_t at = r.out.find(start);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The value runs from behind the opening quote to the next quote. With at = 10 and the nine
    // characters of start it begins at 19; a closing quote at 50 gives a length of 31.
    const std::string path =
        r.out.substr(at + start.size(), r.out.find('"', at + start.size()) - at - start.size());
    // Cut before "/workbook-", since that part can be the same in every process; what remains is
    // the command's private folder. Four different ones must be left in the set.
    folders.insert(path.substr(0, path.find("/workbook-")));
  }
  EXPECT_EQ(folders.size(), results.size());
  EXPECT_EQ(leftInTemporaryFolder(), "");
}

// An OpenDocument spreadsheet with a picture anchored to a cell of sheet
// row 3, one in the header row and one anchored to the page, plus extra
// entries.
std::vector<Entry> odsWithPictures(const std::vector<Entry>& extra) {
  auto frame = [](const std::string& name, const std::string& href) {
    return "<draw:frame draw:name=\"" + name + "\"><draw:image xlink:href=\"" + href +
           "\" xlink:type=\"simple\"/></draw:frame>";
  };
  // The frame goes inside the cell element, ahead of its text; that nesting is what ties a picture
  // to a cell here.
  auto cell = [](const std::string& text, const std::string& inside = "") {
    return "<table:table-cell office:value-type=\"string\">" + inside + "<text:p>" + text +
           "</text:p></table:table-cell>";
  };
  const std::string content =
      "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"o\" xmlns:table=\"t\" "
      "xmlns:text=\"x\" xmlns:draw=\"d\" xmlns:xlink=\"l\"><office:body><office:spreadsheet>"
      "<table:table table:name=\"Adressen\"><table:shapes>" +
      frame("Seite", "Pictures/seite.png") + "</table:shapes><table:table-row>" +
      cell("Name", frame("Kopf", "Pictures/kopf.png")) + "</table:table-row><table:table-row>" +
      cell("J\xC3\xB6rg") + "</table:table-row><table:table-row>" +
      cell("Anna", frame("Foto", "Pictures/10000ABC.png")) +
      "</table:table-row></table:table></office:spreadsheet></office:body>"
      "</office:document-content>";
  std::vector<Entry> parts = {
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
      {"content.xml", content},
      {"META-INF/manifest.xml",
       "<manifest:manifest xmlns:manifest=\"m\"><manifest:file-entry manifest:full-path=\"/\" "
       "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
       "</manifest:manifest>"},
      {"Pictures/kopf.png", pngBytes()},
      {"Pictures/seite.png", pngBytes()},
      {"Pictures/10000ABC.png", pngBytes()},
  };
  // The extra entries only join the archive; content.xml does not refer to them.
  parts.insert(parts.end(), extra.begin(), extra.end());
  return parts;
}

TEST_F(DataWorkbook, OdsPicturesGoToTheRecordOfTheirCell) {
  const std::string book = dir_ + "/Liste.ods";
  ASSERT_TRUE(writeZip(book, odsWithPictures({})));
  auto j = runBrevora({"data", "show", "--json", book});
  ASSERT_EQ(j.status, 0) << j.err;
  // Jörg's record closes right after the name: a record without a picture has no Foto field at
  // all, not an empty one.
  EXPECT_NE(j.out.find("{\"Name\": \"J\xC3\xB6rg\"},\n{\"Name\": \"Anna\", \"Foto\": \"" + dir_ +
                       "/brevora-"),
            std::string::npos)
      << j.out;
  EXPECT_NE(j.out.find("/workbook-1/Pictures/10000ABC.png\"}"), std::string::npos) << j.out;
  // The header row's picture and the page's picture belong to no record.
  EXPECT_EQ(j.out.find("Kopf"), std::string::npos) << j.out;
  EXPECT_EQ(j.out.find("Seite"), std::string::npos) << j.out;

  // An entry that climbs out of its folder refuses the pictures, not the
  // records, and nothing is written outside the picture folder.
  const std::string hostile = dir_ + "/Boese.ods";
  ASSERT_TRUE(writeZip(hostile, odsWithPictures({{"Pictures/../../evil.png", pngBytes()}})));
  auto h = runBrevora({"data", "show", "--json", hostile});
  ASSERT_EQ(h.status, 0) << h.err;
  // The brace straight after "Anna" shows that even her own, well-formed picture is withheld once
  // one entry of the archive is refused.
  EXPECT_NE(h.out.find("{\"Name\": \"Anna\"}"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("Foto"), std::string::npos) << h.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/evil.png"));
  EXPECT_EQ(leftInTemporaryFolder(), "");
}

TEST_F(DataWorkbook, ErrorsSayWhatIsWrong) {
  std::string bytes = readFile(book_);
  // A zip archive keeps its directory at the end, so losing the last 100 bytes leaves the entries'
  // start intact but the archive unreadable as a whole.
  writeFile(dir_ + "/cut.xlsx", bytes.substr(0, bytes.size() - 100));
  // This archive is sound but holds no workbook parts, hence "unsupported format" and not "damaged
  // workbook".
  ASSERT_TRUE(writeZip(dir_ + "/notes.xlsx", {{"notes.txt", "a zip, but no workbook"}}));
  writeFile(dir_ + "/old.xls",
            std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"data", "show", "--sheet", "Kunden", book_},
       "has no sheet \"Kunden\" (its sheets: \"Adressen\", \"Preise\")"},
      {{"data", "show", dir_ + "/cut.xlsx"}, "damaged workbook"},
      {{"data", "sheets", dir_ + "/cut.xlsx"}, "damaged workbook"},
      {{"data", "show", dir_ + "/old.xls"}, "damaged workbook"},
      {{"data", "show", dir_ + "/notes.xlsx"}, "unsupported format"},
  };
  for (const auto& c : cases) {
    // The path stands last in each case's arguments, so the trace names the file; keep that order
    // when adding cases.
    SCOPED_TRACE(c.args.back());
    auto r = runBrevora(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A failing command must leave standard output empty, so that a caller reading it never takes
    // part of a result for the whole.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
