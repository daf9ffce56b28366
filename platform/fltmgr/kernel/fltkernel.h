// The kernel side of the filter manager: what a file-system minifilter calls. A driver is a
// shared library with
//     extern "C" win::NTSTATUS DriverEntry(win::PDRIVER_OBJECT, win::PUNICODE_STRING);
// loaded by the filter-manager host (nv_fltmgr_host) through FilterLoad. It links
// nv_fltmgr_kernel, the shared library that implements these calls inside the host, and
// knows nothing of how requests reach it.
//
// What the host delivers: IRP_MJ_CREATE (pre and post) and IRP_MJ_SET_INFORMATION (pre and
// post; the classes FileDispositionInformation, FileRenameInformation, FileLinkInformation)
// on every attached volume; communication ports; normalized names; stream-handle contexts;
// the requesting process and its token. Callbacks run on the requesting thread at
// PASSIVE_LEVEL and may block.
#pragma once

#include <cstring>
#include <mutex>

#include "platform/fltmgr/wire/nt_types.h"

namespace win {

// ---- Basic kernel types -------------------------------------------------------------------

struct UNICODE_STRING {
    // A USHORT, so a name can be at most 65535 bytes long; FileHandle throws std::length_error for
    // a path whose name would not fit here. Buffer is not required to end in a terminator, so read
    // exactly Length bytes.
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// The narrow counterpart of UNICODE_STRING, filled by RtlUnicodeStringToAnsiString; when that call
// allocated the buffer, free it with RtlFreeAnsiString.
struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;

// A circular doubly linked list: the head is an entry of its own, and an empty list's head points
// to itself both ways. Entries are embedded in larger records and recovered with
// CONTAINING_RECORD.
struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

using KIRQL = UCHAR;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };
enum KWAIT_REASON { Executive = 0 };

// A kernel mutex (KMUTEX): recursive for its owning thread.
struct KMUTEX {
    // A std::recursive_mutex lets the thread that holds it lock it again; it is released only
    // after as many unlocks as locks.
    std::recursive_mutex lock;
};
using PKMUTEX = KMUTEX*;

// Declared but never defined here, so driver code can only pass these pointers around and cannot
// look inside a process or thread.
struct _EPROCESS;
struct _ETHREAD;
using PEPROCESS = _EPROCESS*;
using PETHREAD = _ETHREAD*;

// Also incomplete types: a driver receives these pointers and hands them back unchanged.
struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

// What FltBuildDefaultSecurityDescriptor builds: only the system and administrators (root).
struct SECURITY_DESCRIPTOR;
using PSECURITY_DESCRIPTOR = SECURITY_DESCRIPTOR*;

// Bits for OBJECT_ATTRIBUTES::Attributes; they can be combined, e.g. OBJ_KERNEL_HANDLE |
// OBJ_CASE_INSENSITIVE is 0x240.
inline constexpr ULONG OBJ_INHERIT = 0x00000002;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

// Describes a named object to open or create, such as the communication port passed to
// FltCreateCommunicationPort.
struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

// Stores the name and security descriptor as pointers, not copies, so both must stay valid until
// the call that takes the attributes has returned. SecurityQualityOfService is always cleared.
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID securityDescriptor) {
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = securityDescriptor;
    attributes->SecurityQualityOfService = nullptr;
}

// Status and Pointer share storage, so writing one overwrites the other. A pre-operation that
// completes a request writes the status here, and that status becomes Create's result.
struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// ---- Access rights, create options, file information --------------------------------------

inline constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
// Several rights share a bit and differ only by object kind: 0x0001 is read data on a file and
// list directory on a folder, and likewise 0x0002, 0x0004 and 0x0020.
inline constexpr ACCESS_MASK FILE_LIST_DIRECTORY = 0x0001;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
inline constexpr ACCESS_MASK FILE_ADD_FILE = 0x0002;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
inline constexpr ACCESS_MASK FILE_ADD_SUBDIRECTORY = 0x0004;
inline constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
inline constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
inline constexpr ACCESS_MASK FILE_EXECUTE = 0x0020;
inline constexpr ACCESS_MASK FILE_TRAVERSE = 0x0020;
inline constexpr ACCESS_MASK FILE_DELETE_CHILD = 0x0040;
inline constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
// The standard rights live in the high word, from bit 16 up, above all the file-specific rights.
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
// Both are READ_CONTROL, so this bit alone does not show whether an open reads or writes.
inline constexpr ACCESS_MASK STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_WRITE = READ_CONTROL;
// The top four bits. A create's mask arrives already mapped, so test specific rights such as
// FILE_WRITE_DATA, not GENERIC_WRITE.
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000u;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000u;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000u;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000u;
// What GENERIC_READ and GENERIC_WRITE map to for files; a create's DesiredAccess is mapped.
inline constexpr ACCESS_MASK FILE_GENERIC_READ =
    STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
