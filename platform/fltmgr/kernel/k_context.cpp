// Stream-handle contexts: allocated from the pool, reference-counted, attached to one open
// handle per instance until the handle closes or the instance detaches.
#include "platform/fltmgr/kernel/k_internal.h"

namespace win {
namespace {

constexpr uint32_t kContextMagic = 0x5458434E;  // "NCXT"

// In front of every context the driver receives.
struct alignas(16) ContextHeader {
    uint32_t magic;
    FLT_CONTEXT_TYPE type;
    std::atomic<int32_t> references;
    PFLT_CONTEXT_CLEANUP_CALLBACK cleanup;
    ULONG tag;
};

// Steps back over the header that FltAllocateContext places directly before the pointer it hands
// out, and stops the process when the magic does not match, so a pointer not made by
// FltAllocateContext, or one whose block was freed and cleared, is caught instead of used.
ContextHeader* HeaderOf(PFLT_CONTEXT context) {
    auto* header = reinterpret_cast<ContextHeader*>(static_cast<char*>(context) - sizeof(ContextHeader));
    if (header->magic != kContextMagic) {
        flt::Log("BUGCHECK: not a filter context");
        std::abort();
    }
    return header;
}

}  // namespace

namespace flt {

// Drops one reference; the last one runs the registered cleanup callback while the context is
// still intact, clears the magic so later use through HeaderOf aborts, and returns the whole
// block, header included, to the pool under the tag it was allocated with.
void ReleaseContextReference(PFLT_CONTEXT context) {
    ContextHeader* header = HeaderOf(context);
    int32_t left = header->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left > 0) return;
    // A negative count means more releases than the allocation and all FltReferenceContext calls
    // together.
    if (left < 0) {
        Log("BUGCHECK: context released more often than referenced");
        std::abort();
    }
    if (header->cleanup != nullptr) header->cleanup(context, header->type);
    header->magic = 0;
    // The tag is read before the header is destroyed, because the block holding it is about to be
    // freed.
    ULONG tag = header->tag;
    header->~ContextHeader();
    ExFreePoolWithTag(header, tag);
}

}  // namespace flt

// Looks up the first registration of this type whose size matches exactly or is variable-sized;
// only stream-handle contexts are allocated, as a header plus size bytes, with one reference owned
// by the caller.
NTSTATUS FltAllocateContext(PFLT_FILTER filter, FLT_CONTEXT_TYPE type, SIZE_T size, POOL_TYPE pool,
                            PFLT_CONTEXT* result) {
    if (filter == nullptr || result == nullptr) return STATUS_INVALID_PARAMETER;
    *result = nullptr;
    const FLT_CONTEXT_REGISTRATION* match = nullptr;
    for (const auto& c : filter->contexts) {
        if (c.ContextType == type && (c.Size == size || c.Size == FLT_VARIABLE_SIZED_CONTEXTS)) {
            match = &c;
            break;
        }
    }
    if (match == nullptr) return STATUS_FLT_CONTEXT_ALLOCATION_NOT_FOUND;
    if (type != FLT_STREAMHANDLE_CONTEXT) return STATUS_NOT_SUPPORTED;
    // A registration with pool tag zero falls back to a default tag.
    ULONG tag = match->PoolTag != 0 ? match->PoolTag : PoolTag("FMct");
    void* block = ExAllocatePoolWithTag(pool, sizeof(ContextHeader) + size, tag);
    if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    auto* header = new (block) ContextHeader{};
    header->magic = kContextMagic;
    header->type = type;
    header->references.store(1);
    header->cleanup = match->ContextCleanupCallback;
    header->tag = tag;
    *result = header + 1;
    return STATUS_SUCCESS;
}

// Each added reference must be matched by one FltReleaseContext.
void FltReferenceContext(PFLT_CONTEXT context) { HeaderOf(context)->references.fetch_add(1); }

void FltReleaseContext(PFLT_CONTEXT context) {
    if (context != nullptr) flt::ReleaseContextReference(context);
}

