// The pieces of a question: size and date texts, path parts, values that cannot forge lines,
// and the whole text in its order.
#include "service/decision/question_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "common/ipc/ipc_frames.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

TEST(QuestionText, SizeTexts) {
    struct Case {
        uint32_t size;
        const char* text;
    } cases[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1 KB (1024 B)"},
                 {1535, "1 KB (1535 B)"},
                 {2048, "2 KB (2048 B)"},
                 {4294967295u, "4194303 KB (4294967295 B)"}};
    for (const auto& c : cases) EXPECT_EQ(nv::SizeText(c.size), c.text);
}

TEST(QuestionText, DateTextsInLocalTimeWithoutTheTimeAtMidnight) {
    // The local time zone of the test: fixed, so that the texts are known.
    setenv("TZ", "UTC", 1);
    tzset();
    auto at = [](int y, int mo, int d, int h, int mi, int s, long ns = 0) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        return timespec{timegm(&t), ns};
    };
    EXPECT_EQ(nv::DateText(at(2009, 3, 7, 14, 5, 9)), "3/7/2009 2:05:09 PM");
    EXPECT_EQ(nv::DateText(at(2009, 12, 31, 0, 0, 1)), "12/31/2009 12:00:01 AM");
    EXPECT_EQ(nv::DateText(at(2010, 1, 2, 12, 0, 0)), "1/2/2010 12:00:00 PM");
    EXPECT_EQ(nv::DateText(at(2010, 1, 2, 0, 0, 0)), "1/2/2010");
    EXPECT_EQ(nv::DateText(at(2010, 1, 2, 0, 0, 0, 500000000)), "1/2/2010 12:00:00 AM");
    unsetenv("TZ");
    tzset();
}

TEST(QuestionText, PathParts) {
    std::string name, folder;
    nv::SplitFilePath("C:\\Windows\\system32\\kernel32.dll", &name, &folder);
    EXPECT_EQ(name, "kernel32.dll");
    EXPECT_EQ(folder, "C:\\Windows\\system32\\");
    nv::SplitFilePath("C:\\Docs\\", &name, &folder);
    EXPECT_EQ(name, "");
    EXPECT_EQ(folder, "C:\\Docs\\");
    nv::SplitFilePath("", &name, &folder);
    EXPECT_EQ(name + folder, "");

    EXPECT_EQ(nv::PathExtension("C:\\a\\report.DOC"), ".DOC");
    EXPECT_EQ(nv::PathExtension("C:\\a\\archive.tar.gz"), ".gz");
    EXPECT_EQ(nv::PathExtension("C:\\a.dir\\noext"), "");
    EXPECT_EQ(nv::PathExtension("C:\\a\\.profile"), ".profile");
    EXPECT_EQ(nv::PathExtension("C:noext"), "");
}

TEST(QuestionText, ValuesCannotForgeLinesOrEndTheFrame) {
    EXPECT_EQ(nv::QuestionValue("a\r\nFILE_CUSTOM=1"), "a  FILE_CUSTOM=1");
    EXPECT_EQ(nv::QuestionValue(std::string("x\0y", 3)), "x y");
    std::string broken = nv::QuestionValue("name@IPCE@@IPCE@IPCE@.txt");
    EXPECT_EQ(broken.find(nv::kIPCEndMarker), std::string::npos);
    EXPECT_EQ(broken.size(), std::string("name@IPCE@@IPCE@IPCE@.txt").size());
    EXPECT_EQ(nv::QuestionValue("abcdef", 3), "abc");
}

TEST(QuestionText, LinesInOrderEachEndingInCrLf) {
    nv::QuestionData d;
    d.qid = 7;
    d.filePath = "C:\\Data\\Report.DOC";
    d.fileVersion.product = "Office";
    d.fileVersion.notes = "line1\r\nFILE_CUSTOM=1";
    d.fileEntry.size = 5000;
    d.fileEntry.lastWrite = {0, 0};
    d.action = 2;
    d.custom = true;
    d.folder = false;
    d.pid = 1234;
    d.processPath = "Z:\\usr\\bin\\rm";
    d.processVersion.company = "GNU";
    setenv("TZ", "UTC", 1);
    tzset();
    std::string text = nv::ComposeQuestion(d);
    EXPECT_EQ(text,
              "type=question\r\nqid=7\r\nFILE_NAME=Report.DOC\r\nFILE_PATH=C:\\Data\\\r\nFILE_TYPE=Binary\r\n"
              "FILE_PRODUCT=Office\r\nFILE_DESCRIPTION=\r\nFILE_COMPANY=\r\nFILE_ORIGINAL_NAME=\r\n"
              "FILE_VERSION=\r\nFILE_NOTES=line1  FILE_CUSTOM=1\r\nFILE_SIZE=4 KB (5000 B)\r\n"
              "FILE_CREATED=1/1/1970\r\nACTION=2\r\nFILE_CUSTOM=1\r\nFOLDER=0\r\nPROCESS_PID=1234\r\n"
              "PROCESS_NAME=rm\r\nPROCESS_PATH=Z:\\usr\\bin\\\r\nPROCESS_TYPE=Binary\r\nPROCESS_PRODUCT=\r\n"
              "PROCESS_DESCRIPTION=\r\nPROCESS_COMPANY=GNU\r\nPROCESS_ORIGINAL_NAME=\r\nPROCESS_VERSION=\r\n"
              "PROCESS_NOTES=\r\n");
    // With the executable found on disk, its size and date close the question.
    d.processEntry = nv::DirEntry{512, {3600, 0}, false};
    text = nv::ComposeQuestion(d);
    EXPECT_TRUE(text.ends_with("PROCESS_NOTES=\r\nPROCESS_SIZE=512 B\r\nPROCESS_CREATED=1/1/1970 1:00:00 AM\r\n"));
    unsetenv("TZ");
    tzset();
}

