/*
 * Runs the render command in process against a renderer that records the job it is handed, then
 * compares the exit code, the printed text and that record with expected values. The fixture
 * writes a small scene to a test directory, and its Render helper clears the record, puts common
 * arguments before the test's own and calls RunCli with string streams. LastRecordedJob describes
 * the latest run, so a test reads it before it calls Render again. Larger tests walk a table of
 * cases and print the case index on failure. Messages are mostly compared word for word, so
 * rewording one in the command means changing it here too.
 */
#include "render_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli.h"
#include "host/image_io.h"
#include "host/scene_io.h"
#include "support/recording_renderer.h"
#include "support/scene_text.h"
#include "veltra_test/host_capture.h"

namespace fs = std::filesystem;

namespace {

using veltra::test::LastRecordedJob;
using veltra::test::RecordedJob;
using veltra::test::TestDir;
using veltra::test::WriteFile;

// VELTRA_BINARY_DIR has to be a string literal macro, since it is joined to the path by literal
// concatenation.
const std::string kEmptyPlugins = VELTRA_BINARY_DIR "/test-plugins/empty";

// Expected values below are derived from this scene: 8x6 pixels bound the rectangles and line
// ranges, frames 0 to 2 make three frames, the lack of lights gives the default ones, and
// fromScene comes first in the recorded settings. Changing it shifts results in several tests.
const char* kScene = R"({
  "version": 1,
  "output": {"size": [8, 6], "frames": [0, 2]},
  "renderer": {"fromScene": "1"},
  "nodes": [
    {"name": "Ball", "object": {"type": "sphere"}},
    {"name": "Box", "position": [30, 0, 0], "object": {"type": "box"}},
    {"name": "Cam", "position": [0, -100, 0], "target": [0, 0, 0], "object": {"type": "camera"}}
  ]
})";

// Holds what RunCli returned and what it wrote to its two streams, kept apart so that a test can
// demand exact output on one and nothing on the other.
struct Result {
  int code;
  std::string out, err;
};

