/*
 * Turns loader input into host scene data and answers questions about the finished scene. While
 * building, a loader hangs nodes below a parent and splits matrices into the position, rotation
 * and scale that SetNodeTransform stores. Once the scene is complete, walks over its nodes,
 * environment and atmosphere hand out texture search paths and gather missing files, and the
 * bounds of what renders place a default view. No state is kept between calls.
 */
#include "loaders/scene_build.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "env_expand.h"
#include "host/builtin/helpers.h"
#include "host/builtin/maps.h"
#include "host/camera.h"

namespace fs = std::filesystem;

namespace veltra::app {

INode* NewNode(INode* parent, const std::string& name, Object* obj) {
  auto* n = new INode();
  n->SetName(name.c_str());
  // Walks that meet a node without an object may end there (the material editor's scan): group
  // nodes carry a dummy.
  n->SetObjectRef(obj ? obj : new DummyObject());
  parent->AttachChild(n);
  return n;
}

// Each branch divides by four times one quaternion component, so the branch is chosen to make that
// component large: for orthonormal rows s is at least 2 and the division stays accurate. Rows
// (-1,0,0), (0,1,0), (0,0,-1) have trace -1 and the largest diagonal in y, so s = 4 and the result
// is (0, 1, 0, 0), a half turn about y.
Quat QuatFromMatrix(const Matrix3& m) {
  // The rows are the rotated axes (row vectors); R = the transpose is the usual column form.
  const float t = m.m[0][0] + m.m[1][1] + m.m[2][2];
  Quat q;
  if (t > 0.0f) {
    const float s = std::sqrt(t + 1.0f) * 2.0f;  // 4w
    q = Quat((m.m[1][2] - m.m[2][1]) / s, (m.m[2][0] - m.m[0][2]) / s, (m.m[0][1] - m.m[1][0]) / s,
             0.25f * s);
  } else if (m.m[0][0] > m.m[1][1] && m.m[0][0] > m.m[2][2]) {
    const float s = std::sqrt(1.0f + m.m[0][0] - m.m[1][1] - m.m[2][2]) * 2.0f;  // 4x
    q = Quat(0.25f * s, (m.m[0][1] + m.m[1][0]) / s, (m.m[2][0] + m.m[0][2]) / s,
             (m.m[1][2] - m.m[2][1]) / s);
  } else if (m.m[1][1] > m.m[2][2]) {
    const float s = std::sqrt(1.0f + m.m[1][1] - m.m[0][0] - m.m[2][2]) * 2.0f;  // 4y
    q = Quat((m.m[0][1] + m.m[1][0]) / s, 0.25f * s, (m.m[1][2] + m.m[2][1]) / s,
             (m.m[2][0] - m.m[0][2]) / s);
  } else {
    const float s = std::sqrt(1.0f + m.m[2][2] - m.m[0][0] - m.m[1][1]) * 2.0f;  // 4z
    q = Quat((m.m[2][0] + m.m[0][2]) / s, (m.m[1][2] + m.m[2][1]) / s, 0.25f * s,
             (m.m[0][1] - m.m[1][0]) / s);
  }
  return q.Normalized();
}

bool DecomposeTransform(const Matrix3& m, Point3& pos, Quat& rot, Point3& scale) {
  Point3 r[3] = {m.GetRow(0), m.GetRow(1), m.GetRow(2)};
  float s[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = r[i].Length();
    // Written as a negated comparison so that a NaN length fails as well as a zero one, before the
    // row is divided by it.
    if (!(s[i] > 1e-12f) || !std::isfinite(s[i])) return false;
    r[i] = r[i] / s[i];
  }
  // A mirroring matrix: the mirror goes into the x scale.
  if (((r[0] ^ r[1]) % r[2]) < 0.0f) {
    // Flipping both the scale and the row leaves their product unchanged but makes the rows a pure
    // rotation. For diag(2, 3, -1) the lengths are 2, 3, 1 and the triple product is -1, so the
    // scale becomes (-2, 3, 1) and the first row (-1, 0, 0).
    s[0] = -s[0];
    r[0] = -r[0];
  }
  const float tol = 1e-4f;
  // The rows have unit length here, so these products are cosines and the tolerance does not
  // depend on the scale. The outputs are written only after this test; on false they keep their
  // old values.
  if (std::fabs(r[0] % r[1]) > tol || std::fabs(r[0] % r[2]) > tol || std::fabs(r[1] % r[2]) > tol)
    return false;
  pos = m.GetTrans();
  rot = QuatFromMatrix(Matrix3(r[0], r[1], r[2], Point3(0, 0, 0)));
  scale = Point3(s[0], s[1], s[2]);
  return true;
}

void SetNodeTransform(INode* node, const Point3& pos, const Quat& rot, const Point3& scale) {
  PRSControl* prs = node->GetTMController();
  Point3 p = pos, s = scale;
  Quat q = rot;
  prs->Position()->SetValue(0, &p);
  prs->Rotation()->SetValue(0, &q);
  prs->ScaleTrack()->SetValue(0, &s);
}

std::string ExpandPath(const std::string& path, const std::string& base, std::string* unset) {
  Expansion e = ExpandEnvironment(path, [](const std::string&) { return true; });
  if (e.failure != Expansion::Failure::None) {
    if (unset) *unset = e.variable;
    return "";
  }
  const std::string& out = e.text;
  // An empty result must return here: joined to base it would turn into the base directory itself.
  if (out.empty()) return out;
  fs::path p(out);
  if (p.is_relative() && !base.empty()) p = fs::path(base) / p;
  // Purely textual, so the file need not exist: "../tex/a.png" against "/s/scenes" gives
  // "/s/tex/a.png".
  return p.lexically_normal().string();
}

namespace {

void ForEachSceneObject(Scene& scene, const std::function<void(Animatable*)>& visit) {
  // Shared by all the walks below, so a map used by several nodes, or by a node and the
  // environment, is visited once.
  std::set<Animatable*> seen;
  auto walk = [&](Animatable* root) {
    ForEachReachable(root, [&](Animatable* a) {
      if (seen.insert(a).second) visit(a);
    });
  };
  for (INode* n : scene.AllNodes()) walk(n);
  if (scene.EnvMap()) walk(scene.EnvMap());
  if (scene.Atmos()) walk(scene.Atmos());
}

class NameList : public NameEnumCallback {
 public:
  void RecordName(const char* name) override {
    // The set rejects repeats while the vector keeps the order of first sight, which a set alone
    // would lose.
    if (name && *name && seen.insert(name).second) names.push_back(name);
  }
  std::set<std::string> seen;
  std::vector<std::string> names;
};

}  // namespace

void ApplySearchPaths(Scene& scene, const std::vector<std::string>& paths) {
  ForEachSceneObject(scene, [&](Animatable* a) {
    if (auto* b = dynamic_cast<BitmapTex*>(a)) b->searchPaths = paths;
  });
}

std::vector<std::string> MissingFiles(Scene& scene) {
  NameList list;
  for (INode* n : scene.AllNodes()) n->EnumAuxFiles(list, FILE_ENUM_MISSING_ONLY);
  if (scene.EnvMap()) scene.EnvMap()->EnumAuxFiles(list, FILE_ENUM_MISSING_ONLY);
  if (scene.Atmos()) scene.Atmos()->EnumAuxFiles(list, FILE_ENUM_MISSING_ONLY);
  return list.names;
}

std::string DamagedFileReason(Scene& scene, const std::string& name) {
  std::string reason;
  ForEachSceneObject(scene, [&](Animatable* a) {
    auto* map = dynamic_cast<BitmapTex*>(a);
    // Only a map whose file resolves but did not load can give a reason. Once one is found the
    // walk goes on, but the first test keeps a later map from overwriting it.
    if (!reason.empty() || !map || map->fileName != name || map->Loaded() || map->Resolve().empty())
      return;
    reason = map->LoadError();
  });
  return reason;
}

namespace {
struct ChannelName {
  const char* name;
  ULONG bit;
};
// Canonical names first (GBufferChannelName), then the longer spellings.
constexpr ChannelName kChannels[] = {{"z", BMM_CHAN_Z},
                                     {"mtl", BMM_CHAN_MTL_ID},
                                     {"node", BMM_CHAN_NODE_ID},
                                     {"uv", BMM_CHAN_UV},
                                     {"normal", BMM_CHAN_NORMAL},
                                     {"realpix", BMM_CHAN_REALPIX},
                                     {"coverage", BMM_CHAN_COVERAGE},
                                     {"bg", BMM_CHAN_BG},
                                     {"renderid", BMM_CHAN_NODE_RENDER_ID},
                                     {"material", BMM_CHAN_MTL_ID},
                                     {"background", BMM_CHAN_BG},
                                     {"realpixel", BMM_CHAN_REALPIX},
                                     {"depth", BMM_CHAN_Z}};
}  // namespace

bool GBufferChannelByName(const std::string& name, ULONG& bit) {
  std::string n;
  // The table is in lower case, so "Depth" is matched as "depth" and gives the same bit as "z". An
  // unknown name leaves bit untouched.
  for (char c : name) n += char(std::tolower(static_cast<unsigned char>(c)));
  for (const ChannelName& c : kChannels)
    if (n == c.name) {
      bit = c.bit;
      return true;
    }
  return false;
}

std::string GBufferChannelNames() {
  std::string out;
  // Lists only the leading entries of the table, so a further spelling has to be added after the
  // canonical names or it would push one of them out of the list.
  for (int i = 0; i < GBUFFER_CHANNEL_COUNT; ++i) {
    if (i) out += ", ";
    out += kChannels[i].name;
  }
  return out;
}

Box3 SceneBounds(Scene& scene, TimeValue t) {
  Box3 box;
  for (INode* n : scene.AllNodes()) {
    if (n->IsHidden() || !n->Renderable()) continue;
    ObjectState os = n->EvalWorldState(t);
    if (!os.obj) continue;
    // The evaluated object is tested, not the node's stored reference. Lights and cameras are left
    // out, so a distant lamp does not enlarge the bounds.
    const SClass_ID s = os.obj->SuperClassID();
    if ((s != GEOMOBJECT_CLASS_ID && s != SHAPE_CLASS_ID) || !os.obj->IsRenderable()) continue;
    Box3 b = os.obj->GetBoundingBox(t);
    if (!b.IsEmpty()) box += b * n->GetObjectTM(t);
  }
  return box;
}

ViewParams FramingView(Scene& scene, TimeValue t, int width, int height, float pixelAspect) {
  ViewParams v;
  v.projType = PROJ_PERSPECTIVE;
  v.fov = 0.785398f;  // 45 degrees across
  const Box3 box = SceneBounds(scene, t);
  Point3 centre(0, 0, 0);
  float radius = 50.0f;
  if (!box.IsEmpty()) {
    centre = box.Center();
    // Half the diagonal is the radius of a sphere around the box. The lower limit keeps the
    // distance above zero when the box is a single point; an empty scene keeps the radius of 50 at
    // the origin.
    radius = std::max(box.Width().Length() * 0.5f, 1e-3f);
  }
  const float aspect = float(width) * pixelAspect / float(std::max(height, 1));
  const float halfH = v.fov * 0.5f;
  const float halfV = std::atan(std::tan(halfH) / aspect);
  // A sphere fits a cone of half angle a at distance radius / sin(a), and the narrower of the two
  // angles decides. For 640 x 480 with square pixels halfV is about 0.301, so radius 50 gives
  // 168.5, and 177 with the 5% margin.
  const float distance = radius / std::sin(std::min(halfH, halfV)) * 1.05f;
  // From the front, to the right and above, looking at the centre (z is up).
  const Point3 eye = centre + Normalize(Point3(0.55f, -1.0f, 0.6f)) * distance;
  Matrix3 camToWorld = LookAtRotation(centre - eye, Point3(0, 0, 1), 0.0f);
  camToWorld.SetTrans(eye);
  // The view stores world to camera, the inverse of the placement built above, so the translation
  // has to be set before inverting.
  v.affineTM = Inverse(camToWorld);
  v.prevAffineTM = v.affineTM;
  v.distance = distance;
  v.farRange = distance + 2.0f * radius;
  return v;
}

std::vector<INode*> CameraNodes(Scene& scene) {
  std::vector<INode*> out;
  for (INode* n : scene.AllNodes()) {
    Object* o = n->GetObjectRef();
    // Looks at the stored reference without evaluating it at a time; unlike in SceneBounds, hidden
    // nodes count too.
    if (o && o->SuperClassID() == CAMERA_CLASS_ID) out.push_back(n);
  }
  return out;
}

int TicksPerFrame(float frameRate) {
  // The negated test also catches NaN. Very high rates would round to 0 ticks, which the lower
  // limit below raises to 1.
  if (!(frameRate > 0.0f)) return 160;
  return std::max(1, int(std::lround(TIME_TICKSPERSEC / frameRate)));
}

}  // namespace veltra::app
