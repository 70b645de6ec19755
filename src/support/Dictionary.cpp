/*
 * Reads loosely typed values as text. A lookup by key returns stored strings unchanged, sends
 * numbers through numberDescription, and gives the caller's default for everything else.
 */
#include "support/Dictionary.h"

#include <charconv>

bool Value::isNumber() const {
  return std::holds_alternative<long long>(v) || std::holds_alternative<double>(v) ||
         std::holds_alternative<bool>(v);
}

Value numberWithInteger(long long value) { return Value(value); }

std::string numberDescription(const Value& number) {
  if (auto* i = std::get_if<long long>(&number.v)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&number.v)) return *b ? "1" : "0";
  if (auto* d = std::get_if<double>(&number.v)) {
    char buf[64];
    // to_chars writes no terminating zero, so the string's length comes from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  // A value that is no number gives an empty text; stringForKey checks isNumber first and so uses
  // its default instead.
  return {};
}

std::string stringForKey(const Dictionary& dictionary, std::string_view key,
                         std::string_view defaultValue) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::string(defaultValue);
  if (auto* s = it->second.string()) return *s;
  if (it->second.isNumber()) return numberDescription(it->second);
  return std::string(defaultValue);
}

std::string stringForKey(const Value& dictionary, std::string_view key,
                         std::string_view defaultValue) {
  if (auto* d = dictionary.dictionary()) return stringForKey(*d, key, defaultValue);
  return std::string(defaultValue);
}
