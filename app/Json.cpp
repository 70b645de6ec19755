#include "Json.h"

#include <cstdio>

#include "support/Strings.h"

namespace app {

std::string jsonString(std::string_view text) {
  const std::string valid =
      isValidUTF8(text) ? std::string(text) : stringWithData(std::string(text));
  std::string out = "\"";
  out.reserve(valid.size() + 2);
  for (unsigned char c : valid) {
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
  return out + "\"";
}

}  // namespace app