// FILE_GENERIC_READ is 0x00120089 and FILE_GENERIC_WRITE is 0x00120116. They share READ_CONTROL
// and SYNCHRONIZE (0x00120000), so access & FILE_GENERIC_WRITE is nonzero even for a read-only
// open; test FILE_WRITE_DATA | FILE_APPEND_DATA to detect writes.
inline constexpr ACCESS_MASK FILE_GENERIC_WRITE = STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA |
                                                  FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |
                                                  FILE_APPEND_DATA | SYNCHRONIZE;

// Create dispositions (the high byte of Parameters.Create.Options).
inline constexpr ULONG FILE_SUPERSEDE = 0;
// Read the disposition as Options >> 24. For example, FILE_OPEN_IF with FILE_DIRECTORY_FILE gives
// Options 0x03000001, and 0x03000001 >> 24 is 3.
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;
// Create options (the low 24 bits).
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
// Every option here sits below bit 24 (the largest is 0x00200000), so FlagOn on the whole Options
// value never collides with the disposition byte.
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr ULONG FILE_DELETE_ON_CLOSE = 0x00001000;
inline constexpr ULONG FILE_OPEN_REPARSE_POINT = 0x00200000;

// The code found in Parameters.SetFileInformation.FileInformationClass; switch on it before
// casting InfoBuffer to the matching structure below.
enum FILE_INFORMATION_CLASS : ULONG {
    FileBasicInformation = 4,
    FileRenameInformation = 10,
    FileLinkInformation = 11,
    FileDispositionInformation = 13,
    FileEndOfFileInformation = 20,
};

// The buffer of a FileDispositionInformation request; DeleteFile is a one-byte flag.
struct FILE_DISPOSITION_INFORMATION {
    BOOLEAN DeleteFile;
};

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION: the new name follows the header, as the
// full normalized name ("\Device\HarddiskVolume3\dir\new.txt"), FileNameLength bytes.
struct FILE_RENAME_INFORMATION {
    // FileName[1] only marks where the name starts: the buffer holds FileNameLength bytes of name
    // after the header, so there are FileNameLength / 2 UTF-16 units and no terminator.
    // FileNameLength is a ULONG, so wrapping it in a UNICODE_STRING is only possible while it is
    // at most 65535. MakeRenameInformation builds such a buffer and returns its total length.
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};
// Laid out exactly like FILE_RENAME_INFORMATION, so the same code can read the name from either
// class.
struct FILE_LINK_INFORMATION {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};

// Device types of volumes (instance set-up's VolumeDeviceType).
using DEVICE_TYPE = ULONG;
// Passed to the instance-setup callback as VolumeDeviceType; a volume added without another type
// reports FILE_DEVICE_DISK_FILE_SYSTEM.
inline constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM_FILE_SYSTEM = 0x00000003;
inline constexpr DEVICE_TYPE FILE_DEVICE_DISK_FILE_SYSTEM = 0x00000008;
inline constexpr DEVICE_TYPE FILE_DEVICE_NETWORK_FILE_SYSTEM = 0x00000014;

inline constexpr CSHORT IO_TYPE_FILE = 5;

// The parts of a file object a minifilter reads. One file object per open handle.
struct FILE_OBJECT {
    // Each FileHandle owns one of these as a member, and fileObject() returns its address, so a
    // PFILE_OBJECT is valid only until that handle is destroyed.
    CSHORT Type;  // IO_TYPE_FILE
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID Vpb;
    PVOID FsContext;
    PVOID FsContext2;
    PVOID SectionObjectPointer;
    PVOID PrivateCacheMap;
    NTSTATUS FinalStatus;
    FILE_OBJECT* RelatedFileObject;
    BOOLEAN LockOperation;
    BOOLEAN DeletePending;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    BOOLEAN DeleteAccess;
    BOOLEAN SharedRead;
    BOOLEAN SharedWrite;
    BOOLEAN SharedDelete;
    ULONG Flags;
    // The volume-relative name; FileHandle::NormalizedName prefixes it with the volume's device
    // name to form the full normalized name.
    UNICODE_STRING FileName;  // the name relative to the volume, "\dir\file.txt"
    LARGE_INTEGER CurrentByteOffset;
};
using PFILE_OBJECT = FILE_OBJECT*;

