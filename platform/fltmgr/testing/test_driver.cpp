// fltest.sys: a minifilter for the filter manager's own tests. It records every callback as
// a text line, denies by a rule the test sets, and asks its port client about names that
// contain the "ask" text. Its port "\FlTest_Port" takes one connection.
//
// Port messages from the client (FilterSendMessage), little-endian:
//   1 set rules:  command, deny action mask, WCHAR deny[64], WCHAR ask[64]   (264 bytes)
//   2 fetch:      command; the output receives the recorded lines (and they are dropped)
//   3 echo:       command, bytes; the output receives the bytes
// Question to the client (FltSendMessage, reply 1 byte: 0 deny, else allow):
//   magic "FTRQ", action, process id, name length in bytes, the name (UTF-16)
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "platform/fltmgr/kernel/fltkernel.h"

using namespace win;

namespace {

// The context tag is what the core tests count with PoolAllocations; the request tag marks the
// question buffers Ask allocates and frees.
constexpr ULONG kContextTag = PoolTag("FTcx");
constexpr ULONG kRequestTag = PoolTag("FTrq");
// A line that would overflow the 256 KiB log is dropped whole until a fetch drains it.
constexpr size_t kLogSize = 256 * 1024;

// Set by DriverEntry and read by the callbacks. gClientPort holds the one client the port accepts
// and is null while none is connected.
PFLT_FILTER gFilter = nullptr;
PFLT_PORT gServerPort = nullptr;
PFLT_PORT gClientPort = nullptr;
// Looked up by name at load; while it is null the callbacks report dir=0.
PFN_FltIsDirectory gIsDirectory = nullptr;

KMUTEX gLock;  // guards the rules and the log
// Installed by a set-rules message. Each text is a zero-terminated UTF-16 string of at most 63
// characters.
ULONG gDenyMask = 0;
WCHAR gDeny[64] = {};
WCHAR gAsk[64] = {};
char gLog[kLogSize];
size_t gLogUsed = 0;

// The question sent to the client, laid out as QuestionName reads it: four ULONGs, then up to 1024
// UTF-16 units. Only the header and the name's bytes are sent.
struct Question {
    ULONG magic;
    ULONG action;
    ULONG processId;
    ULONG nameLength;
    WCHAR name[1024];
};

// Case-sensitive substring search for part, counted up to 63 characters or its terminator, within
// the counted name. An empty part never matches, so an empty ask text sends no questions and an
// empty deny text denies nothing; "File" matches \sub\File.Txt at index 5.
bool Contains(PCUNICODE_STRING name, const WCHAR* part) {
    size_t n = name->Length / sizeof(WCHAR);
    size_t m = 0;
    while (m < 63 && part[m] != 0) ++m;
    if (m == 0 || m > n) return false;
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && name->Buffer[i + k] == part[k]) ++k;
        if (k == m) return true;
    }
    return false;
}

// Copies the name into out as ASCII, turning each unit of 0x80 or above into '?'. The copy stops
// one short of size, so out is always terminated, and a null name gives an empty string; size must
// be at least 1.
void Narrow(PCUNICODE_STRING name, char* out, size_t size) {
    size_t n = name != nullptr ? name->Length / sizeof(WCHAR) : 0;
    size_t i = 0;
    for (; i < n && i + 1 < size; ++i) out[i] = name->Buffer[i] < 0x80 ? static_cast<char>(name->Buffer[i]) : '?';
    out[i] = 0;
}

