#include "Png.h"
#include "ScriptReplay.h"
#include "raster/RowKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

using namespace pm;

namespace {

nlohmann::json script(const std::string& name) {
    std::ifstream in(std::string(PM_REPLAY_SCRIPTS) + "/" + name + ".json");
    return nlohmann::json::parse(in);
}

// What a picture of a stroke looks like in a few numbers: how much of the layer is
// painted, how opaque and what colour the paint is on average, and how much the alpha
// varies inside the stroke (grain shows up there).
struct Stats {
    double coverage{0};
    double meanAlpha{0};
    double meanBlue{0};
    double alphaSpread{0};
};

Stats statsOf(const Raster& r) {
    double painted = 0, alpha = 0, alphaSq = 0, blue = 0;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const uint8_t* p = r.pixel(x, y);
            if (p[3] == 0)
                continue;
            painted += 1;
            alpha += p[3];
            alphaSq += p[3] * p[3];
            blue += p[2] * p[3] / 255.0;
        }
    Stats s;
    s.coverage = painted / (r.width() * r.height());
    s.meanAlpha = alpha / painted;
    s.meanBlue = blue / alpha * 255;
    s.alphaSpread = std::sqrt(alphaSq / painted - s.meanAlpha * s.meanAlpha);
    return s;
}

} // namespace

TEST(ReplayGolden, EachStrategyPaintsItsLook) {
    // Measured from reviewed renders of these scripts; the tolerances leave room for
    // kernel tuning but not for a lost taper, missing grain, a wrong colour or gaps.
    struct Case {
        const char* name;
        Stats expected;
    } cases[] = {
        // The grain is the canvas's (movement 100): its mean tone under the run follows
        // where the run lies on the canvas, not the run's own middle point.
        {"grain-path", {0.1704, 233.79, 116.42, 33.90}},
        {"taper-mask", {0.1395, 152.89, 140.00, 25.56}},
        {"continuous-path", {0.3344, 174.60, 140.00, 95.79}},
        {"dabs", {0.5169, 139.69, 140.00, 99.53}},
    };
    for (const auto& c : cases) {
        auto core = cli::replayScript(script(c.name));
        Stats s = statsOf(*core->layerPixels("ink"));
        EXPECT_NEAR(s.coverage, c.expected.coverage, c.expected.coverage * 0.05) << c.name;
        EXPECT_NEAR(s.meanAlpha, c.expected.meanAlpha, 6) << c.name;
        EXPECT_NEAR(s.meanBlue, c.expected.meanBlue, 6) << c.name;
        EXPECT_NEAR(s.alphaSpread, c.expected.alphaSpread, 6) << c.name;
    }
}

TEST(ReplayGolden, SameScriptGivesIdenticalBytes) {
    for (const char* name : {"grain-path", "dabs", "strategies"}) {
        auto first = cli::replayScript(script(name));
        auto second = cli::replayScript(script(name));
        for (const auto& layer : first->layers())
            EXPECT_TRUE(
                std::ranges::equal(layer.canvas->bytes(), second->layerPixels(layer.meta.id)->bytes()))
                << name << " " << layer.meta.id;
    }
}

TEST(ReplayGolden, PngRoundTripAndScriptErrors) {
    auto core = cli::replayScript(script("strategies"));
    const Raster& flat = core->compositeCanvas();
    std::string path = ::testing::TempDir() + "replay-roundtrip.png";
    cli::writePng(path, {flat.data(), flat.width(), flat.height(), static_cast<int>(flat.stride())});
    raster::Bitmap back = cli::readPng(path);
    ASSERT_EQ(back.width(), flat.width());
    EXPECT_TRUE(std::ranges::equal(back.pixels(), flat.bytes()));
    std::remove(path.c_str());
    // The fill inside the mirrored outline on the background stayed inside it.
    EXPECT_EQ(flat.pixel(70, 260)[2], 40);
    EXPECT_EQ(flat.pixel(330, 260)[2], 255);

    EXPECT_THROW(cli::replayScript({{"width", 0}, {"height", 10}}), std::runtime_error);
    nlohmann::json missingLayer{
        {"width", 10}, {"height", 10}, {"steps", {{{"layer", "nope"}, {"points", {{1, 1}}}}}}};
    EXPECT_THROW(cli::replayScript(missingLayer), std::runtime_error);
}

// The wasm build runs the portable rows; natively the CPU's vector rows run. Every
// replay script must come out the same, byte for byte, from both.
TEST(ReplayRows, PortableRowsDrawTheNativeRowsPixels) {
    for (const char* name : {"strategies", "dabs", "continuous-path", "grain-path", "taper-mask"}) {
        auto s = script(name);
        raster::setRowKernels(raster::RowKernels::Best);
        auto best = cli::replayScript(s);
        raster::setRowKernels(raster::RowKernels::Portable);
        auto portable = cli::replayScript(s);
        raster::setRowKernels(raster::RowKernels::Best);
        EXPECT_EQ(cli::pixelDigest(*portable), cli::pixelDigest(*best)) << name;
    }
}
