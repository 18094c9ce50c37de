/*
 * Runs whole render jobs against a fake renderer plug-in loaded from a shared library, then checks
 * the result, the files left on disk and the calls the renderer received. The fixture loads the
 * plug-in, points the output into a directory named after the test and collects the job's "Saved:"
 * lines in a string. Tests adjust scene, output or options and hand them to RunJob. The fake
 * reports to the host's debug text, which Calls() cuts down to bare call names, so that the order
 * of Open, Render and Close can be compared without the details.
 */
#include "job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/image_io.h"
#include "host/storage.h"
#include "veltra_test/host_capture.h"

namespace fs = std::filesystem;

namespace {

using namespace veltra::app;

const std::string kFakeRenderer = VELTRA_BINARY_DIR "/test-plugins/renderer/fake_renderer.so";

// Answers "stop" once the given line is reached.
class StopAt : public RendProgressCallback {
 public:
  explicit StopAt(int line) : line_(line) {}
  void SetTitle(const char* t) override { titles.push_back(t); }
  int Progress(int done, int) override {
    // With a line of 2, done = 0 and 1 continue and 2 or more aborts. A renderer that asks again
    // after the abort gets the same answer.
    return done >= line_ ? RENDPROG_ABORT : RENDPROG_CONTINUE;
  }
  std::vector<std::string> titles;

 private:
  int line_;
};

class JobTest : public veltra::test::HostCaptureTest {
 protected:
  void SetUp() override {
    PluginLoadReport report;
    // A fatal failure in SetUp keeps the test body from running, so the tests use renderer without
    // checking it for null.
    ASSERT_TRUE(LoadPluginLibrary(kFakeRenderer, report))
        << ::testing::PrintToString(report.problems);
    renderer = FirstPublicRenderer(report);
    ASSERT_NE(renderer, nullptr);
    dir = fs::path(::testing::TempDir()) /
          ("veltra_job_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The directory is removed but not created: leftovers of an earlier run must go, and the job
    // has to make the directory itself. The bad input test relies on its absence.
    fs::remove_all(dir);
    output.width = 8;
    output.height = 4;
    output.outputName = (dir / "frame.#.png").string();
    options.out = &saved;
  }
  void TearDown() override { fs::remove_all(dir); }

  // The fake renderer's calls, in order, without the details of each.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    // The name runs from character 6 to the next space or line end: "fake: Render t=480 size=8x4"
    // gives "Render". If neither follows, the count is huge and substr takes the rest of the line.
    for (const std::string& l : host.DebugLines())
      if (l.rfind("fake: ", 0) == 0) calls.push_back(l.substr(6, l.find_first_of(" \n", 6) - 6));
    return calls;
  }

