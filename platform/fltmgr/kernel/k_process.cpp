// The requesting process and thread, and its user's token: what PsGetCurrentProcess,
// IoThreadToProcess and the token calls answer inside a callback.
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>

#include "platform/fltmgr/kernel/k_internal.h"
#include "platform/process/process.h"

namespace win {
namespace flt {
namespace {

// The host's own thread context: requests made outside any callback are the system's.
_ETHREAD* SystemThread() {
    static _ETHREAD* system = [] {
        static _ETHREAD thread;
        thread.caller = Caller{getpid(), 0, 0};
        thread.own.pid = getpid();
        thread.own.tid = getpid();
        thread.own.uid = 0;
        thread.process = &thread.own;
        return &thread;
    }();
    return system;
}

thread_local _ETHREAD* currentThread = nullptr;

std::mutex knownLock;                                 // guards known
std::vector<std::unique_ptr<_EPROCESS>> known;        // port peers; never freed (pointers stay valid)
std::atomic<int> liveKnown{0};                        // how many of them are connected now

// Whether thread `tid` belongs to thread group `tgid`: tgkill with no signal only looks.
bool IsThreadOf(pid_t tgid, pid_t tid) {
    if (syscall(SYS_tgkill, tgid, tid, 0) == 0) return true;
    return errno == EPERM;  // it exists there, but may not be signalled
}

// The thread-group id of a thread; the thread id itself when unreadable. Most requests come
// from a process's first thread, which one look without a descriptor recognises; /proc is
// read for the others.
pid_t TgidOf(pid_t tid) {
    if (IsThreadOf(tid, tid)) return tid;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tid;
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return tid;
    std::string_view text(buffer, static_cast<size_t>(n));
    size_t at = text.find("\nTgid:");
    if (at == std::string_view::npos) return tid;
    at += 6;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    pid_t tgid = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), tgid);
    return ec == std::errc() && tgid > 0 ? tgid : tid;
}

// A token: whose user it names.
struct Token {
    uint32_t magic = 0x4E4B4F54;  // "TOKN"
    uid_t uid = 0;
};
constexpr ULONG kTokenTag = PoolTag("Tokn");

std::mutex sidLock;                              // guards sidCache
std::map<uid_t, std::vector<ULONG>> sidCache;    // uid -> sub-authorities of its SID (authority 5)

// The sub-authorities of the uid's SID ("S-1-5-21-A-B-C-uid", root "S-1-5-18").
std::vector<ULONG> SubAuthorities(uid_t uid) {
    {
        std::lock_guard guard(sidLock);
        auto it = sidCache.find(uid);
        if (it != sidCache.end()) return it->second;
    }
    std::string text = SidOfUid(uid);
    std::vector<ULONG> parts;
    // "S-1-5-" then the sub-authorities.
    std::string_view rest(text);
    if (rest.substr(0, 6) == "S-1-5-") rest.remove_prefix(6);
    while (!rest.empty()) {
        size_t dash = rest.find('-');
        std::string_view part = rest.substr(0, dash);
        ULONG value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        parts.push_back(value);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    std::lock_guard guard(sidLock);
    sidCache[uid] = parts;
    return parts;
}

}  // namespace

_ETHREAD* CurrentThread() { return currentThread != nullptr ? currentThread : SystemThread(); }

ThreadScope::ThreadScope(_ETHREAD* thread) : previous_(currentThread) { currentThread = thread; }
ThreadScope::~ThreadScope() { currentThread = previous_; }

_EPROCESS* KnownProcess(pid_t pid, uid_t uid) {
    auto process = std::make_unique<_EPROCESS>();
    process->pid = pid;
    process->tid = pid;
    process->uid = uid;
    process->known = true;
    std::lock_guard guard(knownLock);
    known.push_back(std::move(process));
    return known.back().get();
}

void SetProcessLive(_EPROCESS* process, bool live) {
    std::lock_guard guard(knownLock);
    if (process->live.exchange(live) != live) liveKnown.fetch_add(live ? 1 : -1);
}

_EPROCESS* ResolveProcess(_ETHREAD* thread) {
    if (thread->process != nullptr) return thread->process;
    // A thread of a connected port peer resolves to that peer's object, so that a driver can
    // recognise its client; any other process gets an object of its own request.
    pid_t tgid = thread->caller.tgid;  // found when asked for, unless needed here
    if (liveKnown.load(std::memory_order_acquire) > 0) {
        pid_t tid = thread->caller.tid;
        if (tgid == 0 && IsThreadOf(tid, tid)) tgid = tid;
        std::lock_guard guard(knownLock);
        for (const auto& process : known) {
            if (!process->live.load()) continue;
            // A leader is its own group; another thread is looked for in the peer's group.
            if (tgid != 0 ? process->pid == tgid : IsThreadOf(process->pid, tid)) {
                thread->caller.tgid = process->pid;
                thread->process = process.get();
                return thread->process;
            }
        }
    }
    thread->own.tid = thread->caller.tid;
    thread->own.uid = thread->caller.uid;
    thread->own.pid = tgid;
    thread->process = &thread->own;
    return thread->process;
}

}  // namespace flt

