// The reader of layout documents (.sla): XML with a <DOCUMENT> holding the
// colour list, paragraph and character styles, layers, master pages, pages
// and page objects (docs/import.md lists what is read and how).
//
// The whole document is checked before anything is kept: a bad number, an
// element nested too deep, a DOCTYPE (so no entity is declared or expanded)
// or bytes that are not UTF-8 refuse it with line and column.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string_view>

#include "ImportLayout.h"
#include "base/Utf.h"
#include "support/Xml.h"
#include "xt/Story.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// 268435456 bytes. Checked while the file is being read and again for bytes handed in directly.
constexpr std::size_t kMaxDocumentBytes = 256u << 20;
constexpr int kMaxDepth = 64;  // elements; documents nest a few levels
constexpr int kMaxPages = 10000;
constexpr int kMaxObjects = 500000;
// Styles name their parent by name, so two styles can be based on each other. The walk up a chain
// stops after this many styles, which ends such a loop.
constexpr int kMaxStyleChain = 32;
constexpr double kMaxCoordinate = 32767;
constexpr double kMaxLength = 16000;
// The smallest side of a box: its bounds stay apart when written in any unit.
constexpr double kMinSize = 0.1;

// Thrown by fail() from anywhere in the reading and caught in readSlaText, which turns the byte
// offset into line and column and puts the path in front.
struct ReadError {
  std::ptrdiff_t offset;  // -1: none
  std::string what;
};

// An empty node gives the offset -1, and the message then carries the path without a position.
[[noreturn]] void fail(pugi::xml_node node, const std::string& what) {
  throw ReadError{node ? node.offset_debug() : -1, what};
}

// "line:column" of a byte offset (columns count bytes from 1).
std::string position(const std::string& bytes, std::ptrdiff_t offset) {
  if (offset < 0 || std::size_t(offset) > bytes.size()) return {};
  int line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < std::size_t(offset); ++i)
    if (bytes[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  return std::to_string(line) + ":" + std::to_string(std::size_t(offset) - lineStart + 1);
}

// An attribute's number: plain decimal (sign, digits, fraction, exponent as
// the documents write them), finite, within [min, max]; `fallback` when absent.
double number(pugi::xml_node node, const char* name, double fallback, double min, double max) {
  pugi::xml_attribute a = node.attribute(name);
  // An absent attribute and a blank one both give the fallback, which is not checked against min
  // and max.
  if (!a) return fallback;
  const char* text = a.value();
  while (*text == ' ') ++text;
  if (!*text) return fallback;
  // strtod alone would also take "inf", "nan" and hexadecimal, so the characters are checked
  // first. The set still lets through strings such as "1-2"; those are caught below because strtod
  // stops before the end.
  bool plain = true;
  for (const char* p = text; *p; ++p)
    if (!std::strchr("+-.0123456789eE", *p)) plain = false;
  char* end = nullptr;
  errno = 0;
  const double value = plain ? std::strtod(text, &end) : 0;
  // Overflow such as "1e999" is refused through ERANGE. The short-circuit order matters: end is
  // still null when the text was not plain, and it must not be dereferenced then.
  if (!plain || end == text || *end || errno == ERANGE || !std::isfinite(value))
    fail(node, std::string("attribute ") + name + " is no number ('" + a.value() + "')");
  if (value < min || value > max) {
    char range[64];
    std::snprintf(range, sizeof range, "%.10g to %.10g", min, max);
    fail(node, std::string("attribute ") + name + " = " + a.value() + " lies outside " + range);
  }
  return value;
}

// Accepts a fraction and rounds it, halves away from zero: "2.6" gives 3. The range is checked
// before rounding, and as the bounds are whole numbers the rounded value stays within them.
int integer(pugi::xml_node node, const char* name, int fallback, int min, int max) {
  const double v = number(node, name, fallback, min, max);
  return int(std::lround(v));
}

// A number that rounds to something other than 0 is true, so "0.4" is false and "-1" is true. A
// word such as "true" is no number and refuses the document.
bool flag(pugi::xml_node node, const char* name, bool fallback) {
  return integer(node, name, fallback ? 1 : 0, -1000000, 1000000) != 0;
}

// An attribute's text without what a project's text cannot hold: control
// characters other than tab and line breaks, U+FFFC (the anchor character),
// U+FFFE and U+FFFF.
std::string text(pugi::xml_node node, const char* name) {
  // Compacts the string in place: kept is the next place to write and does not overtake i, so no
  // byte is overwritten before it has been read.
  std::string out = node.attribute(name).value();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) continue;
    // The three characters share the bytes EF BF and differ in the third. Masking with FC folds BC
    // to BF into BC; BD, which is U+FFFD, is then excepted and stays in the text.
    if (c == 0xEF && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(out[i + 2]) & 0xFC) == 0xBC &&
        static_cast<unsigned char>(out[i + 2]) != 0xBD) {
      i += 2;  // EF BF BC, BE, BF
      continue;
    }
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

// ---------------------------------------------------------------------------
// Character and paragraph attributes with their inheritance.

struct CharAttrs {
  // An unset optional means "take it from below" when attributes are overlaid. That is why absence
  // has to be kept apart from a default value.
  std::optional<std::string> font;  // the face name, family and style words
  std::optional<double> size;
  std::optional<std::string> colour;
  std::optional<double> shade;  // 0 to 100
  std::optional<std::string> features;
  std::string parent;  // the character style it is based on (CPARENT)
};

// Presence decides whether a field is set, not its content: FONTSIZE="" counts as set and gives
// the fallback 12, which then overrides an inherited size.
CharAttrs readCharAttrs(pugi::xml_node n) {
  CharAttrs a;
  if (n.attribute("FONT")) a.font = text(n, "FONT");
  if (n.attribute("FONTSIZE")) a.size = number(n, "FONTSIZE", 12, 0.1, 4000);
  if (n.attribute("FCOLOR")) a.colour = text(n, "FCOLOR");
  if (n.attribute("FSHADE")) a.shade = number(n, "FSHADE", 100, 0, 100);
  if (n.attribute("FEATURES")) a.features = text(n, "FEATURES");
  a.parent = text(n, "CPARENT");
  return a;
}

// `over`'s attributes that are set, over `base`.
void overlay(CharAttrs& base, const CharAttrs& over) {
  // The parent is not copied. Callers resolve the chain of parents themselves and overlay the
  // result, so a name carried along here would be taken for one still to be resolved.
  if (over.font) base.font = over.font;
  if (over.size) base.size = over.size;
  if (over.colour) base.colour = over.colour;
  if (over.shade) base.shade = over.shade;
  // The feature list is replaced as a whole and not merged: "strike" over "underline" leaves the
  // strike-through alone. The single word "inherit" keeps the base's list.
  if (over.features && *over.features != "inherit") base.features = over.features;
}

struct ParaAttrs {
  // As with the character attributes, an unset field is inherited. The parent is the style named
  // by PARENT; the character style a paragraph style rests on is kept in chars.parent.
  std::optional<int> align;
  std::optional<int> lineMode;  // 0 fixed, 1 automatic, 2 baseline grid
  std::optional<double> lineSpacing, indent, rightMargin, first, before, after;
  std::optional<std::vector<ImportTab>> tabs;
  std::string parent;
  CharAttrs chars;  // a paragraph style's character attributes
};

ParaAttrs readParaAttrs(pugi::xml_node n) {
  ParaAttrs a;
  if (n.attribute("ALIGN")) a.align = integer(n, "ALIGN", 0, 0, 4);
  if (n.attribute("LINESPMode")) a.lineMode = integer(n, "LINESPMode", 0, 0, 2);
  if (n.attribute("LINESP")) a.lineSpacing = number(n, "LINESP", 0, 0, 4000);
  if (n.attribute("INDENT")) a.indent = number(n, "INDENT", 0, -kMaxLength, kMaxLength);
  if (n.attribute("RMARGIN")) a.rightMargin = number(n, "RMARGIN", 0, -kMaxLength, kMaxLength);
  if (n.attribute("FIRST")) a.first = number(n, "FIRST", 0, -kMaxLength, kMaxLength);
  if (n.attribute("VOR")) a.before = number(n, "VOR", 0, -kMaxLength, kMaxLength);
  if (n.attribute("NACH")) a.after = number(n, "NACH", 0, -kMaxLength, kMaxLength);
  // The list is handed on only if the element has at least one Tabs child. Without one a.tabs
  // stays unset and the style's tabs are inherited.
  std::vector<ImportTab> tabs;
  for (pugi::xml_node t : n.children("Tabs")) {
    ImportTab tab;
    tab.position = number(t, "Pos", 0, 0, kMaxLength);
    // Types: 0 left, 1 right, 2 full stop, 3 comma, 4 centre.
    switch (integer(t, "Type", 0, 0, 4)) {
      case 1:
        tab.kind = 2;
        break;
      case 2:
        tab.kind = 3;
        break;
      case 3:
        tab.kind = 3;
        tab.decimalChar = ",";
        break;
      case 4:
        tab.kind = 1;
        break;
      default:
        break;
    }
    std::string fill = text(t, "Fill");
    // A space, or text that begins with a control character such as a tab, means no visible fill.
    if (fill == " " || (!fill.empty() && static_cast<unsigned char>(fill[0]) < 0x20)) fill.clear();
    std::size_t i = 0;
    if (!fill.empty()) {
      // Decoding moves i past the first character, so the cut falls between characters and does
      // not split a multi-byte one.
      base::decodeUTF8(fill, i);
      fill.resize(i);  // one character
    }
    tab.fill = fill;
    // Keeps the first 64 tabs in document order. Further ones are still read, so a bad number in
    // them refuses the document like one in the others.
    if (tabs.size() < 64) tabs.push_back(tab);
  }
  if (n.child("Tabs")) {
    // The sort comes first because unique compares neighbours only. It is stable, so of two tabs
    // at the same position the one that stands first in the document is kept.
    std::stable_sort(tabs.begin(), tabs.end(), [](const ImportTab& x, const ImportTab& y) {
      return x.position < y.position;
    });
    tabs.erase(std::unique(
                   tabs.begin(), tabs.end(),
                   [](const ImportTab& x, const ImportTab& y) { return x.position == y.position; }),
               tabs.end());
    a.tabs = tabs;
  }
  a.parent = text(n, "PARENT");
  // Character attributes are read from the same element; for a paragraph style they are the look
  // of its text before character styles and runs are laid over it.
  a.chars = readCharAttrs(n);
  return a;
}

