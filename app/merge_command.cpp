// `veltra merge OUT BANDFILES...`: the frame from its bands, bit for bit the frame a whole-frame
// render writes.
#include <filesystem>
#include <memory>

#include "band.h"
#include "farm_commands.h"
#include "job.h"
#include "output/image_output.h"

namespace fs = std::filesystem;

namespace veltra::app {

// Checks the request, reads the bands into memory, joins them into one bitmap and writes that in
// the format of the output's extension. The refusals that need no file come first, so an unknown
// extension or an empty list ends the command before a band is opened. A refusal prints one
// message and returns its exit code: bad input up to the output directory, render failure for the
// write itself. Band files are removed only after the image is written.
int RunMerge(const MergeRequest& q, std::ostream& out, std::ostream& err) {
  auto refuse = [&](int code, const std::string& message) {
    err << "veltra: " << message << "\n";
    return code;
  };
  if (FormatOf(q.output) == ImageFormat::Unknown)
    return refuse(kExitBadInput, q.output + ": unknown image type (use .png or .exr)");
  if (q.bands.empty()) return refuse(kExitBadInput, "merge: no band files given");
  // Taking the error code keeps exists and remove from throwing; it is not looked at, so a band
  // that cannot be removed does not change the exit code.
  std::error_code ec;
  if (q.skipExisting && fs::exists(q.output, ec)) {
    out << "Skipped: " << q.output << " (exists)" << std::endl;
    return kExitDone;
  }
  std::vector<BandFile> bands(q.bands.size());
  std::string error;
  for (size_t i = 0; i < q.bands.size(); ++i)
    if (!ReadBandFile(q.bands[i], bands[i], &error)) return refuse(kExitBadInput, error);
  // The bitmap is released through DeleteThis, not delete, on every return below.
  std::unique_ptr<Bitmap, void (*)(Bitmap*)> bm(MergeBands(bands, &error), [](Bitmap* b) {
    if (b) b->DeleteThis();
  });
  if (!bm) return refuse(kExitBadInput, error);
  const fs::path dir = fs::path(q.output).parent_path();
  if (!MakeOutputDirectory(dir.string(), &error)) return refuse(kExitBadInput, error);
  if (bands.front().info.channels && FormatOf(q.output) == ImageFormat::Png)
    err << "veltra: warning: " << q.output
        << ": PNG files hold no G-buffer channels (write .exr for them)\n";
  // The frame's metadata as a whole-frame render writes it; its render time is the bands' sum.
  double seconds = 0;
  for (const BandFile& b : bands) seconds += b.info.renderSeconds;
  // The image settings and the frame number come from the first band alone.
  const BandInfo& info = bands.front().info;
  if (!WriteImage(*bm, q.output, info.image, FrameMetadata(info.image, info.frame, seconds),
                  &error))
    return refuse(kExitRenderFailed, error);
  out << "Saved: " << q.output << std::endl;
  if (q.removeBands)
    for (const std::string& b : q.bands) fs::remove(b, ec);
  return kExitDone;
}

}  // namespace veltra::app
