// The data check run before the checker loads: makes the data folder and its "domains"
// folder, restores the shipped files that are missing from the engine's resources.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace mrg {

class IResourceSource;

struct DataCheckSetup {
    std::filesystem::path dataFolder;  // the "MRGData" folder
    bool firstDownloadQueued = false;  // the host still downloads the full package
    const IResourceSource* resources = nullptr;  // not owned
    // Unpacks a cabinet into a folder (the cabinet layer); unset: no cabinet can be unpacked.
    std::function<bool(const std::filesystem::path& cabinet, const std::filesystem::path& folder)> unpackCabinet;
};

// MRGDataCheck: false when the folders cannot be made, the first download is still
// queued, or there is no first data file and none can be restored.
bool MRGDataCheck(const DataCheckSetup& setup);

// Writes the RCDATA resource `name` to `file` unless the file exists (force rewrites it).
bool RestoreFromResource(const std::filesystem::path& file, std::string_view name, bool force,
                         const IResourceSource& resources);

}  // namespace mrg
