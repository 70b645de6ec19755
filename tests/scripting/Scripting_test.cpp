/*
 * Runs spreadsheet scripts against xlsx, ods and xls workbooks written into temporary folders, and
 * compares the answers with exact rows or error texts. Most tests go through ask, which opens the
 * file by its path and then runs a script that names it by file name only, so opening has to come
 * first; rowsOf turns the answered list into plain rows for comparison. Opening errors, media
 * unpacking and number formatting are also tested by direct calls to WorkbookReader::open,
 * extractWorkbookMedia and formattedNumberText. Tests that need a Python library to write their
 * workbook skip themselves when it is missing.
 */
#include "scripting/Scripting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "scripting/WorkbookFiles.h"
#include "scripting/internal/WorkbookReader.h"
#include "support/TempDir.h"

using namespace scripting;
using namespace workbook_files;

namespace {

// The rows a script answers, as texts.
std::vector<std::vector<std::string>> rowsOf(const ScriptList& list) {
  // Gives both shapes of answer one form: a plain text item becomes a row of one, and a list item
  // becomes a row of its texts. Two sheet names thus come out as {{"Adressen"}, {"Leer"}}, and an
  // empty list item stays as an empty row, so blank sheet rows keep their place.
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < list.count(); ++i) {
    rows.emplace_back();
    if (!list.isList(i)) {
      rows.back().emplace_back(list.text(i));
      continue;
    }
    for (std::size_t j = 0; j < list.countOf(i); ++j) rows.back().emplace_back(list.textOf(i, j));
  }
  return rows;
}

// Opens the workbook with the workbook application and runs the script
// format filled with its file name (and the sheet).
ScriptResult ask(const std::string& path, const std::string& format,
                 const std::string& sheet = "") {
  auto app = applicationForBundleID("org.brevora.workbook");
  EXPECT_TRUE(app.has_value());
  std::string why;
  // A file that cannot be opened is reported through the same ScriptResult as a failed script,
  // with "open: " before the reason. Callers can therefore search r.error for words such as
  // "refused" without knowing which of the two steps failed.
  if (!openFileWithApplication(path, *app, &why)) {
    ScriptResult r;
    r.error = "open: " + why;
    return r;
  }
  std::string name = std::filesystem::path(path).filename().string();
  // Both values are passed whatever the format: kSheets has a single %@ and leaves the sheet
  // unused, while kCells and kPicts take the file name first and the sheet second.
  return runScript(scriptWithValues(format, {name, sheet}));
}

// The placeholders stand without quotes here, although a finished script needs its names quoted:
// RunScript below expects an unquoted w.xlsx to fail. The quoting is thus left to
// scriptWithValues.
constexpr const char* kSheets = "get sheet names of workbook %@";
constexpr const char* kCells = "get cell values of workbook %@ sheet %@";
constexpr const char* kPicts = "get pictures of workbook %@ sheet %@";

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

// Sends awkward names through the whole path, once as the file name and once as the sheet name. A
// quote that was not escaped would end the string in the script early and turn the rest of the
// name into script words; line breaks, tabs, backslashes and UTF-8 letters must come back
// unchanged as well.
TEST(ScriptLiteral, FileAndSheetNamesStayNames) {
  TempDir dir;
  // Sheet names as the workbook part holds them (XML-escaped) and as read.
  const std::pair<std::string, std::string> kNames[] = {
      {"a&quot; &amp; do shell script &quot;x", "a\" & do shell script \"x"},
      {"line&#10;break", "line\nbreak"},
      {"back\\slash \\&quot; tab&#9;", "back\\slash \\\" tab\t"},
      {"J\xC3\xB6rg", "J\xC3\xB6rg"},
  };
  for (const auto& [xmlName, name] : kNames) {
    SCOPED_TRACE(name);
    std::string file = dir.file(name + ".xlsx");
    ASSERT_TRUE(writeZip(
        file,
        workbookParts(
            {{"first", sheetXml("")},
             {xmlName,
              sheetXml(
                  "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ok</t></is></c></row>")}})));
    auto sheets = ask(file, kSheets);
    ASSERT_TRUE(sheets.ok) << sheets.error;
    // Stops here on a wrong count, because text(1) on the next line needs a second sheet. Index 0
    // is the sheet called "first", and index 1 is the one with the awkward name.
    ASSERT_EQ(sheets.list.count(), 2u);
    EXPECT_EQ(sheets.list.text(1), name);
    // The name just read is used to find the sheet again, so it has to match after both the XML
    // unescaping in the workbook and the unquoting in the script. The single cell "ok" shows that
    // this sheet was found and not the empty first one.
    auto cells = ask(file, kCells, name);
    ASSERT_TRUE(cells.ok) << cells.error;
    EXPECT_EQ(rowsOf(cells.list), (Rows{{"ok"}}));
  }
}

