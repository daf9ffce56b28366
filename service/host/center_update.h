// DoUpdate: the service puts a new control center in place. The center downloads the
// application package (a cabinet holding "Norvane.exe") and its signature (the package's
// name + ".sig") into "Update\" of the program folder, unpacks it there and signals the
// service. The service runs as root and "Update\" is writable by users, so it never takes
// the unpacked "Update\Norvane.exe": it reads each package of "Update\" once into memory,
// verifies its signature with the built-in key (common/sign), unpacks "Norvane.exe" from
// those very bytes and writes them over "Norvane.exe", then starts that with "/update".
// A program older than the installed one is refused, so that an old signed package kept
// by a user cannot bring back an old version. A refused or failed update stays in
// "Update\" and is tried again at the next update event or service start.
#pragma once

#include <string>

namespace nv {

enum class UpdateResult {
    NoUpdate,    // "Update\" holds neither a package nor "Norvane.exe"
    Applied,     // written, the package and the unpacked copy deleted, the new center started
    Refused,     // no package with a good signature holds a new enough "Norvane.exe", or the
                 // program folder is not root's alone: left in place, logged
    CopyFailed,  // writing the program failed twice: left in place, logged
};

// Definitions that a center could not put in place itself (the program folder is root's)
// wait in "Update\" as a signed package holding "BIN_NVDATA.HCF". Each package whose
// signature holds and whose definitions load and are newer than the installed ones is put in
// place in one step (mode 0644) and deleted with its signature; an older one is refused, so
// that an old signed package cannot bring back old definitions. True when new definitions
// were installed. programFolder: a drive path with a trailing backslash.
bool InstallWaitingDefinitions(const std::string& programFolder);

// programFolder: a drive path with a trailing backslash. Waits 500 ms before the copy (the
// center may still be closing the file) and 2000 ms before its one retry.
UpdateResult DoUpdate(const std::string& programFolder);

}  // namespace nv
