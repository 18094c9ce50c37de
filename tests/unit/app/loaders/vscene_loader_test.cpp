/*
 * Loads scenes written as JSON text and checks what the loader makes of them. Four tests load
 * kFeatureScene afresh and compare the resulting scene with the values in that text: output and
 * fog, nodes and animation, objects and lights, materials and maps. The last two go through
 * SceneErrorOf and compare whole error messages, or an empty one for a scene that must load. A
 * change to a value in kFeatureScene therefore has to be matched in the test that reads it, and a
 * new field or type name in the messages that list the accepted ones.
 */
#include "loaders/vscene_loader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/builtin/cameras.h"
#include "host/builtin/fog.h"
#include "host/builtin/helpers.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/builtin/primitives.h"
#include "host/camera.h"
#include "support/scene_text.h"
#include "veltra_test/geom_expect.h"
#include "veltra_test/host_capture.h"

namespace {

using namespace veltra;
using veltra::test::LoadSceneText;
using veltra::test::SceneErrorOf;

// Radians in one degree: the scene text gives angles in degrees, the host objects hold radians.
constexpr float kDeg = 0.017453292f;

// Finds a node by name and returns its object as T. The result is null when the node is missing or
// its object has another type; only the missing node is reported here, so the caller decides what
// a wrong type means.
template <typename T>
T* ObjectOf(Scene& s, const char* node) {
  INode* n = s.Root()->FindByName(node);
  EXPECT_NE(n, nullptr) << node;
  return n ? dynamic_cast<T*>(n->GetObjectRef()) : nullptr;
}

// Everything the native format holds, in one scene.
const char* kFeatureScene = R"({
  "version": 1,
  "description": "every feature once",
  "output": {"size": [64, 48], "pixelAspect": 1.25, "gamma": 2.0, "frames": [5, 15], "frameRate": 25, "alpha": false,
             "gbuffer": ["z", "normal", "renderid"], "file": "out/shot.####.exr",
             "renderType": "region", "region": [1, 2, 30, 40], "networkRender": true, "fields": "odd",
             "videoCheck": {"standard": "pal", "method": "flag"}, "superBlack": 100, "renderHidden": true,
             "forceTwoSided": true, "environmentAlpha": true, "antialiasBackground": false,
             "displacement": false, "multiThread": false, "materialEditor": {"tiling": 2, "antiAliasing": true}},
  "renderer": {"samplesPerPixel": 4, "antiAliasing": true, "pixelSize": 1.2, "vistaraEyepointOffset": [1, 2, 3]},
  "environment": {"background": [0.1, 0.2, 0.3], "ambient": [0.05, 0.05, 0.05], "globalLightLevel": 2,
                  "map": {"type": "bitmap", "file": "sky.png", "coords": "spherical"}},
  "fog": {"color": [0.5, 0.6, 0.7], "density": 0.3, "nearFraction": 0.1, "farFraction": 0.9, "exponential": true,
          "background": false, "nearRange": 10, "farRange": 500, "cameraRanges": false},
  "maps": {
    "checks": {"type": "checker", "color1": [1, 0, 0], "color2": [0, 0, 1], "blur": 0.25, "tiling": [4, 2],
               "offset": [0.5, 0.25], "angle": 90, "map2": "clouds", "gbufferId": 7},
    "clouds": {"type": "noise", "kind": "fractal", "size": 12, "levels": 5, "phase": 0.5, "coords": "world"}
  },
  "materials": {
    "paint": {"type": "standard", "shading": "metal", "ambient": [0.1, 0, 0], "diffuse": [0.8, 0, 0],
              "specular": [1, 1, 0], "filter": [0.2, 0.3, 0.4], "shininess": 0.6, "shininessStrength": 0.7,
              "selfIllumination": 0.1, "opacity": 0.5, "opacityFalloff": 0.2, "falloff": "out",
              "transparency": "additive", "ior": 1.33, "wireSize": 2, "wireUnits": true, "wire": true,
              "twoSided": true, "faceMap": true, "soften": true, "softenLevel": 0.3,
              "lockAmbientDiffuseMaps": false, "bounce": 0.5, "staticFriction": 0.25, "slidingFriction": 0.125,
              "gbufferId": 9,
              "maps": {"diffuse": "checks", "bump": {"map": "clouds", "amount": -0.5, "on": false}}},
    "glass": {"type": "veltra", "refractColor": [0.9, 0.9, 0.9], "indexOfRefraction": 1.5, "twoSided": true,
              "shading": "Phong", "bumpMap": "clouds", "bumpMapAmount": 0.4, "raytraceReflectionMap": "checks"},
    "both": {"type": "multi", "materials": ["paint", null, {"type": "standard", "diffuse": [0, 1, 0]}]}
  },
  "nodes": [
    {"name": "Parent", "position": [10, 0, 0], "rotation": [0, 0, 90], "scale": 2, "group": true,
     "children": [
       {"name": "Ball", "position": [1, 0, 0], "object": {"type": "sphere", "radius": 5, "segments": 12, "smooth": false},
        "material": "paint", "gbufferId": 3, "hidden": true, "renderable": false, "castShadows": false,
        "receiveShadows": false, "backfaceCull": false, "wireColor": [1, 0, 0], "selected": true,
        "motionBlur": "object", "visibility": 0.5}
     ]},
    {"name": "Boxed", "parent": "Parent", "matrix": [0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6],
     "objectOffset": {"position": [0, 0, 1]},
     "object": {"type": "box", "length": 1, "width": 2, "height": 3, "lengthSegments": 2, "widthSegments": 3,
                "heightSegments": 4}, "material": "both"},
    {"name": "Plane", "object": {"type": "plane", "length": 7, "width": 8, "lengthSegments": 2, "widthSegments": 3},
     "material": "glass"},
    {"name": "Tube", "object": {"type": "cylinder", "radius": 2, "height": 9, "sides": 7, "heightSegments": 2, "capSegments": 3}},
    {"name": "Ring", "object": {"type": "torus", "radius1": 6, "radius2": 1, "segments": 9, "sides": 5}},
    {"name": "Pot", "object": {"type": "teapot", "radius": 4, "segments": 3}, "material": "paint"},
    {"name": "Hoop", "object": {"type": "circle", "radius": 3, "steps": 10, "renderable": true, "thickness": 0.5, "sides": 6}},
    {"name": "Tri", "object": {"type": "mesh", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]],
                               "faces": [[0, 1, 2], [1, 3, 2]], "smoothing": [1, 2], "materialIds": [0, 1],
                               "uvs": [[0, 0], [1, 0], [0, 1], [1, 1]], "uvFaces": [[0, 1, 2], [1, 3, 2]],
                               "normals": [[0, 0, 1], [0, 0, 1], [0, 0, 2], [0, 0, 1]]}},
    {"name": "Mover", "object": {"type": "dummy"},
     "animation": {"position": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 10, "value": [10, 0, 0], "interp": "smooth"}],
                   "rotation": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 10, "value": {"axis": [0, 0, 1], "angle": 90}}],
                   "scale": [{"frame": 0, "value": 1}, {"frame": 10, "value": [3, 3, 3]}],
                   "visibility": [{"frame": 0, "value": 0}, {"frame": 10, "value": 1}]}},
    {"name": "Spot", "position": [0, -50, 50], "target": "Pot", "up": [0, 1, 0], "roll": 10,
     "object": {"type": "spot", "color": [1, 0.5, 0.25], "multiplier": 2, "hotspot": 20, "falloff": 30,
                "shape": "rectangle", "aspect": 1.5, "overshoot": true,
                "nearAttenuation": {"start": 1, "end": 2}, "farAttenuation": {"start": 100, "end": 200, "on": false},
                "decay": "inverseSquare", "decayStart": 5, "affectDiffuse": false, "affectSpecular": false,
                "shadows": {"type": "map", "mapSize": 256, "mapBias": 0.5, "mapRange": 2, "absoluteBias": true, "biasSetting": 3},
                "include": {"nodes": ["Ball", "Parent"], "illumination": true, "shadows": false},
                "projector": "checks", "softShadow": {"size": 4, "threshold": 9, "maxLevel": 2, "enable": false},
                "multiplierKeys": [{"frame": 0, "value": 1}, {"frame": 10, "value": 3}]}},
    {"name": "Sun", "object": {"type": "directional", "hotspot": 50, "falloff": 60, "on": false, "exclude": ["Tri"],
                               "shadows": true}},
    {"name": "Bulb", "object": {"type": "omni", "decay": "inverse", "shadows": false}},
    {"name": "Helper", "object": {"type": "softShadow", "size": 3}},
    {"name": "Cam", "position": [0, -100, 20], "target": [0, 0, 5],
     "object": {"type": "camera", "fov": 60, "clip": {"near": 2, "far": 300}, "ranges": {"near": 5, "far": 400},
                "targetDistance": 50}},
    {"name": "Other Cam", "object": {"type": "camera", "verticalFov": 40, "orthographic": true}}
  ],
  "camera": "Cam"
})";

