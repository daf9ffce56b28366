// The engine's way into the shared logging module. Every engine line goes through here so
// that tests can watch the exact texts the engine writes (SetLogTap) without a logger of
// their own; the lines themselves always go to nv::LogInfo/LogWarning/LogError.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mrg {

enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

void Log(LogLevel level, std::string_view text);
inline void LogInfo(std::string_view text) { Log(LogLevel::Info, text); }
inline void LogWarning(std::string_view text) { Log(LogLevel::Warning, text); }
inline void LogError(std::string_view text) { Log(LogLevel::Error, text); }

// Whether a line goes anywhere: logging is on in this process, or a tap watches. Code on a
// hot path builds the text of a line only when this is true, e.g.
//   if (LogEnabled()) LogInfo("... cats=" + CategoryNames(mask));
// Lines of constant text need no test: Log costs little when logging is off.
bool LogEnabled();

// Observer of every engine log line (tests); an empty function removes it. The tap is
// guarded by its own mutex and called under it, so it must not log itself.
using LogTap = std::function<void(LogLevel, std::string_view)>;
void SetLogTap(LogTap tap);

}  // namespace mrg