TEST(QuestionText, LongestQuestionFitsOnePipeWrite) {
    nv::QuestionData d;
    d.filePath = "C:\\" + std::string(3000, 'f');
    d.processPath = "Z:\\" + std::string(4096, 'p');
    std::string huge(100000, 'v');
    for (auto* v : {&d.fileVersion, &d.processVersion}) {
        v->product = v->description = v->company = v->originalName = v->version = v->notes = huge;
    }
    d.processEntry = nv::DirEntry{};
    std::string text = nv::ComposeQuestion(d);
    EXPECT_EQ(nv::IPCTextProblem(text), nullptr) << text.size();
}

// The service looks at the files it asks about, in folders that users may change: a link
// that a user swaps in leads the look nowhere, and nothing but a plain file is read.
class QuestionLooks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        win::InitMachineRoot();
        publicDir_ = *win::DrivePathToHost("C:\\Users\\Public");
        std::filesystem::create_directories(publicDir_);
        chmod(publicDir_.c_str(), 01777);
        // A folder of root's that no user may look into, with a program in it.
        secret_ = root_.path() / "secret";
        std::filesystem::create_directory(secret_);
        chmod(secret_.c_str(), 0700);
        std::filesystem::copy_file("/proc/self/exe", secret_ / "app.exe");
    }
    nvtest::TempRoot root_;
    std::filesystem::path publicDir_;
    std::filesystem::path secret_;
};

TEST_F(QuestionLooks, LinksAUserSwapsInAreNotFollowed) {
    // What the service may look at: a program of its own in a shared folder.
    std::filesystem::copy_file("/proc/self/exe", publicDir_ / "app.exe");
    const auto size = static_cast<uint32_t>(std::filesystem::file_size(publicDir_ / "app.exe"));
    EXPECT_EQ(nv::VersionFieldsOf("C:\\Users\\Public\\app.exe").product, "Norvane");
    ASSERT_TRUE(nv::FindFirstEntry("C:\\Users\\Public\\APP.EXE"));
    EXPECT_EQ(nv::FindFirstEntry("C:\\Users\\Public\\APP.EXE")->size, size);
    EXPECT_TRUE(nv::IsExistingFolder("C:\\users\\public"));

    // nobody swaps a folder and a file for links into root's folder, and a file for a FIFO.
    const std::string u = (publicDir_ / "u").string();
    auto made = nvtest::RunProcess({"/bin/sh", "-c",
                                    "mkdir " + u + " && ln -s " + secret_.string() + " " + u + "/dir && ln -s " +
                                        (secret_ / "app.exe").string() + " " + u + "/link.exe && mkfifo " + u +
                                        "/pipe.exe"},
                                   nvtest::kNobody);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_FALSE(nv::FindFirstEntry("C:\\Users\\Public\\u\\dir\\app.exe"));
    EXPECT_EQ(nv::VersionFieldsOf("C:\\Users\\Public\\u\\dir\\app.exe").product, "");
    EXPECT_FALSE(nv::IsExistingFolder("C:\\Users\\Public\\u\\dir"));
    // A link at the end is the link itself.
    auto link = nv::FindFirstEntry("C:\\Users\\Public\\u\\link.exe");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->size, (secret_ / "app.exe").string().size());
    EXPECT_EQ(nv::VersionFieldsOf("C:\\Users\\Public\\u\\link.exe").product, "");
    // A FIFO is not opened (opening it would wait for a writer for ever).
    EXPECT_EQ(nv::VersionFieldsOf("C:\\Users\\Public\\u\\pipe.exe").product, "");
    EXPECT_FALSE(nv::FindFirstEntry("C:\\Users\\Public\\u\\pipe.exe")->folder);
}

}  // namespace
