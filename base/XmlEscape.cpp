/*
 * Escapes text for XML in one pass over its bytes, shared by the element and attribute forms.
 * Bytes without a special meaning are copied as they are, so multi-byte UTF-8 sequences come
 * through whole.
 */
#include "base/XmlEscape.h"

namespace base {

namespace {

enum class Place { kText, kAttribute };

std::string escaped(std::string_view text, Place place, char quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if (place == Place::kAttribute) {
      if (c == '\n') {
        out += "&#10;";
        continue;
      }
      if (c == '\r') {
        out += "&#13;";
        continue;
      }
      if (c == '\t') {
        out += "&#9;";
        continue;
      }
      if (c == quote) {
        // Just the delimiting quote needs escaping: between double quotes, an apostrophe is copied
        // unchanged.
        out += quote == '"' ? "&quot;" : "&apos;";
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string xmlEscapedText(std::string_view text) { return escaped(text, Place::kText, 0); }

std::string xmlEscapedAttribute(std::string_view text, char quote) {
  return escaped(text, Place::kAttribute, quote);
}

}  // namespace base
