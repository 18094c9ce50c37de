// tinygltf's parser compiled into the fuzz targets, with the coverage hooks and the sanitizers,
// in place of the packaged library's uninstrumented copy (the definitions of the executable come
// first when symbols are bound). Its image decoding stays the packaged stb_image.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
