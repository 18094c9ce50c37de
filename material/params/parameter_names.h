// The raytrace material's settings by name: the host's IParameterNames interface, answered by
// RaytraceMtl::GetInterface(I_PARAMETER_NAMES), through which scene files and the command line
// set any parameter, option and map slot without linking the material library.
//
// Names and value texts:
// - the 37 parameters by their keys (params/param_table.h): "diffuse", "shininessStrength",
//   "reflectColor", ...; type "float" (a number), "flag" (0/1, true/false, on/off, yes/no) or
//   "color" (three numbers separated by blanks or commas, each channel 0..1 where the parameter
//   has a range);
// - the option bits as flags: "falloffOut", "wire", "twoSided", "softenSwitch", "wireUnits",
//   "lockAmbientDiffuse", "lockDiffuseSpecular", "lockAmbientDiffuseMaps", "faceMap",
//   "superSample", "dimReflection", "reflectRefractMaterialId";
// - "shading" ("Constant", "Phong", "Metal", "Blinn" or 0..3) and "transparencyType"
//   ("Subtractive", "Additive", "Filter" or 0..2), type "string";
// - per map slot with key K ("bump", "raytraceReflection", ... see params/raytrace_mtl_maps.h):
//   "KMapAmount" (float), "KMapOn" (flag) and "KMap" of type "map". A map is an object, not a
//   text: a loader creates the map and puts it into the slot with MtlBase::SetSubTexmap(slot, map);
//   the "map" entry's range field holds that slot number. Reading "KMap" answers the map's name
//   (empty when the slot has none); setting it to "none" or "" removes the map.
// Every value is written at time 0. Main thread only.
#pragma once

#include "host/render.h"

namespace veltra::material {

class RaytraceMtl;

class MtlParameterNames : public IParameterNames {
 public:
  explicit MtlParameterNames(RaytraceMtl& mtl) : mtl_(mtl) {}
  std::vector<ParameterDescription> DescribeParameters() override;
  bool GetParameter(const char* name, std::string& value) override;
  bool SetParameter(const char* name, const char* value, std::string& error) override;

 private:
  RaytraceMtl& mtl_;
};

}  // namespace veltra::material
