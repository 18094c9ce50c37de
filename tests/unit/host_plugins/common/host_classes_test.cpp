// The host's class descriptors and the chunk storage of every built-in class.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "host/builtin/cameras.h"
#include "host/builtin/fog.h"
#include "host/builtin/helpers.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/builtin/primitives.h"
#include "host/scene_io.h"
#include "host/storage.h"

namespace {

// Registration runs on every call, so a test can run alone or in any order. The entries returned
// are copies, but their desc pointers are the directory's own. Filtering on the library name
// leaves out classes that something else may have put in the directory.
std::vector<ClassEntry> HostEntries() {
  RegisterHostClasses();
  std::vector<ClassEntry> out;
  for (const ClassEntry& e : ClassDirectory::Instance().Entries())
    if (e.library == "host") out.push_back(e);
  return out;
}

// Lets a unique_ptr own host objects, which are let go through their own methods instead of a
// plain delete.
struct Deleter {
  void operator()(Animatable* a) const {
    // The cast has to be tried first: a ReferenceMaker is an Animatable as well, so only the
    // run-time type tells which of the two ways out applies.
    if (auto* rm = dynamic_cast<ReferenceMaker*>(a))
      rm->DeleteMe();
    else
      a->DeleteThis();
  }
};
using Owned = std::unique_ptr<Animatable, Deleter>;

// Goes through the directory with the id pair instead of calling the descriptor, so the lookup is
// exercised along with the creation. The tests pass 0 for an object used as it is and 1 for one
// that Load is about to fill.
Owned Create(const ClassEntry& e, BOOL loading) {
  return Owned(
      ClassDirectory::Instance().Create(e.desc->SuperClassID(), e.desc->ClassID(), loading));
}

// The object must be a ReferenceMaker, because the static_cast does not check it. A depth of 0
// afterwards proves that each chunk begun was also ended. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<uint8_t> Saved(Animatable* a) {
  ISave s;
  EXPECT_EQ(static_cast<ReferenceMaker*>(a)->Save(&s), IO_OK);
  EXPECT_EQ(s.OpenChunkDepth(), 0);
  return s.Bytes();
}

// The saved scene's reader hands an object only targets its references hold: the built-in
// classes' rules come with their registration.
TEST(HostClasses, ReferencesAcceptOnlyTheTargetsTheirClassHolds) {
  RegisterHostClasses();
  // Finds a class by name and makes one object of it. An unknown name records a failure and gives
  // an empty pointer, which the ASSERT in the loop below turns into the end of the test.
  auto make = [](const char* name) {
    for (const ClassEntry& e : HostEntries())
      if (std::string(e.desc->ClassName()) == name) return Create(e, 0);
    ADD_FAILURE() << "no class " << name;
    return Owned();
  };
  // One question to the rules: may this reference index of the owner hold that target? Most slots
  // appear with one target to accept and one to refuse, so a rule that answers the same for
  // everything fails. Spot, for example, takes a Checker at 0 but not at 1, and a Float Track at 1
  // but not at 0.
  struct Case {
    const char* owner;
    int ref;
    const char* target;
    bool accepted;
  } cases[] = {
      {"Spot", 0, "Checker", true},
      {"Spot", 0, "Float Track", false},
      {"Spot", 1, "Float Track", true},
      {"Spot", 1, "Checker", false},
      {"Standard", 0, "Checker", true},
      {"Standard", 0, "Standard", false},
      {"Checker", 1, "Noise", true},
      {"Checker", 1, "Float Track", false},
      {"Multi/Sub-Object", 0, "Standard", true},
      {"Multi/Sub-Object", 0, "Checker", false},
      {"Node", 1, "Sphere", true},
      {"Node", 1, "Standard", false},
      {"Checker", 0, "Node", false},
  };
  for (const Case& c : cases) {
    // Owner and target are made afresh for each row, so no row depends on what an earlier one left
    // behind.
    Owned owner = make(c.owner);
    Owned target = make(c.target);
    ASSERT_TRUE(owner && target) << c.owner << " " << c.target;
    EXPECT_EQ(ReferenceAccepted(dynamic_cast<ReferenceTarget*>(owner.get()), c.ref,
                                dynamic_cast<ReferenceTarget*>(target.get())),
              c.accepted)
        << c.owner << " reference " << c.ref << ": " << c.target;
  }
}

