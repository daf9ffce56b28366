// The port: who may connect, the user commands, the user list, loading and unloading.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/defs/hash32.h"
#include "driver/test/driver_fixture.h"
#include "testing/process_runner.h"

namespace nvprot::test {
namespace {

using namespace win;

// Holds the fields that FindUser fills in for one user entry.
struct UserState {
    bool enabled = false;
    uint8_t clientIndex = 0;
    std::string sid;
};

// Looks up an entry by its hash and returns nullopt when FindUser reports none; the zeroed
// 256-byte buffer gives the SID text a terminator, and the copy stops at the first zero.
std::optional<UserState> User(uint32_t hash) {
    UserState state;
    char sid[256] = {};
    if (!FindUser(hash, &state.enabled, &state.clientIndex, sid, sizeof sid)) return std::nullopt;
    state.sid = sid;
    return state;
}

// User entries are keyed by the Hash32 of the SID text, so the same hash sent again updates rather
// than adds.
TEST_F(DriverTest, UserCommandsAddAndUpdateUsersByTheirHash) {
    ASSERT_EQ(service_.Connect(), S_OK);
    const std::string alice = "S-1-5-21-1-2-3-1000";
    const std::string bob = "S-1-5-21-1-2-3-1001";
    const uint32_t aliceHash = nv::Hash32(alice);
    const uint32_t bobHash = nv::Hash32(bob);

    // Sends the raw command bytes through the service's connection and returns its HRESULT.
    auto send = [&](const std::vector<uint8_t>& bytes) { return service_.Send(bytes.data(), bytes.size()); };
    // The last argument is the client index stored with the entry, 7 here and 9 for the second
    // user.
    EXPECT_EQ(send(MakeUserCommand(true, alice, aliceHash, 7)), S_OK);
    EXPECT_EQ(send(MakeUserCommand(true, bob, bobHash, 9)), S_OK);
    EXPECT_EQ(UserCount(), 2u);
    auto a = User(aliceHash);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->enabled);
    EXPECT_EQ(a->clientIndex, 7);
    EXPECT_EQ(a->sid, alice);

    // A known hash updates only the enabled flag; the entry stays where it is.
    EXPECT_EQ(send(MakeUserCommand(false, "S-1-5-21-9-9-9-9", aliceHash, 42)), S_OK);
    // The second command for the first hash carries another SID and client index 42, but no entry
    // is added.
    EXPECT_EQ(UserCount(), 2u);
    a = User(aliceHash);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->enabled);
    // Client index stays 7 and the SID stays the first one: only the enabled state changed.
    EXPECT_EQ(a->clientIndex, 7);
    EXPECT_EQ(a->sid, alice);

    // Enabled means exactly 1.
    auto two = MakeUserCommand(true, alice, aliceHash, 7);
    // Byte 12 of the record holds the enabled value; setting it to 2 instead of 1 is read as
    // disabled.
    two[12] = 2;
    EXPECT_EQ(send(two), S_OK);
    EXPECT_FALSE(User(aliceHash)->enabled);
    // Sending the record again with enabled set to 1 turns the user back on.
    EXPECT_EQ(send(MakeUserCommand(true, alice, aliceHash, 7)), S_OK);
    EXPECT_TRUE(User(aliceHash)->enabled);

    // Requests are asked about whoever is enabled: the service decides, not the driver.
    EXPECT_EQ(send(MakeUserCommand(false, bob, bobHash, 9)), S_OK);
    // The second user is now disabled, yet a DELETE open by uid 1001 is still asked, giving one
    // question.
    EXPECT_EQ(Open("/a.txt", DELETE, false, flt::Caller{child_->pid(), 1001, 1001}).status, STATUS_SUCCESS);
    EXPECT_EQ(service_.QuestionCount(), 1u);
}

struct CommandCase {
    const char* label;
    std::vector<uint8_t> bytes;
    bool accepted;   // S_OK from FilterSendMessage
    // Whether the command leaves exactly one entry in the user list.
    bool addsUser;
};

