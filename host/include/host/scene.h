// The host's scene: the node tree, the environment (background colour, environment map), the
// atmosphere, the frame's lighting values, the render and output settings and the renderer's
// stored parameters. Scene loaders (app/loaders) fill it; the host application renders it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/light.h"
#include "host/mtl.h"
#include "host/node.h"
#include "host/render.h"

// Output and job settings of a scene; the host copies them into RendParams and the bitmap.
struct OutputSettings {
  int width = 640;
  int height = 480;
  float pixelAspect = 1.0f;
  // The exponent the renderer's gamma step applies (the inverse of the display gamma asked for
  // by the scene's "gamma" or --gamma); 0: none asked for, the renderer renders linear values and
  // 8- and 16-bit files are encoded for display gamma 2.2 when they are written.
  float gamma = 0.0f;
  int frameStart = 0;  // the scene's animation range, in frames
  int frameEnd = 0;
  float frameRate = 30.0f;
  ULONG gbufferChannels = 0;               // BMM_CHAN_* mask
  int pngAlpha = 0;                        // PNG files hold the alpha channel (0: RGB only, opaque)
  std::string outputName;                  // file pattern, may hold '#' runs or %0Nd
  RendParams rend;                         // render type, region, fields, video check, ...
  std::vector<std::string> selectedNodes;  // selection render: the selected node names
};

class Scene : public ReferenceMaker {
 public:
  Scene();
  ~Scene() override;
  SClass_ID SuperClassID() override { return 0xffff; }
  void GetClassName(CStr& s) override { s = "Scene"; }

  // References: 0 root node, 1 environment map, 2 atmosphere.
  int NumRefs() override { return 3; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;

  INode* Root() { return root_; }
  Texmap* EnvMap() { return envMap_; }
  void SetEnvMap(Texmap* m) { ReplaceReference(1, (ReferenceTarget*)m); }
  Atmospheric* Atmos() { return atmos_; }
  void SetAtmos(Atmospheric* a) { ReplaceReference(2, (ReferenceTarget*)a); }

  // The camera or light node to render from (null: the default view below).
  INode* viewNode = nullptr;
  // The view used when there is no view node (also for orthographic cameras).
  ViewParams defaultView;
  bool hasDefaultView = false;

  Color background{0, 0, 0};
  Color ambient{0.1f, 0.1f, 0.1f};
  Color globalLightLevel{1, 1, 1};
  OutputSettings output;

  // The renderer's stored parameters: chunks written by its Save (empty: the defaults), and
  // settings by name to apply on top of them (from a scene file).
  std::vector<uint8_t> rendererChunks;
  std::vector<std::pair<std::string, std::string>> rendererSettings;

  // Default lights the host passes when the scene has none (two, as the host's viewports).
  static std::vector<DefaultLight> MakeDefaultLights(const Matrix3& worldToCam);

  // Every node below the root (the root excluded), depth first.
  std::vector<INode*> AllNodes();

 private:
  INode* root_ = nullptr;
  Texmap* envMap_ = nullptr;
  Atmospheric* atmos_ = nullptr;
};
