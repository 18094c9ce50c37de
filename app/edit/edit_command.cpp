#include "edit/edit_command.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <thread>

#include "edit/edit_controls.h"
#include "edit/edit_interaction.h"
#include "edit/edit_page.h"
#include "edit/edit_preview.h"
#include "edit/edit_save.h"
#include "host/builtin/primitives.h"
#include "host/image_io.h"
#include "host/storage.h"
#include "host/ui.h"
#include "job.h"
#include "loaders/scene_build.h"
#include "loaders/scene_error.h"
#include "loaders/scene_loader.h"
#include "loaders/vertical_view.h"
#include "settings_command.h"

extern char** environ;

namespace veltra::app {

namespace {

using nlohmann::ordered_json;

// 128 random bits as hex (std::random_device reads the kernel's random source).
std::string NewToken() {
  std::random_device rd;
  std::string t;
  char buf[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%08x", unsigned(rd()));
    t += buf;
  }
  return t;
}

// Compares without stopping at the first difference.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// Renders one frame of scene with the output settings o into PNG bytes kept in memory (no file,
// no messages), encoded for displayGamma. False with the renderer's message.
bool RenderToPNG(Scene& scene, Renderer& renderer, const OutputSettings& o, int frame,
                 float displayGamma, std::vector<uint8_t>& png, std::string& why) {
  JobOptions job;
  std::ostringstream quiet;
  job.out = &quiet;
  job.takeFrame = [&](const Bitmap& bm, std::string* error) {
    PngOptions po;
    po.alpha = false;
    po.displayGamma = displayGamma;
    return EncodePNG(bm, po, ImageMetadata(), png, error);
  };
  const JobResult r = RunJob(scene, renderer, o, {frame}, job);
  if (r.exitCode == kExitDone) return true;
  why = r.message;
  return false;
}

// The scene, the renderer and its open render dialog, the material editor on the scene's
// materials, and the questions their handlers ask. Reads (the pages, a preview) hold the data
// lock; every operation runs on the editor's own thread (PageInteraction) with the lock held, so
// that a handler can wait for the page's answer to its message box or dialog.
class EditSession {
 public:
  // The answer to an operation: 200 with the pages, 202 while a dialog waits for the page,
  // 409 while another one does, 4xx with the reason.
  struct Reply {
    int status = 200;
    ordered_json body;
  };

  EditSession(LoadedScene scene, RendererPtr renderer)
      : s_(std::move(scene)),
        renderer_(std::move(renderer)),
        ui_(mutex_, std::chrono::minutes(10),
            [](DialogWindow& d, const ordered_json& request, std::string& why) {
              return OperateControl(d, request, why);
            }),
        scope_(&ui_) {
    window_.SetOutputHeight(s_.scene->output.height);
    dlg_ = renderer_->CreateParamDialog(&window_, 0);
    // The material browser offers the scene's materials.
    ui_.browseChoices = [this] {
      std::vector<std::pair<std::string, MtlBase*>> out;
      for (Mtl* m : slots_) out.push_back({m->GetName(), m});
      return out;
    };
    // The material editor's slots hold the scene's materials, in scene order.
    for (INode* n : s_.scene->AllNodes()) {
      Mtl* m = n->GetMtl();
      if (m && std::find(slots_.begin(), slots_.end(), m) == slots_.end()) slots_.push_back(m);
    }
    for (Mtl* m : slots_) keep_.Keep(m);
    for (int i = 0; i < int(slots_.size()) && i < 24; ++i)
      GetCoreInterface()->PutMtlToMtlEditor(slots_[size_t(i)], i);
    TheHold().Clear();
    if (!slots_.empty()) SelectSlot(0);
  }
  ~EditSession() {
    preview_.reset();  // no render runs while the rest goes
    ui_.Join();
    std::lock_guard<std::mutex> lock(mutex_);
    editor_.Show(nullptr);
    TheHold().Clear();
    for (int i = 0; i < 24; ++i) GetCoreInterface()->PutMtlToMtlEditor(nullptr, i);
    if (dlg_) dlg_->DeleteThis();
  }
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  bool HasDialog() const { return dlg_ != nullptr; }

  // Every question waiting for the page is answered Cancel (the server is stopping).
  void StopQuestions() { ui_.Stop(); }

  ordered_json Pages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return PagesLocked();
  }

  // Operates a control of a page (or of a dialog a page's button opens) as a user would; the
  // dialog is accepted, so the renderer holds what the pages show.
  Reply Operate(const ordered_json& request) {
    if (!request.is_object() || !request.contains("page") || !request["page"].is_string() ||
        !request.contains("label") || !request["label"].is_string())
      return {422, Error("expected {\"page\": TITLE, \"label\": LABEL, \"value\": ...}")};
    return Perform([this, request](std::string& why) { return OperateLocked(request, why); });
  }

