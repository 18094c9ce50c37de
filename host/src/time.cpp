/*
 * Keeps one atomic ticks-per-frame value; setting zero or less restores 160.
 */
#include "host/time.h"

#include <atomic>

namespace {
std::atomic<int> g_ticksPerFrame{160};
}

int GetTicksPerFrame() { return g_ticksPerFrame; }
void SetTicksPerFrame(int ticks) { g_ticksPerFrame = ticks > 0 ? ticks : 160; }