// ---- Filter manager types -----------------------------------------------------------------

struct _FLT_FILTER;
// Opaque handles: drivers receive them from the filter manager and only pass them back into Flt*
// calls.
struct _FLT_INSTANCE;
struct _FLT_VOLUME;
struct _FLT_PORT;
using PFLT_FILTER = _FLT_FILTER*;
using PFLT_INSTANCE = _FLT_INSTANCE*;
using PFLT_VOLUME = _FLT_VOLUME*;
using PFLT_PORT = _FLT_PORT*;
using PFLT_CONTEXT = PVOID;

// Major function codes that select the callbacks in FLT_OPERATION_REGISTRATION.
// IRP_MJ_OPERATION_END is not an operation: it marks the last entry of a registration array.
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_OPERATION_END = 0x80;

using FLT_CALLBACK_DATA_FLAGS = ULONG;
inline constexpr FLT_CALLBACK_DATA_FLAGS FLTFL_CALLBACK_DATA_IRP_OPERATION = 0x00000001;

// FLT_PREOP_COMPLETE ends the request in the pre-operation with IoStatus.Status as its result, and
// filters below it and the target are then not reached. SUCCESS_WITH_CALLBACK asks for the
// post-operation; SUCCESS_NO_CALLBACK skips it.
enum FLT_PREOP_CALLBACK_STATUS {
    FLT_PREOP_SUCCESS_WITH_CALLBACK = 0,
    FLT_PREOP_SUCCESS_NO_CALLBACK = 1,
    FLT_PREOP_PENDING = 2,
    FLT_PREOP_DISALLOW_FASTIO = 3,
    FLT_PREOP_COMPLETE = 4,
    FLT_PREOP_SYNCHRONIZE = 5,
};
enum FLT_POSTOP_CALLBACK_STATUS {
    FLT_POSTOP_FINISHED_PROCESSING = 0,
    FLT_POSTOP_MORE_PROCESSING_REQUIRED = 1,
};
using FLT_POST_OPERATION_FLAGS = ULONG;
// Seen in a post-operation's Flags when the call comes from instance teardown rather than from a
// finished operation.
inline constexpr FLT_POST_OPERATION_FLAGS FLTFL_POST_OPERATION_DRAINING = 0x00000001;

// Reached through Parameters.Create.SecurityContext; DesiredAccess holds the access mask that
// Create was given.
struct IO_SECURITY_CONTEXT {
    PVOID SecurityQos;
    PVOID AccessState;
    ACCESS_MASK DesiredAccess;  // mapped: no generic rights
    ULONG FullCreateOptions;
};
using PIO_SECURITY_CONTEXT = IO_SECURITY_CONTEXT*;

// Only the member that matches Iopb->MajorFunction is meaningful: Create for IRP_MJ_CREATE and
// SetFileInformation for IRP_MJ_SET_INFORMATION. Reading the other one reads unrelated bytes.
union FLT_PARAMETERS {
    struct {
        PIO_SECURITY_CONTEXT SecurityContext;
        ULONG Options;  // disposition << 24 | create options
        USHORT FileAttributes;
        USHORT ShareAccess;
        ULONG EaLength;
        PVOID EaBuffer;
        LARGE_INTEGER AllocationSize;
    } Create;
    struct {
        ULONG Length;
        FILE_INFORMATION_CLASS FileInformationClass;
        PFILE_OBJECT ParentOfTarget;
        union {
            struct {
                BOOLEAN ReplaceIfExists;
                BOOLEAN AdvanceOnly;
            };
            ULONG ClusterCount;
            HANDLE DeleteHandle;
        };
        // Points to Length bytes laid out as the structure of FileInformationClass, e.g.
        // FILE_RENAME_INFORMATION for FileRenameInformation.
        PVOID InfoBuffer;
    } SetFileInformation;
};

// MajorFunction decides which Parameters member applies; TargetFileObject is the FILE_OBJECT of
// the FileHandle the request was made on.
struct FLT_IO_PARAMETER_BLOCK {
    ULONG IrpFlags;
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR OperationFlags;
    UCHAR Reserved;
    PFILE_OBJECT TargetFileObject;
    PFLT_INSTANCE TargetInstance;
    FLT_PARAMETERS Parameters;
};
using PFLT_IO_PARAMETER_BLOCK = FLT_IO_PARAMETER_BLOCK*;

