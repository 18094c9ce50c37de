// Pieces shared by the fake plug-in libraries of the loader tests: a plain class descriptor and
// the export macro (these fakes are built without the plug-in version script, so that a broken
// one can export the wrong set of symbols).
#pragma once

#include "host/node.h"
#include "host/object.h"
#include "host/plugin_exports.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake {

// A descriptor whose objects are editable meshes or helpers under the fake's class id.
template <typename Base>
class Object final : public Base {
 public:
  explicit Object(Class_ID id) : id_(id) {}
  Class_ID ClassID() override { return id_; }

 private:
  Class_ID id_;
};

template <typename Base>
class Desc final : public ClassDesc {
 public:
  Desc(const char* name, Class_ID id, int isPublic) : name_(name), id_(id), public_(isPublic) {}
  int IsPublic() override { return public_; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new Object<Base>(id_)); }
  const char* ClassName() override { return name_; }
  SClass_ID SuperClassID() override { return Object<Base>(id_).SuperClassID(); }
  Class_ID ClassID() override { return id_; }
  const char* Category() override { return ""; }

 private:
  const char* name_;
  Class_ID id_;
  int public_;
};

}  // namespace fake
