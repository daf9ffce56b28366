// The errors of the service program's command line and of its calls to the service control
// manager. Their texts are what the program prints: "Unknown switch -x", "Invalid parameter
// abc", "Error 1073 : The specified service already exists.".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nv {

class EServiceError : public std::runtime_error {
public:
    explicit EServiceError(const std::string& text, uint32_t code = 0) : std::runtime_error(text), code_(code) {}
    // The Windows error number of a failed manager call; 0 for a command-line error.
    uint32_t Code() const { return code_; }

private:
    uint32_t code_;
};

// "Error %d : %s" with the system's message text for the code, or "Error %d" when the system
// has none.
std::string ServiceErrorText(uint32_t code);
// The system's message text for a Windows error number, empty when it has none.
std::string SystemMessageText(uint32_t code);

// Raises the error of a failed manager call.
[[noreturn]] void RaiseServiceError(uint32_t code);

}  // namespace nv
