#pragma once
// JSON output shared by the commands that take --json.

#include <string>
#include <string_view>

namespace app {

// `text` as a JSON string literal with its quotes. Text that is not valid
// UTF-8 is decoded as the data readers would (a guessed code page) first, so
// the output is always valid UTF-8 JSON; control characters are escaped.
std::string jsonString(std::string_view text);

// Appends `utf8` to `out` as a JSON string literal with its quotes: quotes,
// backslashes and control characters escaped, all else byte for byte. The
// caller makes sure the text is valid UTF-8 (jsonString, base::utf8Lossy).
void appendJsonString(std::string& out, std::string_view utf8);

}  // namespace app
