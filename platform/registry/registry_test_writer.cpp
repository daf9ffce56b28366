// Test helper: writes values "v0", "v1", ... under HKLM\Software\WriterTest\<tag> and prints
// each number after its write returned, so a test can kill it mid-way and check that every
// reported write survived. usage: registry_test_writer TAG COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string tag = argv[1];
    int count = std::atoi(argv[2]);
    auto key = win::RegistryKey::Create(win::Hive::LocalMachine, "Software\\WriterTest\\" + tag);
    for (int i = 0; i < count; ++i) {
        key.WriteDword("v" + std::to_string(i), static_cast<uint32_t>(i));
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
    return 0;
}
