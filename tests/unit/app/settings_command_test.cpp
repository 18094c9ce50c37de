// `veltra settings`: the render dialog's pages as text and JSON, and command-line edits through
// the dialog's couplings (also those of `veltra render --set`), with the real renderer plug-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli.h"
#include "veltra_test/host_capture.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int code;
  std::string out, err;
};

Result Veltra(std::vector<std::string> args) {
  args.insert(args.begin(), "veltra");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int code = veltra::app::RunCli(int(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

class Settings : public veltra::test::HostCaptureTest {
 protected:
  // The JSON listing with these edits; fails the test unless it succeeds.
  nlohmann::json Json(std::vector<std::string> args) {
    args.insert(args.begin(), {"settings", "--json"});
    Result r = Veltra(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
  }
  // The control with this label in this group on the page (or dialog) with this title.
  static nlohmann::json Control(const nlohmann::json& j, const std::string& page,
                                const std::string& label, const std::string& group = "") {
    for (const auto& p : j["pages"])
      if (p["title"] == page)
        for (const auto& c : p["controls"])
          if (c["label"] == label && (group.empty() || c["group"] == group) && c["kind"] != "group")
            return c;
    ADD_FAILURE() << "no " << label << " in " << group << " on " << page;
    return nlohmann::json::object();
  }
  static std::string SelectedMethod(const nlohmann::json& j) {
    for (const char* m : {"Scanline", "None", "Dbuf8x8", "Zbuf", "A8x8"})
      if (Control(j, kExpert, m, "Render Method")["selected"] == true) return m;
    return "";
  }
  static constexpr const char* kMain = "Veltra R2 - Raytracer for 3DS MAX R2";
  static constexpr const char* kExpert = "Expert Settings ";
};

TEST_F(Settings, TextListsEveryPageGroupAndControlWithItsSetting) {
  const Result r = Veltra({"settings"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* expected :
       {"Page \"Veltra R2 - Raytracer for 3DS MAX R2\" (template 115, open)\n  Options:\n",
        "Page \"Expert Settings \" (template 116, closed)\n",
        "Dialog \"Dialog\" (template 114, opened by \"Extra\" on \"Expert Settings \")\n",
        "  Object Motion Blur:\n    Apply ",
        "    Pixel Size:                         1             1..1.5 step 0.1     pixelSize\n",
        "    Memory For ZBuf  (MB)               10            1..10000            zbufMemory "
        "[hidden]\n",
        "renderMethod = 5 [disabled]\n",
        "      entries: Standard = 1, 360 Degree = 2, Fisheye = 3, Spherical = 4, Panorama = 5, "
        "Ultra Wide = 6\n",
        "noEdgeEnhancement (shown inverted)",
        "    Octree Depth:                       8             1..9                octreeDepth\n",
        "Settings without a control\n", "    traceLevel                          5"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  // Every setting the renderer describes is listed somewhere.
  for (const char* name : {"mapping", "octreeDepth", "subdivisionMethod", "overImageDevice",
                           "vistaraEyepointOffset", "regionTo", "zDebug", "sortTriangles"})
    EXPECT_NE(r.out.find(std::string(" ") + name), std::string::npos) << name;
  EXPECT_EQ(r.err, "");
}

TEST_F(Settings, JsonCarriesValuesRangesAndStates) {
  const nlohmann::json j = Json({});
  const auto s = Control(j, kExpert, "Minimum Weight", "Speed Options:");
  EXPECT_EQ(s["kind"], "spinner");
  EXPECT_EQ(s["type"], "float");
  EXPECT_EQ(s["setting"], "minimumWeight");
  EXPECT_FLOAT_EQ(s["min"].get<float>(), 0.001f);
  EXPECT_FLOAT_EQ(s["max"].get<float>(), 1.0f);
  EXPECT_EQ(Control(j, kExpert, "Fov:", "Camera Effects")["enabled"], false);
  EXPECT_EQ(Control(j, kMain, "Raytrace these guys")["visible"], false);
  EXPECT_EQ(Control(j, kMain, "Apply", "Image Motion Blur:")["setting"], "imageMotionBlur");
  EXPECT_EQ(Control(j, kExpert, "Extra")["opensDialog"], true);
  EXPECT_EQ(Control(j, kExpert, "", "Camera Effects")["value"], "Standard");
  EXPECT_EQ(SelectedMethod(j), "Scanline");
}

TEST_F(Settings, EditsGoThroughTheDialogsCouplings) {
  // Fisheye: the dialog turns the scanline renderer off.
  nlohmann::json j = Json({"--set", "cameraType=3"});
  EXPECT_EQ(Control(j, kExpert, "", "Camera Effects")["value"], "Fisheye");
  EXPECT_EQ(SelectedMethod(j), "None");
  EXPECT_EQ(Control(j, kExpert, "", "Render Method")["value"], "SCANLINE renderer DISABLED!");
  // Depth of field too; and back to the standard camera without it, the scanline renderer again.
  j = Json({"--set", "depthOfField=1"});
  EXPECT_EQ(SelectedMethod(j), "None");
  j = Json({"--set", "cameraType=2", "--set", "cameraType=1"});
  EXPECT_EQ(SelectedMethod(j), "Scanline");
  // Subdivisions below the samples pull the samples down.
  j = Json({"--set", "objectBlurSubdivisions=4"});
  EXPECT_EQ(Control(j, kMain, "Samples:", "Object Motion Blur:")["value"], "4");
  // Settings of the Extra dialog, of hidden controls and without a control.
  j = Json({"--set", "octreeDepth=5", "--set", "zbufMemory=33", "--set", "traceLevel=2", "--set",
            "fov=120"});
  EXPECT_EQ(Control(j, "Dialog", "Octree Depth:")["value"], "5");
  EXPECT_EQ(Control(j, kMain, "Memory For ZBuf  (MB)")["value"], "33");
  EXPECT_EQ(Control(j, kExpert, "Fov:")["value"], "120");
  bool traceLevel = false;
  for (const auto& w : j["withoutControl"])
    traceLevel = traceLevel || (w["setting"] == "traceLevel" && w["value"] == "2");
  EXPECT_TRUE(traceLevel);
  // Traced primary rays with the standard camera: kept, and the listing says what the dialog shows.
  j = Json({"--set", "renderMethod=5"});
  EXPECT_EQ(Control(j, kExpert, "Scanline", "Render Method")["rendererHolds"], "5");
}

TEST_F(Settings, PairsTheDialogCannotProduceAreRefusedNamingBothSettings) {
  struct Case {
    std::vector<std::string> sets;
    std::vector<std::string> named;
  } cases[] = {
      {{"renderMethod=6", "cameraType=3"}, {"--set renderMethod=6", "renderMethod", "cameraType"}},
      {{"depthOfField=1", "renderMethod=3"},
       {"--set renderMethod=3", "renderMethod", "depthOfField"}},
      {{"objectBlurSubdivisions=4", "objectBlurSamples=10"},
       {"--set objectBlurSamples=10", "objectBlurSubdivisions", "--set objectBlurSubdivisions=4"}},
      {{"cameraType=8"}, {"--set cameraType=8", "no entry in the render dialog's list"}},
      {{"fov=300"}, {"--set fov=300: fov: 300 is outside the range 90..180"}},
      {{"octreeDepth=12"}, {"--set octreeDepth=12", "octreeDepth"}},
      {{"nosuch=1"}, {"--set nosuch=1: unknown renderer parameter 'nosuch'"}},
      {{"novalue"}, {"--set: expected name=value"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"settings"};
    for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
    const Result r = Veltra(args);
    EXPECT_EQ(r.code, 1) << c.sets[0];
    EXPECT_EQ(r.out, "") << c.sets[0];
    for (const std::string& n : c.named)
      EXPECT_NE(r.err.find(n), std::string::npos) << n << ": " << r.err;
  }
}

// settings and render choose the renderer class alike, and name the classes there are.
TEST_F(Settings, AnUnknownRendererIsRefusedAsRenderRefusesIt) {
  for (const char* command : {"settings", "render"}) {
    const Result r = Veltra({command, "--renderer", "No Such Renderer"});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(
        r.err.rfind("veltra: --renderer: no renderer class \"No Such Renderer\" (renderers: ", 0),
        0u)
        << command << ": " << r.err;
    EXPECT_NE(r.err.find("Veltra R2)"), std::string::npos) << command << ": " << r.err;
  }
}

TEST_F(Settings, RenderSetKeepsTheCouplingsInTheSavedScene) {
  const fs::path dir =
      fs::temp_directory_path() / ("veltra_settings_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string vsb = (dir / "fisheye.vsb").string();
  Result r = Veltra({"render", "--check", "--save-scene", vsb, "--set", "cameraType=3", "-o",
                     (dir / "x.png").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = Json({vsb});
  EXPECT_EQ(Control(j, kExpert, "", "Camera Effects")["value"], "Fisheye");
  EXPECT_EQ(SelectedMethod(j), "None");
  r = Veltra({"render", "--check", "--set", "renderMethod=6", "--set", "cameraType=3", "-o",
              (dir / "x.png").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cameraType"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

}  // namespace
