// The operation callbacks: creates with append-data or delete access, and the disposition,
// rename and link information requests. Each handle that was asked about and let through
// carries a pass flag, so that the delete or rename that follows on it is not asked again.
#include "driver/nv_prot.h"

namespace nvprot {
namespace {

// PreCreate hands this to PostCreate when the service was asked about the create and let it
// through.
PVOID const kAskedAndAllowed = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(1));

class NameInformation {
public:
    ~NameInformation() {
        if (info != nullptr) FltReleaseFileNameInformation(info);
    }
    PFLT_FILE_NAME_INFORMATION info = nullptr;
};

class ContextReference {
public:
    ~ContextReference() {
        if (context != nullptr) FltReleaseContext(context);  // exactly once
    }
    PassFlag* flag() const { return static_cast<PassFlag*>(context); }
    PFLT_CONTEXT context = nullptr;
};

bool IsTrusted(PFLT_CALLBACK_DATA data) {
    PEPROCESS trusted = Globals.TrustedProcess.load();
    return trusted != nullptr && IoThreadToProcess(data->Thread) == trusted;
}

FLT_PREOP_CALLBACK_STATUS Deny(PFLT_CALLBACK_DATA data) {
    data->IoStatus.Status = STATUS_ACCESS_DENIED;
    data->IoStatus.Information = 0;
    return FLT_PREOP_COMPLETE;
}

UCHAR ReadPass(const PassFlag* flag) {
    return std::atomic_ref<UCHAR>(const_cast<PassFlag*>(flag)->Pass).load();
}

void WritePass(PassFlag* flag, UCHAR pass) { std::atomic_ref<UCHAR>(flag->Pass).store(pass); }

bool IsFolder(PCFLT_RELATED_OBJECTS objects) {
    PFN_FltIsDirectory isDirectory = Globals.IsDirectory;
    if (isDirectory == nullptr) return false;
    BOOLEAN folder = 0;
    if (!NT_SUCCESS(isDirectory(objects->FileObject, objects->Instance, &folder))) return false;
    return folder != 0;
}

}  // namespace

FLT_PREOP_CALLBACK_STATUS PreCreate(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                    PVOID* CompletionContext) {
    *CompletionContext = nullptr;
    if (IsTrusted(Data)) return FLT_PREOP_SUCCESS_NO_CALLBACK;
    PFILE_OBJECT fileObject = FltObjects->FileObject;
    if (fileObject == nullptr || fileObject->Type != IO_TYPE_FILE) return FLT_PREOP_SUCCESS_NO_CALLBACK;
    if (fileObject->FileName.Length == 0) return FLT_PREOP_SUCCESS_WITH_CALLBACK;  // a volume open

    // Only appending (which every open for generic writing includes) and deleting are asked
    // about; FILE_WRITE_DATA alone is not.
    PIO_SECURITY_CONTEXT security = Data->Iopb->Parameters.Create.SecurityContext;
    ACCESS_MASK access = security != nullptr ? security->DesiredAccess : 0;
    if (!FlagOn(access, FILE_APPEND_DATA | DELETE)) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
    // With no service there is nobody to ask: spare the name query.
    if (Globals.ClientPort.load() == nullptr) return FLT_PREOP_SUCCESS_WITH_CALLBACK;

    ULONG action = FlagOn(access, DELETE) ? kActionDelete : kActionWrite;
    NameInformation name;
    NTSTATUS status =
        FltGetFileNameInformation(Data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT, &name.info);
    PCUNICODE_STRING asked = NT_SUCCESS(status) && name.info != nullptr ? &name.info->Name : &fileObject->FileName;
    if (!Ask(asked, action)) return Deny(Data);
    *CompletionContext = kAskedAndAllowed;
    return FLT_PREOP_SUCCESS_WITH_CALLBACK;
}

