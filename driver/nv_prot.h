// nv_prot: the file-system minifilter that holds every attempt of another process to delete,
// rename, move, hard-link or open for writing a file on a local volume, asks the protection
// service over "\NV_Prot_Port", and fails the attempt with STATUS_ACCESS_DENIED when the
// service says no. It knows no lists and no modes: with no service connected everything
// passes.
//
// The driver's only export is DriverEntry (driver_entry.cpp). The declarations below are its
// internals, shared by its sources, its tests and its fuzz target.
#pragma once

#include <atomic>

#include "driver/nv_prot_wire.h"
#include "platform/fltmgr/kernel/fltkernel.h"

extern "C" __attribute__((visibility("default"))) win::NTSTATUS DriverEntry(win::PDRIVER_OBJECT DriverObject,
                                                                           win::PUNICODE_STRING RegistryPath);

namespace nvprot {

using namespace win;

inline constexpr ULONG kUserEntryTag = PoolTag("BK03");
inline constexpr ULONG kSidTextTag = PoolTag("5421");
inline constexpr ULONG kContextTag = PoolTag("NVcr");
inline constexpr ULONG kTokenInfoTag = PoolTag("NVtk");
inline constexpr ULONG kRequestTag = PoolTag("NVrq");

// One user that the service announced. Paged pool, kUserEntryTag.
struct UserEntry {
    LIST_ENTRY Links;
    BOOLEAN Enabled;
    PCHAR SidText;  // NUL-terminated, paged pool, kSidTextTag
    ULONG UserHash;
    UCHAR ClientIndex;
};

// The stream-handle context of a handle opened with write or delete access: one byte.
//   1  the service let a request on this handle through; its later rename, delete and
//      hard-link requests pass unasked
//   0  the service has not let anything through on it yet (not asked at its create, or
//      the last request on it was denied): its next request is asked
struct PassFlag {
    UCHAR Pass;
};
static_assert(sizeof(PassFlag) == 1);

struct DriverGlobals {
    PFLT_FILTER Filter = nullptr;      // written by DriverEntry and the unload callback only
    PFLT_PORT ServerPort = nullptr;    // likewise
    // Written only by the connect and disconnect callbacks; read by every request.
    std::atomic<PFLT_PORT> ClientPort{nullptr};
    std::atomic<PEPROCESS> TrustedProcess{nullptr};
    PFN_FltIsDirectory IsDirectory = nullptr;  // missing on old filter managers: nothing is a folder
    KMUTEX UserListLock;                       // guards UserList and its entries
    LIST_ENTRY UserList{&UserList, &UserList};
};
extern DriverGlobals Globals;

// Registration (driver_entry.cpp).
NTSTATUS FilterUnload(FLT_FILTER_UNLOAD_FLAGS Flags);
NTSTATUS InstanceSetup(PCFLT_RELATED_OBJECTS FltObjects, FLT_INSTANCE_SETUP_FLAGS Flags, DEVICE_TYPE VolumeDeviceType,
                       FLT_FILESYSTEM_TYPE VolumeFilesystemType);
NTSTATUS InstanceQueryTeardown(PCFLT_RELATED_OBJECTS FltObjects, FLT_INSTANCE_QUERY_TEARDOWN_FLAGS Flags);

// The port and the user list (port.cpp).
NTSTATUS PortConnect(PFLT_PORT ClientPort, PVOID ServerPortCookie, PVOID ConnectionContext, ULONG SizeOfContext,
                     PVOID* ConnectionPortCookie);
void PortDisconnect(PVOID ConnectionCookie);
NTSTATUS PortMessage(PVOID PortCookie, PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                     ULONG OutputBufferLength, PULONG ReturnOutputBufferLength);
void InitializeUserList();
// Frees every entry (under the list's mutex).
void ClearUserList();
// For tests: how many users are known and whether one of them is enabled.
ULONG UserCount();
bool FindUser(ULONG UserHash, bool* Enabled, UCHAR* ClientIndex, char* SidText, size_t SidCapacity);

// Asking the service (ask.cpp).
ULONG CurrentUserHash();
// Fills a zeroed request; a name longer than the field is cut (see ask.cpp).
void BuildScanRequest(ScanRequest& Request, PCUNICODE_STRING Name, ULONG ProcessId, ULONG UserHash, ULONG Action);
// True when the operation may go on.
bool Ask(PCUNICODE_STRING Name, ULONG Action);

// The operation callbacks (operations.cpp).
FLT_PREOP_CALLBACK_STATUS PreCreate(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects, PVOID* CompletionContext);
FLT_POSTOP_CALLBACK_STATUS PostCreate(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                      PVOID CompletionContext, FLT_POST_OPERATION_FLAGS Flags);
FLT_PREOP_CALLBACK_STATUS PreSetInformation(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                            PVOID* CompletionContext);

}  // namespace nvprot
