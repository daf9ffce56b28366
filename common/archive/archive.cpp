/*
 * Gives one interface over archive formats: a kind is chosen by file extension or type number from
 * TArchiveManager, and its factory builds the frame that does the work. Every operation goes
 * through Run, which fails when no frame exists and turns exceptions and false results into
 * lastError_ plus a log line.
 */
#include "common/archive/archive.h"

#include <exception>
#include <filesystem>

#include "common/archive/archive_errors.h"
#include "common/archive/archive_manager.h"
#include "common/log/log.h"

namespace nv {

namespace {
constexpr const char* kNotInitialized = "Archives Class is not initialized to specific type!";
constexpr const char* kUnknownType = "unknown value in parameter AArchiveType!";
}  // namespace

TArchive::TArchive() = default;

TArchive::TArchive(const std::string& fileName) { SetFileName(fileName); }

TArchive::~TArchive() = default;

void TArchive::SetFileName(const std::string& fileName) {
    fileName_ = fileName;
    PickKindFromExtension();
}

// frame_ and type_ are reset first, so an unknown or unavailable extension leaves the archive
// uninitialized (type 0), and later operations fail with kNotInitialized.
void TArchive::PickKindFromExtension() {
    frame_.reset();
    type_ = 0;
    TArchiveKind kind;
    if (!TArchiveManager::Instance().FindByExtension(std::filesystem::path(fileName_).extension().string(), &kind) ||
        !kind.available) {
        return;
    }
    try {
        frame_ = kind.factory(*this);
        // type_ is set only when the factory actually returned a frame.
        if (frame_) type_ = kind.id;
    } catch (const std::exception& e) {
        LogError(std::string("TArchive.Create ") + e.what());
        frame_.reset();
    }
}

// The new frame is built before replacing the old one, so a failure keeps the previous frame and
// type.
bool TArchive::SetArchiveType(int archiveType) {
    lastError_.clear();
    TArchiveKind kind;
    if (!TArchiveManager::Instance().Find(archiveType, &kind) || !kind.available) {
        lastError_ = ArchivesInternalError("SetArchiveType", "required ArchiveType is not available!");
        return false;
    }
    std::unique_ptr<tArchiveFrame> frame;
    try {
        frame = kind.factory(*this);
    } catch (const std::exception& e) {
        LogError(std::string("TArchive.SetArchiveType ") + e.what());
    }
    if (!frame) {
        lastError_ = ArchivesInternalError("SetArchiveType", "Create Instance of archive error!");
        return false;
    }
    frame_ = std::move(frame);
    type_ = archiveType;
    return true;
}

// The name is returned even for a kind that is not available; only an unknown type gives an empty
// string and an error.
std::string TArchive::ArchiveTypeName(int archiveType) {
    lastError_.clear();
    TArchiveKind kind;
    if (!TArchiveManager::Instance().Find(archiveType, &kind)) {
        lastError_ = ArchivesInternalError("ArchiveTypeName", kUnknownType);
        return {};
    }
    return kind.name;
}

bool TArchive::ArchiveIsAvailable(int archiveType) {
    lastError_.clear();
    TArchiveKind kind;
    if (!TArchiveManager::Instance().Find(archiveType, &kind)) {
        lastError_ = ArchivesInternalError("ArchiveIsAvailable", kUnknownType);
        return false;
    }
    return kind.available;
}

// op may set lastError_ itself, as DecompressToDir does, and that text is kept. The generic text
// is used only when op returned false without one.
template <typename Op>
bool TArchive::Run(const char* function, Op op) {
    lastError_.clear();
    if (!frame_) {
        lastError_ = ArchivesInternalError(function, kNotInitialized);
        return false;
    }
    bool ok = false;
    try {
        ok = op();
    } catch (const std::exception& e) {
        lastError_ = e.what();
        ok = false;
    }
    if (!ok) {
        if (lastError_.empty()) lastError_ = ArchivesInternalError(function, "operation failed!");
        LogWarning(std::string("TArchive.") + function + " \"" + fileName_ + "\": " + lastError_);
    }
    return ok;
}

bool TArchive::DecompressToDir(const std::string& targetDir, const std::string& filter, bool adjustRights) {
    return Run("DecompressToDir", [&] {
        if (targetDir.empty()) {
            lastError_ = ArchivesInternalError("DecompressToDir", "parameter TargetDit (string) is empty!");
            return false;
        }
        return frame_->DecompressToDir(targetDir, filter, adjustRights);
    });
}

bool TArchive::GetFileList(std::vector<std::string>* names) {
    // The list is cleared before Run, so the caller gets an empty list even when the archive is
    // uninitialized.
    names->clear();
    return Run("GetFileList", [&] { return frame_->GetFileList(names); });
}

// The success flag is dropped: an empty result cannot be told from an empty archive except through
// lastError_.
std::vector<std::string> TArchive::FileList() {
    std::vector<std::string> names;
    GetFileList(&names);
    return names;
}

bool TArchive::DecompressFileToStream(const std::string& member, TMemoryStream& stream) {
    return Run("DecompressFileToStream", [&] { return frame_->DecompressFileToStream(member, stream); });
}

bool TArchive::AddFile(const std::string& file, const std::string& nameInArchive) {
    return Run("AddFile", [&] { return frame_->AddFile(file, nameInArchive); });
}

bool TArchive::AddFiles(const std::vector<std::string>& files, const std::vector<std::string>& namesInArchive) {
    return Run("AddFiles", [&] { return frame_->AddFiles(files, namesInArchive); });
}

bool TArchive::DeleteFiles(const std::vector<std::string>& names) {
    return Run("DeleteFiles", [&] { return frame_->DeleteFiles(names); });
}

}  // namespace nv