TEST(RunScript, RefusesAnythingButItsCommands) {
  TempDir dir;
  std::string file = dir.file("w.xlsx");
  ASSERT_TRUE(writeZip(file, workbookParts({{"S", sheetXml("")}})));
  // Opens w.xlsx and shows that a proper script on it works. The refusals below then come from the
  // script texts themselves; only the one for other.xlsx is about a workbook that was not opened.
  ASSERT_TRUE(ask(file, kSheets).ok);
  const char* kScripts[] = {
      "",
      "do shell script \"touch x\"",
      "get sheet names of workbook \"w.xlsx\" & do shell script \"x\"",
      "get sheet names of workbook w.xlsx",
      "get sheet names of workbook \"w.xlsx",
      "get sheet names of workbook \"w\\q.xlsx\"",
      "get sheet names of workbook \"other.xlsx\"",
      "get cell values of workbook \"w.xlsx\" sheet \"missing\"",
  };
  for (const char* script : kScripts) {
    SCOPED_TRACE(script);
    auto r = runScript(script);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // A refused script must not hand out partial results: the list stays empty and the error has a
    // text.
    EXPECT_EQ(r.list.count(), 0u);
  }
  // Runs without opening the file again, so the refused scripts must have left the workbook open.
  // It also fixes that keywords match in either case and that a line break counts as a space
  // between words.
  EXPECT_TRUE(runScript("GET sheet names\nof workbook \"w.xlsx\"").ok);
}

TEST(XlsxCells, ShowWhatTheSpreadsheetShows) {
  TempDir dir;
  // Cells of type "s" refer to these items by position from 0. Item 1 joins its two formatted runs
  // into one word and leaves out the phonetic text, item 2 has _x000D_ read as a carriage return,
  // and item 3 is an empty element that must still count as an item.
  const std::string sst =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>Name</t></si>"
      "<si><r><t>Gr</t></r><r><rPr><b/></rPr><t>\xC3\xBC\xC3\x9F</t></r><rPh><t>phonetic</t></"
      "rPh></si>"
      "<si><t>two_x000D_lines &amp; &lt;more&gt;</t></si>"
      "<si/></sst>";
  // A cell's s attribute is a position in cellXfs, not a format number. For example, s="1" leads
  // to numFmtId 164 and so to dd.mm.yyyy, while s="3" and s="4" lead to 14 and 21, which are built
  // in and have no numFmt entry here.
  const std::string styles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"dd.mm.yyyy\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd h:mm:ss\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"0.00%\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf "
      "numFmtId=\"14\"/>"
      "<xf numFmtId=\"21\"/><xf numFmtId=\"166\"/></cellXfs></styleSheet>";
  // Each group of cells below pairs with one row of the expected table further down, so the two
  // have to be changed together. Row 1 leaves out C1 on purpose, and the gap must come back as an
  // empty text to keep D1 in the fourth place.
  const std::string data =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"D1\" "
      "t=\"s\"><v>2</v></c></row>"
      // numbers, booleans, formulas by cached value, an error value
      "<row r=\"2\"><c r=\"A2\"><v>3</v></c><c r=\"B2\"><v>3.0</v></c><c r=\"C2\"><v>2.5</v></c>"
      "<c r=\"D2\"><v>0.30000000000000004</v></c><c r=\"E2\"><v>1E+20</v></c><c "
      "r=\"F2\"><v>-0</v></c>"
      "<c r=\"G2\" t=\"b\"><v>1</v></c><c r=\"H2\" t=\"b\"><v>0</v></c>"
      "<c r=\"I2\"><f>1+1</f><v>2</v></c><c r=\"J2\" t=\"str\"><f>A1&amp;\"x\"</f><v>Namex</v></c>"
      "<c r=\"K2\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"L2\"><f>NOW()</f></c></row>"
      // dates as their formats show them; a percentage stays general
      "<row r=\"3\"><c r=\"A3\" s=\"1\"><v>45351</v></c><c r=\"B3\" "
      "s=\"2\"><v>45292.5452199074</v></c>"
      "<c r=\"C3\" s=\"3\"><v>60</v></c><c r=\"D3\" s=\"4\"><v>0.75</v></c><c r=\"E3\" "
      "s=\"5\"><v>0.25</v></c></row>"
      // merged A4:B5 (a stale value in B4 does not show), inline strings
      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>merged</t></is></c><c r=\"B4\" "
      "t=\"inlineStr\"><is><t>stale</t></is></c>"
      "<c r=\"C4\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\"> in "
      "</t></r><r><t>line</t></r></is></c></row>"
      "<row r=\"5\"><c r=\"B5\" t=\"inlineStr\"><is><t>stale too</t></is></c><c r=\"C5\" "
      "t=\"s\"><v>3</v></c></row>"
      // a row and cells without a reference follow the last one (row 6); rows 7, 8 missing
      "<row><c t=\"inlineStr\"><is><t>seven</t></is></c><c><v>7</v></c></row>"
      "<x:row r=\"9\" xmlns:x=\"urn:x\"><x:c r=\"C9\"><x:v>9</x:v></x:c></x:row>";
  std::string file = dir.file("cells.xlsx");
  ASSERT_TRUE(writeZip(
      file, workbookParts(
                {{"Data", sheetXml(data, "<mergeCells><mergeCell ref=\"A4:B5\"/></mergeCells>")}},
                sst, styles)));
  auto r = ask(file, kCells, "Data");
  ASSERT_TRUE(r.ok) << r.error;
  // Numbers show at most 15 significant digits, so 0.30000000000000004 becomes 0.3. The time part
  // .5452199074 is 47106.9999994 seconds and must be rounded to 47107, which is 13:05:07; cutting
  // it off would show one second less. Serial 60 is the 29 February 1900 that the 1900 date system
  // counts although that day never existed. Empty cells at a row's end are dropped: L2 has no
  // cached value, so row 2 ends after eleven texts, and row 5 becomes {}. Row 9 is read despite
  // its x: prefix.
  Rows expected = {
      {"Name", "Gr\xC3\xBC\xC3\x9F", "", "two\rlines & <more>"},
      {"3", "3", "2.5", "0.3", "1E+20", "0", "TRUE", "FALSE", "2", "Namex", "#DIV/0!"},
      {"29.02.2024", "2024-01-01 13:05:07", "2/29/1900", "18:00:00", "0.25"},
      {"merged", "", " in line"},
      {},
      {"seven", "7"},
      {},
      {},
      {"", "", "9"},
  };
  EXPECT_EQ(rowsOf(r.list), expected);
}

