// Programs that unpack language packs at once: the named mutex keeps them apart.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/translator/test/pack_builder.h"
#include "common/translator/translator.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace trtest;

// Each test gets its own temporary root holding a program folder with packs, a log collector, and
// the path of the peer program that takes part as a second process.
class TranslatorProcessTest : public ::testing::Test {
protected:
    nvtest::TempRoot root;
    LogLines log;
    fs::path Program() const { return root.path() / "prog"; }
    std::string Peer() const { return (nvtest::BuildBinDir() / "nv_translator_test_peer").string(); }

    // Both packs share the "Safe" entry, each with its own translation, so a test can tell which
    // language was unpacked.
    void Packs() {
        // Large enough that an unpack takes a while and interleaves with the other program.
        std::vector<std::pair<std::string, std::string>> de{{"Safe", "Sicher"}}, es{{"Safe", "Seguro"}};
        for (int i = 0; i < 3000; ++i) {
            de.emplace_back("Text number " + std::to_string(i), "Text Nummer " + std::to_string(i));
            es.emplace_back("Text number " + std::to_string(i), "Texto número " + std::to_string(i));
        }
        WritePack(Program() / "Languages" / "NV1_DE.cab", InfoIni("de", "Deutsch", "1.0.0.1"), LanguageIni(de));
        WritePack(Program() / "Languages" / "NV1_ES.cab", InfoIni("es", "Español", "1.0.0.1"), LanguageIni(es));
    }
    // The translator's log goes to log, so tests can look for its messages and print them on
    // failure.
    nv::TTranslatorSettings Settings() {
        auto s = nv::TrayTranslatorSettings(Program().string() + "/");
        s.Log = log.Sink();
        return s;
    }
    // Polls every 5 ms with no time limit. The peer signals by creating the file.
    static void WaitForFile(const fs::path& file) {
        while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST_F(TranslatorProcessTest, SelectionWaitsWhileAnotherProgramHoldsTheMutex) {
    Packs();
    nv::TTranslator2 t(Settings());
    t.Init();
    const fs::path ready = root.path() / "ready", release = root.path() / "release";
    // RunProcess blocks until the peer exits, so it runs in its own thread while the test goes on.
    std::thread holder([&] {
        auto r = nvtest::RunProcess({Peer(), "hold", t.MutexName(), ready.string(), release.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    });
    // The peer is started with the translator's mutex name and two file names. The test waits for
    // the first file before it goes on and creates the second to let the peer go.
    WaitForFile(ready);
    bool selected = false;
    // The selection blocks while the mutex is held, so it runs on another thread.
    std::thread selector([&] { selected = t.SetLangByShortName("de"); });
    // While the other program holds the mutex nothing may be unpacked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing may have been unpacked into NV1LanguageAct while the peer still holds the mutex.
    EXPECT_FALSE(fs::exists(Program() / "NV1LanguageAct" / "language.ini"));
    // Creating the release file lets the peer end, and the selection can then go on.
    WriteFile(release, "");
    selector.join();
    holder.join();
    EXPECT_TRUE(selected) << log.All();
    EXPECT_EQ(t.Tr("Safe"), "Sicher");
}

TEST_F(TranslatorProcessTest, AMutexLeftByADeadProgramIsTakenOver) {
    Packs();
    nv::TTranslator2 t(Settings());
    t.Init();
    const fs::path ready = root.path() / "ready";
    // RunProcess returns only after the peer has exited, so the peer is gone before the selection
    // starts.
    auto r = nvtest::RunProcess({Peer(), "die", t.MutexName(), ready.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(t.SetLangByShortName("es")) << log.All();
    // The takeover is logged at level 1.
    EXPECT_TRUE(log.Has(1, "was abandoned"));
    EXPECT_EQ(t.Tr("Safe"), "Seguro");
}

TEST_F(TranslatorProcessTest, AMutexHeldTooLongFailsTheSelectionAndKeepsEnglish) {
    Packs();
    nv::TTranslator2 t(Settings());
    t.Init();
    const fs::path ready = root.path() / "ready", release = root.path() / "release";
    std::thread holder([&] { nvtest::RunProcess({Peer(), "hold", t.MutexName(), ready.string(), release.string()}); });
    WaitForFile(ready);
    // The peer still holds the mutex, so the selection gives up.
    EXPECT_FALSE(t.SetLangByShortName("de"));  // waits its 10 seconds
    WriteFile(release, "");
    holder.join();
    // A selection that fails is logged at level 2, and the text names the short name that failed.
    EXPECT_TRUE(log.Has(2, "TTranslator2.SetLangID cannot select \"de\": the mutex was not obtained")) << log.All();
    // With no pack selected, Tr gives back the English text.
    EXPECT_EQ(t.Tr("Safe"), "Safe");
}

// Two peer processes each select a different language from the same program folder at the same
// time. Each peer is given the translation it expects for "Safe" and reports through its exit
// code.
TEST_F(TranslatorProcessTest, TwoProgramsSelectingDifferentLanguagesEachReadTheirOwn) {
    Packs();
    nvtest::ProcessResult german, spanish;
    std::thread a([&] { german = nvtest::RunProcess({Peer(), "select", Program().string(), "de", "Sicher", "60"}); });
    std::thread b([&] { spanish = nvtest::RunProcess({Peer(), "select", Program().string(), "es", "Seguro", "60"}); });
    // Both threads are joined before the results are read, so each ProcessResult has been filled
    // in.
    a.join();
    b.join();
    EXPECT_EQ(german.exitCode, 0) << german.out << german.err;
    EXPECT_EQ(spanish.exitCode, 0) << spanish.out << spanish.err;
}

}  // namespace
