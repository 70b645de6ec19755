#pragma once
// Text helpers. Text is UTF-8 std::string throughout; "missing" (none) is
// std::nullopt where an operation distinguishes it from the empty text.
// Byte buffers ("data") are std::string too: bytes, not necessarily text.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The encodings the system reads text in.
enum class TextEncoding {
  UTF8,
  MacRoman,       // Mac OS Roman
  WindowsLatin1,  // Windows code page 1252
  UTF16LE,
  UTF16BE,
  ISOLatin1,
};

// True when both are missing, false when only one is; otherwise an exact,
// case-sensitive comparison.
bool stringsAreEqual(std::optional<std::string_view> a, std::optional<std::string_view> b);
// True when the text equals any member of the list; false for a missing text.
bool stringsAreEqual(std::optional<std::string_view> text,
                     std::initializer_list<std::string_view> list);
bool stringsAreEqual(std::optional<std::string_view> text, const std::vector<std::string>& list);

// Case-sensitive prefix and suffix tests; false when either is missing or the
// text is shorter.
bool stringStartsWith(std::optional<std::string_view> text, std::optional<std::string_view> prefix);
bool stringEndsWith(std::optional<std::string_view> text, std::optional<std::string_view> suffix);

// The text without any "\r" or "\n".
std::string stringByRemovingLineBreaks(std::string_view text);

// The first or last UTF-16 unit of the text (a character outside the Basic
// Multilingual Plane gives its high or low surrogate); 0 for an empty text.
// Invalid UTF-8 bytes count as U+FFFD.
char16_t firstCharacter(std::string_view text);
char16_t lastCharacter(std::string_view text);

// The last component of a POSIX path ("/a/b.txt" -> "b.txt", or "b" without
// the extension). Trailing slashes are ignored; "/" gives "/".
std::string lastPathComponent(std::string_view path, bool withExtension);

// A UTF-8 C string to text; null gives the empty text. Invalid UTF-8 is
// replaced (U+FFFD) so the result is always valid UTF-8.
std::string stringWithCString(const char* text);

// Bytes in the given encoding to UTF-8 text, or none when they are not valid
// in that encoding.
std::optional<std::string> stringWithBytes(const void* bytes, std::size_t length,
                                           TextEncoding encoding);
std::optional<std::string> stringWithBytes(std::string_view bytes, TextEncoding encoding);

// The text's UTF-8 bytes.
std::string dataWithString(std::string_view text);

// The bytes as UTF-8 when they are valid UTF-8, otherwise decoded in the
// encoding stringEncodingWithData chooses. Empty data gives the empty text.
std::string stringWithData(std::string_view data);

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Fast on large buffers.
bool isValidUTF8(std::string_view bytes);

// The file's text with a guessed encoding, or none when it cannot be read.
// A byte-order mark (UTF-8, UTF-16 LE/BE) decides; else valid UTF-8 is taken
// as it is (one read, no copy); else stringEncodingWithData chooses between
// Mac OS Roman and Windows-1252. A UTF-8 byte-order mark is dropped; the text
// after one that is not valid UTF-8 is read with the guessed code page. A
// UTF-16 text that does not decode gives none.
std::optional<std::string> stringWithContentsOfFile(const std::string& path);
// The same into the caller's string (its capacity is reused); false and an
// empty string when the file cannot be read. When encoding is given it gets
// the encoding the text was decoded from (left untouched on failure).
bool stringWithContentsOfFile(const std::string& path, std::string& text,
                              TextEncoding* encoding = nullptr);

// Decodes already read file bytes the way stringWithContentsOfFile does; the
// buffer is moved into the result when it is UTF-8 already. When encoding is
// given it gets the encoding chosen (also when the bytes do not decode in it).
std::optional<std::string> stringWithFileBytes(std::string&& bytes,
                                               TextEncoding* encoding = nullptr);

// Mac OS Roman or Windows-1252: the first byte that is one of the German
// umlaut and sharp-s letters of either code page decides; Mac OS Roman when
// none is.
TextEncoding stringEncodingWithData(std::string_view bytes);

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void appendUTF8(std::string& out, char32_t codePoint);
// UTF-16 to UTF-8 and back (unpaired surrogates become U+FFFD).
std::string utf8FromUTF16(std::u16string_view text);
std::u16string utf16FromUTF8(std::string_view text);
