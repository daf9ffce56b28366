// The Custom page's steps over the custom list: which buttons are enabled, the checks made
// while the file and folder dialogs are open, and what "Add File", "Add Folder", "Remove
// Selected" and "Remove All" change and save. The window asks for the password (the check
// given here) before it opens a dialog or removes anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "center/logic/custom_list.h"

namespace nv {

struct CustomButtons {
    bool addFile = false, addFolder = false;  // once the list was loaded
    bool removeSelected = false;              // while a row is selected
    bool removeAll = false;                   // while the list is not empty
};

struct Refusal {
    std::string title, text;
};

inline constexpr const char* kAddFileTitle = "Select the file(s) you want to protect";
inline constexpr const char* kAddFileFilter = "Any file";
inline constexpr const char* kAddFolderTitle = "Select the folder that you want to protect:";
inline constexpr const char* kAddFolderStatus = "Norvane will protect files within the selected folder.";

class TCustomPage {
public:
    // events may be null (nothing to tell); passwordCheck may be empty (no password).
    TCustomPage(TCustomList& list, TCenterEvents* events, std::function<bool()> passwordCheck);

    CustomButtons Buttons(bool rowSelected) const;
    // The password check before any change; true when allowed.
    bool Allowed() const { return !passwordCheck_ || passwordCheck_(); }
    // Where the dialogs start: "LastPath", or "C:\" when it is empty.
    static std::string StartFolder();

    // While the file dialog is open: the first chosen file must be on a local drive, else the
    // dialog stays open with this message.
    static std::optional<Refusal> RefusalOfFile(const std::string& file);
    // The folder browser's OK is enabled only while this holds.
    static bool FolderMayBeChosen(const std::string& folder);

    // After the file dialog: adds every file, sets "LastPath" to the first file's folder,
    // saves. Returns how many were new.
    size_t AddFiles(const std::vector<std::string>& files);
    // After the folder browser: a refused folder gives the red "Error" message and nothing is
    // added; otherwise "LastPath" becomes the folder, the folder and its all-users twin are
    // added and the list saved.
    std::optional<Refusal> AddFolder(const std::string& folder);
    // Removes the entries of the selected rows (their full texts) and saves.
    size_t RemoveSelected(const std::vector<std::string>& entries);
    // Empties the list and saves; no question is asked.
    void RemoveAll();

private:
    void Save();

    TCustomList& list_;
    TCenterEvents* events_;
    std::function<bool()> passwordCheck_;
};

}  // namespace nv
