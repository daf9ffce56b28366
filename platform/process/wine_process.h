// Wine processes: a Windows program that Wine runs is, to Linux, Wine's loader
// (/proc/<pid>/exe is wine64, wine or one of their preloaders); Wine writes the Windows
// command line ("C:\windows\system32\cmd.exe /c del x") over the process's arguments. These
// helpers give the Windows program's drive path, so that what the user is shown names the
// program rather than the loader. The command line is the process's own word: it names a
// program for people to read and never decides whether a process is trusted.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace win {

// True for the file names of Wine's loaders ("wine64", "wine", "wine64-preloader",
// "wine-preloader").
bool IsWineLoaderName(std::string_view fileName);

// The program of a Wine command line: a quoted first word, else the text up to the first
// ".exe" that ends a word, else the first word; nullopt unless it is a drive path ("C:\...").
// NULs (argument separators of /proc/<pid>/cmdline) count as blanks.
std::optional<std::string> WineProgramOfCommandLine(std::string_view commandLine);

// The Windows program a running Wine process runs; nullopt for any other process.
std::optional<std::string> WineProgramPath(pid_t pid);

}  // namespace win
