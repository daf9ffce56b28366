// ScanFileName on a machine root with real files, the real pipe server and the test tray as
// a real process: which requests are asked about, what the question says, how the answer
// decides, and the ways a wait ends.
#include "service/decision/filter_decision.h"

#include <unistd.h>

#include <atomic>
#include <future>

#include "common/defs/hash32.h"
#include "common/lists/user_procs_file.h"
#include "platform/process/process.h"
#include "platform/process/wine_process.h"
#include "service/decision/question_text.h"
#include "service/ipc/message_text.h"
#include "service/ipc/test/service_test_support.h"

namespace {

using namespace svctest;

const std::string kRootSid = "S-1-5-18";
const uint32_t kRootHash = nv::Hash32(kRootSid);
const std::string kProtectedText = "C:\\Data\\protected.txt";
const std::string kSecondText = "C:\\Data\\second.txt";
const std::string kTool = "C:\\Data\\tool.exe";  // a copy of this test program, with version information
const std::string kGone = "C:\\Data\\gone.txt";  // protected, but not on disk
const std::string kFree = "C:\\Data\\free.txt";  // on disk, not protected

// The drive path of this test program.
std::string OwnExecutable() {
    return *win::HostToDrivePath(fs::read_symlink("/proc/self/exe"));
}

class Decision : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (HasFatalFailure()) return;
        WriteDefinitions({kProtectedText, kSecondText, kTool, kGone});
        WriteFile(Host(kProtectedText), std::string(5000, 'p'));
        WriteFile(Host(kSecondText), "second");
        WriteFile(Host(kFree), "free");
        fs::copy_file("/proc/self/exe", Host(kTool));
        lists_ = std::make_shared<nv::TProtectionLists>(kProgramFolder);
        server_ = std::make_shared<nv::MRSSCServerC>(lists_);
        server_->SetPipeName(kPipe);
        ASSERT_TRUE(server_->Start());
        decision_ = std::make_unique<nv::MFilterDecisionC>(lists_);
        decision_->SetPipeServer(server_);
        decision_->SetWantAnswers(true);
    }
    void TearDown() override {
        decision_.reset();
        server_.reset();
        MachineTest::TearDown();
    }
    // A test tray of root, logged in.
    std::unique_ptr<Tray> LoggedInTray(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        // Listed before its answer was sent.
        auto tray = std::make_unique<Tray>(RootPath(), std::move(args), uid);
        EXPECT_TRUE(tray->WaitLoggedIn()) << tray->Record();
        return tray;
    }
    bool Scan(const std::string& path, uint32_t action = nv::kActionDelete, uint32_t hash = kRootHash,
              pid_t pid = getpid(), std::optional<uid_t> uid = std::nullopt) {
        return decision_->ScanFileName(path, pid, hash, action, uid);
    }
    // The questions a tray received, as texts.
    static std::vector<std::string> Questions(const Tray& tray) {
        std::vector<std::string> out;
        for (auto line : tray.LinesStarting("recv type=question")) {
            line = line.substr(5);
            for (auto [from, to] : {std::pair{"#13", "\r"}, std::pair{"#10", "\n"}}) {
                for (auto p = line.find(from); p != std::string::npos; p = line.find(from, p)) line.replace(p, 3, to);
            }
            out.push_back(line);
        }
        return out;
    }
    // Runs a scan on its own thread.
    std::future<bool> ScanAsync(const std::string& path) {
        return std::async(std::launch::async, [this, path] { return Scan(path); });
    }

    std::shared_ptr<nv::TProtectionLists> lists_;
    std::shared_ptr<nv::MRSSCServerC> server_;
    std::unique_ptr<nv::MFilterDecisionC> decision_;
};

