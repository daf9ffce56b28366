// FindResource and its companions: the resources of an executable or shared library, read
// from its file on disk (any ELF file, not only the running one). A module keeps the file
// open, so the resources stay readable while the file is replaced on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resource/elf_resources.h"
#include "platform/resource/resource_id.h"

namespace win {

class ResourceModule {
public:
    ResourceModule();
    ~ResourceModule();
    ResourceModule(ResourceModule&&) noexcept;
    ResourceModule& operator=(ResourceModule&&) noexcept;

    // Opens an ELF file and reads its resource table. False, with Error() and ErrorText()
    // set, when the file cannot be opened (errno of open), is not a regular file or not ELF
    // (ENOEXEC), or its tables are damaged (EBADMSG). A file without resources opens fine.
    bool Open(const std::filesystem::path& file);
    // The running executable.
    bool OpenSelf();
    // The executable or shared library that holds this address (a function or a variable
    // of the module), as GetModuleHandle of one's own module.
    bool OpenModuleOf(const void* address);

    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }
    int Error() const { return error_; }
    const std::string& ErrorText() const { return errorText_; }

    const std::vector<ResourceEntry>& Entries() const { return entries_; }
    // The first resource of that name and type; nullptr when there is none.
    const ResourceEntry* Find(const ResourceId& name, const ResourceId& type) const;

    bool Read(const ResourceEntry& entry, std::string& out);
    bool Read(const ResourceEntry& entry, std::vector<uint8_t>& out);
    // Writes the resource's bytes to an open file descriptor, from its current position.
    bool CopyTo(const ResourceEntry& entry, int fd);

    // A loaded module (the executable or a shared library of this process) whose file name,
    // without its folder, equals fileName ignoring ASCII letter case; empty when none.
    static std::filesystem::path FindLoadedModule(std::string_view fileName);

private:
    class FileSource;
    bool SetError(int error, std::string text);

    std::unique_ptr<FileSource> file_;
    std::filesystem::path path_;
    std::vector<ResourceEntry> entries_;
    int error_ = 0;
    std::string errorText_;
};

}  // namespace win