// Keeps at most one context per instance on the handle. With KEEP_IF_EXISTS an existing context
// stays and, if asked, is handed back with a new reference; otherwise it is replaced. On success
// the handle takes its own reference on newContext, so the caller still releases the one from
// FltAllocateContext.
NTSTATUS FltSetStreamHandleContext(PFLT_INSTANCE instance, PFILE_OBJECT fileObject, FLT_SET_CONTEXT_OPERATION operation,
                                   PFLT_CONTEXT newContext, PFLT_CONTEXT* oldContext) {
    if (oldContext != nullptr) *oldContext = nullptr;
    if (instance == nullptr || fileObject == nullptr || newContext == nullptr || fileObject->FsContext2 == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (HeaderOf(newContext)->type != FLT_STREAMHANDLE_CONTEXT) return STATUS_INVALID_PARAMETER;
    auto* handle = static_cast<flt::FileHandle*>(fileObject->FsContext2);
    PFLT_CONTEXT replaced = nullptr;
    {
        std::lock_guard guard(handle->contextsLock);
        for (auto& slot : handle->contexts) {
            if (slot.instance != instance) continue;
            if (operation == FLT_SET_CONTEXT_KEEP_IF_EXISTS) {
                if (oldContext != nullptr) {
                    FltReferenceContext(slot.context);
                    *oldContext = slot.context;
                }
                return STATUS_FLT_CONTEXT_ALREADY_DEFINED;
            }
            replaced = slot.context;
            FltReferenceContext(newContext);  // the handle's reference
            slot.context = newContext;
            break;
        }
        if (replaced == nullptr) {
            FltReferenceContext(newContext);
            handle->contexts.push_back({instance, newContext});
        }
    }
    // The old context is released only after contextsLock is dropped, so its cleanup callback
    // never runs under that lock.
    if (replaced != nullptr) {
        // The handle's reference passes to the caller when it asked for the old context.
        if (oldContext != nullptr) {
            *oldContext = replaced;
        } else {
            flt::ReleaseContextReference(replaced);
        }
    }
    return STATUS_SUCCESS;
}

// On success the caller gets an extra reference and must call FltReleaseContext; a handle with no
// context for this instance gives STATUS_NOT_FOUND.
NTSTATUS FltGetStreamHandleContext(PFLT_INSTANCE instance, PFILE_OBJECT fileObject, PFLT_CONTEXT* context) {
    if (context == nullptr) return STATUS_INVALID_PARAMETER;
    *context = nullptr;
    if (instance == nullptr || fileObject == nullptr || fileObject->FsContext2 == nullptr) return STATUS_INVALID_PARAMETER;
    auto* handle = static_cast<flt::FileHandle*>(fileObject->FsContext2);
    std::lock_guard guard(handle->contextsLock);
    for (auto& slot : handle->contexts) {
        if (slot.instance == instance) {
            FltReferenceContext(slot.context);
            *context = slot.context;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NOT_FOUND;
}

// Detaches the instance's context; the handle's reference goes to the caller through oldContext,
// or else is released here outside the lock.
void FltDeleteStreamHandleContext(PFLT_INSTANCE instance, PFILE_OBJECT fileObject, PFLT_CONTEXT* oldContext) {
    if (oldContext != nullptr) *oldContext = nullptr;
    if (instance == nullptr || fileObject == nullptr || fileObject->FsContext2 == nullptr) return;
    auto* handle = static_cast<flt::FileHandle*>(fileObject->FsContext2);
    PFLT_CONTEXT removed = nullptr;
    {
        std::lock_guard guard(handle->contextsLock);
        for (auto it = handle->contexts.begin(); it != handle->contexts.end(); ++it) {
            if (it->instance == instance) {
                removed = it->context;
                handle->contexts.erase(it);
                break;
            }
        }
    }
    if (removed == nullptr) return;
    if (oldContext != nullptr) {
        *oldContext = removed;
    } else {
        flt::ReleaseContextReference(removed);
    }
}

}  // namespace win
