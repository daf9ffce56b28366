// The archive facade: names an archive file, picks its kind from the extension and offers
// unpacking into a folder, listing, unpacking one member into memory, adding and deleting.
// Public operations never raise: they return false (or empty) and leave the reason in
// LastError(), which is empty after a successful call. One thread at a time per object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/archive/archive_frame.h"
#include "common/archive/memory_stream.h"

namespace nv {

class TArchive {
public:
    TArchive();
    // The kind comes from the file's extension (letter case ignored); an unknown or
    // unavailable kind leaves the archive without a kind object.
    explicit TArchive(const std::string& fileName);
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    const std::string& FileName() const { return fileName_; }
    // Sets the file name and picks the kind from its extension as the constructor does.
    void SetFileName(const std::string& fileName);
    bool SetArchiveType(int archiveType);
    int ArchiveType() const { return type_; }
    std::string ArchiveTypeName(int archiveType);
    bool ArchiveIsAvailable(int archiveType);

    // Reads the archive from memory instead of the file (the stream must outlive its use).
    void SetSourceStream(TMemoryStream* stream) { source_ = stream; }
    TMemoryStream* SourceStream() const { return source_; }

    // Unpacks every member (or the one named by filter, letter case ignored) under
    // targetDir, creating folders. adjustRights makes every unpacked file readable and
    // writable by every user.
    bool DecompressToDir(const std::string& targetDir, const std::string& filter = {}, bool adjustRights = false);
    bool GetFileList(std::vector<std::string>* names);
    std::vector<std::string> FileList();
    bool DecompressFileToStream(const std::string& member, TMemoryStream& stream);
    bool AddFile(const std::string& file, const std::string& nameInArchive);
    bool AddFiles(const std::vector<std::string>& files, const std::vector<std::string>& namesInArchive);
    bool DeleteFiles(const std::vector<std::string>& names);

    const std::string& LastError() const { return lastError_; }
    void SetLastError(const std::string& text) { lastError_ = text; }
    tArchiveFrame* Frame() const { return frame_.get(); }

private:
    template <typename Op>
    bool Run(const char* function, Op op);
    void PickKindFromExtension();

    std::string fileName_;
    int type_ = 0;
    std::unique_ptr<tArchiveFrame> frame_;
    TMemoryStream* source_ = nullptr;
    std::string lastError_;
};

}  // namespace nv
