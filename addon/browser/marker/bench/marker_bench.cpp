// From DocumentComplete of a results page of 100 links to the last shield inserted, in a
// real headless Chromium.
#include <benchmark/benchmark.h>

#include "addon/browser/marker/test/result_pages_fixture.h"

namespace {

void BM_MarkResultsPageOf100Links(benchmark::State& state) {
    markertest::ResultPagesBrowser browser;
    if (!browser.Started()) {
        state.SkipWithError("Chromium did not start");
        return;
    }
    mrg::PageMarker marker(markertest::RateByHost);
    int round = 0;
    for (auto _ : state) {
        const std::string url = "http://www.tarvex.example/search/many/100?round=" + std::to_string(round++);
        if (!browser.Open(url)) {
            state.SkipWithError("the page did not load");
            return;
        }
        const auto completed = browser.Events()->CompletedAt(url);
        const auto marked = std::chrono::steady_clock::now();
        mrg::MarkingReport report = marker.Mark(browser.Tab()->Document(), url, mrg::SearchEngine::Tarvex);
        const auto done = std::chrono::steady_clock::now();
        if (report.shields != 100) {
            state.SkipWithError("not every result was marked");
            break;
        }
        // The time from DocumentComplete, which includes the wait until the page is complete.
        state.SetIterationTime(std::chrono::duration<double>(done - completed).count());
        state.counters["marking_only_ms"] = std::chrono::duration<double, std::milli>(done - marked).count();
    }
}
BENCHMARK(BM_MarkResultsPageOf100Links)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
