// The module state of Morrigal.dll, one per process: the button bitmaps, the engine
// singletons made by the first PluginLoaded, the database presence and the flags read from
// the settings. Instances of the plug-in object share it.
//
// Threads: lock_ guards the engine singletons while they are made; the flags and
// DatabasePending are atomics written by PluginLoaded, RefreshConfig and the download check.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "addon/browser/marker/result_pages.h"
#include "addon/engine/base/engine_resources.h"

namespace mrg {

class MDomainCheckerC;
class MSharedConfigC;
class MDomainDataC;

// A button picture: a whole BMP file, and the same bytes as upper-case hexadecimal text.
struct ButtonBitmap {
    std::vector<uint8_t> bmp;
    std::string hex;
};

class MorrigalModule {
public:
    static MorrigalModule& Instance();

    // This module's file, its folder and the folder of the program that hosts it.
    std::filesystem::path ModuleFile() const;
    std::filesystem::path HostFolder() const;
    // "MRGData" under the host program's folder, and its "domains" subfolder.
    std::filesystem::path DataFolder() const;
    std::string OptionsAddress() const { return "res://" + ModuleFile().string() + "/OPTIONS"; }

    const IResourceSource& Resources() const { return *resources_; }
    // By rating colour 0..3; NoDatabase, Brenvick and Settings by name.
    const ButtonBitmap& ColourBitmap(uint8_t colour) const { return colourBitmaps_[colour & 3]; }
    const ButtonBitmap& NoDatabaseBitmap() const { return noDatabase_; }
    const ButtonBitmap& BrenvickBitmap() const { return brenvick_; }
    const ButtonBitmap& SettingsBitmap() const { return settings_; }

    std::atomic<bool> databasePending{false};
    std::atomic<bool> askWarning{false}, askDangerous{true}, useGoogle{false}, usePhishTank{false};
    std::atomic<int> infoTimeoutMs{1500}, infoToolbarTimeoutMs{20000};
    EngineSwitches Switches() const;
    void SetSwitches(const EngineSwitches& switches);

    // The database is present: no download pending and "index.dat" in the domains folder.
    bool DatabasePresent() const;
    // Where the toolbar stores the downloaded package: "update" under the host folder, named
    // by the last path segment of the download address.
    std::filesystem::path DownloadFile(const std::string& downloadAddress) const;

    // Makes the engine singletons once (the first PluginLoaded); true when they exist.
    bool EnsureEngine();
    // Loads the data and readies the checker (the data loader); false with a log line.
    bool LoadData();
    // Checks an address; nothing when the checker is not ready or it is not a web address.
    std::optional<MDomainDataC> Check(const std::string& url, const std::string& pageText = {}) const;
    MSharedConfigC* Config() const;
    // The database version date; empty before the data is loaded.
    std::string DatabaseVersion() const;


private:
    MorrigalModule();
    ~MorrigalModule();
    ButtonBitmap LoadBitmap(const char* name) const;

    std::unique_ptr<IResourceSource> resources_;
    ButtonBitmap colourBitmaps_[4];
    ButtonBitmap noDatabase_, brenvick_, settings_;
    std::atomic<uint8_t> switches_{0};  // bit i: engine switch i

    mutable std::mutex lock_;  // guards config_ and checker_ while they are made and freed
    std::unique_ptr<MSharedConfigC> config_;
    std::unique_ptr<MDomainCheckerC> checker_;
};

}  // namespace mrg
