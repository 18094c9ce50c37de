#include "host/scene.h"

Scene::Scene() {
  auto* root = new INode();
  root->SetRootNode(true);
  root->SetName("Scene Root");
  ReplaceReference(0, root);
}

Scene::~Scene() {
  INode* root = root_;
  DeleteAllRefs();  // the root node is held by the host: letting go of it does not delete it
  if (root) root->DeleteMe();
}

ReferenceTarget* Scene::GetReference(int i) {
  switch (i) {
    case 0:
      return root_;
    case 1:
      return envMap_;
    case 2:
      return atmos_;
    default:
      return nullptr;
  }
}

void Scene::SetReference(int i, ReferenceTarget* r) {
  switch (i) {
    case 0:
      root_ = static_cast<INode*>(r);
      break;
    case 1:
      envMap_ = static_cast<Texmap*>(r);
      break;
    case 2:
      atmos_ = static_cast<Atmospheric*>(r);
      break;
    default:
      break;
  }
}

std::vector<DefaultLight> Scene::MakeDefaultLights(const Matrix3& worldToCam) {
  // Two lights fixed to the view: a key light above left of the viewer and a dimmer fill light
  // below right behind the scene, far enough away to act as directions.
  Matrix3 camToWorld = Inverse(worldToCam);
  std::vector<DefaultLight> lights(2);
  const Point3 camPos[2] = {Point3(-1.0f, 1.0f, 1.0f) * 1.0e4f,
                            Point3(1.0f, -0.5f, -1.0f) * 1.0e4f};
  const float intens[2] = {1.0f, 0.5f};
  for (int i = 0; i < 2; ++i) {
    DefaultLight& d = lights[size_t(i)];
    d.ls.type = OMNI_LGT;
    d.ls.color = Color(1, 1, 1);
    d.ls.intens = intens[i];
    d.ls.shadow = 0;
    Matrix3 tm;
    tm.SetTrans(camPos[i] * camToWorld);
    d.tm = tm;
    d.ls.tm = tm;
  }
  return lights;
}

static void Collect(INode* n, std::vector<INode*>& out) {
  for (int i = 0; i < n->NumberOfChildren(); ++i) {
    INode* c = n->GetChildNode(i);
    out.push_back(c);
    Collect(c, out);
  }
}

std::vector<INode*> Scene::AllNodes() {
  std::vector<INode*> out;
  if (root_) Collect(root_, out);
  return out;
}
