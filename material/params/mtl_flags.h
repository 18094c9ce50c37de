// Option bits of the raytrace material's `flags` word, its shading types and the indexes of its
// sixteen map slots. Shared by the parameters, the storage, the shading and the panels.
#pragma once

#include "host/geom.h"

namespace veltra::material {

// Option bits of RaytraceMtl::flags.
constexpr ULONG MTL_ADDITIVE_TRANSP = 0x0001;  // transparency type "Additive"
constexpr ULONG MTL_FALLOFF_OUT = 0x0002;      // falloff "Out" (else "In")
constexpr ULONG MTL_WIRE = 0x0004;             // "Wire"
constexpr ULONG MTL_2SIDE = 0x0008;            // "2-Sided"
constexpr ULONG MTL_SOFTEN = 0x0010;           // old soften switch, read only when converting
constexpr ULONG MTL_FILTER_TRANSP = 0x0020;    // transparency type "Filter"
constexpr ULONG MTL_WIRE_UNITS = 0x0040;       // wire size in units (else pixels)
constexpr ULONG MTL_LOCK_AD = 0x0100;          // ambient and diffuse colours locked
constexpr ULONG MTL_LOCK_DS = 0x0200;          // diffuse and specular colours locked
constexpr ULONG MTL_LOCK_ADTEX = 0x0800;       // ambient and diffuse maps locked
constexpr ULONG MTL_FACE_MAP = 0x1000;         // "Face Map"
constexpr ULONG MTL_SUPERSAMPLE = 0x4000;      // "SuperSample"
// Editor pages that were open when the panel last closed.
constexpr ULONG MTL_ROLLUP_CONVERT_OPEN = 0x08000000;
constexpr ULONG MTL_ROLLUP_BASIC_OPEN = 0x10000000;
constexpr ULONG MTL_ROLLUP_EXTENDED_OPEN = 0x20000000;
constexpr ULONG MTL_ROLLUP_MAPS_OPEN = 0x40000000;
constexpr ULONG MTL_ROLLUP_DYNAMICS_OPEN = 0x80000000;

// `flags` after Reset.
constexpr ULONG MTL_DEFAULT_FLAGS = 0x830;

// Bit 0 of mtlIdFlags: the raytraced rays report the G-buffer id of the surface they hit.
constexpr ULONG MTLID_REFLECT_REFRACT = 0x1;

// Shading types (the host's SHADE_* values): 0 Constant, 1 Phong, 2 Metal, 3 Blinn.
constexpr int NUM_SHADINGS = 4;

// Map slots.
enum MapSlot : int {
  SLOT_AMBIENT = 0,
  SLOT_DIFFUSE = 1,
  SLOT_SPECULAR = 2,
  SLOT_SHININESS = 3,
  SLOT_SHIN_STRENGTH = 4,
  SLOT_SELF_ILLUM = 5,
  SLOT_OPACITY = 6,
  SLOT_FILTER = 7,
  SLOT_BUMP = 8,
  SLOT_REFLECTION = 9,
  SLOT_REFRACTION = 10,
  SLOT_DISPLACEMENT = 11,
  SLOT_RT_REFLECTION = 12,
  SLOT_RT_REFRACTION = 13,
  SLOT_IOR = 14,
  SLOT_RT_FILTER = 15,
  NUM_MAP_SLOTS = 16,
};

// Amount of a slot without a map: 0.3 for bump, 1.0 for every other slot.
constexpr float DefaultSlotAmount(int slot) { return slot == SLOT_BUMP ? 0.3f : 1.0f; }

}  // namespace veltra::material
