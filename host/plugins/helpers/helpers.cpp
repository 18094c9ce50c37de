// The host's helper objects: the dummy (no data) and the soft-shadow helper, whose settings
// record a renderer reads below a light's node.
#include "host/builtin/helpers.h"

#include <cstdint>

#include "host/chunks.h"

using namespace veltra;

namespace {
std::vector<chunks::Field> Fields(SoftShadowSettings& s, int& enable) {
  return {chunks::FloatField(0x0100, s.size), chunks::IntField(0x0101, enable),
          chunks::UShortField(0x0102, s.threshold), chunks::UShortField(0x0103, s.maxLevel)};
}
}  // namespace

int SoftShadowHelper::Save(ISave* s) {
  int enable = settings.enable != 0;
  chunks::PutFields(s, Fields(settings, enable));
  return IO_OK;
}

int SoftShadowHelper::Load(ILoad* l) {
  int enable = settings.enable;
  IOResult r = chunks::GetFields(l, Fields(settings, enable));
  settings.enable = enable ? 1 : 0;
  return r;
}
