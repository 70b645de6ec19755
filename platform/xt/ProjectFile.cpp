// Project files: the XML text of a project, its checked loading and atomic
// saving. docs/project-format.md describes the format for people.
//
// Loading happens in two steps: the XML is read and every element checked
// while the documents are built aside; only when the whole file passed are
// they registered with the host. So a refused file never leaves anything open.

#include "xt/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <pugixml.hpp>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "base/AtomicFile.h"
#include "base/Base64.h"
#include "base/Utf.h"
#include "xt/internal/Lengths.h"
#include "xt/internal/Model.h"
#include "xt/internal/ProjectSource.h"

namespace xt {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------
// Small codecs

std::string base64Encode(const std::vector<std::uint8_t>& in) {
  return base::base64Encode(
      std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
}

bool base64Decode(const char* s, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint32_t acc = 0;
  int bits = 0, pad = 0;
  for (; *s; ++s) {
    char c = *s;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    int v = (c >= 'A' && c <= 'Z')   ? c - 'A'
            : (c >= 'a' && c <= 'z') ? c - 'a' + 26
            : (c >= '0' && c <= '9') ? c - '0' + 52
            : c == '+'               ? 62
            : c == '/'               ? 63
                                     : -1;
    if (v < 0) return false;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
      if (out.size() > kMaxSlugBytes) return false;
    }
  }
  if (pad > 2) return false;
  // Leftover bits must be padding of a well-formed group.
  if (bits >= 6) return false;
  return true;
}

std::string doubleText(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string codeText(OSType code) {
  char c[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
  bool printable = true;
  for (char ch : c)
    if (ch < 0x20 || ch > 0x7E) printable = false;
  if (printable) return std::string(c, 4);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(code));
  return buf;
}

const char* kindName(std::int16_t kind) {
  switch (kind) {
    case kContentText:
      return "text";
    case kContentPicture:
      return "picture";
    case kContentGroup:
      return "group";
    default:
      return "none";
  }
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------
// Writing

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

void setAttr(pugi::xml_node n, const char* name, const std::string& v) {
  n.append_attribute(name).set_value(v.c_str());
}
void setAttr(pugi::xml_node n, const char* name, long long v) {
  setAttr(n, name, std::to_string(v));
}

// The model attributes of a colour that is not RGB (RGB colours are written
// as before models existed).
void writeColourModel(pugi::xml_node n, const ColourInfo& c) {
  switch (c.model) {
    case ColourModel::kRGB:
      return;
    case ColourModel::kCMYK:
      setAttr(n, "model", "cmyk");
      break;
    case ColourModel::kSpot:
      setAttr(n, "model", "spot");
      break;
    case ColourModel::kRegistration:
      setAttr(n, "model", "registration");
      return;
  }
  if (c.model == ColourModel::kSpot && c.alternate == SpotAlternate::kLab) {
    setAttr(n, "labL", doubleText(c.labL));
    setAttr(n, "labA", doubleText(c.labA));
    setAttr(n, "labB", doubleText(c.labB));
    return;
  }
  setAttr(n, "cyan", doubleText(c.cyan));
  setAttr(n, "magenta", doubleText(c.magenta));
  setAttr(n, "yellow", doubleText(c.yellow));
  setAttr(n, "black", doubleText(c.black));
}

void writeAttrs(pugi::xml_node n, const CharAttrs& a, const CharAttrs& def) {
  if (a.font != def.font) setAttr(n, "font", toUTF8(fontNameForId(a.font)));
  if (a.typeStyle) setAttr(n, "style", a.typeStyle);
  if (a.size != def.size) setAttr(n, "size", fixedText(a.size));
  if (a.colorId != def.colorId) setAttr(n, "colour", a.colorId);
  if (a.shade != def.shade) setAttr(n, "shade", fixedText(a.shade));
  if (a.styleSheetId != -1) setAttr(n, "sheet", a.styleSheetId);
}

void writeSlugs(pugi::xml_node parent, const SlugMap& slugs) {
  for (const auto& [code, bytes] : slugs) {
    pugi::xml_node s = parent.append_child("slug");
    setAttr(s, "code", codeText(code));
    if (!bytes.empty()) s.append_child(pugi::node_pcdata).set_value(base64Encode(bytes).c_str());
  }
}

bool specialUnit(const std::u16string& t, std::size_t i) {
  char16_t c = t[i];
  if (c < 0x20) return c != u'\t' && c != u'\r';
  if (c == 0xFFFE || c == 0xFFFF || c == kAnchorChar) return true;
  if (base::isHighSurrogate(c)) return !(i + 1 < t.size() && base::isLowSurrogate(t[i + 1]));
  if (base::isLowSurrogate(c)) return !(i > 0 && base::isHighSurrogate(t[i - 1]));
  return false;
}

const char* alignName(ParaAlign a) {
  switch (a) {
    case ParaAlign::kCentre:
      return "centre";
    case ParaAlign::kRight:
      return "right";
    case ParaAlign::kJustified:
      return "justified";
    case ParaAlign::kForced:
      return "forced";
    default:
      return "left";
  }
}

const char* tabKindName(TabKind k) {
  switch (k) {
    case TabKind::kCentre:
      return "centre";
    case TabKind::kRight:
      return "right";
    case TabKind::kDecimal:
      return "decimal";
    default:
      return "left";
  }
}

// Paragraph attributes that differ from the defaults, then the tab stops as
// <tab> children (which come before any content).
void writeParaAttrs(pugi::xml_node n, const ParaAttrs& a) {
  if (a.styleSheetId != -1) setAttr(n, "sheet", a.styleSheetId);
  if (a.align != ParaAlign::kLeft) setAttr(n, "align", alignName(a.align));
  if (a.leading) setAttr(n, "leading", fixedText(a.leading));
  if (a.spaceBefore) setAttr(n, "spaceBefore", fixedText(a.spaceBefore));
  if (a.spaceAfter) setAttr(n, "spaceAfter", fixedText(a.spaceAfter));
  if (a.leftIndent) setAttr(n, "leftIndent", fixedText(a.leftIndent));
  if (a.rightIndent) setAttr(n, "rightIndent", fixedText(a.rightIndent));
  if (a.firstIndent) setAttr(n, "firstIndent", fixedText(a.firstIndent));
  for (const TabStop& t : a.tabs) {
    pugi::xml_node tab = n.append_child("tab");
    setAttr(tab, "position", fixedText(t.position));
    if (t.kind != TabKind::kLeft) setAttr(tab, "kind", tabKindName(t.kind));
    if (t.alignOn != u'.') setAttr(tab, "char", toUTF8(std::u16string(1, t.alignOn)));
    if (t.fill) setAttr(tab, "fill", toUTF8(std::u16string(1, t.fill)));
  }
}

// The units [from, to) of s as <run> and <anchor> elements of parent;
// answers the character record of the last element written (carry when none).
std::int32_t writeContent(pugi::xml_node parent, const DocState& st, const Story& s,
                          std::size_t from, std::size_t to,
                          const std::unordered_map<std::int32_t, std::int32_t>& anchorAt,
                          std::int32_t carry) {
  const CharAttrs def;
  const std::u16string& t = s.text;
  std::size_t i = from;
  while (i < to) {
    std::int32_t attr = s.attrs[i];
    carry = attr;
    const CharAttrs& a = st.attrsOf(attr);
    if (specialUnit(t, i)) {
      auto an = t[i] == kAnchorChar ? anchorAt.find(std::int32_t(i)) : anchorAt.end();
      pugi::xml_node r = parent.append_child(an != anchorAt.end() ? "anchor" : "run");
      if (an != anchorAt.end())
        setAttr(r, "box", an->second);
      else
        setAttr(r, "code", t[i]);
      writeAttrs(r, a, def);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < to && s.attrs[j] == attr && !specialUnit(t, j)) ++j;
    std::u16string part = t.substr(i, j - i);
    for (auto& c : part)
      if (c == u'\r') c = u'\n';
    pugi::xml_node r = parent.append_child("run");
    writeAttrs(r, a, def);
    r.append_child(pugi::node_pcdata).set_value(toUTF8(part).c_str());
    i = j;
  }
  return carry;
}

// A story with paragraph records is written as <para> elements, one per run
// of consecutive paragraphs with the same record. The return between two
// elements is implied; the reader gives it the character attributes of the
// element's last <run> or <anchor> (those of the text before when it has
// none), so an empty <run> carries them where they differ.
void writeParagraphs(pugi::xml_node n, const DocState& st, const Story& s,
                     const std::unordered_map<std::int32_t, std::int32_t>& anchorAt) {
  const std::u16string& t = s.text;
  std::int32_t carry = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::int32_t record = s.paraAttrs[i];
    std::size_t end = i;  // one past the group's last unit
    while (end < t.size() && s.paraAttrs[end] == record) ++end;
    const bool last = end == t.size();
    // Between groups, the previous paragraph's return is the implied one.
    const std::size_t contentEnd = last ? end : end - 1;
    pugi::xml_node p = n.append_child("para");
    writeParaAttrs(p, st.paraAttrsOf(record));
    carry = writeContent(p, st, s, i, contentEnd, anchorAt, carry);
    if (!last && s.attrs[contentEnd] != carry) {
      carry = s.attrs[contentEnd];
      writeAttrs(p.append_child("run"), st.attrsOf(carry), CharAttrs{});
    }
    i = end;
  }
}

void writeStory(pugi::xml_node layout, const DocState& st, const Story& s) {
  pugi::xml_node n = layout.append_child("story");
  setAttr(n, "id", s.id);
  if (s.detached) setAttr(n, "detached", 1);
  if (s.selStart || s.selEnd)
    setAttr(n, "selection", std::to_string(s.selStart) + " " + std::to_string(s.selEnd));
  std::unordered_map<std::int32_t, std::int32_t> anchorAt;
  for (const Anchor& a : s.anchors) anchorAt[a.pos] = a.box;
  if (s.paraAttrs.empty())
    writeContent(n, st, s, 0, s.text.size(), anchorAt, 0);
  else
    writeParagraphs(n, st, s, anchorAt);
}

void writeParaSheets(pugi::xml_node layout, const DocState& st) {
  for (const ParaSheetRec& r : st.paraSheets) {
    pugi::xml_node n = layout.append_child("paraStyle");
    setAttr(n, "id", r.id);
    setAttr(n, "name", toUTF8(r.name));
    if (r.charStyleId != -1) setAttr(n, "charStyle", r.charStyleId);
    ParaAttrs a = r.attrs;
    a.styleSheetId = -1;
    writeParaAttrs(n, a);
  }
}

const char* valignName(VerticalAlign v) {
  switch (v) {
    case VerticalAlign::kCentre:
      return "centre";
    case VerticalAlign::kBottom:
      return "bottom";
    case VerticalAlign::kJustified:
      return "justified";
    default:
      return "top";
  }
}

void writeBox(pugi::xml_node parent, const DocState& st, const Box& b, const std::string& folder) {
  pugi::xml_node n = parent.append_child("box");
  setAttr(n, "id", b.id);
  setAttr(n, "kind", kindName(b.kind));
  setAttr(n, "top", fixedText(b.bounds.top));
  setAttr(n, "left", fixedText(b.bounds.left));
  setAttr(n, "bottom", fixedText(b.bounds.bottom));
  setAttr(n, "right", fixedText(b.bounds.right));
  if (b.kind == kContentText) setAttr(n, "story", b.story);
  if (b.next) setAttr(n, "next", b.next);
  if (b.kind == kContentText && b.verticalAlign != VerticalAlign::kTop)
    setAttr(n, "valign", valignName(b.verticalAlign));
  if (b.kind == kContentText && b.textInset != kDefaultTextInset)
    setAttr(n, "inset", fixedText(b.textInset));
  if (!b.name.empty()) setAttr(n, "name", toUTF8(b.name));
  if (b.suppressPrint) setAttr(n, "noprint", 1);
  if (b.locked) setAttr(n, "locked", 1);
  if (b.shape != 5) setAttr(n, "shape", b.shape);
  if (!(b.background == QColorRec{})) {
    pugi::xml_node bg = n.append_child("background");
    setAttr(bg, "colour", b.background.colorId);
    setAttr(bg, "shade", fixedText(b.background.shade));
    setAttr(bg, "opacity", fixedText(b.background.opacity));
    if (b.background.blendStyle) setAttr(bg, "blend", b.background.blendStyle);
    if (b.background.reserved != decltype(b.background.reserved){}) {
      std::string hex;
      char buf[3];
      for (auto byte : b.background.reserved) {
        std::snprintf(buf, sizeof buf, "%02x", byte);
        hex += buf;
      }
      setAttr(bg, "reserved", hex);
    }
  }
  if (b.kind == kContentPicture) {
    const Picture& p = b.picture;
    pugi::xml_node pic = n.append_child("picture");
    std::string path = p.path;
    if (!folder.empty() && path.size() > folder.size() + 1 &&
        path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
      path = path.substr(folder.size() + 1);
    if (!path.empty()) setAttr(pic, "path", path);
    if (p.importFlags) setAttr(pic, "flags", p.importFlags);
    if (p.fit) setAttr(pic, "fit", p.fit);
    if (p.fitOption) setAttr(pic, "fitOption", p.fitOption);
    if (p.page != 1) setAttr(pic, "page", p.page);
    const PictureViewInfo& v = p.view;
    if (v.offsetH) setAttr(pic, "offsetH", fixedText(v.offsetH));
    if (v.offsetV) setAttr(pic, "offsetV", fixedText(v.offsetV));
    if (v.scaleH != kFixedOne) setAttr(pic, "scaleH", fixedText(v.scaleH));
    if (v.scaleV != kFixedOne) setAttr(pic, "scaleV", fixedText(v.scaleV));
    if (v.angle) setAttr(pic, "angle", fixedText(v.angle));
    if (v.resetCount) setAttr(pic, "resets", v.resetCount);
    if (v.pixelWidth) setAttr(pic, "pixelWidth", v.pixelWidth);
    if (v.pixelHeight) setAttr(pic, "pixelHeight", v.pixelHeight);
  }
  writeSlugs(n, b.slugs);
  for (std::int32_t m : b.members) {
    auto it = st.boxes.find(m);
    if (it != st.boxes.end()) writeBox(n, st, it->second, folder);
  }
}

// The folder picture paths are written relative to; empty: all as they are.
std::string writerFolder(const std::string& targetPath) {
  std::string folder = targetPath.empty() ? std::string() : folderOf(targetPath);
  if (folder == ".") folder.clear();
  return folder;
}

// The host's output styles, in its order.
std::vector<SourceStyle> hostStyles() {
  std::vector<SourceStyle> styles;
  for (std::int32_t i = 0; i < outputStyleCount(); ++i) {
    OutputStyleRef s = outputStyleAt(i);
    const bool pdf = outputStyleKind(s) == OutputKind::kPDF;
    styles.push_back(
        {outputStyleName(s), outputStyleKind(s),
         (pdf ? outputStylePDFSettings(s) : outputStylePrintSettings(s)).value_or("")});
  }
  return styles;
}

std::string projectText(const std::vector<SourceStyle>& styles,
                        const std::vector<const DocState*>& layouts,
                        const std::string& targetPath) {
  const std::string folder = writerFolder(targetPath);
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("project");
  setAttr(root, "version", 1);
  for (const SourceStyle& s : styles) {
    pugi::xml_node n = root.append_child("outputStyle");
    setAttr(n, "name", toUTF8(s.name));
    setAttr(n, "kind", s.kind == OutputKind::kPDF ? "pdf" : "print");
    pugi::xml_document settings;
    if (settings.load_string(s.settings.c_str())) n.append_copy(settings.document_element());
  }
  for (const DocState* layout : layouts) {
    const DocState& st = *layout;
    pugi::xml_node l = root.append_child("layout");
    setAttr(l, "name", toUTF8(st.layoutName));
    setAttr(l, "pageWidth", fixedText(st.pageWidth));
    setAttr(l, "pageHeight", fixedText(st.pageHeight));
    if (st.facing) setAttr(l, "facing", 1);
    if (st.zoom != 1.0f) setAttr(l, "zoom", doubleText(st.zoom));
    for (const ColourInfo& c : st.colours) {
      pugi::xml_node n = l.append_child("colour");
      setAttr(n, "id", c.id);
      setAttr(n, "name", toUTF8(c.name));
      setAttr(n, "red", doubleText(c.red));
      setAttr(n, "green", doubleText(c.green));
      setAttr(n, "blue", doubleText(c.blue));
      writeColourModel(n, c);
    }
    for (const SheetRec& r : st.sheets) {
      pugi::xml_node n = l.append_child("charStyle");
      setAttr(n, "id", r.id);
      setAttr(n, "name", toUTF8(r.name));
      CharAttrs a = r.attrs;
      a.styleSheetId = -1;
      writeAttrs(n, a, CharAttrs{});
    }
    writeParaSheets(l, st);
    writeSlugs(l, st.slugs);
    std::vector<std::int32_t> ids;
    for (const auto& [id, s] : st.stories) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (std::int32_t id : ids) writeStory(l, st, st.stories.at(id));
    for (const Spread& sp : st.spreads) {
      pugi::xml_node n = l.append_child("spread");
      setAttr(n, "pages", sp.pages);
      for (std::int32_t id : sp.boxes) writeBox(n, st, st.boxes.at(id), folder);
    }
    std::vector<std::int32_t> anchored;
    for (const auto& [id, b] : st.boxes)
      if (b.anchorStory) anchored.push_back(id);
    if (!anchored.empty()) {
      std::sort(anchored.begin(), anchored.end());
      pugi::xml_node n = l.append_child("anchored");
      for (std::int32_t id : anchored) writeBox(n, st, st.boxes.at(id), folder);
    }
  }
  StringWriter w;
  doc.save(w, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + w.out;
}

std::string projectText(const Project& p, const std::string& targetPath) {
  std::vector<const DocState*> layouts;
  for (DocRef ref : p.layouts)
    if (const Document* d = findDoc(ref)) layouts.push_back(&d->state);
  return projectText(hostStyles(), layouts, targetPath);
}

// ---------------------------------------------------------------------------
// Reading

struct LoadError : std::runtime_error {
  std::ptrdiff_t offset;
  LoadError(std::ptrdiff_t off, const std::string& what) : std::runtime_error(what), offset(off) {}
};

[[noreturn]] void fail(pugi::xml_node n, const std::string& what) {
  throw LoadError(n.offset_debug(), what);
}

std::string where(pugi::xml_node n) { return std::string("<") + n.name() + ">"; }

// Text of node n as UTF-16. The file's bytes are valid UTF-8 (checked before
// parsing), but a character reference can still name a surrogate or a code
// point above U+10FFFF; such text is refused, never repaired.
std::u16string text16(pugi::xml_node n, const char* utf8) {
  std::optional<std::u16string> units = base::utf16FromUTF8(utf8);
  if (!units) fail(n, "character reference to a surrogate or beyond U+10FFFF in " + where(n));
  return std::move(*units);
}

struct Loader {
  std::string folder;  // for relative picture paths; empty: keep as written
  std::int64_t totalBoxes = 0;

  // Attributes a given element may carry; anything else is refused.
  void allowOnly(pugi::xml_node n, std::initializer_list<const char*> names) {
    for (pugi::xml_attribute a : n.attributes()) {
      bool ok = false;
      for (const char* name : names)
        if (!std::strcmp(a.name(), name)) ok = true;
      if (!ok) fail(n, "unknown attribute '" + std::string(a.name()) + "' on " + where(n));
    }
  }

  // Elements with element content: text other than whitespace is refused.
  void noText(pugi::xml_node n) {
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        for (const char* p = c.value(); *p; ++p)
          if (!std::strchr(" \t\r\n", *p)) fail(n, "unexpected text inside " + where(n));
      }
    }
  }

  const char* required(pugi::xml_node n, const char* name) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) fail(n, "missing attribute '" + std::string(name) + "' on " + where(n));
    return a.value();
  }

