// The base of one archive kind. Its operations check the preconditions shared by every
// kind; a kind overrides them, calls the base first and does the work.
#pragma once

#include <string>
#include <vector>

#include "common/archive/memory_stream.h"

namespace nv {

class TArchive;

class tArchiveFrame {
public:
    explicit tArchiveFrame(TArchive& owner) : owner_(owner) {}
    virtual ~tArchiveFrame() = default;
    tArchiveFrame(const tArchiveFrame&) = delete;
    tArchiveFrame& operator=(const tArchiveFrame&) = delete;

    bool Ready() const { return ready_; }
    bool ReadingSupported() const { return readSupported_; }  // reading from a source stream
    bool AddingSupported() const { return addSupported_; }
    const std::vector<std::string>& FileList() const { return fileList_; }

    // In slot order.
    virtual void ClearFileList();
    virtual bool GetFileList(std::vector<std::string>* names);
    virtual bool DecompressToDir(const std::string& targetDir, const std::string& filter, bool adjustRights);
    virtual bool DecompressFileToStream(const std::string& member, TMemoryStream& stream);
    virtual bool AddFile(const std::string& file, const std::string& nameInArchive);
    virtual bool AddFiles(const std::vector<std::string>& files, const std::vector<std::string>& namesInArchive);
    virtual bool DeleteFiles(const std::vector<std::string>& names);

protected:
    // The archive file exists and opens for reading, or a source stream is given and
    // supported; on failure the error text is stored and false returned.
    bool CheckSource();
    bool CheckAdding();
    void SetError(const std::string& text);
    std::string KindName() const;

    TArchive& owner_;
    bool ready_ = false;
    bool readSupported_ = false;
    bool addSupported_ = false;
    std::vector<std::string> fileList_;
};

}  // namespace nv
