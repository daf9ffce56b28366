/*
 * Reads resources out of program files, writes them to disk, and reads the version fields of
 * files. TFileResourceReader keeps one open module and a pointer to one entry inside it. Open
 * resolves the module name to a path, opens it with a short retry while access is denied, and
 * finds the entry. Read and SaveToFile then use that entry, so they need a successful Open first.
 * ResourceHostPath turns drive paths into host paths for Open, SaveToFile and TFileVersion alike.
 */
#include "common/sys/resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/drives/drives.h"
#include "platform/resource/version_info.h"

#include "common/log/log.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

// Open retries an access-denied module every 100 ms until 800 ms have passed, which makes about
// nine attempts, the last one at the deadline.
constexpr auto kAccessRetryEvery = std::chrono::milliseconds(100);
constexpr auto kAccessRetryFor = std::chrono::milliseconds(800);

// Only the shape is checked: an ASCII letter followed by a colon, so "c:x" and "Q:\x.exe" both
// count whether or not the drive exists.
bool IsDrivePath(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Where LoadLibrary would find a module of that name.
std::string ResolveModule(std::string_view moduleName) {
    // A drive path, or any path containing a slash, goes through ResourceHostPath. Host paths come
    // back unchanged, drive paths are mapped, and an unmapped drive gives an empty path, which
    // Open rejects.
    if (IsDrivePath(moduleName) || moduleName.find('/') != std::string_view::npos) {
        return ResourceHostPath(moduleName);
    }
    // A backslash without a drive letter marks a relative path. Only the separators change, so
    // "bin\x.dll" becomes "bin/x.dll" and is resolved against the working folder.
    if (moduleName.find('\\') != std::string_view::npos) {
        std::string relative(moduleName);
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        return relative;
    }
    // A bare name is looked up first among the loaded modules, then next to the running
    // executable. Failing both, it is returned unchanged and opened relative to the working
    // folder.
    fs::path loaded = win::ResourceModule::FindLoadedModule(moduleName);
    if (!loaded.empty()) return loaded.string();
    std::error_code ec;
    fs::path exeDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (!ec && fs::exists(exeDir / moduleName, ec)) return (exeDir / moduleName).string();
    return std::string(moduleName);
}

bool LooksExecutable(win::ResourceModule& module, const win::ResourceEntry& entry) {
    if (entry.size < 4) return false;
    // Reading a copy of the entry cut to 4 bytes fetches only the start of the resource instead of
    // all of it.
    win::ResourceEntry head = entry;
    head.size = 4;
    std::string bytes;
    if (!module.Read(head, bytes)) return false;
    // Matches the ELF magic or a "#!" script line. A resource shorter than 4 bytes, or one that
    // cannot be read, counts as not executable.
    return bytes == "\x7f" "ELF" || bytes.compare(0, 2, "#!") == 0;
}

}  // namespace

std::string ResourceHostPath(std::string_view fileName) {
    if (!IsDrivePath(fileName)) return std::string(fileName);
    auto host = win::DrivePathToHost(fileName);
    return host ? host->string() : std::string();
}

void TFileResourceReader::Close() {
    // entry_ points into module_, so it is cleared before the module is replaced.
    entry_ = nullptr;
    module_ = win::ResourceModule();
}

bool TFileResourceReader::Open(const win::ResourceId& resourceName, std::string_view moduleName,
                               const win::ResourceId& resourceType) {
    // Closing first means any failed Open leaves IsOpen false, and Read and SaveToFile then refuse
    // to work.
    Close();
    bool opened = false;
    std::string path;
    if (moduleName.empty()) {
        opened = module_.OpenSelf();
    } else {
        path = ResolveModule(moduleName);
        if (path.empty()) {
            LogError("TFileResourceReader.Open no drive for module=" + std::string(moduleName));
            return false;
        }
        // A module that is being written (by an update, an installer) refuses access for a
        // moment; wait for it as the loader would, but not for long.
        auto deadline = std::chrono::steady_clock::now() + kAccessRetryFor;
        while (true) {
            opened = module_.Open(path);
            // Only EACCES and EPERM are retried; any other error ends the loop at once.
            if (opened || (module_.Error() != EACCES && module_.Error() != EPERM)) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(kAccessRetryEvery);
        }
    }
    if (!opened) {
        LogError("TFileResourceReader.Open LoadLibrary module=" + std::string(moduleName) + " " +
                 module_.ErrorText());
        return false;
    }
    entry_ = module_.Find(resourceName, resourceType);
    if (entry_ == nullptr) {
        LogWarning("TFileResourceReader.Open FindResource name=" + resourceName.ToString() +
                   " type=" + resourceType.ToString() + " module=" + module_.Path().string() +
                   ": not found");
        return false;
    }
    return true;
}

