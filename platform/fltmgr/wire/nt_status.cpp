/*
 * Translates the NTSTATUS values the filter manager reports into Win32 error numbers for the user
 * side. Several statuses fold into one error: a disconnected port reads as an invalid handle, and
 * both buffer statuses read as ERROR_INSUFFICIENT_BUFFER. Any status not listed gets the default
 * code.
 */
#include "platform/fltmgr/wire/nt_types.h"

namespace win {

DWORD NtStatusToWin32(NTSTATUS status) {
    switch (status) {
        case STATUS_SUCCESS: return ERROR_SUCCESS;
        case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
        case STATUS_INVALID_HANDLE:
        case STATUS_PORT_DISCONNECTED: return ERROR_INVALID_HANDLE;
        case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
        case STATUS_NO_MEMORY:
        case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NOT_ENOUGH_MEMORY;
        case STATUS_OBJECT_NAME_NOT_FOUND:
        case STATUS_OBJECT_PATH_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
        case STATUS_OBJECT_NAME_COLLISION: return ERROR_ALREADY_EXISTS;
        case STATUS_BUFFER_OVERFLOW:
        case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
        case STATUS_CONNECTION_COUNT_LIMIT: return ERROR_CONNECTION_COUNT_LIMIT;
        // STATUS_TIMEOUT passes NtSuccess, yet maps to WAIT_TIMEOUT rather than ERROR_SUCCESS.
        case STATUS_TIMEOUT: return WAIT_TIMEOUT;
        case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
        default: return 317;  // ERROR_MR_MID_NOT_FOUND: no mapping
    }
}

}  // namespace win
