#pragma once
// The one UTF-8/UTF-16 codec of the system. It uses nothing of the project.
//
// Strict: a UTF-8 sequence is valid only in its shortest form (C0 AF and
// E0 80 80 are not "/" and U+0000), never encodes a surrogate (ED A0 80) and
// never goes above U+10FFFF; a sequence cut short is invalid. In UTF-16 a
// high surrogate must be followed by a low one, and a low one must follow a
// high one. Every decoding function comes in two forms:
//   - validating: none (or kInvalidCodePoint) on the first invalid sequence;
//   - lossy ("Lossy"): each byte or UTF-16 unit that does not begin a valid
//     sequence becomes one U+FFFD, and decoding goes on with the next one.
// For valid input both forms give the same result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

constexpr char32_t kReplacementCharacter = 0xFFFD;
// What the one-step decoders answer for an invalid sequence.
constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

constexpr bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// A code point that UTF-8 and UTF-16 may carry: below 0x110000, not a surrogate.
constexpr bool isScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// True when every byte belongs to a valid sequence. Runs at memory speed on
// large buffers (16 bytes a step where the CPU has SSSE3).
bool isValidUTF8(std::string_view bytes);
// The offset of the first byte that does not belong to a valid sequence, or
// npos when the text is valid.
std::size_t firstInvalidUTF8(std::string_view bytes);

// One step. The code point of the sequence at text[i] with i moved past it;
// kInvalidCodePoint with i moved by one byte (or unit) when the sequence is
// invalid. i must be below text.size().
char32_t decodeUTF8(std::string_view text, std::size_t& i);
char32_t decodeUTF16(std::u16string_view text, std::size_t& i);

// Appends a code point; one that is not a scalar value is appended as U+FFFD.
void appendUTF8(std::string& out, char32_t codePoint);
void appendUTF16(std::u16string& out, char32_t codePoint);

// Validating conversions: none when the input holds an invalid sequence.
std::optional<std::u16string> utf16FromUTF8(std::string_view text);
std::optional<std::string> utf8FromUTF16(std::u16string_view text);

// Lossy conversions, appending to the caller's buffer (its capacity is
// reused; each reserves the worst case once, so they suit hot paths).
void appendUTF16Lossy(std::u16string& out, std::string_view text);
void appendUTF8Lossy(std::string& out, std::u16string_view text);
std::u16string utf16FromUTF8Lossy(std::string_view text);
std::string utf8FromUTF16Lossy(std::u16string_view text);
// The text with every invalid byte replaced: always valid UTF-8.
std::string utf8Lossy(std::string_view text);

// Text in the form JavaScript engines hand out (CESU-8: a character outside
// the Basic Multilingual Plane may come as its two surrogates, each encoded
// as a three-byte sequence) to valid UTF-8. A pair of encoded surrogates
// becomes the one character; an encoded surrogate without its partner
// becomes one U+FFFD; everything else is decoded as lossy UTF-8.
std::string utf8FromCESU8Lossy(std::string_view text);

}  // namespace base
