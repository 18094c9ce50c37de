// Cameras whose view a file gives up and down (a glTF perspective camera's yfov, an orthographic
// camera's ymag). The host's camera holds its field of view across the image, which depends on
// the image's shape: the loader converts for the scene's own size, and the render command fits
// the cameras again once the command line has given the final size, so that what such a camera
// shows up and down is the same at every size.
#pragma once

#include <vector>

#include "host/scene.h"

class GenCamera;

namespace veltra::app {

struct VerticalView {
  GenCamera* camera = nullptr;
  bool ortho = false;
  float extent =
      0.0f;  // perspective: the vertical field of view (radians); parallel: the half height
};

// The field of view across for an image of aspect (width x pixel aspect / height).
void FitVerticalView(const VerticalView& v, float aspect);
void FitVerticalViews(const std::vector<VerticalView>& views, const OutputSettings& output);

}  // namespace veltra::app
