// Loads one of the peer comparison scenes (an OBJ with one group per material and a JSON with
// camera, image size and lights) into camera space, and makes the camera rays of its pixel
// centres. Shared by the Veltra trace benchmark and the Embree ray tool, so that both trace the
// very same rays through the very same triangles.
//
// Camera space as the renderer's: the camera at the origin looking down -z, y up. A pixel
// (x, y), lines from the top, gets the direction normalise(px, py, -1) with
// px = (2 (x + 0.5) / W - 1) tan(fovY / 2) W / H and py = (1 - 2 (y + 0.5) / H) tan(fovY / 2).
//
// Plain C++ (no host types) so that the Embree tool builds without the project.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace peer {

struct Vec {
  float x = 0, y = 0, z = 0;
};
inline Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec normalize(Vec a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0 ? Vec{a.x / l, a.y / l, a.z / l} : a;
}

struct Group {
  std::string name;
  std::vector<Vec> verts;      // camera space
  std::vector<uint32_t> tris;  // three indices per triangle into verts
};

struct Scene {
  int width = 0, height = 0;
  float tanHalf = 0, aspect = 1;
  std::vector<Vec> lights;  // camera-space light positions
  std::vector<Group> groups;
  size_t triangles() const {
    size_t n = 0;
    for (const Group& g : groups) n += g.tris.size() / 3;
    return n;
  }
  // The camera ray direction through the centre of pixel (x, y).
  Vec direction(int x, int y) const {
    const float px = (2.0f * ((float(x) + 0.5f) / float(width)) - 1.0f) * tanHalf * aspect;
    const float py = (1.0f - 2.0f * ((float(y) + 0.5f) / float(height))) * tanHalf;
    return normalize(Vec{px, py, -1.0f});
  }
};

inline Vec jvec(const nlohmann::json& j) {
  return {j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>()};
}

// Reads SCENE.json and the OBJ it names; answers false with a message naming the problem.
inline bool load(const std::string& jsonPath, Scene& sc, std::string& error) {
  std::ifstream jf(jsonPath);
  if (!jf) {
    error = "cannot open " + jsonPath;
    return false;
  }
  nlohmann::json j;
  try {
    jf >> j;
    const auto& cam = j.at("camera");
    const Vec pos = jvec(cam.at("position")), target = jvec(cam.at("target")),
              up = jvec(cam.at("up"));
    sc.width = j.at("image").at("width").get<int>();
    sc.height = j.at("image").at("height").get<int>();
    sc.tanHalf = std::tan(cam.at("fov_y_deg").get<float>() * 3.14159265358979f / 360.0f);
    sc.aspect = float(sc.width) / float(sc.height);
    const Vec fwd = normalize(sub(target, pos));
    const Vec right = normalize(cross(fwd, up));
    const Vec upc = cross(right, fwd);
    auto toCam = [&](Vec p) {
      const Vec d = sub(p, pos);
      return Vec{dot(d, right), dot(d, upc), -dot(d, fwd)};
    };
    for (const auto& L : j.at("lights")) sc.lights.push_back(toCam(jvec(L.at("position"))));

    const std::string dir = jsonPath.substr(0, jsonPath.find_last_of('/') + 1);
    std::ifstream of(dir + j.at("obj").get<std::string>());
    if (!of) {
      error = "cannot open the OBJ of " + jsonPath;
      return false;
    }
    std::vector<Vec> pos3;
    std::map<std::string, size_t> byName;
    std::vector<std::map<uint32_t, uint32_t>> remap;
    size_t cur = SIZE_MAX;
    std::string line;
    while (std::getline(of, line)) {
      if (line.size() > 2 && line[0] == 'v' && line[1] == ' ') {
        Vec v;
        if (std::sscanf(line.c_str() + 2, "%f %f %f", &v.x, &v.y, &v.z) == 3)
          pos3.push_back(toCam(v));
      } else if (line.compare(0, 7, "usemtl ") == 0) {
        std::string name = line.substr(7);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
        auto it = byName.find(name);
        if (it == byName.end()) {
          it = byName.emplace(name, sc.groups.size()).first;
          sc.groups.push_back(Group{name, {}, {}});
          remap.emplace_back();
        }
        cur = it->second;
      } else if (line.size() > 2 && line[0] == 'f' && line[1] == ' ') {
        if (cur == SIZE_MAX) {
          byName.emplace("default", sc.groups.size());
          cur = sc.groups.size();
          sc.groups.push_back(Group{"default", {}, {}});
          remap.emplace_back();
        }
        std::istringstream ss(line.substr(2));
        std::string tok;
        std::vector<uint32_t> idx;
        while (ss >> tok) {
          long i = std::atol(tok.c_str());
          if (i < 0) i = long(pos3.size()) + i + 1;
          if (i < 1 || size_t(i) > pos3.size()) {
            error = "a face names a vertex outside the OBJ";
            return false;
          }
          Group& g = sc.groups[cur];
          auto r = remap[cur].emplace(uint32_t(i - 1), uint32_t(g.verts.size()));
          if (r.second) g.verts.push_back(pos3[size_t(i - 1)]);
          idx.push_back(r.first->second);
        }
        for (size_t k = 1; k + 1 < idx.size(); ++k) {
          sc.groups[cur].tris.push_back(idx[0]);
          sc.groups[cur].tris.push_back(idx[k]);
          sc.groups[cur].tris.push_back(idx[k + 1]);
        }
      }
    }
  } catch (const std::exception& e) {
    error = jsonPath + ": " + e.what();
    return false;
  }
  if (sc.groups.empty() || sc.lights.empty()) {
    error = jsonPath + ": no triangles or no light";
    return false;
  }
  return true;
}

}  // namespace peer
