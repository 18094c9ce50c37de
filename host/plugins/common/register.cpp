// The class descriptors of the host's own classes and their registration under the library
// name "host", so that scene files and the saved scene can create every built-in object by its
// super class and class id (or by its class name), and the targets they accept in their references.
#include <new>
#include <optional>

#include "host/builtin/cameras.h"
#include "host/builtin/fog.h"
#include "host/builtin/helpers.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/builtin/mirror_maps.h"
#include "host/builtin/primitives.h"
#include "host/paramblock.h"
#include "host/scene_io.h"

namespace {

class BuiltinClassDesc : public ClassDesc {
 public:
  using Factory = Animatable* (*)();
  BuiltinClassDesc(const char* name, SClass_ID sclass, Class_ID cid, const char* category,
                   Factory make, int isPublic = 1)
      : name_(name),
        sclass_(sclass),
        cid_(cid),
        category_(category),
        make_(make),
        public_(isPublic) {}
  int IsPublic() override { return public_; }
  // Answers the new object's Animatable base (null when memory runs out).
  void* Create(BOOL loading) override {
    try {
      return make_();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  const char* ClassName() override { return name_; }
  SClass_ID SuperClassID() override { return sclass_; }
  Class_ID ClassID() override { return cid_; }
  const char* Category() override { return category_; }

 private:
  const char* name_;
  SClass_ID sclass_;
  Class_ID cid_;
  const char* category_;
  Factory make_;
  int public_;
};

template <typename T>
Animatable* Make() {
  return new T();
}
template <int Type>
Animatable* MakeLight() {
  return new GenLight(Type);
}

const char* const kPrimitives = "Standard Primitives";
const char* const kStandard = "Standard";

// clang-format off
BuiltinClassDesc gClasses[] = {
    // Objects.
    {"Editable Mesh", GEOMOBJECT_CLASS_ID, TRIOBJ_CLASS_ID, kStandard, Make<TriObject>},
    {"Sphere", GEOMOBJECT_CLASS_ID, Class_ID(0x11, 0), kPrimitives, Make<SphereObject>},
    {"Box", GEOMOBJECT_CLASS_ID, Class_ID(0x10, 0), kPrimitives, Make<BoxObject>},
    {"Plane", GEOMOBJECT_CLASS_ID, Class_ID(0x81f1dfc, 0x77566f65), kPrimitives, Make<PlaneObject>},
    {"Cylinder", GEOMOBJECT_CLASS_ID, Class_ID(0x12, 0), kPrimitives, Make<CylinderObject>},
    {"Torus", GEOMOBJECT_CLASS_ID, Class_ID(0x20, 0), kPrimitives, Make<TorusObject>},
    {"Teapot", GEOMOBJECT_CLASS_ID, Class_ID(0xacad13d3, 0xacad26d9), kPrimitives, Make<TeapotObject>},
    {"Circle", SHAPE_CLASS_ID, Class_ID(0x7dd0, 0), "Splines", Make<CircleShape>},
    // Cameras, lights, helpers.
    {"Camera", CAMERA_CLASS_ID, GENCAMERA_CLASS_ID, kStandard, Make<GenCamera>},
    {"Omni", LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID, kStandard, MakeLight<OMNI_LGT>},
    {"Spot", LIGHT_CLASS_ID, SPOT_LIGHT_CLASS_ID, kStandard, MakeLight<SPOT_LGT>},
    {"Directional", LIGHT_CLASS_ID, DIR_LIGHT_CLASS_ID, kStandard, MakeLight<DIRECT_LGT>},
    {"Dummy", HELPER_CLASS_ID, Class_ID(0x876234, 0), kStandard, Make<DummyObject>},
    {"Soft Shadow", HELPER_CLASS_ID, SOFT_SHADOW_HELPER_CLASS_ID, kStandard, Make<SoftShadowHelper>},
    // Materials, maps, atmosphere.
    {"Standard", MATERIAL_CLASS_ID, DMTL_CLASS_ID, "", Make<StdMtl>},
    {"Multi/Sub-Object", MATERIAL_CLASS_ID, MULTI_CLASS_ID, "", Make<MultiMtl>},
    {"Bitmap", TEXMAP_CLASS_ID, BMTEX_CLASS_ID, "2D maps", Make<BitmapTex>},
    {"Checker", TEXMAP_CLASS_ID, CHECKER_CLASS_ID, "2D maps", Make<CheckerTex>},
    {"Noise", TEXMAP_CLASS_ID, NOISE_CLASS_ID, "3D maps", Make<NoiseTex>},
    {"Flat Mirror", TEXMAP_CLASS_ID, FLAT_MIRROR_CLASS_ID, "Compositors", Make<FlatMirrorTex>},
    {"Reflect/Refract", TEXMAP_CLASS_ID, REFLECT_REFRACT_CLASS_ID, "Compositors", Make<ReflectRefractTex>},
    {"Fog", ATMOSPHERIC_CLASS_ID, FOG_CLASS_ID, "", Make<FogAtmos>},
    // The scene's own building blocks, for the saved scene (not offered to users).
    {"Node", BASENODE_CLASS_ID, Class_ID(1, 0), "", Make<INode>, 0},
    {"Float Track", CTRL_FLOAT_CLASS_ID, Class_ID(0x2007, 0), "", Make<FloatControl>, 0},
    {"Point3 Track", CTRL_POINT3_CLASS_ID, Class_ID(0x2008, 0), "", Make<Point3Control>, 0},
    {"Rotation Track", CTRL_ROTATION_CLASS_ID, Class_ID(0x2009, 0), "", Make<RotationControl>, 0},
    {"Position/Rotation/Scale", CTRL_MATRIX3_CLASS_ID, Class_ID(0x2005, 0), "", Make<PRSControl>, 0},
    {"Parameters", PARAMETER_BLOCK_CLASS_ID, PARAMBLOCK_CLASS_ID, "", Make<IParamBlock>, 0},
};
// clang-format on

// The targets the built-in classes accept in their references (what their SetReference casts to).
std::optional<bool> BuiltinReferenceRule(ReferenceTarget* owner, int ref, ReferenceTarget* target) {
  if (dynamic_cast<GenLight*>(owner))
    return ref == 0 ? dynamic_cast<Texmap*>(target) != nullptr
                    : dynamic_cast<FloatControl*>(target) != nullptr;
  if (dynamic_cast<StdMtl*>(owner) || dynamic_cast<CheckerTex*>(owner))
    return dynamic_cast<Texmap*>(target) != nullptr;
  if (dynamic_cast<MultiMtl*>(owner)) return dynamic_cast<Mtl*>(target) != nullptr;
  return std::nullopt;
}

}  // namespace

void RegisterHostClasses() {
  for (BuiltinClassDesc& d : gClasses) ClassDirectory::Instance().Register(&d, "host");
  RegisterReferenceRule(BuiltinReferenceRule);
}
