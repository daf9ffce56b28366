// The logging module every program writes through: three levels of diagnostic messages,
// the communication log and error reports. Logging is off unless the log viewer's key
// "SOFTWARE\KW" exists (HKCU first, then HKLM); see log.cpp for where messages go.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace nv {

void LogInfo(std::string_view text);     // level 0
void LogWarning(std::string_view text);  // level 1
void LogError(std::string_view text);    // level 2
void LogMessage(int level, std::string_view text);

// Communication log entry. kind: 0 plain, 1 warning, 2 error; level: 2 detail, 3 debug.
void LogUser(int level, int kind, std::string_view source, std::string_view text);

// Error report: always a level-2 message "Report Error: " + text, plus the ".err" file when
// error reports are switched on.
void ReportError(int kind, std::string_view text, std::string_view source = {});

// The text of a caught exception for a log line ("unknown exception" when it is no
// std::exception).
std::string ExceptionText(const std::exception_ptr& error);

}  // namespace nv
