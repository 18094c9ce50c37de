// Post-load steps of raytrace materials from older scene files.
//
// Files of material versions below 3 stored the reflect and refract amounts as grey values and
// let the opacity, self-illumination, shininess and shininess-strength maps work differently;
// OldFileConversion turns such a material into its current form once every reference is loaded
// and the parameter block has its current layout. OldMapsFormatDone ends the old reference
// numbering of a map container after loading.
#pragma once

#include "host/storage.h"

namespace veltra::material {

class RaytraceMtl;
class RaytraceMtlMaps;

class OldFileConversion : public PostLoadCallback {
 public:
  OldFileConversion(RaytraceMtl* mtl, int fileVersion) : mtl_(mtl), fileVersion_(fileVersion) {}
  void proc(ILoad* iload) override;
  // After the parameter-block converter (priority 0) and the map containers (1).
  int Priority() override { return 5; }

 private:
  RaytraceMtl* mtl_;
  int fileVersion_;  // 0 when the file had no version chunk
};

// After every conversion: the parameters' values (the constant, or every key) and the keyed
// slot amounts must lie in the ranges that setting them by name enforces; otherwise the load is
// refused (ILoad::Refuse) with the material, the parameter and the value named. The seven
// parameters that Update clamps into 0..1 are taken as they are.
class LoadedRangeCheck : public PostLoadCallback {
 public:
  explicit LoadedRangeCheck(RaytraceMtl* mtl) : mtl_(mtl) {}
  void proc(ILoad* iload) override;
  int Priority() override { return 6; }

 private:
  RaytraceMtl* mtl_;
};

class OldMapsFormatDone : public PostLoadCallback {
 public:
  explicit OldMapsFormatDone(RaytraceMtlMaps* maps) : maps_(maps) {}
  void proc(ILoad* iload) override;
  int Priority() override { return 1; }

 private:
  RaytraceMtlMaps* maps_;
};

}  // namespace veltra::material