TEST(XlsxCells, OpenpyxlWorkbookWithTwoSheets) {
  if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  // The empty append still uses up row 3, so the next record lands in row 4, where the two cell
  // calls then set the date and its format. Changing the number of append calls would move them to
  // the wrong record.
  ASSERT_TRUE(runOpenpyxl(R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Adressen"
ws.append(["Name", "Stadt", None, "Betrag", "Geboren", "Zeit"])
ws.append(["Jörg", "Köln", None, 12, datetime.date(1990, 5, 17), datetime.datetime(2024, 1, 1, 8, 30)])
ws.append([])
ws.append(["Zoë", "Zürich", "gap", 0.1, None, None])
ws.cell(row=4, column=5).value = datetime.date(2000, 1, 1)
ws.cell(row=4, column=5).number_format = "d mmmm yyyy"
wb.create_sheet("Leer")
wb.save(OUT + "/people.xlsx")
)",
                          dir.path()));
  std::string file = dir.file("people.xlsx");
  auto sheets = ask(file, kSheets);
  ASSERT_TRUE(sheets.ok) << sheets.error;
  EXPECT_EQ(rowsOf(sheets.list), (Rows{{"Adressen"}, {"Leer"}}));
  auto r = ask(file, kCells, "Adressen");
  ASSERT_TRUE(r.ok) << r.error;
  // The None in the third column stays as an empty text because values follow it, while the None
  // at the end of the last record is dropped, leaving five texts. The hour shows as 8 and not 08,
  // since the datetime format has a single h.
  EXPECT_EQ(rowsOf(r.list),
            (Rows{{"Name", "Stadt", "", "Betrag", "Geboren", "Zeit"},
                  {"J\xC3\xB6rg", "K\xC3\xB6ln", "", "12", "1990-05-17", "2024-01-01 8:30:00"},
                  {},
                  {"Zo\xC3\xAB", "Z\xC3\xBCrich", "gap", "0.1", "1 January 2000"}}));
  auto empty = ask(file, kCells, "Leer");
  ASSERT_TRUE(empty.ok) << empty.error;
  // Accepts no row at all or a single one, so the test does not depend on how an empty sheet is
  // written.
  EXPECT_LE(empty.list.count(), 1u);
}

