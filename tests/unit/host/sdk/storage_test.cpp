/*
 * Round-trips chunk streams through ISave and ILoad and pins down their byte layout, error texts
 * and post-load order. Trees of Node values are written depth first, read back by a recursive
 * reader and compared field by field. A further test alters a small valid stream and expects both
 * IO_ERROR and the exact message with its offset. Writing and reading nest the same way: a chunk
 * is closed before its parent's next child is opened.
 */
#include "host/storage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A tree of chunks: an id, a payload or children.
struct Node {
  USHORT id;
  std::vector<uint8_t> payload;
  std::vector<Node> children;
};

// A node should carry a payload or children, not both: the payload goes out first, and Read would
// take its bytes for the header of the first sub-chunk.
void Write(ISave& s, const Node& n) {
  s.BeginChunk(n.id);
  if (!n.payload.empty()) s.Write(n.payload.data(), ULONG(n.payload.size()));
  for (const Node& c : n.children) Write(s, c);
  s.EndChunk();
}

// Reads one level back into nodes (recursing into containers).
IOResult Read(ILoad& l, std::vector<Node>& out) {
  IOResult res;
  while ((res = l.OpenChunk()) == IO_OK) {
    Node n{l.CurChunkID(), {}, {}};
    if (l.CurChunkIsContainer()) {
      // An empty node compares equal whichever branch it takes, because both leave payload and
      // children empty.
      res = Read(l, n.children);
    } else {
      n.payload.resize(l.CurChunkLength());
      res = l.Read(n.payload.data(), ULONG(n.payload.size()));
    }
    // The node is stored before the result is checked, so after a failure out still holds what was
    // read up to that point.
    out.push_back(std::move(n));
    if (res != IO_OK) return res;
    if ((res = l.CloseChunk()) != IO_OK) return res;
  }
  // IO_END only says that this level has no more chunks. Turning it into IO_OK lets the calling
  // level go on to close its container.
  return res == IO_END ? IO_OK : res;
}

bool Same(const std::vector<Node>& a, const std::vector<Node>& b) {
  // Equal sizes are a precondition of the loop, which indexes b by a's length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].payload != b[i].payload || !Same(a[i].children, b[i].children))
      return false;
  return true;
}

std::vector<uint8_t> Bytes(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  // Index and seed both enter the pattern, so shifted or swapped payloads show up: seed 1 gives 7,
  // 138, 13, 144.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + size_t(seed) * 7) & 0xff);
  return v;
}

TEST(ChunkStorage, TreesRoundTrip) {
  std::vector<Node> many;
  // Payload lengths cycle through 0 to 6, which mixes empty leaves in among the filled ones.
  for (int i = 0; i < 5000; ++i) many.push_back(Node{USHORT(i), Bytes(size_t(i % 7), i), {}});
  // The large case has 3,145,728 payload bytes, more than 16 bits can count, under the highest id
  // a USHORT can hold.
  const std::vector<std::vector<Node>> cases = {
      {},                                                              // nothing at all
      {Node{0x10, {}, {}}},                                            // one empty chunk
      {Node{0x5000, Bytes(4, 1), {}}, Node{0x5004, Bytes(4, 2), {}}},  // siblings
      {Node{1,
            {},
            {Node{2, {}, {Node{3, Bytes(9, 3), {}}, Node{4, {}, {}}}}, Node{5, Bytes(1, 4), {}}}}},
      {Node{0xffff, Bytes(3 << 20, 5), {}}},  // large
      {Node{7, {}, many}},                    // many
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    ISave s;
    for (const Node& n : cases[c]) Write(s, n);
    EXPECT_EQ(s.OpenChunkDepth(), 0) << "case " << c;
    ILoad l(s.Bytes(), "case");
    std::vector<Node> back;
    ASSERT_EQ(Read(l, back), IO_OK) << "case " << c << ": " << l.Error();
    EXPECT_TRUE(Same(back, cases[c])) << "case " << c;
    // Ending exactly at the stream's size shows that no bytes were left unread.
    EXPECT_EQ(l.Offset(), s.Bytes().size()) << "case " << c;
  }
}

TEST(ChunkStorage, HeaderLayoutIsIdThenLengthWithTheContainerBit) {
  ISave s;
  s.BeginChunk(0x1234);
  s.BeginChunk(0x0001);
  s.WriteValue(uint8_t(0xab));
  s.EndChunk();
  s.EndChunk();
  // Ids and lengths are stored low byte first, and a length includes its own six header bytes. The
  // container flag is the top bit of the 32-bit length, so the outer length reads as 0x8000000D
  // until that bit is masked off.
  const std::vector<uint8_t> expected = {0x34, 0x12, 13, 0, 0, 0x80,  // container, 6 + 7 bytes
                                         0x01, 0x00, 7,  0, 0, 0,     // leaf, 6 + 1 bytes
                                         0xab};
  EXPECT_EQ(s.Bytes(), expected);
}

TEST(ChunkStorage, ValuesStringsAndSkippedChunks) {
  ISave s;
  s.BeginChunk(1);
  s.WriteValue(int32_t(-5));
  s.WriteCString("Veltra");
  s.WriteValue(3.5f);
  s.EndChunk();
  s.BeginChunk(2);
  s.WriteValue(uint64_t(99));
  s.EndChunk();
  ILoad l(s.Bytes());
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  int32_t i = 0;
  std::string str;
  float f = 0;
  // Values must be read in the order they were written, since the payload holds only their raw
  // bytes and no types.
  EXPECT_EQ(l.ReadValue(i), IO_OK);
  EXPECT_EQ(l.ReadCString(str), IO_OK);
  EXPECT_EQ(l.ReadValue(f), IO_OK);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(str, "Veltra");
  EXPECT_EQ(f, 3.5f);
  // The payload is 4 + 7 + 4 = 15 bytes, the string's terminator included, and the three reads use
  // it up.
  EXPECT_EQ(l.BytesLeftInChunk(), 0u);
  EXPECT_EQ(l.OpenChunk(), IO_END) << "a leaf chunk has no sub-chunks";
  EXPECT_EQ(l.CloseChunk(), IO_OK);
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  EXPECT_EQ(l.CurChunkID(), 2);
  EXPECT_EQ(l.CloseChunk(), IO_OK);  // unread payload is skipped
  EXPECT_EQ(l.OpenChunk(), IO_END);
  EXPECT_TRUE(l.Error().empty());
}

