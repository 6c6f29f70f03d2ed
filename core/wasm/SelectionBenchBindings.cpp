// Times the selection, transform and shape scenarios inside wasm (median ms per
// frame or lift), under the native suite's names so the script can pair them.
#include "SelectionScenarios.h"

#include <algorithm>
#include <chrono>
#include <emscripten/bind.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// `reset` runs untimed after each timed `body`.
template <typename F, typename R> double medianMs(int iterations, F&& body, R&& reset) {
    // One untimed warm-up body and reset run before sampling, so first-call costs stay out of the
    // samples.
    body();
    reset();
    std::vector<double> times;
    for (int i = 0; i < iterations; ++i) {
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The reset runs after the clock has been read, so its cost is never counted.
        reset();
    }
    std::sort(times.begin(), times.end());
    // Takes the median. With an even count this is the upper of the two middle samples; for
    // example, 4 samples give index 2. iterations must be at least 1, or times is empty.
    return times[times.size() / 2];
}

// Builds the JSON object text by hand. Keys are the native benchmark names, and values are
// std::to_string milliseconds with six decimals.
std::string runSelection(int iterations) {
    using namespace pm::bench;
    auto none = [] {};
    std::string out = "{";
    auto add = [&](char const* name, double ms) {
        // out starts as "{" of size 1, so the comma goes in only before the second and later
        // entries.
        if (out.size() > 1)
            out += ',';
        out += '"' + std::string(name) + "\":" + std::to_string(ms);
    };
    {
        MarqueeFrameScenario s(MarqueeFrameScenario::Kind::Move);
        add("BM_MarqueeMove4K", medianMs(
                                    iterations, [&] { s.step(); }, none));
    }
    {
        MarqueeFrameScenario s(MarqueeFrameScenario::Kind::Scale);
        add("BM_MarqueeScale4K", medianMs(
                                     iterations, [&] { s.step(); }, none));
    }
    {
        MarqueeFrameScenario s(MarqueeFrameScenario::Kind::Rotate);
        add("BM_MarqueeRotate4K", medianMs(
                                      iterations, [&] { s.step(); }, none));
    }
    {
        // This is the only scenario with a reset: putBack runs untimed between lifts.
        LassoLiftScenario s;
        add("BM_LassoLift5000Points4K", medianMs(
                                            iterations, [&] { s.lift(); }, [&] { s.putBack(); }));
    }
    {
        StarScenario s;
        add("BM_StarShape4K", medianMs(
                                  iterations, [&] { s.draw(); }, none));
    }
    {
        StarDragScenario s;
        add("BM_StarHandleDrag4K", medianMs(
                                       iterations, [&] { s.step(); }, none));
    }
    return out + "}";
}

} // namespace

EMSCRIPTEN_BINDINGS(pennymoth_selection_bench) {
    emscripten::function("runSelection", &runSelection);
}
