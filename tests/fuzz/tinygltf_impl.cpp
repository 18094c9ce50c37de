// tinygltf's parser compiled into the fuzz targets, with the coverage hooks and the sanitizers,
// in place of the packaged library's uninstrumented copy (the definitions of the executable come
// first when symbols are bound). Without its stb image reader and writer: the importer hands the
// image bytes to its own loader, and the packaged stb must not come before the host's own copy
// (host/src/image_io.cpp) when the texture decoders' symbols are bound.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#include <tiny_gltf.h>
