#include "service/host/center_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sys/process_utils.h"
#include "platform/drives/drives.h"
#include "platform/process/root_only_file.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

// Copies the open source over the destination: a new file beside it, renamed over it, so
// the destination is never half-written. Mode 0755, owned by the service (root). Returns 0
// or the errno of the failure.
int CopyOver(int source, const fs::path& destination) {
    std::string temp = (destination.parent_path() / (destination.filename().string() + ".XXXXXX")).string();
    int out = mkstemp(temp.data());
    if (out < 0) return errno;
    int error = 0;
    char buffer[65536];
    off_t offset = 0;
    while (error == 0) {
        ssize_t n = pread(source, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        offset += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = errno;
                break;
            }
            done += w;
        }
    }
    if (error == 0 && fchmod(out, 0755) != 0) error = errno;
    if (error == 0 && fsync(out) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), destination.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp.c_str());
    return error;
}

}  // namespace

UpdateResult DoUpdate(const std::string& programFolder) {
    try {
        const std::string source = programFolder + kUpdateFolder + kCenterExe;
        const std::string destination = programFolder + kCenterExe;
        auto sourceHost = win::DrivePathToHost(source);
        auto destinationHost = win::DrivePathToHost(destination);
        std::error_code ec;
        if (!sourceHost || !destinationHost || !fs::exists(*sourceHost, ec)) return UpdateResult::NoUpdate;
        // Windows clears the read-only attributes here; a file mode does not stop root, and
        // the source's mode is part of what is checked below, so nothing is changed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        std::string why;
        win::UniqueFd input = win::OpenRootOnlyFile(*sourceHost, why);
        if (!input.IsOpen()) {
            LogError("MHCServiceC.DoUpdate REFUSED " + source + ": " + why);
            return UpdateResult::Refused;
        }
        // The new center is written and started from the program folder: that folder must be
        // root's alone as well, or the program could be swapped between the copy and the start.
        if (std::string problem = win::RootOnlyFolderProblem(destinationHost->parent_path()); !problem.empty()) {
            LogError("MHCServiceC.DoUpdate REFUSED " + destination + ": " + problem);
            return UpdateResult::Refused;
        }
        int error = CopyOver(input.Get(), *destinationHost);
        if (error != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            error = CopyOver(input.Get(), *destinationHost);
        }
        if (error != 0) {
            LogError("MHCServiceC.DoUpdate COPY FAILED " + std::to_string(error) + " (" + std::strerror(error) + ")");
            return UpdateResult::CopyFailed;
        }
        if (unlink(sourceHost->c_str()) != 0) {
            LogWarning("MHCServiceC.DoUpdate cannot delete " + source + ": " + std::strerror(errno));
        }
        TProcess center;
        if (!center.Launch(destination, "/update")) LogError("MHCServiceC.DoUpdate cannot start " + destination);
        return UpdateResult::Applied;
    } catch (const std::exception& e) {
        LogError(std::string("MHCServiceC.DoUpdate EXCEPTION ") + e.what());
        return UpdateResult::CopyFailed;
    }
}

}  // namespace nv
