// Pieces every scene loader uses: nodes, keeping created objects alive while a scene is built,
// transforms from matrices, file paths relative to the scene file, texture search paths and
// missing textures, the G-buffer channel names, and the default view that frames a scene.
#pragma once

#include <string>
#include <vector>

#include "host/render.h"
#include "host/scene.h"
#include "loaders/loaded_scene.h"

namespace veltra::app {

// Holds objects a loader created (named materials and maps, ...) until the scene refers to them;
// what nothing refers to when the keeper lets go is deleted.
class ObjectKeeper : public ReferenceMaker {
 public:
  ObjectKeeper() = default;
  ObjectKeeper(const ObjectKeeper&) = delete;
  ObjectKeeper& operator=(const ObjectKeeper&) = delete;
  ~ObjectKeeper() override { DeleteAllRefs(); }
  SClass_ID SuperClassID() override { return 0xffff; }
  int NumRefs() override { return int(refs_.size()); }
  ReferenceTarget* GetReference(int i) override { return refs_[size_t(i)]; }
  void SetReference(int i, ReferenceTarget* r) override { refs_[size_t(i)] = r; }
  template <typename T>
  T* Keep(T* object) {
    refs_.push_back(nullptr);
    ReplaceReference(int(refs_.size()) - 1, (ReferenceTarget*)object);
    return object;
  }

 private:
  std::vector<ReferenceTarget*> refs_;
};

// A new node below parent carrying obj (null: a dummy helper, as group nodes carry).
INode* NewNode(INode* parent, const std::string& name, Object* obj = nullptr);

// The rotation of a matrix whose rows are orthonormal.
Quat QuatFromMatrix(const Matrix3& m);
// Splits an affine matrix into position, rotation and scale (scale then rotation then
// translation, as the node transform applies them). False when the matrix is singular or shears.
bool DecomposeTransform(const Matrix3& m, Point3& pos, Quat& rot, Point3& scale);
// Sets a node's constant position, rotation and scale.
void SetNodeTransform(INode* node, const Point3& pos, const Quat& rot, const Point3& scale);

// Expands ${VAR} and ${VAR:-default} from the environment, then makes a relative path absolute
// against base (a directory). An unset variable without a default is an error (its name in
// *unset, answer empty).
std::string ExpandPath(const std::string& path, const std::string& base, std::string* unset);

// Gives every bitmap map of the scene the search paths.
void ApplySearchPaths(Scene& scene, const std::vector<std::string>& paths);
// The texture files of the scene that cannot be found or read, each once, in scene order.
std::vector<std::string> MissingFiles(Scene& scene);
// Why a texture file of MissingFiles cannot be used when it was found: the reader's message
// ("PATH: damaged image file: ..."); empty when it is simply not there.
std::string DamagedFileReason(Scene& scene, const std::string& name);

// G-buffer channels by name (z, mtl|material, node, uv, normal, realpix, coverage, bg|background,
// renderid); false with the unknown name in *bad.
bool GBufferChannelByName(const std::string& name, ULONG& bit);
std::string GBufferChannelNames();  // "z, mtl, node, ..."

// The world bounds of the scene's renderable geometry at t (empty when there is none).
Box3 SceneBounds(Scene& scene, TimeValue t);
// A perspective view from above front left that shows the whole scene at t for an image of the
// given size and pixel aspect.
ViewParams FramingView(Scene& scene, TimeValue t, int width, int height, float pixelAspect);
// The scene's camera nodes in tree order.
std::vector<INode*> CameraNodes(Scene& scene);

// Ticks of one frame at the frame rate (at least 1).
int TicksPerFrame(float frameRate);

}  // namespace veltra::app
