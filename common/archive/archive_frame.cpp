/*
 * Holds the default behaviour shared by every archive kind. Each base operation only runs the
 * checks that apply to it and reports the result. Reading operations verify the source, while
 * adding and deleting also require the kind to support writing. Errors are not kept here: they are
 * written into the owning TArchive's LastError, and the kind's name is looked up through the
 * registry by the owner's type.
 */
#include "common/archive/archive_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/archive/archive.h"
#include "common/archive/archive_errors.h"
#include "common/archive/archive_manager.h"

namespace nv {

void tArchiveFrame::ClearFileList() { fileList_.clear(); }

bool tArchiveFrame::GetFileList(std::vector<std::string>*) { return CheckSource(); }

bool tArchiveFrame::DecompressToDir(const std::string&, const std::string&, bool) { return CheckSource(); }

bool tArchiveFrame::DecompressFileToStream(const std::string&, TMemoryStream&) { return CheckSource(); }

bool tArchiveFrame::AddFile(const std::string& file, const std::string& nameInArchive) {
    // Routes through the virtual AddFiles, so a kind that overrides only AddFiles also handles
    // single files.
    return AddFiles({file}, {nameInArchive});
}

bool tArchiveFrame::AddFiles(const std::vector<std::string>&, const std::vector<std::string>&) {
    return CheckSource() && CheckAdding();
}

bool tArchiveFrame::DeleteFiles(const std::vector<std::string>&) { return CheckSource() && CheckAdding(); }

bool tArchiveFrame::CheckSource() {
    // A source stream takes precedence over the file name; when one is set, the file is not looked
    // at at all.
    if (owner_.SourceStream() != nullptr) {
        if (readSupported_) return true;
        SetError(SourceStreamNotSupported(KindName()));
        return false;
    }
    const std::string& file = owner_.FileName();
    std::error_code ec;
    // A name that is there but cannot be opened (a link loop, no access) is not "missing".
    if (file.empty() || !std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        SetError(FileDoesNotExist(file));
        return false;
    }
    // Opening and closing at once only proves the file is readable now. A dangling link passes the
    // existence test and fails here with its errno.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(CannotOpenFile(errno, file));
        return false;
    }
    ::close(fd);
    return true;
}

bool tArchiveFrame::CheckAdding() {
    if (addSupported_) return true;
    SetError(AddingNotSupported(KindName()));
    return false;
}

void tArchiveFrame::SetError(const std::string& text) { owner_.SetLastError(text); }

std::string tArchiveFrame::KindName() const {
    TArchiveKind kind;
    // A type that is not registered gives an empty name, so the message then shows empty quotes.
    return TArchiveManager::Instance().Find(owner_.ArchiveType(), &kind) ? kind.name : std::string();
}

}  // namespace nv
