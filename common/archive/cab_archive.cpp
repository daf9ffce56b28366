/*
 * Implements the cabinet kind of the archive facade on top of the cabinet reader and writer. Each
 * read operation first resolves a source name through OpenSource and checks that it is a cabinet;
 * that name is either the archive file or the pseudo name of a registered source stream. Unpack
 * runs the reader's extraction with a callback that uses filter_ and targetOverride_ to pick one
 * member and optionally redirect it, so DecompressToDir and DecompressFileToStream set those
 * fields before calling it. Adding and deleting both go through Rebuild, which unpacks the old
 * members into a scratch folder, writes a new cabinet beside the archive and renames it over the
 * original.
 */
#include "common/archive/cab_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/archive/archive.h"
#include "common/archive/archive_errors.h"
#include "common/archive/stream_man.h"
#include "common/defs/hash32.h"
#include "common/log/log.h"

namespace nv {

namespace fs = std::filesystem;

namespace {

// Member names compare with "\" and "/" alike and letter case ignored.
std::string MemberKey(std::string_view name) {
    // Lowercases first, then turns "/" into "\", so "Sub/B.TXT" and "sub\b.txt" both give the key
    // "sub\b.txt".
    std::string key = AnsiLowerCase(name);
    std::replace(key.begin(), key.end(), '/', '\\');
    return key;
}

// A scratch folder removed with this object.
class ScratchDir {
public:
    // mkdtemp replaces the trailing X characters of the pattern in place, which is why
    // pattern.data() is passed and the changed string becomes path_; a failure is raised as an FCI
    // temporary-file error carrying errno.
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "nvcab.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            win::ERF erf;
            erf.Set(win::FCIERR_TEMP_FILE, errno, "mkdtemp");
            throw EBKCabinet(CabinetErrorMessage(true, erf), erf.erfOper);
        }
        path_ = pattern;
    }
    // Removal errors go into ec instead of being thrown, because a destructor may run while
    // another exception is already propagating.
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copying is deleted so that exactly one object removes the folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

tCABArchive::tCABArchive(TArchive& owner) : tArchiveFrame(owner) {
    ready_ = true;
    readSupported_ = true;
    addSupported_ = true;
}

// With a source stream, the stream is registered and the registration is handed back through
// registration, so the pseudo name stays valid only while the caller keeps that pointer alive
// until reading is done; otherwise the archive's file name is used.
bool tCABArchive::OpenSource(std::string* name, std::unique_ptr<TStreamRegistration>* registration) {
    if (owner_.SourceStream() != nullptr) {
        *registration = std::make_unique<TStreamRegistration>(*owner_.SourceStream());
        *name = (*registration)->Name();
    } else {
        *name = owner_.FileName();
    }
    // A source that is not a cabinet is logged with the reader's detail, but the caller only gets
    // the generic initialization error naming the archive file, even when the source is a stream.
    if (!reader_.IsCabinet(*name)) {
        LogWarning("tCABArchive: not a readable cabinet \"" + owner_.FileName() + "\": " + reader_.LastError().detail);
        SetError(CannotInitializeArchive(owner_.FileName()));
        return false;
    }
    return true;
}

bool tCABArchive::GetFileList(std::vector<std::string>* names) {
    // The base checks run first; the cached list is then emptied and filled anew in the order the
    // reader reports members.
    if (!tArchiveFrame::GetFileList(names)) return false;
    ClearFileList();
    std::string source;
    std::unique_ptr<TStreamRegistration> registration;
    if (!OpenSource(&source, &registration)) return false;
    // Every member name is appended and enumeration is never stopped early.
    reader_.EnumerateFiles(source, [&](const TBKCabFileInfo& info) {
        fileList_.push_back(info.Name);
        return TBKCabAction::Continue;
    });
    *names = fileList_;
    return true;
}

bool tCABArchive::Unpack(const std::string& targetDir) {
    std::string source;
    std::unique_ptr<TStreamRegistration> registration;
    if (!OpenSource(&source, &registration)) return false;
    // Reset on every call so that a match from an earlier call cannot hide a missing member.
    filterMatched_ = false;
    // The wanted key is computed once; with an empty filter the callback passes every member
    // through to its own place.
    const std::string wanted = MemberKey(filter_);
    reader_.ExtractFiles(source, targetDir, [&](const TBKCabFileInfo& info, std::string& target) {
        if (filter_.empty()) return TBKCabAction::Continue;
        // Members with a different key are skipped; for the match, targetOverride_ (set only for
        // stream extraction, to the target stream's pseudo name) replaces the reader's chosen
        // path.
        if (MemberKey(info.Name) != wanted) return TBKCabAction::Skip;
        filterMatched_ = true;
        if (!targetOverride_.empty()) target = targetOverride_;
        return TBKCabAction::Continue;
    });
    // The operation named in the error follows targetOverride_, which only DecompressFileToStream
    // sets.
    if (!filter_.empty() && !filterMatched_) {
        // Finding nothing to unpack is a failure, not an empty success.
        SetError(ArchivesInternalError(targetOverride_.empty() ? "DecompressToDir" : "DecompressFileToStream",
                                       "file \"" + filter_ + "\" is not in the archive!"));
        return false;
    }
    return true;
}

bool tCABArchive::DecompressToDir(const std::string& targetDir, const std::string& filter, bool adjustRights) {
    if (!tArchiveFrame::DecompressToDir(targetDir, filter, adjustRights)) return false;
    // targetOverride_ is cleared so that a matched member keeps its own place under targetDir.
    filter_ = filter;
    targetOverride_.clear();
    if (!Unpack(targetDir)) return false;
    if (adjustRights) {
        // Everyone may read and replace what was unpacked (no one gains execution).
        for (const auto& file : reader_.UnpackedFiles()) {
            // A failed chmod is only logged; the unpack still counts as a success.
            if (::chmod(file.c_str(), 0666) != 0) LogWarning("tCABArchive.DecompressToDir chmod " + file);
        }
    }
    return true;
}

bool tCABArchive::DecompressFileToStream(const std::string& member, TMemoryStream& stream) {
    if (!tArchiveFrame::DecompressFileToStream(member, stream)) return false;
    // Refused here because Unpack treats an empty filter as "unpack everything".
    if (member.empty()) {
        SetError(ArchivesInternalError("DecompressFileToStream", "file \"\" is not in the archive!"));
        return false;
    }
    // The registration lives until return, so the pseudo name can be opened by the reader
    // throughout Unpack; the empty target folder is never used because the single match is
    // redirected to the stream.
    TStreamRegistration registration(stream);
    filter_ = member;
    targetOverride_ = registration.Name();
    bool ok = false;
    // filter_ and targetOverride_ are cleared on both the exception and the normal path, so a
    // later DecompressToDir does not inherit a filter or redirection.
    try {
        ok = Unpack(std::string());
    } catch (...) {
        filter_.clear();
        targetOverride_.clear();
        throw;
    }
    filter_.clear();
    targetOverride_.clear();
    // Rewound so the caller reads the member from its first byte.
    stream.Seek(0, SEEK_SET);
    return ok;
}

bool tCABArchive::AddFiles(const std::vector<std::string>& files, const std::vector<std::string>& namesInArchive) {
    if (!tArchiveFrame::AddFiles(files, namesInArchive)) return false;
    // Adding is a rebuild with nothing explicitly removed; names that are being added replace
    // their old members inside Rebuild.
    return Rebuild(files, namesInArchive, {});
}

bool tCABArchive::DeleteFiles(const std::vector<std::string>& names) {
    if (!tArchiveFrame::DeleteFiles(names)) return false;
    return Rebuild({}, {}, names);
}

bool tCABArchive::Rebuild(const std::vector<std::string>& files, const std::vector<std::string>& names,
                          const std::vector<std::string>& remove) {
    // A cabinet read from a stream has no file to rewrite, so both adding and deleting fail with
    // the adding-unsupported error.
    if (owner_.SourceStream() != nullptr) {
        SetError(AddingNotSupported("CAB"));
        return false;
    }
    // targets pairs each file with its name in the cabinet: resize pads any missing names, and an
    // empty name becomes the host file's base name, e.g. "/d/new.txt" is stored as "new.txt".
    std::vector<std::string> targets = names;
    targets.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (targets[i].empty()) targets[i] = fs::path(files[i]).filename().string();
    }
    std::string source;
    std::unique_ptr<TStreamRegistration> registration;
    if (!OpenSource(&source, &registration)) return false;

