// Lookups through TTranslator2 with a loaded pack of 3000 texts: a translated text, an
// untranslated one, and a keyed one.
#include <benchmark/benchmark.h>

#include "common/translator/test/pack_builder.h"
#include "common/translator/translator.h"
#include "testing/temp_root.h"

namespace {

// Writes a German pack with 3000 texts and a "Form" section, builds a translator with logging
// switched off, and selects German. The benchmarks below then time only the lookups.
struct Fixture {
    nvtest::TempRoot root;
    std::unique_ptr<nv::TTranslator2> translator;
    Fixture() {
        std::vector<std::pair<std::string, std::string>> texts;
        for (int i = 0; i < 3000; ++i) texts.emplace_back("Text number " + std::to_string(i), "Text Nummer " + std::to_string(i));
        trtest::WritePack(root.path() / "Languages" / "NV1_DE.cab", trtest::InfoIni("de", "Deutsch", "1.0.0.1"),
                          trtest::LanguageIni(texts, {{"Form", {{"Label_Caption", "Beschriftung"}}}}));
        auto s = nv::TrayTranslatorSettings(root.path().string() + "/");
        // The empty sink keeps logging out of the timings.
        s.Log = [](int, std::string_view) {};
        translator = std::make_unique<nv::TTranslator2>(s);
        translator->Init();
        translator->SetLangByShortName("de");
    }
};

// The function-local static builds the fixture once, on first use, and every benchmark shares it.
Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_TranslateFound(benchmark::State& state) {
    auto& t = *Shared().translator;
    std::string out;
    // DoNotOptimize keeps the result of each call, so the lookup cannot be optimized away.
    for (auto _ : state) benchmark::DoNotOptimize(t.Translate("Text number 1234", "", &out));
}
BENCHMARK(BM_TranslateFound);

void BM_TranslateMissing(benchmark::State& state) {
    auto& t = *Shared().translator;
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(t.Translate("A text without a translation", "", &out));
}
BENCHMARK(BM_TranslateMissing);

void BM_TranslateKeyed(benchmark::State& state) {
    auto& t = *Shared().translator;
    std::string out;
    // The key names the "Form" section's "Label_Caption" line that the fixture wrote into the
    // pack.
    for (auto _ : state) benchmark::DoNotOptimize(t.Translate("Label", "Form.Label_Caption", &out));
}
BENCHMARK(BM_TranslateKeyed);

}  // namespace
