#pragma once

namespace pm::raster {

// Which row kernels the dab and span code runs. Natively the AVX2 (or SSE2) rows are
// chosen by the CPU; the wasm build always runs the portable rows. Tests and benchmarks
// switch a native process to the portable rows to check and time what the app runs.
enum class RowKernels { Best, Portable };

void setRowKernels(RowKernels kernels);
RowKernels rowKernels();

inline bool portableRows() {
#if defined(__x86_64__)
    return rowKernels() == RowKernels::Portable;
#else
    return true;
#endif
}

} // namespace pm::raster
