// TCryptURL: the parameters of a rating-service call packed into the one scrambled "CU"
// parameter, and the text helpers the service calls need (percent-encoding, MD5 in hex).
//
// Packed text: "_CRC" TAB checksum, then for each parameter CR NAME TAB escaped-value, where
// the value's LF becomes LF "1", CR becomes LF "3" and TAB becomes LF "2". The checksum is
// the byte sum of the parameter text, folded modulo 65535 whenever it reaches 65536. The
// first byte stays, byte i (from 0) is XORed with key-table byte (i - 1) mod 256, the result
// goes to Base64 with "-", "_" and "@" for "+", "/" and "=".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addon/engine/base/engine_clock.h"

namespace mrg {

// The add-on and the rating service share this table (tools/refservices holds the copy).
extern const std::array<uint8_t, 256> kCryptUrlKeyTable;

class TCryptURL {
public:
    // Names are upper-cased; an existing name is replaced in place, a new one appended.
    // "_CRC", "_UID" and "_STIME" are reserved: setting one logs it (and still sets it).
    void Set(std::string_view name, std::string_view value);
    const std::vector<std::pair<std::string, std::string>>& Params() const { return params_; }

    // Sets RANDOMIZER to the clock's tick count and returns the scrambled text.
    std::string Pack(const TClock& clock = SystemClock());

    // The text before scrambling (what Pack scrambles), for the current parameters.
    std::string PackedText() const;

    // The reverse of Pack, as the service does it: parameters in order, without "_CRC";
    // nothing (and a reason) when the text is not valid Base64, the layout is broken or
    // the checksum does not match.
    static std::optional<std::vector<std::pair<std::string, std::string>>> Unpack(std::string_view cu,
                                                                                   std::string* why = nullptr);

    static uint32_t Checksum(std::string_view paramText);
    static std::string Escape(std::string_view value);
    static std::string Scramble(std::string_view packed);

private:
    std::vector<std::pair<std::string, std::string>> params_;
};

// Keeps letters, digits and ! ' ( ) * - . _ ~; every other byte becomes "%XX" (upper case).
std::string PercentEncode(std::string_view text);
// MD5 digest of the bytes as 32 hexadecimal digits.
std::string Md5Hex(std::string_view data, bool upperCase);

}  // namespace mrg
