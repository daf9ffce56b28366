/*
 * Builds the user-facing error texts of the archive layer. The FDI and FCI codes are turned into
 * fixed texts, and cabinet failures are combined with the system's message. Each function only
 * formats its arguments into a string and keeps no state.
 */
#include "common/archive/archive_errors.h"

#include <cstdio>
#include <cstring>

namespace nv {

namespace {

// Joins module, function and reason as "Internal error in module "M": ", a line break, then
// "Function "F" - reason".
std::string InternalError(std::string_view module, std::string_view function, std::string_view reason) {
    std::string text = "Internal error in module \"";
    text.append(module).append("\": \nFunction \"").append(function).append("\" - ").append(reason);
    return text;
}

std::string Hex4(int value) {
    char buffer[16];
    // The value is masked to its low 16 bits before printing, so -1 gives "FFFF" and 0x12345 gives
    // "2345"; the result is always four upper-case digits.
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
    return buffer;
}

}  // namespace

std::string ArchivesInternalError(std::string_view function, std::string_view reason) {
    return InternalError("ArchivesClass", function, reason);
}

std::string CabInternalError(std::string_view function, std::string_view reason) {
    return InternalError("CabBKComps2", function, reason);
}

std::string FdiErrorText(int code) {
    static const char* const kTexts[] = {
        "No error",
        "Cabinet not found",
        "Cabinet file does not have the correct format",
        "Cabinet file has an unknown version number",
        "Cabinet file is corrupt",
        "Could not allocate enough memory",
        "Unknown compression type in a cabinet folder",
        "Failure decompressing data from a cabinet file",
        "Failure writing to target file",
        "Cabinets in a set do not have the same RESERVE sizes",
        "Cabinet returned on fdintNEXT_CABINET is incorrect",
        "FDI aborted",
    };
    // The table holds 12 texts for codes 0 to 11, and any other code, negative ones included,
    // falls back to the generic "FDI error".
    return code >= 0 && code <= 11 ? kTexts[code] : "FDI error";
}

std::string FciErrorText(int code) {
    static const char* const kTexts[] = {
        "No error",
        "Failure opening file to be stored in cabinet",
        "Failure reading file to be stored in cabinet",
        "Out of memory in FCI",
        "Could not create a temporary file",
        "Unknown compression type",
        "Could not create cabinet file",
        "Client requested abort",
        "Failure compressing data",
    };
    // Nine texts cover codes 0 to 8, and anything else becomes "FCI error".
    return code >= 0 && code <= 8 ? kTexts[code] : "FCI error";
}

std::string CabinetErrorMessage(bool fci, const win::ERF& erf) {
    // With fError unset the record holds no code worth showing, so only the generic name is
    // returned.
    if (!erf.fError) return fci ? "FCI error" : "FDI error";
    std::string text = fci ? FciErrorText(erf.erfOper) : FdiErrorText(erf.erfOper);
    text += " [0x" + Hex4(erf.erfOper) + "]";
    // erfType carries a system errno, and its strerror text follows only when it is nonzero; for
    // example, code 1 with errno 2 gives the code's text, " [0x0001].", a line break, the system
    // text and " [0x0002].".
    if (erf.erfType != 0) {
        text += ".\n";
        text += std::strerror(erf.erfType);
        text += " [0x" + Hex4(erf.erfType) + "].";
    }
    return text;
}

std::string CannotInitializeArchive(std::string_view archive) {
    return "Cannot initialize archive \"" + std::string(archive) + "\"!";
}

std::string SourceStreamNotSupported(std::string_view kind) {
    return "Source stream is not supported (\"" + std::string(kind) + "\" archive)!";
}

std::string CannotOpenFile(int error, std::string_view file) {
    // The numeric error comes before the quoted name, as in "Cannot open file 13 "a.cab"!".
    return "Cannot open file " + std::to_string(error) + " \"" + std::string(file) + "\"!";
}

std::string FileDoesNotExist(std::string_view file) { return "File \"" + std::string(file) + "\" does not exist!"; }

std::string AddingNotSupported(std::string_view kind) {
    return "Adding to archive is not supported (\"" + std::string(kind) + "\" archive)!";
}

}  // namespace nv