  ClassDesc* renderer = nullptr;
  Scene scene;
  OutputSettings output;
  JobOptions options;
  std::ostringstream saved;
  fs::path dir;
};

TEST_F(JobTest, RendersEveryFrameBetweenOneOpenAndOneClose) {
  // Frame 1 is left out so that a job which rendered the range 0 to 3 instead of the list would
  // fail.
  const JobResult r = RunJob(scene, renderer, output, {0, 2, 3}, options);
  ASSERT_EQ(r.exitCode, kExitDone) << r.message;
  const std::vector<std::string> files = {(dir / "frame.0.png").string(),
                                          (dir / "frame.2.png").string(),
                                          (dir / "frame.3.png").string()};
  EXPECT_EQ(r.written, files);
  EXPECT_EQ(saved.str(),
            "Saved: " + files[0] + "\nSaved: " + files[1] + "\nSaved: " + files[2] + "\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Open", "Render", "Render", "Render", "Close"}));
  const std::string text = host.DebugText();
  // What the host passed: the scene root, no view node but a view, two default lights, frame
  // times in ticks (160 per frame at 30 frames per second), the bitmap.
  EXPECT_NE(
      text.find(
          "fake: Open root=Scene Root view=(none) viewParams=1 defaultLights=2 frameDur=160\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("fake: Render t=480 size=8x4 channels=0x0\n"), std::string::npos) << text;
  std::string err;
  std::unique_ptr<Bitmap> img(ReadImage(files[1], &err));
  ASSERT_TRUE(img) << err;
  EXPECT_EQ(img->Width(), 8);
  // The fake's default colour 0.25, 0.5, 0.75 (linear, as no gamma was asked for) encoded for
  // display gamma 2.2 in 8 bits: 255 x value^(1 / 2.2).
  for (const BMM_Color_64& p : img->Pixels())
    ASSERT_EQ(p, BMM_Color_64(136 * 257, 186 * 257, 224 * 257, 65535));
  // The job must not leave its renderer set as the host's current one after it has ended.
  EXPECT_EQ(GetCoreInterface()->GetCurrentRenderer(), nullptr);
}

TEST_F(JobTest, StoredSettingsApplyFirstThenSettingsByName) {
  // Settings saved by a renderer of the same class: fill colour (1, 0, 0).
  auto* source = static_cast<Renderer*>(static_cast<Animatable*>(renderer->Create(0)));
  auto* names = static_cast<IParameterNames*>(source->GetInterface(I_PARAMETER_NAMES));
  std::string error;
  ASSERT_TRUE(names->SetParameter("fillColor", "1,0,0", error)) << error;
  ISave save;
  source->Save(&save);
  // The source is gone before the job starts, so the red can reach the job's own renderer through
  // the saved chunks alone.
  source->DeleteMe();
  scene.rendererChunks = save.Bytes();
  scene.rendererSettings = {{"fillAlpha", "0.5"}};
  output.outputName = (dir / "still.png").string();
  options.image.pngDepth = PngDepth::Bits16;
  options.image.pngAlpha = true;
  const JobResult r = RunJob(scene, renderer, output, {0}, options);
  ASSERT_EQ(r.exitCode, kExitDone) << r.message;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Load", "Open", "Render", "Close"}));
  std::unique_ptr<Bitmap> img(ReadImage(r.written.at(0), &error));
  ASSERT_TRUE(img) << error;
  // Red comes from the chunks, alpha from the named setting: 0.5 x 65535 = 32767.5, rounded to
  // 32768. An 8-bit file would give 128 x 257 = 32896 instead, so the value also shows that 16
  // bits were written.
  EXPECT_EQ(img->Pixels()[0], BMM_Color_64(65535, 0, 0, 32768));
}

TEST_F(JobTest, ExrFramesCarryTheRequestedChannels) {
  output.outputName = (dir / "gbuffer.exr").string();
  output.gbufferChannels = BMM_CHAN_Z | BMM_CHAN_NODE_RENDER_ID | BMM_CHAN_NORMAL;
  options.image.exrPixel = ExrPixel::Float;
  const JobResult r = RunJob(scene, renderer, output, {5}, options);
  ASSERT_EQ(r.exitCode, kExitDone) << r.message;
  EXPECT_NE(host.DebugText().find("channels=0x111\n"), std::string::npos);
  std::string err;
  std::unique_ptr<Bitmap> img(ReadImage(r.written.at(0), &err));
  ASSERT_TRUE(img) << err;
  EXPECT_EQ(img->ChannelsPresent(), output.gbufferChannels);
  // Channels are plain arrays, row after row, 8 values to a row. Index 2 * 8 + 3 is x = 3, y = 2,
  // so on frame 5 the depth is -(3 + 2) - 5 = -10 and the render id is 3 + 1 = 4.
  const auto* z = static_cast<const float*>(img->GetChannel(BMM_CHAN_Z));
  const auto* id = static_cast<const uint16_t*>(img->GetChannel(BMM_CHAN_NODE_RENDER_ID));
  // The fake's values: z = -(x + y) - frame, render id = x + 1 (the file holds the distance
  // 10, read back in the host's convention).
  EXPECT_EQ(z[2 * 8 + 3], -5.0f - 5.0f);
  EXPECT_EQ(id[2 * 8 + 3], 4);
  EXPECT_EQ(DeCompressNormal(static_cast<const ULONG*>(img->GetChannel(BMM_CHAN_NORMAL))[0]),
            Point3(0, 0, 1));
}

TEST_F(JobTest, BadInputIsRefusedBeforeTheRendererOpens) {
  // Each case spoils one input and gives the full message. In the last one the bytes 0, 1 are the
  // chunk id 256, low byte first, and 50, 0, 0, 0 its length, while the whole block has 6 bytes.
  struct Case {
    const char* what;
    std::function<void(Scene&, OutputSettings&, ClassDesc*&)> change;
    std::string message;
  } cases[] = {
      {"no renderer", [](Scene&, OutputSettings&, ClassDesc*& c) { c = nullptr; },
       "no renderer plug-in found"},
      {"size", [](Scene&, OutputSettings& o, ClassDesc*&) { o.width = 0; },
       "output size 0x4 is out of range (1..65536 on each side)"},
      {"extension", [](Scene&, OutputSettings& o, ClassDesc*&) { o.outputName = "frame.tga"; },
       "frame.tga: unknown image type (use .png or .exr)"},
      {"unknown setting",
       [](Scene& s, OutputSettings&, ClassDesc*&) {
         s.rendererSettings = {{"samples", "4"}};
       },
       "renderer setting samples=4: unknown setting \"samples\" (settings: fillColor, fillAlpha, "
       "failRender)"},
      {"bad value",
       [](Scene& s, OutputSettings&, ClassDesc*&) {
         s.rendererSettings = {{"fillAlpha", "2"}};
       },
       "renderer setting fillAlpha=2: fillAlpha expects a number in 0..1, not \"2\""},
      {"damaged chunks",
       [](Scene& s, OutputSettings&, ClassDesc*&) { s.rendererChunks = {0, 1, 50, 0, 0, 0}; },
       "the scene's renderer settings: chunk 256 of 50 bytes runs past the end of its parent (6 "
       "left) at offset 0"},
  };
  for (const Case& c : cases) {
    // Calls() reads every line collected so far, so calls of the case before must be dropped
    // first.
    host.Clear();
    Scene s;
    OutputSettings o = output;
    ClassDesc* cls = renderer;
    c.change(s, o, cls);
    const JobResult r = RunJob(s, cls, o, {0}, options);
    EXPECT_EQ(r.exitCode, kExitBadInput) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    // Stored settings may already have been loaded into a renderer when the fault is found, so a
    // single Load is accepted; an Open is not.
    EXPECT_TRUE(Calls().empty() || Calls() == std::vector<std::string>{"Load"}) << c.what;
  }
  // A refused job must not even have created its output directory.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(saved.str(), "");
}

TEST_F(JobTest, StopAndFailureEndTheJobButCloseTheRenderer) {
  // The abort comes inside frame 0, so frame 1 is never started and the list holds a single
  // Render. Close must still follow.
  StopAt stop(2);
  options.progress = &stop;
  JobResult r = RunJob(scene, renderer, output, {0, 1}, options);
  EXPECT_EQ(r.exitCode, kExitStopped);
  EXPECT_EQ(r.message, "stopped by the user");
  EXPECT_TRUE(r.written.empty());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Open", "Render", "stopped", "Close"}));
  EXPECT_EQ(stop.titles, (std::vector<std::string>{"Fake rendering"}));
  EXPECT_TRUE(fs::is_empty(dir)) << "no file for a stopped frame";

  host.Clear();
  // The stopping callback has to go, or the second job would end as stopped before its failure
  // could show.
  options.progress = nullptr;
  scene.rendererSettings = {{"failRender", "1"}};
  r = RunJob(scene, renderer, output, {4}, options);
  EXPECT_EQ(r.exitCode, kExitRenderFailed);
  EXPECT_EQ(r.message, "the renderer failed on frame 4");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Open", "Render", "Close"}));
}

TEST_F(JobTest, AnUnwritableOutputIsRefusedBeforeTheRender) {
  fs::create_directories(dir);
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the job looks at it.
  std::ofstream(dir / "plain") << "a file, not a directory";
  struct Case {
    const char* what;
    std::string pattern;
    std::string message;
  } cases[] = {
      {"a directory at the file's name", (dir / "frame.#.png").string(),
       "cannot write " + (dir / "frame.0.png").string() + ": it is a directory"},
      {"a file where the directory should be", (dir / "plain" / "f.png").string(),
       "cannot create the output directory " + (dir / "plain").string() + ": "},
  };
  fs::create_directories(dir / "frame.0.png");
  for (const Case& c : cases) {
    host.Clear();
    output.outputName = c.pattern;
    const JobResult r = RunJob(scene, renderer, output, {0}, options);
    EXPECT_EQ(r.exitCode, kExitBadInput) << c.what;
    // rfind with position 0 tests for a prefix. The second message goes on with a reason after the
    // colon, which is left open here.
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.what << ": " << r.message;
    EXPECT_TRUE(Calls().empty()) << c.what << ": nothing rendered";
  }
  EXPECT_EQ(saved.str(), "");
}

TEST_F(JobTest, AStopDuringTheWriteEndsTheJobWithTheFileWhole) {
  int asked = 0;
  // The first question is already answered with a stop, yet frame 0 must end up written and
  // listed, and frame 1 must not be rendered.
  options.stopRequested = [&asked] { return ++asked > 0; };
  const JobResult r = RunJob(scene, renderer, output, {0, 1}, options);
  EXPECT_EQ(r.exitCode, kExitStopped);
  EXPECT_EQ(r.message, "stopped by the user");
  EXPECT_EQ(r.written, (std::vector<std::string>{(dir / "frame.0.png").string()}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Open", "Render", "Close"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"frame.0.png"})) << "no temporary file stays";
  std::string err;
  std::unique_ptr<Bitmap> img(ReadImage(r.written.at(0), &err));
  EXPECT_TRUE(img) << err;
}

}  // namespace
