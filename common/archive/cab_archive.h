// The cabinet kind (id 1, "CAB") of the archive facade.
#pragma once

#include <string>

#include "common/archive/archive_frame.h"
#include "common/archive/bk_cab_reader.h"
#include "common/archive/bk_cab_writer.h"

namespace nv {

class tCABArchive : public tArchiveFrame {
public:
    explicit tCABArchive(TArchive& owner);

    bool GetFileList(std::vector<std::string>* names) override;
    bool DecompressToDir(const std::string& targetDir, const std::string& filter, bool adjustRights) override;
    bool DecompressFileToStream(const std::string& member, TMemoryStream& stream) override;
    bool AddFiles(const std::vector<std::string>& files, const std::vector<std::string>& namesInArchive) override;
    bool DeleteFiles(const std::vector<std::string>& names) override;

    TBKCabReader& Reader() { return reader_; }
    TBKCabWriter& Writer() { return writer_; }

private:
    // The name the reader opens: the archive file or the source stream's pseudo name.
    bool OpenSource(std::string* name, std::unique_ptr<class TStreamRegistration>* registration);
    bool Unpack(const std::string& targetDir);
    // Writes the archive anew from its members minus `remove`, plus `files`.
    bool Rebuild(const std::vector<std::string>& files, const std::vector<std::string>& names,
                 const std::vector<std::string>& remove);

    TBKCabReader reader_;
    TBKCabWriter writer_;
    std::string filter_;          // single-member extraction: the member's name
    std::string targetOverride_;  // and where it goes instead of the target folder
    bool filterMatched_ = false;
};

}  // namespace nv
