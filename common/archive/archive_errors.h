// Error texts of the archive layer: the facade's and the cabinet code's internal errors,
// and the cabinet exception with the FDI/FCI texts.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/cabinet/cab_types.h"

namespace nv {

// Raised by the cabinet reader and writer when FDI or FCI fails, and for the internal
// errors of the cabinet code.
class EBKCabinet : public std::runtime_error {
public:
    explicit EBKCabinet(const std::string& message, int code = -1) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }  // the FDI or FCI error code, -1 for internal errors

private:
    int code_;
};

// "Internal error in module "ArchivesClass": " + line break + "Function "F" - reason".
std::string ArchivesInternalError(std::string_view function, std::string_view reason);
// The same layout for the cabinet code, module "CabBKComps2".
std::string CabInternalError(std::string_view function, std::string_view reason);

// The texts of the FDI and FCI error codes.
std::string FdiErrorText(int code);
std::string FciErrorText(int code);

// The message of the cabinet exception for a failed FDI (fci false) or FCI call: the
// code's text, " [0x" + 4 hex digits + "]", and, with a system error, "." + line break +
// the system's message + " [0x" + 4 hex digits + "].". "FDI error"/"FCI error" alone when
// the call left no error record.
std::string CabinetErrorMessage(bool fci, const win::ERF& erf);

// Kind errors.
std::string CannotInitializeArchive(std::string_view archive);   // Cannot initialize archive "%s"!
std::string SourceStreamNotSupported(std::string_view kind);     // Source stream is not supported ("%s" archive)!
std::string CannotOpenFile(int error, std::string_view file);    // Cannot open file %d "%s"!
std::string FileDoesNotExist(std::string_view file);             // File "%s" does not exist!
std::string AddingNotSupported(std::string_view kind);           // Adding to archive is not supported ("%s" archive)!

// The text of a memory stream's pseudo file name being deleted.
inline constexpr const char* kUnexpectedStreamOperation = "Unexpected operation during decompression to memory";

}  // namespace nv