// The per-request record handed to both pre- and post-operation; Thread identifies the Caller
// whose process and token the Ps and token routines report while callbacks run.
struct FLT_CALLBACK_DATA {
    FLT_CALLBACK_DATA_FLAGS Flags;
    PETHREAD Thread;  // the requesting thread
    PFLT_IO_PARAMETER_BLOCK Iopb;
    IO_STATUS_BLOCK IoStatus;  // set by a pre-operation that completes the request
    PVOID TagData;
    KPROCESSOR_MODE RequestorMode;
};
using PFLT_CALLBACK_DATA = FLT_CALLBACK_DATA*;

// The filter, volume, instance and file object of the current request, handed to every callback
// and to instance setup and teardown.
struct FLT_RELATED_OBJECTS {
    USHORT Size;
    USHORT TransactionContext;
    PFLT_FILTER Filter;
    PFLT_VOLUME Volume;
    PFLT_INSTANCE Instance;
    PFILE_OBJECT FileObject;
    PVOID Transaction;
};
using PCFLT_RELATED_OBJECTS = const FLT_RELATED_OBJECTS*;

using PFLT_PRE_OPERATION_CALLBACK = FLT_PREOP_CALLBACK_STATUS (*)(PFLT_CALLBACK_DATA Data,
                                                                  PCFLT_RELATED_OBJECTS FltObjects,
                                                                  PVOID* CompletionContext);
using PFLT_POST_OPERATION_CALLBACK = FLT_POSTOP_CALLBACK_STATUS (*)(PFLT_CALLBACK_DATA Data,
                                                                    PCFLT_RELATED_OBJECTS FltObjects,
                                                                    PVOID CompletionContext,
                                                                    FLT_POST_OPERATION_FLAGS Flags);

using FLT_OPERATION_REGISTRATION_FLAGS = ULONG;
// One entry per major function; the array ends with an entry whose MajorFunction is
// IRP_MJ_OPERATION_END. Either callback may be null.
struct FLT_OPERATION_REGISTRATION {
    UCHAR MajorFunction;
    FLT_OPERATION_REGISTRATION_FLAGS Flags;
    PFLT_PRE_OPERATION_CALLBACK PreOperation;
    PFLT_POST_OPERATION_CALLBACK PostOperation;
    PVOID Reserved1;
};

using FLT_CONTEXT_TYPE = USHORT;
// Each type is a distinct bit. FLT_CONTEXT_END ends a ContextRegistration array. FileHandle stores
// stream-handle contexts, one per instance.
inline constexpr FLT_CONTEXT_TYPE FLT_VOLUME_CONTEXT = 0x0001;
inline constexpr FLT_CONTEXT_TYPE FLT_INSTANCE_CONTEXT = 0x0002;
inline constexpr FLT_CONTEXT_TYPE FLT_FILE_CONTEXT = 0x0004;
inline constexpr FLT_CONTEXT_TYPE FLT_STREAM_CONTEXT = 0x0008;
inline constexpr FLT_CONTEXT_TYPE FLT_STREAMHANDLE_CONTEXT = 0x0010;
inline constexpr FLT_CONTEXT_TYPE FLT_TRANSACTION_CONTEXT = 0x0020;
inline constexpr FLT_CONTEXT_TYPE FLT_CONTEXT_END = 0xFFFF;
// The largest SIZE_T; as a registration's Size it allows contexts of that type to be allocated
// with any size.
inline constexpr SIZE_T FLT_VARIABLE_SIZED_CONTEXTS = static_cast<SIZE_T>(-1);

using PFLT_CONTEXT_CLEANUP_CALLBACK = void (*)(PFLT_CONTEXT Context, FLT_CONTEXT_TYPE ContextType);

// The cleanup callback receives the context and its type; FileHandle's destruction and
// DropContexts release a handle's stream-handle contexts.
struct FLT_CONTEXT_REGISTRATION {
    FLT_CONTEXT_TYPE ContextType;
    USHORT Flags;
    PFLT_CONTEXT_CLEANUP_CALLBACK ContextCleanupCallback;
    SIZE_T Size;
    ULONG PoolTag;
    PVOID ContextAllocateCallback;
    PVOID ContextFreeCallback;
    PVOID Reserved1;
};

// With REPLACE_IF_EXISTS an existing context is swapped out and can be returned through
// OldContext; with KEEP_IF_EXISTS the existing one stays and the new one is not attached.
enum FLT_SET_CONTEXT_OPERATION {
    FLT_SET_CONTEXT_REPLACE_IF_EXISTS = 0,
    FLT_SET_CONTEXT_KEEP_IF_EXISTS = 1,
};

