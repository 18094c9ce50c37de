// The host's chunked storage: a writer (ISave) and a reader (ILoad) of nested chunks.
//
// A chunk is a 6-byte header followed by its payload: a 16-bit id and a 32-bit length that
// counts the header and the payload (little-endian). The top bit of the length marks a chunk
// whose payload is a sequence of sub-chunks. Objects write their own data in their Save and read
// it back in Load; the host writes the scene's object table and references around them.
//
// The reader never reads outside the stream: a header that does not fit, a length that runs past
// its parent, or a read past the end of the open chunk is reported as IO_ERROR with the offset
// of the problem in Error().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/geom.h"

using IOResult = int;
constexpr IOResult IO_OK = 0;
constexpr IOResult IO_END = 1;    // no chunk left at this level
constexpr IOResult IO_ERROR = 2;  // damaged or truncated stream

constexpr uint32_t CHUNK_CONTAINER_BIT = 0x80000000u;
constexpr uint32_t CHUNK_HEADER_SIZE = 6;

class ISave {
 public:
  // Opens a chunk; chunks nest. The length is patched in by EndChunk.
  void BeginChunk(USHORT id);
  void EndChunk();
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit = nullptr);
  // Writes a string with its terminating NUL.
  IOResult WriteCString(const char* s);
  template <typename T>
  IOResult WriteValue(const T& v) {
    return Write(&v, sizeof(T));
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  int OpenChunkDepth() const { return int(open_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;  // offsets of the open chunks' headers
};

class ILoad;

// A step that runs after every object of a scene has been loaded and its references resolved.
class PostLoadCallback {
 public:
  virtual ~PostLoadCallback() = default;
  virtual void proc(ILoad* iload) = 0;
  // Callbacks with a higher priority run later (parameter-block converters run first).
  virtual int Priority() { return 5; }
};

class ILoad {
 public:
  // Reads from a copy of the given bytes; name is used in error messages.
  ILoad(std::vector<uint8_t> bytes, std::string name = "stream");
  ILoad(const uint8_t* data, size_t size, std::string name = "stream");
  ILoad(const ILoad&) = delete;
  ILoad& operator=(const ILoad&) = delete;
  ~ILoad();

  // Opens the next chunk at the current level: IO_OK, IO_END when none is left, IO_ERROR when
  // the header is damaged.
  IOResult OpenChunk();
  // Leaves the open chunk (skipping what was not read).
  IOResult CloseChunk();
  USHORT CurChunkID() const;
  // Payload length of the open chunk.
  ULONG CurChunkLength() const;
  bool CurChunkIsContainer() const;
  // Reads exactly nbytes from the open chunk's payload; IO_ERROR when fewer are left.
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread = nullptr);
  template <typename T>
  IOResult ReadValue(T& v) {
    return Read(&v, sizeof(T));
  }
  // Reads a NUL-terminated string from the payload.
  IOResult ReadCString(std::string& s);
  // Bytes left in the open chunk's payload.
  ULONG BytesLeftInChunk() const;

  // Offset of the reader in the stream.
  size_t Offset() const { return pos_; }
  // A description of the last error: "<name>: <what> at offset <n>", empty when none.
  const std::string& Error() const { return error_; }
  // An object's Load refusing a value it read (well-formed, but one it cannot take): records
  // "<name>: <what>" as the error and answers IO_ERROR. Refused() tells such an error from a
  // damaged stream.
  IOResult Refuse(const std::string& what);
  bool Refused() const { return refused_; }
  const std::string& Name() const { return name_; }

  void RegisterPostLoadCallback(PostLoadCallback* cb);
  // Runs the post-load callbacks in priority order and deletes them.
  void RunPostLoadCallbacks();

 private:
  struct Open {
    size_t start;  // header offset
    size_t end;    // exclusive end of the chunk
    USHORT id;
    bool container;
  };
  IOResult Fail(const std::string& what);
  std::vector<uint8_t> bytes_;
  std::string name_;
  size_t pos_ = 0;
  std::vector<Open> open_;
  std::string error_;
  bool refused_ = false;
  std::vector<PostLoadCallback*> postLoad_;
};
