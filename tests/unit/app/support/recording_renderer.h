// A renderer class registered inside the test process ("Recording Renderer") that records what
// the host passes to Open and Render (render parameters, view, default lights, frame times, the
// bitmap's size and channels, the processor count) and every setting set by name, and fills the
// bitmap with a colour that names the frame. The command's tests choose it with --renderer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/render.h"

namespace veltra::test {

struct RecordedJob {
  bool opened = false, closed = false;
  RendParams rp;
  std::string viewNode;  // empty: none
  bool hasViewParams = false;
  ViewParams view;  // at Open
  std::vector<ViewParams> frameViews;
  int defaultLights = 0;
  int processors = 0;  // GetProcessorCount() at Open
  std::vector<TimeValue> times;
  int width = 0, height = 0;
  ULONG channels = 0;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<uint8_t> loaded;  // the chunks Load read
  int selectedNodes = 0;        // nodes of the scene marked selected at Open
};

// Registers the class once; Last() is the record of the newest renderer's job.
ClassDesc* RecordingRendererClass();
RecordedJob& LastRecordedJob();
void ResetRecordedJob();

}  // namespace veltra::test
