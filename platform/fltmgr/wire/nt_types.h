// The basic Windows types, status codes and HRESULTs that both sides of the filter manager
// speak: the kernel side (fltkernel.h, what a minifilter calls) and the user side
// (fltuser.h, what the service calls). Widths are those of 64-bit Windows (LLP64): ULONG and
// LONG are 32 bits, pointers and ULONG_PTR 64 bits, WCHAR is UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using UCHAR = uint8_t;
using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using CCHAR = char;
using WCHAR = char16_t;
using SHORT = int16_t;
using CSHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using PULONG = ULONG*;
using LPDWORD = DWORD*;
using PCHAR = char*;
using PSTR = char*;
using PCSTR = const char*;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using NTSTATUS = int32_t;
using HRESULT = int32_t;
using ACCESS_MASK = uint32_t;


// A 64-bit value that can also be read as two halves. LowPart comes first, so on a little-endian
// machine it overlays the low 32 bits of QuadPart, and the signed HighPart overlays the high 32
// bits.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// inline const rather than constexpr because reinterpret_cast is not allowed in a constant
// expression; the value is a pointer with all bits set.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// NTSTATUS values.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// Values from 0 to 0x7FFFFFFF count as success for NtSuccess, so STATUS_TIMEOUT, STATUS_PENDING
// and STATUS_REPARSE all pass it.
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_REPARSE = 0x00000104;
// Literals from 0x80000000 up do not fit int32_t, and the static_cast wraps them to negative
// values (defined since C++20). NtSuccess therefore fails STATUS_BUFFER_OVERFLOW just as it fails
// the 0xC... errors.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_PORT_DISCONNECTED = static_cast<NTSTATUS>(0xC0000037);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
inline constexpr NTSTATUS STATUS_THREAD_IS_TERMINATING = static_cast<NTSTATUS>(0xC000004B);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = static_cast<NTSTATUS>(0xC0000101);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = static_cast<NTSTATUS>(0xC0000106);
inline constexpr NTSTATUS STATUS_CONNECTION_COUNT_LIMIT = static_cast<NTSTATUS>(0xC0000246);
inline constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);
// NtStatusToWin32 has no case for the 0xC01C... statuses, so they get its default.
inline constexpr NTSTATUS STATUS_FLT_NO_HANDLER_DEFINED = static_cast<NTSTATUS>(0xC01C0001);
inline constexpr NTSTATUS STATUS_FLT_CONTEXT_ALREADY_DEFINED = static_cast<NTSTATUS>(0xC01C0002);
inline constexpr NTSTATUS STATUS_FLT_INVALID_NAME_REQUEST = static_cast<NTSTATUS>(0xC01C0005);
inline constexpr NTSTATUS STATUS_FLT_NOT_INITIALIZED = static_cast<NTSTATUS>(0xC01C0007);
inline constexpr NTSTATUS STATUS_FLT_FILTER_NOT_READY = static_cast<NTSTATUS>(0xC01C0008);
inline constexpr NTSTATUS STATUS_FLT_DELETING_OBJECT = static_cast<NTSTATUS>(0xC01C000B);
inline constexpr NTSTATUS STATUS_FLT_DO_NOT_ATTACH = static_cast<NTSTATUS>(0xC01C000F);
inline constexpr NTSTATUS STATUS_FLT_DO_NOT_DETACH = static_cast<NTSTATUS>(0xC01C0010);
inline constexpr NTSTATUS STATUS_FLT_INSTANCE_ALTITUDE_COLLISION = static_cast<NTSTATUS>(0xC01C0011);
inline constexpr NTSTATUS STATUS_FLT_CONTEXT_ALLOCATION_NOT_FOUND = static_cast<NTSTATUS>(0xC01C0016);
inline constexpr NTSTATUS STATUS_FLT_NOT_SAFE_TO_POST_OPERATION = static_cast<NTSTATUS>(0xC01C0018);

// Only the sign bit decides: 0x00000103 succeeds, while 0x80000005 and 0xC0000022 fail.
constexpr bool NtSuccess(NTSTATUS status) { return status >= 0; }

// Windows error numbers and HRESULTs of the user side.
inline constexpr DWORD ERROR_SUCCESS = 0;
// Plain Win32 error numbers, unsigned DWORDs; HRESULT_FROM_WIN32 turns them into HRESULTs.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
// Returned for STATUS_TIMEOUT by NtStatusToWin32.
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_CONNECTION_COUNT_LIMIT = 1238;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

inline constexpr HRESULT S_OK = 0;
// E_INVALIDARG, E_ACCESSDENIED and E_HANDLE each equal HRESULT_FROM_WIN32 of the matching error:
// 87 is 0x57, so ERROR_INVALID_PARAMETER gives 0x80070057.
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
// The filter manager's own facility (FACILITY_USERMODE_FILTER_MANAGER, 0x1F).
inline constexpr HRESULT FLT_E_FILTER_NOT_FOUND = static_cast<HRESULT>(0x801F0013);
// Like FLT_E_FILTER_NOT_FOUND, it has the top bit set, so Succeeded is false for it.
inline constexpr HRESULT FLT_E_NO_WAITER_FOR_REPLY = static_cast<HRESULT>(0x801F0020);

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    // Zero stays S_OK; any other error keeps its low 16 bits under 0x8007: ERROR_FILE_NOT_FOUND,
    // 2, gives 0x80070002. Higher bits are dropped, so 0x10005 gives the same HRESULT as 5.
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
// An NTSTATUS as an HRESULT (FACILITY_NT_BIT).
constexpr HRESULT HRESULT_FROM_NT(NTSTATUS status) {
    // Only bit 28 is added: STATUS_ACCESS_DENIED, 0xC0000022, becomes 0xD0000022 and stays
    // negative, while STATUS_SUCCESS becomes 0x10000000, which Succeeded accepts.
    return static_cast<HRESULT>(static_cast<uint32_t>(status) | 0x10000000u);
}
// Sign test as for NTSTATUS: any value with the top bit set is a failure.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

// The Win32 error of an NTSTATUS, for the statuses the filter manager reports.
DWORD NtStatusToWin32(NTSTATUS status);

}  // namespace win
