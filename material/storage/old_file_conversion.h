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

class OldMapsFormatDone : public PostLoadCallback {
 public:
  explicit OldMapsFormatDone(RaytraceMtlMaps* maps) : maps_(maps) {}
  void proc(ILoad* iload) override;
  int Priority() override { return 1; }

 private:
  RaytraceMtlMaps* maps_;
};

}  // namespace veltra::material