TEST(XlsxPictures, ListedByMediaNumberWithTheirAnchorRows) {
  if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  dir.write("p.png", pngBytes());
  // The AnchorMarker rows and columns count from 0, so row=4 means sheet row 5. The third picture
  // spans two anchor cells, and the starting one decides the row that is answered.
  ASSERT_TRUE(runOpenpyxl(R"(
from openpyxl.drawing.image import Image
from openpyxl.drawing.spreadsheet_drawing import TwoCellAnchor, AnchorMarker
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Fotos"
for r in range(1, 7):
    ws.append(["h" if r == 1 else "r%d" % r])
for cell in ["B1", "C3"]:
    ws.add_image(Image(OUT + "/p.png"), cell)
img = Image(OUT + "/p.png")
anchor = TwoCellAnchor()
anchor._from = AnchorMarker(col=2, row=4)
anchor.to = AnchorMarker(col=4, row=7)
img.anchor = anchor
ws.add_image(img)
wb.save(OUT + "/pics.xlsx")
)",
                          dir.path()));
  auto r = ask(dir.file("pics.xlsx"), kPicts, "Fotos");
  ASSERT_TRUE(r.ok) << r.error;
  Rows rows = rowsOf(r.list);
  // Each picture answers three texts: its name, its row counted from 1, and its media file. The
  // name is only checked for being present, because openpyxl chooses it.
  ASSERT_EQ(rows.size(), 3u);
  // image1 in the header row, image2 one-cell at C3, image3 two-cell from row 5.
  EXPECT_EQ(rows[0][1], "1");
  EXPECT_EQ(rows[1][1], "3");
  EXPECT_EQ(rows[2][1], "5");
  // Each names its media file, extension included.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 3u);
    EXPECT_FALSE(rows[k][0].empty());
    EXPECT_EQ(rows[k][2], "image" + std::to_string(k + 1) + ".png");
  }
}

TEST(XlsxPictures, OneMediaFileTwiceAndMediaOfOtherSheets) {
  TempDir dir;
  auto parts = workbookParts({{"S", sheetXml("")}});
  // Builds one anchored picture. The row is given from 1 as the script answers it and written from
  // 0 as the drawing stores it, so pic("Logo", 4, "i3") writes row 3 and is expected back as "4".
  auto pic = [](const std::string& name, int row, const std::string& rid) {
    return "<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" +
           std::to_string(row - 1) +
           "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx=\"1\" "
           "cy=\"1\"/><xdr:pic><xdr:nvPicPr>"
           "<xdr:cNvPr id=\"1\" name=\"" +
           name + "\"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"" + rid +
           "\"/></xdr:blipFill></xdr:pic><xdr:clientData/></xdr:oneCellAnchor>";
  };
  // A picture is found by following links: the sheet's relationships lead to the drawing, the
  // drawing's embed ids lead to its own relationships, and these name the media file. The path has
  // to say sheet1.xml because workbookParts numbers the sheets from 1.
  parts.push_back(
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"d1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
       "Target=\"../drawings/drawing1.xml\"/></Relationships>"});
  parts.push_back(
      {"xl/drawings/drawing1.xml",
       "<xdr:wsDr "
       "xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
       "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           pic("Logo", 4, "i3") + pic("Logo", 2, "i3") + pic("Photo", 6, "i5") + "</xdr:wsDr>"});
  parts.push_back(
      {"xl/drawings/_rels/drawing1.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"i3\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
       "Target=\"../media/image3.png\"/>"
       "<Relationship Id=\"i5\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
       "Target=\"../media/image5.png\"/></Relationships>"});
  std::string file = dir.file("twice.xlsx");
  // The archive holds no media files at all, only relationships that name them, so the listing
  // must work from the names alone.
  ASSERT_TRUE(writeZip(file, parts));
  auto r = ask(file, kPicts, "S");
  // The place in the list equals the media number: image3.png is third and image5.png fifth, with
  // {"", "0"} filling places 1, 2 and 4. The first use in the drawing takes the numbered place, so
  // the Logo in row 4 comes before the one in row 2, which goes to the end.
  ASSERT_TRUE(r.ok) << r.error;
  // Media 1, 2 and 4 belong to no picture of this sheet; image3's second
  // picture comes last. Every picture names its file.
  EXPECT_EQ(rowsOf(r.list), (Rows{{"", "0"},
                                  {"", "0"},
                                  {"Logo", "4", "image3.png"},
                                  {"", "0"},
                                  {"Photo", "6", "image5.png"},
                                  {"Logo", "2", "image3.png"}}));
}

TEST(WorkbookReader, DamagedAndForeignFilesSayWhat) {
  TempDir dir;
  std::string good = dir.file("good.xlsx");
  ASSERT_TRUE(writeZip(good, workbookParts({{"S", sheetXml("")}})));
  std::string bytes = TempDir::read(good);
  // The error text depends on how far recognition gets. Plain text and an empty file do not look
  // like a workbook and are called unsupported, whereas the first half of a real archive still
  // begins like one but has lost the directory at its end, and is called damaged.
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"text.xlsx", "Name;City\n", "unsupported format"},
      {"cut.xlsx", bytes.substr(0, bytes.size() / 2), "damaged workbook"},
      {"empty.xlsx", "", "unsupported format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(WorkbookReader::open(dir.write(c.name, c.bytes), &why), nullptr);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  std::string why;
  std::string zipOnly = dir.file("other.xlsx");
  // A sound archive without workbook parts counts as unsupported and not as damaged.
  ASSERT_TRUE(writeZip(zipOnly, {{"readme.txt", "hello"}}));
  EXPECT_EQ(WorkbookReader::open(zipOnly, &why), nullptr);
  EXPECT_NE(why.find("unsupported format"), std::string::npos) << why;
  auto noSheetPart = workbookParts({{"S", sheetXml("")}});
  // Takes out only the sheet part. The workbook and its relationships still promise sheet1.xml,
  // and that broken promise is what has to be reported as damage.
  std::erase_if(noSheetPart, [](const Entry& e) { return e.name == "xl/worksheets/sheet1.xml"; });
  std::string lost = dir.file("lost.xlsx");
  ASSERT_TRUE(writeZip(lost, noSheetPart));
  auto r = ask(lost, kCells, "S");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("damaged workbook"), std::string::npos) << r.error;
}