TEST(HostClasses, EveryBuiltInIsCreatedByItsClass) {
  std::vector<ClassEntry> entries = HostEntries();
  const size_t count = entries.size();
  // The call registers the host classes a second time, so an unchanged count shows that
  // registration can be repeated without duplicates.
  EXPECT_EQ(HostEntries().size(), count) << "registering twice adds nothing";
  // This is a lower bound, not the full list: a further host class does not fail the test. Node
  // and Float Track, which the test above creates by name, are not listed here. The pairs hold the
  // superclass too, so a class registered under the wrong kind is noticed even if its name is
  // right.
  const std::set<std::pair<SClass_ID, std::string>> expected = {
      {GEOMOBJECT_CLASS_ID, "Editable Mesh"},
      {GEOMOBJECT_CLASS_ID, "Sphere"},
      {GEOMOBJECT_CLASS_ID, "Box"},
      {GEOMOBJECT_CLASS_ID, "Plane"},
      {GEOMOBJECT_CLASS_ID, "Cylinder"},
      {GEOMOBJECT_CLASS_ID, "Torus"},
      {GEOMOBJECT_CLASS_ID, "Teapot"},
      {SHAPE_CLASS_ID, "Circle"},
      {CAMERA_CLASS_ID, "Camera"},
      {LIGHT_CLASS_ID, "Omni"},
      {LIGHT_CLASS_ID, "Spot"},
      {LIGHT_CLASS_ID, "Directional"},
      {HELPER_CLASS_ID, "Dummy"},
      {HELPER_CLASS_ID, "Soft Shadow"},
      {MATERIAL_CLASS_ID, "Standard"},
      {MATERIAL_CLASS_ID, "Multi/Sub-Object"},
      {TEXMAP_CLASS_ID, "Bitmap"},
      {TEXMAP_CLASS_ID, "Checker"},
      {TEXMAP_CLASS_ID, "Noise"},
      {ATMOSPHERIC_CLASS_ID, "Fog"},
  };
  std::set<std::pair<SClass_ID, std::string>> found;
  // The object and its descriptor must agree on both ids. Looking the name up must also lead back
  // to the very same descriptor; if two classes shared a superclass and a name, the lookup could
  // return only one of them and the other would fail here.
  for (const ClassEntry& e : entries) {
    found.insert({e.desc->SuperClassID(), e.desc->ClassName()});
    Owned a = Create(e, 0);
    ASSERT_TRUE(a) << e.desc->ClassName();
    EXPECT_EQ(a->SuperClassID(), e.desc->SuperClassID()) << e.desc->ClassName();
    EXPECT_EQ(a->ClassID(), e.desc->ClassID()) << e.desc->ClassName();
    EXPECT_EQ(ClassDirectory::Instance().FindByName(e.desc->SuperClassID(), e.desc->ClassName()),
              e.desc);
  }
  for (const auto& want : expected) EXPECT_TRUE(found.count(want)) << want.second;
  // The soft-shadow helper is found by the identity the renderer looks for.
  ClassDesc* soft = ClassDirectory::Instance().Find(HELPER_CLASS_ID, SOFT_SHADOW_HELPER_CLASS_ID);
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_TRUE(soft);
  EXPECT_EQ(std::string(soft->ClassName()), "Soft Shadow");
}

// Per class: settings away from the defaults, and a check that they came back.
struct Mutation {
  // Applied to a fresh object before it is saved.
  std::function<void(Animatable*)> set;
  // Applied to the second object, after it was loaded from the first one's bytes. An ASSERT in
  // here leaves only the check itself, and the calling test goes on.
  std::function<void(Animatable*)> check;
};

