// The host's helper objects: the dummy (no data) and the soft-shadow helper, whose settings
// record a renderer reads below a light's node.
#include <cstdint>

#include "../common/chunks.h"
#include "host/builtin/helpers.h"

using namespace veltra;

namespace {
constexpr USHORT CHUNK_SIZE = 0x0100;
constexpr USHORT CHUNK_ENABLE = 0x0101;
constexpr USHORT CHUNK_THRESHOLD = 0x0102;
constexpr USHORT CHUNK_MAX_LEVEL = 0x0103;
}  // namespace

int SoftShadowHelper::Save(ISave* s) {
  chunks::Put(s, CHUNK_SIZE, settings.size);
  chunks::PutBool(s, CHUNK_ENABLE, settings.enable != 0);
  chunks::Put(s, CHUNK_THRESHOLD, settings.threshold);
  chunks::Put(s, CHUNK_MAX_LEVEL, settings.maxLevel);
  return IO_OK;
}

int SoftShadowHelper::Load(ILoad* l) {
  return chunks::ForEach(l, [&](USHORT id) -> IOResult {
    switch (id) {
      case CHUNK_SIZE: return chunks::Get(l, settings.size);
      case CHUNK_ENABLE: {
        bool b = true;
        IOResult r = chunks::GetBool(l, b);
        settings.enable = b ? 1 : 0;
        return r;
      }
      case CHUNK_THRESHOLD: return chunks::Get(l, settings.threshold);
      case CHUNK_MAX_LEVEL: return chunks::Get(l, settings.maxLevel);
      default: return IO_OK;
    }
  });
}