// The requesting user's SID as text, as a minifilter finds it.
void UserSid(char* out, size_t size) {
    std::snprintf(out, size, "?");
    HANDLE token = nullptr;
    if (!NT_SUCCESS(ZwOpenProcessTokenEx(NtCurrentProcess(), TOKEN_QUERY, OBJ_KERNEL_HANDLE, &token))) return;
    alignas(8) UCHAR buffer[128];
    ULONG length = 0;
    if (NT_SUCCESS(ZwQueryInformationToken(token, TokenUser, buffer, sizeof buffer, &length))) {
        UNICODE_STRING text{};
        if (NT_SUCCESS(RtlConvertSidToUnicodeString(&text, reinterpret_cast<PTOKEN_USER>(buffer)->User.Sid, 1))) {
            Narrow(&text, out, size);
            RtlFreeUnicodeString(&text);
        }
    }
    ZwClose(token);
}

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 4096-byte line. vsnprintf returns the untruncated length, so it is clamped to
// what the line holds, leaving out the terminator. The append happens under the lock, and only if
// the whole line fits.
void Record(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
    KeWaitForSingleObject(&gLock, Executive, KernelMode, 0, nullptr);
    if (gLogUsed + length <= kLogSize) {
        RtlCopyMemory(gLog + gLogUsed, line, length);
        gLogUsed += length;
    }
    KeReleaseMutex(&gLock, 0);
}

// A request is denied only when the action's bit is in the deny mask and the name contains the
// deny text; both are read under the lock.
bool Denied(PCUNICODE_STRING name, ULONG action) {
    KeWaitForSingleObject(&gLock, Executive, KernelMode, 0, nullptr);
    bool denied = (gDenyMask & action) != 0 && Contains(name, gDeny);
    KeReleaseMutex(&gLock, 0);
    return denied;
}

// Asks the client when the name holds the "ask" text; true = allow.
bool Ask(PCUNICODE_STRING name, ULONG action) {
    // The ask text is matched under the lock, but the message is sent after releasing it.
    // FltSendMessage waits for the client's reply, and other callbacks need the lock in the
    // meantime.
    KeWaitForSingleObject(&gLock, Executive, KernelMode, 0, nullptr);
    bool ask = Contains(name, gAsk);
    KeReleaseMutex(&gLock, 0);
    // No client, no memory or a failed send each allow. reply starts at 1, so only an explicit 0
    // from the client denies.
    if (!ask || gClientPort == nullptr) return true;
    auto* question = static_cast<Question*>(ExAllocatePoolWithTag(PagedPool, sizeof(Question), kRequestTag));
    if (question == nullptr) return true;
    RtlZeroMemory(question, sizeof(Question));
    question->magic = PoolTag("FTRQ");
    question->action = action;
    question->processId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
    // The name is capped at the 2048-byte array. sent counts only the 16-byte header and the name,
    // so a 24-byte name sends 40 bytes.
    question->nameLength = std::min<ULONG>(name->Length, sizeof question->name);
    RtlCopyMemory(question->name, name->Buffer, question->nameLength);
    UCHAR reply = 1;
    ULONG replyLength = 1;
    ULONG sent = offsetof(Question, name) + question->nameLength;
    NTSTATUS status = FltSendMessage(gFilter, &gClientPort, question, sent, &reply, &replyLength, nullptr);
    ExFreePoolWithTag(question, kRequestTag);
    return !NT_SUCCESS(status) || reply != 0;
}

// Records every create with its access, its disposition (the top byte of the options) and the low
// 24 option bits. It then checks only creates that ask for DELETE or FILE_APPEND_DATA. The
// normalized name is used when it can be had, otherwise the file object's name.
FLT_PREOP_CALLBACK_STATUS PreCreate(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID*) {
    ACCESS_MASK access = data->Iopb->Parameters.Create.SecurityContext->DesiredAccess;
    ULONG options = data->Iopb->Parameters.Create.Options;
    PFLT_FILE_NAME_INFORMATION info = nullptr;
    NTSTATUS status = FltGetFileNameInformation(data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT, &info);
    PCUNICODE_STRING name = NT_SUCCESS(status) ? &info->Name : &objects->FileObject->FileName;
    char text[2048];
    char sid[128];
    Narrow(name, text, sizeof text);
    UserSid(sid, sizeof sid);
    Record("PRE_CREATE access=0x%08X disp=%u opts=0x%06X pid=%u sid=%s name=%s\n", access, options >> 24,
           options & 0xFFFFFF, FltGetRequestorProcessId(data), sid, text);
    bool allow = true;
    if ((access & (FILE_APPEND_DATA | DELETE)) != 0) {
        // DELETE takes the delete action 1 even with append access; otherwise it is the write
        // action 4. The deny rule is checked first, so a denied name is never asked about.
        ULONG action = (access & DELETE) != 0 ? 1 : 4;
        allow = !Denied(name, action) && Ask(name, action);
    }
    if (info != nullptr) FltReleaseFileNameInformation(info);
    if (!allow) {
        // Completing here means the operation below never runs and no post-create follows.
        data->IoStatus.Status = STATUS_ACCESS_DENIED;
        data->IoStatus.Information = 0;
        return FLT_PREOP_COMPLETE;
    }
    // Requests the post-create, which attaches the pass flag.
    return FLT_PREOP_SUCCESS_WITH_CALLBACK;
}