// Wraps two functions on a concrete type into ones on Animatable, so that all classes fit in one
// map. T has to be spelled out by the caller, since it cannot be deduced from a lambda. The map
// key must name a class whose objects really are a T, because the result of the cast is
// dereferenced directly.
template <typename T>
Mutation For(std::function<void(T&)> set, std::function<void(T&)> check) {
  return {[set](Animatable* a) { set(*dynamic_cast<T*>(a)); },
          [check](Animatable* a) { check(*dynamic_cast<T*>(a)); }};
}

// Keyed by class name, exactly as the descriptor reports it. A class without an entry, such as
// Plane or Dummy, still goes through the save and load test, with its default settings.
std::map<std::string, Mutation> Mutations() {
  std::map<std::string, Mutation> m;
  m["Editable Mesh"] = For<TriObject>(
      [](TriObject& o) {
        o.mesh.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        o.mesh.faces.resize(1);
        o.mesh.faces[0].setVerts(0, 1, 2);
        o.mesh.faces[0].smGroup = 5;
        o.mesh.faces[0].setMatID(3);
        o.mesh.setNumMaps(2);
        o.mesh.maps[1].tv = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        o.mesh.maps[1].tf.resize(1);
        // The texture face runs 2, 1, 0 while the geometry face runs 0, 1, 2. The first index
        // therefore tells them apart: 2 here, but 0 if the reader mixed up the two face arrays.
        o.mesh.maps[1].tf[0].setTVerts(2, 1, 0);
        // Only vertex 1 gets a normal of its own, and the check looks for the flag at that same
        // vertex.
        o.mesh.setSpecifiedNormal(1, Point3(0, 0, 1));
      },
      [](TriObject& o) {
        // The counts are asserted before anything is indexed, so a mesh that came back empty ends
        // the check instead of reading past the arrays.
        ASSERT_EQ(o.mesh.getNumFaces(), 1);
        EXPECT_EQ(o.mesh.faces[0].getMatID(), 3);
        EXPECT_EQ(o.mesh.faces[0].smGroup, 5u);
        ASSERT_EQ(o.mesh.getNumMaps(), 2);
        EXPECT_EQ(o.mesh.maps[1].tf[0].t[0], 2u);
        EXPECT_TRUE(o.mesh.getRVert(1).rFlags & SPECIFIED_NORMAL);
      });
  m["Sphere"] =
      For<SphereObject>([](SphereObject& o) { o.radius = 7, o.segments = 12, o.smooth = 0; },
                        [](SphereObject& o) {
                          EXPECT_EQ(o.radius, 7.0f);
                          EXPECT_EQ(o.segments, 12);
                          EXPECT_EQ(o.smooth, 0);
                        });
  m["Box"] =
      For<BoxObject>([](BoxObject& o) { o.length = 1, o.width = 2, o.height = 3, o.hsegs = 4; },
                     [](BoxObject& o) {
                       EXPECT_EQ(o.width, 2.0f);
                       EXPECT_EQ(o.height, 3.0f);
                       EXPECT_EQ(o.hsegs, 4);
                     });
  m["Cylinder"] = For<CylinderObject>([](CylinderObject& o) { o.sides = 9, o.capSegs = 3; },
                                      [](CylinderObject& o) {
                                        EXPECT_EQ(o.sides, 9);
                                        EXPECT_EQ(o.capSegs, 3);
                                      });
  m["Torus"] = For<TorusObject>([](TorusObject& o) { o.radius2 = 3.5f; },
                                [](TorusObject& o) { EXPECT_EQ(o.radius2, 3.5f); });
  m["Teapot"] = For<TeapotObject>([](TeapotObject& o) { o.segments = 2; },
                                  [](TeapotObject& o) { EXPECT_EQ(o.segments, 2); });
  m["Circle"] =
      For<CircleShape>([](CircleShape& o) { o.renderable = 1, o.thickness = 2.5f, o.radius = 4; },
                       [](CircleShape& o) {
                         EXPECT_EQ(o.renderable, 1);
                         EXPECT_EQ(o.thickness, 2.5f);
                         EXPECT_EQ(o.radius, 4.0f);
                       });
  m["Camera"] = For<GenCamera>(
      [](GenCamera& o) { o.fov = 1.2f, o.isOrtho = 1, o.manualClip = 1, o.yon = 77; },
      [](GenCamera& o) {
        // The comparison is exact even for 1.2, which a float cannot hold precisely: the loaded
        // value has to be the same float, not a close one.
        EXPECT_EQ(o.fov, 1.2f);
        EXPECT_EQ(o.isOrtho, 1);
        EXPECT_EQ(o.yon, 77.0f);
      });
  // One mutation serves all three light classes, since each creates a GenLight. It leaves the
  // light's type alone, so that it fits each of them.
  auto light = For<GenLight>(
      [](GenLight& l) {
        l.color = Color(0.1f, 0.2f, 0.3f), l.useAtten = 1, l.attenEnd = 99, l.decay = DECAY_INVSQ;
        l.castShadows = 1, l.shadowType = SHADOW_MAP, l.mapSize = 1024, l.absMapBias = 1,
        l.shadowBiasSetting = 3;
        // The second name contains a space. A list that was split at spaces on the way would come
        // back with three names instead of two.
        l.exclList.names.AddName("a"), l.exclList.names.AddName("b c"),
            l.exclList.SetFlag(NT_INCLUDE, true);
      },
      [](GenLight& l) {
        EXPECT_EQ(l.color, Color(0.1f, 0.2f, 0.3f));
        EXPECT_EQ(l.attenEnd, 99.0f);
        EXPECT_EQ(l.decay, DECAY_INVSQ);
        EXPECT_EQ(l.mapSize, 1024);
        EXPECT_EQ(l.shadowType, SHADOW_MAP);
        EXPECT_EQ(l.shadowBiasSetting, 3);
        ASSERT_EQ(l.exclList.Count(), 2);
        EXPECT_EQ(std::string(l.exclList[1]), "b c");
        EXPECT_TRUE(l.exclList.TestFlag(NT_INCLUDE));
      });
  m["Omni"] = m["Spot"] = m["Directional"] = light;
  m["Soft Shadow"] = For<SoftShadowHelper>(
      [](SoftShadowHelper& h) {
        h.settings.size = 3, h.settings.enable = 0, h.settings.threshold = 9,
        h.settings.maxLevel = 4;
      },
      [](SoftShadowHelper& h) {
        EXPECT_EQ(h.settings.size, 3.0f);
        EXPECT_EQ(h.settings.enable, 0);
        EXPECT_EQ(h.settings.threshold, 9);
        EXPECT_EQ(h.settings.maxLevel, 4);
      });
  m["Standard"] = For<StdMtl>(
      [](StdMtl& s) {
        s.SetName("brick"), s.SetGBufID(4), s.shading = SHADE_METAL,
                                            s.diffuse = Color(0.7f, 0.1f, 0.2f);
        // A negative amount shows that the sign survives, and the reflection slot is switched on
        // without being given a map, so the flag has to be stored by itself.
        s.transparencyType = TRANSP_SUBTRACTIVE, s.slots[ID_BU].amount = -2, s.slots[ID_RL].on = 1;
      },
      [](StdMtl& s) {
        EXPECT_EQ(s.GetName(), "brick");
        EXPECT_EQ(s.GetGBufID(), 4);
        EXPECT_EQ(s.shading, SHADE_METAL);
        EXPECT_EQ(s.diffuse, Color(0.7f, 0.1f, 0.2f));
        EXPECT_EQ(s.transparencyType, TRANSP_SUBTRACTIVE);
        EXPECT_EQ(s.slots[ID_BU].amount, -2.0f);
        EXPECT_TRUE(s.slots[ID_RL].on);
      });
  m["Multi/Sub-Object"] =
      For<MultiMtl>([](MultiMtl& mm) { mm.SetNumSubMtls(3), mm.SetName("multi"); },
                    [](MultiMtl& mm) {
                      EXPECT_EQ(mm.NumSubMtls(), 3);
                      EXPECT_EQ(mm.GetName(), "multi");
                    });
  m["Bitmap"] = For<BitmapTex>(
      [](BitmapTex& b) {
        b.fileName = "maps/wood.jpg", b.tile = false, b.uv.uTiling = 3,
        b.uv.coords = MapCoords::Spherical;
      },
      [](BitmapTex& b) {
        EXPECT_EQ(b.fileName, "maps/wood.jpg");
        EXPECT_FALSE(b.tile);
        EXPECT_EQ(b.uv.uTiling, 3.0f);
        EXPECT_EQ(b.uv.coords, MapCoords::Spherical);
      });
  m["Checker"] = For<CheckerTex>([](CheckerTex& c) { c.color1 = Color(1, 1, 0), c.blur = 0.5f; },
                                 [](CheckerTex& c) {
                                   EXPECT_EQ(c.color1, Color(1, 1, 0));
                                   EXPECT_EQ(c.blur, 0.5f);
                                 });
  m["Noise"] = For<NoiseTex>(
      [](NoiseTex& n) { n.kind = NoiseTex::Kind::Turbulence, n.levels = 5, n.size = 2; },
      [](NoiseTex& n) {
        EXPECT_EQ(n.kind, NoiseTex::Kind::Turbulence);
        EXPECT_EQ(n.levels, 5);
        EXPECT_EQ(n.size, 2.0f);
        // The setter does not touch this value, so the check pins the coordinates a noise map has
        // by default and still has after loading.
        EXPECT_EQ(n.uv.coords, MapCoords::ObjectXYZ);
      });
  m["Fog"] = For<FogAtmos>(
      [](FogAtmos& f) { f.exponential = true, f.density = 0.25f, f.fogBackground = false; },
      [](FogAtmos& f) {
        EXPECT_TRUE(f.exponential);
        EXPECT_EQ(f.density, 0.25f);
        EXPECT_FALSE(f.fogBackground);
      });
  return m;
}

