// The numbers of the service control manager, as Windows defines them, and the status
// record a service reports. Shared by the manager side (scm.h) and the service side
// (service_host.h).
#pragma once

#include <cstdint>

namespace win {

// Service types (Type).
inline constexpr uint32_t kServiceKernelDriver = 0x1;
// Type is tested as a bit field: StartServiceCtrlDispatcher checks the kServiceWin32ShareProcess
// bit of the configured type to decide how it picks its table entry.
inline constexpr uint32_t kServiceFileSystemDriver = 0x2;
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
// With this bit set, the dispatcher runs only the table entry whose name matches the service's
// name ignoring case, and RegisterServiceCtrlHandlerEx refuses any other name with
// kScErrorServiceNotInExe.
inline constexpr uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr uint32_t kServiceInteractiveProcess = 0x100;

// Start types (Start).
inline constexpr uint32_t kServiceBootStart = 0;
inline constexpr uint32_t kServiceSystemStart = 1;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
// StartService refuses a service with this start type with kScErrorServiceDisabled, before it
// takes either the driver or the process path.
inline constexpr uint32_t kServiceDisabled = 4;

// Error control (ErrorControl).
inline constexpr uint32_t kServiceErrorIgnore = 0;
inline constexpr uint32_t kServiceErrorNormal = 1;
inline constexpr uint32_t kServiceErrorSevere = 2;
inline constexpr uint32_t kServiceErrorCritical = 3;

// Current states.
inline constexpr uint32_t kServiceStopped = 1;
// ControlAllowed refuses every control with kScErrorServiceCannotAcceptCtrl while the state is
// kServiceStopped, this one or kServiceStopPending.
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
// SetServiceStatus accepts only states from kServiceStopped up to this one and answers
// kScErrorInvalidData outside that range, so these numbers must stay contiguous.
inline constexpr uint32_t kServicePaused = 7;

// Controls.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;
inline constexpr uint32_t kServiceControlParamChange = 6;
// Numbers in this range pass ControlAllowed whatever controlsAccepted says; a number that is
// neither a known control nor in this range gives kScErrorInvalidParameter.
inline constexpr uint32_t kServiceControlUserFirst = 128;  // 128..255: the service's own
inline constexpr uint32_t kServiceControlUserLast = 255;

// Controls accepted.
inline constexpr uint32_t kServiceAcceptStop = 0x1;
// ControlAllowed tests these bits in the reported controlsAccepted; pause and continue share one
// bit, and kServiceControlInterrogate needs none.
inline constexpr uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr uint32_t kServiceAcceptShutdown = 0x4;
inline constexpr uint32_t kServiceAcceptParamChange = 0x8;

// Access rights of the manager.
inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerCreateService = 0x0002;
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kScManagerLock = 0x0008;
inline constexpr uint32_t kScManagerQueryLockStatus = 0x0010;
inline constexpr uint32_t kScManagerModifyBootConfig = 0x0020;
// Equals 0xF0000, the four standard rights kDelete through kWriteOwner, plus 0x3F, the six manager
// rights above.
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;

// Access rights of a service.
inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceChangeConfig = 0x0002;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceEnumerateDependents = 0x0008;
// StartService needs this bit in the handle's access and an effective user id of 0; otherwise it
// returns kScErrorAccessDenied.
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServicePauseContinue = 0x0040;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceUserDefinedControl = 0x0100;
// Equals 0xF0000 for the standard rights plus 0x1FF, the nine service rights from
// kServiceQueryConfig to kServiceUserDefinedControl.
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

// Standard and generic rights.
inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kReadControl = 0x00020000;
inline constexpr uint32_t kWriteDac = 0x00040000;
inline constexpr uint32_t kWriteOwner = 0x00080000;
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericRead = 0x80000000;

// The Windows error numbers the manager reports.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kScErrorFileNotFound = 2;
inline constexpr uint32_t kScErrorPathNotFound = 3;
inline constexpr uint32_t kScErrorAccessDenied = 5;
inline constexpr uint32_t kScErrorInvalidHandle = 6;
inline constexpr uint32_t kScErrorNotEnoughMemory = 8;
inline constexpr uint32_t kScErrorInvalidData = 13;
inline constexpr uint32_t kScErrorGenFailure = 31;
inline constexpr uint32_t kScErrorNotSupported = 50;
inline constexpr uint32_t kScErrorInvalidParameter = 87;
inline constexpr uint32_t kScErrorCallNotImplemented = 120;
inline constexpr uint32_t kScErrorInvalidName = 123;
inline constexpr uint32_t kScErrorBadExeFormat = 193;
inline constexpr uint32_t kScErrorDependentServicesRunning = 1051;
inline constexpr uint32_t kScErrorInvalidServiceControl = 1052;
// StartService returns this when the launched process neither connects its dispatcher nor reports
// STOPPED within kServiceTimeoutMs; it kills the process and records it as stopped with this code.
inline constexpr uint32_t kScErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kScErrorServiceDatabaseLocked = 1055;
inline constexpr uint32_t kScErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kScErrorInvalidServiceAccount = 1057;
inline constexpr uint32_t kScErrorServiceDisabled = 1058;
inline constexpr uint32_t kScErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kScErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kScErrorServiceNotActive = 1062;
// The dispatcher returns this when the service-name environment variable is missing or invalid, or
// when the status record does not name the calling process or already says stopped.
inline constexpr uint32_t kScErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kScErrorExceptionInService = 1064;
inline constexpr uint32_t kScErrorDatabaseDoesNotExist = 1065;
inline constexpr uint32_t kScErrorServiceSpecificError = 1066;
// StartService records and returns this when the launched process ends before it connects or
// reports STOPPED.
inline constexpr uint32_t kScErrorProcessAborted = 1067;
inline constexpr uint32_t kScErrorInvalidServiceLock = 1071;
inline constexpr uint32_t kScErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kScErrorServiceExists = 1073;
inline constexpr uint32_t kScErrorServiceNeverStarted = 1077;
inline constexpr uint32_t kScErrorDuplicateServiceName = 1078;
inline constexpr uint32_t kScErrorServiceNotInExe = 1083;
inline constexpr uint32_t kScErrorInvalidComputerName = 1210;

// SERVICE_STATUS.
struct ServiceStatus {
    // SetServiceStatus replaces all seven fields from the service's report, but it keeps the
    // previous serviceType when the report carries 0.
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// SERVICE_STATUS_PROCESS (QueryServiceStatusEx with SC_STATUS_PROCESS_INFO).
struct ServiceStatusProcess : ServiceStatus {
    // SetServiceStatus sets this to the reporting process's pid; StartService and
    // StartServiceCtrlDispatcher compare it with the launched or current pid to tell whose record
    // it is.
    uint32_t processId = 0;
    uint32_t serviceFlags = 0;
};

// "RUNNING", "STOPPED", "START_PENDING", ... as `sc query` names them; "UNKNOWN" otherwise.
const char* ServiceStateName(uint32_t state);

}  // namespace win
