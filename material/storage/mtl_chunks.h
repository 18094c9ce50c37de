// Chunk ids of the raytrace material and its map container in scene files.
#pragma once

#include "host/geom.h"

namespace veltra::material {

// RaytraceMtl.
constexpr USHORT CHUNK_MTL_BASE = 0x4000;      // the material base class's data (container)
constexpr USHORT CHUNK_MTL_FLAGS = 0x5000;     // flags, 4 bytes
constexpr USHORT CHUNK_MTL_SHADING = 0x5004;   // shading type, 4 bytes
constexpr USHORT CHUNK_MTL_VERSION = 0x5300;   // material file version, 4 bytes
constexpr USHORT CHUNK_MTL_ID_FLAGS = 0x5400;  // mtlIdFlags, 4 bytes
constexpr USHORT CHUNK_MTL_DIM_REFL = 0x5500;  // empty; present when dimReflection is set
// The material editor's scroll position when the panel last closed (4 bytes); present when not 0.
constexpr USHORT CHUNK_MTL_ROLLUP_SCROLL = 0x5600;

// RaytraceMtlMaps.
constexpr USHORT CHUNK_MAPS_OLD_ON_MASK = 0x5002;  // old-format container; the on mask
constexpr USHORT CHUNK_MAPS_ON_MASK = 0x5003;      // bit k set when slot k is on
constexpr USHORT CHUNK_MAPS_AMOUNT = 0x5100;       // + k: the amount of slot k (4-byte float)

}  // namespace veltra::material
