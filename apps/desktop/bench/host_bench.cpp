// Figures for the two host paths whose cost grows with the user's data or
// the document: listing computer sketches (every file is read and decoded
// in full) and serving an embedded file (inflated on each request).
#include "lib/asset_catalog.h"
#include "lib/local_sketch_store.h"
#include "updater/minisign.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <unistd.h>

using namespace pm::desktop;
namespace fs = std::filesystem;

// Setup writes count sketches of document_bytes each into a fresh temporary folder. Only
// store.list() is timed, and that call reads and decodes every file.
static void BM_ListLocalSketches(benchmark::State& state) {
    auto count = static_cast<int>(state.range(0));
    auto document_bytes = static_cast<size_t>(state.range(1));
    std::string pattern = (fs::temp_directory_path() / "pm-bench-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    LocalSketchStore store(folder);
    for (int i = 0; i < count; ++i) {
        LocalSketchFile sketch;
        sketch.id = "local-bench" + std::to_string(i);
        sketch.title = "Sketch " + std::to_string(i);
        sketch.width = 1920;
        sketch.height = 1080;
        // The day part cycles through 20 values, so with 100 sketches each value is shared by five
        // files.
        sketch.updated_at = "2024-01-" + std::to_string(10 + i % 20) + "T00:00:00.000Z";
        sketch.size_bytes = document_bytes;
        // Each file also carries a 20000-character thumbnail on top of its canvas data.
        sketch.thumbnail = "data:image/png;base64," + std::string(20000, 'A');
        sketch.canvas_data = std::string(document_bytes, 'x');
        store.write(sketch);
    }
    for (auto _ : state) {
        auto listing = store.list();
        benchmark::DoNotOptimize(listing);
    }
    // Throughput counts only canvas bytes per sketch, not thumbnails or other fields.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count *
                            static_cast<int64_t>(document_bytes));
    fs::remove_all(folder);
}
// Three cases: 20 and 100 sketches of 1 MiB, then 20 sketches of 8 MiB.
BENCHMARK(BM_ListLocalSketches)
    ->Args({20, 1 << 20})
    ->Args({100, 1 << 20})
    ->Args({20, 8 << 20})
    ->Unit(benchmark::kMillisecond);

static void BM_ServeLargestEmbeddedFile(benchmark::State& state) {
    AssetCatalog catalog(embedded_asset_index(), embedded_asset_blob());
    // The start has size 0, so any asset with a positive size replaces it. Because the comparison
    // is strict, the first of several equally large assets is kept.
    EmbeddedAsset largest{"/index.html", 0, 0, 0};
    for (auto const& asset : embedded_asset_index()) {
        if (asset.size > largest.size)
            largest = asset;
    }
    state.SetLabel(std::string(largest.path));
    for (auto _ : state) {
        auto served = catalog.serve(largest.path);
        benchmark::DoNotOptimize(served);
    }
    // Throughput is measured in inflated bytes, not compressed bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(largest.size));
}
BENCHMARK(BM_ServeLargestEmbeddedFile)->Unit(benchmark::kMillisecond);

// Checking a downloaded release: hash the file (BLAKE2b-512, read from disk
// in 1 MiB blocks) and check both Ed25519 signatures, as an install does.
static void BM_VerifyRelease(benchmark::State& state) {
    auto bytes = static_cast<size_t>(state.range(0));
    std::string pattern = (fs::temp_directory_path() / "pm-bench-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    fs::path file = folder / "release.tar.gz";
    {
        std::ofstream out(file, std::ios::binary);
        // One 1 MiB block is repeated to fill the file. The final write is shortened to whatever
        // remains, so 100 MiB is exactly 100 whole blocks.
        std::string block(1u << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + 7);
        for (size_t done = 0; done < bytes; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
    if (sodium_init() < 0)
        state.SkipWithError("libsodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // A fresh key pair is made for each run, and only its public half goes into the key checked
    // below.
    crypto_sign_keypair(pk, sk);
    MinisignPublicKey key;
    std::copy(pk, pk + sizeof pk, key.key.begin());
    MinisignSignature signature;
    signature.trusted_comment = "timestamp:0\tfile:release.tar.gz\tversion:0.1.6";
    // The signature covers the file's hash. The global signature covers the signature bytes
    // followed by the trusted comment, in that order, which is what verification expects.
    auto hash = blake2b_file(file).value();
    crypto_sign_detached(signature.signature.data(), nullptr, hash.data(), hash.size(), sk);
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    crypto_sign_detached(signature.global_signature.data(), nullptr,
                         reinterpret_cast<unsigned char const*>(global.data()), global.size(), sk);
    for (auto _ : state) {
        // Each timed iteration hashes the whole file from disk again before checking the
        // signatures.
        auto verified = verify_minisign(key, signature, blake2b_file(file).value());
        if (!verified.ok())
            state.SkipWithError(verified.error_text().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    fs::remove_all(folder);
}
// The iteration count is fixed at five because each pass reads 100 MiB.
BENCHMARK(BM_VerifyRelease)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->Iterations(5);