// Loads the raytrace material before each test, because the "glass" material of kFeatureScene has
// the type "veltra". The check is fatal: when it fails, GoogleTest does not run the test body.
class VsceneLoader : public veltra::test::HostCaptureTest {
 protected:
  void SetUp() override { ASSERT_TRUE(veltra::test::LoadRaytraceMaterial()); }
};

TEST_F(VsceneLoader, OutputRendererEnvironmentAndFog) {
  app::LoadedScene ls = LoadSceneText(kFeatureScene);
  // A reference into the scene that ls holds, so ls has to stay alive for as long as s and the
  // pointers taken from it are used.
  Scene& s = *ls.scene;
  const OutputSettings& o = s.output;
  EXPECT_EQ(o.width, 64);
  EXPECT_EQ(o.height, 48);
  EXPECT_FLOAT_EQ(o.pixelAspect, 1.25f);
  EXPECT_FLOAT_EQ(o.gamma, 0.5f) << "the bitmap holds the exponent: 1 / display gamma";
  EXPECT_EQ(o.frameStart, 5);
  EXPECT_EQ(o.frameEnd, 15);
  EXPECT_FLOAT_EQ(o.frameRate, 25.0f);
  // The three channel names of the scene text end up as bits of one mask, so their order in the
  // list does not matter.
  EXPECT_EQ(o.gbufferChannels, BMM_CHAN_Z | BMM_CHAN_NORMAL | BMM_CHAN_NODE_RENDER_ID);
  EXPECT_EQ(o.outputName, "out/shot.####.exr") << "outputs are written where veltra runs";
  EXPECT_EQ(o.pngAlpha, 0);
  const RendParams& r = o.rend;
  // Paired with want by position, and a failure prints just the index: 12, for instance, is
  // sbThresh, which should be 100. A new parameter has to go into both arrays at the same place.
  const int got[] = {
      r.rendType,         r.nMinx,           r.nMiny,           r.nMaxx,       r.nMaxy,
      r.isNetRender,      r.fieldRender,     r.fieldOrder,      r.colorCheck,  r.ntsc_pal,
      r.vidCorrectMethod, r.superBlack,      r.sbThresh,        r.rendHidden,  r.force2Side,
      r.useEnvironAlpha,  r.dontAntialiasBG, r.useDisplacement, r.multiThread, r.inMtlEdit,
      r.mtlEditAA};
  // Some entries come from one field of the scene text. "superBlack": 100 gives both the switch 1
  // and the threshold 100; "fields": "odd" gives fieldRender 1 and FIELD_ODD; "videoCheck" turns
  // colorCheck on besides naming the standard and the method. "antialiasBackground": false is
  // stored the other way round, as dontAntialiasBG 1.
  const int want[] = {RENDTYPE_REGION,
                      1,
                      2,
                      30,
                      40,
                      1,
                      1,
                      FIELD_ODD,
                      1,
                      PAL,
                      VID_CORRECT_FLAG,
                      1,
                      100,
                      1,
                      1,
                      1,
                      1,
                      0,
                      0,
                      1,
                      1};
  for (size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(got[i], want[i]) << "render parameter " << i;
  EXPECT_FLOAT_EQ(r.mtlEditTile, 2.0f);

  // Renderer settings keep their order, their text and where they came from.
  ASSERT_EQ(ls.rendererSettings.size(), 4u);
  // The settings are expected sorted by name: samplesPerPixel is written first in the scene text
  // but comes third here. Values have become text, with true as "1" and the array [1, 2, 3] as "1
  // 2 3".
  const std::pair<const char*, const char*> settings[] = {{"antiAliasing", "1"},
                                                          {"pixelSize", "1.2"},
                                                          {"samplesPerPixel", "4"},
                                                          {"vistaraEyepointOffset", "1 2 3"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ls.rendererSettings[i].name, settings[i].first);
    EXPECT_EQ(ls.rendererSettings[i].value, settings[i].second);
    // The place has the form that the loader's error messages use, file and then JSON path, as in
    // "/renderer/pixelSize".
    EXPECT_EQ(ls.rendererSettings[i].place, ls.file + ": /renderer/" + settings[i].first);
  }

  EXPECT_EQ(s.background, Color(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(s.ambient, Color(0.05f, 0.05f, 0.05f));
  // The scene text gives the single number 2, which goes into all three channels.
  EXPECT_EQ(s.globalLightLevel, Color(2, 2, 2));
  auto* env = dynamic_cast<BitmapTex*>(s.EnvMap());
  ASSERT_NE(env, nullptr);
  // The name stays as written, without a directory; the search paths checked below are what lead
  // to the file.
  EXPECT_EQ(env->fileName, "sky.png");
  EXPECT_EQ(env->uv.coords, MapCoords::Spherical);
  EXPECT_EQ(env->searchPaths, ls.searchPaths) << "textures are looked for beside the scene";
  auto* fog = dynamic_cast<FogAtmos*>(s.Atmos());
  ASSERT_NE(fog, nullptr);
  EXPECT_EQ(fog->color, Color(0.5f, 0.6f, 0.7f));
  // In the same order as fogWant; the index in a failure message counts along both arrays.
  const float fogValues[] = {fog->density, fog->nearFrac, fog->farFrac, fog->nearRange,
                             fog->farRange};
  const float fogWant[] = {0.3f, 0.1f, 0.9f, 10.0f, 500.0f};
  for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(fogValues[i], fogWant[i]) << "fog value " << i;
  EXPECT_TRUE(fog->exponential);
  EXPECT_FALSE(fog->fogBackground);
  EXPECT_FALSE(fog->useCameraRanges);
}

TEST_F(VsceneLoader, NodesTransformsAnimationAndSwitches) {
  app::LoadedScene ls = LoadSceneText(kFeatureScene);
  Scene& s = *ls.scene;
  INode* parent = s.Root()->FindByName("Parent");
  INode* ball = s.Root()->FindByName("Ball");
  INode* boxed = s.Root()->FindByName("Boxed");
  // Fatal, because the pointers are dereferenced from here on.
  ASSERT_TRUE(parent && ball && boxed);
  // Ball sits in Parent's "children" list, while Boxed stands at the top level and names its
  // parent. Both ways must give the same kind of link.
  EXPECT_EQ(ball->GetParentNode(), parent);
  EXPECT_EQ(boxed->GetParentNode(), parent) << "\"parent\" by name";
  // Ball: one unit along the parent's x, which the parent turns onto y and doubles.
  veltra::test::ExpectNear(ball->GetNodeTM(0).GetTrans(), Point3(10, 2, 0), 1e-4f, "ball");
  // Boxed's matrix comes back whole under its parent; the object offset moves only its object.
  const Matrix3 local(Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, 1), Point3(4, 5, 6));
  // Points are row vectors, so the child's matrix stands on the left and acts first. Boxed's
  // origin (4, 5, 6) is doubled to (8, 10, 12), turned a quarter about z to (-10, 8, 12) and moved
  // by Parent's (10, 0, 0) to (0, 8, 12).
  const Matrix3 world = local * parent->GetNodeTM(0);
  veltra::test::ExpectNear(boxed->GetNodeTM(0), world, 1e-4f, "boxed");
  // The offset point (0, 0, 1) goes through the node's whole world matrix: (4, 5, 7) in Parent's
  // space, then (0, 8, 14) in the world. The node's own matrix, checked before, must not contain
  // it.
  veltra::test::ExpectNear(boxed->GetObjectTM(0).GetTrans(), Point3(0, 0, 1) * world, 1e-4f,
                           "offset");

  // Switches and ids.
  const int got[] = {
      ball->hidden,         ball->renderable,   ball->castShadows,
      ball->receiveShadows, ball->backCull,     ball->selected,
      ball->motionBlur,     ball->GetGBufID(),  parent->groupHead,
      ball->groupMember,    boxed->groupMember, s.Root()->FindByName("Pot")->groupMember};
  // The last four entries show how a group spreads: Parent has "group": true and becomes the head,
  // and both of its children are members, whether nested or linked by name. Pot lies outside and
  // stays 0.
  const int want[] = {1, 0, 0, 0, 0, 1, MOTION_BLUR_OBJECT, 3, 1, 1, 1, 0};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "switch " << i;
  // The scene text gives the wire colour as floats in 0..1, while the node holds it packed, so the
  // expected colour is converted in the same way.
  EXPECT_EQ(ball->wireColor, Color(1, 0, 0).ToRGB());
  EXPECT_FLOAT_EQ(ball->GetVisibility(0), 0.5f);

  // Keys at frame times (25 frames per second: 192 ticks a frame).
  INode* mover = s.Root()->FindByName("Mover");
  // Frames are counted from time 0, not from the output's first frame 5: frame 10 lies at 1920
  // ticks.
  const TimeValue t10 = 10 * 192;
  veltra::test::ExpectNear(mover->GetNodeTM(t10).GetTrans(), Point3(10, 0, 0), 1e-4f,
                           "position key");
  // Row 0 is where the node's x axis goes. A scale of 3 makes it (3, 0, 0), and the quarter turn
  // about z takes that to (0, 3, 0).
  veltra::test::ExpectNear(mover->GetNodeTM(t10).GetRow(0), Point3(0, 3, 0), 1e-4f,
                           "turned 90 degrees, scaled 3");
  // Halfway between the keys 0 at frame 0 and 1 at frame 10, a linear track gives 0.5.
  EXPECT_FLOAT_EQ(mover->GetVisibility(t10 / 2), 0.5f);
  // The second position key asks for "smooth"; the rotation key names no interpolation and gets
  // the linear one.
  EXPECT_EQ(mover->GetTMController()->Position()->keys.at(1).interp, KeyInterp::Smooth);
  EXPECT_EQ(mover->GetTMController()->Rotation()->keys.at(1).interp, KeyInterp::Linear);
  EXPECT_EQ(s.viewNode, s.Root()->FindByName("Cam"));
}

TEST_F(VsceneLoader, ObjectsCamerasAndLights) {
  app::LoadedScene ls = LoadSceneText(kFeatureScene);
  Scene& s = *ls.scene;
  auto* sphere = ObjectOf<SphereObject>(s, "Ball");
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->radius, 5.0f);
  EXPECT_EQ(sphere->segments, 12);
  EXPECT_EQ(sphere->smooth, 0);
  auto* box = ObjectOf<BoxObject>(s, "Boxed");
  ASSERT_NE(box, nullptr);
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // the macro's arguments. Comparing whole vectors prints all the values when one differs.
  EXPECT_EQ((std::vector<float>{box->length, box->width, box->height}),
            (std::vector<float>{1, 2, 3}));
  EXPECT_EQ((std::vector<int>{box->lsegs, box->wsegs, box->hsegs}), (std::vector<int>{2, 3, 4}));
  auto* plane = ObjectOf<PlaneObject>(s, "Plane");
  // The segment counts are turned into floats so that one vector can hold them beside the lengths.
  EXPECT_EQ(
      (std::vector<float>{plane->length, plane->width, float(plane->lsegs), float(plane->wsegs)}),
      (std::vector<float>{7, 8, 2, 3}));
  auto* cyl = ObjectOf<CylinderObject>(s, "Tube");
  EXPECT_EQ((std::vector<float>{cyl->radius, cyl->height, float(cyl->sides), float(cyl->heightSegs),
                                float(cyl->capSegs)}),
            (std::vector<float>{2, 9, 7, 2, 3}));
  auto* torus = ObjectOf<TorusObject>(s, "Ring");
  EXPECT_EQ((std::vector<float>{torus->radius1, torus->radius2, float(torus->segments),
                                float(torus->sides)}),
            (std::vector<float>{6, 1, 9, 5}));
  auto* pot = ObjectOf<TeapotObject>(s, "Pot");
  EXPECT_EQ(pot->radius, 4.0f);
  EXPECT_EQ(pot->segments, 3);
  auto* hoop = ObjectOf<CircleShape>(s, "Hoop");
  EXPECT_EQ(hoop->IsRenderable(), 1);
  EXPECT_EQ(
      (std::vector<float>{hoop->radius, float(hoop->steps), hoop->thickness, float(hoop->sides)}),
      (std::vector<float>{3, 10, 0.5f, 6}));

  // The inline mesh: faces, groups, ids, texture faces and specified (normalised) normals.
  auto* tri = ObjectOf<TriObject>(s, "Tri");
  ASSERT_NE(tri, nullptr);
  const Mesh& m = tri->mesh;
  ASSERT_EQ(m.getNumFaces(), 2);
  // Face 1 is written as [1, 3, 2], so its middle corner is vertex 3. Indices and material ids
  // count from 0 and are stored unchanged.
  EXPECT_EQ(m.faces[1].v[1], 3u);
  EXPECT_EQ(m.faces[1].smGroup, 2u);
  EXPECT_EQ(m.faces[1].getMatID(), 1);
  EXPECT_TRUE(m.mapSupport(0));
  // The scene text gives texture vertices as pairs; the third coordinate is filled in with 0.
  EXPECT_EQ(m.maps[0].tv[3], UVVert(1, 1, 0));
  // A copy, because buildNormals changes the mesh and m is a const reference to the loaded one.
  Mesh built = m;
  built.buildNormals();
  // Corner 2 of face 0 is vertex 2, whose normal is written as (0, 0, 2); getting (0, 0, 1) back
  // shows that it was brought to length 1.
  EXPECT_EQ(built.getFaceVertexNormal(0, 2), Point3(0, 0, 1));

  // The camera looks at its own target node.
  INode* camNode = s.Root()->FindByName("Cam");
  auto* cam = dynamic_cast<GenCamera*>(camNode->GetObjectRef());
  ASSERT_NE(cam, nullptr);
  EXPECT_NEAR(cam->fov, 60 * kDeg, 1e-5f);
  // The scene text has no separate switch for this: giving "clip" turns manual clipping on, and
  // its near and far become hither and yon.
  EXPECT_EQ(cam->manualClip, 1);
  // "targetDistance" is kept as written. The target point is really about 101 units from the
  // camera, so the 50 shows that the distance is not worked out from the target.
  EXPECT_EQ((std::vector<float>{cam->hither, cam->yon, cam->nearRange, cam->farRange, cam->tdist}),
            (std::vector<float>{2, 300, 5, 400, 50}));
  // A target given as a point makes the loader add a node at that point, named after the camera. A
  // target given as a name, like Spot's further down, uses the existing node.
  INode* target = camNode->GetTMController()->lookAtTarget;
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target->GetName(), "Cam.Target");
  veltra::test::ExpectNear(target->GetNodeTM(0).GetTrans(), Point3(0, 0, 5), 1e-5f, "target");
  // A vertical field of view becomes the one across, for the image's shape (64 x 1.25 by 48).
  auto* other = ObjectOf<GenCamera>(s, "Other Cam");
  // Half of the 40 degrees is 20, and its tangent 0.364 is scaled by the image's shape, 80 / 48,
  // to 0.607. That is the tangent of about 31.2 degrees, so the field across is about 62.5
  // degrees.
  EXPECT_NEAR(other->fov, 2 * std::atan(std::tan(20 * kDeg) * 64 * 1.25f / 48), 1e-5f);
  EXPECT_TRUE(other->isOrtho);

  // The spot: every setting, its list, its projector, its soft-shadow helper, its multiplier keys.
  INode* spotNode = s.Root()->FindByName("Spot");
  auto* spot = dynamic_cast<GenLight*>(spotNode->GetObjectRef());
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->type, SPOT_LGT);
  EXPECT_EQ(spot->color, Color(1, 0.5f, 0.25f));
  // Paired by position with floatsWant. The far attenuation's 100 and 200 are expected even though
  // "on" is false there: switching it off must not drop its range.
  const float floats[] = {spot->multiplier, spot->hotspot,        spot->falloff,
                          spot->aspect,     spot->nearAttenStart, spot->nearAttenEnd,
                          spot->attenStart, spot->attenEnd,       spot->decayStart,
                          spot->mapBias,    spot->mapRange};
  const float floatsWant[] = {2, 20, 30, 1.5f, 1, 2, 100, 200, 5, 0.5f, 2};
  for (size_t i = 0; i < std::size(floatsWant); ++i)
    EXPECT_FLOAT_EQ(floats[i], floatsWant[i]) << "spot value " << i;
  const int ints[] = {spot->shape,          spot->overshoot,   spot->useNearAtten,
                      spot->useAtten,       spot->decay,       spot->affectDiffuse,
                      spot->affectSpecular, spot->castShadows, spot->shadowType,
                      spot->mapSize,        spot->absMapBias,  spot->shadowBiasSetting};
  // The near attenuation has no "on" in the scene text and counts as switched on (1), while the
  // far one says "on": false (0). Giving "shadows" as an object turns castShadows on, and its
  // "type": "map" selects SHADOW_MAP.
  const int intsWant[] = {RECT_LIGHT, 1, 1, 0, DECAY_INVSQ, 0, 0, 1, SHADOW_MAP, 256, 1, 3};
  for (size_t i = 0; i < std::size(intsWant); ++i)
    EXPECT_EQ(ints[i], intsWant[i]) << "spot switch " << i;
  // One list serves for both "include" and "exclude", and NT_INCLUDE tells which is meant. Two
  // more flags hold what the list applies to: here illumination is set and shadow casting is not.
  // Sun, below, has an "exclude" list and so must not carry NT_INCLUDE.
  EXPECT_EQ(spot->exclList.Count(), 2);
  EXPECT_TRUE(spot->exclList.TestFlag(NT_INCLUDE));
  EXPECT_TRUE(spot->exclList.TestFlag(NT_AFFECT_ILLUM));
  EXPECT_FALSE(spot->exclList.TestFlag(NT_AFFECT_SHADOWCAST));
  EXPECT_TRUE(spot->exclList.Contains("Parent"));
  EXPECT_NE(dynamic_cast<CheckerTex*>(spot->GetProjMap()), nullptr);
  // "softShadow" inside a light becomes a helper object on a child node of the light. It is the
  // one child: the target Pot remains where it is in the tree and is merely pointed at.
  ASSERT_EQ(spotNode->NumberOfChildren(), 1);
  auto* helper = dynamic_cast<SoftShadowHelper*>(spotNode->GetChildNode(0)->GetObjectRef());
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->settings.size, 4.0f);
  EXPECT_EQ(helper->settings.threshold, 9);
  EXPECT_EQ(helper->settings.maxLevel, 2);
  EXPECT_EQ(helper->settings.enable, 0);
  ASSERT_NE(spot->MultiplierTrack(), nullptr);
  // The keys are 1 at frame 0 and 3 at frame 10, so frame 5, at 960 ticks, lies halfway and gives
  // 2.
  EXPECT_FLOAT_EQ(spot->MultiplierTrack()->Eval(5 * 192), 2.0f);
  // Here the target is a node's name, so the controller must point at Pot itself and not at a new
  // target node.
  EXPECT_EQ(spotNode->GetTMController()->lookAtTarget, s.Root()->FindByName("Pot"));
  EXPECT_EQ(spotNode->GetTMController()->lookAtUp, Point3(0, 1, 0));
  EXPECT_NEAR(spotNode->GetTMController()->roll, 10 * kDeg, 1e-6f);
  auto* sun = ObjectOf<GenLight>(s, "Sun");
  EXPECT_EQ(sun->type, DIRECT_LGT);
  EXPECT_EQ(sun->on, 0);
  EXPECT_FALSE(sun->exclList.TestFlag(NT_INCLUDE));
  EXPECT_TRUE(sun->exclList.Contains("Tri"));
  EXPECT_EQ(ObjectOf<GenLight>(s, "Bulb")->decay, DECAY_INV);
  // The same helper can also stand as the object of an ordinary node, without a light above it.
  EXPECT_EQ(ObjectOf<SoftShadowHelper>(s, "Helper")->settings.size, 3.0f);
}

