// Hash32: the 32-bit table hash shared by the definition files, the driver's user hash, the
// service and the add-on (domain keys, classifier words, translation keys). Every producer
// and reader must use this one table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

// h = 1; for each byte c: h = h * 0x5517E877 (mod 2^32), then h ^= T[c]. "" gives 1.
uint32_t Hash32(std::string_view text);
// Hash32 of the text with its characters in reverse order.
uint32_t Hash32Rev(std::string_view text);
// Hash32 of the text lower-cased by AnsiLowerCase rules (see AnsiLowerCase).
uint32_t Hash32Lower(std::string_view text);

// The system's lower-casing of text (AnsiLowerCase). Our text is UTF-8: ASCII letters are
// mapped directly, other characters by Unicode's simple lower-case mapping; bytes that are
// not valid UTF-8 pass unchanged.
std::string AnsiLowerCase(std::string_view text);

const uint32_t* Hash32Table();

}  // namespace nv