  long long integer(pugi::xml_node n, const char* name, const char* text, long long lo,
                    long long hi) {
    long long v = 0;
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, v);
    if (r.ec != std::errc() || r.ptr != end || end == text)
      fail(n, "attribute '" + std::string(name) + "' of " + where(n) + " is not an integer: '" +
                  text + "'");
    if (v < lo || v > hi)
      fail(n, "attribute '" + std::string(name) + "' of " + where(n) + " is out of range: " + text);
    return v;
  }

  long long intAttr(pugi::xml_node n, const char* name, long long def, long long lo, long long hi) {
    pugi::xml_attribute a = n.attribute(name);
    return a ? integer(n, name, a.value(), lo, hi) : def;
  }

  long long reqInt(pugi::xml_node n, const char* name, long long lo, long long hi) {
    return integer(n, name, required(n, name), lo, hi);
  }

  // A colour's model and values. RGB (no model): red, green and blue.
  // cmyk: the four percentages. spot: the percentages of its CMYK
  // alternate, or labL, labA, labB of its Lab one. registration: nothing
  // more. red, green and blue are required for RGB only; the others take
  // them from their CMYK or Lab values when they are not given.
  void readColourModel(pugi::xml_node c, ColourInfo& info) {
    const std::string model = c.attribute("model").value();
    if (model.empty() || model == "rgb") {
      info.model = ColourModel::kRGB;
    } else if (model == "cmyk") {
      info.model = ColourModel::kCMYK;
    } else if (model == "spot") {
      info.model = ColourModel::kSpot;
    } else if (model == "registration") {
      info.model = ColourModel::kRegistration;
    } else {
      fail(c, "unknown colour model '" + model + "' (rgb, cmyk, spot or registration)");
    }
    const bool hasCMYK = c.attribute("cyan") || c.attribute("magenta") || c.attribute("yellow") ||
                         c.attribute("black");
    const bool hasLab = c.attribute("labL") || c.attribute("labA") || c.attribute("labB");
    auto percent = [&](const char* name) { return decimal(c, name, required(c, name), 0, 100); };
    double rgb[3] = {0, 0, 0};
    switch (info.model) {
      case ColourModel::kRGB:
      case ColourModel::kRegistration:
        if (hasCMYK || hasLab)
          fail(c, std::string("a colour of model ") + (model.empty() ? "rgb" : model) +
                      " takes no CMYK or Lab values");
        break;
      case ColourModel::kCMYK:
        if (hasLab) fail(c, "a cmyk colour takes no Lab values");
        break;
      case ColourModel::kSpot:
        if (hasCMYK == hasLab)
          fail(c, "a spot colour needs either cyan, magenta, yellow and black or labL, labA and labB");
        break;
    }
    if (info.model == ColourModel::kCMYK || (info.model == ColourModel::kSpot && hasCMYK)) {
      info.cyan = percent("cyan");
      info.magenta = percent("magenta");
      info.yellow = percent("yellow");
      info.black = percent("black");
      rgbForCMYK(info.cyan, info.magenta, info.yellow, info.black, rgb);
    } else if (info.model == ColourModel::kSpot) {
      info.alternate = SpotAlternate::kLab;
      info.labL = decimal(c, "labL", required(c, "labL"), 0, 100);
      info.labA = decimal(c, "labA", required(c, "labA"), -128, 127);
      info.labB = decimal(c, "labB", required(c, "labB"), -128, 127);
      rgbForLab(info.labL, info.labA, info.labB, rgb);
    }
    const bool needRGB = info.model == ColourModel::kRGB;
    auto channel = [&](const char* name, double fallback) {
      return needRGB || c.attribute(name) ? decimal(c, name, required(c, name), 0, 1) : fallback;
    };
    info.red = channel("red", rgb[0]);
    info.green = channel("green", rgb[1]);
    info.blue = channel("blue", rgb[2]);
  }

  double decimal(pugi::xml_node n, const char* name, const char* text, double lo, double hi) {
    // Plain decimal notation: [-]digits[.digits]
    double v = 0;
    if (!parseDecimal(text, v))
      fail(n, "attribute '" + std::string(name) + "' of " + where(n) + " is not a number: '" +
                  text + "'");
    if (v < lo || v > hi)
      fail(n, "attribute '" + std::string(name) + "' of " + where(n) + " is out of range: " + text);
    return v;
  }

  // A length: a number with an optional unit (pt, mm, cm, in); lo and hi in points.
  double length(pugi::xml_node n, const char* name, const char* text, double lo, double hi) {
    double v = 0;
    if (!parseLength(text, v))
      fail(n, "attribute '" + std::string(name) + "' of " + where(n) + " is not a number: '" +
                  text + "' (a length is a number, optionally followed by pt, mm, cm or in)");
    if (v < lo || v > hi)
      fail(n, "attribute '" + std::string(name) + "' of " + where(n) + " is out of range: " + text);
    return v;
  }

  Fixed fixedAttr(pugi::xml_node n, const char* name, Fixed def, double lo, double hi) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return def;
    return fixedFromDecimal(decimal(n, name, a.value(), lo, hi));
  }

  Fixed lengthAttr(pugi::xml_node n, const char* name, Fixed def, double lo, double hi) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return def;
    return fixedFromDecimal(length(n, name, a.value(), lo, hi));
  }

  Fixed reqLength(pugi::xml_node n, const char* name, double lo, double hi) {
    required(n, name);
    return lengthAttr(n, name, 0, lo, hi);
  }

  bool flag(pugi::xml_node n, const char* name) { return intAttr(n, name, 0, 0, 1) != 0; }

  OSType code(pugi::xml_node n) {
    std::string c = required(n, "code");
    if (c.size() == 4) {
      bool printable = true;
      for (char ch : c)
        if (ch < 0x20 || ch > 0x7E) printable = false;
      if (printable)
        return (OSType(std::uint8_t(c[0])) << 24) | (OSType(std::uint8_t(c[1])) << 16) |
               (OSType(std::uint8_t(c[2])) << 8) | OSType(std::uint8_t(c[3]));
    }
    if (c.size() == 10 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
      unsigned v = 0;
      auto r = std::from_chars(c.data() + 2, c.data() + 10, v, 16);
      if (r.ec == std::errc() && r.ptr == c.data() + 10) return v;
    }
    fail(n, "slug code '" + c + "' is neither four characters nor 0x and eight hex digits");
  }

  void readSlugs(pugi::xml_node n, SlugMap& slugs) {
    allowOnly(n, {"code"});
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element)
        fail(c, "unexpected element " + where(c) + " inside <slug>");
    OSType k = code(n);
    if (slugs.count(k)) fail(n, "duplicate slug code '" + codeText(k) + "'");
    std::vector<std::uint8_t> bytes;
    if (!base64Decode(n.text().get(), bytes))
      fail(n, "slug data is not valid base64 (or above the size limit)");
    slugs.emplace(k, std::move(bytes));
  }

  CharAttrs readCharAttrs(pugi::xml_node n, const DocState& st) {
    CharAttrs a;
    if (pugi::xml_attribute f = n.attribute("font")) {
      std::u16string name = text16(n, f.value());
      if (name.empty()) fail(n, "empty font name on " + where(n));
      std::int16_t id = fontIdForName(name);
      if (id < 0) fail(n, "too many fonts");
      a.font = id;
    }
    a.typeStyle = std::int16_t(intAttr(n, "style", 0, 0, 0x7FFF));
    a.size = lengthAttr(n, "size", a.size, 0.1, 4000);
    a.colorId = std::int16_t(intAttr(n, "colour", a.colorId, 0, 32767));
    bool known = std::any_of(st.colours.begin(), st.colours.end(),
                             [&](const ColourInfo& c) { return c.id == a.colorId; });
    if (!known)
      fail(n, "colour " + std::to_string(a.colorId) + " of " + where(n) +
                  " is not in the colour list");
    a.shade = fixedAttr(n, "shade", a.shade, 0, 1);
    a.styleSheetId = std::int32_t(intAttr(n, "sheet", -1, -1, INT32_MAX));
    return a;
  }

  // Boxes are read into st.boxes; their placement is set by the caller.
  struct PendingBox {
    std::int32_t id;
    std::int32_t story;  // -1 none given
    std::int32_t next;
    pugi::xml_node node;
  };
  std::vector<PendingBox> pending;

  std::int32_t readBox(pugi::xml_node n, DocState& st, int depth) {
    if (depth > kMaxGroupDepth)
      fail(n, "groups nested deeper than " + std::to_string(kMaxGroupDepth));
    if (++totalBoxes > kMaxBoxes)
      fail(n, "more than " + std::to_string(kMaxBoxes) + " boxes (limit)");
    allowOnly(n, {"id", "kind", "top", "left", "bottom", "right", "story", "next", "name",
                  "noprint", "locked", "shape", "valign", "inset"});
    noText(n);
    Box b;
    b.id = std::int32_t(reqInt(n, "id", 1, INT32_MAX - 1));
    if (st.boxes.count(b.id)) fail(n, "duplicate box id " + std::to_string(b.id));
    std::string kind = required(n, "kind");
    if (kind == "none")
      b.kind = kContentNone;
    else if (kind == "text")
      b.kind = kContentText;
    else if (kind == "picture")
      b.kind = kContentPicture;
    else if (kind == "group")
      b.kind = kContentGroup;
    else
      fail(n, "unknown box kind '" + kind + "'");
    constexpr double kMax = 32767.0;
    b.bounds.top = reqLength(n, "top", -kMax, kMax);
    b.bounds.left = reqLength(n, "left", -kMax, kMax);
    b.bounds.bottom = reqLength(n, "bottom", -kMax, kMax);
    b.bounds.right = reqLength(n, "right", -kMax, kMax);
    if (b.bounds.bottom <= b.bounds.top || b.bounds.right <= b.bounds.left)
      fail(n, "box " + std::to_string(b.id) + " has empty or inverted bounds");
    if (b.kind != kContentText && (n.attribute("story") || n.attribute("next")))
      fail(n, "box " + std::to_string(b.id) + " is no text box but names a story or a next box");
    if (b.kind != kContentText && (n.attribute("valign") || n.attribute("inset")))
      fail(n, "box " + std::to_string(b.id) + " is no text box but has a valign or an inset");
    if (pugi::xml_attribute v = n.attribute("valign")) {
      std::string a = v.value();
      if (a == "top")
        b.verticalAlign = VerticalAlign::kTop;
      else if (a == "centre" || a == "center")
        b.verticalAlign = VerticalAlign::kCentre;
      else if (a == "bottom")
        b.verticalAlign = VerticalAlign::kBottom;
      else if (a == "justified")
        b.verticalAlign = VerticalAlign::kJustified;
      else
        fail(n, "unknown vertical alignment '" + a + "' (top, centre, bottom or justified)");
    }
    b.textInset = lengthAttr(n, "inset", kDefaultTextInset, 0, kMaxPagePoints);
    std::int32_t story = std::int32_t(intAttr(n, "story", -1, 1, INT32_MAX - 1));
    std::int32_t next = std::int32_t(intAttr(n, "next", 0, 1, INT32_MAX - 1));
    b.name = text16(n, n.attribute("name").value());
    b.suppressPrint = flag(n, "noprint");
    b.locked = flag(n, "locked");
    b.shape = std::int16_t(intAttr(n, "shape", 5, 0, 32767));
    bool seenBg = false, seenPic = false;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string name = c.name();
      if (name == "background") {
        if (seenBg) fail(c, "second <background> in box " + std::to_string(b.id));
        seenBg = true;
        readBackground(c, st, b.background);
      } else if (name == "picture") {
        if (b.kind != kContentPicture)
          fail(c, "<picture> in box " + std::to_string(b.id) + ", which is no picture box");
        if (seenPic) fail(c, "second <picture> in box " + std::to_string(b.id));
        seenPic = true;
        readPicture(c, b.picture);
      } else if (name == "slug") {
        readSlugs(c, b.slugs);
      } else if (name == "box") {
        if (b.kind != kContentGroup)
          fail(c, "box " + std::to_string(b.id) + " holds boxes but is no group");
        std::int32_t m = readBox(c, st, depth + 1);
        st.boxes[m].group = b.id;
        b.members.push_back(m);
      } else {
        fail(c, "unknown element " + where(c) + " in <box>");
      }
    }
    std::int32_t id = b.id;
    if (st.boxes.count(id)) fail(n, "duplicate box id " + std::to_string(id));
    st.boxes.emplace(id, std::move(b));
    if (st.boxes[id].kind == kContentText) pending.push_back({id, story, next, n});
    return id;
  }

  void readBackground(pugi::xml_node n, const DocState& st, QColorRec& c) {
    allowOnly(n, {"colour", "shade", "opacity", "blend", "reserved"});
    noText(n);
    for (pugi::xml_node k : n.children())
      if (k.type() == pugi::node_element)
        fail(k, "unexpected element " + where(k) + " in <background>");
    c.colorId = std::int16_t(intAttr(n, "colour", 0, 0, 32767));
    bool known = std::any_of(st.colours.begin(), st.colours.end(),
                             [&](const ColourInfo& x) { return x.id == c.colorId; });
    if (!known)
      fail(n, "background colour " + std::to_string(c.colorId) + " is not in the colour list");
    c.shade = fixedAttr(n, "shade", kFixedOne, 0, 1);
    c.opacity = fixedAttr(n, "opacity", kFixedOne, 0, 1);
    c.blendStyle = std::int16_t(intAttr(n, "blend", 0, -32768, 32767));
    if (pugi::xml_attribute r = n.attribute("reserved")) {
      std::string hex = r.value();
      if (hex.size() != 24) fail(n, "attribute 'reserved' of <background> needs 24 hex digits");
      for (std::size_t i = 0; i < 12; ++i) {
        unsigned v = 0;
        auto res = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
        if (res.ec != std::errc() || res.ptr != hex.data() + 2 * i + 2)
          fail(n, "attribute 'reserved' of <background> needs 24 hex digits");
        c.reserved[i] = std::uint8_t(v);
      }
    }
  }

  void readPicture(pugi::xml_node n, Picture& p) {
    allowOnly(n, {"path", "flags", "fit", "fitOption", "page", "offsetH", "offsetV", "scaleH",
                  "scaleV", "angle", "resets", "pixelWidth", "pixelHeight"});
    noText(n);
    for (pugi::xml_node k : n.children())
      if (k.type() == pugi::node_element)
        fail(k, "unexpected element " + where(k) + " in <picture>");
    p.path = n.attribute("path").value();
    if (p.path.find('\0') != std::string::npos) fail(n, "bad picture path");
    if (!p.path.empty() && p.path[0] != '/' && !folder.empty()) p.path = folder + "/" + p.path;
    p.importFlags = std::int32_t(intAttr(n, "flags", 0, INT32_MIN, INT32_MAX));
    p.fit = std::int16_t(intAttr(n, "fit", 0, 0, 3));
    p.fitOption = std::int16_t(intAttr(n, "fitOption", 0, -32768, 32767));
    p.page = std::int32_t(intAttr(n, "page", 1, 1, INT32_MAX));
    PictureViewInfo& v = p.view;
    v.offsetH = lengthAttr(n, "offsetH", 0, -32767, 32767);
    v.offsetV = lengthAttr(n, "offsetV", 0, -32767, 32767);
    v.scaleH = fixedAttr(n, "scaleH", kFixedOne, 0, 1000);
    v.scaleV = fixedAttr(n, "scaleV", kFixedOne, 0, 1000);
    v.angle = fixedAttr(n, "angle", 0, -360, 360);
    v.resetCount = std::int32_t(intAttr(n, "resets", 0, 0, INT32_MAX));
    v.pixelWidth = std::int32_t(intAttr(n, "pixelWidth", 0, 0, INT32_MAX));
    v.pixelHeight = std::int32_t(intAttr(n, "pixelHeight", 0, 0, INT32_MAX));
  }

  struct PendingAnchor {
    std::int32_t story;
    std::int32_t pos;
    std::int32_t box;
    pugi::xml_node node;
  };
  std::vector<PendingAnchor> anchors;
  std::int64_t layoutChars = 0;

  // One character of an attribute value (a tab's fill or decimal character):
  // no control character, no surrogate half.
  char16_t oneChar(pugi::xml_node n, const char* name) {
    std::u16string v = text16(n, n.attribute(name).value());
    if (v.size() != 1 || v[0] < 0x20 || base::isHighSurrogate(v[0]) || base::isLowSurrogate(v[0]) ||
        v[0] == 0xFFFE || v[0] == 0xFFFF)
      fail(n, "attribute '" + std::string(name) + "' of " + where(n) +
                  " must be exactly one character: '" + n.attribute(name).value() + "'");
    return v[0];
  }

  std::set<std::int32_t> paraSheetIds;

  // Paragraph attributes of <para> (with sheet) or <paraStyle>, and the
  // <tab> children, which come before any content.
  ParaAttrs readParaAttrs(pugi::xml_node n, bool withSheet) {
    ParaAttrs a;
    if (pugi::xml_attribute al = n.attribute("align")) {
      std::string v = al.value();
      if (v == "left")
        a.align = ParaAlign::kLeft;
      else if (v == "centre" || v == "center")
        a.align = ParaAlign::kCentre;
      else if (v == "right")
        a.align = ParaAlign::kRight;
      else if (v == "justified")
        a.align = ParaAlign::kJustified;
      else if (v == "forced")
        a.align = ParaAlign::kForced;
      else
        fail(n, "unknown alignment '" + v + "' on " + where(n) +
                    " (left, centre, right, justified or forced)");
    }
    if (pugi::xml_attribute l = n.attribute("leading"); l && std::strcmp(l.value(), "auto"))
      a.leading = fixedFromDecimal(length(n, "leading", l.value(), 0, 4000));
    a.spaceBefore = lengthAttr(n, "spaceBefore", 0, -kMaxPagePoints, kMaxPagePoints);
    a.spaceAfter = lengthAttr(n, "spaceAfter", 0, -kMaxPagePoints, kMaxPagePoints);
    a.leftIndent = lengthAttr(n, "leftIndent", 0, -kMaxPagePoints, kMaxPagePoints);
    a.rightIndent = lengthAttr(n, "rightIndent", 0, -kMaxPagePoints, kMaxPagePoints);
    a.firstIndent = lengthAttr(n, "firstIndent", 0, -kMaxPagePoints, kMaxPagePoints);
    if (withSheet) {
      a.styleSheetId = std::int32_t(intAttr(n, "sheet", -1, -1, INT32_MAX - 1));
      if (a.styleSheetId != -1 && !paraSheetIds.count(a.styleSheetId))
        fail(n, "paragraph style sheet " + std::to_string(a.styleSheetId) + " of " + where(n) +
                    " does not exist (no <paraStyle> with that id)");
    }
    bool content = false;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (std::strcmp(c.name(), "tab")) {
        content = true;
        continue;
      }
      if (content) fail(c, "<tab> after the text of " + where(n) + " (tabs come first)");
      allowOnly(c, {"position", "kind", "char", "fill"});
      noText(c);
      for (pugi::xml_node k : c.children())
        if (k.type() == pugi::node_element)
          fail(k, "unexpected element " + where(k) + " inside <tab>");
      if (a.tabs.size() >= kMaxTabStops)
        fail(c, "more than " + std::to_string(kMaxTabStops) + " tab stops in " + where(n) +
                    " (limit)");
      TabStop t;
      t.position = reqLength(c, "position", 0, kMaxPagePoints);
      if (!a.tabs.empty() && t.position <= a.tabs.back().position)
        fail(c, "tab positions of " + where(n) + " must ascend: " +
                    c.attribute("position").value() + " does not lie after the stop before");
      if (pugi::xml_attribute k = c.attribute("kind")) {
        std::string v = k.value();
        if (v == "left")
          t.kind = TabKind::kLeft;
        else if (v == "centre" || v == "center")
          t.kind = TabKind::kCentre;
        else if (v == "right")
          t.kind = TabKind::kRight;
        else if (v == "decimal")
          t.kind = TabKind::kDecimal;
        else
          fail(c, "unknown tab kind '" + v + "' (left, centre, right or decimal)");
      }
      if (c.attribute("char")) t.alignOn = oneChar(c, "char");
      if (c.attribute("fill")) t.fill = oneChar(c, "fill");
      a.tabs.push_back(t);
    }
    return a;
  }

  // A <run> or <anchor> appended to s (the anchor's box is resolved later);
  // answers its character record id.
  std::int32_t readInline(pugi::xml_node c, DocState& st, Story& s) {
    if (!std::strcmp(c.name(), "run")) {
      allowOnly(c, {"font", "style", "size", "colour", "shade", "sheet", "code"});
      std::int32_t attr = st.intern(readCharAttrs(c, st));
      std::u16string units;
      if (c.attribute("code")) {
        for (pugi::xml_node k : c.children())
          if (k.type() != pugi::node_pcdata || *k.value())
            fail(c, "a <run> with a code holds no text");
        units = std::u16string(1, char16_t(reqInt(c, "code", 0, 0xFFFF)));
      } else {
        for (pugi::xml_node k : c.children())
          if (k.type() == pugi::node_element)
            fail(k, "unexpected element " + where(k) + " inside <run>");
        units = text16(c, c.text().get());
        for (auto& u : units)
          if (u == u'\n') u = u'\r';
      }
      layoutChars += std::int64_t(units.size());
      if (layoutChars > kMaxStoryChars)
        fail(c, "more than " + std::to_string(kMaxStoryChars) + " characters of text (limit)");
      s.text += units;
      s.attrs.insert(s.attrs.end(), units.size(), attr);
      return attr;
    }
    allowOnly(c, {"font", "style", "size", "colour", "shade", "sheet", "box"});
    noText(c);
    for (pugi::xml_node k : c.children())
      if (k.type() == pugi::node_element)
        fail(k, "unexpected element " + where(k) + " inside <anchor>");
    std::int32_t attr = st.intern(readCharAttrs(c, st));
    std::int32_t box = std::int32_t(reqInt(c, "box", 1, INT32_MAX - 1));
    anchors.push_back({s.id, std::int32_t(s.text.size()), box, c});
    s.text += kAnchorChar;
    s.attrs.push_back(attr);
    if (++layoutChars > kMaxStoryChars) fail(c, "too much text (limit)");
    return attr;
  }

  // A story holds bare <run> and <anchor> elements (every paragraph with the
  // default record) or <para> elements only. Consecutive <para> elements are
  // separated by one implied return, which belongs to the first and takes
  // the character attributes of its last <run> or <anchor> (of the text
  // before when it has none).
  void readStory(pugi::xml_node n, DocState& st) {
    allowOnly(n, {"id", "detached", "selection"});
    noText(n);
    Story s;
    s.id = std::int32_t(reqInt(n, "id", 1, INT32_MAX - 1));
    if (st.stories.count(s.id)) fail(n, "duplicate story id " + std::to_string(s.id));
    s.detached = flag(n, "detached");
    bool bare = false, paras = false;
    std::int32_t carry = 0;   // character record of the last <run> or <anchor>
    std::int32_t record = 0;  // paragraph record of the last <para>
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string name = c.name();
      if (name == "run" || name == "anchor") {
        if (paras)
          fail(c, "story " + std::to_string(s.id) + " mixes " + where(c) +
                      " with <para> elements (put the text in a <para>)");
        bare = true;
        readInline(c, st, s);
      } else if (name == "para") {
        if (bare)
          fail(c, "story " + std::to_string(s.id) +
                      " mixes <para> with bare <run> or <anchor> elements");
        allowOnly(c, {"sheet", "align", "leading", "spaceBefore", "spaceAfter", "leftIndent",
                      "rightIndent", "firstIndent"});
        noText(c);
        if (paras) {
          if (++layoutChars > kMaxStoryChars) fail(c, "too much text (limit)");
          s.text += u'\r';
          s.attrs.push_back(carry);
          s.paraAttrs.push_back(record);
        }
        paras = true;
        record = st.internPara(readParaAttrs(c, true));
        for (pugi::xml_node k : c.children()) {
          if (k.type() != pugi::node_element || !std::strcmp(k.name(), "tab")) continue;
          if (std::strcmp(k.name(), "run") && std::strcmp(k.name(), "anchor"))
            fail(k, "unknown element " + where(k) + " in <para>");
          carry = readInline(k, st, s);
        }
        s.paraAttrs.resize(s.text.size(), record);
      } else {
        fail(c, "unknown element " + where(c) + " in <story>");
      }
    }
    if (std::all_of(s.paraAttrs.begin(), s.paraAttrs.end(), [](std::int32_t id) { return !id; }))
      s.paraAttrs.clear();
    if (pugi::xml_attribute sel = n.attribute("selection")) {
      std::string v = sel.value();
      auto space = v.find(' ');
      if (space == std::string::npos) fail(n, "attribute 'selection' needs two numbers");
      std::string a = v.substr(0, space), b = v.substr(space + 1);
      auto len = std::int32_t(s.text.size());
      s.selStart = std::int32_t(integer(n, "selection", a.c_str(), 0, len));
      s.selEnd = std::int32_t(integer(n, "selection", b.c_str(), s.selStart, len));
    }
    touchStory(s);
    std::int32_t id = s.id;
    st.stories.emplace(id, std::move(s));
  }

  std::unique_ptr<Document> readLayout(pugi::xml_node n) {
    allowOnly(n, {"name", "pageWidth", "pageHeight", "facing", "zoom"});
    noText(n);
    auto d = std::make_unique<Document>();
    DocState& st = d->state;
    pending.clear();
    anchors.clear();
    layoutChars = 0;
    st.layoutName = text16(n, n.attribute("name").value());
    st.pageWidth = reqLength(n, "pageWidth", 1, kMaxPagePoints);
    st.pageHeight = reqLength(n, "pageHeight", 1, kMaxPagePoints);
    st.facing = flag(n, "facing");
    if (pugi::xml_attribute z = n.attribute("zoom"))
      st.zoom = float(decimal(n, "zoom", z.value(), 0.01, 100));
    // Colours first: runs and backgrounds refer to them.
    std::set<std::int16_t> colourIds;
    for (pugi::xml_node c : n.children("colour")) {
      allowOnly(c, {"id", "name", "red", "green", "blue", "model", "cyan", "magenta", "yellow",
                    "black", "labL", "labA", "labB"});
      noText(c);
      auto id = std::int16_t(reqInt(c, "id", 0, 32000));
      if (!colourIds.insert(id).second) fail(c, "duplicate colour id " + std::to_string(id));
      ColourInfo info{id, text16(c, required(c, "name")), 0, 0, 0};
      if (info.name.empty()) fail(c, "empty colour name");
      readColourModel(c, info);
      auto it = std::find_if(st.colours.begin(), st.colours.end(),
                             [&](const ColourInfo& x) { return x.id == id; });
      if (it != st.colours.end())
        *it = info;
      else
        st.colours.push_back(info);
      for (const ColourInfo& x : st.colours)
        if (x.id != id && x.name == info.name)
          fail(c, "duplicate colour name '" + toUTF8(info.name) + "'");
    }
    std::set<std::int32_t> sheetIds;
    for (pugi::xml_node c : n.children("charStyle")) {
      allowOnly(c, {"id", "name", "font", "style", "size", "colour", "shade"});
      noText(c);
      SheetRec r;
      r.id = std::int32_t(reqInt(c, "id", 1, INT32_MAX - 1));
      if (!sheetIds.insert(r.id).second)
        fail(c, "duplicate style sheet id " + std::to_string(r.id));
      r.name = text16(c, required(c, "name"));
      if (r.name.empty()) fail(c, "empty style sheet name");
      r.attrs = readCharAttrs(c, st);
      r.attrs.styleSheetId = r.id;
      st.nextSheetId = std::max(st.nextSheetId, r.id + 1);
      st.sheets.push_back(std::move(r));
    }
    paraSheetIds.clear();
    for (pugi::xml_node c : n.children("paraStyle")) {
      auto id = std::int32_t(reqInt(c, "id", 1, INT32_MAX - 1));
      if (!paraSheetIds.insert(id).second)
        fail(c, "duplicate paragraph style sheet id " + std::to_string(id));
    }
    for (pugi::xml_node c : n.children("paraStyle")) {
      allowOnly(c, {"id", "name", "charStyle", "align", "leading", "spaceBefore", "spaceAfter",
                    "leftIndent", "rightIndent", "firstIndent"});
      noText(c);
      ParaSheetRec r;
      r.id = std::int32_t(reqInt(c, "id", 1, INT32_MAX - 1));
      r.name = text16(c, required(c, "name"));
      if (r.name.empty()) fail(c, "empty style sheet name");
      r.charStyleId = std::int32_t(intAttr(c, "charStyle", -1, 1, INT32_MAX - 1));
      if (r.charStyleId != -1 && !sheetIds.count(r.charStyleId))
        fail(c, "character style sheet " + std::to_string(r.charStyleId) +
                    " of <paraStyle> does not exist (no <charStyle> with that id)");
      for (pugi::xml_node k : c.children())
        if (k.type() == pugi::node_element && std::strcmp(k.name(), "tab"))
          fail(k, "unexpected element " + where(k) + " in <paraStyle>");
      r.attrs = readParaAttrs(c, false);
      r.attrs.styleSheetId = r.id;
      st.nextParaSheetId = std::max(st.nextParaSheetId, r.id + 1);
      st.paraSheets.push_back(std::move(r));
    }
    int pages = 0;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string name = c.name();
      if (name == "colour" || name == "charStyle" || name == "paraStyle") continue;
      if (name == "slug") {
        readSlugs(c, st.slugs);
      } else if (name == "story") {
        readStory(c, st);
      } else if (name == "spread") {
        allowOnly(c, {"pages"});
        noText(c);
        Spread sp;
        sp.pages = std::int16_t(intAttr(c, "pages", 1, 1, st.facing ? 2 : 1));
        pages += sp.pages;
        if (pages > kMaxPages) fail(c, "more than " + std::to_string(kMaxPages) + " pages (limit)");
        auto spreadNo = std::int16_t(st.spreads.size() + 1);
        for (pugi::xml_node b : c.children()) {
          if (b.type() != pugi::node_element) continue;
          if (std::strcmp(b.name(), "box")) fail(b, "unknown element " + where(b) + " in <spread>");
          std::int32_t id = readBox(b, st, 0);
          st.boxes[id].spread = spreadNo;
          sp.boxes.push_back(id);
        }
        st.spreads.push_back(std::move(sp));
      } else if (name == "anchored") {
        allowOnly(c, {});
        noText(c);
        for (pugi::xml_node b : c.children()) {
          if (b.type() != pugi::node_element) continue;
          if (std::strcmp(b.name(), "box"))
            fail(b, "unknown element " + where(b) + " in <anchored>");
          std::int32_t id = readBox(b, st, 0);
          st.boxes[id].anchorStory = -1;  // set when its anchor is found
        }
      } else {
        fail(c, "unknown element " + where(c) + " in <layout>");
      }
    }
    if (st.spreads.empty()) fail(n, "layout without a <spread>");
    resolveAnchors(st);
    resolveChains(n, st);
    checkAnchorNesting(st);
    std::int32_t maxBox = 0, maxStory = 0;
    for (const auto& [id, b] : st.boxes) maxBox = std::max(maxBox, id);
    for (const auto& [id, s] : st.stories) maxStory = std::max(maxStory, id);
    st.nextBoxId = maxBox + 1;
    st.nextStoryId = maxStory + 1;
    st.textUnits = layoutChars;
    return d;
  }

  void resolveAnchors(DocState& st) {
    for (const PendingAnchor& a : anchors) {
      Box* b = st.box(a.box);
      if (!b) fail(a.node, "anchor names box " + std::to_string(a.box) + ", which does not exist");
      if (b->anchorStory != -1)
        fail(a.node, "anchor names box " + std::to_string(a.box) +
                         (b->anchorStory > 0 ? ", which is anchored twice"
                                             : ", which is not in <anchored>"));
      b->anchorStory = a.story;
      st.stories[a.story].anchors.push_back({a.pos, a.box});
    }
    for (auto& [id, b] : st.boxes)
      if (b.anchorStory == -1)
        throw LoadError(-1, "box " + std::to_string(id) + " in <anchored> is anchored nowhere");
  }

  void resolveChains(pugi::xml_node layout, DocState& st) {
    std::unordered_map<std::int32_t, const PendingBox*> byId;
    for (const PendingBox& p : pending) byId[p.id] = &p;
    for (const PendingBox& p : pending) {
      if (!p.next) continue;
      Box* n = st.box(p.next);
      if (!n)
        fail(p.node, "box " + std::to_string(p.id) + " links to box " + std::to_string(p.next) +
                         ", which does not exist");
      if (n->kind != kContentText)
        fail(p.node, "box " + std::to_string(p.id) + " links to box " + std::to_string(p.next) +
                         ", which is no text box");
      if (n->prev) fail(p.node, "box " + std::to_string(p.next) + " is linked from two boxes");
      if (p.next == p.id) fail(p.node, "box " + std::to_string(p.id) + " links to itself");
      st.boxes[p.id].next = p.next;
      n->prev = p.id;
    }
    std::unordered_set<std::int32_t> reached, storiesShown;
    for (const PendingBox& p : pending) {
      Box& head = st.boxes[p.id];
      if (head.prev) continue;
      std::int32_t story = p.story;
      if (story < 0) {
        story = 0;  // a new empty story is made below
      } else {
        Story* s = st.story(story);
        if (!s)
          fail(p.node, "box " + std::to_string(p.id) + " names story " + std::to_string(story) +
                           ", which does not exist");
        if (s->detached)
          fail(p.node, "box " + std::to_string(p.id) + " names the detached story " +
                           std::to_string(story));
        if (!storiesShown.insert(story).second)
          fail(p.node, "story " + std::to_string(story) + " is shown by two chains");
      }
      for (Box* cur = &head; cur; cur = st.box(cur->next)) {
        reached.insert(cur->id);
        const PendingBox* pb = byId[cur->id];
        if (pb->story >= 0 && pb->story != (story ? story : -2) && cur != &head)
          fail(pb->node, "box " + std::to_string(cur->id) + " is in the chain of story " +
                             std::to_string(story) + " but names story " +
                             std::to_string(pb->story));
        cur->story = story;
      }
    }
    for (const PendingBox& p : pending)
      if (!reached.count(p.id))
        fail(p.node, "the text chain through box " + std::to_string(p.id) + " loops");
    // Heads that named no story get a new empty one.
    std::int32_t maxStory = 0;
    for (const auto& [id, s] : st.stories) maxStory = std::max(maxStory, id);
    for (const PendingBox& p : pending) {
      Box& b = st.boxes[p.id];
      if (b.prev || b.story) continue;
      Story s;
      s.id = ++maxStory;
      touchStory(s);
      for (Box* cur = &b; cur; cur = st.box(cur->next)) cur->story = s.id;
      st.stories.emplace(s.id, std::move(s));
      storiesShown.insert(maxStory);
    }
    for (const auto& [id, s] : st.stories)
      if (!s.detached && !storiesShown.count(id))
        throw LoadError(layout.offset_debug(), "story " + std::to_string(id) +
                                                   " is shown by no box (mark it detached=\"1\")");
  }

  // A box anchored in text may not show that text, directly or through the
  // boxes anchored in its own text: copying or laying out such a box would
  // never end. A walk over the stories, each story's inner stories being
  // those its anchored text boxes show, must find no loop.
  void checkAnchorNesting(DocState& st) {
    std::unordered_map<std::int32_t, pugi::xml_node> nodeOf;
    for (const PendingBox& p : pending) nodeOf[p.id] = p.node;
    std::vector<std::int32_t> ids;
    for (const auto& [id, s] : st.stories) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    struct Frame {
      std::int32_t story;
      std::vector<std::pair<std::int32_t, std::int32_t>> inner;  // story, box showing it
      std::size_t next = 0;
    };
    std::unordered_map<std::int32_t, char> state;  // 1 on the walk's path, 2 done
    std::vector<Frame> path;
    auto enter = [&](std::int32_t id) {
      Frame f{id, {}};
      storiesInside(st, st.stories.at(id), f.inner);
      state[id] = 1;
      path.push_back(std::move(f));
    };
    for (std::int32_t root : ids) {
      if (state[root]) continue;
      enter(root);
      while (!path.empty()) {
        Frame& f = path.back();
        if (f.next == f.inner.size()) {
          state[f.story] = 2;
          path.pop_back();
          continue;
        }
        const auto [story, box] = f.inner[f.next++];
        const char seen = state[story];
        if (seen == 1)
          fail(nodeOf[box], "box " + std::to_string(box) +
                                " shows the text it is anchored in (anchored boxes loop)");
        if (seen == 0) enter(story);
      }
    }
  }

  std::vector<SourceStyle> styles;

  void readOutputStyle(pugi::xml_node n) {
    allowOnly(n, {"name", "kind"});
    noText(n);
    SourceStyle s;
    s.name = text16(n, required(n, "name"));
    if (s.name.empty()) fail(n, "empty output style name");
    std::string kind = required(n, "kind");
    if (kind == "pdf")
      s.kind = OutputKind::kPDF;
    else if (kind == "print")
      s.kind = OutputKind::kPrint;
    else
      fail(n, "unknown output style kind '" + kind + "'");
    pugi::xml_node settings;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (settings)
        fail(c, "output style '" + toUTF8(s.name) + "' has more than one settings element");
      settings = c;
    }
    if (settings) {
      StringWriter w;
      settings.print(w, "", pugi::format_raw);
      s.settings = w.out;
    }
    for (const SourceStyle& o : styles)
      if (o.name == s.name && o.kind == s.kind)
        fail(n, "duplicate output style '" + toUTF8(s.name) + "'");
    styles.push_back(std::move(s));
  }
};