// For each host class, one object is changed and saved, and a second one is loaded from the bytes,
// checked and saved again. The final comparison of bytes also covers classes without a mutation
// and stored fields that a check does not read.
TEST(HostClasses, OwnDataSurvivesSaveAndLoad) {
  std::map<std::string, Mutation> mutations = Mutations();
  for (const ClassEntry& e : HostEntries()) {
    const std::string name = e.desc->ClassName();
    SCOPED_TRACE(name);
    Owned a = Create(e, 0);
    auto it = mutations.find(name);
    // The mutation has to come before the save, since the bytes taken below are the only thing the
    // second object learns from the first.
    if (it != mutations.end()) it->second.set(a.get());
    std::vector<uint8_t> bytes = Saved(a.get());
    Owned b = Create(e, 1);
    ILoad load(bytes, name);
    ASSERT_EQ(static_cast<ReferenceMaker*>(b.get())->Load(&load), IO_OK) << load.Error();
    if (it != mutations.end()) it->second.check(b.get());
    EXPECT_EQ(Saved(b.get()), bytes) << "saving the loaded object writes the same chunks";
    // A stream cut anywhere never crashes the reader.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      // Each cut gets a new object, so a half-filled one is never loaded again. The cuts run from
      // 0 bytes up to one short of the whole stream, which makes the work grow with the square of
      // the saved size.
      Owned c = Create(e, 1);
      ILoad partial(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), name);
      // The result is deliberately left unchecked: the loop asks only that the reader comes back,
      // whatever it answers for that prefix.
      static_cast<ReferenceMaker*>(c.get())->Load(&partial);
    }
  }
}

