// DoUpdate: the service puts a new control center in place. The center downloads it to
// "Update\Norvane.exe" of the program folder and signals the service; the service copies it
// over "Norvane.exe" and starts that with "/update". The service runs as root, so it takes
// the new program only when no user but root could have written it
// (platform/process/root_only_file.h); a refused or failed update stays in "Update\" and is
// tried again at the next update event or service start.
#pragma once

#include <string>

namespace nv {

enum class UpdateResult {
    NoUpdate,    // "Update\Norvane.exe" does not exist
    Applied,     // copied, the source deleted, the new center started
    Refused,     // a user other than root could have written it: left in place, logged
    CopyFailed,  // the copy failed twice: left in place, logged
};

// programFolder: a drive path with a trailing backslash. Waits 500 ms before the copy (the
// center may still be closing the file) and 2000 ms before its one retry.
UpdateResult DoUpdate(const std::string& programFolder);

}  // namespace nv