// Line and column (from 1) of a byte offset.
std::string position(const std::string& bytes, std::ptrdiff_t offset) {
  if (offset < 0) return "";
  auto off = std::min<std::size_t>(std::size_t(offset), bytes.size());
  if (off > 0 && bytes[off - 1] == '<') --off;  // element offsets point at the name
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < off; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return std::to_string(line) + ":" + std::to_string(col) + ": ";
}

std::string hexByte(char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  return {kDigits[b >> 4], kDigits[b & 15]};
}

// Counts "<box" openings without parsing, to refuse a flood of boxes before
// building a tree for it.
std::ptrdiff_t offsetOfBoxBeyondLimit(const std::string& bytes) {
  std::size_t count = 0, pos = 0;
  while ((pos = bytes.find("<box", pos)) != std::string::npos) {
    char next = pos + 4 < bytes.size() ? bytes[pos + 4] : '\0';
    if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' || next == '\r')
      if (++count > std::size_t(kMaxBoxes)) return std::ptrdiff_t(pos);
    pos += 4;
  }
  return -1;
}

// The offset of the first element nested deeper than kMaxElementDepth, or
// -1. Walks the tree through its links: no recursion, however deep.
std::ptrdiff_t offsetOfElementTooDeep(const pugi::xml_document& doc) {
  int depth = 1;  // of c
  pugi::xml_node c = doc.first_child();
  while (c) {
    if (c.type() == pugi::node_element) {
      if (depth > kMaxElementDepth) return std::max<std::ptrdiff_t>(c.offset_debug(), 0);
      if (c.first_child()) {
        c = c.first_child();
        ++depth;
        continue;
      }
    }
    while (c != doc && !c.next_sibling()) {
      c = c.parent();
      --depth;
    }
    if (c == doc) break;
    c = c.next_sibling();
  }
  return -1;
}

