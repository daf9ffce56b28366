// The password lock of the center and the tray: Hash64 with its T64 table, the stored form
// of the hash, and the check that prompts until a correct password or Cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nv {

// h = 1; for each byte b: h = h * 1427630199 (low 64 bits), h ^= T64[b].
uint64_t Hash64(std::string_view text);
// T64: the upper halves are the Hash32 table, the lower halves a table of our own.
const uint64_t* Hash64Table();

// A stored value equal to this is treated as no password (and written back as "0").
inline constexpr int64_t kPasswordResetValue = 0x4E56'5245'5345'5400;  // "NVRESET"

// "Password" as stored: the hash as a signed 64-bit decimal; and back (not a number: 0).
std::string PasswordValueText(uint64_t hash);
uint64_t PasswordHashFromText(std::string_view text);

// The prompt: the typed text, or nothing on Cancel. invalidBefore: the previous entry was
// wrong (red look, "You have entered an invalid password. Please try again:").
using PasswordPrompt = std::function<std::optional<std::string>(bool invalidBefore)>;

// One per program: remembers a correct entry for the rest of the run.
class TPasswordCheck {
public:
    // True when no password is set (storedHash 0), one was entered before, or the prompt
    // gives the right one (asking again after each wrong entry); false on Cancel.
    bool Check(uint64_t storedHash, const PasswordPrompt& prompt);
    bool Entered() const { return entered_; }
    void SetEntered() { entered_ = true; }

private:
    bool entered_ = false;
};

}  // namespace nv