  // Undoes or redoes the last record of the host's undo system.
  Reply Undo(bool redo) {
    return Perform([this, redo](std::string& why) {
      UndoHold& hold = TheHold();
      if (!(redo ? hold.Redo() : hold.Undo())) {
        why = redo ? "nothing to redo" : "nothing to undo";
        return false;
      }
      if (MtlParamDlg* panel = editor_.Panel()) panel->ReloadDialog();
      return true;
    });
  }

  // {"select": SLOT}: the material editor shows the slot's material.
  Reply Material(const ordered_json& request) {
    if (!request.is_object() || !request.contains("select") ||
        !request["select"].is_number_integer())
      return {422, Error("expected {\"select\": SLOT}")};
    const long long slot = request["select"];
    return Perform([this, slot](std::string& why) {
      if (slot < 0 || slot >= (long long)slots_.size()) {
        why = "no material slot " + std::to_string(slot) + " (the scene has " +
              std::to_string(slots_.size()) + ")";
        return false;
      }
      SelectSlot(int(slot));
      return true;
    });
  }

  // The node a click on the preview found (answer of Pick): with a pick mode active ("Pick
  // Object" pressed) the node is picked as a viewport click would pick it; otherwise the
  // editor shows the node's material when it is one of the slots.
  Reply PickNodeAt(const ordered_json& picked) {
    const std::string name = picked.value("node", ordered_json()).is_string()
                                 ? picked["node"].get<std::string>()
                                 : std::string();
    return Perform([this, name](std::string& why) {
      INode* node = nullptr;
      for (INode* n : s_.scene->AllNodes())
        if (!node && !name.empty() && n->GetName() == name) node = n;
      if (!node) {
        why = "no object under the pointer";
        return false;
      }
      if (ActivePickMode()) return PickNode(node);
      Mtl* m = node->GetMtl();
      const auto at = std::find(slots_.begin(), slots_.end(), m);
      if (at == slots_.end()) {
        why = "the object \"" + name + "\" has no material of the editor's slots";
        return false;
      }
      SelectSlot(int(at - slots_.begin()));
      return true;
    });
  }

  // {"slot": N}: the standard material of slot N becomes a raytrace material through the
  // raytrace material's conversion page, and takes its place in the scene.
  Reply Convert(const ordered_json& request) {
    if (!request.is_object() || !request.contains("slot") || !request["slot"].is_number_integer())
      return {422, Error("expected {\"slot\": N}")};
    const long long slot = request["slot"];
    return Perform([this, slot](std::string& why) { return ConvertLocked(slot, why); });
  }

  // The open question (null when none).
  ordered_json Question() { return ui_.Question(); }

  Reply AnswerQuestion(const ordered_json& request) {
    int status = 200;
    std::string why;
    const PageInteraction::Outcome o = ui_.Answer(request, status, why);
    if (o == PageInteraction::Outcome::Refused) return {status, Error(why)};
    return Settled(o, true, "");
  }

  // An owner-drawn area ("r<page>-<control>" on the render dialog, "m<page>-<control>" in the
  // material editor) drawn by its owner into PNG bytes; false: no such area.
  bool OwnerImage(const std::string& key, std::vector<uint8_t>& png, std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned page = 0, control = 0;
    char where = 0, dash = 0, rest = 0;
    if (std::sscanf(key.c_str(), "%c%u%c%u%c", &where, &page, &dash, &control, &rest) != 4 ||
        dash != '-' || (where != 'r' && where != 'm')) {
      why = "no owner-drawn area \"" + key + "\"";
      return false;
    }
    const std::vector<RollupPage*> pages =
        where == 'r' ? window_.Rollup()->Pages() : editor_.Rollup()->Pages();
    FramedArea* area = nullptr;
    if (page < pages.size()) {
      const std::vector<CustomControl*> controls = pages[page]->Controls();
      if (control < controls.size()) area = dynamic_cast<FramedArea*>(controls[control]);
    }
    if (!area) {
      why = "no owner-drawn area \"" + key + "\"";
      return false;
    }
    return OwnerAreaPNG(*area, png, why);
  }

  // Renders the current settings at 1/scale of the output size into PNG bytes.
  bool Preview(int scale, std::vector<uint8_t>& png, std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    OutputSettings o = s_.scene->output;
    o.width = std::max(1, o.width / scale);
    o.height = std::max(1, o.height / scale);
    o.outputName = "preview.png";  // named only: the frame is kept in memory
    o.gbufferChannels = 0;
    return RenderToPNG(*s_.scene, *renderer_, o, std::max(0, o.frameStart), DisplayGamma(o), png,
                       why);
  }

