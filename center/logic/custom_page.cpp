/*
 * Carries out the Custom page's actions on a TCustomList it shares and does not own. After each
 * change it saves through the list, passing the page's events. The add methods also store a folder
 * with WriteString under kValLastPath, which StartFolder reads for the next dialog. The password
 * check is stored here but none of these methods calls it; Allowed must be asked first.
 */
#include "center/logic/custom_page.h"

#include "center/logic/local_drive.h"
#include "common/settings/settings.h"

namespace nv {
namespace {

// The folder of a file, with its trailing backslash.
std::string FolderOf(const std::string& file) {
    // "C:\a\b.txt" gives "C:\a\". A name with no backslash gives "".
    const size_t slash = file.rfind('\\');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

TCustomPage::TCustomPage(TCustomList& list, TCenterEvents* events, std::function<bool()> passwordCheck)
    : list_(list), events_(events), passwordCheck_(std::move(passwordCheck)) {}

CustomButtons TCustomPage::Buttons(bool rowSelected) const {
    CustomButtons b;
    // Until the list is loaded every add and remove button stays off, matching the list's own
    // refusals.
    b.addFile = b.addFolder = list_.loaded();
    b.removeSelected = list_.loaded() && rowSelected;
    b.removeAll = list_.loaded() && list_.size() > 0;
    return b;
}

std::string TCustomPage::StartFolder() {
    std::string last = ReadString(kValLastPath, "");
    return last.empty() ? "C:\\" : last;
}

std::optional<Refusal> TCustomPage::RefusalOfFile(const std::string& file) {
    if (IsOnLocalDrive(file)) return std::nullopt;
    return Refusal{kFileRefusedTitle, kFileRefusedText};
}

bool TCustomPage::FolderMayBeChosen(const std::string& folder) { return IsOnLocalDrive(folder); }

size_t TCustomPage::AddFiles(const std::vector<std::string>& files) {
    if (files.empty()) return 0;
    size_t added = 0;
    for (const std::string& file : files) added += list_.Add(file) ? 1 : 0;
    // The stored folder follows the first file only. It is written even when no file was new.
    WriteString(kValLastPath, FolderOf(files.front()));
    Save();
    return added;
}

std::optional<Refusal> TCustomPage::AddFolder(const std::string& folder) {
    if (!FolderMayBeChosen(folder)) return Refusal{kFolderRefusedTitle, kFolderRefusedText};
    // Normalising collapses the appended backslash: "C:\a\" gives "C:\a\".
    const std::string entry = NormalizeCustomEntry(folder + "\\");
    WriteString(kValLastPath, entry);
    list_.Add(entry);
    // When AllUsersTwin yields an entry it is added too; Add ignores it if it is already listed.
    if (auto twin = AllUsersTwin(entry)) list_.Add(*twin);
    Save();
    return std::nullopt;
}

size_t TCustomPage::RemoveSelected(const std::vector<std::string>& entries) {
    const size_t removed = list_.RemoveMany(entries);
    // Saves even when nothing was removed, or when the list is not loaded and Save refuses.
    Save();
    return removed;
}

void TCustomPage::RemoveAll() {
    list_.RemoveAll();
    Save();
}

void TCustomPage::Save() { list_.Save(events_); }

}  // namespace nv