// Each case is a file that compresses well or is short but asks for far more than it holds. The
// error must contain "refused", so that going over a limit can be told from damage.
TEST(WorkbookReader, BombsAreRefusedNotFollowed) {
  TempDir dir;
  std::string longString(32 * 1024, 'x');
  std::string manyRefs = "<row r=\"1\">";
  // Each row has 9000 cells, which is within the 16384 columns allowed, so the column limit does
  // not hide the case. All of them refer to the same 32768-byte string; copied out for both rows,
  // that is 18000 times 32768, or 589,824,000 bytes, from a tiny file.
  for (int c = 1; c <= 9000; ++c) manyRefs += "<c t=\"s\"><v>0</v></c>";
  manyRefs += "</row>";
  std::string manyStrings = "<sst>";
  // Ten million items of five bytes each, with 16 bytes spare for the 11 of the enclosing tags.
  // Reserving them at once avoids repeated regrowth of a 50 MB string.
  manyStrings.reserve(10'000'000 * 5 + 16);
  for (int i = 0; i < 10'000'000; ++i) manyStrings += "<si/>";
  manyStrings += "</sst>";
  // The limits are tested one step beyond the edge: XFE is column 16385, one after XFD, and row
  // 1048577 is one after 1048576. The first case needs only blanks, since it is the unpacked size
  // of the part that counts.
  struct Case {
    const char* name;
    std::vector<Entry> parts;
  } cases[] = {
      {"expands.xlsx", workbookParts({{"S", sheetXml(std::string(kMaxPartBytes + 1, ' '))}})},
      {"columns.xlsx",
       workbookParts({{"S", sheetXml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")}})},
      {"rows.xlsx", workbookParts({{"S", sheetXml("<row r=\"1048577\"><c><v>1</v></c></row>")}})},
      {"strings.xlsx",
       workbookParts({{"S", sheetXml("<row><c t=\"s\"><v>0</v></c></row>")}}, manyStrings)},
      {"text.xlsx", workbookParts({{"S", sheetXml(manyRefs + manyRefs)}},
                                  "<sst><si><t>" + longString + "</t></si></sst>")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.file(c.name);
    ASSERT_TRUE(writeZip(file, c.parts));
    auto r = ask(file, kCells, "S");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("refused"), std::string::npos) << r.error;
    std::filesystem::remove(file);
  }
  // The last column and row of the format are still read.
  std::string edge = dir.file("edge.xlsx");
  ASSERT_TRUE(writeZip(
      edge, workbookParts({{"S", sheetXml("<row r=\"3\"><c r=\"XFD3\"><v>1</v></c></row>")}})));
  auto r = ask(edge, kCells, "S");
  ASSERT_TRUE(r.ok) << r.error;
  // Rows 1 and 2 are absent but still answered as empty, which puts row 3 at index 2. Its only
  // value is in XFD, column 24*676 + 6*26 + 4 = 16384, so the row is filled up to the full width.
  ASSERT_EQ(r.list.count(), 3u);
  EXPECT_EQ(r.list.countOf(2), kMaxColumns);
  // Entities of a document type declaration are never expanded.
  auto parts = workbookParts({{"S", sheetXml("")}});
  // Swaps the XML declaration for one followed by a document type and keeps everything from the
  // root element on. Nothing in the body uses the entities, so the declaration alone has to cause
  // the refusal.
  for (auto& e : parts)
    if (e.name == "xl/workbook.xml")
      e.bytes =
          "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
          "\"&a;&a;&a;&a;\">]>" +
          e.bytes.substr(e.bytes.find("<workbook"));
  std::string doctype = dir.file("doctype.xlsx");
  ASSERT_TRUE(writeZip(doctype, parts));
  std::string why;
  EXPECT_EQ(WorkbookReader::open(doctype, &why), nullptr);
  EXPECT_NE(why.find("document type"), std::string::npos) << why;
}

TEST(ExtractWorkbookMedia, OnlyMediaAndNothingThatClimbsOut) {
  TempDir dir;
  std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  std::string good = dir.file("-good.xlsx");  // a name unzip must not take for an option
  auto parts = workbookParts({{"S", sheetXml("")}});
  parts.push_back({"xl/media/image1.png", pngBytes()});
  parts.push_back({"xl/media/sub/image2.png", pngBytes()});
  ASSERT_TRUE(writeZip(good, parts));
  std::string why;
  // Returns 0 on success and keeps the archive's own paths below the target folder, subfolders
  // included. Other parts, such as xl/workbook.xml, stay packed.
  ASSERT_EQ(extractWorkbookMedia(good, out, &why), 0) << why;
  EXPECT_TRUE(std::filesystem::is_regular_file(out + "/xl/media/image1.png"));
  EXPECT_TRUE(std::filesystem::is_regular_file(out + "/xl/media/sub/image2.png"));
  EXPECT_FALSE(std::filesystem::exists(out + "/xl/workbook.xml"));

  // Each archive adds a single bad entry to an otherwise good workbook, and that one entry must
  // make the whole call return -1 with a reason. In the last case the true marks a symbolic link,
  // whose bytes are its target.
  struct Case {
    const char* name;
    Entry entry;
  } cases[] = {
      {"climbs.xlsx", {"xl/media/../../../evil.png", "x"}},
      {"absolute.xlsx", {"/tmp/evil.png", "x"}},
      {"backslash.xlsx", {"xl/media/..\\..\\evil.png", "x"}},
      {"link.xlsx", {"xl/media/image9.png", "/etc/passwd", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = workbookParts({{"S", sheetXml("")}});
    p.push_back(c.entry);
    std::string file = dir.file(c.name);
    ASSERT_TRUE(writeZip(file, p));
    std::string reason;
    EXPECT_EQ(extractWorkbookMedia(file, out, &reason), -1);
    EXPECT_FALSE(reason.empty());
  }
  // From out/xl/media, three steps up lead to the folder that holds out, so this is where the
  // climbing entry would have landed.
  EXPECT_FALSE(std::filesystem::exists(dir.file("evil.png")));
  EXPECT_FALSE(std::filesystem::exists(out + "/xl/media/image9.png"));

  // A folder whose xl/media is a link elsewhere is not written into.
  std::string planted = dir.file("planted");
  std::filesystem::create_directories(planted + "/xl");
  std::filesystem::create_directory(dir.file("elsewhere"));
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), planted + "/xl/media");
  // The same archive was unpacked without trouble above, so the failure here can only come from
  // the target folder.
  EXPECT_EQ(extractWorkbookMedia(good, planted, &why), -1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
}

// An empty code means the general format, which turns to exponent form for very large and very
// small values. In date codes, mm next to ss means minutes, so 0.5 (noon) shows 00:00.0, and [h]
// counts hours beyond a day, so 1.5 shows 36:00. A language tag such as [$-407] is skipped and
// month names stay English.
TEST(NumberText, GeneralAndDateFormats) {
  struct Case {
    double value;
    const char* code;
    const char* shows;
  } cases[] = {
      {1234567, "", "1234567"},
      {-1.5, "", "-1.5"},
      {1e-7, "", "1E-07"},
      {123456789012345678.0, "", "1.23456789012346E+17"},
      {45351, "yyyy-mm-dd", "2024-02-29"},
      {45351.25, "dddd, d. mmmm yy h:mm AM/PM", "Thursday, 29. February 24 6:00 AM"},
      {1, "d-mmm-yy", "1-Jan-00"},
      {61, "m/d/yyyy", "3/1/1900"},
      {1.5, "[h]:mm", "36:00"},
      {0.5, "mm:ss.0", "00:00.0"},
      {45351, "\"on \"dd\\.mm;@", "on 29.02"},
      {45351, "[$-407]mmmm", "February"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(formattedNumberText(c.value, c.code, false), c.shows);
  }
  // The last argument selects the 1904 date system, in which serial 0 is the first day of 1904.
  EXPECT_EQ(formattedNumberText(0, "yyyy-mm-dd", true), "1904-01-01");
  EXPECT_FALSE(isDateFormat("0.00%"));
  // The d in [Red] belongs to a colour name and must not make this a date format, while the h in
  // [h] does count, although both stand in brackets.
  EXPECT_FALSE(isDateFormat("[Red]0.00"));
  EXPECT_TRUE(isDateFormat("[h]:mm"));
}

TEST(OdsCells, RepeatsCoveredCellsAndParagraphs) {
  TempDir dir;
  // The namespace addresses are mere placeholders, so elements have to be recognised by name and
  // not by address. The blank block at the end covers rows 8 to 1048007 and must add nothing to
  // the answer.
  const std::string content =
      "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"o\" xmlns:table=\"t\" "
      "xmlns:text=\"x\">"
      "<office:body><office:spreadsheet>"
      "<table:table table:name=\"Erste &amp; beste\"><table:table-column "
      "table:number-columns-repeated=\"3\"/>"
      "<table:table-row><table:table-cell "
      "office:value-type=\"string\"><text:p>Name</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell "
      "office:value-type=\"string\"><text:p>Ort</text:p></table:table-cell></table:table-row>"
      // merged A2:B2, two paragraphs, spaces, a float, a date as shown, a boolean
      "<table:table-row table:number-rows-repeated=\"2\">"
      "<table:table-cell table:number-columns-spanned=\"2\" "
      "office:value-type=\"string\"><text:p>a<text:s "
      "text:c=\"2\"/>b</text:p><text:p>c<text:span>d</text:span><office:annotation><text:p>note</"
      "text:p>"
      "</office:annotation></text:p></table:table-cell><table:covered-table-cell "
      "office:value-type=\"string\">"
      "<text:p>hidden</text:p></table:covered-table-cell>"
      "<table:table-cell office:value-type=\"float\" "
      "office:value=\"3.0\"><text:p>3,00</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"date\" "
      "office:date-value=\"2024-02-29\"><text:p>29.02.24</text:p>"
      "</table:table-cell><table:table-cell office:value-type=\"boolean\" "
      "office:boolean-value=\"true\">"
      "<text:p>WAHR</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/></table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell "
      "office:value-type=\"float\" office:value=\"0.5\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
      "table:number-columns-repeated=\"1024\"/></table:table-row>"
      "</table:table><table:table table:name=\"Zwei\"/>"
      "</office:spreadsheet></office:body></office:document-content>";
  std::string file = dir.file("liste.ods");
  ASSERT_TRUE(writeZip(file, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                              {"content.xml", content}}));
  auto sheets = ask(file, kSheets);
  ASSERT_TRUE(sheets.ok) << sheets.error;
  EXPECT_EQ(rowsOf(sheets.list), (Rows{{"Erste & beste"}, {"Zwei"}}));
  auto r = ask(file, kCells, "Erste & beste");
  ASSERT_TRUE(r.ok) << r.error;
  // Floats come from office:value, so 3.0 gives "3" and not the shown "3,00"; booleans give TRUE
  // and not the shown WAHR. Dates use the shown text. Paragraphs are joined by a line break,
  // text:s gives its two blanks, the note is left out, and the covered cell answers an empty text.
  const std::vector<std::string> record = {"a  b\ncd", "", "3", "29.02.24", "TRUE"};
  EXPECT_EQ(rowsOf(r.list),
            (Rows{{"Name", "", "", "Ort"}, record, record, {}, {}, {}, {"", "", "0.5"}}));

  // A filled row repeated past the last row is refused, not expanded.
  std::string bomb = content;
  // Puts a value into the blank cell at the end and keeps its repeat counts. 1,048,000 rows of
  // 1,024 filled cells would be 1,073,152,000 values, so the reader has to refuse before it
  // expands them.
  bomb.replace(
      bomb.find("table:number-rows-repeated=\"1048000\"><table:table-cell "),
      std::string("table:number-rows-repeated=\"1048000\"><table:table-cell ").size(),
      "table:number-rows-repeated=\"1048000\"><table:table-cell office:value-type=\"float\" "
      "office:value=\"1\" ");
  std::string bombFile = dir.file("bomb.ods");
  ASSERT_TRUE(writeZip(bombFile, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                  {"content.xml", bomb}}));
  auto b = ask(bombFile, kCells, "Erste & beste");
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.error.find("refused"), std::string::npos) << b.error;
}

TEST(OdsPictures, CellAnchoredFramesNameTheirFiles) {
  TempDir dir;
  const std::string content =
      "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"o\" xmlns:table=\"t\" "
      "xmlns:text=\"x\" xmlns:draw=\"d\" xmlns:xlink=\"l\"><office:body><office:spreadsheet>"
      "<table:table table:name=\"Eins\"/><table:table table:name=\"Zwei\">"
      "<table:shapes><draw:frame draw:name=\"Seite\"><draw:image "
      "xlink:href=\"Pictures/seite.png\"/></draw:frame></table:shapes>"
      "<table:table-header-rows><table:table-row><table:table-cell/></table:table-row>"
      "</table:table-header-rows>"
      "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/></table:table-row>"
      // row 5: a frame with a replacement picture, one inside a group, an outside link
      "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell>"
      "<draw:frame draw:name=\"A &amp; B\"><draw:image xlink:href=\"Pictures/a.svg\"/>"
      "<draw:image xlink:href=\"Pictures/a.png\"/></draw:frame>"
      "<draw:g><draw:frame draw:name=\"G\"><draw:image xlink:href=\"./Pictures/g.jpg\"/>"
      "</draw:frame></draw:g>"
      "<draw:frame draw:name=\"Web\"><draw:image xlink:href=\"http://example.org/w.png\"/>"
      "</draw:frame><text:p>x</text:p></table:table-cell></table:table-row>"
      "</table:table></office:spreadsheet></office:body></office:document-content>";
  std::string file = dir.file("bilder.ods");
  ASSERT_TRUE(writeZip(file, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                              {"content.xml", content},
                              {"Pictures/a.png", "png"}}));
  auto r = ask(file, kPicts, "Zwei");
  ASSERT_TRUE(r.ok) << r.error;
  // The header row and the three repeated rows put the pictures in row 5. The first image of a
  // frame wins, even though a.svg is not in the archive, and a leading "./" is dropped. The
  // page-level frame and the web link are left out. Unlike in xlsx, the list has no numbered gaps.
  EXPECT_EQ(rowsOf(r.list), (Rows{{"A & B", "5", "a.svg"}, {"G", "5", "g.jpg"}}));
  auto none = ask(file, kPicts, "Eins");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.list.count(), 0u);

  // Only the entries under Pictures/ are unpacked, into that subfolder.
  std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  std::string why, media;
  // The optional last argument receives the media folder's name within the target, which differs
  // by format: Pictures here, where the xlsx files above use xl/media.
  ASSERT_EQ(extractWorkbookMedia(file, out, &why, &media), 0) << why;
  EXPECT_EQ(media, "Pictures");
  EXPECT_TRUE(std::filesystem::is_regular_file(out + "/Pictures/a.png"));
  EXPECT_FALSE(std::filesystem::exists(out + "/content.xml"));
}

TEST(XlsCells, BinaryWorkbookThroughFreeXL) {
  if (std::system("/usr/bin/python3 -c 'import xlwt' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-xlwt is not installed";
  TempDir dir;
  std::string make = dir.write("make.py", R"(import sys, datetime, xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet("Alt")
ws.write(0, 0, "Name"); ws.write(0, 2, "Zahl")
ws.write(1, 0, "J\u00f6rg"); ws.write(1, 2, 3)
ws.write(3, 0, datetime.date(2024, 2, 29), xlwt.easyxf(num_format_str="YYYY-MM-DD")); ws.write(3, 2, 2.5)
wb.add_sheet("Zwei")
wb.save(sys.argv[1])
)");
  std::string file = dir.file("alt.xls");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + make + " " + file).c_str()), 0);
  auto sheets = ask(file, kSheets);
  ASSERT_TRUE(sheets.ok) << sheets.error;
  EXPECT_EQ(rowsOf(sheets.list), (Rows{{"Alt"}, {"Zwei"}}));
  auto r = ask(file, kCells, "Alt");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(rowsOf(r.list),
            (Rows{{"Name", "", "Zahl"}, {"J\xC3\xB6rg", "", "3"}, {}, {"2024-02-29", "", "2.5"}}));
  auto p = ask(file, kPicts, "Alt");
  // Asking an xls file for pictures succeeds with an empty list and is no error.
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.list.count(), 0u);
  std::string why;
  // Eight signature bytes and 504 zeros make 512 bytes. The explicit length 8 fixes how much of
  // the literal is taken. The beginning is enough to be recognised, so the answer is damaged and
  // not unsupported as for plain text.
  std::string junk = dir.write(
      "junk.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  EXPECT_EQ(WorkbookReader::open(junk, &why), nullptr);
  EXPECT_NE(why.find("damaged workbook"), std::string::npos) << why;
}
