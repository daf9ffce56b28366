// The communication port's callbacks and the list of users that the service announces.
// The list is kept for the service's sake (it tells the driver who has a tray agent); no
// decision of the driver consults it.
#include <cstring>

#include "driver/nv_prot.h"

namespace nvprot {
namespace {

// Holds the user list's mutex for a scope.
class UserListLock {
public:
    UserListLock() {
        KeWaitForSingleObject(&Globals.UserListLock, Executive, KernelMode, 0, nullptr);
    }
    ~UserListLock() { KeReleaseMutex(&Globals.UserListLock, 0); }
    UserListLock(const UserListLock&) = delete;
    UserListLock& operator=(const UserListLock&) = delete;
};

void FreeEntry(UserEntry* entry) {
    if (entry->SidText != nullptr) ExFreePoolWithTag(entry->SidText, kSidTextTag);
    ExFreePoolWithTag(entry, kUserEntryTag);
}

// Caller holds UserListLock.
UserEntry* FindEntryLocked(ULONG userHash) {
    for (PLIST_ENTRY link = Globals.UserList.Flink; link != &Globals.UserList; link = link->Flink) {
        UserEntry* entry = CONTAINING_RECORD(link, UserEntry, Links);
        if (entry->UserHash == userHash) return entry;
    }
    return nullptr;
}

// A NUL-terminated copy of the record's SID text; the text ends at its first zero or at the
// end of its field, whichever comes first. NULL when the pool is exhausted.
PCHAR CopySidText(const UserRecord& record) {
    size_t length = strnlen(record.Sid, sizeof(record.Sid));
    auto* text = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, length + 1, kSidTextTag));
    if (text == nullptr) return nullptr;
    RtlCopyMemory(text, record.Sid, length);
    text[length] = 0;
    return text;
}

void SetUserState(const UserRecord& record) {
    BOOLEAN enabled = record.Enabled == 1 ? 1 : 0;
    UserListLock lock;
    if (UserEntry* existing = FindEntryLocked(record.UserHash)) {
        existing->Enabled = enabled;
        return;
    }
    auto* entry = static_cast<UserEntry*>(ExAllocatePoolWithTag(PagedPool, sizeof(UserEntry), kUserEntryTag));
    if (entry == nullptr) {
        DbgPrint("nv_prot: no memory for a user entry");
        return;
    }
    RtlZeroMemory(entry, sizeof(UserEntry));
    entry->Enabled = enabled;
    entry->SidText = CopySidText(record);
    if (entry->SidText == nullptr) {
        DbgPrint("nv_prot: no memory for a user's SID text");
        ExFreePoolWithTag(entry, kUserEntryTag);
        return;
    }
    entry->UserHash = record.UserHash;
    entry->ClientIndex = record.ClientIndex;
    InsertTailList(&Globals.UserList, &entry->Links);
}

}  // namespace

void InitializeUserList() {
    KeInitializeMutex(&Globals.UserListLock, 0);
    InitializeListHead(&Globals.UserList);
}

void ClearUserList() {
    UserListLock lock;
    while (!IsListEmpty(&Globals.UserList)) {
        PLIST_ENTRY link = RemoveHeadList(&Globals.UserList);
        FreeEntry(CONTAINING_RECORD(link, UserEntry, Links));
    }
}

ULONG UserCount() {
    UserListLock lock;
    ULONG count = 0;
    for (PLIST_ENTRY link = Globals.UserList.Flink; link != &Globals.UserList; link = link->Flink) ++count;
    return count;
}

bool FindUser(ULONG userHash, bool* enabled, UCHAR* clientIndex, char* sidText, size_t sidCapacity) {
    UserListLock lock;
    const UserEntry* entry = FindEntryLocked(userHash);
    if (entry == nullptr) return false;
    if (enabled != nullptr) *enabled = entry->Enabled != 0;
    if (clientIndex != nullptr) *clientIndex = entry->ClientIndex;
    if (sidText != nullptr && sidCapacity > 0) {
        size_t length = strnlen(entry->SidText, sidCapacity - 1);
        RtlCopyMemory(sidText, entry->SidText, length);
        sidText[length] = 0;
    }
    return true;
}

NTSTATUS PortConnect(PFLT_PORT ClientPort, PVOID ServerPortCookie, PVOID ConnectionContext, ULONG SizeOfContext,
                     PVOID* ConnectionPortCookie) {
    UNREFERENCED_PARAMETER(ServerPortCookie);
    UNREFERENCED_PARAMETER(ConnectionContext);  // accepted, not interpreted
    UNREFERENCED_PARAMETER(SizeOfContext);
    if (ConnectionPortCookie != nullptr) *ConnectionPortCookie = nullptr;
    // A new service starts with no users (the last disconnect emptied the list already).
    ClearUserList();
    Globals.TrustedProcess.store(PsGetCurrentProcess());
    Globals.ClientPort.store(ClientPort);
    return STATUS_SUCCESS;
}

void PortDisconnect(PVOID ConnectionCookie) {
    UNREFERENCED_PARAMETER(ConnectionCookie);
    // From here on nothing is asked: requests see no client port and pass.
    PFLT_PORT client = Globals.ClientPort.exchange(nullptr);
    FltCloseClientPort(Globals.Filter, &client);
    Globals.TrustedProcess.store(nullptr);
    ClearUserList();
}

// The input comes from a user-mode caller: it is copied once before it is read, and never
// read past InputBufferLength.
//   no input                       ignored, success
//   shorter than the command word  STATUS_INVALID_PARAMETER
//   command 1, shorter than the    STATUS_INVALID_PARAMETER (the list is not touched)
//   full record (160 bytes)
//   command 1                      the user's entry is added or updated, success
//   other commands                 ignored, success
NTSTATUS PortMessage(PVOID PortCookie, PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                     ULONG OutputBufferLength, PULONG ReturnOutputBufferLength) {
    UNREFERENCED_PARAMETER(PortCookie);
    UNREFERENCED_PARAMETER(OutputBuffer);
    UNREFERENCED_PARAMETER(OutputBufferLength);
    if (ReturnOutputBufferLength != nullptr) *ReturnOutputBufferLength = 0;
    if (InputBuffer == nullptr || InputBufferLength == 0) return STATUS_SUCCESS;
    uint32_t command = 0;
    if (InputBufferLength < sizeof(command)) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(&command, InputBuffer, sizeof(command));
    if (command != kCommandSetUserState) return STATUS_SUCCESS;
    if (InputBufferLength < sizeof(UserCommand)) return STATUS_INVALID_PARAMETER;
    UserCommand copy;
    RtlCopyMemory(&copy, InputBuffer, sizeof(copy));
    SetUserState(copy.Record);
    return STATUS_SUCCESS;
}

}  // namespace nvprot
