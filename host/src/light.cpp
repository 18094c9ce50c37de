/*
 * Refreshes a light's cached transforms in two steps: Update derives the world matrices from the
 * node, then UpdateViewDepParams combines them with a camera matrix, so Update has to run first.
 */
#include "host/light.h"

int ObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                         BOOL shadowGeomChanged) {
  if (inode) {
    ls.tm = inode->GetObjectTM(t);
    lightToWorld = ls.tm;
    worldToLight = Inverse(lightToWorld);
    Point3 s(Length(lightToWorld.GetRow(0)), Length(lightToWorld.GetRow(1)),
             Length(lightToWorld.GetRow(2)));
    // Row lengths are the axis scales: 2, 2, 2 is uniform, 2, 2, 2.1 is not.
    uniformScale = std::fabs(s.x - s.y) < 1e-5f && std::fabs(s.y - s.z) < 1e-5f;
  }
  return 1;
}

int ObjLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
  lightToCam = lightToWorld * worldToCam;
  camToLight = Inverse(lightToCam);
  lightPos = lightToCam.GetTrans();
  return 1;
}
