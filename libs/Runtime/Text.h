#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text rules that several parts of the installer share. Texts are UTF-8.
namespace Runtime {

// The code point at the start of a non-empty UTF-8 text and, in `length`, the bytes it takes.
// An invalid sequence yields U+FFFD, with the length of its maximal subpart, as the Unicode
// Standard recommends and the platform's decoder does: the bytes that start a valid sequence and
// stop short of its end (a cut sequence) take one U+FFFD together; a byte that starts no valid
// sequence (a stray continuation byte, C0, C1, F5 to FF, the start of an overlong form, a
// surrogate or a value beyond U+10FFFF) takes one of its own.
char32_t DecodeUtf8(std::string_view text, std::size_t& length);

// The text with each invalid sequence, as DecodeUtf8 delimits it, replaced by U+FFFD, so that
// the result is valid UTF-8. A valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

// Whether the code point is white space: the Unicode White_Space property (blank, tab to
// carriage return, U+0085, the no-break and typographic spaces, the line and paragraph
// separators).
bool IsWhiteSpace(char32_t code_point);

// Empty, or white space only. Bytes that are no valid UTF-8 count as text.
bool IsNullOrWhiteSpace(std::string_view text);

// The text without white space at either end.
std::string_view Trim(std::string_view text);

enum class NumberParseResult { kOk, kFormat, kOverflow };

// A 32-bit integer as the invariant culture writes it: optional white space (tab to carriage
// return, blank) around an optional "+" or "-" and one or more decimal digits. No separators,
// no decimal point, no exponent.
NumberParseResult ParseInt32(std::string_view text, std::int32_t& value);
std::optional<std::int32_t> TryParseInt32(std::string_view text);

}  // namespace Runtime