TEST_F(Decision, ProtectedFileIsAskedWithItsDetailsAndTheAnswerDecides) {
    auto tray = LoggedInTray({"--answer", "protect"});
    EXPECT_TRUE(Scan(kTool, nv::kActionOpenForWriting));
    auto questions = Questions(*tray);
    ASSERT_EQ(questions.size(), 1u);
    const std::string& q = questions[0];

    auto value = [&](const char* key) { return std::string(nv::MessageValue(q, key)); };
    const std::string self = OwnExecutable();
    std::string selfName, selfFolder;
    nv::SplitFilePath(self, &selfName, &selfFolder);
    const auto toolSize = static_cast<uint32_t>(fs::file_size(Host(kTool)));
    struct Expect {
        const char* key;
        std::string value;
    } expected[] = {
        {"type", "question"},
        {"qid", "1"},
        {"FILE_NAME", "tool.exe"},
        {"FILE_PATH", "C:\\Data\\"},
        {"FILE_TYPE", "Binary"},
        {"FILE_PRODUCT", "Norvane"},
        {"FILE_DESCRIPTION", "Decision test"},
        {"FILE_COMPANY", "Norvane Software"},
        {"FILE_ORIGINAL_NAME", "decision_test.exe"},
        {"FILE_VERSION", "1.2.3.4"},
        {"FILE_NOTES", "for the question"},
        {"FILE_SIZE", nv::SizeText(toolSize)},
        {"ACTION", "4"},
        {"FILE_CUSTOM", "0"},
        {"FOLDER", "0"},
        {"PROCESS_PID", std::to_string(getpid())},
        {"PROCESS_NAME", selfName},
        {"PROCESS_PATH", selfFolder},
        {"PROCESS_TYPE", "Binary"},
        {"PROCESS_PRODUCT", "Norvane"},
        {"PROCESS_ORIGINAL_NAME", "decision_test.exe"},
        {"PROCESS_SIZE", nv::SizeText(static_cast<uint32_t>(fs::file_size("/proc/self/exe")))},
    };
    for (const auto& e : expected) EXPECT_EQ(value(e.key), e.value) << e.key;
    EXPECT_FALSE(value("FILE_CREATED").empty());
    EXPECT_FALSE(value("PROCESS_CREATED").empty());
    // Every line, the last included, ends with CR LF; the keys come in their order.
    EXPECT_TRUE(q.ends_with("\r\n"));
    std::vector<std::string> keys;
    for (std::size_t pos = 0; pos < q.size();) {
        std::size_t end = q.find("\r\n", pos);
        keys.push_back(q.substr(pos, q.find('=', pos) - pos));
        pos = end + 2;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "type", "qid", "FILE_NAME", "FILE_PATH", "FILE_TYPE", "FILE_PRODUCT", "FILE_DESCRIPTION",
                        "FILE_COMPANY", "FILE_ORIGINAL_NAME", "FILE_VERSION", "FILE_NOTES", "FILE_SIZE",
                        "FILE_CREATED", "ACTION", "FILE_CUSTOM", "FOLDER", "PROCESS_PID", "PROCESS_NAME",
                        "PROCESS_PATH", "PROCESS_TYPE", "PROCESS_PRODUCT", "PROCESS_DESCRIPTION",
                        "PROCESS_COMPANY", "PROCESS_ORIGINAL_NAME", "PROCESS_VERSION", "PROCESS_NOTES",
                        "PROCESS_SIZE", "PROCESS_CREATED"}));
    // The file as the driver spelled it, whatever the letter case.
    EXPECT_TRUE(Scan("c:\\DATA\\PROTECTED.TXT"));
    questions = Questions(*tray);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(nv::MessageValue(questions[1], "qid"), "2");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_NAME"), "PROTECTED.TXT");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_PATH"), "c:\\DATA\\");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_SIZE"), "4 KB (5000 B)");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_PRODUCT"), "");
}

TEST_F(Decision, OnlyTheExactAnswerProtectDenies) {
    struct Case {
        const char* answer;
        bool deny;
    } cases[] = {{"protect", true}, {"ignore", false}, {"Protect", false}, {"PROTECT", false}, {"", false}};
    int qid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto tray = LoggedInTray({"--answer", c.answer});
        EXPECT_EQ(Scan(kProtectedText), c.deny);
        auto questions = Questions(*tray);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(nv::MessageValue(questions[0], "qid"), std::to_string(++qid));
        EXPECT_EQ(tray->LinesStarting("sent ").size(), 1u);
        tray->Kill(SIGTERM);
        tray->Wait();
        ASSERT_TRUE(Eventually([&] { return server_->LoggedInCount() == 0; }));
    }
}