FLT_POSTOP_CALLBACK_STATUS PostCreate(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                      PVOID CompletionContext, FLT_POST_OPERATION_FLAGS Flags) {
    if (FlagOn(Flags, FLTFL_POST_OPERATION_DRAINING)) return FLT_POSTOP_FINISHED_PROCESSING;
    NTSTATUS status = Data->IoStatus.Status;
    if (!NT_SUCCESS(status) || status == STATUS_REPARSE) return FLT_POSTOP_FINISHED_PROCESSING;
    if (IsTrusted(Data)) return FLT_POSTOP_FINISHED_PROCESSING;
    PFILE_OBJECT fileObject = FltObjects->FileObject;
    if (fileObject == nullptr) return FLT_POSTOP_FINISHED_PROCESSING;
    if (!fileObject->DeletePending && !fileObject->WriteAccess && !fileObject->DeleteAccess) {
        return FLT_POSTOP_FINISHED_PROCESSING;
    }
    ContextReference context;
    if (!NT_SUCCESS(FltAllocateContext(FltObjects->Filter, FLT_STREAMHANDLE_CONTEXT, sizeof(PassFlag), PagedPool,
                                       &context.context))) {
        return FLT_POSTOP_FINISHED_PROCESSING;  // no context: the handle's next request is asked
    }
    // The flag records a decision the service made. A handle that was never asked about
    // (FILE_WRITE_DATA alone, or opened while no service was connected) starts at 0, so its
    // first delete, rename or link request is asked about.
    context.flag()->Pass = CompletionContext == kAskedAndAllowed ? 1 : 0;
    FltSetStreamHandleContext(FltObjects->Instance, fileObject, FLT_SET_CONTEXT_REPLACE_IF_EXISTS, context.context,
                              nullptr);
    return FLT_POSTOP_FINISHED_PROCESSING;  // the handle keeps its own reference
}

FLT_PREOP_CALLBACK_STATUS PreSetInformation(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                            PVOID* CompletionContext) {
    *CompletionContext = nullptr;
    if (IsTrusted(Data) || Globals.ClientPort.load() == nullptr) return FLT_PREOP_SUCCESS_NO_CALLBACK;

    const auto& parameters = Data->Iopb->Parameters.SetFileInformation;
    ULONG action;
    switch (parameters.FileInformationClass) {
        case FileDispositionInformation: {
            if (parameters.InfoBuffer == nullptr || parameters.Length < sizeof(FILE_DISPOSITION_INFORMATION)) {
                return FLT_PREOP_SUCCESS_NO_CALLBACK;
            }
            if (!static_cast<const FILE_DISPOSITION_INFORMATION*>(parameters.InfoBuffer)->DeleteFile) {
                return FLT_PREOP_SUCCESS_NO_CALLBACK;  // an undelete
            }
            action = kActionDelete;
            break;
        }
        case FileRenameInformation:
            action = kActionRename;
            break;
        case FileLinkInformation:
            action = kActionHardLink;
            break;
        default:
            return FLT_PREOP_SUCCESS_NO_CALLBACK;
    }
    if (FltObjects->FileObject == nullptr) return FLT_PREOP_SUCCESS_NO_CALLBACK;

    // A folder's delete was asked about at its create (with DELETE); its disposition passes.
    // Renaming or moving a folder is asked about here.
    bool folder = IsFolder(FltObjects);
    if (folder && action != kActionRename) return FLT_PREOP_SUCCESS_NO_CALLBACK;

    ContextReference context;
    if (NT_SUCCESS(FltGetStreamHandleContext(FltObjects->Instance, FltObjects->FileObject, &context.context)) &&
        context.context != nullptr && ReadPass(context.flag()) != 0) {
        return FLT_PREOP_SUCCESS_NO_CALLBACK;  // let through at its create
    }

    NameInformation name;
    if (!NT_SUCCESS(FltGetFileNameInformation(Data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT,
                                              &name.info)) ||
        name.info == nullptr) {
        return FLT_PREOP_SUCCESS_NO_CALLBACK;
    }
    if (folder) action = kActionFolderRename;
    bool allowed = Ask(&name.info->Name, action);
    if (context.context != nullptr) WritePass(context.flag(), allowed ? 1 : 0);
    if (!allowed) return Deny(Data);
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
}

}  // namespace nvprot
