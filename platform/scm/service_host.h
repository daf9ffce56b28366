// The service side of the service control manager: what a service program calls.
//
//   StartServiceCtrlDispatcher   the program's main thread connects to the manager: it opens
//                                the service's control socket, runs ServiceMain on a thread of
//                                its own and then delivers controls to the handler, one at a
//                                time, on the calling thread, until the service reports
//                                STOPPED
//   RegisterServiceCtrlHandler(Ex)  ServiceMain names its control handler
//   SetServiceStatus             reports the status; any user can read it (QueryServiceStatus)
//
// A program started by StartService learns its service name from the environment the
// manager gives it; run any other way, StartServiceCtrlDispatcher fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as on Windows. Controls come only from root:
// the socket is root's alone and the dispatcher checks each peer's credentials.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/scm/scm_types.h"

namespace win {

// ServiceMain(argc, argv): args[0] is the service name, then the StartService arguments.
using ServiceMainFunction = std::function<void(const std::vector<std::string>& args)>;

struct ServiceTableEntry {
    std::string serviceName;
    ServiceMainFunction serviceMain;
};

// HandlerEx: the control, its event type and data (none here); returns NO_ERROR or a
// Windows error number (ERROR_CALL_NOT_IMPLEMENTED for a control it does not handle), which
// ControlService passes on. Handler (the older form) returns nothing.
using HandlerExFunction = std::function<uint32_t(uint32_t control, uint32_t eventType, void* eventData)>;
using HandlerFunction = std::function<void(uint32_t control)>;

// SERVICE_STATUS_HANDLE; 0 is no handle.
using ServiceStatusHandle = uintptr_t;

// Returns after the service has reported STOPPED and its ServiceMain has returned; a Windows
// error number: ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the program was not started by
// the manager, ERROR_SERVICE_ALREADY_RUNNING on a second call, ERROR_SERVICE_NOT_IN_EXE when
// the table does not hold the service (an own-process service runs the first entry, as on
// Windows), ERROR_INVALID_PARAMETER for an empty table.
uint32_t StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table);

// The status handle, or 0 with *error set (ERROR_SERVICE_NOT_IN_EXE when no dispatcher runs
// that service, ERROR_INVALID_PARAMETER for an empty handler).
ServiceStatusHandle RegisterServiceCtrlHandlerEx(const std::string& serviceName, HandlerExFunction handler,
                                                 uint32_t* error = nullptr);
ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName, HandlerFunction handler,
                                               uint32_t* error = nullptr);

// ERROR_INVALID_HANDLE for an unknown handle, ERROR_INVALID_DATA for a state outside 1..7.
// The service type is filled in by the manager when it is 0. Reporting STOPPED ends the
// dispatcher's control loop.
uint32_t SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace win
