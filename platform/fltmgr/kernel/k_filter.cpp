// Filter registration, volumes and instances, and the dispatch of requests through them.
#include <dlfcn.h>

#include <algorithm>
#include <charconv>

#include "platform/fltmgr/kernel/k_internal.h"

namespace win {
namespace flt {

// Turns an altitude string into an integer scaled by 10^6 so fractions compare exactly: "385100.5"
// gives whole 385100, scaled 385100000000, plus 5 × 100000 for the first fraction digit, so
// 385100500000. A non-digit, an empty whole part or a second dot makes it fail.
std::optional<uint64_t> ParseAltitude(std::string_view text) {
    // Altitudes are decimal numbers, possibly with a fraction ("385100.5"); compare them as
    // integers scaled by 10^6.
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Twelve whole digits times 10^6 plus six fraction digits stay below 10^18, well inside
    // uint64_t; the six fraction digits use units 100000 down to 1.
    if (whole.empty() || whole.size() > 12 || fraction.size() > 6) return std::nullopt;
    uint64_t value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    uint64_t scaled = value * 1000000;
    uint64_t unit = 100000;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        scaled += unit * static_cast<uint64_t>(c - '0');
        unit /= 10;
    }
    return scaled;
}

namespace {

std::mutex volumesLock;                  // guards volumes
// Every registered volume, in the order added; AttachToVolumes works on the copy returned by
// Volumes().
std::vector<VolumePtr> volumes;

// Replaces the volume's list with a new immutable vector sorted by descending altitude instead of
// editing it, so a Dispatch that already copied the old shared_ptr keeps a stable list; callers
// hold volume->lock.
void PublishInstances(_FLT_VOLUME* volume, std::vector<_FLT_INSTANCE*> list) {
    std::sort(list.begin(), list.end(),
              [](const _FLT_INSTANCE* a, const _FLT_INSTANCE* b) { return a->altitudeValue > b->altitudeValue; });
    volume->instances = std::make_shared<const std::vector<_FLT_INSTANCE*>>(std::move(list));
}

FLT_RELATED_OBJECTS RelatedObjects(_FLT_INSTANCE* instance, PFILE_OBJECT fileObject) {
    FLT_RELATED_OBJECTS objects{};
    objects.Size = sizeof(FLT_RELATED_OBJECTS);
    objects.Filter = instance->filter;
    objects.Volume = instance->volume;
    objects.Instance = instance;
    objects.FileObject = fileObject;
    return objects;
}

}  // namespace

// Declared here because DetachFromVolumes walks the handle list before VolumeAccess is defined
// below.
FileHandle* VolumeAccessNext(FileHandle* handle);

VolumePtr AddVolume(const VolumeInfo& info) {
    auto volume = std::make_shared<_FLT_VOLUME>();
    volume->info = info;
    volume->deviceName = Utf8ToUtf16(info.deviceName);
    std::lock_guard guard(volumesLock);
    volumes.push_back(volume);
    return volume;
}

void RemoveVolume(const VolumePtr& volume) {
    std::lock_guard guard(volumesLock);
    volumes.erase(std::remove(volumes.begin(), volumes.end(), volume), volumes.end());
}

const VolumeInfo& InfoOf(const VolumePtr& volume) { return volume->info; }

// Read under the volume's lock because PublishInstances swaps the shared_ptr.
bool HasInstances(const VolumePtr& volume) {
    std::lock_guard guard(volume->lock);
    return !volume->instances->empty();
}

std::vector<VolumePtr> Volumes() {
    std::lock_guard guard(volumesLock);
    return volumes;
}

// Creates one instance per volume present now, at the configured altitude, and publishes it in
// altitude order. A volume is skipped when another instance there has the same altitude or when
// InstanceSetupCallback fails, and the unpublished instance is then freed at the end of that
// iteration. Volumes added later are not attached by this call.
NTSTATUS AttachToVolumes(_FLT_FILTER* filter) {
    const auto& config = filter->driver->instances;
    if (!config || (config->flags & 1) != 0) return STATUS_SUCCESS;  // no automatic attachment
    auto altitude = ParseAltitude(config->altitude);
    if (!altitude) return STATUS_INVALID_PARAMETER;
    for (const VolumePtr& volume : Volumes()) {
        auto instance = std::make_unique<_FLT_INSTANCE>();
        instance->filter = filter;
        instance->volume = volume.get();
        instance->altitude = config->altitude;
        instance->altitudeValue = *altitude;
        {
            std::lock_guard guard(volume->lock);
            bool collision = std::any_of(volume->instances->begin(), volume->instances->end(),
                                         [&](const _FLT_INSTANCE* i) { return i->altitudeValue == *altitude; });
            if (collision) {
                Log("%s: altitude %s is taken on %c:; not attached", filter->driver->serviceName.c_str(),
                    config->altitude.c_str(), volume->info.letter);
                continue;
            }
        }
        // The file-system type passed is NTFS only for disk file-system volumes, unknown
        // otherwise.
        if (filter->registration.InstanceSetupCallback != nullptr) {
            FLT_RELATED_OBJECTS objects = RelatedObjects(instance.get(), nullptr);
            NTSTATUS status = filter->registration.InstanceSetupCallback(
                &objects, FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT, volume->info.deviceType,
                volume->info.deviceType == FILE_DEVICE_DISK_FILE_SYSTEM ? FLT_FSTYPE_NTFS : FLT_FSTYPE_UNKNOWN);
            if (!NtSuccess(status)) continue;  // STATUS_FLT_DO_NOT_ATTACH and the like
        }
        // The raw pointer is taken before ownership moves into the filter, which keeps the
        // instance alive from then on.
        _FLT_INSTANCE* raw = instance.get();
        {
            std::lock_guard guard(filter->lock);
            filter->instances.push_back(std::move(instance));
        }
        std::lock_guard guard(volume->lock);
        // The new list is the current one plus this instance, sorted again by PublishInstances.
        std::vector<_FLT_INSTANCE*> list(volume->instances->begin(), volume->instances->end());
        list.push_back(raw);
        PublishInstances(volume.get(), std::move(list));
    }
    return STATUS_SUCCESS;
}

// Takes all instances out of the filter at once, so a second call finds none. Each instance gets
// teardown-start, then removal from its volume's published list, then release of its contexts on
// every open handle; teardown-complete runs only after every instance is gone from its volume.
void DetachFromVolumes(_FLT_FILTER* filter) {
    std::vector<std::unique_ptr<_FLT_INSTANCE>> instances;
    {
        std::lock_guard guard(filter->lock);
        instances.swap(filter->instances);
    }
    for (auto& instance : instances) {
        _FLT_VOLUME* volume = instance->volume;
        FLT_RELATED_OBJECTS objects = RelatedObjects(instance.get(), nullptr);
        if (filter->registration.InstanceTeardownStartCallback != nullptr) {
            filter->registration.InstanceTeardownStartCallback(&objects, FLTFL_INSTANCE_TEARDOWN_FILTER_UNLOAD);
        }
        std::lock_guard guard(volume->lock);
        std::vector<_FLT_INSTANCE*> list;
        for (_FLT_INSTANCE* i : *volume->instances) {
            if (i != instance.get()) list.push_back(i);
        }
        PublishInstances(volume, std::move(list));
        // The walk runs with volume->lock held, which keeps handles from unlinking in their
        // destructors meanwhile; next is read before the handle's contexts are dropped.
        for (FileHandle* handle = volume->openHandles; handle != nullptr;) {
            FileHandle* next = VolumeAccessNext(handle);
            handle->DropContexts(instance.get());
            handle = next;
        }
    }
    for (auto& instance : instances) {
        if (filter->registration.InstanceTeardownCompleteCallback != nullptr) {
            FLT_RELATED_OBJECTS objects = RelatedObjects(instance.get(), nullptr);
            filter->registration.InstanceTeardownCompleteCallback(&objects, FLTFL_INSTANCE_TEARDOWN_FILTER_UNLOAD);
        }
    }
    // Instances are parked in detached instead of freed, since a list snapshot that Dispatch took
    // before the republish may still point at them.
    std::lock_guard guard(filter->lock);
    for (auto& instance : instances) filter->detached.push_back(std::move(instance));
}

namespace {
std::mutex buriedLock;                                 // guards buried
std::vector<std::unique_ptr<_FLT_FILTER>> buried;      // unloaded filters
}  // namespace

// Keeps an unloaded filter object alive instead of deleting it; nothing in this file removes
// entries from buried.
void Bury(std::unique_ptr<_FLT_FILTER> filter) {
    std::lock_guard guard(buriedLock);
    buried.push_back(std::move(filter));
}

// ---- File handles -------------------------------------------------------------------------

struct VolumeAccess {
    // Each volume's open handles form an intrusive doubly linked list headed by openHandles and
    // changed only under volume->lock; Link pushes at the head.
    static void Link(FileHandle* handle) {
        _FLT_VOLUME* volume = handle->volume_.get();
        std::lock_guard guard(volume->lock);
        handle->next_ = volume->openHandles;
        if (volume->openHandles != nullptr) volume->openHandles->prev_ = handle;
        volume->openHandles = handle;
    }
    // Unlinking the head moves openHandles to the next handle; the handle's own next_ and prev_
    // are left as they are.
    static void Unlink(FileHandle* handle) {
        _FLT_VOLUME* volume = handle->volume_.get();
        std::lock_guard guard(volume->lock);
        if (handle->prev_ != nullptr) {
            handle->prev_->next_ = handle->next_;
        } else {
            volume->openHandles = handle->next_;
        }
        if (handle->next_ != nullptr) handle->next_->prev_ = handle->prev_;
    }
    static FileHandle* Next(FileHandle* handle) { return handle->next_; }
};

FileHandle* VolumeAccessNext(FileHandle* handle) { return VolumeAccess::Next(handle); }

// Builds the FILE_OBJECT a filter sees: FsContext2 points back at this handle, which is how the
// Flt* functions find it, and FileName points into name_, so name_ must not be changed or
// reallocated afterwards.
FileHandle::FileHandle(VolumePtr volume, std::string_view path) : volume_(std::move(volume)), name_(PathToNt(path)) {
    // The full name NormalizedName builds must fit a USHORT byte length: 32766 characters make
    // 65532 bytes (0xFFFC) and pass, 32767 make 65534 and throw.
    if ((name_.size() + volume_->deviceName.size()) * sizeof(WCHAR) > 0xFFFC) {
        throw std::length_error("file name too long for the filter manager");
    }
    fileObject_.Type = IO_TYPE_FILE;
    fileObject_.Size = sizeof(FILE_OBJECT);
    fileObject_.FsContext2 = this;
    fileObject_.FileName.Buffer = name_.data();
    fileObject_.FileName.Length = static_cast<USHORT>(name_.size() * sizeof(WCHAR));
    fileObject_.FileName.MaximumLength = fileObject_.FileName.Length;
    // Linked last, after the throw, so a handle whose construction fails is never on the volume
    // list.
    VolumeAccess::Link(this);
}

// Unlinks first so DetachFromVolumes can no longer reach this handle, then releases the remaining
// references outside contextsLock so cleanup callbacks do not run under it.
FileHandle::~FileHandle() {
    VolumeAccess::Unlink(this);
    std::vector<ContextSlot> slots;
    {
        std::lock_guard guard(contextsLock);
        slots.swap(contexts);
    }
    for (const auto& slot : slots) ReleaseContextReference(slot.context);
}

std::u16string FileHandle::NormalizedName() const {
    std::u16string full;
    full.reserve(volume_->deviceName.size() + name_.size());
    full.append(volume_->deviceName).append(name_);
    return full;
}

// Removes every slot for the instance, then releases their references after the lock is dropped.
void FileHandle::DropContexts(PFLT_INSTANCE instance) {
    std::vector<PFLT_CONTEXT> dropped;
    {
        std::lock_guard guard(contextsLock);
        for (auto it = contexts.begin(); it != contexts.end();) {
            if (it->instance == instance) {
                dropped.push_back(it->context);
                it = contexts.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (PFLT_CONTEXT context : dropped) ReleaseContextReference(context);
}

// ---- Dispatch -----------------------------------------------------------------------------

namespace {

// Only the first 16 instances in altitude order take part in a request; lower ones are skipped.
constexpr size_t kMaxInstances = 16;

// One per instance that got past the rundown check, holding that rundown reference until the post
// pass; completionContext is what its pre-operation handed back.
struct Pass {
    _FLT_INSTANCE* instance;
    PVOID completionContext;
    bool wantsPost;
};

// Runs the pre-operations from the highest altitude down; the operation itself unless one
// completed it; then the post-operations of those that asked, from the bottom up.
template <typename Operation>
NTSTATUS Dispatch(const Caller& caller, FileHandle& handle, FLT_IO_PARAMETER_BLOCK& iopb, Operation&& operation) {
    // The snapshot keeps the list this request started with even if instances are attached or
    // detached while it runs.
    std::shared_ptr<const std::vector<_FLT_INSTANCE*>> instances;
    {
        std::lock_guard guard(handle.volume()->lock);
        instances = handle.volume()->instances;
    }
    // A thread object local to this request carries the caller; data.Thread points at it.
    _ETHREAD thread;
    thread.caller = caller;
    ThreadScope scope(&thread);

    FLT_CALLBACK_DATA data{};
    data.Flags = FLTFL_CALLBACK_DATA_IRP_OPERATION;
    data.Thread = &thread;
    data.Iopb = &iopb;
    data.RequestorMode = UserMode;
    data.IoStatus.Status = STATUS_SUCCESS;
    iopb.TargetFileObject = handle.fileObject();

    Pass passes[kMaxInstances];
    size_t count = 0;
    bool completed = false;
    for (_FLT_INSTANCE* instance : *instances) {
        if (count == kMaxInstances) break;
        _FLT_FILTER* filter = instance->filter;
        PFLT_PRE_OPERATION_CALLBACK pre = nullptr;
        PFLT_POST_OPERATION_CALLBACK post = nullptr;
        // Only create and set-information requests reach Dispatch; any major function other than
        // create uses the set-information callbacks.
        if (iopb.MajorFunction == IRP_MJ_CREATE) {
            pre = filter->preCreate;
            post = filter->postCreate;
        } else {
            pre = filter->preSetInformation;
            post = filter->postSetInformation;
        }
        // An instance with neither callback takes no rundown reference and gets no Pass.
        if (pre == nullptr && post == nullptr) continue;
        // Acquire fails once FltUnregisterFilter has closed the rundown, so an unloading filter
        // gets no new calls.
        if (!filter->rundown.Acquire()) continue;  // the filter is going away
        Pass& pass = passes[count++];
        pass.instance = instance;
        pass.completionContext = nullptr;
        pass.wantsPost = post != nullptr;
        iopb.TargetInstance = instance;
        // A post-only instance still gets a Pass so its post-operation runs.
        if (pre == nullptr) continue;
        FLT_RELATED_OBJECTS objects = RelatedObjects(instance, handle.fileObject());
        FLT_PREOP_CALLBACK_STATUS result = pre(&data, &objects, &pass.completionContext);
        // Only SUCCESS_WITH_CALLBACK and SYNCHRONIZE keep the post-operation; SYNCHRONIZE is
        // treated just like SUCCESS_WITH_CALLBACK.
        switch (result) {
            case FLT_PREOP_SUCCESS_WITH_CALLBACK:
            case FLT_PREOP_SYNCHRONIZE:
                break;
            case FLT_PREOP_COMPLETE:
                pass.wantsPost = false;
                completed = true;
                break;
            case FLT_PREOP_SUCCESS_NO_CALLBACK:
            case FLT_PREOP_DISALLOW_FASTIO:
                pass.wantsPost = false;
                break;
            default:
                // Pending operations are not supported: the request goes on as if passed.
                Log("%s: pre-operation returned %d, which is not supported; passing",
                    filter->driver->serviceName.c_str(), static_cast<int>(result));
                pass.wantsPost = false;
                break;
        }
        // Instances below a completing filter are never called, not even for their pre-operation.
        if (completed) break;
    }
    NTSTATUS status;
    if (completed) {
        status = data.IoStatus.Status;
        // A filter that completes a request with success has done it itself: nothing is left
        // to do below, and the caller sees the success.
    } else if (caller.cancellation != nullptr && caller.cancellation->cancelled()) {
        status = STATUS_CANCELLED;  // its caller gave it up: nothing happens below
        data.IoStatus.Status = status;
    } else {
        status = operation();
        data.IoStatus.Status = status;
        data.IoStatus.Information = 0;
    }
    // Walks the passes in reverse, lowest instance first; the i-- > 0 form also handles count 0.
    // When a filter completed the request, no post-operation runs at all, not even for the
    // instances above it, but every Pass still returns its rundown reference.
    for (size_t i = count; i-- > 0;) {
        Pass& pass = passes[i];
        if (!completed && pass.wantsPost) {
            PFLT_POST_OPERATION_CALLBACK post = iopb.MajorFunction == IRP_MJ_CREATE
                                                    ? pass.instance->filter->postCreate
                                                    : pass.instance->filter->postSetInformation;
            iopb.TargetInstance = pass.instance;
            FLT_RELATED_OBJECTS objects = RelatedObjects(pass.instance, handle.fileObject());
            // Flags are 0: post-operations always run synchronously here, never as draining calls.
            post(&data, &objects, pass.completionContext, 0);
        }
        pass.instance->filter->rundown.Release();
    }
    // What the callbacks learnt of the caller's thread group serves the request's next one.
    if (thread.caller.tgid == 0 && thread.process == &thread.own) thread.caller.tgid = thread.own.pid;
    caller.tgid = thread.caller.tgid;
    return status;
}

}  // namespace

// Sends a create through the filters; the open itself runs only when no filter completed the
// request and the caller has not cancelled, and only a successful open sets the directory flag and
// the access bits on the file object.
NTSTATUS Create(const Caller& caller, FileHandle& handle, ACCESS_MASK access, ULONG options, CreateTarget& target) {
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = access;
    // Only the low 24 bits of options go into FullCreateOptions; Options keeps all of them.
    security.FullCreateOptions = options & 0x00FFFFFF;
    FLT_IO_PARAMETER_BLOCK iopb{};
    iopb.MajorFunction = IRP_MJ_CREATE;
    iopb.Parameters.Create.SecurityContext = &security;
    iopb.Parameters.Create.Options = options;
    // 7 is read, write and delete sharing together.
    iopb.Parameters.Create.ShareAccess = 7;
    PFILE_OBJECT fo = handle.fileObject();
    return Dispatch(caller, handle, iopb, [&] {
        bool directory = false;
        NTSTATUS status = target.Open(directory);
        if (NtSuccess(status)) {
            handle.setDirectory(directory);
            fo->ReadAccess = (access & (FILE_READ_DATA | GENERIC_READ)) != 0;
            fo->WriteAccess = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE)) != 0;
            fo->DeleteAccess = (access & DELETE) != 0;
            fo->DeletePending = (options & FILE_DELETE_ON_CLOSE) != 0;
        }
        return status;
    });
}

// Sends a set-information request through the filters; for rename and link classes the buffer is
// read as a FILE_RENAME_INFORMATION to copy ReplaceIfExists into the parameters.
NTSTATUS SetInformation(const Caller& caller, FileHandle& handle, FILE_INFORMATION_CLASS infoClass, PVOID buffer,
                        ULONG length, SetInfoTarget& target) {
    FLT_IO_PARAMETER_BLOCK iopb{};
    iopb.MajorFunction = IRP_MJ_SET_INFORMATION;
    iopb.Parameters.SetFileInformation.Length = length;
    iopb.Parameters.SetFileInformation.FileInformationClass = infoClass;
    iopb.Parameters.SetFileInformation.InfoBuffer = buffer;
    if (infoClass == FileRenameInformation || infoClass == FileLinkInformation) {
        iopb.Parameters.SetFileInformation.ReplaceIfExists = static_cast<FILE_RENAME_INFORMATION*>(buffer)->ReplaceIfExists;
    }
    NTSTATUS status = Dispatch(caller, handle, iopb, [&] { return target.Apply(); });
    // DeletePending follows the disposition buffer only after a success, which also covers a
    // filter that completed the request with success.
    if (NtSuccess(status) && infoClass == FileDispositionInformation) {
        handle.fileObject()->DeletePending = static_cast<FILE_DISPOSITION_INFORMATION*>(buffer)->DeleteFile;
    }
    return status;
}

// Builds a FILE_RENAME_INFORMATION in uint64_t storage so it is 8-byte aligned, rounding up and
// adding one zeroed word: e.g. 30 bytes become (30 + 7) / 8 + 1 = 5 words, 40 bytes. length gets
// the exact byte count, not the storage size.
std::vector<uint64_t> MakeRenameInformation(bool replaceIfExists, std::u16string_view newName, ULONG& length) {
    size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + newName.size() * sizeof(WCHAR);
    std::vector<uint64_t> storage((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t) + 1, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(storage.data());
    info->ReplaceIfExists = replaceIfExists ? 1 : 0;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<ULONG>(newName.size() * sizeof(WCHAR));
    std::memcpy(info->FileName, newName.data(), newName.size() * sizeof(WCHAR));
    length = static_cast<ULONG>(bytes);
    return storage;
}

}  // namespace flt

// ---- Registration -------------------------------------------------------------------------

NTSTATUS FltRegisterFilter(PDRIVER_OBJECT driver, const FLT_REGISTRATION* registration, PFLT_FILTER* result) {
    // Records the driver's single filter with a copy of its context table and its create and
    // set-information callbacks; the filter does nothing until FltStartFiltering.
    if (driver == nullptr || registration == nullptr || result == nullptr) return STATUS_INVALID_PARAMETER;
    *result = nullptr;
    // The high byte must be 0x02 and the value at most FLT_REGISTRATION_VERSION_0203, so 0x0202
    // passes and 0x0300 fails.
    if ((registration->Version & 0xFF00) != 0x0200 || registration->Version > FLT_REGISTRATION_VERSION_0203) {
        return STATUS_INVALID_PARAMETER;
    }
    if (driver->filter != nullptr) return STATUS_FLT_INSTANCE_ALTITUDE_COLLISION;  // one filter per driver
    if (!driver->instances) return STATUS_OBJECT_NAME_NOT_FOUND;  // no "Instances" in the service key
    // The altitude is only validated here; AttachToVolumes parses it again.
    if (!flt::ParseAltitude(driver->instances->altitude)) return STATUS_INVALID_PARAMETER;
    auto filter = std::make_unique<_FLT_FILTER>();
    filter->driver = driver;
    filter->registration = *registration;
    // The context table is copied up to FLT_CONTEXT_END, and FltAllocateContext searches that
    // copy.
    if (registration->ContextRegistration != nullptr) {
        for (const FLT_CONTEXT_REGISTRATION* c = registration->ContextRegistration; c->ContextType != FLT_CONTEXT_END;
             ++c) {
            filter->contexts.push_back(*c);
        }
    }
    // For a major function listed twice, the later entry's callbacks replace the earlier ones.
    if (registration->OperationRegistration != nullptr) {
        for (const FLT_OPERATION_REGISTRATION* op = registration->OperationRegistration;
             op->MajorFunction != IRP_MJ_OPERATION_END; ++op) {
            if (op->MajorFunction == IRP_MJ_CREATE) {
                filter->preCreate = op->PreOperation;
                filter->postCreate = op->PostOperation;
            } else if (op->MajorFunction == IRP_MJ_SET_INFORMATION) {
                filter->preSetInformation = op->PreOperation;
                filter->postSetInformation = op->PostOperation;
            }
            // Other major functions never reach a filter in this system.
        }
    }
    driver->filter = filter.release();  // owned by the driver object until FltUnregisterFilter
    *result = driver->filter;
    return STATUS_SUCCESS;
}

// Filtering starts once: a second call, or a call after unregistering, fails, and the started flag
// stays set even if attaching fails.
NTSTATUS FltStartFiltering(PFLT_FILTER filter) {
    if (filter == nullptr) return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard guard(filter->lock);
        if (filter->started || filter->unregistered) return STATUS_INVALID_PARAMETER;
        filter->started = true;
    }
    return flt::AttachToVolumes(filter);
}

// Marks the filter unregistered once, so a repeat call returns at once and FltStartFiltering is
// refused afterwards.
void FltUnregisterFilter(PFLT_FILTER filter) {
    if (filter == nullptr) return;
    {
        std::lock_guard guard(filter->lock);
        if (filter->unregistered) return;
        filter->unregistered = true;
    }
    // Close the ports first, so that callbacks waiting for a reply return; then wait for
    // every running callback, and detach.
    flt::ClosePortsOfFilter(filter);
    filter->rundown.Close();
    flt::DetachFromVolumes(filter);
    // The filter object itself stays with its driver object until the library is closed:
    // handles the driver still holds must not dangle.
}

// Case-sensitive linear search in a fixed table; a name not in it yields nullptr.
PVOID FltGetRoutineAddress(PCSTR name) {
    if (name == nullptr) return nullptr;
    struct Entry {
        const char* name;
        PVOID address;
    };
    static const Entry table[] = {
        {"FltIsDirectory", reinterpret_cast<PVOID>(&FltIsDirectory)},
        {"FltGetRequestorProcessId", reinterpret_cast<PVOID>(&FltGetRequestorProcessId)},
        {"FltGetRequestorProcess", reinterpret_cast<PVOID>(&FltGetRequestorProcess)},
        {"FltSendMessage", reinterpret_cast<PVOID>(&FltSendMessage)},
        {"FltGetFileNameInformation", reinterpret_cast<PVOID>(&FltGetFileNameInformation)},
        {"FltParseFileNameInformation", reinterpret_cast<PVOID>(&FltParseFileNameInformation)},
        {"FltReleaseFileNameInformation", reinterpret_cast<PVOID>(&FltReleaseFileNameInformation)},
        {"FltAllocateContext", reinterpret_cast<PVOID>(&FltAllocateContext)},
        {"FltSetStreamHandleContext", reinterpret_cast<PVOID>(&FltSetStreamHandleContext)},
        {"FltGetStreamHandleContext", reinterpret_cast<PVOID>(&FltGetStreamHandleContext)},
        {"FltReleaseContext", reinterpret_cast<PVOID>(&FltReleaseContext)},
    };
    for (const Entry& e : table) {
        if (std::strcmp(e.name, name) == 0) return e.address;
    }
    return nullptr;
}

// Reports the flag that Create sets after a successful open; the instance argument is ignored.
NTSTATUS FltIsDirectory(PFILE_OBJECT fileObject, PFLT_INSTANCE, BOOLEAN* isDirectory) {
    if (fileObject == nullptr || isDirectory == nullptr || fileObject->FsContext2 == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *isDirectory = static_cast<flt::FileHandle*>(fileObject->FsContext2)->isDirectory() ? 1 : 0;
    return STATUS_SUCCESS;
}

// ---- Drivers ------------------------------------------------------------------------------

namespace flt {

// Owns a driver object, its library handle and the registry-path storage; registryString points
// into registryPath's buffer, so that string must not change while the driver lives.
class LoadedDriver {
public:
    DRIVER_OBJECT object;
    void* library = nullptr;  // dlopen handle; none for a linked-in driver
    std::u16string registryPath;
    UNICODE_STRING registryString{};

    // The filter is unregistered, its ports freed and the object buried before dlclose, so filter
    // callbacks are drained before the library is released.
    ~LoadedDriver() {
        if (object.filter != nullptr) {
            FltUnregisterFilter(object.filter);
            FreePortsOfFilter(object.filter);
            Bury(std::unique_ptr<_FLT_FILTER>(object.filter));
            object.filter = nullptr;
        }
        if (library != nullptr) dlclose(library);
    }
};

// Deletes through a unique_ptr, where LoadedDriver is a complete type.
void DriverDeleter::operator()(LoadedDriver* driver) const { std::unique_ptr<LoadedDriver> owned(driver); }

namespace {

// Builds the driver object and calls DriverEntry with it and the service's registry path; on
// failure the local DriverPtr destroys it, unregistering any filter and closing the library, and
// driver is left untouched.
NTSTATUS Enter(const std::string& serviceName, DriverEntryFunction entry, void* library,
               const std::optional<InstanceConfig>& instances, DriverPtr& driver) {
    DriverPtr loaded(std::make_unique<LoadedDriver>().release());
    loaded->library = library;
    loaded->object.serviceName = serviceName;
    loaded->object.instances = instances;
    loaded->registryPath = Utf8ToUtf16("\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + serviceName);
    loaded->object.registryPath = loaded->registryPath;
    loaded->registryString.Buffer = loaded->registryPath.data();
    loaded->registryString.Length = static_cast<USHORT>(loaded->registryPath.size() * sizeof(WCHAR));
    loaded->registryString.MaximumLength = loaded->registryString.Length;
    NTSTATUS status = entry(&loaded->object, &loaded->registryString);
    if (!NtSuccess(status)) {
        Log("%s: DriverEntry failed with 0x%08X", serviceName.c_str(), static_cast<unsigned>(status));
        return status;  // the destructor unregisters whatever the driver left registered
    }
    driver = std::move(loaded);
    return STATUS_SUCCESS;
}

}  // namespace

// Any error checking the path counts as not found; RTLD_NOW resolves all symbols at load, so a
// missing one fails here instead of at first call.
NTSTATUS LoadDriver(const std::string& serviceName, const std::filesystem::path& image,
                    const std::optional<InstanceConfig>& instances, DriverPtr& driver) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image, ec)) return STATUS_OBJECT_NAME_NOT_FOUND;
    void* library = dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        Log("%s: cannot load %s: %s", serviceName.c_str(), image.c_str(), dlerror());
        return STATUS_INVALID_PARAMETER;
    }
    auto entry = reinterpret_cast<DriverEntryFunction>(dlsym(library, "DriverEntry"));
    if (entry == nullptr) {
        Log("%s: %s has no DriverEntry", serviceName.c_str(), image.c_str());
        dlclose(library);
        return STATUS_INVALID_PARAMETER;
    }
    return Enter(serviceName, entry, library, instances, driver);
}

