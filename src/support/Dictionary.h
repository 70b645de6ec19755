#pragma once
// A string-keyed dictionary of strings, numbers, arrays and nested
// dictionaries, as property lists and script results hand them out.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

struct Value {
  // none, text, integer, real, boolean, array, dictionary
  std::variant<std::monostate, std::string, long long, double, bool, Array, Dictionary> v;

  Value() = default;
  Value(std::string s) : v(std::move(s)) {}             // NOLINT
  Value(const char* s) : v(std::string(s ? s : "")) {}  // NOLINT
  Value(long long n) : v(n) {}                          // NOLINT
  Value(int n) : v(static_cast<long long>(n)) {}        // NOLINT
  Value(double d) : v(d) {}                             // NOLINT
  Value(bool b) : v(b) {}                               // NOLINT
  Value(Array a) : v(std::move(a)) {}                   // NOLINT
  Value(Dictionary d) : v(std::move(d)) {}              // NOLINT

  bool isNone() const { return std::holds_alternative<std::monostate>(v); }
  const std::string* string() const { return std::get_if<std::string>(&v); }
  const Array* array() const { return std::get_if<Array>(&v); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v); }
  // Integer, real and boolean values are numbers.
  bool isNumber() const;
};

// A boxed integer.
Value numberWithInteger(long long value);

// A number's text: integers in plain decimal ("12", "-3"), reals in the
// shortest form that reads back the same ("2.5"), booleans "1" and "0".
std::string numberDescription(const Value& number);

// A string value as it is; a number value as its decimal text; any other
// value, a missing key, or a receiver that is not a dictionary: the default.
std::string stringForKey(const Value& dictionary, std::string_view key,
                         std::string_view defaultValue);
std::string stringForKey(const Dictionary& dictionary, std::string_view key,
                         std::string_view defaultValue);
