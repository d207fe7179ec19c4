/*
 * Keeps whether TWide may run in one relaxed atomic flag, first set from the processor's features;
 * SetWideScans can turn it back on only where those features allow.
 */
#include "ByteScan.h"

#include <atomic>

namespace ByteScan {

namespace {

bool ProcessorHasWideScans()
{
#if HAS_WIDE_SCANS
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}

std::atomic<bool> Wide{ProcessorHasWideScans()};

} // namespace

bool WideScans()
{
    return Wide.load(std::memory_order_relaxed);
}

void SetWideScans(bool On)
{
    Wide.store(On && ProcessorHasWideScans(), std::memory_order_relaxed);
}

} // namespace ByteScan
