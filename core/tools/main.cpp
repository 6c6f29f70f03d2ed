// pm_replay: draws a JSON stroke script with the paint core and writes PNG files.
#include "Png.h"
#include "ScriptReplay.h"
#include "raster/RowKernels.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

// Wraps a raster as the view writePng takes, with the raster's stride as the row step.
pm::raster::ConstBitmapView viewOf(const pm::Raster& r) {
    return {r.data(), r.width(), r.height(), static_cast<int>(r.stride())};
}

int usage() {
    std::cerr << "usage: pm_replay SCRIPT.json OUT.png [--layers DIR]\n"
                 "       pm_replay SCRIPT.json --digest [--portable-rows]\n"
                 "  OUT.png gets the sketch flattened over white; --layers also writes\n"
                 "  DIR/<layer id>.png for every layer. --digest prints a fingerprint of\n"
                 "  the flatten and every layer instead; --portable-rows draws with the\n"
                 "  rows the wasm build runs.\n";
    // Exit code 2 marks bad arguments, apart from the 1 returned for a failed run.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Digest mode takes exactly 3 arguments, or 4 ending in --portable-rows; image mode takes 3,
    // or 5 with --layers DIR.
    bool digest = argc >= 3 && std::string(argv[2]) == "--digest";
    if (digest) {
        // Set before the replay so that the whole script draws with the portable rows.
        if (argc == 4 && std::string(argv[3]) == "--portable-rows")
            pm::raster::setRowKernels(pm::raster::RowKernels::Portable);
        else if (argc != 3)
            return usage();
    } else if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--layers")) {
        return usage();
    }
    try {
        std::ifstream in(argv[1]);
        if (!in)
            throw std::runtime_error(std::string("cannot open ") + argv[1]);
        auto script = nlohmann::json::parse(in);
        auto core = pm::cli::replayScript(script);
        if (digest) {
            std::cout << pm::cli::pixelDigest(*core) << "\n";
            // Digest mode prints and stops without writing any PNG.
            return 0;
        }
        pm::cli::writePng(argv[2], viewOf(core->compositeCanvas()));
        // Only image mode reaches here, so argc 5 means --layers; each file is named by layer id,
        // and a missing directory makes writePng throw.
        if (argc == 5)
            for (const auto& layer : core->layers())
                pm::cli::writePng(std::string(argv[4]) + "/" + layer.meta.id + ".png", viewOf(*layer.canvas));
    } catch (const std::exception& e) {
        // Every failure, from opening the script to writing a layer, ends here with exit code 1.
        std::cerr << "pm_replay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