 private:
  static ordered_json Error(const std::string& message) { return ordered_json{{"error", message}}; }

  // Runs an operation on the editor's thread: its result, or that a dialog waits for the page.
  Reply Perform(std::function<bool(std::string&)> op) {
    auto result = std::make_shared<std::pair<bool, std::string>>(false, "");
    const PageInteraction::Outcome o =
        ui_.Run([op, result] { result->first = op(result->second); });
    if (o == PageInteraction::Outcome::Busy)
      return {409, Error("dialog pending: answer the open dialog first")};
    return Settled(o, o != PageInteraction::Outcome::Done || result->first, result->second);
  }

  Reply Settled(PageInteraction::Outcome o, bool ok, const std::string& why) {
    if (o == PageInteraction::Outcome::Pending)
      return {202, ordered_json{{"status", "dialog pending"}, {"dialog", ui_.Question()}}};
    if (!ok) return {422, Error(why)};
    return {200, Pages()};
  }

  ordered_json PagesLocked() {
    ordered_json j = DescribeRenderDialog(window_, *renderer_);
    std::vector<ControlHost*> live;
    for (RollupPage* p : window_.Rollup()->Pages()) live.push_back(p);
    AddControlDetails(j, live, "r");
    j["materials"] = ordered_json::array();
    for (size_t i = 0; i < slots_.size(); ++i) {
      CStr cls;
      slots_[i]->GetClassName(cls);
      j["materials"].push_back({{"slot", i},
                                {"name", slots_[i]->GetName()},
                                {"class", std::string(cls)},
                                {"standard", IsStandard(slots_[i])}});
    }
    j["selectedMaterial"] = selected_;
    j["materialPages"] = ordered_json::array();
    const std::vector<RollupPage*> mpages = editor_.Rollup()->Pages();
    for (size_t i = 0; i < mpages.size(); ++i)
      j["materialPages"].push_back(
          DescribeHost(*mpages[i], "page", mpages[i]->IsOpen(), "m" + std::to_string(i)));
    j["undo"] = TheHold().Records();
    j["redo"] = TheHold().RedoRecords();
    return j;
  }

  static bool IsStandard(Mtl* m) { return m && m->ClassID() == Class_ID(2, 0); }

  void SelectSlot(int slot) {
    selected_ = slot;
    editor_.Show(slots_[size_t(slot)]);
  }

  bool OperateLocked(const ordered_json& request, std::string& why) {
    const std::string page = request["page"];
    for (RollupPage* p : window_.Rollup()->Pages())
      if (p->Title() == page) {
        if (!OperateControl(*p, request, why)) return false;
        dlg_->AcceptParams();
        return true;
      }
    for (RollupPage* p : editor_.Rollup()->Pages())
      if (p->Title() == page) return OperateControl(*p, request, why);
    // A dialog: its button is pressed, the control operated, the dialog answered OK.
    for (RollupPage* p : window_.Rollup()->Pages())
      for (CustomControl* c : p->Controls()) {
        auto* b = dynamic_cast<Button*>(c);
        if (!b || !b->OpensDialog()) continue;
        bool found = false, done = false;
        ui_.onDialog = [&](DialogWindow& d) {
          if (d.Title() != page) return IDCANCEL;
          found = true;
          done = OperateControl(d, request, why);
          return done ? IDOK : IDCANCEL;
        };
        const bool clicked = b->Click();
        ui_.onDialog = {};
        if (!clicked || !found) continue;
        if (!done) return false;
        dlg_->AcceptParams();
        return true;
      }
    why = "no page or dialog \"" + page + "\"";
    return false;
  }