bool TFileResourceReader::Read(std::string& out) {
    if (entry_ == nullptr) return false;
    if (!module_.Read(*entry_, out)) {
        LogError("TFileResourceReader.Read " + module_.ErrorText());
        return false;
    }
    return true;
}

bool TFileResourceReader::SaveToFile(const std::string& path) {
    if (entry_ == nullptr) {
        LogError("TFileResourceReader.SaveToFile no resource open, file=" + path);
        return false;
    }
    const fs::path target(ResourceHostPath(path));
    // A path ending in a separator, such as "dir/", has an empty file name and is refused before
    // anything is created.
    if (target.empty() || target.filename().empty()) {
        LogError("TFileResourceReader.SaveToFile bad file name " + path);
        return false;
    }
    mode_t mode = LooksExecutable(module_, *entry_) ? 0755 : 0644;
    struct stat old {};
    // An existing regular file keeps its permission bits, masked with 07777, so a 0440 file stays
    // 0440.
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file is placed in the target's folder so the rename below stays within one
    // filesystem. The leading dot and the six random characters keep its name apart from the
    // target. mkostemp fails when the folder does not exist, and then nothing is written.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        LogError("TFileResourceReader.SaveToFile cannot create a file next to " + path + ": " +
                 std::strerror(errno));
        return false;
    }
    bool ok = module_.CopyTo(*entry_, fd);
    // Each later step runs only while ok holds, so why keeps the reason for the first failure.
    // close runs in every case.
    std::string why = ok ? std::string() : module_.ErrorText();
    // mkostemp creates the file with mode 0600, so the chosen mode has to be set explicitly.
    if (ok && fchmod(fd, mode) != 0) {
        ok = false;
        why = std::string("fchmod: ") + std::strerror(errno);
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
        why = std::string("fsync: ") + std::strerror(errno);
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        why = std::string("close: ") + std::strerror(errno);
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        why = std::string("rename: ") + std::strerror(errno);
    }
    if (!ok) {
        // On any failure the temporary file is removed and the target is left as it was.
        unlink(temp.c_str());
        LogError("TFileResourceReader.SaveToFile file=" + path + " " + why);
        return false;
    }
    // Make the new name durable too: an installer that reports success after a crash must
    // not find the old file back.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is not reported, because the file is already in place.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool TFileVersion::Read(const std::string& fileName) {
    *this = TFileVersion();
    std::string host = ResourceHostPath(fileName);
    win::VersionInfo info;
    std::string error;
    if (host.empty() || !win::ReadFileVersionInfo(host, info, error)) {
        LogInfo("TFileVersion.Read file=" + fileName + " " + (host.empty() ? "no such drive" : error));
        return false;
    }
    ProductName = info.Value("ProductName");
    FileDescription = info.Value("FileDescription");
    CompanyName = info.Value("CompanyName");
    OriginalFilename = info.Value("OriginalFilename");
    FileVersion = info.Value("FileVersion");
    ProductVersion = info.Value("ProductVersion");
    InternalName = info.Value("InternalName");
    Comments = info.Value("Comments");
    Major = info.fileVersion[0];
    Minor = info.fileVersion[1];
    Release = info.fileVersion[2];
    Build = info.fileVersion[3];
    return true;
}

std::string TFileVersion::VersionText() const {
    return win::VersionNumberText({Major, Minor, Release, Build});
}

}  // namespace nv
