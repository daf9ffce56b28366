// A second program for the translator's process tests.
//   hold MUTEXNAME READYFILE RELEASEFILE   take the named mutex, create READYFILE, keep the
//                                          mutex until RELEASEFILE exists, then release it
//   die MUTEXNAME READYFILE                take the mutex, create READYFILE and end without
//                                          releasing it (the mutex is abandoned)
//   select PROGRAMDIR LANG WORD COUNT      COUNT times: build the language list of the packs
//                                          in PROGRAMDIR/Languages, select LANG and check that
//                                          "Safe" reads WORD; exits 0 when every round did
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/translator/translator.h"
#include "platform/kernel/kernel_objects.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if ((command == "hold" && argc == 5) || (command == "die" && argc == 4)) {
        win::Mutex mutex(argv[2]);
        if (mutex.Wait(win::kInfinite) == win::WaitResult::Failed) return 3;
        std::ofstream(argv[3]) << getpid();
        if (command == "die") _exit(0);
        while (!fs::exists(argv[4])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mutex.Release();
        return 0;
    }
    if (command == "select" && argc == 6) {
        nv::TTranslatorSettings s = nv::TrayTranslatorSettings(std::string(argv[2]) + "/");
        s.Log = [](int level, std::string_view text) {
            if (level > 0) std::fprintf(stderr, "%d %.*s\n", level, static_cast<int>(text.size()), text.data());
        };
        const int count = std::atoi(argv[5]);
        int bad = 0;
        for (int i = 0; i < count; ++i) {
            nv::TTranslator2 t(s);
            t.Init();
            if (!t.SetLangByShortName(argv[3])) {
                ++bad;
                continue;
            }
            std::string word = t.Tr("Safe");
            if (word != argv[4]) {
                std::fprintf(stderr, "round %d: \"%s\" instead of \"%s\"\n", i, word.c_str(), argv[4]);
                ++bad;
            }
        }
        std::printf("%d bad of %d\n", bad, count);
        return bad == 0 ? 0 : 1;
    }
    return 2;
}
