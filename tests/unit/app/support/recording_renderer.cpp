#include "support/recording_renderer.h"

#include <functional>

#include "host/bitmap.h"
#include "host/core.h"
#include "host/node.h"
#include "host/storage.h"

namespace veltra::test {

namespace {

constexpr Class_ID kRecordingId(0x7e57aaa1, 0x00000001);
constexpr USHORT kChunk = 0x0200;

RecordedJob g_job;

class Names : public IParameterNames {
 public:
  std::vector<ParameterDescription> DescribeParameters() override { return {}; }
  bool GetParameter(const char*, std::string&) override { return false; }
  bool SetParameter(const char* name, const char* value, std::string& error) override {
    if (std::string(name) == "refuse") {
      error = "refuse is refused";
      return false;
    }
    g_job.settings.emplace_back(name, value);
    return true;
  }
};

class RecordingRenderer : public Renderer {
 public:
  Class_ID ClassID() override { return kRecordingId; }
  void GetClassName(CStr& s) override { s = "Recording Renderer"; }
  void* GetInterface(ULONG id) override { return id == I_PARAMETER_NAMES ? &names_ : nullptr; }
  int Save(ISave* s) override {
    s->BeginChunk(kChunk);
    s->WriteValue(int32_t(42));
    s->EndChunk();
    return IO_OK;
  }
  int Load(ILoad* l) override {
    g_job.loaded.clear();
    while (l->OpenChunk() == IO_OK) {
      g_job.loaded.push_back(uint8_t(l->CurChunkID() & 0xff));
      l->CloseChunk();
    }
    return IO_OK;
  }
  int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND, DefaultLight*,
           int numDefLights) override {
    g_job.opened = true;
    g_job.rp = rp;
    g_job.viewNode = vnode ? vnode->GetName() : "";
    g_job.hasViewParams = viewPar != nullptr;
    if (viewPar) g_job.view = *viewPar;
    g_job.defaultLights = numDefLights;
    g_job.processors = GetProcessorCount();
    std::function<void(INode*)> count = [&](INode* n) {
      for (int i = 0; i < n->NumberOfChildren(); ++i) {
        g_job.selectedNodes += n->GetChildNode(i)->Selected() ? 1 : 0;
        count(n->GetChildNode(i));
      }
    };
    count(scene);
    return 1;
  }
  int Render(TimeValue t, Bitmap* bm, FrameRendParams&, HWND, RendProgressCallback* prog,
             ViewParams* viewPar) override {
    g_job.times.push_back(t);
    g_job.width = bm->Width();
    g_job.height = bm->Height();
    g_job.channels = bm->ChannelsPresent();
    if (viewPar) g_job.frameViews.push_back(*viewPar);
    const uint16_t v = uint16_t(std::min<TimeValue>(t, 65535));
    bm->Fill(BMM_Color_64(v, 0, 65535, 65535));
    if (prog) prog->Progress(bm->Height(), bm->Height());
    return 1;
  }
  void Close(HWND) override { g_job.closed = true; }
  RendParamDlg* CreateParamDialog(IRendParams*, BOOL) override { return nullptr; }
  void ResetParams() override {}

 private:
  Names names_;
};

class Desc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new RecordingRenderer()); }
  const char* ClassName() override { return "Recording Renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return kRecordingId; }
  const char* Category() override { return ""; }
};

}  // namespace

ClassDesc* RecordingRendererClass() {
  static Desc desc;
  ClassDirectory::Instance().Register(&desc, "tests");
  return &desc;
}

RecordedJob& LastRecordedJob() { return g_job; }
void ResetRecordedJob() { g_job = RecordedJob(); }

}  // namespace veltra::test