TEST_F(VsceneLoader, MaterialsAndMaps) {
  app::LoadedScene ls = LoadSceneText(kFeatureScene);
  Scene& s = *ls.scene;
  // Ball and Pot both name "paint", so the checks on this pointer hold for Pot as well.
  auto* paint = dynamic_cast<StdMtl*>(s.Root()->FindByName("Ball")->GetMtl());
  ASSERT_NE(paint, nullptr);
  EXPECT_EQ(paint, s.Root()->FindByName("Pot")->GetMtl()) << "a named material is one object";
  EXPECT_EQ(paint->GetName(), "paint");
  EXPECT_EQ(paint->GetGBufID(), 9);
  EXPECT_EQ(paint->shading, SHADE_METAL);
  EXPECT_EQ(paint->transparencyType, TRANSP_ADDITIVE);
  // Copied into arrays so that a failure gives the index: 0 ambient, 1 diffuse, 2 specular, 3
  // filter.
  const Color colours[] = {paint->ambient, paint->diffuse, paint->specular, paint->filter};
  const Color coloursWant[] = {{0.1f, 0, 0}, {0.8f, 0, 0}, {1, 1, 0}, {0.2f, 0.3f, 0.4f}};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(colours[i], coloursWant[i]) << "colour " << i;
  const float values[] = {paint->shininess,      paint->shinStr,        paint->selfIllum,
                          paint->opacity,        paint->opacFalloff,    paint->ior,
                          paint->wireSize,       paint->softenLevel,    paint->bounce,
                          paint->staticFriction, paint->slidingFriction};
  const float valuesWant[] = {0.6f, 0.7f, 0.1f, 0.5f, 0.2f, 1.33f, 2, 0.3f, 0.5f, 0.25f, 0.125f};
  for (size_t i = 0; i < std::size(valuesWant); ++i)
    EXPECT_FLOAT_EQ(values[i], valuesWant[i]) << "value " << i;
  const int switches[] = {paint->falloffOut,    paint->wireUnits, paint->wire,
                          paint->twoSided,      paint->faceMap,   paint->soften,
                          paint->ambDiffTexLock};
  // The first entry comes from a word, "falloff": "out"; the last one is 0 because the scene text
  // sets "lockAmbientDiffuseMaps" to false.
  const int switchesWant[] = {1, 1, 1, 1, 1, 1, 0};
  for (size_t i = 0; i < std::size(switchesWant); ++i)
    EXPECT_EQ(switches[i], switchesWant[i]) << "switch " << i;

  // Map slots: a named map, and one with an amount that is switched off.
  auto* checks = dynamic_cast<CheckerTex*>(paint->GetSubTexmap(ID_DI));
  ASSERT_NE(checks, nullptr);
  // The diffuse slot is given just as a map's name, with no amount or switch, and such a slot is
  // on.
  EXPECT_TRUE(paint->SubTexmapOn(ID_DI));
  EXPECT_NE(dynamic_cast<NoiseTex*>(paint->GetSubTexmap(ID_BU)), nullptr);
  EXPECT_FALSE(paint->SubTexmapOn(ID_BU));
  // The slot is off but keeps its map and its amount, and the amount's negative sign survives.
  EXPECT_FLOAT_EQ(paint->GetTexmapAmt(ID_BU, 0), -0.5f);
  // The checker's own values and its nested map.
  EXPECT_EQ(checks->color1, Color(1, 0, 0));
  EXPECT_FLOAT_EQ(checks->blur, 0.25f);
  EXPECT_EQ(checks->GetGBufID(), 7);
  // The pairs [4, 2] and [0.5, 0.25] are split with u first and v second.
  EXPECT_EQ((std::vector<float>{checks->uv.uTiling, checks->uv.vTiling, checks->uv.uOffset,
                                checks->uv.vOffset}),
            (std::vector<float>{4, 2, 0.5f, 0.25f}));
  EXPECT_NEAR(checks->uv.angle, 90 * kDeg, 1e-6f);
  // Slots count from 0 here, so 1 is the field "map2".
  auto* clouds = dynamic_cast<NoiseTex*>(checks->GetSubTexmap(1));
  ASSERT_NE(clouds, nullptr);
  EXPECT_EQ(clouds, paint->GetSubTexmap(ID_BU)) << "a named map is one object";
  EXPECT_EQ(clouds->kind, NoiseTex::Kind::Fractal);
  EXPECT_EQ(clouds->uv.coords, MapCoords::WorldXYZ);
  EXPECT_EQ(clouds->levels, 5);

  // The multi-material: a named material, an empty slot, an inline one.
  Mtl* both = s.Root()->FindByName("Boxed")->GetMtl();
  ASSERT_NE(dynamic_cast<MultiMtl*>(both), nullptr);
  // The null in the list keeps its place as an empty slot; dropping it would move the green
  // material from slot 2 to slot 1.
  ASSERT_EQ(both->NumSubMtls(), 3);
  EXPECT_EQ(both->GetSubMtl(0), paint);
  EXPECT_EQ(both->GetSubMtl(1), nullptr);
  EXPECT_EQ(dynamic_cast<StdMtl*>(both->GetSubMtl(2))->diffuse, Color(0, 1, 0));

  // The raytrace material takes every setting by name, and maps into its slots.
  Mtl* glass = s.Root()->FindByName("Plane")->GetMtl();
  ASSERT_NE(glass, nullptr);
  // This material is reached through the host's general interfaces, its class name and its
  // parameter names, and not by a cast to a concrete type as with StdMtl.
  CStr cls;
  glass->GetClassName(cls);
  EXPECT_EQ(std::string(cls), "Veltra");
  // The interface id says what the returned pointer refers to. The static_cast checks nothing, so
  // the id and the type must belong together.
  auto* names = static_cast<IParameterNames*>(glass->GetInterface(I_PARAMETER_NAMES));
  ASSERT_NE(names, nullptr);
  // Values are read back as text, whatever they were in the scene: the colour as "0.9 0.9 0.9",
  // true as "1", a map as its name. bumpMapOn does not appear in the scene text; it reads "1"
  // because giving bumpMap switches the slot on.
  const std::pair<const char*, const char*> want[] = {{"refractColor", "0.9 0.9 0.9"},
                                                      {"indexOfRefraction", "1.5"},
                                                      {"twoSided", "1"},
                                                      {"shading", "Phong"},
                                                      {"bumpMapAmount", "0.4"},
                                                      {"bumpMapOn", "1"},
                                                      {"bumpMap", "clouds"},
                                                      {"raytraceReflectionMap", "checks"}};
  // GetParameter answers whether it knows the name, so a missing parameter and a wrong value fail
  // separately.
  for (const auto& [name, value] : want) {
    std::string v;
    EXPECT_TRUE(names->GetParameter(name, v)) << name;
    EXPECT_EQ(v, value) << name;
  }
}

