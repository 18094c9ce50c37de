/*
 * Reduces a float colour to 16 bits a channel and writes it to an instance's blur map, ignoring
 * instances without a map and pixels outside it.
 */
#include "scene/image_blur_map.h"

#include <algorithm>
#include <cstdint>

#include "scene/instance.h"

namespace veltra {

BMM_Color_64 colorTo64(float r, float g, float b, float a) {
  const float m = std::max({r, g, b, a});
  // For example (2, 1, 0, 1) is halved and gives 65535, 32767, 0, 32767.
  if (m > 1.0f) {
    r /= m;
    g /= m;
    b /= m;
    a /= m;
  }
  auto to16 = [](float v) {
    return v > 0.0f ? uint16_t(std::min(v, 1.0f) * 65535.0f) : uint16_t(0);
  };
  return BMM_Color_64(to16(r), to16(g), to16(b), to16(a));
}

void recordImageBlurColour(Instance* inst, int column, int line, const AColor& colour) {
  ImageBlurMap* m = inst ? inst->blurMap : nullptr;
  if (!m || !m->bitmap) return;
  const int x = column - m->xOrigin, y = line - m->yOrigin;
  if (x < 0 || y < 0 || x >= m->width || y >= m->height) return;
  const BMM_Color_64 c = colorTo64(colour);
  m->bitmap->PutPixels(x, y, 1, &c);
}

}  // namespace veltra