NTSTATUS StartDriver(const std::string& serviceName, DriverEntryFunction entry,
                     const std::optional<InstanceConfig>& instances, DriverPtr& driver) {
    return Enter(serviceName, entry, nullptr, instances, driver);
}

// A filter with no FilterUnloadCallback is unloaded only when mandatory, and a failing callback
// blocks the unload only when not mandatory; a driver without a filter always unloads.
NTSTATUS UnloadDriver(DriverPtr& driver, bool mandatory) {
    if (!driver) return STATUS_INVALID_PARAMETER;
    _FLT_FILTER* filter = driver->object.filter;
    if (filter != nullptr) {
        if (filter->registration.FilterUnloadCallback == nullptr && !mandatory) return STATUS_FLT_DO_NOT_DETACH;
        if (filter->registration.FilterUnloadCallback != nullptr) {
            NTSTATUS status = filter->registration.FilterUnloadCallback(mandatory ? FLTFL_FILTER_UNLOAD_MANDATORY : 0);
            if (!NtSuccess(status) && !mandatory) return status;
        }
    }
    driver.reset();  // unregisters the filter when the driver did not, closes the library
    return STATUS_SUCCESS;
}

const std::string& DriverName(const LoadedDriver& driver) { return driver.object.serviceName; }

}  // namespace flt
}  // namespace win
