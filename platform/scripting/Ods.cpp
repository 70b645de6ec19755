// The OpenDocument spreadsheet reader (.ods): content.xml read with the
// forward scanner. Repeated rows and cells are expanded only where content
// follows them (a spreadsheet ends its sheets with a million repeated
// empty rows); covered cells of a merged range are empty; a cell's
// paragraphs are joined with line breaks. Numbers and booleans come from
// the cell's value, dates and times from the text the spreadsheet saved
// (as the cell's format shows them). Pictures are those anchored to a cell
// (a draw:frame inside a table cell showing an image under Pictures/);
// pictures anchored to the page (table:shapes) have no row and are left out.

#include <zip.h>

#include <charconv>

#include "scripting/internal/WorkbookReader.h"
#include "scripting/internal/XmlScan.h"

namespace scripting {

namespace {

std::uint64_t repeatOf(const XmlScan& scan, std::string_view name) {
  bool found = false;
  std::string_view v = scan.attribute(name, &found);
  if (!found) return 1;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || n == 0) return 1;
  return n;
}

class OdsReader final : public WorkbookReader {
 public:
  explicit OdsReader(zip_t* z) : zip_(z) {}
  ~OdsReader() override { zip_discard(zip_); }

  bool load(std::string* why) {
    std::string xml;
    if (!readZipEntry(zip_, "content.xml", kMaxPartBytes, xml, why)) return false;
    XmlScan scan(xml);
    for (;;) {
      auto ev = scan.next();
      if (ev == XmlScan::Event::Done) break;
      if (ev == XmlScan::Event::Error) {
        if (why)
          *why = "damaged workbook: content.xml at byte " + std::to_string(scan.offset()) + ": " +
                 scan.error();
        return false;
      }
      if (ev == XmlScan::Event::Start && scan.name() == "table") {
        std::string name;
        appendXmlText(name, scan.attribute("name"));
        sheets_.push_back(std::move(name));
      }
    }
    return true;
  }

  bool cellValues(std::string_view sheet, ScriptList& out, std::string* why) override;
  bool pictures(std::string_view sheet, ScriptList& out, std::string* why) override;

 private:
  zip_t* zip_;
};

bool OdsReader::cellValues(std::string_view sheet, ScriptList& out, std::string* why) {
  int wanted = sheetIndex(sheet);
  if (wanted < 0) {
    if (why) *why = "the workbook has no sheet named \"" + std::string(sheet) + "\"";
    return false;
  }
  std::string xml;
  if (!readZipEntry(zip_, "content.xml", kMaxPartBytes, xml, why)) return false;
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    out = ScriptList();
    return false;
  };
  XmlScan scan(xml);
  int table = -1;
  int depth = 0;  // element depth inside the wanted table
  std::uint64_t rowsDone = 0, pendingRows = 0, cells = 0;
  // The current row: its cell texts and empty cells not yet placed.
  std::vector<std::string> row;
  std::uint64_t rowRepeat = 1, pendingCells = 0, rowWidth = 0;
  bool inRow = false;
  // The current cell.
  bool inCell = false, covered = false, valueFromText = true;
  std::uint64_t cellRepeat = 1;
  std::string cellText, valueText;
  int paragraphs = 0, inParagraph = 0, skipping = 0;

  auto finishCell = [&]() -> bool {
    std::string text = valueFromText ? cellText : valueText;
    if (covered || text.empty()) {
      pendingCells += cellRepeat;
      return true;
    }
    if (rowWidth + pendingCells + cellRepeat > kMaxColumns) return false;
    for (; pendingCells > 0; --pendingCells, ++rowWidth) row.emplace_back();
    for (std::uint64_t i = 0; i < cellRepeat; ++i, ++rowWidth) row.push_back(text);
    return true;
  };
  auto finishRow = [&]() -> bool {
    if (row.empty()) {
      pendingRows += rowRepeat;
      return true;
    }
    if (rowsDone + pendingRows + rowRepeat > kMaxRows) return false;
    std::uint64_t bytes = 0;
    for (const auto& t : row) bytes += t.size();
    if (cells + rowRepeat * row.size() > kMaxCells ||
        out.byteSize() + rowRepeat * bytes > kMaxResultBytes)
      return false;
    for (; pendingRows > 0; --pendingRows, ++rowsDone) out.beginList();
    for (std::uint64_t i = 0; i < rowRepeat; ++i, ++rowsDone) {
      out.beginList();
      for (const auto& t : row) out.addToList(t);
      cells += row.size();
    }
    return true;
  };

