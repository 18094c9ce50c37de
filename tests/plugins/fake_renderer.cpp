// A fake renderer plug-in for the job tests: it fills the output bitmap with its fill colour,
// fills every G-buffer channel present with values derived from the pixel and the frame, and
// reports each host call as a debug line ("fake: ..."), so a test sees what the host passed and
// in which order. Settings: fillColor (r,g,b), fillAlpha, failRender (Render answers 0 without
// being stopped). They are stored in one chunk (Save/Load) and settable by name; a stored
// fillAlpha outside 0..1 is refused by a post-load rule.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_library.h"
#include "host/bitmap.h"
#include "host/render.h"
#include "host/storage.h"

namespace {

constexpr Class_ID kFakeRendererId(0x7e570003, 1);
constexpr USHORT kSettingsChunk = 0x0100;

// Save and Load move this struct as raw bytes, so the order, types and size of its fields are the
// layout of the stored chunk. Changing them changes what an already saved chunk means.
struct Settings {
  float color[3] = {0.25f, 0.5f, 0.75f};
  float alpha = 1.0f;
  int failRender = 0;
};

// Clamps to 0..1, then rounds to the nearest of 65536 steps: 0.25 gives 16383.75 + 0.5, cut to
// 16384, and 1 gives 65535.
uint16_t To16(float v) { return uint16_t(v <= 0 ? 0 : v >= 1 ? 65535 : v * 65535.0f + 0.5f); }

class FakeRenderer;

// Works directly on the renderer's own Settings through a reference, so a value set here is what
// the next Render uses, with no separate apply step.
class FakeParameterNames : public IParameterNames {
 public:
  explicit FakeParameterNames(Settings& s) : s_(s) {}
  std::vector<ParameterDescription> DescribeParameters() override {
    return {{"fillColor", "point3", "0.25,0.5,0.75", "", "Fill colour"},
            {"fillAlpha", "float", "1", "0..1", "Fill alpha"},
            {"failRender", "flag", "0", "", "Fail the render"}};
  }
  // Answers the value as text in the form SetParameter takes. A null name counts as an empty one,
  // and an unknown name answers false with value left untouched.
  bool GetParameter(const char* name, std::string& value) override {
    char buf[96];
    std::string n = name ? name : "";
    if (n == "fillColor")
      std::snprintf(buf, sizeof buf, "%g,%g,%g", s_.color[0], s_.color[1], s_.color[2]);
    else if (n == "fillAlpha")
      std::snprintf(buf, sizeof buf, "%g", s_.alpha);
    else if (n == "failRender")
      std::snprintf(buf, sizeof buf, "%d", s_.failRender);
    else
      return false;
    value = buf;
    return true;
  }
  bool SetParameter(const char* name, const char* value, std::string& error) override {
    std::string n = name ? name : "";
    const char* v = value ? value : "";
    if (n == "fillColor") {
      // Parsed into a local first, so that a refused text such as "0.1,0.2" (two numbers read, not
      // three) leaves the stored colour as it was. The components have no range check here; To16
      // clamps them when rendering.
      float c[3];
      if (std::sscanf(v, "%f,%f,%f", &c[0], &c[1], &c[2]) != 3) {
        error = "fillColor expects r,g,b, not \"" + std::string(v) + "\"";
        return false;
      }
      for (int k = 0; k < 3; ++k) s_.color[k] = c[k];
      return true;
    }
    if (n == "fillAlpha") {
      char* end = nullptr;
      float a = std::strtof(v, &end);
      // end == v means no number was read, as for an empty text; a character left at end refuses
      // input such as "0.5x".
      if (end == v || *end || a < 0 || a > 1) {
        error = "fillAlpha expects a number in 0..1, not \"" + std::string(v) + "\"";
        return false;
      }
      s_.alpha = a;
      return true;
    }
    if (n == "failRender") {
      s_.failRender = std::atoi(v);
      return true;
    }
    error = "unknown setting \"" + n + "\" (settings: fillColor, fillAlpha, failRender)";
    return false;
  }

