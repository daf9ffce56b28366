// Normalized names: "\Device\HarddiskVolumeN" followed by the name below the volume, with
// the case found on disk.
#include "platform/fltmgr/kernel/k_internal.h"

namespace win {
namespace {

// Stamped into every block at construction and cleared on its last release; BlockOf aborts when a
// pointer does not carry it.
constexpr uint32_t kNameMagic = 0x454D414E;  // "NAME"

// One name information block; the driver sees its `info`.
struct NameBlock {
    FLT_FILE_NAME_INFORMATION info{};
    uint32_t magic = kNameMagic;
    std::atomic<int32_t> references{1};
    std::u16string text;
};

// Recovers the enclosing block by stepping back from `info` by its offset, since drivers only ever
// receive `&block->info`.
NameBlock* BlockOf(PFLT_FILE_NAME_INFORMATION info) {
    auto* block = reinterpret_cast<NameBlock*>(reinterpret_cast<char*>(info) - offsetof(NameBlock, info));
    if (block->magic != kNameMagic) {
        flt::Log("BUGCHECK: not a file name information block");
        std::abort();
    }
    return block;
}

// Non-owning view of text[begin, end) with lengths in bytes, e.g. begin 2, end 5 gives Length 6;
// it stays valid only while the block's text is alive and unchanged.
UNICODE_STRING Part(const std::u16string& text, size_t begin, size_t end) {
    UNICODE_STRING s{};
    s.Buffer = const_cast<WCHAR*>(text.data()) + begin;
    s.Length = static_cast<USHORT>((end - begin) * sizeof(WCHAR));
    s.MaximumLength = s.Length;
    return s;
}

}  // namespace

NTSTATUS FltGetFileNameInformation(PFLT_CALLBACK_DATA data, FLT_FILE_NAME_OPTIONS options,
                                   PFLT_FILE_NAME_INFORMATION* result) {
    if (result == nullptr) return STATUS_INVALID_PARAMETER;
    *result = nullptr;
    if (data == nullptr || data->Iopb == nullptr || data->Iopb->TargetFileObject == nullptr ||
        data->Iopb->TargetFileObject->FsContext2 == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The low byte of the options selects the format; both accepted formats get the same
    // normalized text.
    ULONG format = options & 0xFF;
    if (format != FLT_FILE_NAME_NORMALIZED && format != FLT_FILE_NAME_OPENED) return STATUS_FLT_INVALID_NAME_REQUEST;
    auto* handle = static_cast<flt::FileHandle*>(data->Iopb->TargetFileObject->FsContext2);
    // Blocks are made with the pool's companion allocator of C++ objects and freed on the
    // last release.
    auto block = std::make_unique<NameBlock>();
    // The block owns the text, so Name and every part set by FltParseFileNameInformation point
    // into it.
    block->text = handle->NormalizedName();
    block->info.Size = sizeof(FLT_FILE_NAME_INFORMATION);
    block->info.Format = format;
    block->info.Name = Part(block->text, 0, block->text.size());
    *result = &block.release()->info;
    return STATUS_SUCCESS;
}

NTSTATUS FltParseFileNameInformation(PFLT_FILE_NAME_INFORMATION info) {
    if (info == nullptr) return STATUS_INVALID_PARAMETER;
    NameBlock* block = BlockOf(info);
    const std::u16string& text = block->text;
    // "\Device\HarddiskVolumeN" is the volume: the first three separators delimit it.
    size_t volumeEnd = text.size();
    // For "\Device\HarddiskVolume1\dir\a.txt:s" the third backslash is the one before "dir"; with
    // fewer than three backslashes the whole text is the volume.
    int separators = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && ++separators == 3) {
            volumeEnd = i;
            break;
        }
    }
    size_t lastSeparator = text.rfind(u'\\');
    // A name with no backslash past the volume gets ParentDir "\" and everything after it as the
    // final component.
    if (lastSeparator == std::u16string::npos || lastSeparator < volumeEnd) lastSeparator = volumeEnd;
    size_t finalBegin = std::min(lastSeparator + 1, text.size());
    size_t streamBegin = text.find(u':', finalBegin);
    size_t finalEnd = streamBegin == std::u16string::npos ? text.size() : streamBegin;
    info->Volume = Part(text, 0, volumeEnd);
    info->ParentDir = Part(text, volumeEnd, finalBegin);
    // The final component keeps any stream suffix; Stream is ":s" in the example and empty without
    // a colon.
    info->FinalComponent = Part(text, finalBegin, text.size());
    info->Stream = Part(text, finalEnd, text.size());
    // The search starts just before the stream, and the dot must lie inside the final component,
    // so "a.txt:s" yields "txt" and a dotless name yields an empty extension.
    size_t dot = text.rfind(u'.', finalEnd == 0 ? 0 : finalEnd - 1);
    info->Extension = dot != std::u16string::npos && dot >= finalBegin && dot < finalEnd ? Part(text, dot + 1, finalEnd)
                                                                                        : Part(text, finalEnd, finalEnd);
    // Names here always start with a volume device, so the share is always empty.
    info->Share = Part(text, 0, 0);
    info->NamesParsed = FLTFL_FILE_NAME_PARSED_FINAL_COMPONENT | FLTFL_FILE_NAME_PARSED_EXTENSION |
                        FLTFL_FILE_NAME_PARSED_STREAM | FLTFL_FILE_NAME_PARSED_PARENT_DIR;
    return STATUS_SUCCESS;
}

void FltReferenceFileNameInformation(PFLT_FILE_NAME_INFORMATION info) {
    if (info != nullptr) BlockOf(info)->references.fetch_add(1);
}

void FltReleaseFileNameInformation(PFLT_FILE_NAME_INFORMATION info) {
    if (info == nullptr) return;
    NameBlock* block = BlockOf(info);
    int32_t left = block->references.fetch_sub(1) - 1;
    // A negative count means more releases than references.
    if (left < 0) {
        flt::Log("BUGCHECK: name information released more often than referenced");
        std::abort();
    }
    if (left == 0) {
        // The magic is cleared before the unique_ptr frees the block when the scope ends.
        block->magic = 0;
        std::unique_ptr<NameBlock> owned(block);
    }
}

}  // namespace win