TEST_F(Decision, RequestsThatPassWithoutAQuestion) {
    auto tray = LoggedInTray({"--answer", "protect"});
    const uint32_t nobodyHash = nv::Hash32(win::SidOfUid(nvtest::kNobody));
    struct Case {
        const char* what;
        std::function<bool()> scan;
        bool countsAQuestion;
    } cases[] = {
        {"an unprotected file", [&] { return Scan(kFree); }, false},
        {"an empty path", [&] { return Scan(""); }, false},
        {"another user's process", [&] { return Scan(kProtectedText, nv::kActionDelete, nobodyHash); }, true},
        {"a hash of our user but a process of another uid",
         [&] { return Scan(kProtectedText, nv::kActionDelete, kRootHash, getpid(), nvtest::kNobody); }, true},
        {"a protected file that no longer exists", [&] { return Scan(kGone); }, true},
        {"protection mode 0",
         [&] {
             decision_->SetWantAnswers(false);
             bool deny = Scan(kProtectedText);
             decision_->SetWantAnswers(true);
             return deny;
         },
         false},
    };
    int expectedId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.scan());
        if (c.countsAQuestion) ++expectedId;  // the question id was taken, the question not sent
        EXPECT_EQ(decision_->LastQuestionId(), expectedId);
    }
    EXPECT_TRUE(Questions(*tray).empty()) << tray->Record();
    // The same tray is asked about its own user's request.
    EXPECT_TRUE(Scan(kProtectedText, nv::kActionDelete, kRootHash, getpid(), 0));
    EXPECT_EQ(Questions(*tray).size(), 1u);
}

TEST_F(Decision, TheTrayIsFoundByTheRequestingProcessesUserNotByTheHashAlone) {
    // The driver's hash names root, as it would for a user whose SID hash collided with
    // root's; the process is nobody's. Root's tray is not asked.
    auto tray = LoggedInTray({"--answer", "protect"});
    pid_t nobody = 0;
    const char* args[] = {"setpriv",        "--reuid=65534", "--regid=65534", "--clear-groups",
                          "/usr/bin/sleep", "30",            nullptr};
    ASSERT_EQ(posix_spawn(&nobody, "/usr/bin/setpriv", nullptr, nullptr, const_cast<char* const*>(args), environ), 0);
    ASSERT_TRUE(Eventually([&] {
        auto p = win::QueryProcess(nobody);
        return p && p->uid == nvtest::kNobody;
    }));
    EXPECT_FALSE(Scan(kProtectedText, nv::kActionDelete, kRootHash, nobody));
    EXPECT_TRUE(Questions(*tray).empty()) << tray->Record();
    ::kill(nobody, SIGKILL);
    ::waitpid(nobody, nullptr, 0);
    // A process of root's with root's hash: asked.
    EXPECT_TRUE(Scan(kProtectedText, nv::kActionDelete, kRootHash, getpid()));
    EXPECT_EQ(Questions(*tray).size(), 1u);
}

TEST_F(Decision, NothingIsAskedBeforeTheListsAreLoadedOrWithoutATray) {
    EXPECT_FALSE(Scan(kProtectedText));  // the lists load at the first log-in
    EXPECT_EQ(lists_->SystemLists(), nullptr);
    ASSERT_TRUE(lists_->LoadMissingLists());
    EXPECT_FALSE(Scan(kProtectedText));  // loaded, but no tray to ask
    EXPECT_EQ(decision_->LastQuestionId(), 0);
    decision_->SetPipeServer(nullptr);
    EXPECT_FALSE(Scan(kProtectedText));
}