// Records the outcome of every create; a failed create gets no context. On success, a handle with
// write or delete access or a pending delete gets a one-byte stream handle context set to 1. That
// pass flag lets PreSetInformation skip its checks for the handle.
FLT_POSTOP_CALLBACK_STATUS PostCreate(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID,
                                      FLT_POST_OPERATION_FLAGS) {
    PFILE_OBJECT fo = objects->FileObject;
    BOOLEAN directory = 0;
    if (gIsDirectory != nullptr) gIsDirectory(fo, objects->Instance, &directory);
    char text[2048];
    PFLT_FILE_NAME_INFORMATION info = nullptr;
    if (NT_SUCCESS(FltGetFileNameInformation(data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT, &info))) {
        Narrow(&info->Name, text, sizeof text);
        FltReleaseFileNameInformation(info);
    } else {
        Narrow(&fo->FileName, text, sizeof text);
    }
    Record("POST_CREATE status=0x%08X dir=%u name=%s\n", static_cast<unsigned>(data->IoStatus.Status), directory, text);
    if (!NT_SUCCESS(data->IoStatus.Status)) return FLT_POSTOP_FINISHED_PROCESSING;
    if (fo->DeletePending || fo->WriteAccess || fo->DeleteAccess) {
        PFLT_CONTEXT context = nullptr;
        if (NT_SUCCESS(FltAllocateContext(gFilter, FLT_STREAMHANDLE_CONTEXT, 1, PagedPool, &context))) {
            *static_cast<UCHAR*>(context) = 1;
            FltSetStreamHandleContext(objects->Instance, fo, FLT_SET_CONTEXT_REPLACE_IF_EXISTS, context, nullptr);
            // Drops the allocation's reference. The handle keeps the context until it closes,
            // which is when the core test sees the pool count return to zero.
            FltReleaseContext(context);
        }
    }
    return FLT_POSTOP_FINISHED_PROCESSING;
}

