#pragma once
// A forward scanner over XML text for the large parts of a workbook (sheet
// data, shared strings, spreadsheet content), which a document tree would
// hold at many times their size. It hands out tags and character data as
// views into the caller's buffer; it checks only what reading needs (tags
// close, quotes pair) and refuses a document type declaration, so no entity
// of the file's own can expand.
//
// Names are given without their namespace prefix ("x:row" is "row").

#include <cstddef>
#include <string>
#include <string_view>

namespace scripting {

class XmlScan {
 public:
  enum class Event { Start, End, Text, Done, Error };

  explicit XmlScan(std::string_view xml) : xml_(xml) {}

  // The next tag or run of character data. A self-closing tag gives Start
  // with selfClosing() true and no End. Comments and processing
  // instructions are skipped; CDATA sections come as Text with cdata() true.
  Event next();

  std::string_view name() const { return name_; }
  bool selfClosing() const { return selfClosing_; }
  // Raw character data (entities not yet replaced, unless cdata()).
  std::string_view text() const { return text_; }
  bool cdata() const { return cdata_; }
  // The raw value of an attribute of the current start tag (entities not yet
  // replaced), or none (found false). The name is matched without prefix.
  std::string_view attribute(std::string_view name, bool* found = nullptr) const;
  // Where the scanner stands, and why it stopped at Error.
  std::size_t offset() const { return pos_; }
  const char* error() const { return error_; }

  // Skips to the end of the current element (after a Start that was not
  // self-closing); false on an error.
  bool skipElement();

 private:
  Event fail(const char* why);

  std::string_view xml_;
  std::size_t pos_ = 0;
  std::string_view name_, attrs_, text_;
  bool selfClosing_ = false;
  bool cdata_ = false;
  const char* error_ = nullptr;
};

// Appends the text with the five predefined entities and character
// references replaced. An unknown or malformed reference is kept as it stands.
void appendXmlText(std::string& out, std::string_view raw);

}  // namespace scripting
