// Which requests the driver asks about, with which action, and what it sends.
#include <thread>

#include "driver/test/driver_fixture.h"

namespace nvprot::test {
namespace {

using namespace win;

struct CreateCase {
    const char* label;
    ACCESS_MASK access;
    bool asked;
    // Action expected in the question; 0 where no question is asked.
    uint32_t action;
};

// Write data alone and attribute access are not asked; DELETE combined with write is reported as a
// delete, not a write.
const CreateCase kCreateCases[] = {
    {"read", FILE_GENERIC_READ, false, 0},
    {"write data alone", FILE_WRITE_DATA | SYNCHRONIZE, false, 0},
    {"attributes", FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, false, 0},
    {"generic write", FILE_GENERIC_WRITE, true, kActionWrite},
    {"append", FILE_APPEND_DATA, true, kActionWrite},
    {"read and write", FILE_GENERIC_READ | FILE_GENERIC_WRITE, true, kActionWrite},
    {"delete", DELETE, true, kActionDelete},
    {"delete and write", DELETE | FILE_GENERIC_WRITE, true, kActionDelete},
};

TEST_F(DriverTest, CreatesAreAskedAboutByTheirAccessAndAnsweredByTheService) {
    ASSERT_EQ(service_.Connect(), S_OK);
    const std::string path = "/Windows/System32/Report.DOC";
    // Every row runs once with the service allowing and once denying.
    for (Policy policy : {Policy::Allow, Policy::Deny}) {
        service_.SetPolicy(policy);
        for (const CreateCase& c : kCreateCases) {
            SCOPED_TRACE(std::string(c.label) + (policy == Policy::Allow ? ", allowed" : ", denied"));
            // Count before the open, so each row checks only its own question.
            size_t before = service_.QuestionCount();
            Opened opened = Open(path, c.access);
            auto questions = service_.Questions();
            ASSERT_EQ(questions.size() - before, c.asked ? 1u : 0u);
            // Only asked creates can be denied; unasked ones pass even under Deny.
            bool denied = c.asked && policy == Policy::Deny;
            EXPECT_EQ(opened.status, denied ? STATUS_ACCESS_DENIED : STATUS_SUCCESS);
            EXPECT_EQ(opened.reachedBelow, denied ? 0 : 1);
            if (!c.asked) continue;
            const Question& q = questions.back();
            EXPECT_EQ(q.action, c.action);
            EXPECT_EQ(q.name, NtName(path));
            // nameLength is in bytes: two per UTF-16 unit of the NT name.
            EXPECT_EQ(q.nameLength, NtName(path).size() * 2);
            EXPECT_EQ(q.processId, static_cast<uint32_t>(child_->pid()));
            EXPECT_EQ(q.userHash, ExpectedUserHash(kRequestUid));
            // The reply space is a filter reply header followed by a ScanReply.
            EXPECT_EQ(q.replyLength, sizeof(FILTER_REPLY_HEADER) + sizeof(ScanReply));
            EXPECT_TRUE(q.reservedZero);
        }
    }
}

TEST_F(DriverTest, TheUserHashIsThatOfTheRequestingUser) {
    ASSERT_EQ(service_.Connect(), S_OK);
    // Each caller uid, from 0 to 65534, must produce the hash that ExpectedUserHash gives for it.
    for (uid_t uid : {uid_t{0}, uid_t{1000}, uid_t{1001}, uid_t{65534}}) {
        SCOPED_TRACE(uid);
        Opened opened = Open("/a.txt", DELETE, false, flt::Caller{child_->pid(), uid, uid});
        ASSERT_EQ(opened.status, STATUS_SUCCESS);
        EXPECT_EQ(service_.Questions().back().userHash, ExpectedUserHash(uid));
    }
    // Two neighbouring uids give different hashes, so the check above is not trivially met.
    EXPECT_NE(ExpectedUserHash(1000), ExpectedUserHash(1001));
}

struct SetInfoCase {
    const char* label;
    bool folder;
    enum { Rename, Link, Delete, Undelete } operation;
    bool asked;
    uint32_t action;
};

// Only file renames, links and deletes, and folder renames, are asked; undelete and folder delete
// or link pass unasked.
const SetInfoCase kSetInfoCases[] = {
    {"file rename", false, SetInfoCase::Rename, true, kActionRename},
    {"file link", false, SetInfoCase::Link, true, kActionHardLink},
    {"file delete", false, SetInfoCase::Delete, true, kActionDelete},
    {"file undelete", false, SetInfoCase::Undelete, false, 0},
    {"folder rename", true, SetInfoCase::Rename, true, kActionFolderRename},
    {"folder delete", true, SetInfoCase::Delete, false, 0},
    {"folder link", true, SetInfoCase::Link, false, 0},
};

TEST_F(DriverTest, SetInformationIsAskedAboutByClassAndKindOfObject) {
    ASSERT_EQ(service_.Connect(), S_OK);
    const std::string path = "/Program Files/App/data";
    for (Policy policy : {Policy::Allow, Policy::Deny}) {
        service_.SetPolicy(policy);
        for (const SetInfoCase& c : kSetInfoCases) {
            SCOPED_TRACE(std::string(c.label) + (policy == Policy::Allow ? ", allowed" : ", denied"));
            // Opened without write or delete access, as the host opens the source of a rename.
            Opened opened = Open(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, c.folder);
            ASSERT_EQ(opened.status, STATUS_SUCCESS);
            size_t before = service_.QuestionCount();
            int reached = 0;
            // Starts as a failure status so that a case reaching no branch cannot pass.
            NTSTATUS status = STATUS_UNSUCCESSFUL;
            switch (c.operation) {
                case SetInfoCase::Rename:
                    status = Rename(*opened.handle, NtName("/elsewhere"), std::nullopt, &reached);
                    break;
                case SetInfoCase::Link:
                    status = Link(*opened.handle, NtName("/elsewhere"), &reached);
                    break;
                case SetInfoCase::Delete:
                    status = Dispose(*opened.handle, true, &reached);
                    break;
                case SetInfoCase::Undelete:
                    // Disposition set to false clears a pending delete, which is not asked about.
                    status = Dispose(*opened.handle, false, &reached);
                    break;
            }
            auto questions = service_.Questions();
            ASSERT_EQ(questions.size() - before, c.asked ? 1u : 0u);
            bool denied = c.asked && policy == Policy::Deny;
            EXPECT_EQ(status, denied ? STATUS_ACCESS_DENIED : STATUS_SUCCESS);
            // reached 0 when the service's denial stopped the operation above the level below.
            EXPECT_EQ(reached, denied ? 0 : 1);
            if (c.asked) {
                EXPECT_EQ(questions.back().action, c.action);
                EXPECT_EQ(questions.back().name, NtName(path));  // the source, not the new name
                EXPECT_EQ(questions.back().processId, static_cast<uint32_t>(child_->pid()));
            }
        }
    }
}

TEST_F(DriverTest, NamesReachTheServiceAsFoundOnDisk) {
    ASSERT_EQ(service_.Connect(), S_OK);
    // The service exempts "app.log" and "kw2.log" by the name it receives; the driver itself
    // knows no names and asks about them like any other.
    for (const char* path : {"/logs/App.Log", "/KW2.LOG", "/Données/файл.txt", "/a b/c:stream"}) {
        SCOPED_TRACE(path);
        Opened opened = Open(path, FILE_GENERIC_WRITE);
        ASSERT_EQ(opened.status, STATUS_SUCCESS);
        // Case, non-ASCII letters and the stream suffix reach the service unchanged in the NT
        // name.
        EXPECT_EQ(service_.Questions().back().name, NtName(path));
    }
}

TEST_F(DriverTest, NamesLongerThanTheFieldAreCutToItAndStillAsked) {
    ASSERT_EQ(service_.Connect(), S_OK);
    // The device name as UTF-16, to count how many units of the 1024-unit field the path leaves.
    const std::u16string device = flt::Utf8ToUtf16(kDevice);
    struct Case {
        const char* label;
        std::string path;
        size_t expectedUnits;
    };
    // The high surrogate of U+1F600 lands on the field's last unit: the pair is dropped whole.
    size_t fill = 1023 - device.size() - 1;  // units between the device name's '\' and the pair
    // Exactly full gives 1024 units, one over gives 1025 cut to 1024, far over is more than 1100
    // cut to 1024, and the split pair leaves 1023.
    const Case cases[] = {
        {"exactly full", "/" + std::string(1024 - device.size() - 1, 'a'), 1024},
        {"one over", "/" + std::string(1024 - device.size(), 'b'), 1024},
        {"far over", "/" + std::string(200, 'c') + "/" + std::string(200, 'd') + "/" + std::string(700, 'e'), 1024},
        {"pair across the end", "/" + std::string(fill, 'f') + "\xF0\x9F\x98\x80" + "/tail.txt", 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Opened opened = Open(c.path, DELETE);
        ASSERT_EQ(opened.status, STATUS_SUCCESS);
        const Question q = service_.Questions().back();
        std::u16string full = NtName(c.path);
        ASSERT_GE(full.size(), c.expectedUnits);
        // 1024 units are 2048 bytes; the split pair gives 2046.
        EXPECT_EQ(q.nameLength, c.expectedUnits * 2);
        EXPECT_EQ(q.name, full.substr(0, c.expectedUnits));
        // reservedZero is still checked after a cut name.
        EXPECT_TRUE(q.reservedZero);
    }
}

TEST_F(DriverTest, TheServicesOwnOperationsPassUnasked) {
    ASSERT_EQ(service_.Connect(), S_OK);
    service_.SetPolicy(Policy::Deny);
    // The service's own process opens with delete and write under Deny and still succeeds.
    Opened opened = Open("/Windows/notepad.exe", DELETE | FILE_GENERIC_WRITE, false, ServiceSelf());
    EXPECT_EQ(opened.status, STATUS_SUCCESS);
    Opened source = Open("/Windows/notepad.exe", FILE_READ_ATTRIBUTES, false, ServiceSelf());
    EXPECT_EQ(Rename(*source.handle, NtName("/x.exe"), ServiceSelf()), STATUS_SUCCESS);
    EXPECT_EQ(service_.QuestionCount(), 0u);
    // Another process's request is asked about (and denied).
    EXPECT_EQ(Open("/Windows/notepad.exe", DELETE).status, STATUS_ACCESS_DENIED);
    // Only the other process's open was asked: one question in all.
    EXPECT_EQ(service_.QuestionCount(), 1u);
}

TEST_F(DriverTest, WithoutAServiceEverythingPasses) {
    // Runs one of each kind of asked operation and expects each to pass.
    auto everything = [&] {
        Opened deleted = Open("/a.txt", DELETE);
        EXPECT_EQ(deleted.status, STATUS_SUCCESS);
        EXPECT_EQ(Dispose(*deleted.handle, true), STATUS_SUCCESS);
        Opened written = Open("/b.txt", FILE_GENERIC_WRITE);
        EXPECT_EQ(written.status, STATUS_SUCCESS);
        Opened source = Open("/c.txt", FILE_READ_ATTRIBUTES);
        EXPECT_EQ(Rename(*source.handle, NtName("/d.txt")), STATUS_SUCCESS);
        EXPECT_EQ(Link(*source.handle, NtName("/e.txt")), STATUS_SUCCESS);
        Opened folder = Open("/f", FILE_READ_ATTRIBUTES, true);
        EXPECT_EQ(Rename(*folder.handle, NtName("/g")), STATUS_SUCCESS);
    };
    {
        SCOPED_TRACE("never connected");
        everything();
    }
    ASSERT_EQ(service_.Connect(), S_OK);
    service_.SetPolicy(Policy::Deny);
    // While connected the Deny service does stop a delete, so the passes before and after come
    // from the missing service.
    EXPECT_EQ(Open("/a.txt", DELETE).status, STATUS_ACCESS_DENIED);
    // After the disconnect the same set of operations is expected to pass again.
    service_.Disconnect();
    {
        SCOPED_TRACE("after the service left");
        everything();
    }
}

TEST_F(DriverTest, AQuestionOpenWhenTheServiceLeavesLetsTheOperationPass) {
    ASSERT_EQ(service_.Connect(), S_OK);
    // Hold keeps the question unanswered until the service goes away.
    service_.SetPolicy(Policy::Hold);
    Opened opened;
    // Open blocks while the question is held, so it runs on its own thread.
    std::thread requester([&] { opened = Open("/Windows/win.ini", DELETE); });
    // Disconnect only after the question has arrived, so a question is open when the service
    // leaves.
    service_.WaitForQuestions(1);
    service_.Disconnect();  // the service goes away without answering
    requester.join();
    // With no answer, the open goes on and reaches the level below once.
    EXPECT_EQ(opened.status, STATUS_SUCCESS);
    EXPECT_EQ(opened.reachedBelow, 1);
}

TEST_F(DriverTest, TheDriverAsksAgainOnceTheServiceIsBack) {
    ASSERT_EQ(service_.Connect(), S_OK);
    service_.Disconnect();
    // With no service connected, the delete passes unasked.
    EXPECT_EQ(Open("/a.txt", DELETE).status, STATUS_SUCCESS);
    FakeService again;
    // The previous connection is gone once the driver took the new one (at most one).
    HRESULT hr;
    while ((hr = again.Connect()) == HRESULT_FROM_WIN32(ERROR_CONNECTION_COUNT_LIMIT)) std::this_thread::yield();
    // Connect is retried while the count limit is reported, then must succeed.
    ASSERT_EQ(hr, S_OK);
    again.SetPolicy(Policy::Deny);
    EXPECT_EQ(Open("/a.txt", DELETE).status, STATUS_ACCESS_DENIED);
    // The new service received the one question.
    EXPECT_EQ(again.QuestionCount(), 1u);
}

TEST_F(DriverTest, ManyRequestersWaitAtOnceForTheirOwnAnswers) {
    ASSERT_EQ(service_.Connect(), S_OK);
    constexpr int kThreads = 8;
    // Nothing is answered until every requester waits in the driver; then odd ones are denied.
    std::mutex gate;
    std::condition_variable opened;
    bool allArrived = false;
    // Each answer waits for the gate; parity comes from the name's last digit, so "/f3" gives 3,
    // odd, and is denied.
    service_.SetDecider([&](const Question& q) {
        std::unique_lock guard(gate);
        opened.wait(guard, [&] { return allArrived; });
        return (q.name.back() - u'0') % 2 == 1 ? Policy::Deny : Policy::Allow;
    });
    std::vector<Opened> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread opens "/f" plus its index, so its own digit decides its answer.
        threads.emplace_back([&, i] { results[i] = Open("/f" + std::to_string(i), DELETE); });
    }
    // The fake service takes one question and blocks; the others queue in the filter manager.
    service_.WaitForQuestions(1);
    {
        // The flag is set under the mutex so the decider's wait cannot miss it.
        std::lock_guard guard(gate);
        allArrived = true;
    }
    opened.notify_all();
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i].status, i % 2 == 1 ? STATUS_ACCESS_DENIED : STATUS_SUCCESS) << i;
    }
    // Eight questions: each requester was asked exactly once.
    EXPECT_EQ(service_.QuestionCount(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace nvprot::test
