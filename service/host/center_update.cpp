#include "service/host/center_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "common/archive/archive.h"
#include "common/defs/def_file.h"
#include "common/defs/safe_list.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sign/built_in_key.h"
#include "common/sys/process_utils.h"
#include "common/sys/resource.h"
#include "common/version/version_text.h"
#include "platform/drives/drives.h"
#include "platform/process/root_only_file.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

bool IsPackageName(const std::string& name) {
    if (name.size() <= 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".cab";
}

// The package names of the update folder, in name order. Links and other odd entries are
// kept, so that their refusal is logged when they are read.
std::vector<fs::path> PackagesIn(const fs::path& updateFolder) {
    std::vector<fs::path> packages;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(updateFolder, ec)) {
        if (!fs::is_directory(entry.symlink_status(ec)) && IsPackageName(entry.path().filename().string()))
            packages.push_back(entry.path());
    }
    std::sort(packages.begin(), packages.end());
    return packages;
}

// A member of a package whose signature holds, unpacked from the verified bytes in memory;
// nullopt when the package is refused or does not hold it (the other kind of package).
std::optional<std::string> MemberOfSignedPackage(const fs::path& package, const char* member) {
    std::optional<std::string> bytes = sign::ReadSignedFile(package.string());
    if (!bytes) return std::nullopt;
    TMemoryStream source(*bytes);
    TArchive archive(package.string());
    archive.SetSourceStream(&source);
    TMemoryStream content;
    if (!archive.DecompressFileToStream(member, content)) {
        LogInfo("MHCServiceC " + package.string() + " holds no " + member + ": " + archive.LastError());
        return std::nullopt;
    }
    return content.ToString();
}

std::optional<std::string> CenterFromPackage(const fs::path& package) { return MemberOfSignedPackage(package, kCenterExe); }

using Version = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;
Version FileVersionOf(const fs::path& file) {
    TFileVersion version(file.string());
    return {version.Major, version.Minor, version.Release, version.Build};
}

// What WriteOver returns when the program is older than the installed one (no errno is < 0).
constexpr int kOlderThanInstalled = -1;

// Writes the program beside the destination and renames it over it, so the destination is
// never half-written; mode 0755, owned by the service (root). A program older than the one
// installed is not put in place. Returns 0, kOlderThanInstalled or the errno of the failure.
int WriteOver(const std::string& program, const fs::path& destination) {
    std::string temp = (destination.parent_path() / (destination.filename().string() + ".XXXXXX")).string();
    int out = mkstemp(temp.data());
    if (out < 0) return errno;
    int error = 0;
    for (size_t done = 0; error == 0 && done < program.size();) {
        ssize_t w = write(out, program.data() + done, program.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) error = errno;
        else done += static_cast<size_t>(w);
    }
    if (error == 0 && fchmod(out, 0755) != 0) error = errno;
    if (error == 0 && fsync(out) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    // The version is read from our own copy in the root-only program folder.
    if (error == 0 && fs::exists(destination) && FileVersionOf(temp) < FileVersionOf(destination)) {
        LogError("MHCServiceC.DoUpdate REFUSED the package's " + std::string(kCenterExe) +
                 " is older than the installed one");
        error = kOlderThanInstalled;
    }
    if (error == 0 && rename(temp.c_str(), destination.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp.c_str());
    return error;
}

void RemoveUpdateFile(const fs::path& file) {
    if (unlink(file.c_str()) != 0 && errno != ENOENT)
        LogWarning("MHCServiceC.DoUpdate cannot delete " + file.string() + ": " + std::strerror(errno));
}

// The version of definitions that load; nullopt when they do not.
std::optional<std::string> DefinitionVersionOf(const std::string& bytes) {
    TSafeList list;
    if (!list.LoadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, false)) return std::nullopt;
    return list.Version();
}

}  // namespace

