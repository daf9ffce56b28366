// Test helper: runs a reference service of tools/refservices on loopback for one test and
// reads its request journal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mrgtest {

class RefService {
public:
    // kind: "rating" or "phishtank"; args: the service's own options (--rules, --db, ...).
    // The journal goes to journal. Fails the test (ADD_FAILURE) when the service does not
    // come up; Port() is 0 then.
    RefService(const std::string& kind, const std::vector<std::string>& args, std::filesystem::path journal);
    ~RefService();
    RefService(const RefService&) = delete;
    RefService& operator=(const RefService&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "") const;
    // The journal's lines (one JSON object per request).
    std::vector<std::string> Journal() const;
    // Journal lines that contain the text.
    size_t Count(std::string_view text) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::filesystem::path journal_;
};

// Writes text to a file (rules and databases of the services).
void WriteFile(const std::filesystem::path& file, std::string_view text);

}  // namespace mrgtest