// Overlays field by field, with tabs replaced as a whole list. Unlike the character overlay it
// passes on chars.parent when the upper layer names one, because resolvedParagraph looks that
// character style up afterwards. The paragraph parent itself is not copied.
void overlay(ParaAttrs& base, const ParaAttrs& over) {
  if (over.align) base.align = over.align;
  if (over.lineMode) base.lineMode = over.lineMode;
  if (over.lineSpacing) base.lineSpacing = over.lineSpacing;
  if (over.indent) base.indent = over.indent;
  if (over.rightMargin) base.rightMargin = over.rightMargin;
  if (over.first) base.first = over.first;
  if (over.before) base.before = over.before;
  if (over.after) base.after = over.after;
  if (over.tabs) base.tabs = over.tabs;
  overlay(base.chars, over.chars);
  if (!over.chars.parent.empty()) base.chars.parent = over.chars.parent;
}

// A face name split into the family fontconfig knows and the style words.
struct Face {
  // The style bits have the same values as in ImportRun, so runOf can assign them directly.
  std::string family;
  int style = 0;  // 1 bold, 2 italic
};

// Compares byte by byte without regard to case. The sizes have to match first, as the loop indexes
// both strings by a's length.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Asks the host which family it would draw for this name. Callers compare the answer with the name
// they asked for: if it comes back as itself, the family is installed. Empty when the name cannot
// be converted.
std::string drawnFamily(const std::string& family) {
  auto u16 = base::utf16FromUTF8(family);
  if (!u16) return {};
  return base::utf8FromUTF16(xt::drawnFontFamily(*u16)).value_or("");
}

// ---------------------------------------------------------------------------

struct Page {
  double x = 0, y = 0, width = 0, height = 0;  // on the document's canvas
  std::string master;
  bool left = false;
  // Set in read() once the pages are sorted. spreadX is 0, or the page width for the right page of
  // a pair.
  int spread = 0;      // index into layout.spreads
  double spreadX = 0;  // the page's left edge in its spread
  int number = 0;      // from 1
};

// The defaults also serve an object whose LAYER number is not defined: it lies at level 0, prints
// and is not locked.
struct Layer {
  int level = 0;
  std::string name;
  bool visible = true, printable = true, editable = true;
};

// Whether a box's bounds lie outside the host's spread coordinates.
bool beyondRange(const ImportBox& b) {
  // Exactly 32767 is still inside. All four bounds are tested because an object may begin in range
  // and end outside it.
  return std::abs(b.top) > kMaxCoordinate || std::abs(b.left) > kMaxCoordinate ||
         std::abs(b.bottom) > kMaxCoordinate || std::abs(b.right) > kMaxCoordinate;
}

// Holds the state of one reading and fills `out`. read() is the entry and runs once per object:
// colours and styles first, since runs refer to their ids, then layers and pages, then the
// objects, and at the end the links between text frames. Errors leave through fail(), so `out` may
// be half filled then and must not be used by the caller.
struct Reader {
  ImportedLayout& out;
  std::string folder;         // the document's folder
  std::string projectFolder;  // the project's folder
  std::map<std::string, int> colourIds;
  std::map<std::string, ParaAttrs> paraStyles;
  std::map<std::string, CharAttrs> charStyles;
  std::map<std::string, int> paraSheetIds, charSheetIds;
  std::map<std::string, Face> faces;
  std::set<std::string> fontsReported;
  std::map<int, Layer> layers;
  std::vector<Page> pages;
  std::map<std::string, Page> masters;
  CharAttrs defaultChars;
  ParaAttrs defaultPara;
  std::string defaultParaStyle, defaultCharStyle;
  // Ids run through the whole document, across pages and master copies. They start at 1 because 0
  // means "none" in ImportBox::story and ImportBox::next.
  int nextBox = 1, nextStory = 1;
  std::set<std::string> fields;

  void note(int page, const std::string& object, const std::string& what, ImportNote::Handling h) {
    out.notes.push_back({page, object, what, h});
  }

  // --- colours --------------------------------------------------------------

