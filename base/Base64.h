#pragma once
// Base64 text of bytes (the standard alphabet, "=" padding, no line breaks),
// as project files carry slug blocks. It uses nothing of the project.

#include <string>
#include <string_view>

namespace base {

// The base64 text of `bytes`; empty for no bytes.
std::string base64Encode(std::string_view bytes);

}  // namespace base
