// Letter case as the system's locale rules see it (CharLower / AnsiLowerCase). Our text is
// UTF-8: ASCII letters map directly, other characters by Unicode's simple lower-case
// mapping; bytes that are not valid UTF-8 pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace win {

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
// ASCII letters only, every other byte as it is: for keys that must fold alike whatever they
// hold (settings, cache and database keys, XML names).
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);
// Case-insensitive equality by the same rules.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace win
