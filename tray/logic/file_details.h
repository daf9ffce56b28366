// TFileDetailedInfo: one file or process as the service describes it in a question.
#pragma once

#include <string>

namespace nv {

struct TFileDetailedInfo {
    std::string fullPath;      // folder with a trailing backslash, then the name
    std::string name;          // "NAME"
    std::string folder;        // "PATH"
    std::string typeName;      // the shell's type description; "Folder" (translated) for folders
    std::string product;       // "PRODUCT"
    std::string description;   // "DESCRIPTION"
    std::string company;       // "COMPANY"
    std::string originalName;  // "ORIGINAL_NAME"
    std::string internalName;  // "INTERNAL_NAME"
    std::string size;          // "SIZE"
    std::string created;       // "CREATED"
    std::string accessed;      // "ACCESS"
    std::string language;      // "LANGUAGE"
    std::string version;       // "VERSION"
    std::string notes;         // "NOTES"
    std::string pid;           // "PID"
    bool isFolder = false;
};

}  // namespace nv