TEST_F(Decision, CustomFolderProtectsItselfAndEverythingBelow) {
    WriteFile(InProgramFolder("USER_NVDATA.TXT"), "C:\\Docs\\\r\n");
    WriteFile(Host("C:\\Docs\\letter.txt"), "dear");
    fs::create_directories(Host("C:\\Docs\\sub"));
    auto tray = LoggedInTray({"--answer", "protect"});
    EXPECT_TRUE(Scan("C:\\Docs\\letter.txt", nv::kActionRenameFile));
    EXPECT_TRUE(Scan("C:\\Docs", nv::kActionRenameFolder));
    EXPECT_TRUE(Scan("C:\\Docs\\sub", nv::kActionRenameFolder));
    EXPECT_FALSE(Scan("C:\\Data\\free.txt"));
    auto questions = Questions(*tray);
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(nv::MessageValue(questions[0], "FILE_CUSTOM"), "1");
    EXPECT_EQ(nv::MessageValue(questions[0], "FOLDER"), "0");
    EXPECT_EQ(nv::MessageValue(questions[0], "ACTION"), "2");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_CUSTOM"), "1");
    EXPECT_EQ(nv::MessageValue(questions[1], "FOLDER"), "1");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_NAME"), "Docs");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_PATH"), "C:\\");
    EXPECT_EQ(nv::MessageValue(questions[1], "FILE_SIZE"), "0 B");
    EXPECT_EQ(nv::MessageValue(questions[2], "FOLDER"), "1");
    EXPECT_EQ(nv::MessageValue(questions[2], "ACTION"), "8");
}

