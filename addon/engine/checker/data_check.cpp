/*
 * Prepares the engine's data folder before the checker loads: it makes the data folder and its
 * domains subfolder, then restores shipped files from the engine's RCDATA resources. MRGDataCheck
 * decides what is missing and calls RestoreFromResource for it. RestoreFromResource upper-cases
 * the resource name and keeps an existing file unless forced. When an existing file cannot be
 * removed, it tries a rename and otherwise leaves the new bytes in a .new sibling. The domain
 * database comes as a cabinet, which the caller's unpack callback expands and which is deleted
 * afterwards.
 */
#include "addon/engine/checker/data_check.h"

#include <sys/stat.h>

#include <exception>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/base/engine_resources.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "platform/text/char_case.h"

namespace fs = std::filesystem;

namespace mrg {
namespace {

// The folders are made readable by everyone and writable by their owner only: a folder
// every user may write would let one user plant database or settings files for another.
bool MakeFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    // mkdir makes only the last path component, so the parent must already exist. If mkdir fails
    // because the folder appeared meanwhile, the second check still accepts it.
    if (::mkdir(folder.c_str(), 0755) == 0 || fs::is_directory(folder, ec)) return true;
    LogError("MRGDataCheck cannot create folder " + folder.string());
    return false;
}

}  // namespace

bool RestoreFromResource(const fs::path& file, std::string_view name, bool force, const IResourceSource& resources) {
    try {
        LogInfo("Restore file test " + file.string());
        std::error_code ec;
        bool exists = fs::exists(file, ec);
        // An existing file stays as it is unless force is set, and the resource is not even looked
        // up, so a file the user edited survives.
        if (exists && !force) return true;
        std::string upper = win::UpperCase(name);
        // The lookup comes before any removal, so a missing resource leaves an existing file
        // untouched.
        auto bytes = resources.FindRcData(upper);
        if (!bytes) {
            LogWarning("Resource not found " + upper);
            return false;
        }
        LogInfo("Restoring file " + upper + " from resources");
        if (exists) {
            fs::remove(file, ec);
            if (fs::exists(file, ec)) {
                fs::path old = file;
                old += ".old";
                fs::rename(file, old, ec);
                fs::remove(old, ec);
            }
            if (fs::exists(file, ec)) {
                // The file cannot be replaced now: leave the new content beside it.
                fs::path next = file;
                next += ".new";
                fs::remove(next, ec);
                WriteFileReplacing(next, *bytes);
                LogWarning("Restore file " + file.string() + " is in use, new content left in " + next.string());
                return false;
            }
        }
        try {
            WriteFileReplacing(file, *bytes);
        } catch (const ECryptError&) {
            LogError("Cannot create file " + file.string());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        LogError("Unknown error in restore file " + file.string() + " " + std::string(name));
        return false;
    }
}

bool MRGDataCheck(const DataCheckSetup& setup) {
    const fs::path domains = setup.dataFolder / "domains";
    // Both folders are made even when the first download is queued. The && skips the domains
    // folder when the data folder cannot be made.
    bool folders = MakeFolder(setup.dataFolder) && MakeFolder(domains);
    if (setup.firstDownloadQueued || !folders) return false;
    std::error_code ec;
    if (!fs::exists(domains / "domains_000.dat", ec)) {
        if (!setup.resources || !setup.unpackCabinet) {
            LogWarning("MRGDataCheck no database and no way to restore it");
            return false;
        }
        const fs::path cabinet = domains / "domains.cab";
        // force rewrites any cabinet left from an earlier run. The cabinet is removed after
        // unpacking, whether or not unpacking succeeded.
        if (!RestoreFromResource(cabinet, "DOMAINS", true, *setup.resources)) return false;
        bool unpacked = setup.unpackCabinet(cabinet, domains);
        fs::remove(cabinet, ec);
        if (!unpacked) {
            LogError("MRGDataCheck cannot unpack " + cabinet.string());
            return false;
        }
    }
    // The classifier file is restored only when it is missing, and this result does not change the
    // return value.
    if (setup.resources) RestoreFromResource(setup.dataFolder / "wfilter.dat", "WFILTER", false, *setup.resources);
    return true;
}

}  // namespace mrg
