// TCheckFirstPageThr: downloads the information page that the Center page shows, with the
// files it names, into "Info\" of the program folder. Everything is downloaded first; only
// when all arrived do the files replace the old ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/http/http_settings.h"

namespace nv {

// The built-in address of the information page.
inline constexpr const char* kInfoPagePath = "app_fp.aspx?lng=%lng";
std::string BuiltInInfoPageAddress();

// "%lng" replaced by the language code ("en" when none).
std::string WithLanguage(std::string_view address, std::string_view language);

// The further files the page names: the text of every "NV_File" of the block from
// "<NV_Download>" to "</NV_Download>", trimmed, with "%lng" replaced.
std::vector<std::string> InfoPageFiles(std::string_view page, std::string_view language);

// The name a downloaded file gets in "Info\": the last path part of its address without the
// query; nullopt when that is no plain file name ("", ".", "..").
std::optional<std::string> InfoFileName(std::string_view address);

struct FirstPageContext {
    std::string address;        // with "%lng"
    std::string language;       // the language code; empty: "en"
    std::string programFolder;  // drive path with a trailing backslash
    std::optional<THTTPSettings> proxy;
    std::function<void()> onNewPage;  // after "InfoFile" was written (posts wParam 8)

    // "InfoURL" (else the built-in address), the program folder and the proxy of the
    // settings; the new page is announced to the center window of this session.
    static FirstPageContext FromSettings(std::string language);
};

enum class FirstPageOutcome { Failed, Unchanged, Installed };

class TCheckFirstPageThr {
public:
    // Starts the download on a thread of its own.
    explicit TCheckFirstPageThr(FirstPageContext context);
    ~TCheckFirstPageThr();  // waits for the download to end
    TCheckFirstPageThr(const TCheckFirstPageThr&) = delete;
    TCheckFirstPageThr& operator=(const TCheckFirstPageThr&) = delete;

    // The whole download on the calling thread.
    static FirstPageOutcome Run(const FirstPageContext& context);

private:
    std::thread thread_;
};

}  // namespace nv
