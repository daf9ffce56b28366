// The service's loaders on a machine root with real list files in the program folder, and
// lookups from several threads while the lists are reloaded.
#include "common/lists/protection_lists.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "common/defs/def_file.h"
#include "common/defs/def_key.h"
#include "common/lists/test/machine_fixture.h"
#include "common/lists/user_data_file.h"
#include "common/lists/user_procs_file.h"

namespace {

using liststest::kProgramFolder;
namespace fs = std::filesystem;

// Writes the three list files into the program folder through their host paths, as the loaders
// would find them.
class ProtectionLists : public liststest::MachineTest {
protected:
    // Maps a name in the program folder's drive path to its host path in the test root.
    static std::string InProgramFolder(const char* name) { return Host(std::string(kProgramFolder) + name).string(); }
    // Each path becomes a key through KeyOf; withIndex chooses the sorted or unsorted encoding,
    // and the version string goes into the file.
    static void WriteDefinitions(const std::vector<std::string>& paths, bool withIndex, const std::string& version) {
        std::vector<nv::DefKey> keys;
        for (const auto& p : paths) keys.push_back(nv::KeyOf(p));
        nv::WriteFileAtomically(InProgramFolder("BIN_NVDATA.HCF"), nv::EncodeDefFile(version, keys, withIndex));
    }
    static void WriteUserData(const std::string& bytes) {
        nv::WriteFileAtomically(InProgramFolder("USER_NVDATA.TXT"), bytes);
    }
    static void WriteUserProcs(const std::vector<nv::UserProcEntry>& entries) {
        nv::WriteFileAtomically(InProgramFolder("USER_PROCDATA.TXT"), nv::FormatUserProcsFile(entries));
    }
    // A description with no pid behind it; the trusted list must reject it even when the path is
    // one of our programs.
    static nv::TProcess Process(const std::string& fullPath) {
        nv::TProcess p;
        p.fullPath = fullPath;
        p.imageName = fullPath.substr(fullPath.rfind('\\') + 1);
        return p;
    }
};

// IndexOf is expected to return each path's position in this order, 0 to 3.
const std::vector<std::string> kProtected = {
    "C:\\Windows\\system32\\drivers\\etc\\hosts", "C:\\Windows\\system32\\kernel32.dll",
    "C:\\Windows\\notepad.exe", "C:\\Program Files\\Internet Explorer\\iexplore.exe"};

TEST_F(ProtectionLists, SortedAndUnsortedDefinitionFilesGiveTheSameLookups) {
    for (bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "sorted" : "unsorted");
        WriteDefinitions(kProtected, withIndex, "1.0.0.005");
        nv::TProtectionLists lists(kProgramFolder);
        // Before the first load there is no snapshot at all.
        ASSERT_EQ(lists.SystemLists(), nullptr);
        ASSERT_TRUE(lists.LoadSysDBLists());
        const auto system = lists.SystemLists();
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->definitions->Version(), "1.0.0.005");
        EXPECT_EQ(system->definitions->Count(), 4);
        for (size_t i = 0; i < kProtected.size(); ++i) {
            // Both encodings must give the position the path had in the file, whatever order the
            // lookup structure uses inside.
            EXPECT_EQ(system->definitions->IndexOf(std::string_view(kProtected[i])), static_cast<int>(i));
        }
        // A lookup ignores case: the mixed-case path still finds kernel32.dll at index 1.
        EXPECT_EQ(system->definitions->IndexOf(std::string_view("c:\\windows\\SYSTEM32\\KERNEL32.DLL")), 1);
        EXPECT_EQ(system->definitions->IndexOf(std::string_view("C:\\Windows\\system32\\other.dll")), -1);
        // Our three programs are trusted, as the program folder names them.
        EXPECT_EQ(system->trusted->Paths(),
                  (std::vector<std::string>{"c:\\program files\\norvane\\norvane.exe",
                                            "c:\\program files\\norvane\\norvane_tray.exe",
                                            "c:\\program files\\norvane\\norvane_srv.exe"}));
        // The tray, run from the program folder, is trusted.
        const fs::path tray = InProgramFolder("Norvane_Tray.exe");
        // A real executable in the tray's place, so a real process runs that very file.
        fs::copy_file("/bin/sleep", tray, fs::copy_options::overwrite_existing);
        chmod(tray.c_str(), 0755);
        // Every folder up to the root's parent is set to 0755, since a trusted program must sit in
        // folders that only root may change.
        for (fs::path dir = tray.parent_path(); dir != root_->path().parent_path(); dir = dir.parent_path()) {
            chmod(dir.c_str(), 0755);
        }
        liststest::Child running({tray.string(), "30"});
        nv::TProcess process;
        // Polls for up to 500 × 10 ms until the child has exec'ed, because before that the process
        // still runs the spawning image.
        for (int i = 0; i < 500 && !(process.Create(running.pid()) && process.imageName == "Norvane_Tray.exe"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(system->trusted->IndexOfProcess(process), 0);
        // The same path without a running process gives -1.
        EXPECT_EQ(system->trusted->IndexOfProcess(Process("C:\\Program Files\\Norvane\\Norvane_Tray.exe")), -1);
    }
}

TEST_F(ProtectionLists, HostProgramFolderIsTakenAsItsDrivePath) {
    // A host path passed in is turned back into its drive path.
    nv::TProtectionLists lists(Host(kProgramFolder).string());
    EXPECT_EQ(lists.ProgramFolder(), kProgramFolder);
}

// A missing definition file makes the load report false, but a snapshot with no definitions is
// installed anyway.
TEST_F(ProtectionLists, MissingDefinitionFileGivesEmptyListsInPlace) {
    nv::TProtectionLists lists(kProgramFolder);
    EXPECT_FALSE(lists.LoadSysDBLists());
    const auto system = lists.SystemLists();
    ASSERT_NE(system, nullptr);  // in place either way: the log-in then answers "dberror"
    EXPECT_EQ(system->definitions->Count(), 0);
    EXPECT_FALSE(system->loadResult);
    // The three programs of our own are trusted even without definitions.
    EXPECT_EQ(system->trusted->Paths().size(), 3u);
}

TEST_F(ProtectionLists, ReloadReplacesTheDefinitionsKeepsTheTrustedAndSurvivesADamagedFile) {
    nv::TProtectionLists lists(kProgramFolder);
    // A reload needs a loaded snapshot; with none, it fails and installs nothing.
    EXPECT_FALSE(lists.ReloadSysDBList());  // nothing loaded yet: nothing to reload
    EXPECT_EQ(lists.SystemLists(), nullptr);

    WriteDefinitions({kProtected[0]}, true, "1.0.0.005");
    ASSERT_TRUE(lists.LoadSysDBLists());
    const auto before = lists.SystemLists();

    // The new file also switches to the unsorted encoding, so a reload across formats is covered
    // too.
    WriteDefinitions({kProtected[1], kProtected[2]}, false, "1.0.0.006");
    ASSERT_TRUE(lists.ReloadSysDBList());
    const auto after = lists.SystemLists();
    EXPECT_EQ(after->definitions->Version(), "1.0.0.006");
    EXPECT_EQ(after->definitions->IndexOf(std::string_view(kProtected[0])), -1);
    // kProtected[2] is second in the new file, hence index 1.
    EXPECT_EQ(after->definitions->IndexOf(std::string_view(kProtected[2])), 1);
    // A reload swaps only the definitions; the trusted list is the very same shared object.
    EXPECT_EQ(after->trusted, before->trusted);
    // A lookup that still holds the old snapshot finishes on it.
    EXPECT_EQ(before->definitions->IndexOf(std::string_view(kProtected[0])), 0);

    // A damaged file makes the reload fail and leaves the previous snapshot (the same pointer) in
    // place.
    std::ofstream(InProgramFolder("BIN_NVDATA.HCF"), std::ios::binary | std::ios::trunc) << "not a definition file";
    EXPECT_FALSE(lists.ReloadSysDBList());
    EXPECT_EQ(lists.SystemLists(), after);
    EXPECT_EQ(lists.SystemLists()->definitions->IndexOf(std::string_view(kProtected[2])), 1);
}

TEST_F(ProtectionLists, CustomListsLoadFromTheProgramFolder) {
    nv::TProtectionLists lists(kProgramFolder);
    // Loading needs CreateUserDBLists first; until then loading fails and every lookup gives -1.
    EXPECT_FALSE(lists.LoadUserDBLists());  // not created yet
    EXPECT_EQ(lists.FindInUserDB("c:\\docs\\a.txt", false), -1);

    lists.CreateUserDBLists();
    // Once created, a missing file loads as empty lists and counts as success.
    ASSERT_TRUE(lists.LoadUserDBLists());  // no file: empty
    EXPECT_TRUE(lists.UserDBLists()->Files().empty());

    // One folder and one file are kept; the binary line and the root "D:\" are skipped as damaged,
    // and the empty line is ignored.
    WriteUserData("C:\\Docs\\\r\nC:\\Data\\Report.doc\r\n\x01\x02junk\r\n\r\nD:\\\r\n");
    ASSERT_TRUE(lists.LoadUserDBLists());
    EXPECT_EQ(lists.UserDBLists()->Files().size(), 1u);
    EXPECT_EQ(lists.UserDBLists()->Folders().size(), 1u);
    // A lower-case query finds the mixed-case entry.
    EXPECT_GE(lists.FindInUserDB("c:\\data\\report.doc", false), 0);
    // A folder matches without its trailing backslash when the query is flagged as a folder.
    EXPECT_GE(lists.FindInUserDB("c:\\docs", true), 0);
    // A file anywhere below a listed folder matches, here two levels down.
    EXPECT_GE(lists.FindInUserDB("c:\\docs\\letters\\a.txt", false), 0);
    // "D:\" was skipped as damaged, so nothing on D: is listed.
    EXPECT_EQ(lists.FindInUserDB("d:\\anything.txt", false), -1);

    // A file that cannot be read leaves the lists as they are; a removed file empties them.
    fs::remove(InProgramFolder("USER_NVDATA.TXT"));
    // A folder in the file's place makes the read fail, and the loader then keeps the lists it
    // had.
    fs::create_directory(InProgramFolder("USER_NVDATA.TXT"));
    EXPECT_FALSE(lists.LoadUserDBLists());
    EXPECT_GE(lists.FindInUserDB("c:\\data\\report.doc", false), 0);
    fs::remove(InProgramFolder("USER_NVDATA.TXT"));
    // A file that is gone is not a failure: the lists become empty.
    ASSERT_TRUE(lists.LoadUserDBLists());
    EXPECT_EQ(lists.FindInUserDB("c:\\data\\report.doc", false), -1);
}

TEST_F(ProtectionLists, UserTaughtListIsCreatedForTheProgramFolderFileAndKeptAcrossReloads) {
    nv::TProtectionLists lists(kProgramFolder);
    // Nothing is built until the first load.
    EXPECT_EQ(lists.UserSafeProcs(), nullptr);
    WriteUserProcs({{"C:\\Apps\\Edit.exe", ".doc,"}});
    ASSERT_TRUE(lists.LoadUserSafeProcs());
    const auto list = lists.UserSafeProcs();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->FilePath(), std::string(kProgramFolder) + "USER_PROCDATA.TXT");
    // The extension is looked up without its trailing comma.
    EXPECT_EQ(list->IndexOf("C:\\Apps\\Edit.exe", ".doc"), 0);