  const std::string tooLarge = "workbook refused: the sheet has more than " +
                               std::to_string(kMaxRows) + " rows, " + std::to_string(kMaxCells) +
                               " cells or " + std::to_string(kMaxResultBytes >> 20) + " MB of text";
  for (;;) {
    auto ev = scan.next();
    if (ev == XmlScan::Event::Done) break;
    if (ev == XmlScan::Event::Error)
      return fail("damaged workbook: content.xml at byte " + std::to_string(scan.offset()) + ": " +
                  scan.error());
    std::string_view n = scan.name();
    if (table != wanted) {
      if (ev == XmlScan::Event::Start && n == "table") {
        ++table;
        if (table == wanted && !scan.selfClosing())
          depth = 1;
        else if (table == wanted)
          break;
        else if (!scan.selfClosing() && !scan.skipElement())
          return fail("damaged workbook: content.xml");
      }
      continue;
    }
    if (ev == XmlScan::Event::Start) {
      if (!scan.selfClosing()) ++depth;
      if (skipping) {
        if (!scan.selfClosing()) ++skipping;
        continue;
      }
      if (n == "table-row") {
        inRow = true;
        row.clear();
        pendingCells = 0;
        rowWidth = 0;
        rowRepeat = repeatOf(scan, "number-rows-repeated");
        if (scan.selfClosing()) {
          inRow = false;
          if (!finishRow()) return fail(tooLarge);
        }
      } else if (inRow && (n == "table-cell" || n == "covered-table-cell")) {
        covered = n == "covered-table-cell";
        cellRepeat = repeatOf(scan, "number-columns-repeated");
        cellText.clear();
        valueText.clear();
        paragraphs = 0;
        std::string type(scan.attribute("value-type"));
        valueFromText = true;
        if (type == "float" || type == "percentage" || type == "currency") {
          std::string v;
          appendXmlText(v, scan.attribute("value"));
          double d = 0;
          auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
          if (ec == std::errc() && p == v.data() + v.size()) {
            valueText = generalNumberText(d);
            valueFromText = false;
          }
        } else if (type == "boolean") {
          valueText = scan.attribute("boolean-value") == "true" ? "TRUE" : "FALSE";
          valueFromText = false;
        }
        if (scan.selfClosing()) {
          if (!finishCell())
            return fail("workbook refused: the sheet has more than " + std::to_string(kMaxColumns) +
                        " columns");
        } else {
          inCell = true;
        }
      } else if (inCell && n == "p") {
        if (paragraphs++ > 0) cellText += '\n';
        if (!scan.selfClosing()) ++inParagraph;
      } else if (inCell && inParagraph && n == "s") {
        cellText.append(std::min<std::uint64_t>(repeatOf(scan, "c"), 1024), ' ');
      } else if (inCell && inParagraph && n == "tab") {
        cellText += '\t';
      } else if (inCell && inParagraph && n == "line-break") {
        cellText += '\n';
      } else if (inCell && (n == "annotation" || n == "note" || n == "frame" || n == "ruby-text")) {
        if (!scan.selfClosing()) skipping = 1;
      }
      continue;
    }
    if (ev == XmlScan::Event::End) {
      --depth;
      if (skipping) {
        --skipping;
        continue;
      }
      if (depth == 0) break;  // the end of the wanted table
      if (n == "p" && inParagraph) {
        --inParagraph;
      } else if (inCell && (n == "table-cell" || n == "covered-table-cell")) {
        inCell = false;
        if (!finishCell())
          return fail("workbook refused: the sheet has more than " + std::to_string(kMaxColumns) +
                      " columns");
      } else if (inRow && n == "table-row") {
        inRow = false;
        if (!finishRow()) return fail(tooLarge);
      }
      continue;
    }
    // Text.
    if (inCell && inParagraph && !skipping) {
      if (scan.cdata())
        cellText.append(scan.text());
      else
        appendXmlText(cellText, scan.text());
      if (cellText.size() > kMaxResultBytes)
        return fail("workbook refused: a cell holds too much text");
    }
  }
  return true;
}