// Reads and checks a project's text into documents and output styles that
// are not registered with the host yet; false with error set when refused.
bool buildProject(const std::string& bytes, const std::string& name, const std::string& folder,
                  std::vector<std::unique_ptr<Document>>& docs, std::vector<SourceStyle>& styles,
                  std::string& error) {
  auto prefix = [&](std::ptrdiff_t off) {
    std::string p = position(bytes, off);
    return name + ":" + (p.empty() ? " " : p);
  };
  if (bytes.size() > kMaxProjectFileBytes) {
    error = name + ": file too large (limit " + std::to_string(kMaxProjectFileBytes) + " bytes)";
    return false;
  }
  // Text that is not valid UTF-8 (an overlong "/" as C0 AF, an encoded
  // surrogate, a cut sequence) is refused whole, at its first bad byte.
  if (std::size_t bad = base::firstInvalidUTF8(bytes); bad != std::string::npos) {
    error = prefix(std::ptrdiff_t(bad)) + "invalid UTF-8 (byte 0x" + hexByte(bytes[bad]) + ")";
    return false;
  }
  if (std::ptrdiff_t off = offsetOfBoxBeyondLimit(bytes); off >= 0) {
    error = prefix(off) + "more than " + std::to_string(kMaxBoxes) + " boxes (limit)";
    return false;
  }
  pugi::xml_document doc;
  unsigned flags = (pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype) &
                   ~pugi::parse_wconv_attribute;
  pugi::xml_parse_result r =
      doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8);
  if (!r) {
    error = prefix(r.offset) + "not well-formed XML: " + r.description();
    return false;
  }
  if (std::ptrdiff_t off = offsetOfElementTooDeep(doc); off >= 0) {
    error = prefix(off) + "elements nested deeper than " + std::to_string(kMaxElementDepth) +
            " levels (limit)";
    return false;
  }
  Loader loader;
  loader.folder = folder;
  try {
    pugi::xml_node root;
    for (pugi::xml_node c : doc.children()) {
      if (c.type() == pugi::node_doctype) fail(c, "DOCTYPE declarations are not allowed");
      if (c.type() == pugi::node_element) {
        if (root) fail(c, "more than one root element");
        root = c;
      }
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        for (const char* p = c.value(); *p; ++p)
          if (!std::strchr(" \t\r\n", *p)) fail(c, "text outside the root element");
      }
    }
    if (!root) throw LoadError(-1, "no <project> element");
    if (std::strcmp(root.name(), "project"))
      fail(root, "the root element is " + where(root) + ", not <project>");
    loader.allowOnly(root, {"version"});
    loader.noText(root);
    if (std::strcmp(loader.required(root, "version"), "1"))
      fail(root,
           "unsupported project version '" + std::string(root.attribute("version").value()) + "'");
    for (pugi::xml_node c : root.children()) {
      if (c.type() != pugi::node_element) continue;
      if (!std::strcmp(c.name(), "outputStyle")) {
        loader.readOutputStyle(c);
      } else if (!std::strcmp(c.name(), "layout")) {
        if (docs.size() >= std::size_t(kMaxLayouts))
          fail(c, "more than " + std::to_string(kMaxLayouts) + " layouts (limit)");
        docs.push_back(loader.readLayout(c));
      } else {
        fail(c, "unknown element " + where(c) + " in <project>");
      }
    }
    if (docs.empty()) fail(root, "project without a <layout>");
    for (const auto& s : loader.styles) {
      pugi::xml_document check;
      if (!s.settings.empty() && !check.load_string(s.settings.c_str()))
        throw LoadError(-1, "bad output style settings");
    }
  } catch (const LoadError& e) {
    error = prefix(e.offset) + e.what();
    return false;
  }
  styles = std::move(loader.styles);
  return true;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

