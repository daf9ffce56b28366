// Asking the service: the request with the name, the process and its user's hash, sent over
// the client port; the requesting thread waits for the one-byte answer.
#include <string_view>

#include "common/defs/hash32.h"
#include "driver/nv_prot.h"

namespace nvprot {
namespace {

// Owners of what the user hash borrows from the kernel, released in reverse order.
class TokenHandle {
public:
    ~TokenHandle() {
        if (handle_ != nullptr) ZwClose(handle_);
    }
    PHANDLE out() { return &handle_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

class PoolBlock {
public:
    PoolBlock(SIZE_T bytes, ULONG tag) : tag_(tag), block_(ExAllocatePoolWithTag(PagedPool, bytes, tag)) {}
    ~PoolBlock() {
        if (block_ != nullptr) ExFreePoolWithTag(block_, tag_);
    }
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;
    PVOID get() const { return block_; }

private:
    ULONG tag_;
    PVOID block_;
};

class UnicodeText {
public:
    ~UnicodeText() {
        if (text.Buffer != nullptr) RtlFreeUnicodeString(&text);
    }
    UNICODE_STRING text{};
};

class AnsiText {
public:
    ~AnsiText() {
        if (text.Buffer != nullptr) RtlFreeAnsiString(&text);
    }
    ANSI_STRING text{};
};

// TOKEN_USER with its SID is well below this; a larger answer is not a user's token.
constexpr ULONG kMaxTokenUser = 1024;

}  // namespace

// Hash32 of the requesting process's user SID text ("S-1-5-21-..."), as the service hashes
// the SID its tray agents log in with. 1 when the SID cannot be had.
ULONG CurrentUserHash() {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return 1;
    TokenHandle token;
    if (!NT_SUCCESS(ZwOpenProcessTokenEx(NtCurrentProcess(), TOKEN_QUERY, OBJ_KERNEL_HANDLE, token.out()))) return 1;
    ULONG needed = 0;
    ZwQueryInformationToken(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed < sizeof(TOKEN_USER) || needed > kMaxTokenUser) return 1;
    PoolBlock info(needed, kTokenInfoTag);
    if (info.get() == nullptr) return 1;
    if (!NT_SUCCESS(ZwQueryInformationToken(token.get(), TokenUser, info.get(), needed, &needed))) return 1;
    UnicodeText sid;
    if (!NT_SUCCESS(RtlConvertSidToUnicodeString(&sid.text, static_cast<PTOKEN_USER>(info.get())->User.Sid, 1))) {
        return 1;
    }
    AnsiText ansi;
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi.text, &sid.text, 1))) return 1;
    return nv::Hash32(std::string_view(ansi.text.Buffer, ansi.text.Length));
}

// The name field holds 1024 UTF-16 units. A longer name is cut to what fits, never in the
// middle of a surrogate pair; NameLength tells the service how much of it there is. The
// cut name still begins with every folder the file lies in, so a protected folder is still
// recognised; letting such names pass unasked would leave deep files of protected folders
// open to anyone.
void BuildScanRequest(ScanRequest& request, PCUNICODE_STRING name, ULONG processId, ULONG userHash, ULONG action) {
    RtlZeroMemory(&request, sizeof(request));
    size_t units = 0;
    if (name != nullptr && name->Buffer != nullptr) {
        units = name->Length / sizeof(WCHAR);
        constexpr size_t kMaxUnits = kScanNameBytes / sizeof(WCHAR);
        if (units > kMaxUnits) {
            units = kMaxUnits;
            WCHAR last = name->Buffer[units - 1];
            if (last >= 0xD800 && last <= 0xDBFF) --units;  // a high surrogate whose pair is cut off
        }
        RtlCopyMemory(request.Name, name->Buffer, units * sizeof(WCHAR));
    }
    request.NameLength = static_cast<uint32_t>(units * sizeof(WCHAR));
    request.ProcessId = processId;
    request.UserHash = userHash;
    request.Action = action;
}

bool Ask(PCUNICODE_STRING name, ULONG action) {
    PFLT_PORT client = Globals.ClientPort.load();
    if (client == nullptr) return true;  // no service: nothing is asked, nothing is hashed

    // 2 KB is too much for a kernel stack; the request lives in the pool.
    PoolBlock block(sizeof(ScanRequest), kRequestTag);
    if (block.get() == nullptr) return true;  // cannot ask
    auto* request = static_cast<ScanRequest*>(block.get());
    ULONG processId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
    BuildScanRequest(*request, name, processId, CurrentUserHash(), action);

    ScanReply reply{1};
    ULONG replyLength = sizeof(reply);
    // No time-out: the thread waits as long as the service takes. The client port is
    // passed as read once: a disconnect meanwhile makes the send fail, which lets the
    // operation pass.
    NTSTATUS status =
        FltSendMessage(Globals.Filter, &client, request, sizeof(ScanRequest), &reply, &replyLength, nullptr);
    if (status != STATUS_SUCCESS || replyLength < sizeof(reply)) return true;
    return reply.SafeToDelete != 0;
}

}  // namespace nvprot