  bool ConvertLocked(long long slot, std::string& why) {
    if (slot < 0 || slot >= (long long)slots_.size()) {
      why = "no material slot " + std::to_string(slot) + " (the scene has " +
            std::to_string(slots_.size()) + ")";
      return false;
    }
    Mtl* source = slots_[size_t(slot)];
    if (!IsStandard(source)) {
      CStr cls;
      source->GetClassName(cls);
      why = "slot " + std::to_string(slot) + ": \"" + source->GetName() + "\" is a " +
            std::string(cls) + " material, not a standard material";
      return false;
    }
    ClassDesc* cd = ClassDirectory::Instance().FindByName(MATERIAL_CLASS_ID, "Veltra");
    auto* made = cd ? static_cast<Mtl*>(static_cast<Animatable*>(cd->Create(0))) : nullptr;
    if (!made) {
      why = "the raytrace material (\"Veltra\") is not loaded";
      return false;
    }
    keep_.Keep(made);
    made->SetName("");
    // The raytrace material's conversion page copies the material of an editor slot: the first
    // of its slot buttons, with the standard material in that editor slot for the moment.
    CoreInterface* core = GetCoreInterface();
    MtlBase* held = core->GetMtlSlot(0);
    core->PutMtlToMtlEditor(source, 0);
    {
      MaterialEditor scratch;
      scratch.SetTime(editor_.GetTime());
      scratch.Show(made);
      Button* one = nullptr;
      for (RollupPage* p : scratch.Rollup()->Pages())
        for (CustomControl* c : p->Controls())
          if (!one && c->Kind() == ControlKind::Button && c->Label() == "1")
            one = static_cast<Button*>(c);
      if (one) one->Click(true);
      scratch.Show(nullptr);
    }
    core->PutMtlToMtlEditor(held, 0);
    if (made->GetName().empty()) {
      why = "slot " + std::to_string(slot) + ": the conversion did not take \"" +
            source->GetName() + "\"";
      return false;
    }
    // The raytrace material takes the standard one's place, as one undo record.
    UndoHold& hold = TheHold();
    hold.Begin();
    hold.PutState([this, slot]() -> std::function<void()> {
      Mtl* was = slots_[size_t(slot)];
      std::vector<std::pair<INode*, Mtl*>> nodes;
      for (INode* n : s_.scene->AllNodes()) nodes.push_back({n, n->GetMtl()});
      return [this, slot, was, nodes] { PlaceInSlot(int(slot), was, nodes); };
    });
    for (INode* n : s_.scene->AllNodes())
      if (n->GetMtl() == source) n->SetMtl(made);
    PlaceInSlot(int(slot), made, {});
    hold.Accept("Convert to Veltra");
    return true;
  }

  // Puts m into a slot (and the editor's slot) and the nodes' materials back as listed.
  void PlaceInSlot(int slot, Mtl* m, const std::vector<std::pair<INode*, Mtl*>>& nodes) {
    for (const auto& [n, was] : nodes)
      if (n->GetMtl() != was) n->SetMtl(was);
    slots_[size_t(slot)] = m;
    if (slot < 24) GetCoreInterface()->PutMtlToMtlEditor(m, slot);
    if (selected_ == slot) editor_.Show(m);
  }

  std::mutex mutex_;
  LoadedScene s_;
  RendererPtr renderer_;
  RenderParamsWindow window_;
  PageInteraction ui_;
  InteractionScope scope_;
  RendParamDlg* dlg_ = nullptr;
  ObjectKeeper keep_;  // every material a slot held, alive for undo
  std::vector<Mtl*> slots_;
  int selected_ = -1;
  MaterialEditor editor_;

  // --- The live preview, the pick, the material slots and saving (docs/editor.md, "Preview,
  // pick, slots and save").
 public:
  // Starts the preview thread on the scene as loaded. rendererClass and originalText (the scene
  // file's text when it is a native scene) are what a save needs.
  void StartPreview(ClassDesc* rendererClass, std::string originalText) {
    rendererClass_ = rendererClass;
    originalText_ = std::move(originalText);
    for (INode* n : s_.scene->AllNodes())
      if (Mtl* m = n->GetMtl()) loadedMaterials_.push_back(m);
    preview_ = std::make_unique<EditPreview>(
        [this](int scale, RendProgressCallback& progress, PreviewImage& image, std::string& why) {
          return RenderPreview(scale, progress, image, why);
        },
        [this] {
          if (stop_) stop_->RequestStop();
        });
    stop_ = static_cast<IRenderStop*>(renderer_->GetInterface(I_RENDER_STOP));
    preview_->Start();
  }

  // A change is about to be made (the running preview stops, none starts until EndChange), and
  // is over (accepted: a new generation). Changed() is both for a change already made.
  void BeginChange() { preview_->BeginChange(); }
  void EndChange(bool accepted) { preview_->EndChange(accepted); }
  void Changed() { preview_->Changed(); }
  EditPreview& Preview() { return *preview_; }

  // The node and material at pixel (x, y) of the newest full-size preview; false when (x, y) is
  // outside it. Waits for the current generation's full preview (or its failure) first.
  bool Pick(long long x, long long y, ordered_json& answer, std::string& why) {
    const uint64_t generation = preview_->State()["generation"];
    preview_->WaitFor(generation, 1, std::chrono::seconds(60));
    std::shared_ptr<const PreviewImage> full = newestFull();
    if (!full) {
      why = "no full-size preview has been rendered";
      return false;
    }
    if (x < 0 || y < 0 || x >= full->width || y >= full->height) {
      why = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
            std::to_string(full->width) + " x " + std::to_string(full->height) + " frame";
      return false;
    }
    const size_t k = full->nodeIds.empty() ? 0 : full->nodeIds[size_t(y * full->width + x)];
    answer = ordered_json::object();
    if (k >= 1 && k <= full->nodes.size()) {
      answer["node"] = full->nodes[k - 1];
      answer["material"] = full->materials[k - 1].empty() ? ordered_json(nullptr)
                                                          : ordered_json(full->materials[k - 1]);
    } else {
      answer["node"] = nullptr;
      answer["material"] = nullptr;
    }
    answer["generation"] = full->generation;
    return true;
  }