using FLT_FILTER_UNLOAD_FLAGS = ULONG;
// UnloadDriver with mandatory unloads even when the unload callback returns a failure status;
// without it a failure keeps the driver loaded.
inline constexpr FLT_FILTER_UNLOAD_FLAGS FLTFL_FILTER_UNLOAD_MANDATORY = 0x00000001;
using FLT_INSTANCE_SETUP_FLAGS = ULONG;
// An InstanceConfig with flags 1 turns off automatic attachment of that instance.
inline constexpr FLT_INSTANCE_SETUP_FLAGS FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT = 0x00000001;
inline constexpr FLT_INSTANCE_SETUP_FLAGS FLTFL_INSTANCE_SETUP_MANUAL_ATTACHMENT = 0x00000002;
using FLT_INSTANCE_QUERY_TEARDOWN_FLAGS = ULONG;
using FLT_INSTANCE_TEARDOWN_FLAGS = ULONG;
inline constexpr FLT_INSTANCE_TEARDOWN_FLAGS FLTFL_INSTANCE_TEARDOWN_FILTER_UNLOAD = 0x00000002;
inline constexpr FLT_INSTANCE_TEARDOWN_FLAGS FLTFL_INSTANCE_TEARDOWN_MANDATORY_FILTER_UNLOAD = 0x00000004;

enum FLT_FILESYSTEM_TYPE { FLT_FSTYPE_UNKNOWN = 0, FLT_FSTYPE_RAW = 1, FLT_FSTYPE_NTFS = 2 };

using PFLT_FILTER_UNLOAD_CALLBACK = NTSTATUS (*)(FLT_FILTER_UNLOAD_FLAGS Flags);
using PFLT_INSTANCE_SETUP_CALLBACK = NTSTATUS (*)(PCFLT_RELATED_OBJECTS FltObjects,
                                                  FLT_INSTANCE_SETUP_FLAGS Flags,
                                                  DEVICE_TYPE VolumeDeviceType,
                                                  FLT_FILESYSTEM_TYPE VolumeFilesystemType);
using PFLT_INSTANCE_QUERY_TEARDOWN_CALLBACK = NTSTATUS (*)(PCFLT_RELATED_OBJECTS FltObjects,
                                                           FLT_INSTANCE_QUERY_TEARDOWN_FLAGS Flags);
using PFLT_INSTANCE_TEARDOWN_CALLBACK = void (*)(PCFLT_RELATED_OBJECTS FltObjects,
                                                 FLT_INSTANCE_TEARDOWN_FLAGS Reason);

using FLT_REGISTRATION_FLAGS = ULONG;
// FLT_REGISTRATION_VERSION is 0x0202, the version from which the last two FLT_REGISTRATION fields
// are present.
inline constexpr USHORT FLT_REGISTRATION_VERSION_0200 = 0x0200;
inline constexpr USHORT FLT_REGISTRATION_VERSION_0201 = 0x0201;
inline constexpr USHORT FLT_REGISTRATION_VERSION_0202 = 0x0202;
inline constexpr USHORT FLT_REGISTRATION_VERSION_0203 = 0x0203;
inline constexpr USHORT FLT_REGISTRATION_VERSION = FLT_REGISTRATION_VERSION_0202;

// Holds the two arrays by pointer only, so they must stay valid while the filter is registered;
// static const arrays satisfy this.
struct FLT_REGISTRATION {
    USHORT Size;
    USHORT Version;
    FLT_REGISTRATION_FLAGS Flags;
    const FLT_CONTEXT_REGISTRATION* ContextRegistration;
    const FLT_OPERATION_REGISTRATION* OperationRegistration;
    PFLT_FILTER_UNLOAD_CALLBACK FilterUnloadCallback;
    PFLT_INSTANCE_SETUP_CALLBACK InstanceSetupCallback;
    PFLT_INSTANCE_QUERY_TEARDOWN_CALLBACK InstanceQueryTeardownCallback;
    PFLT_INSTANCE_TEARDOWN_CALLBACK InstanceTeardownStartCallback;
    PFLT_INSTANCE_TEARDOWN_CALLBACK InstanceTeardownCompleteCallback;
    PVOID GenerateFileNameCallback;
    PVOID NormalizeNameComponentCallback;
    PVOID NormalizeContextCleanupCallback;
    PVOID TransactionNotificationCallback;     // version 0x0202 on
    PVOID NormalizeNameComponentExCallback;    // version 0x0202 on
};

