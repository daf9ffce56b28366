// The port's message callback with input of any length and content, as a user-mode caller
// may send it: nothing is read past the input, every accepted user lands in the list, and
// the list gives back all its memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/nv_prot.h"
#include "platform/fltmgr/kernel/flt_core.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        nvprot::InitializeUserList();
        return true;
    }();
    (void)ready;
    // The callback gets its own copy of exactly `size` bytes, as the filter manager hands it
    // over, so that the sanitizer sees any read past the end.
    uint8_t* input = size == 0 ? nullptr : static_cast<uint8_t*>(std::malloc(size));
    if (size > 0) std::memcpy(input, data, size);
    uint8_t output[8];
    win::ULONG returned = 99;
    win::NTSTATUS status =
        nvprot::PortMessage(nullptr, input, static_cast<win::ULONG>(size), output, sizeof output, &returned);
    Check(returned == 0, "the callback returns no output");
    uint32_t command = 0;
    if (size >= 4) std::memcpy(&command, data, 4);
    bool full = size >= sizeof(nvprot::UserCommand) && command == nvprot::kCommandSetUserState;
    bool shortCommand = (size > 0 && size < 4) || (command == nvprot::kCommandSetUserState && size >= 4 && !full);
    Check(win::NtSuccess(status) == !shortCommand, "short commands fail, all else succeeds");
    Check(nvprot::UserCount() == (full ? 1u : 0u), "a full set-user-state command adds its user");
    if (full) {
        nvprot::UserCommand copy;
        std::memcpy(&copy, data, sizeof copy);
        bool enabled = false;
        char sid[200];
        Check(nvprot::FindUser(copy.Record.UserHash, &enabled, nullptr, sid, sizeof sid), "the user is found");
        Check(enabled == (copy.Record.Enabled == 1), "enabled is word 0 equal to 1");
        Check(std::strlen(sid) == strnlen(copy.Record.Sid, sizeof copy.Record.Sid), "the SID text is the field's");
        // The same user again only updates it.
        nvprot::PortMessage(nullptr, input, static_cast<win::ULONG>(size), nullptr, 0, nullptr);
        Check(nvprot::UserCount() == 1u, "a known hash is updated, not added");
    }
    // The input may hold several commands back to back: the first goes whole, then each
    // further 160-byte slice, so that one input can add, update and repeat users.
    for (size_t at = 160; at + 160 <= size; at += 160) {
        nvprot::PortMessage(nullptr, input + at, 160, nullptr, 0, nullptr);
    }
    nvprot::ClearUserList();
    Check(win::flt::PoolAllocations(nvprot::kUserEntryTag) == 0, "user entries are freed");
    Check(win::flt::PoolAllocations(nvprot::kSidTextTag) == 0, "SID texts are freed");
    std::free(input);
    return 0;
}
