#include "loaders/vertical_view.h"

#include <algorithm>
#include <cmath>

#include "host/builtin/cameras.h"

namespace veltra::app {

void FitVerticalView(const VerticalView& v, float aspect) {
  if (!v.camera || !(aspect > 0.0f) || !std::isfinite(aspect)) return;
  // The host's view shows 2 x tdist x tan(fov / 2) across at the target distance; a parallel
  // view is sized with tdist 1.
  const double across =
      v.ortho ? double(v.extent) * aspect : std::tan(double(v.extent) * 0.5) * aspect;
  v.camera->fov = float(std::clamp(2.0 * std::atan(across), 1e-4, 3.14149));
}

void FitVerticalViews(const std::vector<VerticalView>& views, const OutputSettings& output) {
  if (output.width < 1 || output.height < 1) return;
  const float aspect = float(output.width) * output.pixelAspect / float(output.height);
  for (const VerticalView& v : views) FitVerticalView(v, aspect);
}

}  // namespace veltra::app