// Names.
using FLT_FILE_NAME_OPTIONS = ULONG;
// The format (1, 2, 3) and the query method (0x0100 to 0x0300) are numbered values, not single
// bits: 0x03 & FLT_FILE_NAME_NORMALIZED is nonzero. Compare (options & 0xFF) for equality instead
// of using FlagOn. A typical request is FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT,
// 0x0101.
inline constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_NORMALIZED = 0x01;
inline constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_OPENED = 0x02;
inline constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_SHORT = 0x03;
inline constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_DEFAULT = 0x0100;
inline constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_CACHE_ONLY = 0x0200;
inline constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_FILESYSTEM_ONLY = 0x0300;
inline constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_ALWAYS_ALLOW_CACHE_LOOKUP = 0x0400;

using FLT_FILE_NAME_PARSED_FLAGS = USHORT;
// Bits that FltParseFileNameInformation sets in NamesParsed for the parts it filled.
inline constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_FINAL_COMPONENT = 0x0001;
inline constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_EXTENSION = 0x0002;
inline constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_STREAM = 0x0004;
inline constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_PARENT_DIR = 0x0008;

// Name: "\Device\HarddiskVolume3\dir\File.txt" with the case found on disk. The parts point
// into Name once FltParseFileNameInformation has run.
struct FLT_FILE_NAME_INFORMATION {
    USHORT Size;
    FLT_FILE_NAME_PARSED_FLAGS NamesParsed;
    FLT_FILE_NAME_OPTIONS Format;
    UNICODE_STRING Name;
    UNICODE_STRING Volume;
    UNICODE_STRING Share;
    UNICODE_STRING Extension;
    UNICODE_STRING Stream;
    UNICODE_STRING FinalComponent;
    UNICODE_STRING ParentDir;
};
using PFLT_FILE_NAME_INFORMATION = FLT_FILE_NAME_INFORMATION*;

// Ports.
inline constexpr ACCESS_MASK FLT_PORT_CONNECT = 0x0001;
// FLT_PORT_CONNECT plus the standard rights gives 0x001F0001.
inline constexpr ACCESS_MASK FLT_PORT_ALL_ACCESS = FLT_PORT_CONNECT | 0x001F0000;  // with STANDARD_RIGHTS_ALL

using PFLT_CONNECT_NOTIFY = NTSTATUS (*)(PFLT_PORT ClientPort, PVOID ServerPortCookie, PVOID ConnectionContext,
                                         ULONG SizeOfContext, PVOID* ConnectionPortCookie);
using PFLT_DISCONNECT_NOTIFY = void (*)(PVOID ConnectionCookie);
using PFLT_MESSAGE_NOTIFY = NTSTATUS (*)(PVOID PortCookie, PVOID InputBuffer, ULONG InputBufferLength,
                                         PVOID OutputBuffer, ULONG OutputBufferLength,
                                         PULONG ReturnOutputBufferLength);

// Tokens and SIDs.
struct SID_IDENTIFIER_AUTHORITY {
    // A variable-length record: 1 + 1 + 6 header bytes, then 4 bytes per sub-authority. A SID with
    // SubAuthorityCount 2 therefore takes 8 + 2 * 4 = 16 bytes, which is what RtlLengthSid
    // reports.
    UCHAR Value[6];
};
struct SID {
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[1];  // SubAuthorityCount entries
};
using PSID = PVOID;
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    ULONG Attributes;
};
// User.Sid is a pointer, so a TokenUser query needs a buffer large enough for this header and the
// SID it points to.
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
using PTOKEN_USER = TOKEN_USER*;
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };
inline constexpr ACCESS_MASK TOKEN_QUERY = 0x0008;

// ---- Kernel routines ----------------------------------------------------------------------

// A pool tag from its four characters as pool dumps show them: PoolTag("NVcr").
constexpr ULONG PoolTag(const char (&text)[5]) {
    // The first character ends up in the lowest byte, so PoolTag("NVcr") is 0x7263564E and the tag
    // reads NVcr in little-endian memory. The casts to unsigned char keep bytes of 0x80 and up
    // from sign-extending, and the array size admits exactly four characters plus the terminator.
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

// Pool: the only raw allocation a driver makes. The tag of a free must match its allocation.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// Takes POOL_FLAG_* values, not a POOL_TYPE.
PVOID ExAllocatePool2(ULONGLONG Flags, SIZE_T NumberOfBytes, ULONG Tag);  // zeroed
// PoolAllocations counts outstanding allocations per tag, so an allocation never freed with its
// tag stays visible there.
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);
inline constexpr ULONGLONG POOL_FLAG_PAGED = 0x0100;
inline constexpr ULONGLONG POOL_FLAG_NON_PAGED = 0x0040;