// Every item names its file: [frame name, sheet row, its path under
// Pictures/ with its extension], in document order.
bool OdsReader::pictures(std::string_view sheet, ScriptList& out, std::string* why) {
  int wanted = sheetIndex(sheet);
  if (wanted < 0) {
    if (why) *why = "the workbook has no sheet named \"" + std::string(sheet) + "\"";
    return false;
  }
  std::string xml;
  if (!readZipEntry(zip_, "content.xml", kMaxPartBytes, xml, why)) return false;
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    out = ScriptList();
    return false;
  };
  XmlScan scan(xml);
  int table = -1;
  int depth = 0;                       // element depth inside the wanted table
  int cellDepth = 0;                   // depth of the open cell, 0 outside one
  int frameDepth = 0;                  // depth of the open frame inside a cell
  std::uint64_t nextRow = 1, row = 0;  // sheet rows counted from 1, repeats included
  std::string frameName;
  bool frameDone = false;  // the frame's first picture is taken
  for (;;) {
    auto ev = scan.next();
    if (ev == XmlScan::Event::Done) break;
    if (ev == XmlScan::Event::Error)
      return fail("damaged workbook: content.xml at byte " + std::to_string(scan.offset()) + ": " +
                  scan.error());
    std::string_view n = scan.name();
    if (table != wanted) {
      if (ev == XmlScan::Event::Start && n == "table") {
        ++table;
        if (table == wanted && !scan.selfClosing())
          depth = 1;
        else if (table == wanted)
          break;
        else if (!scan.selfClosing() && !scan.skipElement())
          return fail("damaged workbook: content.xml");
      }
      continue;
    }
    if (ev == XmlScan::Event::Start) {
      const bool leaf = scan.selfClosing();
      if (!leaf) ++depth;
      if (n == "table-row" && cellDepth == 0) {
        row = nextRow;
        nextRow += repeatOf(scan, "number-rows-repeated");
      } else if ((n == "table-cell" || n == "covered-table-cell") && cellDepth == 0) {
        if (!leaf) cellDepth = depth;
      } else if (n == "frame" && cellDepth != 0 && frameDepth == 0) {
        if (!leaf) frameDepth = depth;
        frameName.clear();
        appendXmlText(frameName, scan.attribute("name"));
        frameDone = false;
      } else if (n == "image" && frameDepth != 0 && !frameDone) {
        // A frame may hold a replacement picture after its first: only
        // the first one counts. Links outside the workbook are not read.
        std::string href;
        appendXmlText(href, scan.attribute("href"));
        if (href.starts_with("./")) href.erase(0, 2);
        if (!href.starts_with("Pictures/") || row == 0 || row > kMaxRows) continue;
        frameDone = true;
        std::string file = href.substr(std::string_view("Pictures/").size());
        if (file.empty() || file.front() == '.' || file.back() == '/') continue;
        out.beginList();
        out.addToList(frameName);
        out.addToList(std::to_string(row));
        out.addToList(file);
      }
      continue;
    }
    if (ev == XmlScan::Event::End) {
      if (depth == frameDepth) frameDepth = 0;
      if (depth == cellDepth) cellDepth = 0;
      if (--depth == 0) break;  // the end of the wanted table
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<WorkbookReader> openOds(zip_t* archive, std::string* why) {
  auto reader = std::make_unique<OdsReader>(archive);
  if (!reader->load(why)) return nullptr;
  return reader;
}

}  // namespace scripting
