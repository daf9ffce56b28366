#include "center/update/test/update_fixture.h"

#include <fstream>

#include "center/update/update_check.h"
#include "common/defs/def_file.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"

namespace updtest {

void RecordingSink::Post(int wParam, int lParam) {
    std::lock_guard guard(lock_);
    posts_.emplace_back(wParam, lParam);
}
void RecordingSink::Status(const std::string& text, bool red) {
    std::lock_guard guard(lock_);
    // A red line gets a leading "!", so tests can match red statuses as plain text.
    statuses_.push_back((red ? "!" : "") + text);
}
std::vector<std::pair<int, int>> RecordingSink::Posts() const {
    std::lock_guard guard(lock_);
    return posts_;
}
std::vector<std::string> RecordingSink::Statuses() const {
    std::lock_guard guard(lock_);
    return statuses_;
}
// Scans the copy returned by Posts, so the lock is not held during the loop.
bool RecordingSink::Posted(int wParam) const {
    for (const auto& post : Posts())
        if (post.first == wParam) return true;
    return false;
}

void UpdateFixture::SetUp() {
    win::InitMachineRoot();
    program_ = *win::DrivePathToHost(kProgramFolder);
    packages_ = root_.path() / "packages";
    work_ = root_.path() / "work";
    for (const fs::path& folder : {program_, packages_, work_}) fs::create_directories(folder);
    // A program with a version resource stands for the installed center.
    fs::copy_file(nvtest::BuildBinDir() / "Norvane_srv.exe", program_ / "Norvane.exe");
    nv::WriteFileAtomically((program_ / "BIN_NVDATA.HCF").string(), Definitions("1.0.0.005"));
}

std::string UpdateFixture::Definitions(const std::string& version) {
    // Only the version differs between calls; the entries and the flag are fixed.
    return nv::EncodeDefFile(version, {{11, 12}, {13, 14}}, true);
}

std::string UpdateFixture::InstalledDefinitionVersion() const { return nv::CurrentDefinitionVersion(kProgramFolder); }

// Runs nvpack from the build's binary folder with the given arguments and returns its exit code.
int UpdateFixture::Nvpack(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(nvtest::BuildBinDir() / "nvpack").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return nvtest::RunProcess(argv).exitCode;
}

void UpdateFixture::AddPackage(const std::string& name, const std::string& member, const std::string& content,
                               bool sign) {
    // Each package gets its own staging folder, so packages whose member has the same name do not
    // overwrite each other's files.
    fs::create_directories(work_ / name);
    const fs::path file = work_ / name / member;
    std::ofstream(file, std::ios::binary) << content;
    const fs::path package = packages_ / name;
    // "make" packs the file into the cabinet named by package; "sign" then writes the detached
    // signature beside it. A failing ASSERT here returns only from AddPackage, not from the test.
    ASSERT_EQ(Nvpack({"make", package.string(), file.string()}), 0);
    if (sign) {
        ASSERT_EQ(Nvpack({"sign", package.string()}), 0);
    }
}

void UpdateFixture::StartService(const std::string& rules) {
    std::vector<std::string> args = {"--packages", packages_.string()};
    // With empty rules no rules file is written and the service runs without one.
    if (!rules.empty()) {
        mrgtest::WriteFile(root_.path() / "rules.json", rules);
        args.insert(args.end(), {"--rules", (root_.path() / "rules.json").string()});
    }
    service_ = std::make_unique<mrgtest::RefService>("version", args, root_.path() / "journal");
    // A port of 0 means the service did not start.
    ASSERT_NE(service_->Port(), 0);
}

nv::UpdateContext UpdateFixture::Context() const {
    nv::UpdateContext context;
    context.programFolder = kProgramFolder;
    // The %cfg_i%, %cfg_u% and %cfg_p% placeholders are filled in from distId, the user id's hash
    // and the version parts when the query is built.
    context.configUrl = service_->Url("/hc.asmx/GetVersionENC?i=%cfg_i%&u=%cfg_u%&p=%cfg_p%");
    context.distId = "1";
    context.userId = "NVWXPSP240E5C2B6A5A1E340";
    // No pause, so a requested check starts at once.
    context.startPauseMs = 0;
    return context;
}

}  // namespace updtest