// Gives a test its own scene file and a way to run the command on it. Tests add files to dir and
// pass their paths to Render in place of the default scene.
class RenderCommand : public veltra::test::HostCaptureTest {
 protected:
  // The recording renderer's class is requested before any run asks for it by name; the returned
  // value is not needed. The scene file is written after dir is set, because its path is built
  // from it.
  void SetUp() override {
    veltra::test::RecordingRendererClass();
    dir = TestDir();
    scene = WriteFile(dir, "scene.vscene", kScene);
  }
  // veltra render SCENE --renderer "Recording Renderer" ARGS...
  Result Render(std::vector<std::string> args, const std::string& file = "",
                const char* renderer = "Recording Renderer") {
    // Without the reset, a run refused before it opens the renderer would still show the previous
    // run's job, and the checks that opened is false would fail or mean nothing.
    veltra::test::ResetRecordedJob();
    // args is the function's own copy, so the caller's list stays as it was. The common part goes
    // in front and the test's options follow it. An empty file selects the fixture's scene. Even
    // with -q the command prints its Saved and Skipped lines and its warnings, which tests
    // compare.
    args.insert(args.begin(), {"veltra", "render", file.empty() ? scene : file, "--plugins",
                               kEmptyPlugins, "--renderer", renderer, "-q"});
    // The pointers refer to the strings inside args, so args must not be changed between this loop
    // and the end of RunCli. No null pointer closes the list; the length is passed as the count.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    // Calling the command in this process is what lets a test read the recorded job afterwards and
    // steer the run through setenv.
    const int code = veltra::app::RunCli(int(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
  }
  fs::path dir;
  // Path of the file holding kScene, used when Render is given no other file.
  std::string scene;
};

// Each case gives options, a getter that picks the affected fields out of the recorded job, and
// the values wanted there. Flags, enums and sizes are all turned into int so that one vector
// comparison serves every case.
TEST_F(RenderCommand, HostRenderParametersComeFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::function<std::vector<int>(const RecordedJob&)> get;
    std::vector<int> want;
  } cases[] = {
      {{"--region", "1,2,5,4"},
       [](const RecordedJob& j) {
         // The corners arrive as typed, with the maximum still inclusive: 5 and 4 stay 5 and 4 and
         // are not raised by one.
         return std::vector<int>{j.rp.rendType, j.rp.nMinx, j.rp.nMiny, j.rp.nMaxx, j.rp.nMaxy};
       },
       {RENDTYPE_REGION, 1, 2, 5, 4}},
      {{"--blowup", "0,0,3,2"},
       [](const RecordedJob& j) {
         return std::vector<int>{j.rp.rendType, j.rp.nMaxx, j.rp.nMaxy};
       },
       {RENDTYPE_BLOWUP, 3, 2}},
      {{"--selected", "Box"},
       [](const RecordedJob& j) {
         // The render type alone would not show that the name was resolved, so the number of
         // selected nodes is checked as well: one, for Box.
         return std::vector<int>{j.rp.rendType, j.selectedNodes};
       },
       {RENDTYPE_SELECT, 1}},
      {{"--fields", "odd"},
       [](const RecordedJob& j) {
         return std::vector<int>{j.rp.fieldRender, j.rp.fieldOrder};
       },
       {1, FIELD_ODD}},
      {{"--fields", "even"},
       [](const RecordedJob& j) {
         return std::vector<int>{j.rp.fieldRender, j.rp.fieldOrder};
       },
       {1, FIELD_EVEN}},
      {{"--network"}, [](const RecordedJob& j) { return std::vector<int>{j.rp.isNetRender}; }, {1}},
      {{"--video-check", "pal:saturation"},
       [](const RecordedJob& j) {
         return std::vector<int>{j.rp.colorCheck, j.rp.ntsc_pal, j.rp.vidCorrectMethod};
       },
       {1, PAL, VID_CORRECT_SAT}},
      {{"--video-check", "ntsc"},
       [](const RecordedJob& j) {
         // No method follows the standard here, so this case pins the default correction to luma.
         return std::vector<int>{j.rp.colorCheck, j.rp.ntsc_pal, j.rp.vidCorrectMethod};
       },
       {1, NTSC, VID_CORRECT_LUMA}},
      {{"--super-black", "300"},
       [](const RecordedJob& j) {
         // One option sets two fields: the threshold, and the switch that turns the super black
         // limit on.
         return std::vector<int>{j.rp.superBlack, j.rp.sbThresh};
       },
       {1, 300}},
      {{"--render-hidden", "--force-two-sided", "--environment-alpha", "--no-background-antialias",
        "--no-displacement"},
       [](const RecordedJob& j) {
         // The last option is a negative one, so its field is wanted as 0 while the other four are
         // wanted as 1.
         return std::vector<int>{j.rp.rendHidden, j.rp.force2Side, j.rp.useEnvironAlpha,
                                 j.rp.dontAntialiasBG, j.rp.useDisplacement};
       },
       {1, 1, 1, 1, 0}},
      {{"--material-editor-tiling", "3", "--material-editor-aa"},
       [](const RecordedJob& j) {
         // Neither option is --material-editor itself, yet inMtlEdit is wanted as 1: giving these
         // details is enough to turn the mode on.
         return std::vector<int>{j.rp.inMtlEdit, int(j.rp.mtlEditTile), j.rp.mtlEditAA};
       },
       {1, 3, 1}},
      {{"--threads", "1"},
       [](const RecordedJob& j) { return std::vector<int>{j.rp.multiThread}; },
       {0}},
      {{"--threads", "3"},
       [](const RecordedJob& j) {
         // Together with the case before, this fixes the rule that one thread turns multiThread
         // off, while a larger number keeps it on and reaches the renderer as the processor count.
         return std::vector<int>{j.rp.multiThread, j.processors};
       },
       {1, 3}},
      {{"--fps", "25"},
       [](const RecordedJob& j) {
         // Time is counted in 4800 ticks a second, so 25 frames a second give 4800 / 25 = 192
         // ticks a frame, and the second frame, number 1, starts at 192. The default rate seen in
         // the --frames case is 160 ticks a frame: frames 4 and 7 start at 640 and 1120.
         return std::vector<int>{j.rp.frameDur, j.times.at(1)};
       },
       {192, 192}},
      {{"--size", "12x7", "--gbuffer", "z,node"},
       [](const RecordedJob& j) {
         // The size on the command line replaces the scene's 8x6, and the two channel names are
         // combined into one bit mask.
         return std::vector<int>{j.width, j.height, int(j.channels)};
       },
       {12, 7, int(BMM_CHAN_Z | BMM_CHAN_NODE_ID)}},
      {{"--frames", "4,7"},
       [](const RecordedJob& j) { return std::vector<int>(j.times.begin(), j.times.end()); },
       {640, 1120}},
      {{},
       [](const RecordedJob& j) {
         // With no options the scene decides: three frames, a normal render, threads on, and two
         // default lights because the scene has none of its own.
         return std::vector<int>{int(j.times.size()), j.rp.rendType, j.rp.multiThread,
                                 j.defaultLights};
       },
       {3, RENDTYPE_NORMAL, 1, 2}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> args = cases[i].args;
    // The # in the name is where the frame number goes, so a case with several frames writes a
    // file for each.
    args.insert(args.end(), {"-o", (dir / "f.#.png").string()});
    const Result r = Render(args);
    // A failed run leaves no job worth comparing, so the test stops here instead of reporting
    // misleading field values.
    ASSERT_EQ(r.code, 0) << "case " << i << ": " << r.err;
    EXPECT_TRUE(LastRecordedJob().closed) << "case " << i;
    EXPECT_EQ(cases[i].get(LastRecordedJob()), cases[i].want) << "case " << i;
  }
}

// The order of the recorded settings is part of the result: first the scene's own, then the --set
// values in the order typed, then the three that --lines expands to, although --lines stands
// between the two --set options. The value "x y" also shows that a space is kept.
TEST_F(RenderCommand, RendererSettingsByNameInOrder) {
  const Result r = Render({"--set", "a=1", "--lines", "2-4", "--set", "b=x y", "-o",
                           (dir / "s.png").string(), "--frames", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"fromScene", "1"},     {"a", "1"},          {"b", "x y"},
      {"regionEnabled", "1"}, {"regionFrom", "2"}, {"regionTo", "4"}};
  EXPECT_EQ(LastRecordedJob().settings, want);
}

// Every case must end with code 1, exactly the given message and a renderer that was never opened.
// The rectangle and line cases probe the first value outside: in an 8x6 image the largest x is 7
// and the last line is 5, so 0,0,8,1 and 2-6 are both refused.
TEST_F(RenderCommand, BadValuesAreNamedAndNothingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--size", "0x5"},
       "veltra: --size: expected WxH with sides of 1..65536 (like 640x480), not \"0x5\"\n"},
      {{"--region", "1,2,3"},
       "veltra: --region: expected x0,y0,x1,y1 with x0 <= x1 and y0 <= y1 (like 0,0,99,49), not "
       "\"1,2,3\"\n"},
      {{"--region", "0,0,8,1"}, "veltra: --region: 0,0,8,1 reaches outside the 8x6 image\n"},
      {{"--region", "0,0,1,1", "--blowup", "0,0,1,1"},
       "veltra: --region, --blowup and --selected each choose the render type: give one\n"},
      {{"--fields", "sideways"},
       "veltra: --fields: expected odd, even or none, not \"sideways\"\n"},
      {{"--video-check", "secam"},
       "veltra: --video-check: expected ntsc or pal, optionally with :flag, :luma or :saturation "
       "(or off), not \"secam\"\n"},
      {{"--super-black", "70000"}, "veltra: --super-black: expected a threshold of 0..65535\n"},
      {{"--threads", "-2"}, "veltra: --threads: expected 0 (every processor) to 1024\n"},
      {{"--lines", "5-2"},
       "veltra: --lines: expected FROM-TO with FROM <= TO (like 0-99), not \"5-2\"\n"},
      {{"--lines", "2-6"}, "veltra: --lines: line 6 lies below the 6-line image\n"},
      {{"--set", "novalue"}, "veltra: --set: expected name=value, not \"novalue\"\n"},
      {{"--set", "refuse=1"}, "veltra: --set refuse=1: refuse is refused\n"},
      {{"--selected", "Ghost"}, "veltra: the selection names no node \"Ghost\"\n"},
      {{"--frames", "x"},
       "veltra: --frames: bad frame list \"x\": \"x\" is not a frame number, a range A-B or a "
       "range with a step A-B:S\n"},
      {{"--frames-from-env", "VELTRA_TEST_NO_SUCH_VARIABLE"},
       "veltra: --frames-from-env: the environment variable VELTRA_TEST_NO_SUCH_VARIABLE is not "
       "set\n"},
      {{"--missing-maps", "maybe"},
       "veltra: --missing-maps: expected continue or cancel, not \"maybe\"\n"},
      {{"--progress", "fancy"},
       "veltra: --progress: expected auto, bar, lines, openjd or none, not \"fancy\"\n"},
      {{"--search-path", "/no/such/dir"},
       "veltra: --search-path: /no/such/dir is not a directory\n"},
      {{"--png-depth", "12"}, "veltra: --png-depth: expected 8 or 16\n"},
      {{"--png-alpha", "maybe"}, "veltra: --png-alpha: expected on or off, not \"maybe\"\n"},
      {{"--gbuffer", "z,zz"},
       "veltra: --gbuffer: unknown channel \"zz\" (channels: z, mtl, node, uv, normal, realpix, "
       "coverage, bg, renderid)\n"},
      {{"--chunk", "0"}, "veltra: --chunk: expected at least 1 frame per task\n"},
      {{"--exr-pixel", "double"}, "veltra: --exr-pixel: expected half or float\n"},
      {{"--fps", "0"}, "veltra: --fps: expected 0.01..4800 frames per second\n"},
      {{"--fps", "5000"}, "veltra: --fps: expected 0.01..4800 frames per second\n"},
      {{"--pixel-aspect", "200"}, "veltra: --pixel-aspect: expected 0.01..100\n"},
      {{"--gamma", "0.05"}, "veltra: --gamma: expected 0.1..10\n"},
      {{"--blowup", "2,2,1,1"},
       "veltra: --blowup: expected x0,y0,x1,y1 with x0 <= x1 and y0 <= y1 (like 0,0,99,49), not "
       "\"2,2,1,1\"\n"},
      // The rectangle is held to the size the command line gives.
      {{"--size", "4x4", "--blowup", "0,0,4,3"},
       "veltra: --blowup: 0,0,4,3 reaches outside the 4x4 image\n"},
      {{"--size", "4x4", "--lines", "0-4"},
       "veltra: --lines: line 4 lies below the 4-line image\n"},
      {{"--band", "3/2"},
       "veltra: --band: expected K/N with 1 <= K <= N (like 2/4), not \"3/2\"\n"},
      {{"--band", "1/2", "--lines", "0-1"},
       "veltra: --band renders whole lines of the frame: it takes no --region, --blowup, "
       "--selected or --lines\n"},
      {{"--band", "1/2", "--material-editor"},
       "veltra: --band: the material editor's renders are whole frames\n"},
      {{"--camera", "Ball"}, "veltra: --camera: node \"Ball\" is not a camera or a light\n"},
      // Of several bad values the first checked is named: the command line's own before the
      // scene's, the scene's before the renderer's.
      {{"--png-depth", "12", "--size", "0x5"}, "veltra: --png-depth: expected 8 or 16\n"},
      {{"--size", "0x5", "--set", "novalue"},
       "veltra: --size: expected WxH with sides of 1..65536 (like 640x480), not \"0x5\"\n"},
      {{"--threads", "-2", "--fps", "0"}, "veltra: --fps: expected 0.01..4800 frames per second\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> args = cases[i].args;
    // The output goes to a folder that does not exist yet, so one check after the loop can show
    // that no case created a file or even the folder.
    args.insert(args.end(), {"-o", (dir / "out" / "f.png").string()});
    const Result r = Render(args);
    EXPECT_EQ(r.code, 1) << "case " << i;
    EXPECT_EQ(r.err, cases[i].message) << "case " << i;
    EXPECT_FALSE(LastRecordedJob().opened) << "case " << i;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  const Result unknown = Render({}, "", "Nope");
  EXPECT_EQ(unknown.code, 1);
  // rfind with position 0 tests whether the text starts with the prefix. The list of renderers
  // after it may hold other names, so only the presence of the recording one is checked.
  EXPECT_EQ(unknown.err.rfind("veltra: --renderer: no renderer class \"Nope\" (renderers: ", 0), 0u)
      << unknown.err;
  EXPECT_NE(unknown.err.find("Recording Renderer"), std::string::npos) << unknown.err;
}

// Covers the ways a view reaches the renderer: explicit parameters for an orthographic camera, a
// framing view made up when the scene has no camera, and the camera node itself for a perspective
// one.
TEST_F(RenderCommand, OrthographicCamerasAndSceneWithoutCameras) {
  // The field of view and target distance are chosen to give a round width, and the camera moves
  // 10 units along x between the two frames so that a view that fails to follow it shows.
  const std::string ortho = WriteFile(dir, "ortho.vscene", R"({
    "version": 1, "output": {"size": [8, 8], "frames": [0, 1]},
    "nodes": [{"name": "Ball", "object": {"type": "sphere"}},
              {"name": "Top", "object": {"type": "camera", "orthographic": true, "fov": 90, "targetDistance": 100},
               "animation": {"position": [{"frame": 0, "value": [0, 0, 100]}, {"frame": 1, "value": [10, 0, 100]}]}}]})");
  Result r = Render({"-o", (dir / "o.#.png").string()}, ortho);
  ASSERT_EQ(r.code, 0) << r.err;
  const RecordedJob& j = LastRecordedJob();
  // The renderer takes camera nodes for perspective views: an orthographic one is passed as a
  // parallel view, moved every frame; 2 x 100 x tan(45 degrees) = 200 units across.
  EXPECT_EQ(j.viewNode, "");
  ASSERT_TRUE(j.hasViewParams);
  EXPECT_EQ(j.view.projType, PROJ_PARALLEL);
  // The 200 units across come out as a zoom of 200 / 400 = 0.5.
  EXPECT_NEAR(j.view.zoom, 0.5f, 1e-5f);
  ASSERT_EQ(j.frameViews.size(), 2u);
  // The point is the camera's own position in frame 1, so that frame's world-to-view matrix has to
  // bring its x to 0.
  EXPECT_NEAR((Point3(10, 0, 100) * j.frameViews[1].affineTM).x, 0.0f, 1e-4f)
      << "the second frame's view follows the camera";

  const std::string none =
      WriteFile(dir, "none.vscene", R"({"version": 1, "output": {"size": [8, 8]},
    "nodes": [{"name": "Ball", "object": {"type": "sphere"}}]})");
  r = Render({"-o", (dir / "n.png").string()}, none);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LastRecordedJob().viewNode, "");
  EXPECT_EQ(LastRecordedJob().view.projType, PROJ_PERSPECTIVE);
  EXPECT_EQ(LastRecordedJob().defaultLights, 2);
  // The framing view looks at the ball from the front.
  EXPECT_LT((Point3(0, 0, 0) * LastRecordedJob().view.affineTM).z, 0.0f);

  // The fixture's scene has a perspective camera, so the job names the node and carries no
  // separate view parameters, the reverse of the orthographic run.
  r = Render({"-o", (dir / "c.png").string(), "--frames", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LastRecordedJob().viewNode, "Cam");
  EXPECT_FALSE(LastRecordedJob().hasViewParams);
}

