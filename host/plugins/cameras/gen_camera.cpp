// The host's camera: a free camera, or a target camera when its node's transform controller
// looks at a target node (the look-at turns the camera's -Z axis towards the target).
#include <algorithm>
#include <cstdint>

#include "host/builtin/cameras.h"
#include "host/chunks.h"

using namespace veltra;

namespace {
// A field of view outside this range makes no picture (and a zero angle no projection).
constexpr float kMinFov = 1e-4f;
constexpr float kMaxFov = 3.14149f;

constexpr USHORT CHUNK_FOV = 0x0100;
constexpr USHORT CHUNK_TDIST = 0x0101;
constexpr USHORT CHUNK_ORTHO = 0x0102;
constexpr USHORT CHUNK_MANUAL_CLIP = 0x0103;
constexpr USHORT CHUNK_HITHER = 0x0104;
constexpr USHORT CHUNK_YON = 0x0105;
constexpr USHORT CHUNK_NEAR_RANGE = 0x0106;
constexpr USHORT CHUNK_FAR_RANGE = 0x0107;
}  // namespace

RefResult GenCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) {
  if (!cs) return REF_FAIL;
  cs->isOrtho = isOrtho;
  cs->fov = std::clamp(fov, kMinFov, kMaxFov);
  cs->tdist = tdist;
  cs->horzLine = 0;
  cs->manualClip = manualClip;
  cs->hither = hither;
  cs->yon = yon;
  cs->nearRange = nearRange;
  cs->farRange = farRange;
  return REF_SUCCEED;
}

namespace {
std::vector<chunks::Field> Fields(GenCamera& c) {
  return {chunks::FloatField(CHUNK_FOV, c.fov),
          chunks::FloatField(CHUNK_TDIST, c.tdist),
          chunks::IntField(CHUNK_ORTHO, c.isOrtho),
          chunks::IntField(CHUNK_MANUAL_CLIP, c.manualClip),
          chunks::FloatField(CHUNK_HITHER, c.hither),
          chunks::FloatField(CHUNK_YON, c.yon),
          chunks::FloatField(CHUNK_NEAR_RANGE, c.nearRange),
          chunks::FloatField(CHUNK_FAR_RANGE, c.farRange)};
}
}  // namespace

int GenCamera::Save(ISave* s) {
  chunks::PutFields(s, Fields(*this));
  return IO_OK;
}

int GenCamera::Load(ILoad* l) { return chunks::GetFields(l, Fields(*this)); }