// The streams are written by hand with properly opened and closed chunks, so it is the content
// that has to be refused, not the framing. Chunk ids belong to a class: 0x0100 is the type for a
// light, the vertices for a mesh and the kind for a noise map.
TEST(HostClasses, DamagedChunksAreRefused) {
  // The text names the case in a failure and also serves as the name handed to ILoad.
  struct Case {
    const char* what;
    std::function<Animatable*()> make;
    std::function<void(ISave&)> write;
  } cases[] = {
      {"a float chunk of two bytes", [] { return new GenCamera(); },
       [](ISave& s) { s.BeginChunk(0x0100), s.WriteValue(uint16_t(1)), s.EndChunk(); }},
      {"an unknown light type", [] { return new GenLight(); },
       [](ISave& s) { s.BeginChunk(0x0100), s.WriteValue(int32_t(7)), s.EndChunk(); }},
      {"a face using a vertex that does not exist", [] { return new TriObject(); },
       [](ISave& s) {
         // Three vertices allow the indices 0 to 2, so the face's index 5 points outside. The
         // vertices are written before the face, and each chunk is well formed by itself; only the
         // two together are wrong.
         Face f;
         f.setVerts(0, 1, 5);
         Point3 v[3];
         s.BeginChunk(0x0100), s.Write(v, sizeof v), s.EndChunk();
         s.BeginChunk(0x0110), s.Write(&f, sizeof f), s.EndChunk();
       }},
      {"a face array of a partial face", [] { return new TriObject(); },
       [](ISave& s) { s.BeginChunk(0x0110), s.WriteValue(int32_t(0)), s.EndChunk(); }},
      {"unknown map coordinates", [] { return new BitmapTex(); },
       [](ISave& s) {
         // The bad value sits in a chunk inside another one, so the error has to travel from the
         // inner reader out to the result of Load.
         s.BeginChunk(0x4100), s.BeginChunk(0x0001), s.WriteValue(int32_t(9)), s.EndChunk(),
             s.EndChunk();
       }},
      {"an unknown noise kind", [] { return new NoiseTex(); },
       [](ISave& s) { s.BeginChunk(0x0100), s.WriteValue(int32_t(-1)), s.EndChunk(); }},
      {"a huge sub-material count", [] { return new MultiMtl(); },
       [](ISave& s) { s.BeginChunk(0x5000), s.WriteValue(int32_t(1 << 30)), s.EndChunk(); }},
  };
  for (const Case& c : cases) {
    // These objects are constructed directly, not through the directory, and pass into Owned at
    // once so that they are released even though loading fails.
    Owned a(c.make());
    ISave s;
    c.write(s);
    ILoad load(s.Bytes(), c.what);
    EXPECT_EQ(static_cast<ReferenceMaker*>(a.get())->Load(&load), IO_ERROR) << c.what;
  }
}