    // The old members, unpacked into a scratch folder, keep their order.
    ScratchDir scratch;
    std::vector<std::pair<std::string, std::string>> old;  // member name, unpacked file
    // The callback records each member together with the path the reader chose for it, keeping
    // cabinet order for the rewrite.
    reader_.ExtractFiles(source, scratch.path().string(), [&](const TBKCabFileInfo& info, std::string& target) {
        old.emplace_back(info.Name, target);
        return TBKCabAction::Continue;
    });
    std::vector<std::string> removeKeys;
    // Each name to delete must exist, compared by MemberKey; the first missing one fails the whole
    // call before anything is written.
    for (const auto& name : remove) {
        const std::string key = MemberKey(name);
        bool present = std::any_of(old.begin(), old.end(), [&](const auto& m) { return MemberKey(m.first) == key; });
        if (!present) {
            SetError(ArchivesInternalError("DeleteFiles", "file \"" + name + "\" is not in the archive!"));
            return false;
        }
        removeKeys.push_back(key);
    }
    // Names being added are also removed from the old members, so adding "A.TXT" drops "a.txt" and
    // the new copy goes after the kept members.
    for (const auto& name : targets) removeKeys.push_back(MemberKey(name));  // replaced members

    // The new cabinet is built under a temporary name beside the archive so the original stays
    // intact until the final rename.
    const std::string temporary = owner_.FileName() + ".nvtmp";
    writer_.Create(temporary);
    try {
        for (const auto& [name, file] : old) {
            if (std::find(removeKeys.begin(), removeKeys.end(), MemberKey(name)) == removeKeys.end()) {
                writer_.AddFile(file, name);
            }
        }
        for (size_t i = 0; i < files.size(); ++i) writer_.AddFile(files[i], targets[i]);
        // Any writer exception deletes the partial temporary file and is rethrown.
        writer_.FlushCabinet();
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // rename replaces the archive in one step; on failure the temporary file is removed and errno
    // is reported with the archive name.
    if (::rename(temporary.c_str(), owner_.FileName().c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        SetError(CannotOpenFile(error, owner_.FileName()));
        return false;
    }
    return true;
}

}  // namespace nv