TEST_F(VsceneLoader, BadInputNamesTheFileThePlaceAndWhatWasExpected) {
  // Each scene has one mistake. In the two-node loop, where A is below B and B below A, the
  // message is expected at the second node, whose link closes the loop.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({})", "DIR/scene.vscene: /: missing field \"version\" (this veltra reads version 1)"},
      {R"({"version": 2})",
       "DIR/scene.vscene: /version: version 2 is not supported (this veltra reads version 1)"},
      {"{\"version\": 1,\n  \"nodes\": [,]}",
       "DIR/scene.vscene:2:13: malformed JSON: syntax error while parsing value - unexpected ','; "
       "expected '[', '{', or a literal"},
      {R"({"version": 1, "node": []})",
       "DIR/scene.vscene: /node: unknown field \"node\" (expected one of: camera, description, "
       "environment, fog, maps, materials, nodes, output, renderer, version)"},
      {R"({"version": 1, "output": {"size": "big"}})",
       "DIR/scene.vscene: /output/size: expected [width, height], found a string (\"big\")"},
      {R"({"version": 1, "output": {"width": 0}})",
       "DIR/scene.vscene: /output/width: expected a whole number in 1..65536, found a number (0)"},
      {R"({"version": 1, "output": {"gbuffer": ["z", "depthx"]}})",
       "DIR/scene.vscene: /output/gbuffer/1: unknown G-buffer channel \"depthx\" (channels: z, "
       "mtl, node, uv, normal, realpix, coverage, bg, renderid)"},
      {R"({"version": 1, "output": {"renderType": "region"}})",
       "DIR/scene.vscene: /output: renderType \"region\" needs a \"region\" [x0, y0, x1, y1]"},
      {R"({"version": 1, "output": {"fields": "up"}})",
       "DIR/scene.vscene: /output/fields: expected one of none, even, odd, found a string "
       "(\"up\")"},
      {R"({"version": 1, "nodes": [{"name": "A", "material": "nope"}]})",
       "DIR/scene.vscene: /nodes/0/material: no material named \"nope\" in \"materials\""},
      {R"({"version": 1, "materials": {"m": {"type": "standard", "maps": {"diffuse": "sky"}}}})",
       "DIR/scene.vscene: /materials/m/maps/diffuse: no map named \"sky\" in \"maps\""},
      {R"({"version": 1, "materials": {"m": {"type": "standard", "maps": {"difuse": "sky"}}}})",
       "DIR/scene.vscene: /materials/m/maps/difuse: unknown field \"difuse\" (expected one of: "
       "ambient, bump, diffuse, displacement, filter, opacity, reflection, refraction, "
       "selfIllumination, shininess, shininessStrength, specular)"},
      {R"({"version": 1, "materials": {"m": {"type": "multi", "materials": ["m"]}}})",
       "DIR/scene.vscene: /materials/m/materials/0: material \"m\" contains itself"},
      {R"({"version": 1, "materials": {"m": {"type": "plastic"}}})",
       "DIR/scene.vscene: /materials/m/type: unknown material type \"plastic\" (types: standard, "
       "multi, veltra)"},
      {R"({"version": 1, "materials": {"m": {"type": "veltra", "indexOfRefraction": 12}}})",
       "DIR/scene.vscene: /materials/m/indexOfRefraction: parameter \"indexOfRefraction\" value 12 "
       "is outside 0..10"},
      {R"({"version": 1, "nodes": [{"name": "A", "parent": "B"}]})",
       "DIR/scene.vscene: /nodes/0/parent: no node named \"B\""},
      {R"({"version": 1, "nodes": [{"name": "A"}, {"name": "A"}]})",
       "DIR/scene.vscene: /nodes/1/name: a node named \"A\" is already defined"},
      {R"({"version": 1, "nodes": [{"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})",
       "DIR/scene.vscene: /nodes/1/parent: node \"B\" cannot be below itself"},
      {R"({"version": 1, "nodes": [{"name": "L", "object": {"type": "omni", "exclude": ["Ghost"]}}]})",
       "DIR/scene.vscene: /nodes/0/object/exclude/0: no node named \"Ghost\""},
      {R"({"version": 1, "nodes": [{"object": {"type": "cone"}}]})",
       "DIR/scene.vscene: /nodes/0/object/type: expected one of sphere, box, plane, cylinder, "
       "torus, teapot, circle, mesh, import, camera, omni, spot, directional, dummy, softShadow, "
       "found a string (\"cone\")"},
      {R"({"version": 1, "nodes": [{"rotation": {"axis": [0, 0, 0], "angle": 5}}]})",
       "DIR/scene.vscene: /nodes/0/rotation/axis: an axis of length 0 is no direction"},
      {R"({"version": 1, "nodes": [{"matrix": [1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0]}]})",
       "DIR/scene.vscene: /nodes/0/matrix: the matrix is singular or shears (a shearing transform "
       "goes into \"objectOffset\")"},
      {R"({"version": 1, "nodes": [{"animation": {"position": [{"frame": 5, "value": [0, 0, 0]}, {"frame": 5, "value": [1, 0, 0]}]}}]})",
       "DIR/scene.vscene: /nodes/0/animation/position/1/frame: keys must come in increasing frame "
       "order"},
      {R"({"version": 1, "nodes": [{"object": {"type": "mesh", "vertices": [[0, 0, 0]], "faces": [[0, 0, 1]]}}]})",
       "DIR/scene.vscene: /nodes/0/object/faces: bad vertex index: face 0 uses vertex 1 of 1 "
       "(indices count from 0)"},
      {R"({"version": 1, "nodes": [{"object": {"type": "import", "file": "gone.obj"}}]})",
       "DIR/scene.vscene: /nodes/0/object/file: DIR/gone.obj: mesh file not found"},
      {R"({"version": 1, "nodes": [{"object": {"type": "import", "file": "${VELTRA_TEST_UNSET_VARIABLE}/x.obj"}}]})",
       "DIR/scene.vscene: /nodes/0/object/file: environment variable VELTRA_TEST_UNSET_VARIABLE is "
       "not set (write ${VELTRA_TEST_UNSET_VARIABLE:-default} for a default)"},
      {R"({"version": 1, "output": {"file": "${HOME}/x.png"}})",
       "DIR/scene.vscene: /output/file: ${HOME} is not a variable an output name may use "
       "(VELTRA_OUTPUT_DIR, SLURM_JOB_ID, SLURM_ARRAY_JOB_ID, SLURM_ARRAY_TASK_ID)"},
      {R"({"version": 1, "nodes": [{"name": "B", "object": {"type": "box"}}], "camera": "B"})",
       "DIR/scene.vscene: /camera: node \"B\" is not a camera or a light"},
      {R"({"version": 1, "nodes": [{"object": {"type": "omni", "farAttenuation": {"start": 5, "end": 1}}}]})",
       "DIR/scene.vscene: /nodes/0/object/farAttenuation: the attenuation ends before it starts"},
      {R"({"version": 1, "nodes": [{"object": {"type": "spot", "falloff": 190}}]})",
       "DIR/scene.vscene: /nodes/0/object/falloff: expected a number in 0..180, found a number "
       "(190)"},
  };
  // The whole message has to match, wording and punctuation included. EXPECT_EQ is not fatal, so
  // one run shows all the cases that differ.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(SceneErrorOf(cases[i].text), cases[i].message) << "case " << i;
}