  void readColours(pugi::xml_node doc) {
    static const char* kStandard[] = {"None",    "White",  "Black", "Registration", "Cyan",
                                      "Magenta", "Yellow", "Red",   "Green",        "Blue"};
    // The position in the list is the colour id, and other code here relies on it: 0 None, 1
    // White, 2 Black, 3 Registration. The order must not change.
    for (int i = 0; i < 10; ++i) colourIds[kStandard[i]] = i;
    int nextId = 10;
    std::set<std::string> defined;
    for (pugi::xml_node c : doc.children("COLOR")) {
      const std::string name = text(c, "NAME");
      if (name.empty()) fail(c, "a colour without a NAME");
      if (name == "None") continue;
      ImportColour colour;
      colour.name = name;
      const std::string space = text(c, "SPACE");
      bool cmyk = false;
      double cc = 0, mm = 0, yy = 0, kk = 0;
      if (space == "RGB") {
        colour.red = number(c, "R", 0, 0, 255) / 255;
        colour.green = number(c, "G", 0, 0, 255) / 255;
        colour.blue = number(c, "B", 0, 0, 255) / 255;
      } else if (space == "CMYK") {
        cmyk = true;
        cc = number(c, "C", 0, 0, 100) / 100;
        mm = number(c, "M", 0, 0, 100) / 100;
        yy = number(c, "Y", 0, 0, 100) / 100;
        kk = number(c, "K", 0, 0, 100) / 100;
      } else if (space == "Lab") {
        fail(c, "colour '" + name + "' is a Lab colour, which is not read");
      } else if (c.attribute("RGB")) {
        auto hex = [&](const char* attr, std::size_t digits) {
          // Checks length and digits before anything is converted, so std::stoi below cannot
          // throw. "#FF8000" is seven characters and gives 1, 128/255 and 0.
          const std::string v = text(c, attr);
          if (v.size() != digits + 1 || v[0] != '#' ||
              v.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            fail(c, std::string("attribute ") + attr + " is no #hex colour ('" + v + "')");
          return v;
        };
        const std::string v = hex("RGB", 6);
        colour.red = std::stoi(v.substr(1, 2), nullptr, 16) / 255.0;
        colour.green = std::stoi(v.substr(3, 2), nullptr, 16) / 255.0;
        colour.blue = std::stoi(v.substr(5, 2), nullptr, 16) / 255.0;
      } else if (c.attribute("CMYK")) {
        const std::string v = text(c, "CMYK");
        if (v.size() != 9 || v[0] != '#' ||
            v.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
          fail(c, "attribute CMYK is no #hex colour ('" + v + "')");
        cmyk = true;
        cc = std::stoi(v.substr(1, 2), nullptr, 16) / 255.0;
        mm = std::stoi(v.substr(3, 2), nullptr, 16) / 255.0;
        yy = std::stoi(v.substr(5, 2), nullptr, 16) / 255.0;
        kk = std::stoi(v.substr(7, 2), nullptr, 16) / 255.0;
      } else {
        fail(c, "colour '" + name + "' has no SPACE, RGB or CMYK");
      }
      const bool spot = flag(c, "Spot", false);
      const bool registration = flag(c, "Register", false);
      // Left before the check for double definitions and before an id is taken: such a colour is
      // an alias for id 3 and gets no entry of its own in the colour list.
      if (registration) {
        colourIds[name] = 3;  // the layout's own registration colour
        continue;
      }
      if (cmyk) {
        // The RGB the host draws on screen; the press prints the model.
        colour.red = (1 - cc) * (1 - kk);
        colour.green = (1 - mm) * (1 - kk);
        colour.blue = (1 - yy) * (1 - kk);
        colour.model = spot ? "spot" : "cmyk";
        // Percent with one decimal. A byte value of 80 hexadecimal is 128/255 = 0.50196, and
        // becomes 50.2.
        colour.cyan = std::round(cc * 1000) / 10;
        colour.magenta = std::round(mm * 1000) / 10;
        colour.yellow = std::round(yy * 1000) / 10;
        colour.black = std::round(kk * 1000) / 10;
        if (spot) colour.comment = "spot colour with its CMYK alternate";
      } else if (spot) {
        colour.comment = "spot colour";
        note(0, "colour \"" + name + "\"", "is a spot colour given in RGB; kept as an RGB colour",
             ImportNote::Handling::kApproximate);
      }
      // Looked up before the name is entered below, so it tells whether the name is already a
      // standard colour.
      auto known = colourIds.find(name);
      if (!defined.insert(name).second) fail(c, "colour '" + name + "' is defined twice");
      // A document may define a standard colour itself, for example its own "Cyan". It then keeps
      // the fixed id, here 4, and its definition is still listed with the others.
      if (known != colourIds.end() && known->second < 10) {
        colour.id = known->second;
      } else if (known != colourIds.end()) {
        fail(c, "colour '" + name + "' is defined twice");
      } else {
        if (nextId > 32000) fail(c, "more than 32000 colours");
        colour.id = nextId++;
      }
      colourIds[name] = colour.id;
      out.colours.push_back(colour);
    }
  }

  int colourId(pugi::xml_node where, const std::string& name, int fallback) {
    // An empty name is not an error; the caller decides what it means, such as no fill or Black.
    if (name.empty()) return fallback;
    auto it = colourIds.find(name);
    if (it != colourIds.end()) return it->second;
    note(0, "colour \"" + name + "\"", "is used but not defined; Black is used instead",
         ImportNote::Handling::kApproximate);
    // Entering the unknown name with Black's id makes later uses find it, so the note is written
    // once per colour and not once per run.
    colourIds[name] = 2;
    (void)where;
    return 2;
  }

  // --- fonts ------------------------------------------------------------------

  // The family of a face name ("DejaVu Sans Bold" is DejaVu Sans, bold):
  // the longest run of leading words that fontconfig knows as a family;
  // a face it does not know loses its trailing style words and is reported.
  Face face(const std::string& name) {
    // Results are kept per face name, because each miss may ask for the drawn family once per
    // leading word and the same face recurs in run after run.
    auto it = faces.find(name);
    if (it != faces.end()) return it->second;
    std::vector<std::string> words;
    std::istringstream in(name);
    for (std::string w; in >> w;) words.push_back(w);
    static const std::set<std::string> kBold = {"bold",      "semibold",  "demibold", "demi",
                                                "extrabold", "ultrabold", "black",    "heavy"};
    static const std::set<std::string> kItalic = {"italic", "oblique", "kursiv"};
    static const std::set<std::string> kPlain = {
        "regular",   "book",          "roman",      "normal",     "medium", "light",   "thin",
        "condensed", "semicondensed", "extralight", "ultralight", "narrow", "expanded"};
    // Collects the style bits of the words from index `from` on. They add up: "Bold Italic" gives
    // 3. Words that are in neither set are passed over.
    auto styleOf = [&](std::size_t from) {
      int style = 0;
      for (std::size_t i = from; i < words.size(); ++i) {
        std::string w = words[i];
        for (char& ch : w) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (kBold.count(w)) style |= 1;
        if (kItalic.count(w)) style |= 2;
      }
      return style;
    };
    Face f;
    // Goes from the full name to shorter beginnings, so a family whose own name ends in a style
    // word wins over the shorter one. k is unsigned, and the test k >= 1 ends the loop at 0. A
    // name without words skips it.
    for (std::size_t k = words.size(); k >= 1; --k) {
      std::string family;
      for (std::size_t i = 0; i < k; ++i) family += (i ? " " : "") + words[i];
      if (sameName(drawnFamily(family), family)) {
        f.family = family;
        f.style = styleOf(k);
        break;
      }
    }
    // With no installed family found, trailing style words are taken off, but the first word stays
    // even if it is one. If "Foo Light Italic" is unknown, the family is "Foo" and the style 2;
    // "Light" leaves no trace.
    if (f.family.empty()) {
      std::size_t k = words.size();
      auto isStyleWord = [&](const std::string& word) {
        std::string w = word;
        for (char& ch : w) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return kBold.count(w) || kItalic.count(w) || kPlain.count(w);
      };
      while (k > 1 && isStyleWord(words[k - 1])) --k;
      for (std::size_t i = 0; i < k; ++i) f.family += (i ? " " : "") + words[i];
      f.style = styleOf(k);
    }
    faces[name] = f;
    return f;
  }

  void checkFont(const std::string& family, int page, const std::string& object) {
    // Reports a missing family once, under the first object or style that uses it. As the style
    // sheets are resolved before the pages, that is often a style with page 0.
    if (family.empty() || fontsReported.count(family)) return;
    fontsReported.insert(family);
    const std::string drawn = drawnFamily(family);
    if (!sameName(drawn, family))
      note(page, object,
           "font \"" + family + "\" is not installed; the text is drawn in \"" + drawn + "\"",
           ImportNote::Handling::kApproximate);
  }

  // --- styles -------------------------------------------------------------------

  void readStyles(pugi::xml_node doc) {
    // Font, size, colour and shade are set here even if the document leaves them out, so what is
    // overlaid on them has a value for these four. An absent DFONT gives an empty font, which
    // runOf leaves to the host's default.
    defaultChars.font = text(doc, "DFONT");
    defaultChars.size = number(doc, "DSIZE", 12, 0.1, 4000);
    defaultChars.colour = "Black";
    defaultChars.shade = 100;
    for (pugi::xml_node s : doc.children("CHARSTYLE")) {
      const std::string name = text(s, "CNAME");
      if (name.empty()) fail(s, "a character style without a CNAME");
      if (charStyles.count(name)) fail(s, "character style '" + name + "' is defined twice");
      charStyles[name] = readCharAttrs(s);
      // If several styles carry the mark, the last one in the document counts. The well-known
      // names below are tried only when none is marked.
      if (flag(s, "DefaultStyle", false)) defaultCharStyle = name;
    }
    for (pugi::xml_node s : doc.children("STYLE")) {
      const std::string name = text(s, "NAME");
      if (name.empty()) fail(s, "a paragraph style without a NAME");
      if (paraStyles.count(name)) fail(s, "paragraph style '" + name + "' is defined twice");
      paraStyles[name] = readParaAttrs(s);
      if (flag(s, "DefaultStyle", false)) defaultParaStyle = name;
    }
    if (defaultCharStyle.empty() && charStyles.count("Default Character Style"))
      defaultCharStyle = "Default Character Style";
    if (defaultParaStyle.empty() && paraStyles.count("Default Paragraph Style"))
      defaultParaStyle = "Default Paragraph Style";
  }

  // The character attributes of a character style with those it is based on.
  CharAttrs charStyleChain(const std::string& name) {
    // Collected from the style up to its root and then overlaid in reverse, so the nearest style
    // wins. The pointers stay valid because the map is not changed meanwhile. An unknown parent
    // ends the chain without an error, and an unknown name gives attributes with nothing set.
    std::vector<const CharAttrs*> chain;
    std::string at = name;
    while (!at.empty() && chain.size() < kMaxStyleChain) {
      auto it = charStyles.find(at);
      if (it == charStyles.end()) break;
      chain.push_back(&it->second);
      at = it->second.parent;
    }
    CharAttrs a;
    for (auto i = chain.rbegin(); i != chain.rend(); ++i) overlay(a, **i);
    return a;
  }

  ParaAttrs paraStyleChain(const std::string& name) {
    std::vector<const ParaAttrs*> chain;
    std::string at = name;
    while (!at.empty() && chain.size() < kMaxStyleChain) {
      auto it = paraStyles.find(at);
      if (it == paraStyles.end()) break;
      chain.push_back(&it->second);
      at = it->second.parent;
    }
    ParaAttrs a;
    for (auto i = chain.rbegin(); i != chain.rend(); ++i) {
      // Going from the root to the style itself, the last character style that was named remains:
      // a style without a CPARENT keeps the one of its parent. resolvedParagraph needs this name
      // to find the character style beneath.
      const std::string parent = a.chars.parent;
      overlay(a, **i);
      if ((*i)->chars.parent.empty()) a.chars.parent = parent;
    }
    return a;
  }

  // The base of every paragraph: the defaults and the default styles.
  ParaAttrs baseParagraph() {
    // Later layers win: document defaults, then the default character style, then the default
    // paragraph style.
    ParaAttrs a;
    a.chars = defaultChars;
    overlay(a.chars, charStyleChain(defaultCharStyle));
    if (!defaultParaStyle.empty()) overlay(a, paraStyleChain(defaultParaStyle));
    return a;
  }

  // Fully resolved attributes of a paragraph: its own over its style's over the base.
  ParaAttrs resolvedParagraph(const ParaAttrs& own, const ParaAttrs& storyDefault) {
    ParaAttrs a = baseParagraph();
    overlay(a, storyDefault);
    // The paragraph's own style has precedence; the story's default style is used when the
    // paragraph names none.
    const std::string style = !own.parent.empty() ? own.parent : storyDefault.parent;
    if (!style.empty()) {
      ParaAttrs chain = paraStyleChain(style);
      // The character style goes in before the paragraph style that is based on it. In the other
      // order it would override the character attributes the paragraph style sets itself.
      if (!chain.chars.parent.empty()) overlay(a.chars, charStyleChain(chain.chars.parent));
      overlay(a, chain);
    }
    // The paragraph's direct settings come last and override everything a style or default gave.
    overlay(a, own);
    return a;
  }

  ImportParagraphFormat formatOf(const ParaAttrs& a, int page, const std::string& object) {
    ImportParagraphFormat f;
    f.align = a.align.value_or(0);
    // Mode 0 takes the fixed distance; the other two leave leading at 0, which means automatic.
    // Mode 0 without a LINESP ends at 0 as well.
    const int mode = a.lineMode.value_or(0);
    if (mode == 0)
      f.leading = a.lineSpacing.value_or(0);
    else if (mode == 2)
      note(page, object, "lines are set on the baseline grid; automatic leading is used",
           ImportNote::Handling::kApproximate);
    f.leftIndent = a.indent.value_or(0);
    f.rightIndent = a.rightMargin.value_or(0);
    f.firstIndent = a.first.value_or(0);
    f.spaceBefore = a.before.value_or(0);
    f.spaceAfter = a.after.value_or(0);
    if (a.tabs) f.tabs = *a.tabs;
    return f;
  }

  ImportRun runOf(const CharAttrs& a, int page, const std::string& object) {
    ImportRun r;
    if (a.font && !a.font->empty()) {
      // The face name carries family and style in one string; the project file wants them apart,
      // so bold and italic come from here and not from FEATURES.
      Face f = face(*a.font);
      r.font = f.family;
      r.style = f.style;
      checkFont(f.family, page, object);
    }
    r.size = a.size.value_or(12);
    r.colour = a.colour ? colourId({}, *a.colour, 2) : 2;
    if (r.colour == 0) r.colour = 1;  // text in None: not drawn; White is nearest on paper
    // From 0 to 100 in the document to a fraction: 40 becomes 0.4.
    r.shade = a.shade.value_or(100) / 100;
    if (a.features) {
      // The features are words separated by spaces. Each one that cannot be shown gets its own
      // note, and the rest of the list is still applied.
      std::istringstream in(*a.features);
      for (std::string w; in >> w;) {
        if (w == "underline" || w == "underlinewords")
          r.style |= 4;
        else if (w == "strike")
          r.style |= 8;
        else if (w != "inherit")
          note(page, object, "text feature '" + w + "' is not shown; the text is drawn plain",
               ImportNote::Handling::kApproximate);
      }
    }
    return r;
  }

  // Paragraph style sheets and character style sheets, resolved.
  void writeStyleSheets() {
    // Sheet ids follow the map, so they go by name and not by the order in the document. Character
    // sheets come first because paragraph sheets look up their ids below; the two kinds are
    // numbered separately, each from 1.
    int id = 1;
    for (const auto& [name, attrs] : charStyles) {
      ImportCharStyle s;
      s.id = id++;
      s.name = name;
      // A sheet is written with its values resolved, so it does not depend on a parent style in
      // the project file.
      CharAttrs a = defaultChars;
      overlay(a, charStyleChain(name));
      s.attrs = runOf(a, 0, "character style \"" + name + "\"");
      charSheetIds[name] = s.id;
      out.charStyles.push_back(s);
    }
    id = 1;
    for (const auto& [name, attrs] : paraStyles) {
      ImportParaStyle s;
      s.id = id++;
      s.name = name;
      // Stands for a paragraph that sets nothing but its style, so the sheet holds the same values
      // such a paragraph in a story resolves to.
      ParaAttrs none;
      none.parent = name;
      const ParaAttrs a = resolvedParagraph(none, {});
      s.format = formatOf(a, 0, "paragraph style \"" + name + "\"");
      // An empty parent finds nothing, since styles without a name were refused, and charStyle
      // then stays -1.
      auto cs = charSheetIds.find(a.chars.parent);
      if (cs != charSheetIds.end()) s.charStyle = cs->second;
      paraSheetIds[name] = s.id;
      out.paraStyles.push_back(s);
    }
  }

  // --- stories ------------------------------------------------------------------

  // The length of the field name at t[from] up to its closing "%" (a name
  // holds no "%", "<", ">" or line break), or 0 when no field closes there.
  static std::size_t fieldNameLength(const std::string& t, std::size_t from) {
    // For "%VAR_City%" with from = 5 the closing sign is at 9 and the answer is 4. "%VAR_%" gives
    // 0 and so does not count as a field.
    for (std::size_t i = from; i < t.size(); ++i) {
      if (t[i] == '%') return i - from;
      if (t[i] == '<' || t[i] == '>' || t[i] == '\r' || t[i] == '\n') return 0;
    }
    return 0;
  }

  void addField(const std::string& name) {
    // The set tells whether the name is new; the vector keeps the order of first use, which the
    // set would lose.
    if (fields.insert(name).second) out.fields.push_back(name);
  }

  // "%VAR_name%" becomes "<<name>>"; answers whether the text held any.
  bool convertFields(std::string& t) {
    static constexpr std::string_view kOpen = "%VAR_";
    if (t.find(kOpen) == std::string::npos) return false;
    std::string result;
    bool any = false;
    // last marks the end of what has been copied to result. In "Dear %VAR_Name%!" the opening is
    // found at 5 and the length is 4; result becomes "Dear <<Name>>", at and last move to 5 + 5 +
    // 4 + 1 = 15, and the "!" is added after the loop.
    std::size_t last = 0;
    for (std::size_t at = t.find(kOpen); at != std::string::npos; at = t.find(kOpen, at)) {
      const std::size_t length = fieldNameLength(t, at + kOpen.size());
      if (length == 0) {
        // An opening that is not closed stays in the text as written: last is not moved, so it is
        // copied with the next piece. The step forward keeps find from meeting the same place
        // again.
        ++at;
        continue;
      }
      const std::string name = t.substr(at + kOpen.size(), length);
      result += t.substr(last, at - last) + "<<" + name + ">>";
      addField(name);
      at += kOpen.size() + length + 1;
      last = at;
      any = true;
    }
    result += t.substr(last);
    t = result;
    return any;
  }

  // The story of a text frame; none when the frame shows no text.
  // `hasFields` tells whether it holds %VAR_% fields.
  std::optional<ImportStory> readStory(pugi::xml_node item, int page, const std::string& object,
                                       bool& hasFields) {
    // A frame without StoryText gives an empty node here. Its child loops then do nothing, and the
    // function answers nullopt.
    pugi::xml_node st = item.child("StoryText");
    ParaAttrs storyDefault;
    if (pugi::xml_node d = st.child("DefaultStyle")) storyDefault = readParaAttrs(d);
    struct Pending {
      CharAttrs attrs;
      std::string text;
    };
    // The document names a paragraph's attributes after its text, in the element that ends it. The
    // pieces wait here until endParagraph knows what to resolve them against.
    std::vector<Pending> pending;
    ImportStory story;
    bool anyText = false;
    auto endParagraph = [&](const ParaAttrs& own) {
      const ParaAttrs p = resolvedParagraph(own, storyDefault);
      ImportParagraph para;
      para.format = formatOf(p, page, object);
      const std::string style = !own.parent.empty() ? own.parent : storyDefault.parent;
      if (auto it = paraSheetIds.find(style); it != paraSheetIds.end()) para.sheet = it->second;
      for (const Pending& piece : pending) {
        // From weak to strong: the paragraph's resolved character attributes, the piece's
        // character style, the piece's own settings.
        CharAttrs a = p.chars;
        a.parent.clear();
        if (!piece.attrs.parent.empty()) overlay(a, charStyleChain(piece.attrs.parent));
        overlay(a, piece.attrs);
        ImportRun run = runOf(a, page, object);
        if (auto it = charSheetIds.find(piece.attrs.parent); it != charSheetIds.end())
          run.sheet = it->second;
        run.text = piece.text;
        // Neighbours that look alike are joined before fields are converted. A field the document
        // splits in two, such as "%VAR_Na" and "me%", is recognised only because of this; one
        // split between different looks stays plain text.
        if (!para.runs.empty()) {
          ImportRun& last = para.runs.back();
          if (last.font == run.font && last.style == run.style && last.size == run.size &&
              last.colour == run.colour && last.shade == run.shade && last.sheet == run.sheet) {
            last.text += run.text;
            continue;
          }
        }
        para.runs.push_back(run);
      }
      // Done per run after all pieces are joined, so the runs' boundaries are final.
      for (ImportRun& r : para.runs)
        if (convertFields(r.text)) hasFields = true;
      para.runs.erase(std::remove_if(para.runs.begin(), para.runs.end(),
                                     [](const ImportRun& r) { return r.text.empty(); }),
                      para.runs.end());
      story.paragraphs.push_back(para);
      // Emptying the list is what starts the next paragraph; otherwise its text would appear again
      // there.
      pending.clear();
    };
    auto add = [&](pugi::xml_node n, const std::string& t) {
      pending.push_back({readCharAttrs(n), t});
      anyText = true;
    };
    bool notedBreak = false, notedVariable = false;
    for (pugi::xml_node n : st.children()) {
      if (n.type() != pugi::node_element) continue;
      const std::string name = n.name();
      if (name == "ITEXT") {
        std::string t = text(n, "CH");
        // Older documents end paragraphs with a return inside the text.
        std::size_t from = 0;
        // Runs one step past the end so that the last piece is flushed too. For "ab\rcd" it adds
        // "ab", ends the paragraph, and at i = 5 adds "cd", which waits for the next paragraph
        // end.
        for (std::size_t i = 0; i <= t.size(); ++i) {
          if (i == t.size() || t[i] == '\r' || t[i] == '\n') {
            if (i > from) add(n, t.substr(from, i - from));
            if (i < t.size()) {
              endParagraph(readParaAttrs(n));
              anyText = true;
            }
            from = i + 1;
          }
        }
      } else if (name == "para") {
        endParagraph(readParaAttrs(n));
        anyText = true;
      } else if (name == "trail") {
        // The last paragraph's attributes.
        if (!pending.empty() || anyText) endParagraph(readParaAttrs(n));
      } else if (name == "tab") {
        add(n, "\t");
      } else if (name == "nbspace") {
        // This and the next three put the character itself into the text, in UTF-8: U+00A0,
        // U+2011, U+2060 and U+200B.
        add(n, "\xC2\xA0");
      } else if (name == "nbhyphen") {
        add(n, "\xE2\x80\x91");
      } else if (name == "zwnbspace") {
        add(n, "\xE2\x81\xA0");
      } else if (name == "zwspace") {
        add(n, "\xE2\x80\x8B");
      } else if (name == "breakline" || name == "breakcol" || name == "breakframe") {
        endParagraph(readParaAttrs(n));
        anyText = true;
        // One note per frame is enough, naming the first break met. The variables below are
        // handled the same way.
        if (!notedBreak)
          note(page, object,
               "a " +
                   std::string(name == "breakline"  ? "line"
                               : name == "breakcol" ? "column"
                                                    : "frame") +
                   " break becomes a paragraph end",
               ImportNote::Handling::kApproximate);
        notedBreak = true;
      } else if (name == "var") {
        const std::string v = text(n, "name");
        // On a master page the number is that of the page the copy is made for, so each copy gets
        // its own. Other variables add no text.
        if (v == "pgno") add(n, std::to_string(page));
        if (!notedVariable)
          note(page, object,
               "the text variable '" + v + "' is written as its value on this page" +
                   (v == "pgno" ? "" : " (left out)"),
               v == "pgno" ? ImportNote::Handling::kApproximate : ImportNote::Handling::kLeftOut);
        notedVariable = true;
      } else if (name == "DefaultStyle" || name == "MARK") {
        // DefaultStyle has been read before the loop, since it applies to paragraphs wherever it
        // stands.
        continue;
      }
    }
    // Text after the last paragraph end without a "trail" still forms a paragraph, with the
    // story's default attributes.
    if (!pending.empty()) endParagraph({});
    if (!anyText && story.paragraphs.empty()) return std::nullopt;
    if (story.paragraphs.empty()) story.paragraphs.emplace_back();
    // The id is taken only now, so a frame without text uses none up.
    story.id = nextStory++;
    return story;
  }

  // --- objects --------------------------------------------------------------------

  struct Placed {
    // One object read but not yet put into a spread. It keeps next to the box what is needed until
    // then: the layer's level for stacking and the document's own ids for linking. The ids repeat
    // in each copy of a master page, unlike box.id.
    ImportBox box;
    int level = 0;         // the layer's level: higher is in front
    std::string nextItem;  // the source's link to the next frame of a chain
    std::string itemId;
    bool fromMaster = false;
  };

  std::string describe(int ptype, int frtype) {
    switch (ptype) {
      case 2:
        return "image frame";
      case 4:
        return "text frame";
      case 5:
        return "line";
      case 6:
        return frtype == 0   ? "rectangle"
               : frtype == 1 ? "ellipse"
               : frtype == 2 ? "rounded rectangle"
                             : "polygon";
      case 3:
        return "rectangle";
      case 1:
        return "ellipse";
      case 7:
        return "polyline";
      case 8:
        return "text on a path";
      case 12:
        return "group";
      case 16:
        return "table";
      default:
        return "object of kind " + std::to_string(ptype);
    }
  }

  // Reads one object (and a group's members) into `placed`, positioned
  // relative to `origin` (a page's canvas position) plus `spreadX`.
  // `groupX`, `groupY`: the canvas position of the enclosing group.
  void readObject(pugi::xml_node item, const Page& page, std::vector<Placed>& placed,
                  std::optional<std::pair<double, double>> group, int depth) {
    // Counts each copy of a master page's object, so a small document with many pages can reach
    // the limit too.
    if (++out.objects > kMaxObjects) fail(item, "more than 500000 objects");
    const int ptype = integer(item, "PTYPE", 0, -1000, 1000);
    const int frtype = integer(item, "FRTYPE", 0, -1000, 1000);
    double x = number(item, "XPOS", 0, -1e6, 1e6);
    double y = number(item, "YPOS", 0, -1e6, 1e6);
    // Members carry a position relative to their group, which is turned into a canvas position
    // here. A member without gXpos is placed by XPOS and YPOS like a free object.
    if (group && item.attribute("gXpos")) {
      x = group->first + number(item, "gXpos", 0, -1e6, 1e6);
      y = group->second + number(item, "gYpos", 0, -1e6, 1e6);
    }
    const double w = number(item, "WIDTH", 0, 0, 1e6);
    const double h = number(item, "HEIGHT", 0, 0, 1e6);
    const double rot = number(item, "ROT", 0, -1e6, 1e6);
    const std::string name = text(item, "ANNAME");
    // The number the box will get if it is kept. nextBox is raised further down, so objects left
    // out before that use no id, and their notes name no box.
    const int id = nextBox;
    std::string object = describe(ptype, frtype);
    if (!name.empty()) object += " \"" + name + "\"";
    const int pageNo = page.number;
    auto leftOut = [&](const std::string& why) {
      note(pageNo, object, why + "; left out", ImportNote::Handling::kLeftOut);
    };

    Placed p;
    p.itemId = text(item, "ItemID");
    p.nextItem = text(item, "NEXTITEM");
    const int layerNo = integer(item, "LAYER", 0, -1000000, 1000000);
    Layer layer;
    if (auto it = layers.find(layerNo); it != layers.end()) layer = it->second;
    p.level = layer.level;
    ImportBox& b = p.box;
    b.name = name;
    // From the canvas to the spread: for a page at canvas x = 100 that begins at 595 in its
    // spread, an object at x = 150 gets left = 645.
    b.left = page.spreadX + (x - page.x);
    b.top = y - page.y;
    b.right = b.left + w;
    b.bottom = b.top + h;
    // Layer and object both count here and below: either of them can lock the box or keep it from
    // printing.
    b.locked = !layer.editable || flag(item, "LOCK", false);
    b.noprint = !layer.visible || !layer.printable || !flag(item, "PRINTABLE", true);

    // Brings the angle into 0 to 360, so -90 becomes 270; the second fmod is needed because the
    // first keeps the sign. The test below looks near both ends, since a tiny negative angle ends
    // up just under 360.
    const double turned = std::fmod(std::fmod(rot, 360) + 360, 360);
    const bool rotated = std::abs(turned) > 1e-6 && std::abs(turned - 360) > 1e-6;

    // Fill and transparency.
    const std::string fill = text(item, "PCOLOR");
    const double fillShade = number(item, "SHADE", 100, 0, 100) / 100;
    const double transparency = number(item, "TransValue", 0, 0, 1);
    const int blend = integer(item, "TransBlend", 0, 0, 1000);
    auto setFill = [&]() {
      // No colour and "None" both end at id 0, which leaves background at -1: the box is written
      // without a background, and a rectangle is dropped further down for that reason.
      const int c = fill.empty() ? 0 : colourId(item, fill, 0);
      if (c == 0) return;
      b.background = c;
      b.backgroundShade = fillShade;
      b.backgroundOpacity = 1 - transparency;
    };

    auto objectId = [&]() { return object + " (box " + std::to_string(id) + ")"; };

    if (ptype == 12) {
      // A group: its members follow as child objects.
      b.kind = ImportBoxKind::kGroup;
      // Taken before the members are read, so the group's id is lower than theirs.
      ++nextBox;
      b.id = id;
      object = objectId();
      if (depth >= 31) fail(item, "groups nested deeper than 32 levels");
      std::vector<Placed> members;
      for (pugi::xml_node m : item.children("PAGEOBJECT"))
        readObject(m, page, members, std::make_pair(x, y), depth + 1);
      if (transparency > 0 || blend != 0)
        note(pageNo, object,
             "is a transparency group; its members are drawn on their own, without the "
             "group's transparency",
             ImportNote::Handling::kApproximate);
      if (rotated)
        note(pageNo, object, "is rotated; its members are imported unrotated",
             ImportNote::Handling::kApproximate);
      // Nothing of the group could be kept, so there is no box to place; the group itself is taken
      // out of the count again.
      if (members.empty()) {
        --out.objects;
        return;
      }
      std::stable_sort(members.begin(), members.end(),
                       [](const Placed& a, const Placed& c) { return a.level < c.level; });
      // The bounds are made from the members, not from the group's own WIDTH and HEIGHT, so they
      // enclose lines and other boxes as they were actually placed. The start values are far
      // outside the range boxes may have, and there is at least one member to replace them.
      b.top = b.left = 1e9;
      b.bottom = b.right = -1e9;
      for (Placed& m : members) {
        b.top = std::min(b.top, m.box.top);
        b.left = std::min(b.left, m.box.left);
        b.bottom = std::max(b.bottom, m.box.bottom);
        b.right = std::max(b.right, m.box.right);
        b.members.push_back(m.box);
        // The caller records links for objects outside groups only. Members have to be recorded
        // here, or a chain through a grouped text frame would be lost.
        chainLinks.push_back({m.itemId, m.nextItem, m.box.id});
      }
      placed.push_back(p);
      return;
    }

    // These exits come before an id is taken. Their order matters for the wording: the general
    // refusal at the end would catch most of them with a less telling reason.
    if (ptype == 16) return leftOut("tables cannot be shown");
    if (ptype == 7) return leftOut("open polylines cannot be shown");
    if (ptype == 1 || (ptype == 6 && frtype == 1)) return leftOut("ellipses cannot be shown");
    if (ptype == 6 && frtype != 0 && frtype != 2)
      return leftOut("polygons other than rectangles cannot be shown");
    if (ptype != 2 && ptype != 3 && ptype != 4 && ptype != 5 && ptype != 6 && ptype != 8)
      return leftOut("this kind of object cannot be shown");

    if (ptype == 5) {
      // A line: a thin box of the line's colour where it runs along an axis.
      const double width = std::max(number(item, "PWIDTH", 1, 0, 1000), kMinSize);
      const std::string stroke = text(item, "PCOLOR2");
      const int c = stroke.empty() ? 2 : colourId(item, stroke, 2);
      // The number of quarter turns, 0 to 3. An angle just below 360 rounds to 4, which the
      // remainder brings back to 0.
      const int quarter = int(std::lround(turned / 90)) % 4;
      if (std::abs(turned - 90 * std::lround(turned / 90)) > 1e-6)
        return leftOut("a line at " + std::to_string(int(std::lround(turned))) +
                       " degrees cannot be shown");
      if (c == 0) return leftOut("a line without a colour");
      const double px = page.spreadX + (x - page.x), py = y - page.y;
      // The line starts at (px, py), runs for w and is centred on its axis. With px = 100, py =
      // 50, w = 200 and a width of 2, no turn gives 100 to 300 across and 49 to 51 down; a quarter
      // turn gives 99 to 101 across and 50 to 250 down, as y grows downwards.
      switch (quarter) {
        case 0:
          b.left = px, b.right = px + w, b.top = py - width / 2, b.bottom = py + width / 2;
          break;
        case 1:
          b.left = px - width / 2, b.right = px + width / 2, b.top = py, b.bottom = py + w;
          break;
        case 2:
          b.left = px - w, b.right = px, b.top = py - width / 2, b.bottom = py + width / 2;
          break;
        default:
          b.left = px - width / 2, b.right = px + width / 2, b.top = py - w, b.bottom = py;
          break;
      }
      if (b.right - b.left < kMinSize || b.bottom - b.top < kMinSize)
        return leftOut("a line of no length");
      if (beyondRange(b)) return leftOut("lies beyond 32767 points from the spread's corner");
      b.kind = ImportBoxKind::kNone;
      // A line has its own colour, shade and transparency attributes, so setFill, which reads
      // those of the area, is not used here.
      b.background = c;
      b.backgroundShade = number(item, "SHADE2", 100, 0, 100) / 100;
      b.backgroundOpacity = 1 - number(item, "TransValueS", 0, 0, 1);
      b.id = nextBox++;
      object = objectId();
      note(pageNo, object, "a line becomes a box filled with its colour",
           ImportNote::Handling::kApproximate);
      if (blend != 0)
        note(pageNo, object, "its blend mode is not shown; drawn normally",
             ImportNote::Handling::kApproximate);
      placed.push_back(p);
      return;
    }

    if (w < kMinSize || h < kMinSize) return leftOut("is less than 0.1 points wide or high");
    if (beyondRange(b)) return leftOut("lies beyond 32767 points from the spread's corner");
    // From here on the object is kept, and its notes name the box number. The rectangle without a
    // fill below is the one exception.
    b.id = nextBox++;
    object = objectId();
    if (rotated)
      note(pageNo, object,
           "is rotated by " + std::to_string(int(std::lround(turned))) +
               " degrees; imported unrotated",
           ImportNote::Handling::kApproximate);
    if (blend != 0)
      note(pageNo, object, "its blend mode is not shown; drawn normally",
           ImportNote::Handling::kApproximate);
    if (flag(item, "FLIPPEDH", false) || flag(item, "FLIPPEDV", false))
      note(pageNo, object, "is flipped; imported unflipped", ImportNote::Handling::kApproximate);
    if (ptype == 6 && frtype == 2)
      note(pageNo, object, "its rounded corners are drawn square",
           ImportNote::Handling::kApproximate);
    setFill();

    if (ptype == 4 || ptype == 8) {
      b.kind = ImportBoxKind::kText;
      if (ptype == 8)
        note(pageNo, object, "text on a path is set in a box at the path's bounds",
             ImportNote::Handling::kApproximate);
      const double l = number(item, "EXTRA", 0, 0, kMaxLength);
      const double t = number(item, "TEXTRA", 0, 0, kMaxLength);
      const double bo = number(item, "BEXTRA", 0, 0, kMaxLength);
      const double r = number(item, "REXTRA", 0, 0, kMaxLength);
      // A project's text box has one inset for its four sides, so the left distance stands for
      // them all.
      b.inset = l;
      if (t != l || bo != l || r != l)
        note(pageNo, object,
             "its text distances differ (left, top, right, bottom); all are set to the left one",
             ImportNote::Handling::kApproximate);
      b.valign = integer(item, "VAlign", 0, 0, 2);
      if (integer(item, "COLUMNS", 1, 1, 1000) > 1)
        note(pageNo, object, "its columns are set as one column",
             ImportNote::Handling::kApproximate);
      bool hasFields = false;
      // Without a story the box stays a text box with story 0.
      if (auto story = readStory(item, pageNo, object, hasFields)) {
        b.story = story->id;
        out.stories.push_back(std::move(*story));
      }
      // Marks the box as a merge box. If the frame turns out to be a later one in a chain,
      // linkChains moves the mark to the first.
      if (hasFields) b.frameNumber = 1;
    } else if (ptype == 2) {
      b.kind = ImportBoxKind::kPicture;
      const std::string file = text(item, "PFILE");
      const std::size_t nameLength = file.rfind("%VAR_", 0) == 0 ? fieldNameLength(file, 5) : 0;
      // The field has to be the whole name: "%VAR_" and the closing sign make 6 characters, so
      // "%VAR_Photo%" with a name of 5 fits at 11. With more text around it the box is not tagged
      // with a column.
      if (nameLength > 0 && nameLength + 6 == file.size()) {
        b.frameNumber = 1;
        b.column = file.substr(5, nameLength);
        addField(b.column);
      } else if (!file.empty()) {
        if (file.find("%VAR_") != std::string::npos)
          note(pageNo, object,
               "its file name holds a field within other text; the name is kept as written",
               ImportNote::Handling::kApproximate);
        b.picturePath = picturePath(file);
        std::error_code ec;
        // Looked up from the document's folder just for the note. A missing picture does not stop
        // the import, as it may be put in place later.
        const fs::path full =
            fs::path(file).is_absolute() ? fs::path(file) : fs::path(folder) / file;
        if (!fs::is_regular_file(full, ec))
          note(pageNo, object, "its picture " + file + " is not found; the path is kept",
               ImportNote::Handling::kNoted);
      }
      const bool free = integer(item, "SCALETYPE", 1, 0, 1) == 1;
      const bool ratio = flag(item, "RATIO", true);
      // A proportional fit lies at the frame's top-left corner in the source,
      // where a project's fit centres the picture: a picture of its own file
      // keeps the scale and offset the source computed for it. A field's
      // pictures differ per record and are fitted (centred).
      const bool cornerFit = !free && ratio && b.column.empty() && item.attribute("LOCALSCX");
      if (free || cornerFit) {
        b.pictureFit = 0;
        b.scaleH = number(item, "LOCALSCX", 1, 1e-4, 1e4);
        b.scaleV = number(item, "LOCALSCY", 1, 1e-4, 1e4);
        // Offsets are in the picture's own units, before its scale.
        b.offsetH = number(item, "LOCALX", 0, -1e6, 1e6) * b.scaleH;
        b.offsetV = number(item, "LOCALY", 0, -1e6, 1e6) * b.scaleV;
        if (std::abs(b.offsetH) > kMaxLength || std::abs(b.offsetV) > kMaxLength)
          fail(item, "a picture offset beyond 16000 points");
      } else {
        // Scale and offset keep their defaults here, as the fit decides size and place.
        b.pictureFit = ratio ? 2 : 1;
      }
      if (number(item, "LOCALROT", 0, -1e6, 1e6) != 0)
        note(pageNo, object, "its picture is rotated in the frame; imported unrotated",
             ImportNote::Handling::kApproximate);
    } else {
      b.kind = ImportBoxKind::kNone;  // a rectangle: an empty box of its colour
      if (b.background < 0) {
        note(pageNo, object, "a rectangle without a fill colour (its outline is not drawn)",
             ImportNote::Handling::kLeftOut);
        // Gives the number back, so the next object that is kept takes it. This works because no
        // other box was numbered in between.
        --nextBox;
        return;
      }
    }
    if (!text(item, "PCOLOR2").empty() && text(item, "PCOLOR2") != "None" && ptype != 5 &&
        number(item, "PWIDTH", 0, 0, 1000) > 0)
      note(pageNo, object, "its outline is not drawn", ImportNote::Handling::kApproximate);
    placed.push_back(p);
  }

  // A link as the document states it, by the document's ids, together with the id of the box made
  // from the object.
  struct Link {
    std::string itemId, nextItem;
    int box;
  };
  // Filled by readObject for group members and by read() for the others. A master copy's entries
  // are cut off again once they are linked, so at the end the list holds the page objects'
  // entries.
  std::vector<Link> chainLinks;

  // Resolves NEXTITEM links of the objects read since `from` (ids within one
  // set: the page's objects, or one copy of a master page's).
  void linkChains(std::size_t from, std::vector<ImportBox*> boxes) {
    // Works in passes that build on each other: set the links, take the stories from boxes that
    // follow another, cut loops, then move the merge marks. `boxes` points into the caller's
    // vectors, which must not be changed in the meantime.
    std::map<std::string, int> byItem;
    for (std::size_t i = from; i < chainLinks.size(); ++i)
      if (!chainLinks[i].itemId.empty()) byItem[chainLinks[i].itemId] = chainLinks[i].box;
    std::map<int, ImportBox*> byId;
    for (ImportBox* b : boxes) byId[b->id] = b;
    std::set<int> targets;
    for (std::size_t i = from; i < chainLinks.size(); ++i) {
      const Link& l = chainLinks[i];
      // Both forms mean that no frame follows.
      if (l.nextItem.empty() || l.nextItem == "-1") continue;
      auto to = byItem.find(l.nextItem);
      auto a = byId.find(l.box);
      if (to == byItem.end() || a == byId.end()) continue;
      auto c = byId.find(to->second);
      // A link is dropped unless it joins two different text boxes and its target has no
      // predecessor yet. So a box follows at most one other, and the first link in the list wins.
      if (c == byId.end() || a->second->kind != ImportBoxKind::kText ||
          c->second->kind != ImportBoxKind::kText || targets.count(to->second) ||
          to->second == l.box)
        continue;
      targets.insert(to->second);
      a->second->next = to->second;
    }
    // A chain's story is the first box's; the others show none of their own.
    for (auto& [id, b] : byId) {
      if (!targets.count(id) || b->story == 0) continue;
      const int story = b->story;
      // Decides about the note alone. The story is removed in either case, but losing empty
      // paragraphs is not worth a line in the report.
      const bool hasText =
          std::any_of(out.stories.begin(), out.stories.end(), [&](const ImportStory& s) {
            return s.id == story &&
                   std::any_of(s.paragraphs.begin(), s.paragraphs.end(),
                               [](const ImportParagraph& p) { return !p.runs.empty(); });
          });
      if (hasText)
        note(0,
             "text frame" + (b->name.empty() ? "" : " \"" + b->name + "\"") + " (box " +
                 std::to_string(id) + ")",
             "follows another frame in its chain; its own text is left out",
             ImportNote::Handling::kLeftOut);
      out.stories.erase(std::remove_if(out.stories.begin(), out.stories.end(),
                                       [&](const ImportStory& s) { return s.id == story; }),
                        out.stories.end());
      b->story = 0;
    }
    // Loops: cut the link that closes one.
    for (auto& [id, b] : byId) {
      // Follows the chain from each box and clears the link that leads back to one already passed.
      // In 3 to 5 to 7 to 3, the walk from 3 clears the link of 7. Without this the walk in the
      // next pass would not end.
      std::set<int> seen{id};
      for (ImportBox* at = b; at->next;) {
        if (seen.count(at->next)) {
          at->next = 0;
          break;
        }
        seen.insert(at->next);
        at = byId[at->next];
      }
    }
    // A field anywhere in a chain makes its first box a merge box.
    for (auto& [id, b] : byId) {
      // Starts only at boxes nothing leads to that have a successor. A single box keeps its mark
      // as it is.
      if (targets.count(id) || !b->next) continue;
      for (ImportBox* at = b; at;) {
        if (at != b && at->frameNumber) {
          // The mark is moved rather than copied: the story is kept on the first box, so the
          // fields are there too.
          at->frameNumber = 0;
          b->frameNumber = 1;
        }
        at = at->next ? byId[at->next] : nullptr;
      }
    }
  }

  std::string picturePath(const std::string& file) {
    const fs::path full =
        fs::path(file).is_absolute() ? fs::path(file) : fs::path(folder) / fs::path(file);
    // Works on the text of the paths alone, so it does the same for pictures that do not exist.
    const fs::path normal = full.lexically_normal();
    const fs::path project = fs::path(projectFolder).lexically_normal();
    // With the project in "/a", the picture "/a/pics/x.png" becomes "pics/x.png". With the project
    // in "/a/out" the relative path would begin with "..", so the full one is written. It is empty
    // when one path is absolute and the other is not, which leads to the full one too.
    const fs::path relative = normal.lexically_relative(project);
    if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
    return normal.generic_string();
  }

  static void collect(ImportBox& b, std::vector<ImportBox*>& all) {
    // Lists the box and what is nested in it. The pointers lead into the box itself, so the vector
    // that holds it must not grow or be sorted while they are in use.
    all.push_back(&b);
    for (ImportBox& m : b.members) collect(m, all);
  }

  // --- the document ---------------------------------------------------------------

  void read(pugi::xml_node doc) {
    // Changes how lengths are written, not their values, which stay in points. Codes without a
    // unit of their own here are written in points.
    const int units = integer(doc, "UNITS", 0, 0, 100);
    out.unit = units == 1 || units == 4 ? LengthUnit::kMillimetre
               : units == 2             ? LengthUnit::kInch
                                        : LengthUnit::kPoint;
    out.facing = integer(doc, "BOOK", 0, 0, 100) >= 1;
    readColours(doc);
    readStyles(doc);
    writeStyleSheets();
    for (pugi::xml_node l : doc.children("LAYERS")) {
      Layer layer;
      layer.level = integer(l, "LEVEL", 0, -1000000, 1000000);
      layer.name = text(l, "NAME");
      layer.visible = flag(l, "SICHTBAR", true);
      layer.printable = flag(l, "DRUCKEN", true);
      layer.editable = flag(l, "EDIT", true);
      // Keyed by the number objects name in LAYER, which is not the level: the level decides the
      // stacking, the number merely identifies.
      layers[integer(l, "NUMMER", 0, -1000000, 1000000)] = layer;
      const std::string object = "layer \"" + layer.name + "\"";
      if (!layer.visible)
        note(0, object, "is hidden; its objects are imported as boxes that do not print",
             ImportNote::Handling::kNoted);
      else if (!layer.printable)
        note(0, object, "does not print; its objects are imported as boxes that do not print",
             ImportNote::Handling::kNoted);
      if (!layer.editable)
        note(0, object, "is locked; its objects are imported as locked boxes",
             ImportNote::Handling::kNoted);
      const int mode = integer(l, "BLEND", 0, 0, 1000);
      const double opacity = number(l, "TRANS", 1, 0, 1);
      if (mode != 0 || opacity < 1)
        note(0, object, "has a blend mode or transparency, which is not shown",
             ImportNote::Handling::kApproximate);
    }
    auto pageOf = [&](pugi::xml_node p) {
      Page page;
      page.x = number(p, "PAGEXPOS", 0, -1e7, 1e7);
      page.y = number(p, "PAGEYPOS", 0, -1e7, 1e7);
      // A page without its own size takes the document's.
      page.width = number(p, "PAGEWIDTH", number(doc, "PAGEWIDTH", 0, 0, 1e7), 0, 1e7);
      page.height = number(p, "PAGEHEIGHT", number(doc, "PAGEHEIGHT", 0, 0, 1e7), 0, 1e7);
      page.master = text(p, "MNAM");
      page.left = flag(p, "LEFT", false);
      return page;
    };
    for (pugi::xml_node m : doc.children("MASTERPAGE")) masters[text(m, "NAM")] = pageOf(m);
    std::vector<pugi::xml_node> pageNodes;
    for (pugi::xml_node p : doc.children("PAGE")) pageNodes.push_back(p);
    if (pageNodes.empty()) fail(doc, "a document without pages");
    if (pageNodes.size() > std::size_t(kMaxPages))
      fail(pageNodes[kMaxPages], "more than 10000 pages");
    // The order of NUM decides, not the order of the elements. Gaps do not matter: pages 0, 3 and
    // 7 become 1, 2 and 3.
    std::sort(pageNodes.begin(), pageNodes.end(), [&](pugi::xml_node a, pugi::xml_node b) {
      return integer(a, "NUM", 0, 0, 1000000) < integer(b, "NUM", 0, 0, 1000000);
    });
    for (std::size_t i = 0; i < pageNodes.size(); ++i) {
      Page page = pageOf(pageNodes[i]);
      page.number = int(i) + 1;
      if (page.width < 1 || page.height < 1 || page.width > kMaxLength || page.height > kMaxLength)
        fail(pageNodes[i], "a page size from 1 to 16000 points is needed");
      pages.push_back(page);
    }
    // The first page's size holds for the whole layout, since a project has one page size; the
    // loop below notes the pages that differ by more than 0.01 points.
    out.pageWidth = pages[0].width;
    out.pageHeight = pages[0].height;
    out.pageCount = int(pages.size());
    for (const Page& p : pages)
      if (std::abs(p.width - out.pageWidth) > 0.01 || std::abs(p.height - out.pageHeight) > 0.01) {
        note(p.number, "",
             "the page's size differs from the first page's; every page takes the first one's",
             ImportNote::Handling::kApproximate);
      }
    // Margins for the file's comment.
    {
      pugi::xml_node p = pageNodes[0];
      auto m = [&](const char* attr) {
        // The first page's own margin, or the document's when the page gives none.
        return lengthText(number(p, attr, number(doc, attr, 0, -1e6, 1e6), -1e6, 1e6),
                          out.unit == LengthUnit::kPoint ? LengthUnit::kPoint : out.unit);
      };
      out.margins = "top " + m("BORDERTOP") + ", " + (out.facing ? "inside " : "left ") +
                    m("BORDERLEFT") + ", " + (out.facing ? "outside " : "right ") +
                    m("BORDERRIGHT") + ", bottom " + m("BORDERBOTTOM");
    }
    // Spreads: with facing pages a left page opens a spread and the right
    // page after it joins it.
    for (std::size_t i = 0; i < pages.size(); ++i) {
      Page& p = pages[i];
      // For pages marked right, left, right, left this makes three spreads: the first page alone,
      // the pair, and the last page alone. The pair's right page begins one page width in; the
      // others begin at 0.
      if (out.facing && !p.left && i > 0 && pages[i - 1].left && out.spreads.back().pages == 1) {
        out.spreads.back().pages = 2;
        p.spread = int(out.spreads.size()) - 1;
        p.spreadX = out.pageWidth;
      } else {
        out.spreads.emplace_back();
        p.spread = int(out.spreads.size()) - 1;
      }
    }

    // The objects of each page, with their master page's objects beneath.
    std::map<int, std::vector<pugi::xml_node>> onPage;
    std::map<std::string, std::vector<pugi::xml_node>> onMaster;
    std::set<std::string> mastersUsed;
    for (pugi::xml_node o : doc.children("MASTEROBJECT"))
      onMaster[text(o, "OnMasterPage")].push_back(o);
    for (pugi::xml_node o : doc.children("PAGEOBJECT")) {
      int own = integer(o, "OwnPage", -1, -1, 1000000);
      // OwnPage counts from 0 in the sorted pages. When it is missing or out of range, the
      // object's centre decides; if the centre lies on the edge between two pages, the later page
      // gets the object.
      if (own < 0 || own >= int(pages.size())) {
        // The page the object's centre lies on.
        const double cx = number(o, "XPOS", 0, -1e6, 1e6) + number(o, "WIDTH", 0, 0, 1e6) / 2;
        const double cy = number(o, "YPOS", 0, -1e6, 1e6) + number(o, "HEIGHT", 0, 0, 1e6) / 2;
        own = -1;
        for (std::size_t i = 0; i < pages.size(); ++i)
          if (cx >= pages[i].x && cx <= pages[i].x + pages[i].width && cy >= pages[i].y &&
              cy <= pages[i].y + pages[i].height)
            own = int(i);
        if (own < 0) {
          std::string object =
              describe(integer(o, "PTYPE", 0, -1000, 1000), integer(o, "FRTYPE", 0, -1000, 1000));
          if (!text(o, "ANNAME").empty()) object += " \"" + text(o, "ANNAME") + "\"";
          note(0, object, "lies on no page (the pasteboard); left out",
               ImportNote::Handling::kLeftOut);
          continue;
        }
      }
      onPage[own].push_back(o);
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const Page& page = pages[i];
      std::vector<Placed> placed;
      std::vector<Placed> masterPlaced;
      if (!page.master.empty() && onMaster.count(page.master)) {
        mastersUsed.insert(page.master);
        // Copies the page so that number, spread and spreadX stay those of the page, and exchanges
        // the canvas position for the master's. An object 20 points from the master's left edge so
        // lands 20 points from the page's.
        Page origin = page;
        const Page& master = masters[page.master];
        origin.x = master.x;
        origin.y = master.y;
        // Remembers where this copy's links begin. The next copy has the same document ids, so the
        // entries must neither mix with earlier ones nor remain.
        const std::size_t from = chainLinks.size();
        for (pugi::xml_node o : onMaster[page.master])
          readObject(o, origin, masterPlaced, std::nullopt, 0);
        for (Placed& p : masterPlaced)
          if (p.box.kind != ImportBoxKind::kGroup)
            chainLinks.push_back({p.itemId, p.nextItem, p.box.id});
        std::vector<ImportBox*> all;
        // Taken after the last object was read, as masterPlaced must not grow while the pointers
        // are in use. Moving the boxes later does no harm, because links are stored as box ids.
        for (Placed& p : masterPlaced) collect(p.box, all);
        linkChains(from, all);
        chainLinks.resize(from);  // each copy links within itself
        for (Placed& p : masterPlaced) p.fromMaster = true;
      }
      for (pugi::xml_node o : onPage[int(i)]) readObject(o, page, placed, std::nullopt, 0);
      // Stacking: by layer, a master page's objects beneath the page's.
      std::vector<Placed> all = std::move(masterPlaced);
      // Added behind the master's objects, which together with the stable sort puts them in front
      // within a layer. A master's object on a higher layer still covers the page's objects on
      // lower ones.
      for (Placed& p : placed) all.push_back(std::move(p));
      std::stable_sort(all.begin(), all.end(),
                       [](const Placed& a, const Placed& b) { return a.level < b.level; });
      pagePlaced.push_back(std::move(all));
    }
    // Chains may run from page to page. Group members' links were recorded
    // as they were read; the master copies' are resolved already.
    std::vector<ImportBox*> all;
    for (std::size_t i = 0; i < pages.size(); ++i)
      for (Placed& p : pagePlaced[i]) {
        // Leaves out the master copies, whose links are set and whose document ids repeat from
        // page to page.
        if (p.box.kind != ImportBoxKind::kGroup && !p.fromMaster)
          chainLinks.push_back({p.itemId, p.nextItem, p.box.id});
        collect(p.box, all);
      }
    // Has to come before the boxes are copied into the spreads, since the copies would not see
    // links and stories changed afterwards.
    linkChains(0, all);
    for (std::size_t i = 0; i < pages.size(); ++i)
      for (Placed& p : pagePlaced[i]) out.spreads[pages[i].spread].boxes.push_back(p.box);
    for (const auto& [name, objects] : onMaster)
      if (!mastersUsed.count(name) && !objects.empty())
        note(0, "master page \"" + name + "\"", "is used by no page; its objects are left out",
             ImportNote::Handling::kNoted);
  }

  // One entry per page, already in stacking order. It keeps the boxes in place until the chains
  // between pages are linked.
  std::vector<std::vector<Placed>> pagePlaced;
};

}  // namespace

bool readSlaDocument(const std::string& path, const std::string& projectFolder,
                     ImportedLayout& layout, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": could not be read";
    return false;
  }
  std::string bytes;
  char buf[1 << 16];
  // The last read is usually short and sets the stream's fail state, but what it did deliver still
  // has to be appended; gcount tells so, and is 0 on the next turn.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, std::size_t(in.gcount()));
    if (bytes.size() > kMaxDocumentBytes) {
      error = path + ": file too large (limit " + std::to_string(kMaxDocumentBytes) + " bytes)";
      return false;
    }
  }
  fs::path folder = fs::path(path).parent_path();
  // A bare file name has no folder part; pictures are then looked for in the current directory.
  if (folder.empty()) folder = ".";
  return readSlaText(bytes, path, folder.string(), projectFolder, layout, error);
}