 private:
  Settings& s_;
};

// Keeps a reference, not a copy, so it judges the alpha the settings hold when proc runs. The
// renderer must therefore still exist at that time.
class AlphaRangeCheck : public PostLoadCallback {
 public:
  explicit AlphaRangeCheck(const Settings& s) : s_(s) {}
  void proc(ILoad* iload) override {
    // Written as a negated range test so that a NaN from the file is refused too: both comparisons
    // are false for it.
    if (!(s_.alpha >= 0 && s_.alpha <= 1)) {
      char text[96];
      std::snprintf(text, sizeof text, "chunk %d (fillAlpha): %g is outside 0..1",
                    int(kSettingsChunk), double(s_.alpha));
      iload->Refuse(text);
    }
  }

 private:
  const Settings& s_;
};

class FakeRenderer : public Renderer {
 public:
  Class_ID ClassID() override { return kFakeRendererId; }
  void GetClassName(CStr& s) override { s = "Fake Renderer"; }
  // The cast to IParameterNames comes before the conversion to void*, because the receiver can
  // only cast back to that exact type. The object is a member of the renderer and lives no longer
  // than it.
  void* GetInterface(ULONG id) override {
    return id == I_PARAMETER_NAMES ? static_cast<IParameterNames*>(&names_) : nullptr;
  }

  int Save(ISave* isave) override {
    isave->BeginChunk(kSettingsChunk);
    isave->Write(&settings_, sizeof settings_);
    isave->EndChunk();
    return IO_OK;
  }
  int Load(ILoad* iload) override {
    IOResult res;
    // Chunks with another id are closed unread. A failed read still closes its chunk before the
    // error is returned, and only IO_END counts as a normal end of the loop. Without a settings
    // chunk the current settings stay.
    while ((res = iload->OpenChunk()) == IO_OK) {
      if (iload->CurChunkID() == kSettingsChunk) res = iload->Read(&settings_, sizeof settings_);
      iload->CloseChunk();
      if (res != IO_OK) return res;
    }
    if (res != IO_END) return res;
    // A stored fill alpha gets the range setting it by name has, checked once loading is done.
    iload->RegisterPostLoadCallback(new AlphaRangeCheck(settings_));
    DebugPrint("fake: Load color=%g,%g,%g\n", settings_.color[0], settings_.color[1],
               settings_.color[2]);
    return IO_OK;
  }

  int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
           DefaultLight* defaultLights, int numDefLights) override {
    DebugPrint("fake: Open root=%s view=%s viewParams=%d defaultLights=%d frameDur=%d\n",
               scene ? scene->GetName() : "(none)", vnode ? vnode->GetName() : "(none)",
               viewPar ? 1 : 0, numDefLights, rp.frameDur);
    open_ = true;
    return 1;
  }

  int Render(TimeValue t, Bitmap* bm, FrameRendParams& frp, HWND hwnd, RendProgressCallback* prog,
             ViewParams* viewPar) override {
    // Needs an earlier Open that no Close has followed; otherwise it answers 0 before any debug
    // line is written.
    if (!open_ || !bm) return 0;
    DebugPrint("fake: Render t=%d size=%dx%d channels=0x%X\n", t, bm->Width(), bm->Height(),
               unsigned(bm->ChannelsPresent()));
    if (prog) prog->SetTitle("Fake rendering");
    // Comes after the debug line and the title, so a failing render still shows that it was
    // called, but no pixel or channel is touched.
    if (settings_.failRender) return 0;
    const int w = bm->Width(), h = bm->Height();
    // Every pixel has the same colour, so one line is built and written h times.
    std::vector<BMM_Color_64> line(size_t(w),
                                   BMM_Color_64(To16(settings_.color[0]), To16(settings_.color[1]),
                                                To16(settings_.color[2]), To16(settings_.alpha)));
    for (int y = 0; y < h; ++y) {
      if (prog && prog->Progress(y, h) == RENDPROG_ABORT) {
        DebugPrint("fake: stopped at line %d\n", y);
        return 0;
      }
      bm->PutPixels(0, y, w, line.data());
      FillChannels(*bm, t, y);
    }
    // The loop reports at most h-1, so this call completes the count. Its answer is ignored: an
    // abort here comes too late and the render still succeeds.
    if (prog) prog->Progress(h, h);
    return 1;
  }

