// The coverage buffer's fragment pools: a fragment handed out again (after a release within the
// line, or after the line's reset) carries nothing of its earlier use, and the blocks of one
// line serve the next.
#include <gtest/gtest.h>

#include <vector>

#include "sampling/coverage_buffer_renderer.h"
#include "sampling/coverage_fragment.h"

namespace veltra {
namespace {

// Gives f the state a fragment has after its pixel was resolved and shaded.
void Dirty(Fragment& f, Fragment* next) {
  f.flags = FRAGMENT_TRANSPARENT;
  f.mask[0] = f.mask[1] = 0xffffffffu;
  f.count = 64;
  f.next = next;
  f.face = 7;
  f.nearT = 1.0f;
  f.farT = 2.0f;
  f.narrowed = 1;
  f.known[0] = f.known[1] = 0xffffffffu;
  for (float& d : f.distance) d = 3.0f;
  f.shaded = FRAGMENT_SHADED;
  f.shadeColour = AColor(1, 1, 1, 1);
  f.atmosphereFree = 1;
}

void ExpectFresh(const Fragment& f) {
  EXPECT_EQ(f.flags, 0u);
  EXPECT_EQ(f.mask[0] | f.mask[1], 0u);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.next, nullptr);
  EXPECT_EQ(f.instance, nullptr);
  EXPECT_EQ(f.narrowed, 0);
  // No sample distance counts as known: a stale one would decide visibility.
  EXPECT_EQ(f.known[0] | f.known[1], 0u);
  EXPECT_EQ(f.shaded, FRAGMENT_NOT_SHADED);
  EXPECT_EQ(f.atmosphereFree, 0);
  EXPECT_EQ(f.shadeColour.r, 0.0f);
}

TEST(FragmentPool, AFragmentTakenAgainStartsFreshAndTheBlocksServeTheNextLine) {
  FragmentPool pool;
  constexpr int WIDTH = 9, COUNT = 200;  // several 16 KB blocks
  pool.reset(WIDTH);
  std::vector<Fragment*> taken;
  for (int k = 0; k < COUNT; ++k) {
    Fragment* f = pool.take();
    ExpectFresh(*f);
    Dirty(*f, taken.empty() ? nullptr : taken.back());
    taken.push_back(f);
  }
  pool.heads[3] = taken[0];
  pool.firstTouched = 3;
  pool.lastTouched = 3;

  // Released within the line: the same storage comes back, fresh.
  Fragment* released = taken[5];
  pool.release(released);
  Fragment* again = pool.take();
  EXPECT_EQ(again, released);
  ExpectFresh(*again);

  // The next line: heads emptied, the touched range reset, every fragment fresh again, and no
  // block more than the first line needed.
  pool.reset(WIDTH);
  ASSERT_EQ(pool.heads.size(), size_t(WIDTH));
  for (Fragment* h : pool.heads) EXPECT_EQ(h, nullptr);
  EXPECT_EQ(pool.firstTouched, 65535);
  EXPECT_EQ(pool.lastTouched, -1);
  for (int k = 0; k < COUNT; ++k) {
    Fragment* f = pool.take();
    EXPECT_EQ(f, taken[size_t(k)]) << "fragment " << k;
    ExpectFresh(*f);
  }
  const long long bytes = pool.freeBlocks();
  EXPECT_GT(bytes, 0);
  EXPECT_LE(bytes, (long long)(COUNT * sizeof(Fragment)) + (long long)COVERAGE_POOL_BLOCK);
}

}  // namespace
}  // namespace veltra
