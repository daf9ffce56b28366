/*
 * Fetches the information page and the files it lists into the program's info folder. Run fills in
 * the language, downloads the page to a ".tmp" file, and stops as unchanged when the installed
 * ".htm" has the same byte count. Otherwise it downloads every listed file to its own ".tmp". The
 * first failure deletes all of these temporary files. Only when every file has arrived are they
 * renamed into place, the settings updated and onNewPage called. The class runs Run on its own
 * thread and joins it in its destructor.
 */
#include "center/update/first_page.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "center/logic/center_settings.h"
#include "center/update/update_check.h"
#include "common/http/http_download.h"
#include "common/http/xml.h"
#include "common/log/log.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"

namespace nv {
namespace fs = std::filesystem;
namespace {

std::string Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Appends to the whole name: "app_fp.aspx" becomes "app_fp.aspx.tmp", so files with the same name
// but different extensions never share a temporary file.
fs::path TempOf(const fs::path& file) { return file.string() + ".tmp"; }

// The main page keeps its name with the extension ".htm".
fs::path MainPageOf(const fs::path& file) {
    fs::path page = file;
    // "app_fp.aspx" becomes "app_fp.htm"; a name without an extension gets ".htm" added.
    return page.replace_extension(".htm");
}

void RemoveAll(const std::vector<fs::path>& files) {
    std::error_code ec;
    // Errors are ignored, so files that never arrived are simply skipped.
    for (const fs::path& file : files) fs::remove(file, ec);
}

bool Download(const std::string& address, const fs::path& target, const FirstPageContext& context) {
    int error = 0;
    int status = 0;
    // Passes the proxy only when the context holds one.
    if (DownloadToFile(address, target, context.proxy ? &*context.proxy : nullptr, &status, &error)) return true;
    LogWarning("TCheckFirstPageThr " + address + " failed: status " + std::to_string(status) + " error " +
               std::to_string(error));
    return false;
}

}  // namespace

std::string BuiltInInfoPageAddress() { return std::string(kProductSite) + kInfoPagePath; }

std::string WithLanguage(std::string_view address, std::string_view language) {
    const std::string code = language.empty() ? "en" : std::string(language);
    std::string out;
    for (size_t i = 0; i < address.size();) {
        // compare clamps its count at the end of the string, so a trailing "%ln" is copied as it
        // is; "a%lngb" with "de" gives "adeb".
        if (address.compare(i, 4, "%lng") == 0) {
            out += code;
            i += 4;
        } else {
            out += address[i++];
        }
    }
    return out;
}

std::vector<std::string> InfoPageFiles(std::string_view page, std::string_view language) {
    std::vector<std::string> files;
    const size_t begin = page.find("<NV_Download>");
    if (begin == std::string_view::npos) return files;
    const size_t end = page.find("</NV_Download>", begin);
    if (end == std::string_view::npos) return files;
    TXML xml;
    // The length end + 14 includes the 14 characters of "</NV_Download>". A parse failure is only
    // logged, and the loop below still reads whatever tree Root holds.
    if (!xml.Parse(std::string(page.substr(begin, end + 14 - begin))))
        for (const std::string& error : xml.Errors()) LogWarning("TCheckFirstPageThr page: " + error);
    TXMLTag* block = xml.Root().FindChild("NV_Download");
    if (block == nullptr) return files;
    for (TXMLTag* file = block->FindChild("NV_File"); file != nullptr; file = block->FindNext()) {
        std::string address = Trimmed(file->Text());
        // Entries that are empty after trimming are dropped.
        if (!address.empty()) files.push_back(WithLanguage(address, language));
    }
    return files;
}

std::optional<std::string> InfoFileName(std::string_view address) {
    address = address.substr(0, address.find('?'));
    const size_t slash = address.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? address : address.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

FirstPageContext FirstPageContext::FromSettings(std::string language) {
    const CenterSettings settings = CenterSettings::Load();
    FirstPageContext context;
    // The address the installation wrote, else the built-in one.
    context.address = ReadString(kValInfoUrl, BuiltInInfoPageAddress());
    // A stored but empty value falls back to the built-in address as well.
    if (context.address.empty()) context.address = BuiltInInfoPageAddress();
    context.language = std::move(language);
    context.programFolder = ProgramFolder();
    context.proxy = DownloadProxy(settings);
    // Looks up the center window only when called; nothing is posted when no center window exists.
    context.onNewPage = [] {
        if (win::HWND center = FindCenterWindow())
            win::PostMessage(center, win::RegisterWindowMessage(kMsgCenter), kCenterShowInfoPage, 0);
    };
    return context;
}

FirstPageOutcome TCheckFirstPageThr::Run(const FirstPageContext& context) {
    try {
        const std::string address = WithLanguage(context.address, context.language);
        const std::optional<std::string> name = InfoFileName(address);
        auto folder = win::DrivePathToHost(context.programFolder + kInfoFolder);
        // Fails when the derived name is unusable or the drive path cannot be mapped to a host
        // path.
        if (!name || !folder) return FirstPageOutcome::Failed;
        std::error_code ec;
        // The error is ignored; a folder that could not be created shows up as a failed download.
        fs::create_directories(*folder, ec);
        const fs::path main = *folder / *name;
        if (!Download(address, TempOf(main), context)) return FirstPageOutcome::Failed;

        const fs::path mainPage = MainPageOf(main);
        // Only byte counts are compared: a new page with the same size as the installed ".htm"
        // counts as unchanged, and its temporary copy is deleted.
        if (fs::exists(mainPage, ec) && fs::file_size(mainPage, ec) == fs::file_size(TempOf(main), ec)) {
            RemoveAll({TempOf(main)});
            WriteDateTime(kValLastFPCheck, NowAsDateTime());
            return FirstPageOutcome::Unchanged;
        }
        std::string page;
        {
            std::ifstream in(TempOf(main), std::ios::binary);
            page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::vector<fs::path> downloaded = {TempOf(main)};
        std::vector<fs::path> finals = {mainPage};
        for (const std::string& file : InfoPageFiles(page, context.language)) {
            const std::optional<std::string> fileName = InfoFileName(file);
            // The first file that cannot be named or downloaded discards everything fetched so
            // far, including the new main page, and the old files stay.
            if (!fileName || !Download(file, TempOf(*folder / *fileName), context)) {
                LogWarning("TCheckFirstPageThr " + file + " did not arrive; nothing is installed");
                RemoveAll(downloaded);
                return FirstPageOutcome::Failed;
            }
            downloaded.push_back(TempOf(*folder / *fileName));
            finals.push_back(*folder / *fileName);
        }
        // The two lists are pushed in step, so index 0 moves the main page's temporary file to the
        // ".htm" name. A failed rename is only logged; the remaining files are still installed and
        // the new page is still announced.
        for (size_t i = 0; i < downloaded.size(); ++i) {
            fs::rename(downloaded[i], finals[i], ec);
            if (ec) LogError("TCheckFirstPageThr cannot install " + finals[i].string() + ": " + ec.message());
        }
        WriteDateTime(kValLastFPCheck, NowAsDateTime());
        // Stored as a drive path: the program folder, the info folder and the ".htm" name.
        WriteString(kValInfoFile, context.programFolder + kInfoFolder + mainPage.filename().string());
        if (context.onNewPage) context.onNewPage();
        return FirstPageOutcome::Installed;
    } catch (const std::exception& e) {
        // Any exception from the filesystem or the parser ends as Failed.
        LogError(std::string("TCheckFirstPageThr EXCEPTION ") + e.what());
        return FirstPageOutcome::Failed;
    }
}

TCheckFirstPageThr::TCheckFirstPageThr(FirstPageContext context)
    : thread_([context = std::move(context)] { Run(context); }) {}

// Blocks until Run has returned, so destroying the object waits for any download in progress.
TCheckFirstPageThr::~TCheckFirstPageThr() { thread_.join(); }

}  // namespace nv
