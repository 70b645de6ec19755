#pragma once
// Text as an XML file writes it, for the writers that make XML text by
// hand (project files merged with what their author wrote, the templates of
// `brevora new`). It uses nothing of the project.

#include <string>
#include <string_view>

namespace base {

// Element content: &, < and > escaped; everything else as it is.
std::string xmlEscapedText(std::string_view text);

// An attribute value between `quote` characters (" or '): &, <, > and that
// quote escaped, and the line breaks and tabs that a reader would turn into
// spaces written as character references, so the value reads back as it is.
std::string xmlEscapedAttribute(std::string_view text, char quote = '"');

}  // namespace base