  // Material slot N rendered on the renderer's material-editor sample sphere, size x size, as
  // PNG; kept until the material, its maps or the renderer's settings change.
  bool SlotPreview(int slot, int size, std::vector<uint8_t>& png, std::string& why, int& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Mtl*>& materials = slots_;
    if (slot < 0 || slot >= int(materials.size())) {
      why = "no material slot " + std::to_string(slot) + " (the scene has " +
            std::to_string(materials.size()) + ")";
      status = 404;
      return false;
    }
    Mtl* m = materials[size_t(slot)];
    std::vector<uint8_t> key;
    ISave save;
    if (renderer_->Save(&save) == IO_OK) key = save.Bytes();
    Fingerprint(m, key, 0);
    key.push_back(uint8_t(size & 0xff));
    key.push_back(uint8_t(size >> 8));
    auto& cached = slotCache_[m];
    if (!cached.png.empty() && cached.key == key) {
      png = cached.png;
      return true;
    }
    // The material editor's scene: the material on a sphere, framed, lit by the default lights.
    Scene sample;
    auto* sphere = new SphereObject();
    sphere->radius = 25.0f;
    INode* node = NewNode(sample.Root(), "Sample", sphere);
    node->SetMtl(m);
    sample.background = Color(0.2f, 0.2f, 0.2f);
    sample.ambient = s_.scene->ambient;
    OutputSettings o;
    o.width = o.height = size;
    o.outputName = "slot.png";
    o.rend.inMtlEdit = 1;
    o.rend.mtlEditTile = 1.0f;
    sample.output = o;
    sample.defaultView = FramingView(sample, 0, size, size, 1.0f);
    sample.hasDefaultView = true;
    const bool rendered =
        RenderToPNG(sample, *renderer_, o, 0, DisplayGamma(s_.scene->output), png, why);
    node->SetMtl(nullptr);
    if (!rendered) {
      status = 500;
      return false;
    }
    cached.key = std::move(key);
    cached.png = png;
    return true;
  }

  // Saves to the requested file (empty: the scene file). False with the reason and the status.
  bool Save(const std::string& requested, std::string& saved, std::string& why, int& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    EditedScene e;
    e.scene = s_.scene.get();
    e.renderer = renderer_.get();
    e.rendererClass = rendererClass_;
    e.file = s_.file;
    e.originalText = originalText_;
    e.searchPaths = s_.searchPaths;
    e.loadedMaterials = loadedMaterials_;
    SaveKind kind = SaveKind::SavedScene;
    if (!ResolveSavePath(e, requested, saved, kind, why)) {
      status = 422;
      return false;
    }
    if (!SaveEditedScene(e, saved, kind, &why)) {
      status = 500;
      return false;
    }
    return true;
  }