TEST_F(Decision, TrustedAndUserTaughtProcessesPass) {
    // Our own program folder's center is trusted; a copy of sleep stands in for it.
    const std::string center = std::string(kProgramFolder) + "Norvane.exe";
    fs::copy_file("/usr/bin/sleep", Host(center));
    fs::permissions(Host(center), fs::perms::owner_all);
    // This test program may touch .txt files, as the user taught.
    WriteFile(InProgramFolder("USER_PROCDATA.TXT"), nv::FormatUserProcsFile({{OwnExecutable(), ".txt,"}}));
    auto tray = LoggedInTray({"--answer", "protect"});

    pid_t trusted = 0;
    std::string hostCenter = Host(center).string();
    char* argv[] = {hostCenter.data(), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(posix_spawn(&trusted, argv[0], nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(Eventually([&] {
        auto p = win::QueryProcess(trusted);
        return p && p->imageName == "Norvane.exe";
    }));
    EXPECT_FALSE(Scan(kTool, nv::kActionDelete, kRootHash, trusted));  // trusted
    EXPECT_FALSE(Scan(kProtectedText));                                // taught for .txt
    EXPECT_TRUE(Scan(kTool));                                          // not taught for .exe
    ::kill(trusted, SIGKILL);
    ::waitpid(trusted, nullptr, 0);
    auto questions = Questions(*tray);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(nv::MessageValue(questions[0], "FILE_NAME"), "tool.exe");
}

// A Windows program run by Wine: the process runs Wine's loader, and its arguments carry the
// Windows command line. The question names the Windows program; the name trusts nothing and
// no file is looked at for it, not even when it names the program folder's own center.
TEST_F(Decision, AWineProgramIsNamedInItsQuestionButTrustedByNothingItSays) {
    const std::string center = std::string(kProgramFolder) + "Norvane.exe";
    fs::copy_file("/usr/bin/sleep", Host(center));
    fs::permissions(Host(center), fs::perms::owner_all);
    const fs::path loader = Host("C:\\Data\\wine64");
    fs::copy_file("/usr/bin/sleep", loader);
    fs::permissions(loader, fs::perms::owner_all);
    auto tray = LoggedInTray({"--answer", "protect"});

    std::string claim = center;
    char* argv[] = {claim.data(), const_cast<char*>("30"), nullptr};
    pid_t wine = 0;
    ASSERT_EQ(posix_spawn(&wine, loader.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(Eventually([&] { return win::WineProgramPath(wine).has_value(); }));
    EXPECT_TRUE(Scan(kTool, nv::kActionDelete, kRootHash, wine));
    ::kill(wine, SIGKILL);
    ::waitpid(wine, nullptr, 0);
    auto questions = Questions(*tray);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(nv::MessageValue(questions[0], "PROCESS_NAME"), "Norvane.exe");
    EXPECT_EQ(nv::MessageValue(questions[0], "PROCESS_PATH"), kProgramFolder);
    EXPECT_EQ(nv::MessageValue(questions[0], "PROCESS_SIZE"), "");
    EXPECT_EQ(nv::MessageValue(questions[0], "PROCESS_PRODUCT"), "");
}

TEST_F(Decision, TwoQuestionsAtOnceAreAskedOneAfterTheOther) {
    auto tray = LoggedInTray({"--answer", "protect", "--delay", "300"});
    auto first = ScanAsync(kProtectedText);
    auto second = ScanAsync(kSecondText);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // The record shows each question answered before the next one came.
    std::vector<std::string> order;
    for (const auto& line : tray->Lines()) {
        if (line.rfind("recv type=question", 0) == 0) order.push_back("question");
        if (line.rfind("sent ", 0) == 0) order.push_back("answer");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"question", "answer", "question", "answer"})) << tray->Record();
}

TEST_F(Decision, QuestionWaitsWhileAReloadHoldsTheGlobalFilterLock) {
    auto tray = LoggedInTray({"--answer", "protect"});
    decision_->GlobalFilterLock().Lock(0xFFFFFFFFu);
    auto scan = ScanAsync(kProtectedText);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Questions(*tray).empty());
    decision_->GlobalFilterLock().Unlock();
    EXPECT_TRUE(scan.get());
    EXPECT_EQ(Questions(*tray).size(), 1u);
}

TEST_F(Decision, TrayThatLeavesWhileItsQuestionIsOpenLetsTheOperationPass) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool kill;
    } cases[] = {
        {"a tray that dies", {"--answer", "never"}, true},
        {"a tray that closes its pipe", {"--answer", "exit"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto tray = LoggedInTray(c.args);
        const auto client = server_->FindClientByHash(kRootHash);
        ASSERT_NE(client, nullptr);
        auto scan = ScanAsync(kProtectedText);
        ASSERT_TRUE(tray->WaitFor("recv type=question"));
        if (c.kill) tray->Kill(SIGKILL);
        EXPECT_FALSE(scan.get());
        tray->Wait();
        ASSERT_TRUE(Eventually([&] { return server_->LoggedInCount() == 0; }));
        EXPECT_FALSE(client->PendingAnswer().IsOpen());
        EXPECT_TRUE(Eventually([&] { return decision_->WaitingFor(client.get()) == 0; }));
    }
    // The service goes on: the next tray is asked.
    auto tray = LoggedInTray({"--answer", "protect"});
    EXPECT_TRUE(Scan(kProtectedText));
}

TEST_F(Decision, OnlyTheAskedTrayCanAnswer) {
    auto asked = LoggedInTray({"--answer", "never"});
    auto scan = ScanAsync(kProtectedText);
    ASSERT_TRUE(asked->WaitFor("recv type=question"));
    // Another connection answers "protect": dropped. This one is root's too and even takes the
    // asked tray's place in the list; it was not asked, so it cannot answer.
    RawClient other;
    ASSERT_EQ(other.Connect(), win::PipeError::Success);
    auto frames = other.ExchangeUntilFrames(nv::MakeIPCFrame(nv::LoginText(kRootSid, "C:\\u", "1")));
    ASSERT_EQ(frames.size(), 1u);
    other.Exchange(nv::MakeIPCFrame(nv::AnswerText("0", kRootSid, "1", "protect")));
    // So is one from a tray of another user that tries its luck.
    Tray intruder(RootPath(), {"--answer", "protect"}, nvtest::kNobody);
    ASSERT_TRUE(intruder.WaitLoggedIn());
    asked->Kill(SIGKILL);
    EXPECT_FALSE(scan.get());  // allowed: the asked tray left without an answer
    EXPECT_TRUE(intruder.LinesStarting("recv type=question").empty());
}

TEST_F(Decision, AnswerLimitEndsTheWaitWithAllow) {
    decision_->SetAnswerLimit(300ms);
    auto tray = LoggedInTray({"--answer", "never"});
    const auto client = server_->FindClientByHash(kRootHash);
    ASSERT_NE(client, nullptr);
    EXPECT_FALSE(Scan(kProtectedText));
    EXPECT_EQ(Questions(*tray).size(), 1u);
    EXPECT_FALSE(client->PendingAnswer().IsOpen());
}

TEST_F(Decision, RenamingAFolderThatHoldsProtectedFilesIsAskedAsAFolder) {
    // A custom file deep below a harmless folder; a system file whose definitions carry its
    // folders (keys of the folder paths with a trailing backslash, as the shipped file has).
    WriteFile(InProgramFolder("USER_NVDATA.TXT"), "C:\\Users\\u\\doc.txt\r\nC:\\Users\\v\\keep\\\r\n");
    WriteFile(Host("C:\\Users\\u\\doc.txt"), "doc");
    fs::create_directories(Host("C:\\Users\\v\\keep"));
    fs::create_directories(Host("C:\\Users\\w"));
    WriteDefinitions({kProtectedText, "C:\\Sys\\lib\\core.dll", "C:\\Sys\\lib\\", "C:\\Sys\\"});
    WriteFile(Host("C:\\Sys\\lib\\core.dll"), "core");
    auto tray = LoggedInTray({"--answer", "protect"});
    struct Case {
        const char* folder;
        bool asked;
        const char* custom;
    } cases[] = {
        {"C:\\Users\\u", true, "1"},    // holds a custom file
        {"C:\\USERS", true, "1"},         // further up, in another letter case
        {"C:\\Users\\v", true, "1"},    // holds a custom folder
        {"C:\\Users\\w", false, ""},    // holds nothing protected
        {"C:\\Sys\\lib", true, "0"},    // holds a system file
        {"C:\\Sys", true, "0"},
        {"C:\\Data\\sub", false, ""},   // beside a system file: C:\Data\ is not in the definitions
    };
    fs::create_directories(Host("C:\\Data\\sub"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::size_t before = Questions(*tray).size();
        EXPECT_EQ(Scan(c.folder, nv::kActionRenameFolder), c.asked);
        auto questions = Questions(*tray);
        ASSERT_EQ(questions.size(), before + (c.asked ? 1 : 0));
        if (!c.asked) continue;
        const std::string& q = questions.back();
        EXPECT_EQ(nv::MessageValue(q, "ACTION"), "8");
        EXPECT_EQ(nv::MessageValue(q, "FOLDER"), "1");
        EXPECT_EQ(nv::MessageValue(q, "FILE_CUSTOM"), c.custom);
        std::string name, parent;
        nv::SplitFilePath(c.folder, &name, &parent);
        EXPECT_EQ(nv::MessageValue(q, "FILE_NAME"), name);
        EXPECT_EQ(nv::MessageValue(q, "FILE_PATH"), parent);
    }
    // A folder key never matches a file of the same name, nor the folder's own other
    // operations: only a rename moves what lies below.
    EXPECT_FALSE(Scan("C:\\Sys\\lib", nv::kActionDelete));
    EXPECT_FALSE(Scan("C:\\Users\\u", nv::kActionOpenForWriting));
}

TEST_F(Decision, ATrayThatNeverAnswersHoldsOnlyItsOwnUsersQuestions) {
    // Root's tray never answers; nobody's answers at once.
    auto silent = LoggedInTray({"--answer", "never"});
    auto prompt = LoggedInTray({"--answer", "protect"}, nvtest::kNobody);
    const auto silentClient = server_->FindClientByHash(kRootHash);
    ASSERT_NE(silentClient, nullptr);
    const uint32_t nobodyHash = nv::Hash32(win::SidOfUid(nvtest::kNobody));

    // Two of root's operations on protected files: one asked, one waiting behind it. Neither
    // holds the caller.
    std::atomic<int> rootReplies{0};
    for (const std::string& path : {kProtectedText, kSecondText}) {
        decision_->ScanFileName(path, getpid(), kRootHash, nv::kActionDelete, std::nullopt,
                                [&rootReplies](bool) { ++rootReplies; });
    }
    ASSERT_TRUE(silent->WaitFor("recv type=question"));
    EXPECT_EQ(decision_->WaitingFor(silentClient.get()), 2u);
    EXPECT_EQ(rootReplies.load(), 0);

    // Meanwhile an unprotected request is answered at once, on the calling thread ...
    std::optional<bool> free;
    decision_->ScanFileName(kFree, getpid(), kRootHash, nv::kActionOpenForWriting, std::nullopt,
                            [&free](bool deny) { free = deny; });
    ASSERT_TRUE(free.has_value());
    EXPECT_FALSE(*free);
    // ... a list reload takes the global filter lock ...
    ASSERT_TRUE(decision_->GlobalFilterLock().Lock(5000));
    decision_->GlobalFilterLock().Unlock();
    // ... and another user's question is asked and answered.
    EXPECT_TRUE(Scan(kProtectedText, nv::kActionDelete, nobodyHash, getpid(), nvtest::kNobody));
    EXPECT_EQ(Questions(*prompt).size(), 1u);
    EXPECT_EQ(Questions(*silent).size(), 1u);  // one open question per tray
    EXPECT_EQ(rootReplies.load(), 0);

    // The silent tray leaves: both of its requests pass.
    silent->Kill(SIGKILL);
    EXPECT_TRUE(Eventually([&] { return rootReplies.load() == 2; }));
}

TEST_F(Decision, AFullQueueRefusesFurtherRequestsOfThatTrayOnly) {
    auto silent = LoggedInTray({"--answer", "never"});
    auto prompt = LoggedInTray({"--answer", "ignore"}, nvtest::kNobody);
    const auto silentClient = server_->FindClientByHash(kRootHash);
    ASSERT_NE(silentClient, nullptr);
    auto denied = std::make_shared<std::atomic<int>>(0);
    auto replied = std::make_shared<std::atomic<int>>(0);
    auto count = [denied, replied](bool deny) {
        ++*replied;
        if (deny) ++*denied;
    };
    const std::size_t cap = nv::MTrayQuestionQueues::kQueueCap;
    for (std::size_t i = 0; i < cap; ++i) {
        decision_->ScanFileName(kProtectedText, getpid(), kRootHash, nv::kActionDelete, std::nullopt, count);
    }
    EXPECT_EQ(replied->load(), 0);
    EXPECT_EQ(decision_->WaitingFor(silentClient.get()), cap);
    // One more of that user: refused at once.
    decision_->ScanFileName(kProtectedText, getpid(), kRootHash, nv::kActionDelete, std::nullopt, count);
    EXPECT_EQ(replied->load(), 1);
    EXPECT_EQ(denied->load(), 1);
    // Another user's question is not affected.
    EXPECT_FALSE(Scan(kProtectedText, nv::kActionDelete, nv::Hash32(win::SidOfUid(nvtest::kNobody)), getpid(),
                      nvtest::kNobody));
    EXPECT_EQ(Questions(*prompt).size(), 1u);
    // The service stops: what still waits passes.
    decision_.reset();
    EXPECT_EQ(replied->load(), static_cast<int>(cap) + 1);
    EXPECT_EQ(denied->load(), 1);
}

TEST_F(Decision, ARequestWhoseProcessEndedWhileItWaitedIsNotAsked) {
    auto tray = LoggedInTray({"--answer", "protect"});
    // The request waits (here behind a list reload) while its process ends.
    pid_t child = 0;
    const char* args[] = {"/usr/bin/sleep", "30", nullptr};
    ASSERT_EQ(posix_spawn(&child, args[0], nullptr, nullptr, const_cast<char* const*>(args), environ), 0);
    ASSERT_TRUE(decision_->GlobalFilterLock().Lock(5000));
    std::promise<bool> answer;
    decision_->ScanFileName(kSecondText, child, kRootHash, nv::kActionDelete, std::nullopt,
                            [&answer](bool deny) { answer.set_value(deny); });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    decision_->GlobalFilterLock().Unlock();
    EXPECT_FALSE(answer.get_future().get());
    EXPECT_TRUE(Questions(*tray).empty()) << tray->Record();
    // A living process is asked.
    EXPECT_TRUE(Scan(kSecondText));
    EXPECT_EQ(Questions(*tray).size(), 1u);
}

}  // namespace