KIRQL KeGetCurrentIrql();
void KeInitializeMutex(PKMUTEX Mutex, ULONG Level);
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);  // KMUTEX only
LONG KeReleaseMutex(PKMUTEX Mutex, BOOLEAN Wait);

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, const WCHAR* SourceString);
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
// Allocates DestinationString->Buffer when AllocateDestinationString; free with RtlFree*String.
NTSTATUS RtlConvertSidToUnicodeString(PUNICODE_STRING UnicodeString, PSID Sid, BOOLEAN AllocateDestinationString);
// With AllocateDestinationString the result's buffer must be freed with RtlFreeAnsiString.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
void RtlFreeAnsiString(PANSI_STRING AnsiString);
ULONG RtlLengthSid(PSID Sid);

// The requesting process and thread. NtCurrentProcess() is the pseudo handle of the current
// process for ZwOpenProcessTokenEx.
PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
HANDLE PsGetCurrentThreadId();
PETHREAD PsGetCurrentThread();
PEPROCESS IoThreadToProcess(PETHREAD Thread);
HANDLE PsGetProcessId(PEPROCESS Process);
// The value -1 cast to a handle: it names the current process, not an open handle, and is never
// passed to ZwClose.
inline HANDLE NtCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
// The usual sequence is ZwOpenProcessTokenEx(NtCurrentProcess(), TOKEN_QUERY, ...), then
// ZwQueryInformationToken with TokenUser, then RtlConvertSidToUnicodeString for User.Sid, and
// finally ZwClose on the token handle; during a callback these answer for the requesting caller.
NTSTATUS ZwOpenProcessTokenEx(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess, ULONG HandleAttributes,
                              PHANDLE TokenHandle);
NTSTATUS ZwQueryInformationToken(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                 PVOID TokenInformation, ULONG Length, PULONG ReturnLength);
NTSTATUS ZwClose(HANDLE Handle);

// Writes to the filter-manager host's log.
ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));

// ---- Filter manager routines --------------------------------------------------------------

NTSTATUS FltRegisterFilter(PDRIVER_OBJECT Driver, const FLT_REGISTRATION* Registration, PFLT_FILTER* RetFilter);
// Detaches every instance, closes the filter's ports and waits for its running callbacks.
void FltUnregisterFilter(PFLT_FILTER Filter);
// Call after FltRegisterFilter succeeds. From then on the filter is offered instances on volumes,
// and its callbacks can run at once.
NTSTATUS FltStartFiltering(PFLT_FILTER Filter);
// The result is untyped; cast it, e.g. to PFN_FltIsDirectory for "FltIsDirectory", and check for
// null before calling.
PVOID FltGetRoutineAddress(PCSTR FltMgrRoutineName);

// Release the descriptor with FltFreeSecurityDescriptor once FltCreateCommunicationPort has
// returned, whether or not the port was created.
NTSTATUS FltBuildDefaultSecurityDescriptor(PSECURITY_DESCRIPTOR* SecurityDescriptor, ACCESS_MASK DesiredAccess);
void FltFreeSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor);
// Connect, disconnect and message notifications for the port go to the three callbacks given here,
// with MaxConnections capping the number of clients.
NTSTATUS FltCreateCommunicationPort(PFLT_FILTER Filter, PFLT_PORT* ServerPort, POBJECT_ATTRIBUTES ObjectAttributes,
                                    PVOID ServerPortCookie, PFLT_CONNECT_NOTIFY ConnectNotifyCallback,
                                    PFLT_DISCONNECT_NOTIFY DisconnectNotifyCallback,
                                    PFLT_MESSAGE_NOTIFY MessageNotifyCallback, LONG MaxConnections);
void FltCloseCommunicationPort(PFLT_PORT ServerPort);
// Closes the connection and sets *ClientPort to NULL.
void FltCloseClientPort(PFLT_FILTER Filter, PFLT_PORT* ClientPort);
// Sends to the user-mode client and, with a ReplyBuffer, waits for its FilterReplyMessage.
// Timeout NULL waits without limit; a negative value is relative, in 100 ns units.
// STATUS_PORT_DISCONNECTED when the connection ends first, STATUS_TIMEOUT on time-out,
// STATUS_BUFFER_OVERFLOW when the reply was longer than *ReplyLength (truncated).
NTSTATUS FltSendMessage(PFLT_FILTER Filter, PFLT_PORT* ClientPort, PVOID SenderBuffer, ULONG SenderBufferLength,
                        PVOID ReplyBuffer, PULONG ReplyLength, PLARGE_INTEGER Timeout);