  void Close(HWND hwnd) override {
    DebugPrint("fake: Close\n");
    open_ = false;
  }
  RendParamDlg* CreateParamDialog(IRendParams*, BOOL) override { return nullptr; }
  void ResetParams() override { settings_ = Settings(); }

 private:
  // Channel values of pixel (x, y) at frame time t, so a test can recompute them.
  static void FillChannels(Bitmap& bm, TimeValue t, int y) {
    const int w = bm.Width();
    for (int x = 0; x < w; ++x) {
      // Channels are stored row by row: in a bitmap 4 wide, pixel (1, 2) has index 2 * 4 + 1 = 9.
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      // A channel the bitmap lacks comes back null and is skipped, here and below. Depth falls
      // with position and time: x 3, y 2 and t 320 give -5 - 2 = -7.
      if (auto* z = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z)))
        z[i] = -float(x + y) - t / 160.0f;
      // Only the low 8 bits of the column are kept, so the values repeat every 256 columns: column
      // 300 stores 44.
      if (auto* m = static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_MTL_ID))) m[i] = UBYTE(x);
      if (auto* n = static_cast<uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_ID))) n[i] = uint16_t(y);
      if (auto* uv = static_cast<float*>(bm.GetChannel(BMM_CHAN_UV))) {
        // Two floats per pixel, hence the doubled index. The divisor is the full width, so u stays
        // below 1: column 1 of 4 gives 0.25, the last one 0.75.
        uv[i * 2] = x / float(w);
        uv[i * 2 + 1] = y / float(bm.Height());
      }
      if (auto* nm = static_cast<ULONG*>(bm.GetChannel(BMM_CHAN_NORMAL)))
        nm[i] = CompressNormal(Point3(0, 0, 1));
      if (auto* rp = static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX)))
        rp[i] = MakeRealPixel(2.0f, 1.0f, 0.5f);
      if (auto* c = static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_COVERAGE))) c[i] = 255;
      if (auto* bg = static_cast<Color24*>(bm.GetChannel(BMM_CHAN_BG))) bg[i] = Color24{1, 2, 3};
      // Counts from 1, so the first column differs from a channel left at zero.
      if (auto* r = static_cast<uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_RENDER_ID)))
        r[i] = uint16_t(x + 1);
    }
  }

  Settings settings_;
  // Bound to this object's settings_. A copied renderer would get a names_ that still edits the
  // settings of the original.
  FakeParameterNames names_{settings_};
  bool open_ = false;
};

class FakeRendererDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  // The pointer passes through void*, so it is first made an Animatable*, and the receiver has to
  // cast it back to that type before any other.
  void* Create(BOOL) override { return static_cast<Animatable*>(new FakeRenderer()); }
  const char* ClassName() override { return "Fake Renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return kFakeRendererId; }
  const char* Category() override { return ""; }
};

FakeRendererDesc rendererDesc;

}  // namespace

FAKE_EXPORT const char* LibDescription() { return "Fake Renderer Library"; }
FAKE_EXPORT int LibNumberClasses() { return 1; }
// Hands out the address of a static object, which is valid only while the library stays loaded and
// must not be deleted. An index other than 0 answers null, in step with the count of 1 above.
FAKE_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? &rendererDesc : nullptr; }
FAKE_EXPORT ULONG LibVersion() { return 0x09C40500; }
