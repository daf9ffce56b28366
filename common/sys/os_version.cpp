/*
 * Sorts the record from win::GetVersionEx into one OsCodes value, keeps it for the process and
 * names codes as strings. The NT family is split by major, minor and product type; the 9x family
 * is split by minor.
 */
#include "common/sys/os_version.h"

#include "platform/process/process.h"

namespace nv {

int ClassifyOs() {
    auto v = win::GetVersionEx();
    if (!v) return kOsWXP;  // a failing call counts as XP
    if (v->platformId == 2) {  // NT
        if (v->major > 5) return kOsVista;
        if (v->major == 5 && v->minor == 0) return kOsW2K;
        // 5.1 or 5.2 with product type 1 gives WXP, and 5.2 with any other type gives WS03. NT35
        // and WXPSP2 are never returned here.
        if (v->major == 5) return v->productType == 1 ? kOsWXP : kOsWS03;
        return kOsNT40;
    }
    if (v->platformId == 1) {  // Windows 9x
        if (v->major == 4 && v->minor == 10) return kOsW98;
        if (v->major == 4 && v->minor == 90) return kOsWME;
        return kOsW95;
    }
    return kOsW95;
}

int OsCode() {
    // ClassifyOs runs only on the first call; later calls return the stored code.
    static const int code = ClassifyOs();
    return code;
}

const char* OsCodeName(int code) {
    static const char* const names[] = {"W95", "W98", "WME", "NT35", "NT40", "W2K", "WXP", "WXPSP2", "WS03", "VISTA"};
    // Codes outside 0 to 9 give an empty string.
    return code >= 0 && code <= 9 ? names[code] : "";
}

bool IsNT() { return OsCode() >= kOsNT35; }

bool IsWow64(int) { return false; }

}  // namespace nv
