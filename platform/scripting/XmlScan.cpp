/*
 * Pull scanner for XML held in memory, with a decoder for its character data. Each next() moves a
 * position forward and leaves its result in members, which attribute() and skipElement() then use,
 * so they apply to the latest tag only. Texts, names and attributes are views into the scanned
 * buffer, which must outlive them. They are raw: appendXmlText() turns entity references into
 * characters as a separate step. Tag nesting and matching end names are not checked.
 */
#include "scripting/internal/XmlScan.h"

#include <cstring>

namespace scripting {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts at the first colon, so "x:row" becomes "row". Prefixes are not resolved to namespaces:
// "a:row" and "b:row" look the same to callers.
std::string_view withoutPrefix(std::string_view name) {
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The caller rules out surrogates and values above 0x10FFFF. For example 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUTF8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Keeps the pointer, not a copy, so why must stay valid; the callers pass literals. Once set,
// error_ makes every later next() return Error.
XmlScan::Event XmlScan::fail(const char* why) {
  error_ = why;
  return Event::Error;
}

// Comments and processing instructions are passed over silently, so one run of text can arrive as
// several Text events that the caller has to join.
XmlScan::Event XmlScan::next() {
  if (error_) return Event::Error;
  for (;;) {
    if (pos_ >= xml_.size()) return Event::Done;
    if (xml_[pos_] != '<') {
      std::size_t lt = xml_.find('<', pos_);
      if (lt == std::string_view::npos) lt = xml_.size();
      text_ = xml_.substr(pos_, lt - pos_);
      cdata_ = false;
      pos_ = lt;
      return Event::Text;
    }
    std::string_view rest = xml_.substr(pos_);
    if (rest.starts_with("<!--")) {
      std::size_t end = xml_.find("-->", pos_ + 4);
      if (end == std::string_view::npos) return fail("unclosed comment");
      pos_ = end + 3;
      continue;
    }
    // Must come before the "<!" test below, which would refuse the section as a declaration. The
    // cdata_ flag marks text in which '&' is literal and must not be decoded.
    if (rest.starts_with("<![CDATA[")) {
      std::size_t end = xml_.find("]]>", pos_ + 9);
      if (end == std::string_view::npos) return fail("unclosed CDATA section");
      text_ = xml_.substr(pos_ + 9, end - pos_ - 9);
      cdata_ = true;
      pos_ = end + 3;
      return Event::Text;
    }
    if (rest.starts_with("<?")) {
      std::size_t end = xml_.find("?>", pos_ + 2);
      if (end == std::string_view::npos) return fail("unclosed processing instruction");
      pos_ = end + 2;
      continue;
    }
    if (rest.starts_with("<!")) return fail("document type declarations are not accepted");
    bool closing = rest.size() > 1 && rest[1] == '/';
    std::size_t p = pos_ + (closing ? 2 : 1);
    std::size_t nameStart = p;
    while (p < xml_.size() && !isSpace(xml_[p]) && xml_[p] != '>' && xml_[p] != '/') ++p;
    if (p == nameStart) return fail("a tag without a name");
    name_ = withoutPrefix(xml_.substr(nameStart, p - nameStart));
    // The end of the tag: the first '>' outside quoted attribute values.
    std::size_t attrStart = p;
    // Holds the open quote character, or 0 outside quotes, so the '>' in <a t="x>y"> does not end
    // the tag.
    char quote = 0;
    while (p < xml_.size()) {
      char c = xml_[p];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++p;
    }
    if (p >= xml_.size()) return fail("unclosed tag");
    // For <br/> the name stops at the slash, so attrs_ comes out empty once the slash is dropped.
    // Such a tag gives a Start and no End.
    selfClosing_ = !closing && p > attrStart && xml_[p - 1] == '/';
    attrs_ = xml_.substr(attrStart, p - attrStart - (selfClosing_ ? 1 : 0));
    pos_ = p + 1;
    return closing ? Event::End : Event::Start;
  }
}

// Returns the first match by name without prefix, its entities still undecoded. Only found tells
// an empty value from a missing one. A malformed attribute ends the search, hiding those after it.
std::string_view XmlScan::attribute(std::string_view name, bool* found) const {
  if (found) *found = false;
  std::size_t p = 0;
  const std::string_view a = attrs_;
  while (p < a.size()) {
    while (p < a.size() && isSpace(a[p])) ++p;
    std::size_t ns = p;
    while (p < a.size() && a[p] != '=' && !isSpace(a[p])) ++p;
    std::string_view n = a.substr(ns, p - ns);
    while (p < a.size() && isSpace(a[p])) ++p;
    if (p >= a.size() || a[p] != '=') return {};
    ++p;
    while (p < a.size() && isSpace(a[p])) ++p;
    if (p >= a.size() || (a[p] != '"' && a[p] != '\'')) return {};
    char q = a[p++];
    std::size_t vs = p;
    std::size_t ve = a.find(q, p);
    if (ve == std::string_view::npos) return {};
    p = ve + 1;
    if (withoutPrefix(n) == name) {
      if (found) *found = true;
      return a.substr(vs, ve - vs);
    }
  }
  return {};
}

// Expects the element's Start to have been read and its End to be still ahead, hence the depth of
// 1. Self-closing children add no depth because no End follows them.
bool XmlScan::skipElement() {
  int depth = 1;
  while (depth > 0) {
    switch (next()) {
      case Event::Start:
        if (!selfClosing_) ++depth;
        break;
      case Event::End:
        --depth;
        break;
      case Event::Text:
        break;
      case Event::Done:
      case Event::Error:
        return false;
    }
  }
  return true;
}

void appendXmlText(std::string& out, std::string_view raw) {
  std::size_t p = 0;
  while (p < raw.size()) {
    std::size_t amp = raw.find('&', p);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(p));
      return;
    }
    out.append(raw.substr(p, amp - p));
    std::size_t semi = raw.find(';', amp);
    // A reference longer than 11 characters between '&' and ';' is taken as plain text, so a stray
    // ampersand does not pair with a distant semicolon.
    if (semi == std::string_view::npos || semi - amp > 12) {
      out += '&';
      p = amp + 1;
      continue;
    }
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    bool done = true;
    if (ent == "amp")
      out += '&';
    else if (ent == "lt")
      out += '<';
    else if (ent == "gt")
      out += '>';
    else if (ent == "quot")
      out += '"';
    else if (ent == "apos")
      out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      unsigned long cp = 0;
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::size_t i = hex ? 2 : 1;
      // False for "#x" with nothing after it, which would otherwise pass as a number without
      // digits.
      bool digits = i < ent.size();
      for (; i < ent.size() && digits; ++i) {
        char c = ent[i];
        int d = c >= '0' && c <= '9'          ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0)
          digits = false;
        else
          cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      }
      // "#x41" arrives here as 4 * 16 + 1 = 65 and gives "A". Zero, surrogates and values beyond
      // Unicode stay as written.
      if (digits && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
        appendUTF8(out, cp);
      else
        done = false;
    } else {
      done = false;
    }
    if (done) {
      p = semi + 1;
    } else {
      // Resumes right after the ampersand, not after the semicolon, so a real reference inside the
      // rejected span is still decoded: "&foo&amp;" gives "&foo&".
      out += '&';
      p = amp + 1;
    }
  }
}

}  // namespace scripting