 private:
  // One render of the preview: at 1/scale of the output size; the full size also with the node
  // G-buffer channel, each node carrying its own id during the render for the pick (the ids the
  // scene gave are put back afterwards).
  PreviewOutcome RenderPreview(int scale, RendProgressCallback& progress, PreviewImage& image,
                               std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    OutputSettings o = s_.scene->output;
    o.width = std::max(1, o.width / scale);
    o.height = std::max(1, o.height / scale);
    o.outputName = "preview.png";
    const bool pick = scale == 1;
    o.gbufferChannels = pick ? BMM_CHAN_NODE_ID : 0;
    std::vector<INode*> nodes;
    std::vector<int> ids;
    if (pick) {
      nodes = s_.scene->AllNodes();
      if (nodes.size() > 65535) nodes.resize(65535);
      for (size_t i = 0; i < nodes.size(); ++i) {
        ids.push_back(nodes[i]->GetGBufID());
        nodes[i]->SetGBufID(int(i + 1));
        image.nodes.push_back(nodes[i]->GetName());
        Mtl* m = nodes[i]->GetMtl();
        image.materials.push_back(m ? m->GetName() : std::string());
      }
    }
    JobOptions job;
    std::ostringstream quiet;
    job.out = &quiet;
    job.progress = &progress;
    job.takeFrame = [&](const Bitmap& bm, std::string* error) {
      image.width = bm.Width();
      image.height = bm.Height();
      if (const auto* ch = static_cast<const uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_ID)))
        image.nodeIds.assign(ch, ch + size_t(bm.Width()) * size_t(bm.Height()));
      PngOptions po;
      po.alpha = false;
      po.displayGamma = DisplayGamma(o);
      return EncodePNG(bm, po, ImageMetadata(), image.png, error);
    };
    const JobResult r = RunJob(*s_.scene, *renderer_, o, {std::max(0, o.frameStart)}, job);
    for (size_t i = 0; i < ids.size(); ++i) nodes[i]->SetGBufID(ids[i]);
    if (r.exitCode == kExitStopped) return PreviewOutcome::Stopped;
    if (r.exitCode != kExitDone) {
      why = r.message;
      return PreviewOutcome::Failed;
    }
    if (pick) {
      std::lock_guard<std::mutex> full(fullMutex_);
      newestFull_ = std::make_shared<PreviewImage>(image);
    }
    return PreviewOutcome::Done;
  }

  std::shared_ptr<const PreviewImage> newestFull() {
    std::lock_guard<std::mutex> lock(fullMutex_);
    return newestFull_;
  }

  // What a material is now: its own chunks and those of its maps and sub-materials, depth first.
  static void Fingerprint(MtlBase* m, std::vector<uint8_t>& key, int depth) {
    if (!m || depth > 100) return;
    ISave save;
    m->Save(&save);
    key.insert(key.end(), save.Bytes().begin(), save.Bytes().end());
    key.push_back(0xfe);
    for (int i = 0; i < m->NumSubTexmaps(); ++i) Fingerprint(m->GetSubTexmap(i), key, depth + 1);
    if (auto* mtl = dynamic_cast<Mtl*>(m))
      for (int i = 0; i < mtl->NumSubMtls(); ++i) Fingerprint(mtl->GetSubMtl(i), key, depth + 1);
    key.push_back(0xff);
  }

  struct SlotImage {
    std::vector<uint8_t> key, png;
  };
  ClassDesc* rendererClass_ = nullptr;
  std::string originalText_;
  std::vector<Mtl*> loadedMaterials_;
  IRenderStop* stop_ = nullptr;
  std::map<Mtl*, SlotImage> slotCache_;
  std::mutex fullMutex_;
  std::shared_ptr<const PreviewImage> newestFull_;
  std::unique_ptr<EditPreview> preview_;  // last: its thread ends before the rest goes
};

// Whether a Host or Origin header names this server ("127.0.0.1:PORT" or "localhost:PORT").
bool OurAuthority(const std::string& authority, int port) {
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos ||
      authority.compare(colon + 1, std::string::npos, std::to_string(port)) != 0)
    return false;
  const std::string_view host(authority.data(), colon);
  return host == "127.0.0.1" || host == "localhost";
}

bool Allowed(const httplib::Request& req, const std::string& token, int port) {
  if (!OurAuthority(req.get_header_value("Host"), port)) return false;
  if (req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    const std::string scheme = "http://";
    if (origin.rfind(scheme, 0) != 0 || !OurAuthority(origin.substr(scheme.size()), port))
      return false;
  }
  const std::string given = req.has_param("token") ? req.get_param_value("token")
                                                   : req.get_header_value("X-Veltra-Token");
  return SameToken(given, token);
}

void SendJson(httplib::Response& res, int status, const ordered_json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, ordered_json{{"error", message}});
}

// An integer query parameter; false when it is missing or no integer.
bool IntParam(const httplib::Request& req, const char* name, long long& value) {
  if (!req.has_param(name)) return false;
  const std::string v = req.get_param_value(name);
  if (v.empty() || v.size() > 18) return false;
  size_t i = v[0] == '-' ? 1 : 0;
  if (i == v.size()) return false;
  for (size_t k = i; k < v.size(); ++k)
    if (v[k] < '0' || v[k] > '9') return false;
  value = std::stoll(v);
  return true;
}

// Opens the address in the desktop's browser; without one the address line is all there is.
void OpenBrowser(const std::string& url) {
  std::string cmd = "xdg-open";
  char* argv[] = {cmd.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ) == 0)
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  posix_spawn_file_actions_destroy(&fa);
}

}  // namespace