    // A deleted file does not empty the user-taught list: the same object stays with its entries.
    fs::remove(InProgramFolder("USER_PROCDATA.TXT"));  // deleted, then the refresh event
    ASSERT_TRUE(lists.LoadUserSafeProcs());
    EXPECT_EQ(lists.UserSafeProcs(), list);
    EXPECT_EQ(list->IndexOf("C:\\Apps\\Edit.exe", ".doc"), 0);
}

TEST_F(ProtectionLists, FirstLogInLoadsWhatIsMissingAndFreeDropsEverything) {
    WriteDefinitions(kProtected, true, "1.0.0.005");
    WriteUserData("C:\\Docs\\\r\n");
    WriteUserProcs({{"C:\\Apps\\Edit.exe", ".doc,"}});
    nv::TProtectionLists lists(kProgramFolder);
    // At the first log-in, all three lists are loaded from the files.
    ASSERT_TRUE(lists.LoadMissingLists());
    const auto system = lists.SystemLists();
    ASSERT_NE(system, nullptr);
    ASSERT_NE(lists.UserDBLists(), nullptr);
    ASSERT_NE(lists.UserSafeProcs(), nullptr);
    EXPECT_GE(lists.FindInUserDB("c:\\docs\\a.txt", false), 0);

    // A second log-in loads nothing again.
    WriteDefinitions({kProtected[0]}, true, "1.0.0.006");
    // The definitions file changed, but only lists that are missing are loaded, so the snapshot
    // pointer stays the same.
    ASSERT_TRUE(lists.LoadMissingLists());
    EXPECT_EQ(lists.SystemLists(), system);

    // Free drops every list, so lookups give -1 until the next load.
    lists.Free();
    EXPECT_EQ(lists.SystemLists(), nullptr);
    EXPECT_EQ(lists.UserDBLists(), nullptr);
    EXPECT_EQ(lists.UserSafeProcs(), nullptr);
    EXPECT_EQ(lists.FindInUserDB("c:\\docs\\a.txt", false), -1);
    // A holder of the old snapshot keeps its objects alive and readable.
    EXPECT_EQ(system->definitions->Count(), 4);  // a holder of the old snapshot still reads it
}

