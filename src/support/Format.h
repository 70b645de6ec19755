#pragma once
// printf-style formatting with the system's conventions: "%@" stands for a
// text, exactly like "%s". Arguments are type-checked at the call: texts
// (std::string, std::string_view, const char*), integers, floating-point
// values and pointers. A conversion without a matching argument is copied
// to the output as it stands, never read from the stack; an argument of the
// wrong kind is converted sensibly (a number for %s prints its decimal form,
// a text for %d prints 0). A null const char* prints "(null)". A width or
// precision of five digits or more makes the conversion plain text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// One argument of a format call. Holds views only: valid during the call.
struct FormatArg {
  enum class Kind { Int, UInt, Double, Text, Pointer };
  Kind kind;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  std::string_view text;
  const void* pointer = nullptr;
  bool nullText = false;

  template <typename T>
  requires std::is_integral_v<T> FormatArg(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      kind = Kind::Int;
      i = v;
      u = static_cast<unsigned long long>(v);
    } else {
      kind = Kind::UInt;
      u = v;
      i = static_cast<long long>(v);
    }
  }
  template <typename T>
  requires std::is_enum_v<T> FormatArg(T v)
      : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}  // NOLINT
  FormatArg(double v) : kind(Kind::Double), d(v) {}              // NOLINT
  FormatArg(float v) : kind(Kind::Double), d(v) {}               // NOLINT
  FormatArg(const char* s)                                       // NOLINT
      : kind(Kind::Text), text(s ? std::string_view(s) : std::string_view()), nullText(!s) {}
  FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}               // NOLINT
  FormatArg(const std::string& s) : kind(Kind::Text), text(s) {}               // NOLINT
  FormatArg(std::string_view s) : kind(Kind::Text), text(s) {}                 // NOLINT
  FormatArg(const void* p) : kind(Kind::Pointer), pointer(p) {}                // NOLINT
  FormatArg(std::nullptr_t) : kind(Kind::Text), nullText(true) {}              // NOLINT
  FormatArg(long double v) : kind(Kind::Double), d(static_cast<double>(v)) {}  // NOLINT
};

// The formatted text. A null format yields the empty string.
std::string formatWithArgs(const char* format, std::span<const FormatArg> args);

template <typename... A>
std::string stringWithFormat(const char* format, const A&... args) {
  const FormatArg list[sizeof...(A) + 1] = {FormatArg(args)..., FormatArg(0)};
  return formatWithArgs(format, std::span<const FormatArg>(list, sizeof...(A)));
}
template <typename... A>
std::string stringWithFormat(const std::string& format, const A&... args) {
  return stringWithFormat(format.c_str(), args...);
}