// Raw pointers are used because the order of deletion is part of the test: the original goes first
// and the clone is read afterwards.
TEST(HostClasses, ClonesAreIndependentCopies) {
  auto* m = new StdMtl();
  m->SetName("orig");
  m->diffuse = Color(1, 0, 0);
  auto* map = new CheckerTex();
  map->color1 = Color(0, 1, 0);
  m->SetSubTexmap(ID_DI, map);
  auto* c = static_cast<StdMtl*>(m->Clone());
  EXPECT_EQ(c->GetName(), "orig");
  EXPECT_EQ(c->diffuse, Color(1, 0, 0));
  ASSERT_TRUE(c->GetSubTexmap(ID_DI));
  // A different pointer shows that the map was cloned along with the material, and the colour
  // below shows that its settings came with it.
  EXPECT_NE(c->GetSubTexmap(ID_DI), map) << "the clone has its own map";
  EXPECT_EQ(static_cast<CheckerTex*>(c->GetSubTexmap(ID_DI))->color1, Color(0, 1, 0));
  EXPECT_TRUE(c->SubTexmapOn(ID_DI));
  // With the original gone, the clone's map must still be readable. The maps get no deletion of
  // their own here; that is left to the materials that refer to them.
  m->DeleteMe();
  EXPECT_EQ(static_cast<CheckerTex*>(c->GetSubTexmap(ID_DI))->color1, Color(0, 1, 0));
  c->DeleteMe();

  // The type is given to the constructor, so a clone that started from a default light and copied
  // only the other settings would be caught by the type check.
  auto* l = new GenLight(SPOT_LGT);
  l->falloff = 33;
  l->SetProjMap(new NoiseTex());
  auto* lc = static_cast<GenLight*>(l->Clone());
  EXPECT_EQ(lc->type, SPOT_LGT);
  EXPECT_EQ(lc->falloff, 33.0f);
  EXPECT_TRUE(lc->GetProjMap());
  EXPECT_NE(lc->GetProjMap(), l->GetProjMap());
  l->DeleteMe();
  lc->DeleteMe();
}

}  // namespace
