// Text helpers of the translator: the escapes of translation values, translation keys, and
// the conversions between UTF-8, UTF-16 and Windows-1252 (the code page of packs that are
// not marked as UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

// Which escapes a translation value may hold. Basic: "#61" "=", "#13" CR, "#10" LF,
// "#35" "#". Extended (the add-on's packs) adds "|d" CR, "|a" LF and "|s" "|".
enum class TEscapes { Basic, Extended };

// Decodes in the fixed order "#61", "#13", "#10", "#35" (then "|d", "|a", "|s"), each at
// every occurrence, so a stored "|sa" reads "|a" and "#3561" reads "#61".
std::string DecodeTranslation(std::string_view value, TEscapes escapes);
// The inverse: a value that DecodeTranslation turns back into `text`.
std::string EncodeTranslation(std::string_view text, TEscapes escapes);

// The key of an English text: 8 upper-case hex digits of Hash32 of the lower-cased text.
std::string TranslationKey(std::string_view englishText);
std::string HexKey(uint32_t hash);

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Windows-1252 to UTF-8.
std::string Cp1252ToUtf8(std::string_view text);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// A line of at most `width` characters is broken at the next blank after it (hints).
std::string WrapHint(std::string_view text, size_t width = 60);

}  // namespace nv
