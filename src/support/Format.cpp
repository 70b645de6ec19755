// The formatter walks the format once. Each conversion is rebuilt as a
// printf pattern of its own and printed with the argument converted to
// the type that pattern needs, so no conversion ever reads an argument
// of another type or one that is not there.

#include "support/Format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

void appendPrintf(std::string& out, const std::string& pattern, auto value) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, pattern.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern.c_str(), value);
  big.resize(static_cast<size_t>(n));
  out += big;
}

long long asInt(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Int:
    case FormatArg::Kind::UInt:
      return a.i;
    case FormatArg::Kind::Double:
      return static_cast<long long>(a.d);
    case FormatArg::Kind::Pointer:
      return static_cast<long long>(reinterpret_cast<std::uintptr_t>(a.pointer));
    case FormatArg::Kind::Text:
      return 0;
  }
  return 0;
}

double asDouble(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Int:
      return static_cast<double>(a.i);
    case FormatArg::Kind::UInt:
      return static_cast<double>(a.u);
    case FormatArg::Kind::Double:
      return a.d;
    default:
      return 0;
  }
}

// The argument's text for %s / %@.
std::string asText(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Text:
      return a.nullText ? std::string("(null)") : std::string(a.text);
    case FormatArg::Kind::Int:
      return std::to_string(a.i);
    case FormatArg::Kind::UInt:
      return std::to_string(a.u);
    case FormatArg::Kind::Double: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.d);
      return buf;
    }
    case FormatArg::Kind::Pointer: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", a.pointer);
      return buf;
    }
  }
  return {};
}

}  // namespace

std::string formatWithArgs(const char* format, std::span<const FormatArg> args) {
  std::string out;
  if (!format) return out;
  size_t next = 0;
  const char* p = format;
  while (*p) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      out.append(p);
      break;
    }
    out.append(p, static_cast<size_t>(pct - p));
    const char* q = pct + 1;
    if (*q == '%') {
      out += '%';
      p = q + 1;
      continue;
    }
    // Flags, width, precision (a "*" takes no argument here: printed as is).
    std::string flags;
    while (*q && std::strchr("-+ #0'", *q)) flags += *q++;
    std::string width;
    while (*q >= '0' && *q <= '9') width += *q++;
    std::string precision;
    if (*q == '.') {
      precision += *q++;
      while (*q >= '0' && *q <= '9') precision += *q++;
    }
    // A field wider or more precise than any message needs is not a
    // conversion (a text used as a format must not allocate gigabytes).
    constexpr size_t kMaxDigits = 4;
    bool oversized = width.size() > kMaxDigits || precision.size() > kMaxDigits + 1;
    // Length modifiers are accepted and dropped: the argument's own type
    // decides how it is read.
    while (*q && std::strchr("hlLqjzt", *q)) ++q;
    char conv = *q;
    if (!conv || !std::strchr("@sdiuxXoceEfFgGaAp", conv) || oversized) {
      // Not a conversion: copy it as it stands.
      out.append(pct, static_cast<size_t>((conv ? q + 1 : q) - pct));
      p = conv ? q + 1 : q;
      continue;
    }
    p = q + 1;
    if (next >= args.size()) {
      out.append(pct, static_cast<size_t>(p - pct));  // no argument: keep the text
      continue;
    }
    const FormatArg& a = args[next++];
    std::string pattern = "%" + flags + width + precision;
    switch (conv) {
      case '@':
      case 's': {
        std::string text = asText(a);
        if (width.empty() && precision.empty()) {
          out += text;
        } else {
          appendPrintf(out, pattern + "s", text.c_str());
        }
        break;
      }
      case 'd':
      case 'i':
        appendPrintf(out, pattern + "lld", asInt(a));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        appendPrintf(out, pattern + "ll" + conv, static_cast<unsigned long long>(asInt(a)));
        break;
      case 'c':
        appendPrintf(out, pattern + "c", static_cast<int>(asInt(a)));
        break;
      case 'p':
        appendPrintf(
            out, pattern + "p",
            a.kind == FormatArg::Kind::Pointer ? a.pointer : static_cast<const void*>(nullptr));
        break;
      default:
        appendPrintf(out, pattern + conv, asDouble(a));
        break;
    }
  }
  return out;
}