TEST_F(DriverTest, UserCommandsOfAnyLengthAreNeverReadPastTheirEnd) {
    ASSERT_EQ(service_.Connect(), S_OK);
    const std::string sid = "S-1-5-21-5-6-7-1000";
    const uint32_t hash = nv::Hash32(sid);
    // A full user command from which the cases below are cut.
    auto full = MakeUserCommand(true, sid, hash, 3);
    // Returns the first n bytes of the full command.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(full.begin(), full.begin() + n); };
    auto other = full;
    // Byte 0 starts the command word; changing it turns the record into a command that adds no
    // user.
    other[0] = 2;
    std::vector<uint8_t> unterminated = full;
    // The SID field starts 20 bytes into the record (12 plus 8) and is 128 bytes long; filling it
    // with 'S' leaves no terminator inside.
    std::memset(unterminated.data() + 12 + 8, 'S', 128);  // the SID field without a zero
    // The cases show a 160-byte record: cut at 159 it is rejected, at 160 accepted, while empty
    // input and other commands of any length are accepted but add nothing.
    const CommandCase cases[] = {
        {"empty", {}, true, false},
        {"shorter than the command word", cut(3), false, false},
        {"the command word alone", cut(4), false, false},
        {"one byte short of the record", cut(159), false, false},
        {"other command", other, true, false},
        {"other command, short", std::vector<uint8_t>(other.begin(), other.begin() + 4), true, false},
        {"exactly the record", cut(160), true, true},
        {"as the service sends it", full, true, true},
        {"SID field without a zero", unterminated, true, true},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptying the list before each case lets UserCount show only what that case added.
        ClearUserList();
        // An empty case sends a null pointer with length 0.
        HRESULT hr = service_.Send(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
        EXPECT_EQ(Succeeded(hr), c.accepted) << std::hex << hr;
        EXPECT_EQ(UserCount(), c.addsUser ? 1u : 0u);
    }
    // The unterminated SID is kept as the 128 characters of its field, terminated.
    auto user = User(hash);
    ASSERT_TRUE(user);
    // The unterminated field is kept as 128 'S' characters, the field length and no more.
    EXPECT_EQ(user->sid, std::string(128, 'S'));
}

TEST_F(DriverTest, TheUserListIsEmptiedWhenTheServiceDisconnects) {
    ASSERT_EQ(service_.Connect(), S_OK);
    for (uid_t uid : {1000u, 1001u, 1002u}) {
        std::string sid = "S-1-5-21-1-1-1-" + std::to_string(uid);
        auto bytes = MakeUserCommand(true, sid, nv::Hash32(sid), 1);
        ASSERT_EQ(service_.Send(bytes.data(), bytes.size()), S_OK);
    }
    EXPECT_EQ(UserCount(), 3u);
    // One pool allocation under the entry tag for each of the three users.
    EXPECT_EQ(flt::PoolAllocations(kUserEntryTag), 3u);
    service_.Disconnect();
    // The filter manager calls the disconnect callback on its own thread.
    while (UserCount() != 0) std::this_thread::yield();
    // After the list is emptied, neither entry nor SID text allocations remain.
    EXPECT_EQ(flt::PoolAllocations(kUserEntryTag), 0u);
    EXPECT_EQ(flt::PoolAllocations(kSidTextTag), 0u);
}

TEST_F(DriverTest, ThePortTakesOneConnectionAndOnlyFromRoot) {
    ASSERT_EQ(service_.Connect(), S_OK);
    FakeService second;
    // The port allows a single connection, so a second client while the first is connected gets
    // the connection-count error.
    EXPECT_EQ(second.Connect(), HRESULT_FROM_WIN32(ERROR_CONNECTION_COUNT_LIMIT));

    // Another user is turned away even though a connection would be free.
    service_.Disconnect();
    // The child gives up root and tries to connect: it exits 0 for E_ACCESSDENIED, 1 for any other
    // result, and 2 if it could not drop privileges.
    pid_t pid = fork();
    if (pid == 0) {
        if (!nvtest::BecomeNobody()) _exit(2);
        HANDLE port = INVALID_HANDLE_VALUE;
        HRESULT hr = FilterConnectCommunicationPort(kPortName, 0, nullptr, 0, nullptr, &port);
        _exit(hr == E_ACCESSDENIED ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    // Wait for the child and read its exit code; a signal or crash fails the WIFEXITED check.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a user other than root could connect";
}

TEST_F(DriverTest, UnloadingWithAConnectedServiceLetsGoOfEverything) {
    ASSERT_EQ(service_.Connect(), S_OK);
    auto bytes = MakeUserCommand(true, "S-1-5-21-1-1-1-1000", 77, 1);
    ASSERT_EQ(service_.Send(bytes.data(), bytes.size()), S_OK);
    Opened opened = Open("/a.txt", FILE_GENERIC_WRITE);
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    UnloadDriver();
    EXPECT_EQ(UserCount(), 0u);
    EXPECT_EQ(PassFlagOf(*opened.handle), std::nullopt);  // the instance's contexts went with it
    EXPECT_EQ(flt::PoolAllocations(kContextTag), 0u);
    // Unloading clears the global client port.
    EXPECT_EQ(Globals.ClientPort.load(), nullptr);
    FakeService late;
    // With the port gone, a connection finds no port name and gets ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(late.Connect(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Unloaded, the driver sees nothing.
    service_.SetPolicy(Policy::Deny);
    // The Deny policy has no effect because no instance is left to ask.
    EXPECT_EQ(Open("/a.txt", DELETE).status, STATUS_SUCCESS);
}

TEST_F(DriverTest, OnlyLocalVolumesAreAttached) {
    // Unload first, so that the next load sees the CD and network volumes added below.
    UnloadDriver();
    flt::VolumeInfo cd;
    cd.letter = 'D';
    cd.deviceName = "\\Device\\CdRom0";
    cd.deviceType = FILE_DEVICE_CD_ROM_FILE_SYSTEM;
    flt::VolumeInfo net;
    net.letter = 'Z';
    net.deviceName = "\\Device\\Mup";
    net.deviceType = FILE_DEVICE_NETWORK_FILE_SYSTEM;
    auto cdVolume = flt::AddVolume(cd);
    auto netVolume = flt::AddVolume(net);
    LoadDriver();
    // Only the fixture's local volume gets an instance.
    EXPECT_TRUE(flt::HasInstances(volume_));
    EXPECT_FALSE(flt::HasInstances(cdVolume));
    EXPECT_FALSE(flt::HasInstances(netVolume));
    // Removing the extra volumes leaves later tests with only the fixture's volume.
    flt::RemoveVolume(cdVolume);
    flt::RemoveVolume(netVolume);
}

TEST_F(DriverTest, LoadingFailsCleanlyAndLeavesNothingBehind) {
    UnloadDriver();
    // No "Instances" values: the registration fails and so does the load.
    flt::DriverPtr none;
    // With no instance config the registration fails; the driver pointer stays empty and no
    // instance is attached.
    EXPECT_EQ(flt::StartDriver("nv_prot", DriverEntry, std::nullopt, none), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(none);
    EXPECT_FALSE(flt::HasInstances(volume_));
    // A normal load afterwards works, which shows the failed attempt left nothing in its way.
    LoadDriver();
    ASSERT_EQ(service_.Connect(), S_OK);
    service_.SetPolicy(Policy::Deny);
    EXPECT_EQ(Open("/a.txt", DELETE).status, STATUS_ACCESS_DENIED);
}

// nv_prot.sys itself, as the host loads it: a library whose only export is DriverEntry.
TEST_F(DriverTest, TheBuiltImageLoadsAsksAndUnloads) {
    // The image is looked up in the build output directory; the test stops if it is missing.
    const auto image = nvtest::BuildBinDir() / "nv_prot.sys";
    ASSERT_TRUE(std::filesystem::exists(image)) << image;
    // Instance config for the image load, with a name and an altitude string.
    flt::InstanceConfig instances;
    instances.name = "AltitudeAndFlags";
    instances.altitude = "221300";

    // While this test's own copy holds the port, the image cannot create it: its load fails
    // and undoes its registration.
    {
        flt::DriverPtr clash;
        // The port name is still taken by the test's own copy, so the image's load fails with a
        // name collision and returns no driver.
        EXPECT_EQ(flt::LoadDriver("nv_prot", image, instances, clash), STATUS_OBJECT_NAME_COLLISION);
        EXPECT_FALSE(clash);
    }
    // Unload the test's copy to free the port name and the volume.
    UnloadDriver();
    EXPECT_FALSE(flt::HasInstances(volume_));

    flt::DriverPtr loaded;
    ASSERT_EQ(flt::LoadDriver("nv_prot", image, instances, loaded), STATUS_SUCCESS);
    EXPECT_TRUE(flt::HasInstances(volume_));
    {
        FakeService service;
        ASSERT_EQ(service.Connect(), S_OK);
        service.SetPolicy(Policy::Deny);
        Opened denied = Open("/Windows/explorer.exe", DELETE);
        EXPECT_EQ(denied.status, STATUS_ACCESS_DENIED);
        // The denied delete is the image's first and only question so far.
        ASSERT_EQ(service.QuestionCount(), 1u);
        const Question q = service.Questions().back();
        EXPECT_EQ(q.name, NtName("/Windows/explorer.exe"));
        EXPECT_EQ(q.action, kActionDelete);
        EXPECT_EQ(q.userHash, ExpectedUserHash(kRequestUid));  // the same Hash32 table
        EXPECT_EQ(Open("/Windows/explorer.exe", FILE_GENERIC_READ).status, STATUS_SUCCESS);
        // A read-only open is not asked, so the count stays 1.
        EXPECT_EQ(service.QuestionCount(), 1u);
    }
    EXPECT_EQ(flt::UnloadDriver(loaded, false), STATUS_SUCCESS);
    // Unloading the image detaches it from the volume.
    EXPECT_FALSE(flt::HasInstances(volume_));
}

}  // namespace
}  // namespace nvprot::test
