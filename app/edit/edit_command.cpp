#include "edit/edit_command.h"

#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <thread>

#include "edit/edit_page.h"
#include "host/image_io.h"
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

// Live dialogs opened while a control is operated: the action given, else Cancel. Message boxes
// get the host's default answers.
class EditInteraction : public InteractionService {
 public:
  std::function<int(DialogWindow&)> onDialog;
  int AnswerDialog(DialogWindow& d) override { return onDialog ? onDialog(d) : IDCANCEL; }
};

// The scene, the renderer and its open render dialog. Every call holds the lock: the control
// model and the renderer are used by one request at a time.
class EditSession {
 public:
  EditSession(LoadedScene scene, RendererPtr renderer)
      : s_(std::move(scene)), renderer_(std::move(renderer)), scope_(&ui_) {
    window_.SetOutputHeight(s_.scene->output.height);
    dlg_ = renderer_->CreateParamDialog(&window_, 0);
  }
  ~EditSession() {
    if (dlg_) dlg_->DeleteThis();
  }
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  bool HasDialog() const { return dlg_ != nullptr; }

  ordered_json Pages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return DescribeRenderDialog(window_, *renderer_);
  }

  // Operates a control of a page (or of a dialog a page's button opens) as a user would; the
  // dialog is accepted, so the renderer holds what the pages show. False with the reason.
  bool Operate(const ordered_json& request, std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request.is_object() || !request.contains("page") || !request["page"].is_string() ||
        !request.contains("label") || !request["label"].is_string()) {
      why = "expected {\"page\": TITLE, \"label\": LABEL, \"value\": ...}";
      return false;
    }
    const std::string page = request["page"];
    const ordered_json value = request.value("value", ordered_json());
    for (RollupPage* p : window_.Rollup()->Pages())
      if (p->Title() == page) {
        if (!OperateOn(*p, request, value, why)) return false;
        dlg_->AcceptParams();
        return true;
      }
    // A dialog: its button is pressed, the control operated, the dialog answered OK.
    for (RollupPage* p : window_.Rollup()->Pages())
      for (CustomControl* c : p->Controls()) {
        auto* b = dynamic_cast<Button*>(c);
        if (!b || !b->OpensDialog()) continue;
        bool found = false, done = false;
        ui_.onDialog = [&](DialogWindow& d) {
          if (d.Title() != page) return IDCANCEL;
          found = true;
          done = OperateOn(d, request, value, why);
          return done ? IDOK : IDCANCEL;
        };
        if (!b->Click()) {
          ui_.onDialog = {};
          continue;
        }
        ui_.onDialog = {};
        if (!found) continue;
        if (!done) return false;
        dlg_->AcceptParams();
        return true;
      }
    why = "no page or dialog \"" + page + "\"";
    return false;
  }

  // Renders the current settings at 1/scale of the output size into PNG bytes.
  bool Preview(int scale, std::vector<uint8_t>& png, std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    OutputSettings o = s_.scene->output;
    o.width = std::max(1, o.width / scale);
    o.height = std::max(1, o.height / scale);
    o.outputName = "preview.png";  // named only: the frame is kept in memory
    o.gbufferChannels = 0;
    JobOptions job;
    std::ostringstream quiet;
    job.out = &quiet;
    job.takeFrame = [&](const Bitmap& bm, std::string* error) {
      PngOptions po;
      po.alpha = false;
      po.displayGamma = DisplayGamma(o);
      return EncodePNG(bm, po, ImageMetadata(), png, error);
    };
    const JobResult r = RunJob(*s_.scene, *renderer_, o, {std::max(0, o.frameStart)}, job);
    if (r.exitCode != kExitDone) {
      why = r.message;
      return false;
    }
    return true;
  }

 private:
  static std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }

  // The control: "index" (its place in the page's list, as /api/pages gives it) when given and
  // its label matches, else the first control with the label.
  static CustomControl* Find(ControlHost& host, const ordered_json& request) {
    const std::string label = request["label"];
    const auto& controls = host.Controls();
    if (request.contains("index") && request["index"].is_number_integer()) {
      const long long i = request["index"];
      if (i >= 0 && i < (long long)controls.size() && controls[size_t(i)]->Label() == label)
        return controls[size_t(i)];
      return nullptr;
    }
    for (CustomControl* c : controls)
      if (c->Label() == label && c->Kind() != ControlKind::Group && c->Kind() != ControlKind::Label)
        return c;
    return nullptr;
  }

  static bool OperateOn(ControlHost& host, const ordered_json& request, const ordered_json& value,
                        std::string& why) {
    CustomControl* c = Find(host, request);
    const std::string name =
        "\"" + std::string(request["label"]) + "\" on \"" + host.Title() + "\"";
    if (!c) {
      why = "no control " + name;
      return false;
    }
    if (!c->IsVisible() || !c->IsEnabled()) {
      why = name + " is " + (c->IsVisible() ? "disabled" : "hidden");
      return false;
    }
    bool ok = false;
    if (auto* s = dynamic_cast<Spinner*>(c)) {
      if (!value.is_number()) {
        why = name + ": expected a number";
        return false;
      }
      const double v = value;
      if (!(v >= s->Min() && v <= s->Max())) {
        why =
            name + ": " + Num(v) + " is outside the range " + Num(s->Min()) + ".." + Num(s->Max());
        return false;
      }
      ok = s->Enter(float(v));
    } else if (auto* b = dynamic_cast<CheckBox*>(c)) {
      if (!value.is_boolean()) {
        why = name + ": expected true or false";
        return false;
      }
      ok = b->IsChecked() == bool(value) || b->Click();
    } else if (auto* r = dynamic_cast<RadioButton*>(c)) {
      ok = r->IsChecked() || r->Click();
    } else if (auto* d = dynamic_cast<DropDown*>(c)) {
      if (!value.is_number_integer() || value < 0 || value >= int(d->Items().size())) {
        why = name + ": expected an entry number 0.." + std::to_string(int(d->Items().size()) - 1);
        return false;
      }
      ok = d->GetCurSel() == int(value) || d->Choose(int(value));
    } else if (auto* n = dynamic_cast<NumberField*>(c)) {
      ok = n->Type(value.is_string() ? std::string(value) : value.dump());
    } else if (auto* t = dynamic_cast<TextField*>(c)) {
      if (!value.is_string()) {
        why = name + ": expected text";
        return false;
      }
      ok = t->Type(value);
    } else if (auto* bt = dynamic_cast<Button*>(c)) {
      ok = bt->Click();
    } else {
      why = name + ": a " + std::string(ControlKindName(c->Kind())) + " cannot be operated here";
      return false;
    }
    if (!ok) why = name + " refused the value";
    return ok;
  }

  std::mutex mutex_;
  LoadedScene s_;
  RendererPtr renderer_;
  RenderParamsWindow window_;
  EditInteraction ui_;
  InteractionScope scope_;
  RendParamDlg* dlg_ = nullptr;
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
  try {
    LoadOptions lo;
    lo.searchPaths = q.searchPaths;
    LoadedScene s = LoadSceneFile(q.scene, lo);
    for (const std::string& w : s.warnings) err << "veltra: warning: " << w << "\n";
    OutputSettings& o = s.scene->output;
    FitVerticalViews(s.verticalViews, o);
    std::string error;
    ClassDesc* cls = ChooseRendererClass(q.renderer, s, plugins, &error);
    if (!cls) return refuse(error);
    RendererPtr renderer = CreateRenderer(cls, &error);
    if (!renderer) return refuse(error);
    if (!LoadRendererChunks(*renderer, s.scene->rendererChunks,
                            s.file + ": the renderer's stored settings", &error))
      return refuse(error);
    if (!ApplyRendererSettings(*renderer, s.rendererSettings, &error)) return refuse(error);
    if (!s.scene->viewNode && !s.scene->hasDefaultView) {
      s.scene->defaultView =
          FramingView(*s.scene, TimeValue(std::max(0, o.frameStart) * TicksPerFrame(o.frameRate)),
                      o.width, o.height, o.pixelAspect);
      s.scene->hasDefaultView = true;
    }
    session = std::make_unique<EditSession>(std::move(s), std::move(renderer));
    if (!session->HasDialog()) {
      return refuse("the renderer \"" + std::string(cls->ClassName() ? cls->ClassName() : "") +
                    "\" has no render-dialog pages");
    }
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

  httplib::Server server;
  // The library's default also sets SO_REUSEPORT, which lets a second server (ours or another
  // program's) listen on the same port and take some of the connections: only SO_REUSEADDR.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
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
  server.Post("/api/control", [&](const httplib::Request& req, httplib::Response& res) {
    const ordered_json body = ordered_json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return SendError(res, 400, "the request body is not JSON");
    std::string why;
    if (!session->Operate(body, why)) return SendError(res, 422, why);
    SendJson(res, 200, session->Pages());
  });
  server.Get("/api/preview.png", [&](const httplib::Request& req, httplib::Response& res) {
    int scale = 4;
    if (req.has_param("scale")) {
      const std::string v = req.get_param_value("scale");
      scale = v == "1" ? 1 : v == "2" ? 2 : v == "4" ? 4 : v == "8" ? 8 : 0;
      if (!scale) return SendError(res, 400, "scale: expected 1, 2, 4 or 8");
    }
    std::vector<uint8_t> png;
    std::string why;
    if (!session->Preview(scale, png, why)) return SendError(res, 500, why);
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });

  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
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
