// Registry read of an existing value, the settings path every program takes.
#include <benchmark/benchmark.h>

#include "platform/registry/hive_store.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

void BM_ReadExistingValue(benchmark::State& state) {
    nvtest::TempRoot root;
    win::RegistryKey::Create(win::Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "2");
    auto key = win::RegistryKey::Open(win::Hive::LocalMachine, "Software\\Norvane");
    for (auto _ : state) benchmark::DoNotOptimize(key->ReadString("ProtectionMode"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadExistingValue);

// The same read as a user makes it: from root's published copy, checking for a newer one.
void BM_ReadPublishedValue(benchmark::State& state) {
    nvtest::TempRoot root;
    win::RegistryKey::Create(win::Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "2");
    auto& published = win::HiveStore::ForThread(win::RegistryDir() / "HKLM.hive", win::HiveStore::Kind::Machine, false);
    int64_t key = published.Resolve({"Software", "Norvane"}).value();
    for (auto _ : state) benchmark::DoNotOptimize(published.ReadValue(key, "ProtectionMode"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPublishedValue);

// A committed, crash-safe write by root, as a settings change makes it.
void BM_WriteValue(benchmark::State& state) {
    nvtest::TempRoot root;
    auto key = win::RegistryKey::Create(win::Hive::LocalMachine, "Software\\Norvane");
    uint32_t n = 0;
    for (auto _ : state) key.WriteDword("Counter", ++n);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteValue);

void BM_OpenAndReadValue(benchmark::State& state) {
    nvtest::TempRoot root;
    win::RegistryKey::Create(win::Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "2");
    for (auto _ : state) {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, "Software\\Norvane");
        benchmark::DoNotOptimize(key->ReadString("ProtectionMode"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenAndReadValue);

}  // namespace
