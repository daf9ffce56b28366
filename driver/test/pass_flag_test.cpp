// The pass flag of a handle: one question per operation, and a denial is never remembered
// as a pass.
#include "driver/test/driver_fixture.h"

namespace nvprot::test {
namespace {

using namespace win;

// The handle is opened for write and delete while the service allows, so its create is asked once
// and the allowed answer is stored as flag 1 in the handle's context.
TEST_F(DriverTest, AHandleAllowedForWritingIsNotAskedAgainAtARenameLinkOrDelete) {
    ASSERT_EQ(service_.Connect(), S_OK);
    Opened opened = Open("/Windows/System32/hal.dll", FILE_GENERIC_WRITE | DELETE);
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    // One question so far: the one asked at the create.
    ASSERT_EQ(service_.QuestionCount(), 1u);
    EXPECT_EQ(PassFlagOf(*opened.handle), std::optional<uint8_t>(1));

    // Whatever the service would say now, the handle was let through.
    service_.SetPolicy(Policy::Deny);
    // Each call below reports through reached whether the operation went on below the filter; 1
    // after every call means none was stopped by the Deny policy.
    int reached = 0;
    EXPECT_EQ(Rename(*opened.handle, NtName("/Windows/hal.old"), std::nullopt, &reached), STATUS_SUCCESS);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(Link(*opened.handle, NtName("/Windows/hal.lnk"), &reached), STATUS_SUCCESS);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(Dispose(*opened.handle, true, &reached), STATUS_SUCCESS);
    EXPECT_EQ(reached, 1);
    // Still 1 question after rename, link and delete, so the flag made all three pass without
    // asking.
    EXPECT_EQ(service_.QuestionCount(), 1u);
}

// DELETE at the create is asked as a delete, so the later disposition through the same handle has
// nothing left to ask.
TEST_F(DriverTest, ADeleteIsAskedOnceAtTheCreateNotAgainAtTheDisposition) {
    ASSERT_EQ(service_.Connect(), S_OK);
    Opened opened = Open("/Users/me/Documents/thesis.doc", DELETE | SYNCHRONIZE);
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    int reached = 0;
    EXPECT_EQ(Dispose(*opened.handle, true, &reached), STATUS_SUCCESS);
    EXPECT_EQ(reached, 1);
    // The single question is the one from the create; the disposition added none.
    auto questions = service_.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].action, kActionDelete);

    // Denied at the create, the file is never opened, so no disposition can follow.
    service_.SetPolicy(Policy::Deny);
    // The same open under Deny is asked again, because the earlier pass belongs to the first
    // handle, not to the file.
    Opened denied = Open("/Users/me/Documents/thesis.doc", DELETE | SYNCHRONIZE);
    EXPECT_EQ(denied.status, STATUS_ACCESS_DENIED);
    // reachedBelow of 0: the denied create never went on below the filter.
    EXPECT_EQ(denied.reachedBelow, 0);
    EXPECT_EQ(service_.QuestionCount(), 2u);
}

TEST_F(DriverTest, ADeniedRequestOnAHandleWithAContextIsAskedAgainNextTime) {
    ASSERT_EQ(service_.Connect(), S_OK);
    // FILE_WRITE_DATA alone is not asked about at the create; the handle gets a context whose
    // flag says that nothing was let through yet.
    Opened opened = Open("/Windows/System32/drivers/etc/hosts", FILE_WRITE_DATA | SYNCHRONIZE);
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    EXPECT_EQ(service_.QuestionCount(), 0u);
    // A context exists (not nullopt) but holds 0, because no question has been answered yet.
    EXPECT_EQ(PassFlagOf(*opened.handle), std::optional<uint8_t>(0));

    service_.SetPolicy(Policy::Deny);
    // Both rounds are denied and asked: the count grows 1 then 2, and the flag stays 0 because a
    // denial is not stored.
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        int reached = 0;
        EXPECT_EQ(Rename(*opened.handle, NtName("/hosts.old"), std::nullopt, &reached), STATUS_ACCESS_DENIED);
        EXPECT_EQ(reached, 0);
        EXPECT_EQ(service_.QuestionCount(), attempt);
        EXPECT_EQ(service_.Questions().back().action, kActionRename);
        EXPECT_EQ(PassFlagOf(*opened.handle), std::optional<uint8_t>(0));
    }
    // A hard link through the same handle is asked about too.
    EXPECT_EQ(Link(*opened.handle, NtName("/hosts.lnk")), STATUS_ACCESS_DENIED);
    // The hard link asked about is a third question, with its own action.
    EXPECT_EQ(service_.Questions().back().action, kActionHardLink);

    // Once allowed, the handle passes from then on.
    service_.SetPolicy(Policy::Allow);
    // The first allowed answer on this handle sets its flag to 1.
    EXPECT_EQ(Rename(*opened.handle, NtName("/hosts.old")), STATUS_SUCCESS);
    EXPECT_EQ(PassFlagOf(*opened.handle), std::optional<uint8_t>(1));
    // Snapshot the count so the next step can show that no question is added.
    size_t asked = service_.QuestionCount();
    service_.SetPolicy(Policy::Deny);
    // Under Deny the rename still succeeds and the count does not change, because the flag is now
    // 1.
    EXPECT_EQ(Rename(*opened.handle, NtName("/hosts.new")), STATUS_SUCCESS);
    EXPECT_EQ(service_.QuestionCount(), asked);
}

