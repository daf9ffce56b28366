/*
 * Turns Windows error numbers from service control manager calls into the texts the service
 * program prints and throws. SystemMessageText maps a fixed set of codes to the system's message
 * strings. ServiceErrorText puts the decimal number in front of that message, or gives the number
 * alone. RaiseServiceError throws EServiceError carrying both the text and the number, which lets
 * callers tell a failed manager call from a command-line error made with code 0.
 */
#include "service/host/service_error.h"

#include "platform/scm/scm_types.h"

namespace nv {

// The lookup is a fixed table in this function rather than a call into the system, so the texts
// are the same on every machine and in every locale.
std::string SystemMessageText(uint32_t code) {
    // The messages of the errors the service control manager reports, in the system's
    // words (FormatMessage, FORMAT_MESSAGE_FROM_SYSTEM, English).
    switch (code) {
        case win::kErrorSuccess: return "The operation completed successfully.";
        case win::kScErrorFileNotFound: return "The system cannot find the file specified.";
        case win::kScErrorPathNotFound: return "The system cannot find the path specified.";
        case win::kScErrorAccessDenied: return "Access is denied.";
        case win::kScErrorInvalidHandle: return "The handle is invalid.";
        case win::kScErrorNotEnoughMemory: return "Not enough storage is available to process this command.";
        case win::kScErrorInvalidData: return "The data is invalid.";
        case win::kScErrorGenFailure: return "A device attached to the system is not functioning.";
        case win::kScErrorNotSupported: return "The request is not supported.";
        case win::kScErrorInvalidParameter: return "The parameter is incorrect.";
        case win::kScErrorCallNotImplemented: return "This function is not supported on this system.";
        case win::kScErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
        // The %1 insert is returned as written, and no function in this file fills it in.
        case win::kScErrorBadExeFormat: return "%1 is not a valid Win32 application.";
        case win::kScErrorDependentServicesRunning:
            return "A stop control has been sent to a service that other running services are dependent on.";
        case win::kScErrorInvalidServiceControl: return "The requested control is not valid for this service.";
        case win::kScErrorServiceRequestTimeout:
            return "The service did not respond to the start or control request in a timely fashion.";
        case win::kScErrorServiceDatabaseLocked: return "The service database is locked.";
        case win::kScErrorServiceAlreadyRunning: return "An instance of the service is already running.";
        case win::kScErrorInvalidServiceAccount:
            return "The account name is invalid or does not exist, or the password is invalid for the account name "
                   "specified.";
        case win::kScErrorServiceDisabled:
            return "The service cannot be started, either because it is disabled or because it has no enabled "
                   "devices associated with it.";
        case win::kScErrorServiceDoesNotExist: return "The specified service does not exist as an installed service.";
        case win::kScErrorServiceCannotAcceptCtrl:
            return "The service cannot accept control messages at this time.";
        case win::kScErrorServiceNotActive: return "The service has not been started.";
        case win::kScErrorFailedServiceControllerConnect:
            return "The service process could not connect to the service controller.";
        case win::kScErrorExceptionInService: return "An exception occurred in the service when handling the control request.";
        case win::kScErrorDatabaseDoesNotExist: return "The database specified does not exist.";
        case win::kScErrorServiceSpecificError: return "The service has returned a service-specific error code.";
        case win::kScErrorProcessAborted: return "The process terminated unexpectedly.";
        case win::kScErrorInvalidServiceLock: return "The specified service database lock is invalid.";
        case win::kScErrorServiceMarkedForDelete: return "The specified service has been marked for deletion.";
        case win::kScErrorServiceExists: return "The specified service already exists.";
        case win::kScErrorServiceNeverStarted: return "No attempts to start the service have been made since the last boot.";
        case win::kScErrorDuplicateServiceName:
            return "The name is already in use as either a service name or a service display name.";
        case win::kScErrorServiceNotInExe: return "The executable program that this service is configured to run in does not implement the service.";
        case win::kScErrorInvalidComputerName: return "The format of the specified computer name is invalid.";
        // Any code not listed here comes back empty, even one the system itself has a message for,
        // and ServiceErrorText then prints only the number.
        default: return {};
    }
}

std::string ServiceErrorText(uint32_t code) {
    std::string text = SystemMessageText(code);
    // Worked example from the service program's own output: 1073 gives "Error 1073 : The specified
    // service already exists." and a code missing from the table gives just "Error " plus its
    // decimal number, with no colon.
    if (text.empty()) return "Error " + std::to_string(code);
    return "Error " + std::to_string(code) + " : " + text;
}

// Code() of the thrown error is the same number that was formatted into its text, so a catcher can
// test the number without parsing the message.
void RaiseServiceError(uint32_t code) { throw EServiceError(ServiceErrorText(code), code); }

}  // namespace nv