// n nodes, each named "nI"; link(i) gives the rest of node i's fields.
template <typename Link>
std::string NodeList(int n, Link link) {
  std::string s;
  // The comma goes before every node but the first. link's text follows directly after the name,
  // so when it is not empty it has to begin with a comma of its own.
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + "{\"name\": \"n" + std::to_string(i) + "\"" + link(i) + "}";
  return s;
}

// Hostile files: numbers beyond a double, and nesting that the readers would recurse into until
// the stack runs out (files nested 10,000 deep, chains of 10,000 links) are refused with the
// place, at the documented limits; the limits themselves load.
TEST_F(VsceneLoader, OutOfRangeNumbersAndDeepNestingAreRefused) {
  // Far above the three limits tested below: 512 levels of JSON, 200 of nodes and 100 of maps and
  // materials.
  constexpr int kDeep = 10000;
  // A node adds two JSON levels, its object and its "children" array, on top of the two of the
  // opening text. After 255 nodes the depth is 512, and the brace of n255 is the 513th level. The
  // opening text takes 25 characters and the 255 nodes 7540, so that brace is character 7566, the
  // column in the expected message.
  std::string nested = R"({"version": 1, "nodes": [)";
  for (int i = 0; i < kDeep; ++i)
    nested += R"({"name": "n)" + std::to_string(i) + R"(", "children": [)";
  for (int i = 0; i < kDeep; ++i) nested += "]}";
  nested += "]}";
  // Nodes 200 deep through "children": the deepest a scene may nest.
  auto children = [](int n) {
    // With n = 201 the JSON is just 2 + 2 * 201 = 404 levels deep, below the limit of 512. The
    // refusal therefore comes from the limit on nodes, not from the one on JSON.
    std::string s = R"({"version": 1, "nodes": [)";
    for (int i = 0; i < n; ++i) s += R"({"name": "n)" + std::to_string(i) + R"(", "children": [)";
    for (int i = 0; i < n; ++i) s += "]}";
    return s + "]}";
  };
  // The nodes stand side by side in one list, so the JSON stays shallow however long the chain is.
  // With step -1 a node names the one before it; with step 1 it names the one after, which has not
  // been listed yet.
  auto parents = [](int n, int step) {
    return R"({"version": 1, "nodes": [)" +
           NodeList(n,
                    [n, step](int i) {
                      // The index falls outside 0..n-1 for exactly one node, the first with step
                      // -1 and the last with step 1. That node gets no "parent" and is the top of
                      // the chain.
                      const int p = i + step;
                      return p >= 0 && p < n ? R"(, "parent": "n)" + std::to_string(p) + "\""
                                             : std::string();
                    }) +
           "]}";
  };
  // Map m0 uses m1, m1 uses m2 and so on; the last has no "map1" and ends the chain. The JSON
  // stays shallow here too, so what is tested is the depth of following names.
  auto namedMaps = [](int n) {
    std::string s = R"({"version": 1, "maps": {)";
    for (int i = 0; i < n; ++i)
      s += std::string(i ? "," : "") + "\"m" + std::to_string(i) + R"(": {"type": "checker")" +
           (i + 1 < n ? R"(, "map1": "m)" + std::to_string(i + 1) + "\"" : std::string()) + "}";
    return s + "}}";
  };
  // Here the materials are written inside each other, so the JSON limit applies first. The opening
  // text has 34 characters and a level 32; 255 levels reach depth 512 at character 8194, and the
  // next brace, at 8195, is refused.
  auto inlineMaterials = [](int n) {
    std::string s = R"({"version": 1, "materials": {"m": )";
    for (int i = 0; i < n; ++i) s += R"({"type": "multi", "materials": [)";
    s += R"({"type": "standard"})";
    for (int i = 0; i < n; ++i) s += "]}";
    return s + "}}";
  };
  // The first level is /nodes/0 itself, so the loop adds 200 steps to reach the 201st.
  std::string deepest = "/nodes/0";  // the 201st level
  for (int i = 1; i < 201; ++i) deepest += "/children/0";
  // An empty message marks a scene that must load. The limits for nodes and named maps are tested
  // from both sides: 200 levels load and the 201st is refused, 100 maps load and the 101st, m100,
  // is refused. In the chain listed child first, n9999 is the top and node i lies at level 10000 -
  // i, so level 201 is n9799.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"version": 1, "output": {"gamma": 1e309}})",
       "DIR/scene.vscene:1:36: the number 1e309 is beyond the range of a double (about 1.8e308)"},
      {"{\"version\": 1,\n \"renderer\": {\"pixelSize\": -2.5E+400}}",
       "DIR/scene.vscene:2:28: the number -2.5E+400 is beyond the range of a double (about "
       "1.8e308)"},
      {nested, "DIR/scene.vscene:1:7566: arrays and objects nest more than 512 levels deep"},
      {children(200), ""},
      {children(201), "DIR/scene.vscene: " + deepest + ": nodes nest more than 200 levels deep"},
      // Chains of "parent" links, listed parent first and child first.
      {parents(200, -1), ""},
      {parents(kDeep, -1),
       "DIR/scene.vscene: /nodes/200: node \"n200\" lies more than 200 levels below the scene's "
       "root"},
      {parents(kDeep, 1),
       "DIR/scene.vscene: /nodes/9799: node \"n9799\" lies more than 200 levels below the scene's "
       "root"},
      {namedMaps(100), ""},
      {namedMaps(kDeep),
       "DIR/scene.vscene: /maps/m100: maps and materials nest more than 100 levels deep"},
      {inlineMaterials(kDeep),
       "DIR/scene.vscene:1:8195: arrays and objects nest more than 512 levels deep"},
  };
  // The index in a failure counts the entries above from 0; the texts themselves are too long to
  // be a useful label.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(SceneErrorOf(cases[i].text), cases[i].message) << "case " << i;
}

}  // namespace