bool readSlaText(const std::string& bytes, const std::string& path,
                 const std::string& documentFolder, const std::string& projectFolder,
                 ImportedLayout& layout, std::string& error) {
  if (bytes.size() > kMaxDocumentBytes) {
    error = path + ": file too large (limit " + std::to_string(kMaxDocumentBytes) + " bytes)";
    return false;
  }
  // Gives "path:3:7: ", or "path: " when the offset is outside the text.
  auto prefix = [&](std::ptrdiff_t off) {
    const std::string p = position(bytes, off);
    return path + ":" + (p.empty() ? " " : p + ": ");
  };
  // Done before parsing because the reader takes characters apart byte by byte and relies on whole
  // sequences.
  if (std::size_t bad = base::firstInvalidUTF8(bytes); bad != std::string::npos) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[bad]));
    error = prefix(std::ptrdiff_t(bad)) + "invalid UTF-8 (byte 0x" + hex + ")";
    return false;
  }
  pugi::xml_document doc;
  // A DOCTYPE is kept as a node so that it can be found and refused below. Turning off the
  // attribute conversion keeps tabs and line breaks in values, which would become spaces
  // otherwise; readStory ends paragraphs at them.
  const unsigned flags = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_wconv_attribute;
  pugi::xml_parse_result r =
      doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8);
  if (!r) {
    error = prefix(r.offset) + "not well-formed XML: " + r.description();
    return false;
  }
  // Checked before the reading proper, because groups are read by recursion.
  if (std::ptrdiff_t off = offsetOfElementBeyondDepth(doc, kMaxDepth); off >= 0) {
    error = prefix(off) + "elements nested deeper than " + std::to_string(kMaxDepth) +
            " levels (limit)";
    return false;
  }
  // Everything is read into a local object and moved to the caller's at the end, so `layout` is
  // untouched when the document is refused.
  ImportedLayout result;
  result.name = fs::path(path).stem().string();
  if (result.name.empty()) result.name = "Layout";
  result.source = fs::path(path).filename().string();
  try {
    pugi::xml_node root;
    for (pugi::xml_node c : doc.children()) {
      if (c.type() == pugi::node_doctype) fail(c, "DOCTYPE declarations are not allowed");
      if (c.type() == pugi::node_element) root = c;
    }
    // Compares the beginning of the name, so a root element with more letters after it is accepted
    // as well.
    if (!root || std::string(root.name()).rfind("SCRIBUS", 0) != 0)
      fail(root, std::string("not a .sla document (the root element is <") +
                     (root ? root.name() : "") + ">)");
    pugi::xml_node document = root.child("DOCUMENT");
    if (!document) fail(root, "no <DOCUMENT> element");
    Reader reader{result, documentFolder, projectFolder};
    reader.read(document);
  } catch (const ReadError& e) {
    // pugixml places an element at its name; the message names its "<".
    std::ptrdiff_t at = e.offset;
    while (at > 0 && bytes[std::size_t(at)] != '<') --at;
    error = prefix(at) + e.what;
    // Errors without a node have no position, so the message built above is replaced.
    if (e.offset < 0) error = path + ": " + e.what;
    return false;
  }
  layout = std::move(result);
  return true;
}

std::string importNoteText(const ImportNote& note) {
  // Page 0 stands for the document as a whole.
  std::string out = note.page > 0 ? "page " + std::to_string(note.page) : "document";
  if (!note.object.empty()) out += ", " + note.object;
  out += ": " + note.what;
  switch (note.handling) {
    case ImportNote::Handling::kApproximate:
      out += " (approximately)";
      break;
    // No addition here: for these two the note's own text already says what became of the object.
    case ImportNote::Handling::kLeftOut:
    case ImportNote::Handling::kNoted:
      break;
  }
  return out;
}

}  // namespace app
