#pragma once
// JSON output shared by the commands that take --json.

#include <string>
#include <string_view>

namespace app {

// `text` as a JSON string literal with its quotes. Text that is not valid
// UTF-8 is decoded as the data readers would (a guessed code page) first, so
// the output is always valid UTF-8 JSON; control characters are escaped.
std::string jsonString(std::string_view text);

}  // namespace app
