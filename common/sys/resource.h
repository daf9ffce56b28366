// Resources and version information of our program files: copying an embedded resource to
// a file (the center installs the service, the tray and the definitions this way; the
// service writes its driver) and reading the version fields of any file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/resource/resource_id.h"
#include "platform/resource/resource_module.h"

namespace nv {

class TFileResourceReader {
public:
    // Finds the resource in a module. Without a module name: the own executable. With one:
    // a drive path ("C:\Program Files\Norvane\Norvane.exe"), a host path, or a bare file
    // name, looked up as LoadLibrary does among the loaded modules, then in the folder of the
    // executable, then in the working folder. While the module's file is access-denied the
    // open is retried every 100 ms for up to 800 ms.
    bool Open(const win::ResourceId& resourceName, std::string_view moduleName = {},
              const win::ResourceId& resourceType = win::RT_RCDATA);
    // Writes the whole resource to the path, replacing a file of that name: a temporary file
    // in the same folder is written and renamed over it, so the path never holds a partial
    // file. Executables (ELF or "#!") get mode 0755, other files 0644; a replaced file keeps
    // its mode.
    bool SaveToFile(const std::string& path);
    // The whole resource in memory.
    bool Read(std::string& out);

    bool IsOpen() const { return entry_ != nullptr; }
    uint64_t Size() const { return entry_ != nullptr ? entry_->size : 0; }
    void Close();

private:
    win::ResourceModule module_;
    const win::ResourceEntry* entry_ = nullptr;  // points into module_
};

// The version information of a file (its VS_VERSION_INFO resource). A file that cannot be
// read or carries no version resource gives empty texts and version 0.0.0.0.
class TFileVersion {
public:
    TFileVersion() = default;
    explicit TFileVersion(const std::string& fileName) { Read(fileName); }

    // fileName: a drive path or a host path. True when version information was found.
    bool Read(const std::string& fileName);

    std::string ProductName;
    std::string FileDescription;
    std::string CompanyName;
    std::string OriginalFilename;
    std::string FileVersion;
    std::string ProductVersion;
    std::string InternalName;
    std::string Comments;
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;

    // The 4-part file version, "1.0.0.50".
    std::string VersionText() const;
};

// A drive path ("C:\...") becomes the host path below the drive's folder; any other text is
// taken as a host path. Empty when a drive path names no drive.
std::string ResourceHostPath(std::string_view fileName);

}  // namespace nv
