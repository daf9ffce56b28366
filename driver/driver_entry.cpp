// Loading and unloading: the filter registration, the communication port and the instance
// callbacks.
#include "driver/nv_prot.h"

namespace nvprot {

DriverGlobals Globals;

namespace {

const FLT_CONTEXT_REGISTRATION kContexts[] = {
    {FLT_STREAMHANDLE_CONTEXT, 0, nullptr, sizeof(PassFlag), kContextTag, nullptr, nullptr, nullptr},
    {FLT_CONTEXT_END, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

const FLT_OPERATION_REGISTRATION kOperations[] = {
    {IRP_MJ_CREATE, 0, PreCreate, PostCreate, nullptr},
    {IRP_MJ_SET_INFORMATION, 0, PreSetInformation, nullptr, nullptr},
    {IRP_MJ_OPERATION_END, 0, nullptr, nullptr, nullptr},
};

const FLT_REGISTRATION kRegistration = {
    sizeof(FLT_REGISTRATION),
    FLT_REGISTRATION_VERSION_0202,
    0,  // flags
    kContexts,
    kOperations,
    FilterUnload,
    InstanceSetup,
    InstanceQueryTeardown,
    nullptr,  // instance teardown start
    nullptr,  // instance teardown complete
    nullptr,  // generate file name
    nullptr,  // normalize name component
    nullptr,  // normalize context cleanup
    nullptr,  // transaction notification
    nullptr,  // normalize name component (ex)
};

NTSTATUS CreatePort() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    NTSTATUS status = FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS);
    if (!NT_SUCCESS(status)) return status;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kPortName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
    status = FltCreateCommunicationPort(Globals.Filter, &Globals.ServerPort, &attributes, nullptr, PortConnect,
                                        PortDisconnect, PortMessage, 1);
    FltFreeSecurityDescriptor(descriptor);
    return status;
}

}  // namespace

NTSTATUS FilterUnload(FLT_FILTER_UNLOAD_FLAGS Flags) {
    UNREFERENCED_PARAMETER(Flags);
    if (Globals.ServerPort != nullptr) {
        FltCloseCommunicationPort(Globals.ServerPort);
        Globals.ServerPort = nullptr;
    }
    // Unregistering ends the client's connection (the disconnect callback empties the user
    // list) and waits for every callback still running.
    if (Globals.Filter != nullptr) {
        FltUnregisterFilter(Globals.Filter);
        Globals.Filter = nullptr;
    }
    ClearUserList();
    return STATUS_SUCCESS;  // the driver can always be unloaded
}

NTSTATUS InstanceSetup(PCFLT_RELATED_OBJECTS FltObjects, FLT_INSTANCE_SETUP_FLAGS Flags, DEVICE_TYPE VolumeDeviceType,
                       FLT_FILESYSTEM_TYPE VolumeFilesystemType) {
    UNREFERENCED_PARAMETER(FltObjects);
    UNREFERENCED_PARAMETER(Flags);
    UNREFERENCED_PARAMETER(VolumeFilesystemType);
    // Only local volumes: nothing on network redirectors or CD-ROM file systems.
    if (VolumeDeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM || VolumeDeviceType == FILE_DEVICE_CD_ROM_FILE_SYSTEM) {
        return STATUS_FLT_DO_NOT_ATTACH;
    }
    return STATUS_SUCCESS;
}

NTSTATUS InstanceQueryTeardown(PCFLT_RELATED_OBJECTS FltObjects, FLT_INSTANCE_QUERY_TEARDOWN_FLAGS Flags) {
    UNREFERENCED_PARAMETER(FltObjects);
    UNREFERENCED_PARAMETER(Flags);
    return STATUS_SUCCESS;
}

}  // namespace nvprot

using namespace nvprot;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    UNREFERENCED_PARAMETER(RegistryPath);
    // The user list is ready before any client can connect, so that the port callbacks never
    // meet an uninitialised mutex or list head.
    InitializeUserList();
    Globals.ClientPort.store(nullptr);
    Globals.TrustedProcess.store(nullptr);

    NTSTATUS status = FltRegisterFilter(DriverObject, &kRegistration, &Globals.Filter);
    if (!NT_SUCCESS(status)) {
        DbgPrint("nv_prot: FltRegisterFilter failed: 0x%08X", static_cast<unsigned>(status));
        Globals.Filter = nullptr;
        return status;
    }
    Globals.IsDirectory = reinterpret_cast<PFN_FltIsDirectory>(FltGetRoutineAddress("FltIsDirectory"));

    status = CreatePort();
    if (!NT_SUCCESS(status)) {
        DbgPrint("nv_prot: FltCreateCommunicationPort failed: 0x%08X", static_cast<unsigned>(status));
        Globals.ServerPort = nullptr;
        FltUnregisterFilter(Globals.Filter);
        Globals.Filter = nullptr;
        return status;
    }

    status = FltStartFiltering(Globals.Filter);
    if (!NT_SUCCESS(status)) {
        DbgPrint("nv_prot: FltStartFiltering failed: 0x%08X", static_cast<unsigned>(status));
        FltCloseCommunicationPort(Globals.ServerPort);
        Globals.ServerPort = nullptr;
        FltUnregisterFilter(Globals.Filter);
        Globals.Filter = nullptr;
        return status;
    }
    return STATUS_SUCCESS;
}