int RunEdit(const EditRequest& q, const PluginLoadReport& plugins, std::ostream& out,
            std::ostream& err) {
  auto refuse = [&](const std::string& message) {
    err << "veltra: " << message << "\n";
    return kExitBadInput;
  };
  if (q.port < 0 || q.port > 65535) return refuse("--port: expected 0..65535");
  std::unique_ptr<EditSession> session;
  ClassDesc* rendererClass = nullptr;
  std::string original;
  try {
    LoadOptions lo;
    lo.searchPaths = q.searchPaths;
    LoadedScene s = LoadSceneFile(q.scene, lo);
    for (const std::string& w : s.warnings) err << "veltra: warning: " << w << "\n";
    OutputSettings& o = s.scene->output;
    FitVerticalViews(s.verticalViews, o);
    std::string error;
    ClassDesc* cls = nullptr;
    RendererPtr renderer = SceneRenderer(q.renderer, s, plugins, &error, &cls);
    if (!renderer) return refuse(error);
    if (!ApplyRendererSettings(*renderer, s.rendererSettings, &error)) return refuse(error);
    if (!s.scene->viewNode && !s.scene->hasDefaultView) {
      s.scene->defaultView =
          FramingView(*s.scene, TimeValue(std::max(0, o.frameStart) * TicksPerFrame(o.frameRate)),
                      o.width, o.height, o.pixelAspect);
      s.scene->hasDefaultView = true;
    }
    // A native scene's text, which a save writes back with the edits.
    const std::string ext = std::filesystem::path(s.file).extension().string();
    if (ext == ".vscene" || ext == ".json") {
      std::ifstream f(s.file, std::ios::binary);
      original.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    session = std::make_unique<EditSession>(std::move(s), std::move(renderer));
    if (!session->HasDialog()) {
      return refuse("the renderer \"" + std::string(cls->ClassName() ? cls->ClassName() : "") +
                    "\" has no render-dialog pages");
    }
    rendererClass = cls;
  } catch (const SceneError& e) {
    return refuse(e.what());
  }

  // SIGINT and SIGTERM are taken by one thread that stops the server; the others never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
  // The preview's thread (and the renderer's workers it starts) leave the signals to the stopper.
  session->StartPreview(rendererClass, std::move(original));

  httplib::Server server;
  // The library's default also sets SO_REUSEPORT, which lets a second server (ours or another
  // program's) listen on the same port and take some of the connections: only SO_REUSEADDR.
  // TCP_NODELAY (the accepted connections inherit it): an answer's header and body go out at
  // once instead of waiting for the client's delayed acknowledgement (40 ms a request).
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  const std::string token = NewToken();
  int port = q.port;
  if (port == 0)
    port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) {
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return refuse("--port " + std::to_string(q.port) +
                  ": cannot listen on 127.0.0.1:" + std::to_string(q.port));
  }

  server.set_payload_max_length(1 << 16);  // a control's change is a few dozen bytes
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (Allowed(req, token, port)) return httplib::Server::HandlerResponse::Unhandled;
    SendError(res, 403, "refused: the request carries no valid token or comes from another site");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(kEditPage, "text/html; charset=utf-8");
  });
  server.Get("/api/pages", [&](const httplib::Request&, httplib::Response& res) {
    SendJson(res, 200, session->Pages());
  });
  // The operations: each answers the pages, or 202 {"status": "dialog pending"} while a
  // handler waits for the page's answer (GET and POST /api/dialog).
  auto operation = [&](std::function<EditSession::Reply(const ordered_json&)> op) {
    return [&, op](const httplib::Request& req, httplib::Response& res) {
      const ordered_json body =
          req.body.empty() ? ordered_json::object() : ordered_json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return SendError(res, 400, "the request body is not JSON");
      // The running preview stops before the operation waits for the data lock, and none
      // starts until the operation is over; an accepted one (or one waiting for a dialog's
      // answer) is a new generation of the preview.
      session->BeginChange();
      const EditSession::Reply r = op(body);
      session->EndChange(r.status == 200 || r.status == 202);
      SendJson(res, r.status, r.body);
    };
  };
  server.Post("/api/control",
              operation([&](const ordered_json& b) { return session->Operate(b); }));
  server.Post("/api/undo", operation([&](const ordered_json&) { return session->Undo(false); }));
  server.Post("/api/redo", operation([&](const ordered_json&) { return session->Undo(true); }));
  server.Post("/api/material",
              operation([&](const ordered_json& b) { return session->Material(b); }));
  server.Post("/api/convert",
              operation([&](const ordered_json& b) { return session->Convert(b); }));
  server.Post("/api/dialog",
              operation([&](const ordered_json& b) { return session->AnswerQuestion(b); }));
  // A click on the preview: {"x": X, "y": Y} in full-size pixels. The node under it is looked up
  // first (that waits for the full preview), then picked or its material shown as one change.
  server.Post("/api/pick", [&](const httplib::Request& req, httplib::Response& res) {
    const ordered_json body = ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("x") || !body.contains("y") ||
        !body["x"].is_number_integer() || !body["y"].is_number_integer())
      return SendError(res, 400, "expected {\"x\": X, \"y\": Y}");
    ordered_json picked;
    std::string why;
    if (!session->Pick(body["x"], body["y"], picked, why)) return SendError(res, 422, why);
    session->BeginChange();
    EditSession::Reply r = session->PickNodeAt(picked);
    session->EndChange(r.status == 200 || r.status == 202);
    if (r.body.is_object()) r.body["picked"] = picked;
    SendJson(res, r.status, r.body);
  });
  server.Get("/api/dialog", [&](const httplib::Request&, httplib::Response& res) {
    SendJson(res, 200, ordered_json{{"dialog", session->Question()}});
  });
  server.Get(R"(/api/owner/([A-Za-z0-9-]+)\.png)",
             [&](const httplib::Request& req, httplib::Response& res) {
               std::vector<uint8_t> png;
               std::string why;
               if (!session->OwnerImage(req.matches[1], png, why)) return SendError(res, 404, why);
               res.set_header("Cache-Control", "no-store");
               res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
             });
  server.Get("/api/preview.png", [&](const httplib::Request& req, httplib::Response& res) {
    int scale = 4;
    if (req.has_param("scale")) {
      const std::string v = req.get_param_value("scale");
      scale = v == "1" ? 1 : v == "2" ? 2 : v == "4" ? 4 : v == "8" ? 8 : 0;
      if (!scale) return SendError(res, 400, "scale: expected 1, 2, 4 or 8");
    }
    if (req.has_param("generation")) {
      // The newest finished preview of the live pipeline, once the asked one (or a newer) is
      // done; an older one when it takes too long.
      long long generation = 0;
      if (!IntParam(req, "generation", generation) || generation < 0)
        return SendError(res, 400, "generation: expected a generation number");
      auto image = session->Preview().WaitFor(
          uint64_t(generation), req.has_param("scale") ? scale : 1, std::chrono::seconds(30));
      if (!image) return SendError(res, 503, "no preview has been rendered yet");
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Veltra-Generation", std::to_string(image->generation));
      res.set_header("X-Veltra-Scale", std::to_string(image->scale));
      res.set_content(reinterpret_cast<const char*>(image->png.data()), image->png.size(),
                      "image/png");
      return;
    }
    std::vector<uint8_t> png;
    std::string why;
    if (!session->Preview(scale, png, why)) return SendError(res, 500, why);
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });

  server.Get("/api/preview/state", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    SendJson(res, 200, session->Preview().State());
  });
  server.Get("/api/pick", [&](const httplib::Request& req, httplib::Response& res) {
    long long x = -1, y = -1;
    if (!IntParam(req, "x", x) || !IntParam(req, "y", y))
      return SendError(res, 400, "expected ?x=X&y=Y, the pixel of the full-size frame");
    ordered_json answer;
    std::string why;
    if (!session->Pick(x, y, answer, why)) return SendError(res, 422, why);
    SendJson(res, 200, answer);
  });
  server.Get(
      R"(/api/slot/(\d{1,6})\.png)", [&](const httplib::Request& req, httplib::Response& res) {
        long long size = 88;
        if (req.has_param("size") && (!IntParam(req, "size", size) || size < 16 || size > 512))
          return SendError(res, 400, "size: expected 16..512 pixels");
        std::vector<uint8_t> png;
        std::string why;
        int status = 500;
        if (!session->SlotPreview(std::stoi(req.matches[1].str()), int(size), png, why, status))
          return SendError(res, status, why);
        res.set_header("Cache-Control", "no-store");
        res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
      });
  server.Post("/api/save", [&](const httplib::Request& req, httplib::Response& res) {
    ordered_json body =
        req.body.empty() ? ordered_json::object() : ordered_json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return SendError(res, 400, "the request body is not JSON");
    if (!body.is_object() ||
        (body.contains("path") && !body["path"].is_string() && !body["path"].is_null()))
      return SendError(res, 400, "expected {\"path\": FILE} or {}");
    const std::string path =
        body.contains("path") && body["path"].is_string() ? body["path"].get<std::string>() : "";
    std::string saved, why;
    int status = 500;
    if (!session->Save(path, saved, why, status)) return SendError(res, status, why);
    SendJson(res, 200, ordered_json{{"saved", saved}});
  });

  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    session->StopQuestions();  // a handler waiting for the page is answered Cancel
    server.stop();
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  out << "Open " << url << std::endl;
  if (q.open) OpenBrowser(url);
  server.listen_after_bind();
  // The server stopped without a signal (it failed): the stopper is woken to end.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  err << "veltra: edit: stopped\n";
  return kExitDone;
}

}  // namespace veltra::app