// Lookup threads hammer all three lists while another thread reloads them from files that
// alternate between two versions. Entries common to both versions must always be found (a
// half-built list would miss them), and every snapshot must be wholly one version.
TEST_F(ProtectionLists, LookupsDuringReloadsNeverSeeAHalfBuiltList) {
    // Each version has 1500 shared and 500 own entries in each list, so every full snapshot has
    // 2000 definitions and procs, 1500 files and 500 folders.
    constexpr int kCommon = 1500, kOwn = 500, kReloads = 30, kLookupThreads = 3;
    auto path = [](const char* set, int i) { return "C:\\Data\\" + std::string(set) + "\\" + std::to_string(i) + ".txt"; };
    auto process = [](const char* set, int i) { return "C:\\Apps\\" + std::string(set) + std::to_string(i) + ".exe"; };
    struct Version {
        std::vector<std::string> definitions;
        std::string userData;
        std::vector<nv::UserProcEntry> procs;
    };
    Version versions[2];
    const char* own[2] = {"a", "b"};
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < kCommon; ++i) {
            versions[v].definitions.push_back(path("common", i));
            // The custom files are the same in both versions; only the folders below differ.
            versions[v].userData += path("custom", i) + "\r\n";
            versions[v].procs.push_back({process("common", i), ".doc,"});
        }
        for (int i = 0; i < kOwn; ++i) {
            versions[v].definitions.push_back(path(own[v], i));
            versions[v].userData += "C:\\Folder\\" + std::string(own[v]) + std::to_string(i) + "\\\r\n";
            versions[v].procs.push_back({process(own[v], i), ".doc,"});
        }
    }
    auto write = [&](int v) {
        WriteDefinitions(versions[v].definitions, v == 0, "1.0.0." + std::to_string(v));
        WriteUserData(versions[v].userData);
        WriteUserProcs(versions[v].procs);
    };

    write(0);
    nv::TProtectionLists lists(kProgramFolder);
    ASSERT_TRUE(lists.LoadMissingLists());
    // Taken once: the user-taught list stays the same object across loads, so the threads check it
    // while it is reloaded.
    const auto procs = lists.UserSafeProcs();

    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, started{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLookupThreads; ++t) {
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            // Different starting points (7919 apart) make the threads probe different indexes; n %
            // 500 and n % 1500 pick an own and a shared entry.
            unsigned n = static_cast<unsigned>(t) * 7919u;
            while (!done.load()) {
                ++n;
                const int i = static_cast<int>(n % kOwn), c = static_cast<int>(n % kCommon);
                // A fresh snapshot on each pass, checked wholly against the version it reports.
                const auto system = lists.SystemLists();
                const auto& defs = *system->definitions;
                const int version = defs.Version() == "1.0.0.0" ? 0 : 1;
                // The shared path and this version's own path must be present, the other version's
                // must be absent, and the count must be 2000.
                if (defs.IndexOf(std::string_view(path("common", c))) < 0 ||
                    defs.IndexOf(std::string_view(path(own[version], i))) < 0 ||
                    defs.IndexOf(std::string_view(path(own[1 - version], i))) >= 0 ||
                    defs.Count() != kCommon + kOwn) {
                    failures.fetch_add(1);
                }
                const auto user = lists.UserDBLists();
                const bool a = user->FindInUserDB("c:\\folder\\a" + std::to_string(i) + "\\x.txt", false) >= 0;
                const bool b = user->FindInUserDB("c:\\folder\\b" + std::to_string(i) + "\\x.txt", false) >= 0;
                // Exactly one of the two folders "a…" and "b…" must match, since each version
                // lists only its own.
                if (a == b || user->FindInUserDB(path("custom", c), false) < 0 ||
                    user->Files().size() != kCommon) {
                    failures.fetch_add(1);
                }
                // The query ".DOC" must match the stored ".doc,", so the extension match ignores
                // case.
                if (procs->IndexOf(process("common", c), ".DOC") < 0) failures.fetch_add(1);
                const int count = procs->Count();
                if (count != kCommon + kOwn) failures.fetch_add(1);
                lookups.fetch_add(1);
            }
        });
    }
    while (started.load() < kLookupThreads) std::this_thread::yield();
    int reloads = 0;
    for (int r = 1; r <= kReloads; ++r) {
        // r = 1 writes version 1 and r = 30 writes version 0, so version 0 is the last one
        // written.
        write(r % 2);
        reloads += lists.ReloadSysDBList() ? 1 : 0;
        reloads += lists.LoadUserDBLists() ? 1 : 0;
        reloads += lists.LoadUserSafeProcs() ? 1 : 0;
    }
    done.store(true);
    for (auto& thread : threads) thread.join();

    // Each of the 30 rounds must reload all three lists successfully: 90 in total.
    EXPECT_EQ(reloads, 3 * kReloads);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(lists.SystemLists()->definitions->Version(), "1.0.0.0");  // the last write was version 0
}

}  // namespace