// Derives the action from the information class: delete disposition 1, rename 2, hard link 16, and
// 0 for anything else, which is never checked. Every call is recorded with the handle's pass flag,
// which is -1 when it has no context.
FLT_PREOP_CALLBACK_STATUS PreSetInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID*) {
    auto& parameters = data->Iopb->Parameters.SetFileInformation;
    ULONG action = 0;
    const char* targetText = "";
    char target[2048] = "";
    switch (parameters.FileInformationClass) {
        case FileDispositionInformation:
            if (static_cast<FILE_DISPOSITION_INFORMATION*>(parameters.InfoBuffer)->DeleteFile) action = 1;
            break;
        case FileRenameInformation:
        case FileLinkInformation: {
            auto* info = static_cast<FILE_RENAME_INFORMATION*>(parameters.InfoBuffer);
            // The target name in the buffer is counted, not terminated, so it is wrapped in a
            // UNICODE_STRING of FileNameLength bytes.
            UNICODE_STRING name{static_cast<USHORT>(info->FileNameLength), static_cast<USHORT>(info->FileNameLength),
                                info->FileName};
            Narrow(&name, target, sizeof target);
            targetText = target;
            action = parameters.FileInformationClass == FileRenameInformation ? 2 : 16;
            break;
        }
        default:
            break;
    }
    BOOLEAN directory = 0;
    if (gIsDirectory != nullptr) gIsDirectory(objects->FileObject, objects->Instance, &directory);
    PFLT_CONTEXT context = nullptr;
    int passFlag = -1;
    if (NT_SUCCESS(FltGetStreamHandleContext(objects->Instance, objects->FileObject, &context))) {
        passFlag = *static_cast<UCHAR*>(context);
    }
    PFLT_FILE_NAME_INFORMATION info = nullptr;
    char text[2048] = "";
    if (NT_SUCCESS(FltGetFileNameInformation(data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT, &info))) {
        FltParseFileNameInformation(info);
        Narrow(&info->Name, text, sizeof text);
    }
    char sid[128];
    UserSid(sid, sizeof sid);
    Record("PRE_SETINFO class=%u replace=%u ctx=%d dir=%u pid=%u sid=%s name=%s target=%s\n",
           static_cast<unsigned>(parameters.FileInformationClass), parameters.ReplaceIfExists, passFlag, directory,
           FltGetRequestorProcessId(data), sid, text, targetText);
    bool allow = true;
    // Checks are skipped for folders except renames, for handles whose flag is 1, and when the
    // name could not be had; a folder rename is checked as action 8. The outcome is written back,
    // so a handle allowed once skips later checks and a denied one is checked again. Example: a
    // read-only handle renaming \sub\File.Txt with mask 2 and deny "File" has flag -1 and is
    // refused.
    if (action != 0 && !(directory && action != 2) && passFlag != 1 && info != nullptr) {
        if (directory) action = 8;
        allow = !Denied(&info->Name, action) && Ask(&info->Name, action);
        if (context != nullptr) *static_cast<UCHAR*>(context) = allow ? 1 : 0;
    }
    if (info != nullptr) FltReleaseFileNameInformation(info);
    // Both the name information and the context reference are released on either outcome before
    // returning.
    if (context != nullptr) FltReleaseContext(context);
    if (!allow) {
        data->IoStatus.Status = STATUS_ACCESS_DENIED;
        data->IoStatus.Information = 0;
        return FLT_PREOP_COMPLETE;
    }
    // No post-operation callback is registered for set-information.
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
}

// Declines network and CD-ROM file systems; every other volume type, such as the tests' disk
// volume, gets an instance.
NTSTATUS InstanceSetup(PCFLT_RELATED_OBJECTS, FLT_INSTANCE_SETUP_FLAGS, DEVICE_TYPE type, FLT_FILESYSTEM_TYPE) {
    if (type == FILE_DEVICE_NETWORK_FILE_SYSTEM || type == FILE_DEVICE_CD_ROM_FILE_SYSTEM) return STATUS_FLT_DO_NOT_ATTACH;
    return STATUS_SUCCESS;
}

// Lets an instance be detached whenever it is asked.
NTSTATUS QueryTeardown(PCFLT_RELATED_OBJECTS, FLT_INSTANCE_QUERY_TEARDOWN_FLAGS) { return STATUS_SUCCESS; }

// The port allows one connection, so a single client pointer suffices.
NTSTATUS Connect(PFLT_PORT client, PVOID, PVOID, ULONG, PVOID*) {
    gClientPort = client;
    return STATUS_SUCCESS;
}

// Closing through the global's address clears it, so Ask sees no client afterwards.
void Disconnect(PVOID) { FltCloseClientPort(gFilter, &gClientPort); }

