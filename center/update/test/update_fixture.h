// A fresh machine root with an installed program folder (a center of version 1.0.0.50 and
// definitions 1.0.0.005), a folder of signed packages and the reference version service.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addon/engine/online/test/refservice_process.h"
#include "center/update/update_check.h"
#include "testing/temp_root.h"

namespace updtest {

namespace fs = std::filesystem;
inline constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

// What the window would have been told.
class RecordingSink : public nv::UpdateSink {
public:
    void Post(int wParam, int lParam) override;
    void Status(const std::string& text, bool red) override;
    std::vector<std::pair<int, int>> Posts() const;
    std::vector<std::string> Statuses() const;  // red ones begin with "!"
    bool Posted(int wParam) const;

private:
    mutable std::mutex lock_;  // guards posts_ and statuses_
    std::vector<std::pair<int, int>> posts_;
    std::vector<std::string> statuses_;
};

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override;

    fs::path Program() const { return program_; }
    // A package of the folder: a signed cabinet holding file under the name member.
    void AddPackage(const std::string& name, const std::string& member, const std::string& content, bool sign = true);
    // A definition file of that version, as bytes.
    static std::string Definitions(const std::string& version);
    std::string InstalledDefinitionVersion() const;
    // Starts the version service (rules: a rules file's text, or none).
    void StartService(const std::string& rules = {});
    nv::UpdateContext Context() const;
    static int Nvpack(const std::vector<std::string>& args);

    nvtest::TempRoot root_;
    fs::path program_;
    fs::path packages_;
    fs::path work_;
    std::unique_ptr<mrgtest::RefService> service_;
};

}  // namespace updtest
