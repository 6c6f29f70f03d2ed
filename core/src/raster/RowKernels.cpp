/*
 * Holds the process-wide row kernel choice, which starts at Best until setRowKernels changes it;
 * rowKernels reads it back.
 */
#include "raster/RowKernels.h"

#include <atomic>

namespace pm::raster {

namespace {
std::atomic<RowKernels> g_kernels{RowKernels::Best};
} // namespace

void setRowKernels(RowKernels kernels) {
    // Relaxed order publishes only this value and orders no other memory around it.
    g_kernels.store(kernels, std::memory_order_relaxed);
}

RowKernels rowKernels() {
    return g_kernels.load(std::memory_order_relaxed);
}

} // namespace pm::raster