// Each call starts with no output bytes. The first four input bytes pick the command; unknown
// commands and input shorter than 4 bytes fail with STATUS_INVALID_PARAMETER.
NTSTATUS Message(PVOID, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength, PULONG returned) {
    *returned = 0;
    if (input == nullptr || inputLength < 4) return STATUS_INVALID_PARAMETER;
    ULONG command = 0;
    RtlCopyMemory(&command, input, 4);
    auto* bytes = static_cast<const UCHAR*>(input);
    if (command == 1) {
        // Needs 264 bytes: command, mask, then the two 128-byte texts. Unit 63 is forced to zero
        // so each text stays terminated whatever the client sent.
        if (inputLength < 8 + sizeof gDeny + sizeof gAsk) return STATUS_INVALID_PARAMETER;
        KeWaitForSingleObject(&gLock, Executive, KernelMode, 0, nullptr);
        RtlCopyMemory(&gDenyMask, bytes + 4, 4);
        RtlCopyMemory(gDeny, bytes + 8, sizeof gDeny);
        RtlCopyMemory(gAsk, bytes + 8 + sizeof gDeny, sizeof gAsk);
        gDeny[63] = gAsk[63] = 0;
        KeReleaseMutex(&gLock, 0);
        return STATUS_SUCCESS;
    }
    if (command == 2) {
        // Returns as much of the log as the output holds and moves the rest to the front, so the
        // next fetch continues where this one stopped. An empty log returns 0 bytes, which ends
        // FetchRecords' loop.
        KeWaitForSingleObject(&gLock, Executive, KernelMode, 0, nullptr);
        size_t n = std::min<size_t>(gLogUsed, outputLength);
        if (n > 0) RtlCopyMemory(output, gLog, n);
        RtlMoveMemory(gLog, gLog + n, gLogUsed - n);
        gLogUsed -= n;
        KeReleaseMutex(&gLock, 0);
        *returned = static_cast<ULONG>(n);
        return STATUS_SUCCESS;
    }
    if (command == 3) {
        // Echoes the bytes after the command, cut to the output's size.
        size_t n = std::min<size_t>(inputLength - 4, outputLength);
        if (n > 0) RtlCopyMemory(output, bytes + 4, n);
        *returned = static_cast<ULONG>(n);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// Closes the port before unregistering; returning success lets a non-mandatory unload go ahead.
NTSTATUS Unload(FLT_FILTER_UNLOAD_FLAGS) {
    FltCloseCommunicationPort(gServerPort);
    FltUnregisterFilter(gFilter);
    return STATUS_SUCCESS;
}

// Creates get pre and post callbacks, set-information gets a pre callback only, and
// IRP_MJ_OPERATION_END ends the list.
const FLT_OPERATION_REGISTRATION kCallbacks[] = {
    {IRP_MJ_CREATE, 0, PreCreate, PostCreate, nullptr},
    {IRP_MJ_SET_INFORMATION, 0, PreSetInformation, nullptr, nullptr},
    {IRP_MJ_OPERATION_END, 0, nullptr, nullptr, nullptr},
};

// One stream handle context of 1 byte, allocated with the tag the core tests count;
// FLT_CONTEXT_END ends the list.
const FLT_CONTEXT_REGISTRATION kContexts[] = {
    {FLT_STREAMHANDLE_CONTEXT, 0, nullptr, 1, kContextTag, nullptr, nullptr, nullptr},
    {FLT_CONTEXT_END, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// Version 0x0202 and flags 0, with the contexts, callbacks, unload, instance setup and teardown
// query; every other callback is left unset.
const FLT_REGISTRATION kRegistration = {
    sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION_0202, 0, kContexts, kCallbacks, Unload, InstanceSetup,
    QueryTeardown, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The lock and log are set up before registering. The port takes at most one connection, and its
// security descriptor is freed right after the port is created. Filtering starts only once the
// port exists; on any failure the port is closed if it was made and the filter is unregistered.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    KeInitializeMutex(&gLock, 0);
    gLogUsed = 0;
    NTSTATUS status = FltRegisterFilter(driver, &kRegistration, &gFilter);
    if (!NT_SUCCESS(status)) return status;
    gIsDirectory = reinterpret_cast<PFN_FltIsDirectory>(FltGetRoutineAddress("FltIsDirectory"));
    PSECURITY_DESCRIPTOR sd = nullptr;
    status = FltBuildDefaultSecurityDescriptor(&sd, FLT_PORT_ALL_ACCESS);
    if (NT_SUCCESS(status)) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\FlTest_Port");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, sd);
        status = FltCreateCommunicationPort(gFilter, &gServerPort, &attributes, nullptr, Connect, Disconnect, Message, 1);
        FltFreeSecurityDescriptor(sd);
    }
    if (NT_SUCCESS(status)) status = FltStartFiltering(gFilter);
    if (!NT_SUCCESS(status)) {
        if (gServerPort != nullptr) FltCloseCommunicationPort(gServerPort);
        FltUnregisterFilter(gFilter);
    }
    return status;
}
