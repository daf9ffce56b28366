// Scoring speed of the shipped classifier over page texts (bytes per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "addon/engine/classifier/web_filter.h"

namespace {

const mrg::TWebFilter& Filter() {
    static mrg::TWebFilter filter = [] {
        mrg::TWebFilter f;
        if (!f.Load(NV_WFILTER_DAT)) std::fprintf(stderr, "cannot load %s\n", NV_WFILTER_DAT);
        return f;
    }();
    return filter;
}

// A page text of about the given size: licence prose with a few adult words mixed in,
// repeated; falls back to a built-in paragraph where the licence text is absent.
std::string PageText(size_t size) {
    std::ifstream in("/usr/share/common-licenses/GPL-3", std::ios::binary);
    std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (base.empty()) base = "The city council voted on Tuesday to approve the budget for buses and trams. ";
    base += " free porn videos hardcore nude webcam girls ";
    std::string text;
    while (text.size() < size) text += base;
    text.resize(size);
    return text;
}

void BM_WebFilterCheck(benchmark::State& state) {
    const auto& filter = Filter();
    std::string text = PageText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(filter.Check(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WebFilterCheck)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