bool InstallWaitingDefinitions(const std::string& programFolder) {
    try {
        auto destination = win::DrivePathToHost(programFolder + kSystemDataFile);
        auto updateFolder = win::DrivePathToHost(programFolder + kUpdateFolder);
        if (!destination || !updateFolder) return false;
        bool installed = false;
        for (const fs::path& package : PackagesIn(*updateFolder)) {
            std::optional<std::string> definitions = MemberOfSignedPackage(package, kSystemDataFile);
            if (!definitions) continue;
            std::optional<std::string> version = DefinitionVersionOf(*definitions);
            TSafeList current;
            const std::string currentVersion = current.LoadFromFile(destination->string(), false) ? current.Version() : "";
            if (!version || !IsNewer(currentVersion, *version)) {
                LogError("MHCServiceC.InstallDefinitions REFUSED " + package.string() + ": " +
                         (version ? *version + " is not newer than " + currentVersion : "the definitions do not load"));
                continue;
            }
            WriteFileAtomically(destination->string(), *definitions);
            LogInfo("MHCServiceC.InstallDefinitions " + *version + " from " + package.string());
            RemoveUpdateFile(package);
            RemoveUpdateFile(package.string() + sign::kSignatureSuffix);
            installed = true;
        }
        return installed;
    } catch (const std::exception& e) {
        LogError(std::string("MHCServiceC.InstallDefinitions EXCEPTION ") + e.what());
        return false;
    }
}

UpdateResult DoUpdate(const std::string& programFolder) {
    try {
        const std::string source = programFolder + kUpdateFolder + kCenterExe;
        const std::string destination = programFolder + kCenterExe;
        auto sourceHost = win::DrivePathToHost(source);
        auto destinationHost = win::DrivePathToHost(destination);
        if (!sourceHost || !destinationHost) return UpdateResult::NoUpdate;
        const fs::path updateFolder = sourceHost->parent_path();
        std::error_code ec;
        if (PackagesIn(updateFolder).empty() && !fs::exists(fs::symlink_status(*sourceHost, ec))) return UpdateResult::NoUpdate;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        // The new center is written and started from the program folder: that folder must be
        // root's alone, or the program could be swapped between the write and the start.
        if (std::string problem = win::RootOnlyFolderProblem(destinationHost->parent_path()); !problem.empty()) {
            LogError("MHCServiceC.DoUpdate REFUSED " + destination + ": " + problem);
            return UpdateResult::Refused;
        }
        std::optional<std::string> program;
        fs::path package;
        // Listed again: the center may have finished writing while we waited.
        for (const fs::path& candidate : PackagesIn(updateFolder)) {
            program = CenterFromPackage(candidate);
            if (program) {
                package = candidate;
                break;
            }
        }
        if (!program) {
            LogError("MHCServiceC.DoUpdate REFUSED " + source + ": no package in " + kUpdateFolder +
                     " with a good signature holds " + kCenterExe);
            return UpdateResult::Refused;
        }
        int error = WriteOver(*program, *destinationHost);
        if (error > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            error = WriteOver(*program, *destinationHost);
        }
        if (error == kOlderThanInstalled) return UpdateResult::Refused;
        if (error != 0) {
            LogError("MHCServiceC.DoUpdate COPY FAILED " + std::to_string(error) + " (" + std::strerror(error) + ")");
            return UpdateResult::CopyFailed;
        }
        // Applied once: the package goes, or every service start would apply it again.
        RemoveUpdateFile(*sourceHost);
        RemoveUpdateFile(package);
        RemoveUpdateFile(package.string() + sign::kSignatureSuffix);
        TProcess center;
        if (!center.Launch(destination, "/update")) LogError("MHCServiceC.DoUpdate cannot start " + destination);
        return UpdateResult::Applied;
    } catch (const std::exception& e) {
        LogError(std::string("MHCServiceC.DoUpdate EXCEPTION ") + e.what());
        return UpdateResult::CopyFailed;
    }
}

}  // namespace nv