TEST_F(DriverTest, AHandleOpenedWhileNoServiceWasConnectedIsAskedOnceItIs) {
    Opened opened = Open("/Windows/win.ini", FILE_GENERIC_WRITE | DELETE);
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    // Nothing was asked at the create with no service, so the flag is 0 rather than 1.
    EXPECT_EQ(PassFlagOf(*opened.handle), std::optional<uint8_t>(0));
    ASSERT_EQ(service_.Connect(), S_OK);
    service_.SetPolicy(Policy::Deny);
    // Once a service is connected, the delete through the old handle is asked, and the Deny answer
    // stops it.
    EXPECT_EQ(Dispose(*opened.handle, true), STATUS_ACCESS_DENIED);
    ASSERT_EQ(service_.QuestionCount(), 1u);
    EXPECT_EQ(service_.Questions().back().action, kActionDelete);
}

TEST_F(DriverTest, HandlesWithoutWriteOrDeleteAccessCarryNoFlagAndAreAskedEveryTime) {
    ASSERT_EQ(service_.Connect(), S_OK);
    Opened reader = Open("/boot.ini", FILE_GENERIC_READ);
    ASSERT_EQ(reader.status, STATUS_SUCCESS);
    // A read-only handle gets no context, so there is no flag to read.
    EXPECT_EQ(PassFlagOf(*reader.handle), std::nullopt);
    EXPECT_EQ(Rename(*reader.handle, NtName("/boot.1")), STATUS_SUCCESS);
    EXPECT_EQ(Rename(*reader.handle, NtName("/boot.2")), STATUS_SUCCESS);
    // Two renames mean two questions; nothing is remembered between them.
    EXPECT_EQ(service_.QuestionCount(), 2u);
    EXPECT_EQ(PassFlagOf(*reader.handle), std::nullopt);
}

// Only the writer's create is asked; the READ_ATTRIBUTES open is not.
TEST_F(DriverTest, PassFlagsBelongToOneHandleNotToTheFile) {
    ASSERT_EQ(service_.Connect(), S_OK);
    Opened writer = Open("/pagefile.sys", FILE_GENERIC_WRITE);
    ASSERT_EQ(writer.status, STATUS_SUCCESS);
    Opened other = Open("/pagefile.sys", FILE_READ_ATTRIBUTES);
    service_.SetPolicy(Policy::Deny);
    EXPECT_EQ(Rename(*other.handle, NtName("/x.sys")), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Rename(*writer.handle, NtName("/x.sys")), STATUS_SUCCESS);
    // Two questions: the writer's create and the other handle's denied rename; the writer's rename
    // is not asked.
    EXPECT_EQ(service_.QuestionCount(), 2u);
}

TEST_F(DriverTest, TheServicesOwnHandlesAndDeniedCreatesGetNoFlag) {
    ASSERT_EQ(service_.Connect(), S_OK);
    Opened own = Open("/a.txt", FILE_GENERIC_WRITE, false, ServiceSelf());
    ASSERT_EQ(own.status, STATUS_SUCCESS);
    // The service's own open is not asked, so no flag is set up.
    EXPECT_EQ(PassFlagOf(*own.handle), std::nullopt);
    service_.SetPolicy(Policy::Deny);
    Opened denied = Open("/a.txt", FILE_GENERIC_WRITE);
    EXPECT_EQ(denied.status, STATUS_ACCESS_DENIED);
    // A denied create gets no context either, so a denial leaves no flag behind.
    EXPECT_EQ(PassFlagOf(*denied.handle), std::nullopt);
}

TEST_F(DriverTest, AFailedCreateGetsNoFlag) {
    ASSERT_EQ(service_.Connect(), S_OK);
    // The create is driven directly against a fake target that fails, to show that the question
    // comes before the outcome below.
    auto handle = std::make_unique<flt::FileHandle>(volume_, "/missing.txt");
    FakeCreate target;
    target.status = STATUS_OBJECT_NAME_NOT_FOUND;
    // FILE_OPEN is shifted into the top byte of the options, where the NT create disposition sits.
    EXPECT_EQ(flt::Create(Requester(), *handle, FILE_GENERIC_WRITE, FILE_OPEN << 24, target),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The question is asked before the create goes down, so the failure below still counts one
    // question.
    EXPECT_EQ(service_.QuestionCount(), 1u);
    // The file never opened, so no flag is attached.
    EXPECT_EQ(PassFlagOf(*handle), std::nullopt);
}

}  // namespace
}  // namespace nvprot::test
