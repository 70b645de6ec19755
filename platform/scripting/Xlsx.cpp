// The Office Open XML workbook reader (.xlsx, .xlsm). The small parts
// (relationships, workbook, styles, drawings) are read as trees with
// pugixml, within kMaxTreePartBytes; the sheet data and the shared strings,
// which can be large, with the forward scanner.

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <queue>
#include <unordered_map>

#include "scripting/internal/WorkbookReader.h"
#include "scripting/internal/XmlScan.h"

namespace scripting {

namespace {

// Reads a zip archive as a workbook. load follows the relationship parts from the package root to
// the workbook part and on to the sheets, filling sheets_ and sheetParts_ in step; it must succeed
// before the other requests. cellValues then loads shared strings and styles on demand, collects
// the merged ranges and walks the sheet's XML row by row, appending the texts that cells show to a
// ScriptList. pictures goes from the sheet's relationships to its drawings and orders what it
// finds by media number. In the trees, names are compared without their namespace prefix.
std::string_view localName(const char* name) {
  std::string_view n(name);
  std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The first child element with the local name (prefixes vary by writer).
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  // When nothing matches, an empty node comes back. pugixml lets an empty node be queried like any
  // other, so calls can be chained without a test at each level.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
  return {};
}

// A missing attribute and an empty one both give "". The pointer refers to text held by the
// document, so it is valid only as long as that document lives; callers that keep a value copy it.
const char* attr(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (localName(a.name()) == name) return a.value();
  return "";
}

// The folder of a part ("xl/worksheets/sheet1.xml" -> "xl/worksheets/").
std::string folderOf(const std::string& part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of its source part.
std::string resolveTarget(const std::string& sourceFolder, std::string_view target) {
  // A target with a leading slash counts from the archive's root; the slash is dropped because
  // entry names carry none. From "xl/worksheets/", the target "../drawings/drawing1.xml" becomes
  // "xl/drawings/drawing1.xml".
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                           : sourceFolder + std::string(target);
  std::vector<std::string> parts;
  std::size_t b = 0;
  while (b <= joined.size()) {
    std::size_t e = joined.find('/', b);
    if (e == std::string::npos) e = joined.size();
    std::string p = joined.substr(b, e - b);
    if (p == "..") {
      // A ".." above the root is dropped, so the result never starts outside the archive.
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
    b = e + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels". The empty part name gives
// "_rels/.rels", the relationships of the whole package, which load relies on.
std::string relsPathFor(const std::string& part) {
  std::string folder = folderOf(part);
  return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

// In the lists that relationshipsOf returns, type also carries the id after a "#", as in
// "worksheet#rId1". Code that compares the type must cut it there.
struct Relationship {
  std::string type;    // the last component of the type URI ("worksheet")
  std::string target;  // resolved part name
  bool external = false;
};

// Decodes the _xHHHH_ escapes of OOXML strings (a line break written as
// _x000D_; _x005F_ stands for the underscore itself).
void decodeOoxmlEscapes(std::string& s, std::size_t from) {
  // Most strings hold no escape and are left untouched. Bytes before from belong to strings
  // already decoded and must not be decoded twice.
  if (s.find("_x", from) == std::string::npos) return;
  std::string out = s.substr(0, from);
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  for (std::size_t i = from; i < s.size();) {
    // The escape is seven bytes long, with its digits at i + 2 to i + 5. In "a_x000D_b" it starts
    // at i = 1, gives 13 and moves i to 8, so the result is "a", a carriage return and "b".
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      int v = 0;
      bool ok = true;
      for (int k = 2; k < 6; ++k) {
        int h = hex(s[i + k]);
        if (h < 0) ok = false;
        v = v * 16 + h;
      }
      // Surrogate halves have no UTF-8 form of their own, so such an escape stays as it was
      // written, as does one with a bad digit.
      if (ok && !(v >= 0xD800 && v <= 0xDFFF)) {
        unsigned cp = static_cast<unsigned>(v);
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          // Four hex digits end at 0xFFFF, so three bytes are enough. 0x20AC becomes E2 82 AC.
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        // Decoded output is not looked at again. "_x005F_x000D_" gives an underscore followed by
        // the plain text "x000D_", which is how a literal "_x000D_" is stored.
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  s = std::move(out);
}

// "B12" -> column 2, row 12 (either may be 0 when absent). False when the
// reference is malformed or beyond the format's last column or row.
bool parseCellRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
  col = 0;
  row = 0;
  std::size_t i = 0;
  std::uint64_t c = 0, r = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    char ch = ref[i] >= 'a' ? static_cast<char>(ref[i] - 'a' + 'A') : ref[i];
    // Letters are digits of base 26 that run from 1 to 26, without a zero: "AB" is 1 * 26 + 2 =
    // 28. Testing the bound after each letter also keeps a long run of letters from overflowing;
    // the row digits below are handled alike.
    c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
    if (c > kMaxColumns) return false;
    ++i;
  }
  if (i < ref.size() && ref[i] == '$') ++i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > kMaxRows) return false;
    ++i;
  }
  if (i != ref.size()) return false;
  // The results are set only here, so after a false return both are 0.
  col = static_cast<std::uint32_t>(c);
  row = static_cast<std::uint32_t>(r);
  return true;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars takes no sign for an unsigned value and reports overflow, so "-1", "+1", "12a" and
  // a number beyond 64 bits all give none.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> parseDouble(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  // from_chars ignores the process locale, so the decimal point is a point in every setting.
  // Exponents such as "1.5E-3" are read. A value out of range gives none, and cellValues then
  // shows the raw text.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Built-in number formats that show dates and times, as a spreadsheet in
// an English setting shows them.
const char* builtinDateFormat(unsigned id) {
  switch (id) {
    case 14:
      return "m/d/yyyy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "m/d/yyyy h:mm";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mm:ss.0";
    default:
      // Other ids leave the format code empty in loadStyles, so a number with built-in format 2,
      // for example, is shown by generalNumberText.
      return nullptr;
  }
}

// Merged ranges of a sheet, walked row by row in increasing order: tells
// whether a cell is covered by a range it is not the top-left cell of.
class MergeIndex {
 public:
  // Rows and columns count from 1, and both corners belong to the range.
  struct Range {
    std::uint32_t r1, c1, r2, c2;
  };
  explicit MergeIndex(std::vector<Range> ranges) : ranges_(std::move(ranges)) {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return a.r1 < b.r1; });
  }
  bool empty() const { return ranges_.empty(); }
  // Must be called with increasing rows, before covered is asked about that row. Rows may be
  // skipped: ranges that began in a skipped row are still taken in, and those that also ended
  // there are passed over.
  void startRow(std::uint32_t row) {
    row_ = row;
    while (next_ < ranges_.size() && ranges_[next_].r1 <= row) {
      const Range& r = ranges_[next_++];
      if (r.r2 < row) continue;
      // Active ranges are keyed by their left column, which suits ranges that do not overlap. At
      // most one of them can then hold a given column.
      active_[r.c1] = r;
      expiry_.push({r.r2, r.c1});
    }
    while (!expiry_.empty() && expiry_.top().first < row) {
      auto [r2, c1] = expiry_.top();
      expiry_.pop();
      auto it = active_.find(c1);
      // A new range may have replaced an ended one at the same left column. With A1:A3 and A4:A5,
      // row 4 first stores the second range under column 1 and then meets the expiry (3, 1). The
      // last rows 5 and 3 differ, so the new range stays.
      if (it != active_.end() && it->second.r2 == r2) active_.erase(it);
    }
  }
  bool covered(std::uint32_t col) const {
    if (active_.empty()) return false;
    // upper_bound finds the first range that starts right of col; the one before it is the only
    // candidate. With ranges starting at columns 2 and 6, column 4 is tested against the one at 2.
    auto it = active_.upper_bound(col);
    if (it == active_.begin()) return false;
    --it;
    const Range& r = it->second;
    if (col > r.c2) return false;
    // The top-left cell carries the text of the whole range, so it alone is not covered.
    return !(row_ == r.r1 && col == r.c1);
  }

 private:
  std::vector<Range> ranges_;
  // Position in ranges_ of the first range not yet taken in; it only moves forward, which is why
  // rows must increase.
  std::size_t next_ = 0;
  std::uint32_t row_ = 0;
  std::map<std::uint32_t, Range> active_;
  std::priority_queue<std::pair<std::uint32_t, std::uint32_t>,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::greater<>>
      expiry_;
};

class XlsxReader final : public WorkbookReader {
 public:
  // Owns the archive from here on; the destructor discards it, also when load fails.
  explicit XlsxReader(zip_t* z) : zip_(z) {}
  ~XlsxReader() override {
    if (zip_) zip_discard(zip_);
  }

  bool load(std::string* why);
  bool cellValues(std::string_view sheet, ScriptList& out, std::string* why) override;
  bool pictures(std::string_view sheet, ScriptList& out, std::string* why) override;

 private:
  bool readTree(const std::string& part, pugi::xml_document& doc, std::string* why, bool required);
  std::vector<Relationship> relationshipsOf(const std::string& part);
  bool loadSharedStrings(std::string* why);
  bool loadStyles(std::string* why);
  std::string_view sharedString(std::uint64_t i) const {
    // i must be below sstEnds_.size(). String i runs from the end of the one before it to its own
    // end: with ends 3, 3 and 8, string 0 is bytes 0 to 3, string 1 is empty and string 2 is bytes
    // 3 to 8. The view is valid only while sstBytes_ is unchanged.
    std::uint64_t b = i == 0 ? 0 : sstEnds_[i - 1];
    return std::string_view(sstBytes_).substr(b, sstEnds_[i] - b);
  }

  zip_t* zip_;
  std::string workbookPart_;
  // Part names, parallel to sheets_; an empty one marks a sheet whose part could not be found.
  std::vector<std::string> sheetParts_;
  std::string sharedStringsPart_, stylesPart_;
  bool date1904_ = false;
  bool sstLoaded_ = false, stylesLoaded_ = false;
  std::string sstBytes_;
  std::vector<std::uint64_t> sstEnds_;
  // Per cell format (index of cellXfs): the date format code, or empty.
  std::vector<std::string> xfDateFormat_;
};

// Gives false for any part that yields no tree. The required flag only decides whether a missing
// part is reported in why; a part that exists but is damaged is reported either way.
bool XlsxReader::readTree(const std::string& part, pugi::xml_document& doc, std::string* why,
                          bool required) {
  if (!hasZipEntry(zip_, part)) {
    if (required && why) *why = "damaged workbook: the part " + part + " is missing";
    return false;
  }
  std::string bytes;
  if (!readZipEntry(zip_, part, kMaxTreePartBytes, bytes, why)) return false;
  if (bytes.find("<!DOCTYPE") != std::string::npos || bytes.find("<!ENTITY") != std::string::npos) {
    if (why) *why = "workbook refused: the part " + part + " declares a document type";
    return false;
  }
  // load_buffer parses a copy of its own, so the tree outlives bytes.
  auto result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
  if (!result) {
    if (why)
      *why = "damaged workbook: " + part + " at byte " + std::to_string(result.offset) + ": " +
             result.description();
    return false;
  }
  return true;
}

std::vector<Relationship> XlsxReader::relationshipsOf(const std::string& part) {
  std::vector<Relationship> rels;
  pugi::xml_document doc;
  std::string ignored;
  // A part without relationships is normal, so a missing or unreadable list counts as an empty
  // one.
  if (!readTree(relsPathFor(part), doc, &ignored, false)) return rels;
  std::string folder = folderOf(part);
  for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (localName(r.name()) != "Relationship") continue;
    Relationship rel;
    std::string_view type = attr(r, "Type");
    std::size_t slash = type.rfind('/');
    rel.type = std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
    rel.external = std::string_view(attr(r, "TargetMode")) == "External";
    // Targets are relative to the folder of the part that owns the list, not to the _rels folder
    // the list lies in.
    rel.target = resolveTarget(folder, attr(r, "Target"));
    rels.push_back(std::move(rel));
    rels.back().type += std::string("#") + attr(r, "Id");
  }
  return rels;
}

// Relationship type and id are kept together as "type#id".
std::optional<std::string> targetOf(const std::vector<Relationship>& rels, std::string_view type,
                                    std::string_view id = {}) {
  // An empty type or id matches everything, and the first match in document order wins. External
  // targets are passed over because they name nothing in the archive.
  for (const auto& r : rels) {
    std::string_view t = r.type;
    std::size_t hash = t.find('#');
    if (t.substr(0, hash) != type && !type.empty()) continue;
    if (!id.empty() && t.substr(hash + 1) != id) continue;
    if (r.external) continue;
    return r.target;
  }
  return std::nullopt;
}

bool XlsxReader::load(std::string* why) {
  // The usual place, kept when the package's relationships are missing or name no workbook.
  workbookPart_ = "xl/workbook.xml";
  auto rootRels = relationshipsOf("");
  if (auto t = targetOf(rootRels, "officeDocument")) workbookPart_ = *t;
  pugi::xml_document wb;
  if (!readTree(workbookPart_, wb, why, true)) return false;
  pugi::xml_node root = wb.document_element();
  if (localName(root.name()) != "workbook") {
    if (why) *why = "damaged workbook: " + workbookPart_ + " is not a workbook";
    return false;
  }
  std::string_view d1904 = attr(child(root, "workbookPr"), "date1904");
  // Workbooks with this flag count their days from 1904 and not from 1900. It is handed to
  // formattedNumberText, as the same serial number means another date there.
  date1904_ = d1904 == "1" || d1904 == "true";
  auto rels = relationshipsOf(workbookPart_);
  for (pugi::xml_node s = child(root, "sheets").first_child(); s; s = s.next_sibling()) {
    if (localName(s.name()) != "sheet") continue;
    // The id alone picks the relationship, whatever its type. For this attribute the prefix is
    // dropped as well, so "r:id" is found as "id", while "sheetId" is a different name.
    auto target = targetOf(rels, "", attr(s, "id"));
    sheets_.emplace_back(attr(s, "name"));
    // Pushed even when there is no target, to stay in step with sheets_. The sheet is then still
    // listed by name, and cellValues reports that it has no part.
    sheetParts_.push_back(target.value_or(std::string()));
  }
  sharedStringsPart_ = targetOf(rels, "sharedStrings").value_or("");
  stylesPart_ = targetOf(rels, "styles").value_or("");
  return true;
}

bool XlsxReader::loadSharedStrings(std::string* why) {
  if (sstLoaded_) return true;
  if (sharedStringsPart_.empty() || !hasZipEntry(zip_, sharedStringsPart_)) {
    // A workbook without shared strings is valid; cells that refer to one then show nothing.
    sstLoaded_ = true;
    return true;
  }
  std::string xml;
  if (!readZipEntry(zip_, sharedStringsPart_, kMaxPartBytes, xml, why)) return false;
  XmlScan scan(xml);
  int inSi = 0, inT = 0, inPhonetic = 0;
  std::size_t start = 0;
  for (;;) {
    auto ev = scan.next();
    if (ev == XmlScan::Event::Done) break;
    if (ev == XmlScan::Event::Error) {
      if (why)
        *why = "damaged workbook: " + sharedStringsPart_ + " at byte " +
               std::to_string(scan.offset()) + ": " + scan.error();
      sstBytes_.clear();
      sstEnds_.clear();
      return false;
    }
    std::string_view n = scan.name();
    if (ev == XmlScan::Event::Start) {
      if (n == "si") {
        if (scan.selfClosing()) {
          // An empty string still takes an index. Leaving it out would shift every string after
          // it, and cells would show their neighbours' texts.
          sstEnds_.push_back(sstBytes_.size());
          if (sstEnds_.size() > kMaxSharedStrings) {
            if (why)
              *why = "workbook refused: more than " + std::to_string(kMaxSharedStrings) +
                     " shared strings";
            sstBytes_.clear();
            sstEnds_.clear();
            return false;
          }
        } else {
          inSi = 1;
          start = sstBytes_.size();
        }
      } else if (inSi && (n == "rPh" || n == "phoneticPr") && !scan.selfClosing()) {
        ++inPhonetic;
      } else if (inSi && n == "t" && !scan.selfClosing()) {
        inT = 1;
      }
    } else if (ev == XmlScan::Event::End) {
      if (n == "si" && inSi) {
        // Decoded once the whole string is together, since rich text spreads it over several t
        // elements. The end offset is taken afterwards because decoding shortens the bytes.
        decodeOoxmlEscapes(sstBytes_, start);
        sstEnds_.push_back(sstBytes_.size());
        inSi = 0;
        if (sstEnds_.size() > kMaxSharedStrings) {
          if (why)
            *why = "workbook refused: more than " + std::to_string(kMaxSharedStrings) +
                   " shared strings";
          sstBytes_.clear();
          sstEnds_.clear();
          return false;
        }
      } else if (n == "t") {
        inT = 0;
      } else if ((n == "rPh" || n == "phoneticPr") && inPhonetic) {
        --inPhonetic;
      }
    } else if (ev == XmlScan::Event::Text && inT && !inPhonetic) {
      if (scan.cdata())
        sstBytes_.append(scan.text());
      else
        appendXmlText(sstBytes_, scan.text());
    }
  }
  sstBytes_.shrink_to_fit();
  sstEnds_.shrink_to_fit();
  sstLoaded_ = true;
  return true;
}

bool XlsxReader::loadStyles(std::string* why) {
  if (stylesLoaded_) return true;
  // Set before the work is done, so damaged styles are not read again on each request. Unlike the
  // shared strings, the formats stay with the reader.
  stylesLoaded_ = true;
  if (stylesPart_.empty()) return true;
  pugi::xml_document doc;
  std::string ignored;
  // Damaged styles lose the date formats, not the workbook.
  if (!readTree(stylesPart_, doc, &ignored, false)) return true;
  pugi::xml_node root = doc.document_element();
  std::unordered_map<unsigned, std::string> custom;
  for (pugi::xml_node f = child(root, "numFmts").first_child(); f; f = f.next_sibling()) {
    if (localName(f.name()) != "numFmt") continue;
    custom[static_cast<unsigned>(std::strtoul(attr(f, "numFmtId"), nullptr, 10))] =
        attr(f, "formatCode");
  }
  for (pugi::xml_node x = child(root, "cellXfs").first_child(); x; x = x.next_sibling()) {
    if (localName(x.name()) != "xf") continue;
    unsigned id = static_cast<unsigned>(std::strtoul(attr(x, "numFmtId"), nullptr, 10));
    std::string code;
    // A format the workbook defines itself goes before the built-in one with the same id.
    if (auto it = custom.find(id); it != custom.end())
      code = it->second;
    else if (const char* b = builtinDateFormat(id))
      code = b;
    // One entry per xf, also for formats that show no date, because a cell's s attribute is an
    // index into this list.
    xfDateFormat_.push_back(isDateFormat(code) ? code : std::string());
  }
  return true;
}

bool XlsxReader::cellValues(std::string_view sheet, ScriptList& out, std::string* why) {
  int index = sheetIndex(sheet);
  if (index < 0) {
    if (why) *why = "the workbook has no sheet named \"" + std::string(sheet) + "\"";
    return false;
  }
  const std::string& part = sheetParts_[static_cast<std::size_t>(index)];
  if (part.empty() || !hasZipEntry(zip_, part)) {
    if (why) *why = "damaged workbook: the sheet \"" + std::string(sheet) + "\" has no part";
    return false;
  }
  if (!loadSharedStrings(why) || !loadStyles(why)) return false;
  // The shared strings live for this read only: an open workbook holds
  // nothing large between requests.
  struct Release {
    XlsxReader* r;
    ~Release() {
      r->sstBytes_ = std::string();
      r->sstEnds_ = std::vector<std::uint64_t>();
      r->sstLoaded_ = false;
    }
  } release{this};
  std::string xml;
  if (!readZipEntry(zip_, part, kMaxPartBytes, xml, why)) return false;

  // Merged ranges come after the sheet data: read them first.
  std::vector<MergeIndex::Range> ranges;
  {
    // Starting after the last "sheetData>" spares a second walk through the cells; 10 is the
    // length of that text. An empty sheet written as a self-closing element has no such text, and
    // the scan then starts at the top.
    std::size_t tail = xml.rfind("sheetData>");
    XmlScan scan(std::string_view(xml).substr(tail == std::string::npos ? 0 : tail + 10));
    for (auto ev = scan.next(); ev != XmlScan::Event::Done && ev != XmlScan::Event::Error;
         ev = scan.next()) {
      if (ev != XmlScan::Event::Start || scan.name() != "mergeCell") continue;
      std::string_view ref = scan.attribute("ref");
      std::size_t colon = ref.find(':');
      // A reference without a colon is a single cell, which hides nothing.
      if (colon == std::string_view::npos) continue;
      MergeIndex::Range r{};
      if (!parseCellRef(ref.substr(0, colon), r.c1, r.r1) ||
          !parseCellRef(ref.substr(colon + 1), r.c2, r.r2))
        continue;
      // MergeIndex expects ordered corners that count from 1. A reference lacking its letters or
      // digits gives 0 and is passed over like a reversed one.
      if (r.r1 == 0 || r.c1 == 0 || r.r2 < r.r1 || r.c2 < r.c1) continue;
      ranges.push_back(r);
    }
  }
  MergeIndex merges(std::move(ranges));

  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    // Rows already gathered are dropped, so a failure never answers half a sheet.
    out = ScriptList();
    return false;
  };
  XmlScan scan(xml);
  bool inData = false;
  std::uint32_t lastRow = 0;
  std::uint64_t cells = 0;
  std::string raw, inlineText;
  for (;;) {
    auto ev = scan.next();
    if (ev == XmlScan::Event::Done) break;
    if (ev == XmlScan::Event::Error)
      return fail("damaged workbook: " + part + " at byte " + std::to_string(scan.offset()) + ": " +
                  scan.error());
    // Nothing after the sheet data is needed here; the merged ranges were read above.
    if (ev == XmlScan::Event::End && scan.name() == "sheetData") break;
    if (ev != XmlScan::Event::Start) continue;
    if (scan.name() == "sheetData") {
      if (scan.selfClosing()) break;
      inData = true;
      continue;
    }
    if (!inData || scan.name() != "row") continue;
    bool found = false;
    std::string_view rAttr = scan.attribute("r", &found);
    // A row without a number follows the one before it.
    std::uint32_t row = lastRow + 1;
    if (found) {
      auto v = parseUnsigned(rAttr);
      if (!v || *v == 0 || *v > kMaxRows)
        return fail("workbook refused: " + part + " has a row numbered \"" + std::string(rAttr) +
                    "\", beyond the last row " + std::to_string(kMaxRows));
      row = static_cast<std::uint32_t>(*v);
    }
    // The result has one list per row in order and lists cannot be inserted later, so a repeated
    // or smaller number ends the read.
    if (row <= lastRow) return fail("damaged workbook: the rows of " + part + " are out of order");
    if (row > kMaxRows)
      return fail("workbook refused: " + part + " has more than " + std::to_string(kMaxRows) +
                  " rows");
    // Rows the file leaves out get empty lists. When row 5 follows row 2, lists for 3 and 4 are
    // added here and the one for 5 below, so list item i stays sheet row i + 1.
    while (lastRow + 1 < row) {
      out.beginList();
      ++lastRow;
    }
    lastRow = row;
    out.beginList();
    if (!merges.empty()) merges.startRow(row);
    if (scan.selfClosing()) continue;
    std::uint32_t lastCol = 0;
    std::size_t rowCells = 0;  // texts in the current list
    // Cells of the row.
    for (;;) {
      ev = scan.next();
      if (ev == XmlScan::Event::Error || ev == XmlScan::Event::Done)
        return fail("damaged workbook: " + part + " at byte " + std::to_string(scan.offset()) +
                    ": " + (scan.error() ? scan.error() : "the sheet ends inside a row"));
      if (ev == XmlScan::Event::End && scan.name() == "row") break;
      if (ev != XmlScan::Event::Start) continue;
      // Other children of a row are skipped whole, so that nothing inside them is taken for a
      // cell.
      if (scan.name() != "c") {
        if (!scan.selfClosing() && !scan.skipElement())
          return fail("damaged workbook: " + part + " at byte " + std::to_string(scan.offset()));
        continue;
      }
      // A cell without a reference stands right of the one before it. The same holds when the
      // reference has no letters.
      std::uint32_t col = lastCol + 1;
      std::string_view ref = scan.attribute("r", &found);
      if (found) {
        std::uint32_t c, r;
        // The row in the reference is only checked for its range; the enclosing row element
        // decides where the cell goes.
        if (!parseCellRef(ref, c, r))
          return fail("workbook refused: " + part + " has a cell \"" + std::string(ref) +
                      "\" beyond the last column " + std::to_string(kMaxColumns) + " or row");
        if (c) col = c;
      }
      // Needed besides parseCellRef, since counting on from the last cell can pass the last column
      // without any reference.
      if (col > kMaxColumns)
        return fail("workbook refused: " + part + " has more than " + std::to_string(kMaxColumns) +
                    " columns");
      // Texts can only be appended to a row's list, so columns must rise strictly. A second cell
      // for the same column is refused too.
      if (col <= lastCol)
        return fail("damaged workbook: the cells of row " + std::to_string(row) + " of " + part +
                    " are out of order");
      lastCol = col;
      // Copied because it is used after the scan has moved on through the cell's content.
      std::string type(scan.attribute("t"));
      std::string_view styleAttr = scan.attribute("s", &found);
      std::uint64_t style = 0;
      // A style that is not a number counts as 0, the first cell format.
      if (found) style = parseUnsigned(styleAttr).value_or(0);
      raw.clear();
      inlineText.clear();
      bool hasValue = false, hasInline = false;
      if (!scan.selfClosing()) {
        int where = 0;  // 1 in <v>, 2 in <is>, 3 in <t> of <is>, phonetic runs skipped
        int phonetic = 0;
        for (;;) {
          ev = scan.next();
          if (ev == XmlScan::Event::Error || ev == XmlScan::Event::Done)
            return fail("damaged workbook: " + part + " at byte " + std::to_string(scan.offset()) +
                        ": " + (scan.error() ? scan.error() : "the sheet ends inside a cell"));
          std::string_view n = scan.name();
          if (ev == XmlScan::Event::End) {
            if (n == "c") break;
            if (n == "v")
              where = 0;
            else if (n == "is")
              where = 0;
            else if (n == "t" && where == 3)
              where = 2;
            else if (n == "rPh" && phonetic)
              --phonetic;
            continue;
          }
          if (ev == XmlScan::Event::Start) {
            // A self-closing element has no separate end to wait for, so it must not change where.
            // An empty is element still marks the cell as inline, while an empty v leaves it
            // without a value.
            if (scan.selfClosing()) {
              if (n == "is") hasInline = true;
              continue;
            }
            if (n == "v" && where == 0) {
              where = 1;
              hasValue = true;
            } else if (n == "is" && where == 0) {
              where = 2;
              hasInline = true;
            } else if (n == "t" && where == 2) {
              where = 3;
            } else if (n == "rPh" && where == 2) {
              ++phonetic;
            } else if (where == 0) {
              // Passes over elements such as the formula, whose text is not what the cell shows.
              if (!scan.skipElement())
                return fail("damaged workbook: " + part + " at byte " +
                            std::to_string(scan.offset()));
            }
            continue;
          }
          // Text.
          if (where == 1) {
            if (scan.cdata())
              raw.append(scan.text());
            else
              appendXmlText(raw, scan.text());
          } else if (where == 3 && !phonetic) {
            if (scan.cdata())
              inlineText.append(scan.text());
            else
              appendXmlText(inlineText, scan.text());
          }
        }
      }
      // Tested only after the content has been read, so the scan already stands behind the cell.
      // Text stored under a merged range is left out, and the column becomes an empty text if a
      // later cell needs padding.
      if (!merges.empty() && merges.covered(col)) continue;
      // The text the cell shows.
      std::string& bytes = out.pendingBytes();
      // A v element wins over an inline string unless the type asks for the inline one.
      if (type == "inlineStr" || (hasInline && !hasValue)) {
        decodeOoxmlEscapes(inlineText, 0);
        if (inlineText.empty()) continue;
        // Padding comes before the bytes: texts are divided by their end offsets, so the empty
        // ones must be set while the last text still ends the buffer. For a cell in D after one in
        // B, the list grows from two texts to three, and commitToList makes D the fourth.
        out.padList(col - 1);
        bytes += inlineText;
      } else if (!hasValue) {
        continue;
      } else if (type == "s") {
        auto i = parseUnsigned(raw);
        if (!i || *i >= sstEnds_.size()) continue;  // a missing string shows nothing
        std::string_view s = sharedString(*i);
        if (s.empty()) continue;
        out.padList(col - 1);
        bytes.append(s);
      } else if (type == "b") {
        out.padList(col - 1);
        bytes += raw == "1" || raw == "true" ? "TRUE" : "FALSE";
      } else if (type == "str" || type == "e" || type == "d") {
        decodeOoxmlEscapes(raw, 0);
        if (raw.empty()) continue;
        out.padList(col - 1);
        bytes += raw;
      } else {
        auto v = parseDouble(raw);
        out.padList(col - 1);
        if (!v) {
          // A value that is no number is shown as it was written and not dropped.
          bytes += raw;
        } else if (style < xfDateFormat_.size() && !xfDateFormat_[style].empty()) {
          bytes += formattedNumberText(*v, xfDateFormat_[style], date1904_);
        } else {
          bytes += generalNumberText(*v);
        }
      }
      out.commitToList();
      // Padding has brought the list to col texts, so this is its length after the commit, and the
      // length of the row once its last cell is done.
      rowCells = col;
      if (out.byteSize() > kMaxResultBytes)
        return fail("workbook refused: the sheet \"" + std::string(sheet) + "\" holds more than " +
                    std::to_string(kMaxResultBytes >> 20) + " MB of text");
    }
    // Empty texts put in as padding count too: a row with a single text in column 100 adds 100.
    cells += rowCells;
    if (cells > kMaxCells)
      return fail("workbook refused: the sheet \"" + std::string(sheet) + "\" holds more than " +
                  std::to_string(kMaxCells) + " cells");
  }
  return true;
}

bool XlsxReader::pictures(std::string_view sheet, ScriptList& out, std::string* why) {
  int index = sheetIndex(sheet);
  if (index < 0) {
    if (why) *why = "the workbook has no sheet named \"" + std::string(sheet) + "\"";
    return false;
  }
  const std::string& part = sheetParts_[static_cast<std::size_t>(index)];
  struct Picture {
    std::string name;
    std::uint32_t row = 0;
    std::string file;     // the media file's name, extension included
    std::string media;    // file name without extension
    std::uint64_t k = 0;  // media number of imageK, 0 when not so named
    std::size_t order = 0;
  };
  std::vector<Picture> pics;
  for (const auto& rel : relationshipsOf(part)) {
    std::string_view t = rel.type;
    if (t.substr(0, t.find('#')) != "drawing" || rel.external) continue;
    pugi::xml_document doc;
    std::string ignored;
    // A drawing that cannot be read loses its pictures without failing the request.
    if (!readTree(rel.target, doc, &ignored, false)) continue;
    auto drels = relationshipsOf(rel.target);
    // Pictures directly in an anchor or inside its groups.
    // Groups nest; a hostile drawing nests them deeper than any real one.
    constexpr int kMaxGroupDepth = 32;
    // A std::function is used because the lambda must call itself for nested groups. Pictures in a
    // group take the row of the anchor around it, as they have none of their own.
    std::function<void(pugi::xml_node, std::uint32_t, int)> walk =
        [&](pugi::xml_node node, std::uint32_t row, int depth) {
          for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
            std::string_view n = localName(c.name());
            if (n == "grpSp") {
              if (depth < kMaxGroupDepth) walk(c, row, depth + 1);
            } else if (n == "pic") {
              Picture p;
              p.name = attr(child(child(c, "nvPicPr"), "cNvPr"), "name");
              p.row = row;
              std::string embed = attr(child(child(c, "blipFill"), "blip"), "embed");
              auto target = targetOf(drels, "image", embed);
              // The test for an empty id is needed because targetOf treats one as matching any
              // image, which would give the picture a file that is not its own.
              if (!target || embed.empty()) continue;
              // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole name is
              // kept.
              std::string file = target->substr(target->rfind('/') + 1);
              p.media = file.substr(0, file.rfind('.'));
              p.file = file;
              if (p.media.starts_with("image") && p.media.size() > 5) {
                // "image12.png" has the media name "image12" and gets k = 12; "imageA" or "logo"
                // keep 0. The upper bound matters because the numbers left out below k are filled
                // with placeholder items further down.
                auto k = parseUnsigned(std::string_view(p.media).substr(5));
                if (k && *k > 0 && *k < 1000000) p.k = *k;
              }
              p.order = pics.size();
              pics.push_back(std::move(p));
            }
          }
        };
    for (pugi::xml_node a = doc.document_element().first_child(); a; a = a.next_sibling()) {
      std::string_view n = localName(a.name());
      if (n != "twoCellAnchor" && n != "oneCellAnchor") continue;  // absolute anchors have no row
      const char* rowText = child(child(a, "from"), "row").child_value();
      auto r = parseUnsigned(rowText);
      // Anchors count rows from 0 and the answer counts from 1, so the last row must be excluded
      // before 1 is added.
      if (!r || *r >= kMaxRows) continue;
      walk(a, static_cast<std::uint32_t>(*r + 1), 0);
    }
  }
  // Numbered media come first, by number, and the rest follow. The sort is stable, so pictures
  // with the same file keep their order in the drawing.
  std::stable_sort(pics.begin(), pics.end(), [](const Picture& a, const Picture& b) {
    if ((a.k == 0) != (b.k == 0)) return a.k != 0;
    return a.k < b.k;
  });
  // Item k for media file k; further pictures of a media file, and media
  // not named imageK, after them. Every picture names its media file.
  std::vector<const Picture*> extra;
  std::uint64_t next = 1;
  for (const auto& p : pics) {
    // After sorting, next is one past the last number placed, so a smaller k is a repeat. For
    // files image1, image1, image3 and logo, the items are image1, a placeholder for 2, image3,
    // then the second image1 and logo.
    if (p.k == 0 || p.k < next) {
      extra.push_back(&p);
      continue;
    }
    // A placeholder has an empty name and row 0 and no third text for a file, which keeps item k
    // in its place when the sheet does not show imagek.
    for (; next < p.k; ++next) {
      out.beginList();
      out.addToList("");
      out.addToList("0");
    }
    out.beginList();
    out.addToList(p.name);
    out.addToList(std::to_string(p.row));
    out.addToList(p.file);
    next = p.k + 1;
  }
  for (const Picture* p : extra) {
    out.beginList();
    out.addToList(p->name);
    out.addToList(std::to_string(p->row));
    out.addToList(p->file);
  }
  return true;
}

}  // namespace

std::unique_ptr<WorkbookReader> openXlsx(zip_t* archive, std::string* why) {
  auto reader = std::make_unique<XlsxReader>(archive);
  // On failure the reader goes out of scope and discards the archive, so the caller must not close
  // it.
  if (!reader->load(why)) return nullptr;
  return reader;
}

}  // namespace scripting
