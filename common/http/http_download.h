// The two downloads the programs use: a file (with progress and resume) and a text answer.
#pragma once

#include <filesystem>
#include <string>

#include "common/http/http_get.h"

namespace nv {

// Downloads address into file: opens it for writing (continued at its end when the settings
// ask for resume), runs the request and, on failure, closes and deletes the file. The HTTP
// status and the error code go to the optional outputs; onProgress, when given, is the
// request's progress event.
bool DownloadToFile(const std::string& address, const std::filesystem::path& file,
                    const THTTPSettings* settings = nullptr, int* httpStatus = nullptr, int* errorCode = nullptr,
                    THTTPGet::ProgressEvent onProgress = {});

// The body of address as text; empty when the request failed.
std::string DownloadToText(const std::string& address, const THTTPSettings* settings = nullptr,
                           int* errorCode = nullptr, int* httpStatus = nullptr);

}  // namespace nv
