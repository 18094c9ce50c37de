// tinyobjloader's parser compiled into the fuzz targets, with the coverage hooks and the
// sanitizers, in place of the packaged library's uninstrumented copy (the definitions of the
// executable come first when symbols are bound).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