ProjectRef loadFromBytes(const std::string& bytes, const std::string& name,
                         const std::string& folder, const std::string& path, std::string& error) {
  std::vector<std::unique_ptr<Document>> docs;
  std::vector<SourceStyle> styles;
  if (!buildProject(bytes, name, folder, docs, styles, error)) return -1;
  for (const auto& s : styles) addOutputStyle(s.name, s.kind, s.settings);
  auto p = std::make_unique<Project>();
  p->path = path;
  p->name = fromUTF8(name);
  for (auto& d : docs) d->changed = false;
  const ProjectRef ref = registerProject(std::move(p), std::move(docs));
  // A file's text is kept for saving it back as it was written.
  if (!path.empty())
    host().projects.at(ref)->source =
        std::make_shared<ProjectSource>(ProjectSource{bytes, path, hostStyles()});
  return ref;
}

// The writer's text of what source says, as the host read it then.
// Empty when it no longer reads (a limit of the host's, say).
std::string baselineText(const ProjectSource& source) {
  std::vector<std::unique_ptr<Document>> docs;
  std::vector<SourceStyle> styles;
  std::string error;
  if (!buildProject(source.bytes, baseName(source.path), folderOf(source.path), docs, styles,
                    error))
    return {};
  std::vector<const DocState*> layouts;
  for (const auto& d : docs) layouts.push_back(&d->state);
  return projectText(source.styles, layouts, source.path);
}

