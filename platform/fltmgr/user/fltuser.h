// The user side of the filter manager (FLTLIB) and the I/O completion port that its
// overlapped reads complete to.
//
//   FilterLoad / FilterUnload         root only; the first load starts the filter-manager
//                                     host (nv_fltmgr_host) for the machine root, which reads
//                                     the driver's service key and loads it
//   FilterConnectCommunicationPort    a connection to a driver's port (root only; at most the
//                                     connections the driver allows)
//   FilterGetMessage                  with an OVERLAPPED: always ERROR_IO_PENDING; the
//                                     message completes to the completion port associated
//                                     with the port handle, while a thread waits there (the
//                                     waiting threads read the driver's messages: there is
//                                     no thread of the port's own). Without one: waits.
//   FilterReplyMessage                answers a message that expects a reply
//   FilterSendMessage                 the driver's message callback, with its output
//
// Layouts as on Windows: FILTER_MESSAGE_HEADER and FILTER_REPLY_HEADER are 16 bytes each
// (a 4-byte field, 4 bytes of padding, the 8-byte message id). A message buffer holds the
// header followed by the driver's data; a reply buffer the header followed by the reply.
//
// The OVERLAPPED here is 32 bytes (64-bit Windows layout). Handles are closed with
// CloseHandle; closing a port cancels its pending reads (ERROR_OPERATION_ABORTED), a port
// whose driver went away completes them with ERROR_INVALID_HANDLE.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fltmgr/wire/nt_types.h"

namespace win {

struct OVERLAPPED {
    ULONG_PTR Internal;      // the I/O's status once complete (STATUS_PENDING before)
    ULONG_PTR InternalHigh;  // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;  // not used by the filter manager
};
using LPOVERLAPPED = OVERLAPPED*;
static_assert(sizeof(OVERLAPPED) == 32);

struct FILTER_MESSAGE_HEADER {
    ULONG ReplyLength;  // expected reply length including FILTER_REPLY_HEADER; 0: none
    ULONGLONG MessageId;
};
using PFILTER_MESSAGE_HEADER = FILTER_MESSAGE_HEADER*;
struct FILTER_REPLY_HEADER {
    NTSTATUS Status;
    ULONGLONG MessageId;
};
using PFILTER_REPLY_HEADER = FILTER_REPLY_HEADER*;
static_assert(sizeof(FILTER_MESSAGE_HEADER) == 16 && sizeof(FILTER_REPLY_HEADER) == 16);

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PULONG_PTR = ULONG_PTR*;

inline constexpr DWORD INFINITE_WAIT = 0xFFFFFFFFu;

// The service name as given to FilterLoad ("nv_prot"). HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)
// when it is loaded, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when its service key, image or
// instance configuration is missing, HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD) for
// callers other than root, HRESULT_FROM_NT(status) when DriverEntry fails.
HRESULT FilterLoad(LPCWSTR filterName);
HRESULT FilterLoad(std::string_view filterName);
// FLT_E_FILTER_NOT_FOUND when not loaded; the unload callback's status when it refuses.
HRESULT FilterUnload(LPCWSTR filterName);
HRESULT FilterUnload(std::string_view filterName);

// portName: "\NV_Prot_Port". E_ACCESSDENIED for callers other than root,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no driver has that port,
// HRESULT_FROM_WIN32(ERROR_CONNECTION_COUNT_LIMIT) when it has all the connections it takes.
HRESULT FilterConnectCommunicationPort(LPCWSTR portName, DWORD options, LPCVOID context, WORD sizeOfContext,
                                       LPSECURITY_ATTRIBUTES securityAttributes, HANDLE* port);
HRESULT FilterConnectCommunicationPort(std::string_view portName, DWORD options, LPCVOID context,
                                       WORD sizeOfContext, LPSECURITY_ATTRIBUTES securityAttributes, HANDLE* port);
HRESULT FilterGetMessage(HANDLE port, PFILTER_MESSAGE_HEADER messageBuffer, DWORD messageBufferSize,
                         LPOVERLAPPED overlapped);
HRESULT FilterReplyMessage(HANDLE port, PFILTER_REPLY_HEADER replyBuffer, DWORD replyBufferSize);
HRESULT FilterSendMessage(HANDLE port, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                          LPDWORD bytesReturned);

// CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, n) makes a port; with a filter port
// handle it also associates that handle (completions carry completionKey). The concurrency
// value is accepted and not enforced. NULL on failure (GetLastError).
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingCompletionPort, ULONG_PTR completionKey,
                              DWORD numberOfConcurrentThreads);
// TRUE for a successful completion. FALSE with *overlapped set for a failed one (its error
// in GetLastError), FALSE with *overlapped NULL on time-out (WAIT_TIMEOUT) or when the port
// was closed (ERROR_ABANDONED_WAIT_0).
BOOL GetQueuedCompletionStatus(HANDLE completionPort, LPDWORD bytesTransferred, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds);
BOOL PostQueuedCompletionStatus(HANDLE completionPort, DWORD bytesTransferred, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE handle);

// The calling thread's last error (of the calls above).
DWORD GetLastError();
void SetLastError(DWORD error);

// The drives the running host has attached an instance to (none when no host runs).
struct AttachedVolume {
    char letter;
    std::string deviceName;  // "\Device\HarddiskVolume3"
    std::string hostDir;
};
HRESULT FilterListVolumes(std::vector<AttachedVolume>& volumes);

// The connected clients of the running host's communication ports, with how long the driver's
// messages to them waited for their answers (none when no host runs).
struct PortClient {
    std::string portName;  // "\NV_Prot_Port"
    unsigned pid = 0;
    uint64_t messagesAnswered = 0;
    uint64_t roundTripP50Us = 0;
    uint64_t roundTripP99Us = 0;
};
HRESULT FilterListPorts(std::vector<PortClient>& clients);

// Lets the service control manager of this process start, stop and query driver services
// (types 1 and 2) through FilterLoad and FilterUnload.
void RegisterFilterDriverControl();

}  // namespace win
