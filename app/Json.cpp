/*
 * Turns text into JSON string literals: jsonString sees to the encoding first, then hands over to
 * appendJsonString, which adds the quotes and escapes.
 */
#include "Json.h"

#include <cstdio>

#include "support/Strings.h"

namespace app {

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  if (isValidUTF8(text))
    appendJsonString(out, text);
  else
    appendJsonString(out, stringWithData(std::string(text)));
  return out;
}

void appendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  // Unsigned, because where char is signed a byte of 0x80 or more would be negative and pass the
  // test for control characters.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace app
