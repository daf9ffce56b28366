// Kernel run-time routines: pool, strings, mutexes, the log; UTF conversions.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "platform/fltmgr/kernel/k_internal.h"

namespace win {
namespace {

// Every pool block starts with this header; the caller gets the bytes after it.
struct alignas(16) PoolHeader {
    // Holds kPoolMagic while the block is allocated and kPoolFreed once ExFreePoolWithTag has
    // released it; the free path checks it before it touches the counts.
    uint32_t magic;
    ULONG tag;
    // The size the caller asked for, which may be zero even though one byte is reserved.
    SIZE_T size;
};
constexpr uint32_t kPoolMagic = 0x4C4F4F50;  // "POOL"
constexpr uint32_t kPoolFreed = 0x45455246;  // "FREE"

std::mutex poolLock;                 // guards poolCounts
// Outstanding blocks per tag. A tag keeps its entry at zero: drivers use a few tags over and
// over, and each allocation is then a count, not a tree node made and freed.
std::map<ULONG, size_t> poolCounts;

// Logs the reason and aborts the process, so misuse of the pool ends the run at the call that
// showed it.
[[noreturn]] void BugCheck(const char* what) {
    flt::Log("BUGCHECK: %s", what);
    std::abort();
}

// Steps back over the header. alignas(16) makes sizeof(PoolHeader) a multiple of 16, so the
// pointer handed out sits that far past malloc's block and the header is found again at the same
// distance.
PoolHeader* HeaderOf(PVOID p) { return reinterpret_cast<PoolHeader*>(static_cast<char*>(p) - sizeof(PoolHeader)); }

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG tag) {
    // Requests above 2^40 bytes fail as if memory ran out, which also keeps the header size added
    // below from wrapping SIZE_T.
    if (bytes > (SIZE_T{1} << 40)) return nullptr;
    // The pool is the one raw allocation of the system: drivers receive plain memory.
    void* block = std::malloc(sizeof(PoolHeader) + (bytes == 0 ? 1 : bytes));
    if (block == nullptr) return nullptr;
    auto* header = static_cast<PoolHeader*>(block);
    // The tag and size serve the tag check made at free time; the magic lets ExFreePoolWithTag
    // reject pointers this function did not return.
    header->magic = kPoolMagic;
    header->tag = tag;
    header->size = bytes;
    {
        std::lock_guard guard(poolLock);
        // operator[] creates a zero entry on a tag's first use, so a new tag's count starts at 1.
        ++poolCounts[tag];
    }
    // The caller's bytes begin right after the header.
    return header + 1;
}

PVOID ExAllocatePool2(ULONGLONG, SIZE_T bytes, ULONG tag) {
    PVOID p = ExAllocatePoolWithTag(PagedPool, bytes, tag);
    // Only the bytes asked for are zeroed, so with bytes 0 nothing is written. The flags argument
    // is ignored and every block comes from PagedPool.
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

void ExFreePoolWithTag(PVOID p, ULONG tag) {
    // A null pointer, a pointer without the allocated magic, or a tag mismatch stops the process;
    // tag 0, which ExFreePool passes, skips the tag check.
    if (p == nullptr) BugCheck("ExFreePool of NULL");
    PoolHeader* header = HeaderOf(p);
    if (header->magic != kPoolMagic) BugCheck("BAD_POOL_CALLER: free of a block that is not allocated");
    if (tag != 0 && header->tag != tag) BugCheck("BAD_POOL_CALLER: pool tag does not match");
    header->magic = kPoolFreed;
    {
        std::lock_guard guard(poolLock);
        auto it = poolCounts.find(header->tag);
        // Never decremented below zero.
        if (it != poolCounts.end() && it->second > 0) --it->second;
    }
    std::free(header);
}

void ExFreePool(PVOID p) { ExFreePoolWithTag(p, 0); }

// Every caller runs at PASSIVE_LEVEL here, so code that checks the IRQL always sees the lowest
// level.
KIRQL KeGetCurrentIrql() { return PASSIVE_LEVEL; }

void KeInitializeMutex(PKMUTEX, ULONG) {
    // The std::recursive_mutex inside is ready at construction.
}

// The object is always treated as a KMUTEX. A null timeout blocks until the lock is taken, zero
// tries once, and any other value polls try_lock until its span runs out.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    auto* mutex = static_cast<KMUTEX*>(object);
    if (timeout == nullptr) {
        mutex->lock.lock();
        return STATUS_SUCCESS;
    }
    if (timeout->QuadPart == 0) return mutex->lock.try_lock() ? STATUS_SUCCESS : STATUS_TIMEOUT;
    // Relative (negative) or absolute times: both are waited as relative here, in 100 ns.
    auto span = std::chrono::microseconds((timeout->QuadPart < 0 ? -timeout->QuadPart : timeout->QuadPart) / 10);
    // Example: -10,000,000 units of 100 ns is 1,000,000 µs, so the loop gives up about one second
    // from now.
    auto deadline = std::chrono::steady_clock::now() + span;
    while (!mutex->lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return STATUS_TIMEOUT;
        // The 200 µs sleep bounds both how late a released mutex is noticed and how far past the
        // deadline the wait may run.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return STATUS_SUCCESS;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    // The unlock must come from the thread that holds the lock; the return value is always 0.
    mutex->lock.unlock();
    return 0;
}

// Points the string at source without copying, so the buffer must outlive it. A null source gives
// an empty string with MaximumLength 0; otherwise MaximumLength also counts the terminator.
void RtlInitUnicodeString(PUNICODE_STRING destination, const WCHAR* source) {
    size_t length = 0;
    if (source != nullptr) {
        while (source[length] != 0) ++length;
    }
    // 0x7FFE characters are 0xFFFC bytes, and with the terminator's 2 bytes 0xFFFE still fits the
    // USHORT fields.
    if (length > 0x7FFE) length = 0x7FFE;
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : destination->Length + sizeof(WCHAR));
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    // A missing source leaves an empty destination without touching its buffer.
    if (source == nullptr || source->Buffer == nullptr) {
        destination->Length = 0;
        return;
    }
    // The copy is limited by the destination's MaximumLength; memmove lets source and destination
    // overlap.
    USHORT bytes = std::min(source->Length, destination->MaximumLength);
    // Rounds down to whole WCHARs: with a 10-byte source and MaximumLength 7, min gives 7 and the
    // mask 6, three characters.
    bytes &= static_cast<USHORT>(~1u);
    std::memmove(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    // A terminator is written only when room is left: with MaximumLength 12 and 10 bytes copied it
    // goes at index 5; with MaximumLength 7 and 6 bytes copied it is left out.
    if (bytes + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[bytes / sizeof(WCHAR)] = 0;
}

// Strings of different byte lengths are never equal. Case folding covers only ASCII a to z; every
// other code unit must match exactly.
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    if (a->Length != b->Length) return 0;
    size_t n = a->Length / sizeof(WCHAR);
    for (size_t i = 0; i < n; ++i) {
        WCHAR x = a->Buffer[i];
        WCHAR y = b->Buffer[i];
        if (caseInsensitive) {
            if (x >= u'a' && x <= u'z') x = static_cast<WCHAR>(x - 32);
            if (y >= u'a' && y <= u'z') y = static_cast<WCHAR>(y - 32);
        }
        if (x != y) return 0;
    }
    return 1;
}

// Converts one code unit per byte: units below 0x80 are kept and the rest become '?', so a
// surrogate pair turns into two '?'. With allocate, the buffer comes from the pool under the
// "Strg" tag and must be released with RtlFreeAnsiString.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
    size_t chars = source->Length / sizeof(WCHAR);
    if (chars > 0xFFFE) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        auto* buffer = static_cast<char*>(ExAllocatePoolWithTag(PagedPool, chars + 1, PoolTag("Strg")));
        if (buffer == nullptr) return STATUS_NO_MEMORY;
        destination->Buffer = buffer;
        destination->MaximumLength = static_cast<USHORT>(chars + 1);
    } else if (destination->MaximumLength < chars) {
        // Without allocate, the caller's buffer must hold at least one byte per character; one
        // byte fewer fails with nothing written.
        return STATUS_BUFFER_OVERFLOW;
    }
    // The ANSI code page of the system is ASCII-compatible; other characters become '?'.
    for (size_t i = 0; i < chars; ++i) {
        WCHAR c = source->Buffer[i];
        destination->Buffer[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    destination->Length = static_cast<USHORT>(chars);
    // The terminator is written only when MaximumLength leaves a byte for it, which the allocating
    // path always does with chars + 1; a caller's buffer of exactly chars bytes gets none.
    if (chars < destination->MaximumLength) destination->Buffer[chars] = 0;
    return STATUS_SUCCESS;
}

// The buffer must come from the pool under the "Strg" tag, or the tag check stops the process. The
// fields are cleared, so a second call finds Buffer null and does nothing.
void RtlFreeUnicodeString(PUNICODE_STRING s) {
    if (s->Buffer != nullptr) ExFreePoolWithTag(s->Buffer, PoolTag("Strg"));
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// The same release path as RtlFreeUnicodeString, for strings that RtlUnicodeStringToAnsiString
// allocated.
void RtlFreeAnsiString(PANSI_STRING s) {
    if (s->Buffer != nullptr) ExFreePoolWithTag(s->Buffer, PoolTag("Strg"));
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// Formats into 1024 bytes, so longer output is cut, and strips trailing newlines because Log ends
// every line with its own.
ULONG DbgPrint(PCSTR format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == '\n') line[--n] = 0;
    flt::Log("driver: %s", line);
    // Returns STATUS_SUCCESS rather than a character count.
    return STATUS_SUCCESS;
}

namespace flt {

// Builds one line from the local time with milliseconds, the process id and the formatted message,
// then writes it to stderr; a message longer than the 2048-byte buffer is cut.
void Log(const char* format, ...) {
    char line[2048];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // strftime returns how many characters it wrote, which becomes the offset where the
    // milliseconds and pid go.
    int prefix = static_cast<int>(std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S", &local));
    // tv_nsec / 1,000,000 gives the milliseconds, 0 to 999, padded to three digits.
    prefix += std::snprintf(line + prefix, sizeof line - prefix, ".%03ld fltmgr[%d]: ", now.tv_nsec / 1000000,
                            static_cast<int>(getpid()));
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line);
}

// Tag 0 sums every tag's outstanding blocks; a tag never allocated counts as 0.
size_t PoolAllocations(ULONG tag) {
    std::lock_guard guard(poolLock);
    if (tag != 0) {
        auto it = poolCounts.find(tag);
        return it == poolCounts.end() ? 0 : it->second;
    }
    size_t total = 0;
    for (const auto& [t, n] : poolCounts) total += n;
    return total;
}

// Decodes strict UTF-8. Each byte that does not start a valid sequence becomes one unit, 0xDC00 +
// byte, which lies in 0xDC80 to 0xDCFF because such bytes are at least 0x80, and Utf16ToUtf8
// writes that unit back as the same byte, so any byte string survives the round trip.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t extra = 0;
        if (byte < 0x80) {
            out.push_back(byte);
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only start overlong two-byte forms and 0xF5 and up would pass
        // U+10FFFF, so these, like stray continuation bytes, keep extra at 0 and are escaped.
        if (byte >= 0xC2 && byte <= 0xDF) {
            code = byte & 0x1F;
            extra = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            code = byte & 0x0F;
            extra = 2;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            code = byte & 0x07;
            extra = 3;
        }
        bool valid = extra > 0;
        if (valid) {
            for (size_t k = 1; k <= extra; ++k) {
                // A sequence cut off by the end of the text is invalid.
                if (i + k >= text.size()) {
                    valid = false;
                    break;
                }
                auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                code = (code << 6) | (next & 0x3F);
            }
        }
        if (valid) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
                (code >= 0xD800 && code <= 0xDFFF)) {
                valid = false;
            }
        }
        // Only the lead byte is consumed on failure, so the bytes after it are decoded on their
        // own.
        if (!valid) {
            out.push_back(static_cast<char16_t>(0xDC00 + byte));  // keeps the byte recoverable
            ++i;
            continue;
        }
        // Example: F0 90 80 80 decodes to 0x10000; minus 0x10000 that is 0, giving the pair D800
        // DC00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return out;
}

// Reverses Utf8ToUtf16: escaped bytes come back raw, paired surrogates are joined, any other lone
// surrogate becomes U+FFFD, and every other unit is encoded as 1 to 4 bytes.
std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Checked first, so a lone unit in this range is written back as the byte it stands for
        // rather than turned into U+FFFD.
        if (c >= 0xDC80 && c <= 0xDCFF) {  // an escaped byte
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Example: D800 followed by DC00 gives 0x10000 + 0 + 0 = 0x10000, which takes the
            // four-byte branch below.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Maps a slash-separated path to the backslash form; an empty path becomes a single backslash.
std::u16string PathToNt(std::string_view path) {
    std::u16string out = Utf8ToUtf16(path);
    for (auto& c : out) {
        if (c == u'/') c = u'\\';
    }
    if (out.empty()) out.push_back(u'\\');
    return out;
}

}  // namespace flt
}  // namespace win