// Saves a scene with command line changes applied, renders the saved file without repeating them,
// and then tries a truncated copy.
TEST_F(RenderCommand, CheckSaveSceneAndRenderTheSavedScene) {
  const std::string vsb = (dir / "saved" / "scene.vsb").string();
  // The added setting and the new size must end up in the saved file: the next run passes neither,
  // yet expects extra=2 and a width of 5.
  Result r = Render({"--check", "--save-scene", vsb, "--set", "extra=2", "--size", "5x4"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Saved: " + vsb + "\n");
  EXPECT_FALSE(LastRecordedJob().opened) << "--check renders nothing";
  // The saved scene brings its renderer, its stored chunks and its settings by name.
  const std::string png = (dir / "again.png").string();
  r = Render({"-o", png, "--frames", "1"}, vsb);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LastRecordedJob().loaded.size(), 1u);
  EXPECT_EQ(LastRecordedJob().settings,
            (std::vector<std::pair<std::string, std::string>>{{"fromScene", "1"}, {"extra", "2"}}));
  EXPECT_EQ(LastRecordedJob().width, 5);
  EXPECT_EQ(LastRecordedJob().viewNode, "Cam");
  EXPECT_TRUE(fs::exists(png));

  // A damaged saved scene is refused, nothing is rendered.
  std::ifstream in(vsb, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Half of the file keeps its beginning intact, so the failure comes from a chunk that claims
  // more than is left and not from an unknown format.
  const std::string cut = WriteFile(dir, "cut.vsb", bytes.substr(0, bytes.size() / 2));
  r = Render({"-o", (dir / "never.png").string()}, cut);
  EXPECT_EQ(r.code, 1);
  // The figures in the middle of the message depend on the size of the saved file, so only its
  // start and its closing offset are compared.
  EXPECT_EQ(r.err.rfind("veltra: " + cut + ": damaged or truncated file: chunk 22099 of ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find(" at offset 0\n"), std::string::npos) << r.err;
  EXPECT_FALSE(LastRecordedJob().opened);
  EXPECT_FALSE(fs::exists(dir / "never.png"));
}

// The scene has two cameras and a spot light. With no option the first camera, Cam, is used; a
// light is accepted by name as a view too, though the refusal for an unknown name lists only the
// cameras.
TEST_F(RenderCommand, CameraPicksTheViewAndThreadsAboveTheRenderersLimitAreNamedOnce) {
  const std::string cams =
      WriteFile(dir, "cams.vscene", R"({"version": 1, "output": {"size": [8, 6], "frames": [0, 2]},
    "nodes": [{"name": "Ball", "object": {"type": "sphere"}},
              {"name": "Cam", "position": [0, -100, 0], "target": [0, 0, 0], "object": {"type": "camera"}},
              {"name": "Side", "position": [100, 0, 0], "target": [0, 0, 0], "object": {"type": "camera"}},
              {"name": "Lamp", "position": [0, 0, 100], "target": [0, 0, 0], "object": {"type": "spot"}}]})");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string view;  // the view node the job rendered from
    std::string err;
  } cases[] = {
      {{}, 0, "Cam", ""},
      {{"--camera", "Side"}, 0, "Side", ""},
      {{"--camera", "Lamp"}, 0, "Lamp", ""},
      {{"--camera", "Ball"}, 1, "", "veltra: --camera: node \"Ball\" is not a camera or a light\n"},
      {{"--camera", "Front"},
       1,
       "",
       "veltra: --camera: the scene has no camera \"Front\" (cameras: Cam, Side)\n"},
      // Three frames, one warning.
      {{"-t", "32"},
       0,
       "Cam",
       "veltra: warning: --threads 32: the renderer renders on at most 16 worker threads\n"},
      {{"-t", "16"}, 0, "Cam", ""},
  };
  // The thread cases sit on both sides of the limit: 32 warns once over three frames and still
  // succeeds, 16 is silent. The short form -t is reported under its long name.
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> args = cases[i].args;
    args.insert(args.end(), {"-o", (dir / "c" / std::to_string(i) / "f.#.png").string()});
    const Result r = Render(args, cams);
    EXPECT_EQ(r.code, cases[i].code) << "case " << i << ": " << r.err;
    // The error text is compared for successful runs too, so an unexpected warning fails the case.
    EXPECT_EQ(r.err, cases[i].err) << "case " << i;
    EXPECT_EQ(LastRecordedJob().opened, cases[i].code == 0) << "case " << i;
    if (cases[i].code == 0) {
      EXPECT_EQ(LastRecordedJob().viewNode, cases[i].view) << "case " << i;
    }
  }
}

// A scene's own frame range is held to the rules of --frames, and a refusal names the file.
TEST_F(RenderCommand, TheScenesFrameRangeIsRefusedLikeFramesWithTheFile) {
  // A saved scene whose first frame comes after its last (the native format cannot say so).
  const std::string good = (dir / "good.vsb").string();
  // The saved file is a valid base to edit, since the reversed and negative ranges are made by
  // changing its fields and writing it again.
  ASSERT_EQ(Render({"--check", "--save-scene", good}).code, 0);
  // The info from reading goes into both writes, so the edited files differ from the good one in
  // their frame range and not in what is stored beside the scene.
  SavedSceneInfo info;
  std::string error;
  std::unique_ptr<Scene> saved = ReadSceneFile(good, &info, &error);
  ASSERT_TRUE(saved) << error;
  saved->output.frameStart = 10;
  saved->output.frameEnd = 5;
  const std::string reversed = (dir / "reversed.vsb").string();
  ASSERT_TRUE(WriteSceneFile(*saved, info, reversed, &error)) << error;
  // Only the start changes; the end is still 5 from the reversed file, which is why the message
  // names the range -3..5.
  saved->output.frameStart = -3;
  const std::string negative = (dir / "negative.vsb").string();
  ASSERT_TRUE(WriteSceneFile(*saved, info, negative, &error)) << error;
  // Both ends count: 0 to 999999 is exactly 1000000 frames and is accepted, while 5 to 1000005 is
  // 1000001 and is refused. The pair pins the limit to the frame.
  const std::string longest =
      WriteFile(dir, "longest.vscene", R"({"version": 1, "output": {"frames": [0, 999999]}})");
  const std::string tooLong =
      WriteFile(dir, "long.vscene", R"({"version": 1, "output": {"frames": [5, 1000005]}})");
  struct Case {
    std::string file;
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {reversed,
       {},
       1,
       "veltra: " + reversed +
           ": the frame range 10..5 ends before it starts: no frames to render\n"},
      {negative, {}, 1, "veltra: " + negative + ": the frame range -3..5 starts before frame 0\n"},
      {tooLong,
       {},
       1,
       "veltra: " + tooLong +
           ": the frame range 5..1000005 makes more than 1000000 frames (give --frames for a part "
           "of it)\n"},
      {"",
       {"--frames", "5-1000005"},
       1,
       "veltra: --frames: bad frame list \"5-1000005\": \"5-1000005\" makes more than 1000000 "
       "frames\n"},
      // --frames replaces the scene's range, whatever it is.
      {reversed, {"--frames", "2"}, 0, ""},
      {longest, {}, 0, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> args = cases[i].args;
    // With --check the accepted cases stop before rendering, which matters for the one with a
    // million frames.
    args.insert(args.end(), {"--check", "-o", (dir / "out" / "f.#.png").string()});
    const Result r = Render(args, cases[i].file);
    EXPECT_EQ(r.code, cases[i].code) << "case " << i << ": " << r.err;
    EXPECT_EQ(r.err, cases[i].message) << "case " << i;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A job array rounded up past the job's last chunk: the extra tasks succeed with nothing to do.
TEST_F(RenderCommand, ATaskPastTheLastChunkHasNothingToRender) {
  // Three frames in chunks of 2 make two tasks: index 0 has frames 0 and 1, index 1 has frame 2.
  // Index 2 is thus the first one past the end, and it returns 0 with a note on the error stream.
  setenv("VELTRA_TEST_TASK", "2", 1);
  Result r = Render(
      {"--frames-from-env", "VELTRA_TEST_TASK", "--chunk", "2", "-o", (dir / "t.#.png").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "veltra: --frames-from-env: task index 2 is past the job's 2 tasks (indices 0..1 for 3 "
            "frames in chunks of 2): nothing to render\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(LastRecordedJob().opened);
  // A negative index is an error, unlike one past the end. Without --chunk a task is a single
  // frame, so the message counts 3 tasks.
  setenv("VELTRA_TEST_TASK", "-1", 1);
  r = Render({"--frames-from-env", "VELTRA_TEST_TASK", "-o", (dir / "t.#.png").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "veltra: --frames-from-env: task index -1 lies before the job's 3 tasks (indices 0..2 "
            "for 3 frames in chunks of 1)\n");
  // The variable belongs to the whole process, so it is removed before other tests run. The checks
  // above are all EXPECT, which do not leave the test early and skip this.
  unsetenv("VELTRA_TEST_TASK");
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().rfind("t.", 0), std::string::npos) << e.path();
}

// Frame 1 already has a file, so the job renders frames 0 and 2 only, while the statistics still
// list all three.
TEST_F(RenderCommand, StatisticsJsonAndTheSkipOfExistingFrames) {
  const std::string stats = (dir / "stats.json").string();
  const std::string pattern = (dir / "s.#.png").string();
  // The content is not a PNG image: the existence of the file is enough for the frame to be
  // skipped.
  WriteFile(dir, "s.1.png", "an older frame");
  Result r = Render({"-o", pattern, "--skip-existing", "--stats-json", stats});
  ASSERT_EQ(r.code, 0) << r.err;
  // What is skipped is known, and said, before the job starts.
  EXPECT_EQ(r.out, "Skipped: " + (dir / "s.1.png").string() +
                       " (exists)\nSaved: " + (dir / "s.0.png").string() +
                       "\nSaved: " + (dir / "s.2.png").string() + "\n");
  // At 160 ticks a frame, frames 0 and 2 start at 0 and 320; the 160 of the skipped frame must be
  // absent.
  EXPECT_EQ(LastRecordedJob().times, (std::vector<TimeValue>{0, 320}));
  std::ifstream f(stats);
  const nlohmann::json j = nlohmann::json::parse(f);
  EXPECT_EQ(j["status"], "done");
  EXPECT_EQ(j["renderer"], "Recording Renderer");
  // The entries below are read by index, so a wrong count stops the test first. As the skipped
  // frame keeps its place, index and frame number agree here.
  ASSERT_EQ(j["frames"].size(), 3u);
  EXPECT_EQ(j["frames"][1]["skipped"], true);
  EXPECT_EQ(j["frames"][2]["frame"], 2);
  // The durations differ from run to run, so only the presence of the keys is checked.
  for (const char* phase : {"loadSeconds", "openSeconds", "renderSeconds", "writeSeconds",
                            "closeSeconds", "totalSeconds"})
    EXPECT_TRUE(j["phases"].contains(phase)) << phase;
}

}  // namespace