PEPROCESS PsGetCurrentProcess() { return flt::ResolveProcess(flt::CurrentThread()); }
PETHREAD PsGetCurrentThread() { return flt::CurrentThread(); }

HANDLE PsGetProcessId(PEPROCESS process) {
    if (process == nullptr) return nullptr;
    if (process->pid == 0) process->pid = flt::TgidOf(process->tid);
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(process->pid));
}

HANDLE PsGetCurrentProcessId() { return PsGetProcessId(PsGetCurrentProcess()); }

HANDLE PsGetCurrentThreadId() {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(flt::CurrentThread()->caller.tid));
}

PEPROCESS IoThreadToProcess(PETHREAD thread) { return flt::ResolveProcess(thread != nullptr ? thread : flt::CurrentThread()); }

ULONG FltGetRequestorProcessId(PFLT_CALLBACK_DATA data) {
    return static_cast<ULONG>(reinterpret_cast<intptr_t>(PsGetProcessId(FltGetRequestorProcess(data))));
}

PEPROCESS FltGetRequestorProcess(PFLT_CALLBACK_DATA data) {
    return IoThreadToProcess(data != nullptr ? data->Thread : nullptr);
}

NTSTATUS ZwOpenProcessTokenEx(HANDLE process, ACCESS_MASK, ULONG, PHANDLE token) {
    if (token == nullptr) return STATUS_INVALID_PARAMETER;
    if (process != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    auto* t = static_cast<flt::Token*>(ExAllocatePoolWithTag(PagedPool, sizeof(flt::Token), flt::kTokenTag));
    if (t == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    new (t) flt::Token{};
    t->uid = PsGetCurrentProcess()->uid;
    *token = t;
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, PVOID buffer, ULONG length,
                                 PULONG returnLength) {
    auto* t = static_cast<flt::Token*>(token);
    if (t == nullptr || t->magic != 0x4E4B4F54) return STATUS_INVALID_HANDLE;
    if (infoClass != TokenUser) return STATUS_INVALID_PARAMETER;
    std::vector<ULONG> parts = flt::SubAuthorities(t->uid);
    ULONG sidBytes = static_cast<ULONG>(8 + 4 * parts.size());
    ULONG need = static_cast<ULONG>(sizeof(TOKEN_USER)) + sidBytes;
    if (returnLength != nullptr) *returnLength = need;
    if (buffer == nullptr || length < need) return STATUS_BUFFER_TOO_SMALL;
    auto* user = static_cast<TOKEN_USER*>(buffer);
    auto* sid = reinterpret_cast<SID*>(static_cast<char*>(buffer) + sizeof(TOKEN_USER));
    sid->Revision = 1;
    sid->SubAuthorityCount = static_cast<UCHAR>(parts.size());
    std::memset(sid->IdentifierAuthority.Value, 0, 6);
    sid->IdentifierAuthority.Value[5] = 5;  // SECURITY_NT_AUTHORITY
    std::memcpy(reinterpret_cast<char*>(sid) + 8, parts.data(), 4 * parts.size());
    user->User.Sid = sid;
    user->User.Attributes = 0;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
    auto* t = static_cast<flt::Token*>(handle);
    if (t == nullptr || t->magic != 0x4E4B4F54) return STATUS_INVALID_HANDLE;
    t->magic = 0;
    ExFreePoolWithTag(t, flt::kTokenTag);
    return STATUS_SUCCESS;
}

ULONG RtlLengthSid(PSID sid) {
    auto* s = static_cast<const SID*>(sid);
    return 8 + 4u * s->SubAuthorityCount;
}

NTSTATUS RtlConvertSidToUnicodeString(PUNICODE_STRING out, PSID sid, BOOLEAN allocate) {
    auto* s = static_cast<const SID*>(sid);
    if (s == nullptr || s->Revision != 1 || s->SubAuthorityCount > 15) return STATUS_INVALID_PARAMETER;
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | s->IdentifierAuthority.Value[i];
    // The parts by to_chars: a SID is converted for every question a driver asks.
    char text[256];
    int n = authority < (1ull << 32) ? std::snprintf(text, sizeof text, "S-1-%llu", static_cast<unsigned long long>(authority))
                                     : std::snprintf(text, sizeof text, "S-1-0x%012llX", static_cast<unsigned long long>(authority));
    for (int i = 0; i < s->SubAuthorityCount; ++i) {
        ULONG part = 0;
        std::memcpy(&part, reinterpret_cast<const char*>(s) + 8 + 4 * i, 4);
        text[n++] = '-';
        n = static_cast<int>(std::to_chars(text + n, text + sizeof text, part).ptr - text);
    }
    auto bytes = static_cast<USHORT>(n * sizeof(WCHAR));
    if (allocate) {
        auto* buffer = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), PoolTag("Strg")));
        if (buffer == nullptr) return STATUS_NO_MEMORY;
        out->Buffer = buffer;
        out->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (out->MaximumLength < bytes) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (int i = 0; i < n; ++i) out->Buffer[i] = static_cast<WCHAR>(text[i]);
    out->Length = bytes;
    if (bytes + sizeof(WCHAR) <= out->MaximumLength) out->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

}  // namespace win