// Output style settings as the writer writes them (whitespace between elements dropped).
std::string settingsText(const std::string& xml) {
  pugi::xml_document d;
  if (!d.load_string(xml.c_str())) return xml;
  StringWriter w;
  d.print(w, "", pugi::format_raw);
  return w.out;
}

// Whether text, saved at targetPath, reads back as project p holds it now:
// the same layouts, and output styles the host holds as they are.
bool readsAsProject(const std::string& text, const Project& p, const std::string& targetPath) {
  std::vector<std::unique_ptr<Document>> docs;
  std::vector<SourceStyle> styles;
  std::string error;
  const std::string path = absolutePath(targetPath);
  if (!buildProject(text, baseName(path), folderOf(path), docs, styles, error)) return false;
  std::vector<const DocState*> read, held;
  for (const auto& d : docs) read.push_back(&d->state);
  for (DocRef ref : p.layouts)
    if (const Document* d = findDoc(ref)) held.push_back(&d->state);
  if (projectText({}, read, targetPath) != projectText({}, held, targetPath)) return false;
  const std::vector<SourceStyle> host = hostStyles();
  for (const SourceStyle& s : styles) {
    auto it = std::find_if(host.begin(), host.end(), [&](const SourceStyle& h) {
      return h.name == s.name && h.kind == s.kind;
    });
    if (it == host.end() || settingsText(it->settings) != settingsText(s.settings)) return false;
  }
  return true;
}

