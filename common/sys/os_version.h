// The operating-system code the programs classify Windows by, once per process.
#pragma once

#include <string>

namespace nv {

enum OsCodes { kOsW95 = 0, kOsW98 = 1, kOsWME = 2, kOsNT35 = 3, kOsNT40 = 4, kOsW2K = 5, kOsWXP = 6,
               kOsWXPSP2 = 7, kOsWS03 = 8, kOsVista = 9 };

int OsCode();                      // read once per process
int ClassifyOs();                  // reads the version again (tests)
const char* OsCodeName(int code);  // "W95" ... "VISTA"
bool IsNT();
// IsWow64Process: this machine runs 64-bit programs natively, so false for every process.
bool IsWow64(int pid);

}  // namespace nv