// Each successful call must be matched by FltReleaseFileNameInformation, as must each
// FltReferenceFileNameInformation; call FltParseFileNameInformation before reading the parts.
NTSTATUS FltGetFileNameInformation(PFLT_CALLBACK_DATA CallbackData, FLT_FILE_NAME_OPTIONS NameOptions,
                                   PFLT_FILE_NAME_INFORMATION* FileNameInformation);
NTSTATUS FltParseFileNameInformation(PFLT_FILE_NAME_INFORMATION FileNameInformation);
void FltReferenceFileNameInformation(PFLT_FILE_NAME_INFORMATION FileNameInformation);
void FltReleaseFileNameInformation(PFLT_FILE_NAME_INFORMATION FileNameInformation);

// The new context must either be attached, e.g. with FltSetStreamHandleContext, or be released
// with FltReleaseContext.
NTSTATUS FltAllocateContext(PFLT_FILTER Filter, FLT_CONTEXT_TYPE ContextType, SIZE_T ContextSize,
                            POOL_TYPE PoolType, PFLT_CONTEXT* ReturnedContext);
NTSTATUS FltSetStreamHandleContext(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, FLT_SET_CONTEXT_OPERATION Operation,
                                   PFLT_CONTEXT NewContext, PFLT_CONTEXT* OldContext);
// On success *Context carries a reference that the caller gives back with FltReleaseContext.
NTSTATUS FltGetStreamHandleContext(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, PFLT_CONTEXT* Context);
void FltDeleteStreamHandleContext(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, PFLT_CONTEXT* OldContext);
void FltReferenceContext(PFLT_CONTEXT Context);
void FltReleaseContext(PFLT_CONTEXT Context);

NTSTATUS FltIsDirectory(PFILE_OBJECT FileObject, PFLT_INSTANCE Instance, BOOLEAN* IsDirectory);
// Derived from the requesting thread in CallbackData, i.e. from the Caller of the request.
ULONG FltGetRequestorProcessId(PFLT_CALLBACK_DATA CallbackData);
PEPROCESS FltGetRequestorProcess(PFLT_CALLBACK_DATA CallbackData);
using PFN_FltIsDirectory = NTSTATUS (*)(PFILE_OBJECT, PFLT_INSTANCE, BOOLEAN*);

// ---- List helpers (LIST_ENTRY) ------------------------------------------------------------

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
// True only when the head points to itself, as InitializeListHead leaves it.
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Returns true when the list became empty: after unlinking, next and prev are the same entry only
// when both are the head. The removed entry's own links still point into the list.
inline bool RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY prev = entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}
// On an empty list Flink is the head itself, so the head is unlinked from itself and returned;
// check IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
// The entry must not already be in a list: its old neighbours are not updated, so inserting it
// twice corrupts both lists.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}
// Same as InsertTailList but after the head, so RemoveHeadList returns it next (last in, first
// out).
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

}  // namespace win

// The usual kernel macros.
#define NT_SUCCESS(Status) (static_cast<::win::NTSTATUS>(Status) >= 0)
// Any non-negative status counts as success; warnings with the top bit set, such as a truncated
// FltSendMessage reply (STATUS_BUFFER_OVERFLOW), count as failures here.
#define UNREFERENCED_PARAMETER(P) ((void)(P))
// Yields the masked value, not 0 or 1: FlagOn(Options, FILE_DELETE_ON_CLOSE) is 0x1000, whose low
// byte is 0, so storing it in a one-byte BOOLEAN loses it; use BooleanFlagOn for that.
#define FlagOn(Flags, SingleFlag) ((Flags) & (SingleFlag))
#define BooleanFlagOn(Flags, SingleFlag) (static_cast<::win::BOOLEAN>(((Flags) & (SingleFlag)) != 0))
// Expands to nothing; callbacks already run at PASSIVE_LEVEL.
#define PAGED_CODE() ((void)0)
#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
// memcpy: the ranges must not overlap; use RtlMoveMemory when they can.
#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
// Steps back from an embedded member to its enclosing record, e.g. from a LIST_ENTRY returned by
// RemoveHeadList to the structure that contains it; the field must be the member the address
// really points into.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))
