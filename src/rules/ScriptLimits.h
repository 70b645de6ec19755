#pragma once
// The limits every script evaluation runs under. They are preferences:
// "scriptTimeLimit" in seconds (decimals allowed) and "scriptMemoryLimit" in
// megabytes, defaults 2 and 64. A value that is missing, not a number or out
// of range (time 0.01 to 3600 s, memory 1 to 4096 MB) gives the default.

#include <functional>
#include <string>
#include <string_view>

#include "js/JsResult.h"

constexpr const char* kScriptTimeLimitKey = "scriptTimeLimit";
constexpr const char* kScriptMemoryLimitKey = "scriptMemoryLimit";
constexpr double kDefaultScriptTimeLimitSeconds = 2;
constexpr long long kDefaultScriptMemoryLimitMB = 64;

// Reads a preference as text: (key, default) -> value.
using PrefsReader = std::function<std::string(std::string_view key, std::string_view fallback)>;

// The limits read through the reader; the defaults without one.
js::JsLimits scriptLimits(const PrefsReader& read = {});
