// The workbook reader on any bytes. The first byte picks what the rest is:
// 0: a whole workbook file (zip archive); 1: a sheet part; 2: the shared
// strings part; 3: a drawing part; 4: the workbook part; 5: the content of
// an OpenDocument spreadsheet. Parts are stored
// (uncompressed) into a minimal workbook around them, so the mutations
// reach the XML readers instead of dying in the archive's checksums.
// Every sheet is read and its pictures listed; the answers must hold
// together (texts within the list, no more cells than the bounds allow).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "scripting/internal/WorkbookReader.h"

namespace {

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, unsigned long v) {
  put16(s, static_cast<unsigned>(v & 0xFFFF));
  put16(s, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

// A zip archive of stored entries.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, bytes] : entries) {
    unsigned long crc =
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    unsigned long offset = out.size();
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, bytes.size()), put32(out, bytes.size());
    put16(out, static_cast<unsigned>(name.size())), put16(out, 0);
    out += name;
    out += bytes;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0),
        put16(central, 0);
    put32(central, crc), put32(central, bytes.size()), put32(central, bytes.size());
    put16(central, static_cast<unsigned>(name.size())), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
    central += name;
  }
  unsigned long cdOffset = out.size();
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<unsigned>(entries.size())),
      put16(out, static_cast<unsigned>(entries.size()));
  put32(out, central.size()), put32(out, cdOffset), put16(out, 0);
  return out;
}

const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string workbookAround(unsigned mode, const std::string& part) {
  std::string r = kRel;
  std::string sheet =
      "<worksheet><sheetData><row><c "
      "t=\"s\"><v>0</v></c><c><v>1</v></c></row></sheetData></worksheet>";
  std::string sst = "<sst><si><t>a</t></si></sst>";
  std::string drawing =
      "<wsDr><oneCellAnchor><from><row>1</row></from><pic><nvPicPr><cNvPr name=\"P\"/></nvPicPr>"
      "<blipFill><blip embed=\"i\"/></blipFill></pic></oneCellAnchor></wsDr>";
  std::string wb =
      "<workbook><sheets><sheet name=\"S\" id=\"s1\"/><sheet name=\"T\" "
      "id=\"s1\"/></sheets></workbook>";
  if (mode == 1) sheet = part;
  if (mode == 2) sst = part;
  if (mode == 3) drawing = part;
  if (mode == 4) wb = part;
  return storedZip({
      {"_rels/.rels", "<Relationships><Relationship Id=\"w\" Type=\"" + r +
                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", wb},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"s1\" Type=\"" + r +
           "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"ss\" Type=\"" +
           r + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", sst},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships><Relationship Id=\"d\" Type=\"" + r +
           "drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>"},
      {"xl/drawings/drawing1.xml", drawing},
      {"xl/drawings/_rels/drawing1.xml.rels",
       "<Relationships><Relationship Id=\"i\" Type=\"" + r +
           "image\" Target=\"../media/image1.png\"/></Relationships>"},
  });
}

void check(const scripting::ScriptList& list) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (!list.isList(i)) {
      bytes += list.text(i).size();
      continue;
    }
    if (list.countOf(i) > scripting::kMaxColumns + 3) std::abort();
    for (std::size_t j = 0; j < list.countOf(i); ++j) bytes += list.textOf(i, j).size();
  }
  if (bytes > list.byteSize()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned mode = data[0] % 6;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file =
      mode == 0   ? rest
      : mode == 5 ? storedZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                               {"content.xml", rest}})
                  : workbookAround(mode, rest);
  std::string why;
  auto reader = scripting::WorkbookReader::openBytes(std::move(file), &why);
  if (!reader) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  std::vector<std::string> sheets = reader->sheetNames();
  for (const auto& s : sheets) {
    scripting::ScriptList cells, picts;
    if (reader->cellValues(s, cells, &why))
      check(cells);
    else if (cells.count() != 0)
      std::abort();  // a failed read answers nothing
    if (reader->pictures(s, picts, &why)) check(picts);
  }
  return 0;
}
