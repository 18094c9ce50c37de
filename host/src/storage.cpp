/*
 * Writes and reads nested, length-prefixed chunks held in a byte vector. The saving side appends a
 * header when a chunk begins and patches in its length when it ends, so begin and end calls must
 * pair up and nest. The loading side keeps a stack of open chunks, and the innermost one bounds
 * both reads and child chunks. After loading, registered callbacks run in priority order and are
 * deleted.
 */
#include "host/storage.h"

#include <algorithm>
#include <cstring>

namespace {

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12. The vector must
// already be large enough, since nothing is grown here.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v & 0xff);
  b[at + 1] = uint8_t(v >> 8);
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t((v >> (8 * i)) & 0xff);
}
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so a high byte of 0x80 or more never reaches the sign bit
// of an int.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ISave

void ISave::BeginChunk(USHORT id) {
  // A chunk opened inside another makes the outer one a container.
  if (!open_.empty()) {
    size_t parent = open_.back();
    // While a chunk is open its length field holds nothing but the container bit, which EndChunk
    // reads back before adding the size.
    uint32_t len = GetU32(&bytes_[parent + 2]);
    PutU32(bytes_, parent + 2, len | CHUNK_CONTAINER_BIT);
  }
  size_t at = bytes_.size();
  bytes_.resize(at + CHUNK_HEADER_SIZE);
  PutU16(bytes_, at, id);
  PutU32(bytes_, at + 2, 0);
  open_.push_back(at);
}

void ISave::EndChunk() {
  assert1(!open_.empty());
  if (open_.empty()) return;
  size_t at = open_.back();
  open_.pop_back();
  uint32_t flags = GetU32(&bytes_[at + 2]) & CHUNK_CONTAINER_BIT;
  // The top bit of the length is the container mark, so a chunk holds less than 2 GiB.
  const size_t size = bytes_.size() - at;
  assert1(size < CHUNK_CONTAINER_BIT);
  // The stored length counts the header too: a 4-byte payload gives CHUNK_HEADER_SIZE + 4.
  PutU32(bytes_, at + 2, uint32_t(size) | flags);
}

IOResult ISave::Write(const void* buf, ULONG nbytes, ULONG* nwrit) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  bytes_.insert(bytes_.end(), p, p + nbytes);
  if (nwrit) *nwrit = nbytes;
  return IO_OK;
}

// Null is written as an empty string, a single zero byte. The terminator goes out as well because
// ReadCString searches for it.
IOResult ISave::WriteCString(const char* s) {
  if (!s) s = "";
  return Write(s, ULONG(std::strlen(s) + 1));
}

// ---------------------------------------------------------------------------------------------
// ILoad

ILoad::ILoad(std::vector<uint8_t> bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name)) {}

ILoad::ILoad(const uint8_t* data, size_t size, std::string name)
    : bytes_(data, data + size), name_(std::move(name)) {}

// Callbacks that were registered but not run are still owned here.
ILoad::~ILoad() {
  for (PostLoadCallback* cb : postLoad_) delete cb;
}

IOResult ILoad::Fail(const std::string& what) {
  error_ = name_ + ": " + what + " at offset " + std::to_string(pos_);
  refused_ = false;
  return IO_ERROR;
}

// Unlike Fail, this sets refused_ and leaves the offset out of the message, so the two kinds of
// error can be told apart.
IOResult ILoad::Refuse(const std::string& what) {
  error_ = name_ + ": " + what;
  refused_ = true;
  return IO_ERROR;
}

IOResult ILoad::OpenChunk() {
  // The level ends at the open chunk's end (or the stream's end at the top level). A chunk may
  // only be opened inside a container chunk.
  size_t end = open_.empty() ? bytes_.size() : open_.back().end;
  if (!open_.empty() && !open_.back().container) return IO_END;
  if (pos_ >= end) return IO_END;
  if (end - pos_ < CHUNK_HEADER_SIZE) return Fail("truncated chunk header");
  uint16_t id = GetU16(&bytes_[pos_]);
  uint32_t raw = GetU32(&bytes_[pos_ + 2]);
  bool container = (raw & CHUNK_CONTAINER_BIT) != 0;
  uint32_t len = raw & ~CHUNK_CONTAINER_BIT;
  if (len < CHUNK_HEADER_SIZE)
    return Fail("chunk " + std::to_string(id) + " has a length below its header");
  // Comparing with the bytes left, instead of adding len to pos_ first, cannot overflow.
  if (len > end - pos_)
    return Fail("chunk " + std::to_string(id) + " of " + std::to_string(len) +
                " bytes runs past the end of its parent (" + std::to_string(end - pos_) + " left)");
  open_.push_back(Open{pos_, pos_ + len, id, container});
  pos_ += CHUNK_HEADER_SIZE;
  return IO_OK;
}

IOResult ILoad::CloseChunk() {
  if (open_.empty()) return Fail("no chunk open");
  // Jumps to the recorded end however much was read, so a reader may skip contents it does not
  // use.
  pos_ = open_.back().end;
  open_.pop_back();
  return IO_OK;
}

USHORT ILoad::CurChunkID() const { return open_.empty() ? 0 : open_.back().id; }

ULONG ILoad::CurChunkLength() const {
  return open_.empty() ? 0 : ULONG(open_.back().end - open_.back().start - CHUNK_HEADER_SIZE);
}

bool ILoad::CurChunkIsContainer() const { return !open_.empty() && open_.back().container; }

ULONG ILoad::BytesLeftInChunk() const {
  size_t end = open_.empty() ? bytes_.size() : open_.back().end;
  return pos_ < end ? ULONG(end - pos_) : 0;
}

// All or nothing: a request beyond the open chunk copies no bytes and leaves pos_ where it was.
IOResult ILoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
  ULONG left = BytesLeftInChunk();
  if (nbytes > left) {
    if (nread) *nread = 0;
    return Fail("read of " + std::to_string(nbytes) + " bytes with " + std::to_string(left) +
                " left in chunk " + std::to_string(CurChunkID()));
  }
  // With nothing to read, pos_ may equal the vector's size, where indexing would be out of range.
  if (nbytes) std::memcpy(buf, &bytes_[pos_], nbytes);
  pos_ += nbytes;
  if (nread) *nread = nbytes;
  return IO_OK;
}

IOResult ILoad::ReadCString(std::string& s) {
  size_t end = pos_ + BytesLeftInChunk();
  size_t z = pos_;
  while (z < end && bytes_[z] != 0) ++z;
  // The search stops at the chunk's end, so a missing terminator cannot pull in bytes of the next
  // chunk.
  if (z >= end) return Fail("unterminated string");
  s.assign(reinterpret_cast<const char*>(&bytes_[pos_]), z - pos_);
  pos_ = z + 1;
  return IO_OK;
}

// Takes ownership, so a pointer must be registered only once. Null is ignored.
void ILoad::RegisterPostLoadCallback(PostLoadCallback* cb) {
  if (cb) postLoad_.push_back(cb);
}

void ILoad::RunPostLoadCallbacks() {
  // Callbacks may register further callbacks; run until none are left, lowest priority first,
  // in registration order within a priority.
  while (!postLoad_.empty()) {
    std::vector<PostLoadCallback*> batch;
    // Swapping the list out keeps the loop valid while callbacks register more. Late arrivals wait
    // for the next batch, even with a lower priority.
    batch.swap(postLoad_);
    std::stable_sort(batch.begin(), batch.end(), [](PostLoadCallback* a, PostLoadCallback* b) {
      return a->Priority() < b->Priority();
    });
    for (PostLoadCallback* cb : batch) {
      cb->proc(this);
      delete cb;
    }
  }
}