// The text to save p as at targetPath: the writer's text, merged into the
// file p was read from. The merge is checked by reading it back; where it
// would not read as the project, the writer's text is saved as it is.
std::string textToSave(const Project& p, const std::string& targetPath) {
  std::string text = projectText(p, targetPath);
  if (!p.source) return text;
  const std::string baseline = baselineText(*p.source);
  if (baseline.empty()) return text;
  std::string merged = mergeWithSource(p.source->bytes, baseline, text,
                                       writerFolder(p.source->path), writerFolder(targetPath));
  if (merged == text) return text;
  if (!readsAsProject(merged, p, targetPath)) {
    ++host().mergesRefused;
    return text;
  }
  return merged;
}

}  // namespace

ProjectRef loadProjectFile(const std::string& path, std::string& error) {
  error.clear();
  int fd = base::openInFolder(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot read the file";
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": cannot read the file (not a regular file)";
    return -1;
  }
  if (std::uint64_t(st.st_size) > kMaxProjectFileBytes) {
    ::close(fd);
    error = path + ": file too large (limit " + std::to_string(kMaxProjectFileBytes) + " bytes)";
    return -1;
  }
  std::string bytes(std::size_t(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  bytes.resize(got);
  const std::string resolved = absolutePath(path);
  ProjectRef ref = loadFromBytes(bytes, baseName(path), folderOf(resolved), resolved, error);
  if (ref < 0 && error.compare(0, baseName(path).size(), baseName(path)) == 0)
    error = path + error.substr(baseName(path).size());
  return ref;
}

ProjectRef loadProjectText(const std::string& bytes, const std::string& name, std::string& error) {
  error.clear();
  return loadFromBytes(bytes, name, std::string(), std::string(), error);
}

std::string projectToText(ProjectRef project) {
  auto& h = host();
  if (project == kCurrentProject) project = currentProject();
  auto it = h.projects.find(project);
  if (it == h.projects.end()) return {};
  return textToSave(*it->second, it->second->path);
}

HostErr writeProjectFile(ProjectRef project, const std::string& path, std::string& error,
                         SavedFile saved) {
  auto& h = host();
  if (project == kCurrentProject) project = currentProject();
  auto it = h.projects.find(project);
  if (it == h.projects.end() || path.empty()) {
    error = path + ": no such project";
    return kErrParam;
  }
  Project& p = *it->second;
  const std::string merged = textToSave(p, path);
  int err = 0;
  if (!base::writeFileAtomically(path, merged, &err)) {
    error = path + ": cannot write (" + std::strerror(err) + ")";
    return kErrIO;
  }
  // The file written is what the next save follows.
  if (saved == SavedFile::kProjectFile && p.source)
    p.source =
        std::make_shared<ProjectSource>(ProjectSource{merged, absolutePath(path), hostStyles()});
  return kNoErr;
}

}  // namespace xt