// A valid stream: a container (id 1) holding a leaf (id 2, 8 bytes) and a string leaf (id 3).
std::vector<uint8_t> ValidStream() {
  ISave s;
  s.BeginChunk(1);
  s.BeginChunk(2);
  s.WriteValue(uint64_t(0x0102030405060708ull));
  s.EndChunk();
  s.BeginChunk(3);
  s.WriteCString("abc");
  s.EndChunk();
  s.EndChunk();
  return s.Bytes();  // 6 + (6 + 8) + (6 + 4) = 30 bytes
}

TEST(ChunkStorage, DamagedStreamsAreReportedWithTheirOffset) {
  // Headers start at offsets 0, 6 and 20, payloads at 12 and 26. Byte 8 is therefore the low
  // length byte of chunk 2, and byte 29 the terminator of "abc".
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    // How far the reader goes: 0 = read the whole tree, 1 = read 9 bytes from chunk 2.
    int readMode;
    const char* error;
  } cases[] = {
      {"truncated header", [](auto& b) { b.resize(4); }, 0,
       "file.max: truncated chunk header at offset 0"},
      {"truncated payload", [](auto& b) { b.resize(20); }, 0,
       "file.max: chunk 1 of 30 bytes runs past the end of its parent (20 left) at offset 0"},
      {"length below header", [](auto& b) { b[8] = 3; }, 0,
       "file.max: chunk 2 has a length below its header at offset 6"},
      {"child longer than parent", [](auto& b) { b[8] = 40; }, 0,
       "file.max: chunk 2 of 40 bytes runs past the end of its parent (24 left) at offset 6"},
      {"read past the chunk", [](auto&) {}, 1,
       "file.max: read of 9 bytes with 8 left in chunk 2 at offset 12"},
      {"unterminated string", [](auto& b) { b[29] = 'x'; }, 0,
       "file.max: unterminated string at offset 26"},
      {"trailing garbage", [](auto& b) { b.push_back(0x42); }, 0,
       "file.max: truncated chunk header at offset 30"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ValidStream();
    c.damage(bytes);
    ILoad l(bytes, "file.max");
    IOResult res;
    if (c.readMode == 0) {
      // Read the tree the way its writer would: strings in chunk 3, raw bytes elsewhere.
      std::function<IOResult()> level = [&]() -> IOResult {
        IOResult r;
        while ((r = l.OpenChunk()) == IO_OK) {
          if (l.CurChunkIsContainer()) {
            r = level();
          } else if (l.CurChunkID() == 3) {
            // Reading chunk 3 as a string brings the terminator check into play; elsewhere the
            // bytes are taken as they come.
            std::string s;
            r = l.ReadCString(s);
          } else {
            std::vector<uint8_t> p(l.CurChunkLength());
            r = l.Read(p.data(), ULONG(p.size()));
          }
          if (r != IO_OK) return r;
          if ((r = l.CloseChunk()) != IO_OK) return r;
        }
        return r == IO_END ? IO_OK : r;
      };
      res = level();
    } else {
      // The two opens go down into chunk 1 and then chunk 2, whose 8 payload bytes are one short
      // of the request.
      l.OpenChunk();
      l.OpenChunk();
      uint8_t buf[9];
      res = l.Read(buf, 9);
    }
    EXPECT_EQ(res, IO_ERROR) << c.what;
    EXPECT_EQ(l.Error(), c.error) << c.what;
  }
}

class OrderedStep : public PostLoadCallback {
 public:
  OrderedStep(std::vector<int>& log, int id, int priority, ILoad* chain = nullptr)
      : log_(log), id_(id), priority_(priority), chain_(chain) {}
  void proc(ILoad* iload) override {
    log_.push_back(id_);
    // chain_ serves only as a flag; the new step is registered with the loader passed to proc,
    // while the callbacks are already running.
    if (chain_) iload->RegisterPostLoadCallback(new OrderedStep(log_, id_ * 10, 0));
  }
  int Priority() override { return priority_; }

 private:
  // Held by reference, so the vector must outlive the steps; the test declares it before the
  // loader.
  std::vector<int>& log_;
  int id_, priority_;
  ILoad* chain_;
};

TEST(ChunkStorage, PostLoadStepsRunByPriorityThenInOrder) {
  std::vector<int> log;
  ILoad l(std::vector<uint8_t>{});
  l.RegisterPostLoadCallback(new OrderedStep(log, 1, 5));
  l.RegisterPostLoadCallback(new OrderedStep(log, 2, 0, &l));  // registers step 20
  l.RegisterPostLoadCallback(new OrderedStep(log, 3, 5));
  l.RegisterPostLoadCallback(new OrderedStep(log, 4, 0));
  l.RunPostLoadCallbacks();
  // Lower priorities run first and ties keep their registration order. Step 20 also has priority 0
  // but comes after the 5s, because it was added once the first batch had started.
  EXPECT_EQ(log, (std::vector<int>{2, 4, 1, 3, 20}));
  l.RunPostLoadCallbacks();  // each runs once
  EXPECT_EQ(log.size(), 5u);
}

}  // namespace
