// The renderer parameter set: chunk storage (save order, fixed buffers, the read-only chunks,
// the renderMethod rule and the post-load rules, failed reads), setting by name with range
// checks, and the accept path of the panels.
#include "params/renderer_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

// A hand-made chunk stream.
struct Stream {
  ISave save;
  // Writes the object bytes of v, so the argument's type sets the payload length: an int or a
  // float gives 4 bytes, a Point3 three floats. T must be plain data without pointers.
  template <typename T>
  Stream& chunk(int id, const T& v) {
    save.BeginChunk(USHORT(id));
    save.Write(&v, sizeof v);
    save.EndChunk();
    return *this;
  }
  // A payload of n zero bytes, for chunks whose length matters more than their content, such as a
  // chunk 287 of only 10 bytes.
  Stream& raw(int id, size_t n) {
    std::vector<uint8_t> b(n, 0);
    save.BeginChunk(USHORT(id));
    save.Write(b.data(), ULONG(n));
    save.EndChunk();
    return *this;
  }
  // Reads what has been written so far. The ILoad ends with this call, so a test that needs its
  // Refused() or Error() has to make its own.
  int loadInto(RendererParameters& p) {
    ILoad load(save.Bytes());
    return LoadParameters(p, &load);
  }
};

// Chunk ids and payload lengths of a saved stream, in order.
std::vector<std::pair<int, ULONG>> Chunks(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<int, ULONG>> out;
  ILoad load(bytes);
  // Closes each chunk without reading it, so the walk relies on CloseChunk stepping over an unread
  // payload. It ends at the first OpenChunk that does not return IO_OK.
  while (load.OpenChunk() == IO_OK) {
    out.emplace_back(load.CurChunkID(), load.CurChunkLength());
    load.CloseChunk();
  }
  return out;
}

// Reads a parameter as text through its table name. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value; an unknown name fails the test but the caller
// goes on.
std::string Value(const RendererParameters& p, const char* name) {
  std::string v;
  EXPECT_TRUE(GetParameterByName(p, name, v)) << name;
  return v;
}

TEST(RendererParameters, SaveWritesTheStoredChunksInAscendingOrder) {
  RendererParameters p;
  ISave save;
  ASSERT_EQ(SaveParameters(p, &save), IO_OK);
  // The ids are written out rather than taken from the parameter table, so a chunk added, dropped
  // or moved in the table fails here. 256, 276 and 321 to 325 are absent because they are only
  // read.
  const std::vector<int> expected = {257, 258, 259, 260, 261, 262, 263, 264, 265, 272, 273, 274,
                                     275, 277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287,
                                     288, 289, 290, 291, 292, 293, 294, 295, 296, 297, 304, 305,
                                     306, 307, 308, 309, 310, 311, 312, 313, 320, 326};
  const auto chunks = Chunks(save.Bytes());
  // Fatal, because the loop below indexes expected by the number of chunks found.
  ASSERT_EQ(chunks.size(), expected.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].first, expected[i]) << "chunk " << i;
    EXPECT_EQ(chunks[i].second, chunks[i].first == 287 ? 520u : 4u) << "chunk " << chunks[i].first;
  }
}

TEST(RendererParameters, Chunk287HoldsTheFlagAndBothZeroFilledBuffers) {
  RendererParameters p;
  p.loadOverImage = 1;
  std::strcpy(p.overImageName, "over.png");
  std::strcpy(p.overImageDevice, "dev");
  ISave save;
  SaveParameters(p, &save);
  ILoad load(save.Bytes());
  while (load.OpenChunk() == IO_OK && load.CurChunkID() != 287) load.CloseChunk();
  // The loop above also stops at the end of the stream, so this makes sure it stopped on 287
  // before the payload is read.
  ASSERT_EQ(load.CurChunkID(), 287);
  uint8_t payload[520];
  ASSERT_EQ(load.Read(payload, sizeof payload), IO_OK);
  int flag;
  std::memcpy(&flag, payload, 4);
  EXPECT_EQ(flag, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(payload + 4), "over.png");
  // The device name starts after the 4-byte flag and the 260-byte image name: 4 + 260 = 264. The
  // remaining 256 bytes make up the 520.
  EXPECT_STREQ(reinterpret_cast<char*>(payload + 264), "dev");
  // "over.png" takes 8 characters and its terminator, 9 bytes after the flag, so bytes 13 to 263
  // are the unused tail of the name buffer.
  for (size_t i = 4 + 9; i < 264; ++i) ASSERT_EQ(payload[i], 0) << "byte " << i;
}

TEST(RendererParameters, SaveAndLoadRestoreEveryDefault) {
  const RendererParameters defaults;
  ISave save;
  SaveParameters(defaults, &save);

  // A set whose every stored value differs from the default.
  RendererParameters p;
  for (const ParameterInfo& row : ParameterTable()) {
    // Rows that are not saved keep their defaults, since the load could not bring them back and
    // the comparison below runs over the whole table.
    if (!row.chunk || !row.stored) continue;
    char* f = reinterpret_cast<char*>(&p) + row.offset;
    // XOR with a nonzero mask changes every byte whatever it held. The results may lie outside a
    // parameter's range, which is why they are written into the fields directly and not set by
    // name.
    for (size_t i = 0; i < row.size; ++i) f[i] = char(f[i] ^ 0x5a);
  }
  // Not left to the loop above: the load rules set this one to 1 themselves, without needing a
  // chunk for it.
  p.adaptiveSupersampling = 0;
  ILoad load(save.Bytes());
  ASSERT_EQ(LoadParameters(p, &load), IO_OK);
  for (const ParameterInfo& row : ParameterTable())
    EXPECT_EQ(Value(p, row.name), Value(defaults, row.name)) << row.name;
  EXPECT_EQ(p.renderMethod, RENDER_METHOD_SCANLINE);
}

TEST(RendererParameters, LoadAppliesTheRenderMethodAndPostLoadRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> chunks;  // (id, int value), in stream order
    int cameraType, depthOfField, renderMethod;
  };
  // Chunk 293 acts at the moment it is read: 3 puts the camera back to 1 and depth of field to 0,
  // while 5 leaves both. After the last chunk renderMethod is derived again: 5 if the camera is
  // not 1 or depth of field is on, else 6. So {293, 3} followed by {290, 6} first resets the
  // camera, then sets it to 6, and ends with method 5.
  const Case cases[] = {
      {"Zbuf resets camera and dof", {{290, 4}, {292, 1}, {293, 3}}, 1, 0, 6},
      {"None keeps a 360 camera", {{290, 2}, {293, 5}}, 2, 0, 5},
      {"None with standard camera, no dof", {{290, 1}, {292, 0}, {293, 5}}, 1, 0, 6},
      {"None keeps depth of field", {{292, 1}, {293, 5}}, 1, 1, 5},
      {"no 293: camera decides", {{290, 3}}, 3, 0, 5},
      {"camera after 293 is kept", {{293, 3}, {290, 6}}, 6, 0, 5},
  };
  for (const Case& c : cases) {
    Stream s;
    for (auto [id, v] : c.chunks) s.chunk(id, v);
    RendererParameters p;
    // Starts at 0 so that the 1 expected below can only come from the load.
    p.adaptiveSupersampling = 0;
    ASSERT_EQ(s.loadInto(p), IO_OK) << c.what;
    EXPECT_EQ(p.cameraType, c.cameraType) << c.what;
    EXPECT_EQ(p.depthOfField, c.depthOfField) << c.what;
    EXPECT_EQ(p.renderMethod, c.renderMethod) << c.what;
    EXPECT_EQ(p.adaptiveSupersampling, 1) << c.what;
  }
}

TEST(RendererParameters, ReadOnlyChunksAreReadButNeverSaved) {
  Stream s;
  // Chunk 999 belongs to no parameter. The camera chunk stands after it, so cameraType shows that
  // the load passes over an unknown id and carries on.
  s.chunk(256, 9).raw(276, 4).chunk(321, 10.0f).chunk(322, 20.0f).chunk(323, 30.0f);
  s.chunk(324, 40.0f).chunk(325, Point3(1, 2, 3)).chunk(999, 7).chunk(290, 8);
  RendererParameters p;
  ASSERT_EQ(s.loadInto(p), IO_OK);
  EXPECT_EQ(p.traceLevel, 9);
  EXPECT_EQ(p.vistaraLeftHfov, 10.0f);
  EXPECT_EQ(p.vistaraRightAzimuth, 20.0f);
  EXPECT_EQ(p.vistaraTopVfov, 30.0f);
  EXPECT_EQ(p.vistaraBottomVfov, 40.0f);
  EXPECT_EQ(p.vistaraEyepointOffset, Point3(1, 2, 3));
  EXPECT_EQ(p.cameraType, Vistara);

  ISave again;
  SaveParameters(p, &again);
  for (auto [id, len] : Chunks(again.Bytes()))
    EXPECT_TRUE(id != 256 && id != 276 && (id < 321 || id > 325)) << "chunk " << id;
  RendererParameters reloaded;
  ILoad load(again.Bytes());
  ASSERT_EQ(LoadParameters(reloaded, &load), IO_OK);
  // The first set held 9 here. The saved stream has no chunk 256, so the new set keeps its default
  // of 5; the two panorama values below follow the same way.
  EXPECT_EQ(reloaded.traceLevel, 5);
  EXPECT_EQ(reloaded.vistaraLeftHfov, 100.0f);
  EXPECT_EQ(reloaded.vistaraEyepointOffset, Point3(0, 0, 0));
}

TEST(RendererParameters, AFailedReadEndsTheLoadWithoutThePostLoadRules) {
  RendererParameters p;
  p.adaptiveSupersampling = 0;
  Stream s;
  // Chunk 287 needs 520 bytes and gets 10, so its read fails in the middle of the stream, with two
  // good chunks before it and one after it.
  s.chunk(264, 4).chunk(290, 3).raw(287, 10).chunk(265, 99);
  EXPECT_EQ(s.loadInto(p), IO_ERROR);
  // A short read does not undo the chunks before it, unlike a refused value, which leaves the
  // whole set as it was (see the next test).
  EXPECT_EQ(p.samplesPerPixel, 4);  // read before the failure
  EXPECT_EQ(p.cameraType, 3);
  EXPECT_EQ(p.loadOverImage, 0);           // 287 is short: nothing of it is taken
  EXPECT_EQ(p.antiAliasingThreshold, 50);  // after the failure
  EXPECT_EQ(p.adaptiveSupersampling, 0);   // no post-load rule
  // With camera 3 the post-load rule would have given method 5, so the default here shows that it
  // did not run.
  EXPECT_EQ(p.renderMethod, RENDER_METHOD_SCANLINE);
}

TEST(RendererParameters, LoadTakesOnlyWhatSetByNameWouldTake) {
  // 520 bytes of chunk 287 whose name fills its whole buffer without an end.
  struct OverImage {
    // The flag and the two buffers follow each other without padding, 4 + 260 + 256 = 520 bytes,
    // so the struct can be written as the payload in one piece.
    int flag = 1;
    char name[260];
    char device[256] = {};
  } unterminated;
  // Only the name is filled. The flag stays 1 and the device stays empty, so the missing
  // terminator is the one reason left for refusing the chunk.
  std::memset(unterminated.name, 'a', sizeof unterminated.name);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    // A std::function and not a plain function pointer, because some of the cases capture the
    // locals above by reference.
    std::function<void(Stream&)> chunks;
    const char* refusal;  // the reader's error, or null when the load is taken
    const char* name;     // when taken: a parameter and the value it holds
    const char* value;
  };
  // A value is judged by what the load rules leave of it, not as it stands in the stream. Camera 7
  // followed by method 5 is refused because 5 keeps the camera; camera 99 followed by method 3 is
  // taken because 3 resets the camera to 1.
  const Case cases[] = {
      {"a trace level far above 255", [](Stream& s) { s.chunk(289, 8388613); },
       "stream: chunk 289 (refractionTraceLevel): 8388613 is outside the range 0..255"},
      {"a flag of 2", [](Stream& s) { s.chunk(258, 2); },
       "stream: chunk 258 (shadows): 2 is not a flag (0 or 1)"},
      {"the internal parallel camera", [](Stream& s) { s.chunk(290, 7).chunk(293, 5); },
       "stream: chunk 290 (cameraType): 7 is outside the range 1..6, 8"},
      {"a pixel size that is not a number", [&](Stream& s) { s.chunk(263, nan); },
       "stream: chunk 263 (pixelSize): nan is not a number"},
      {"an endless eye offset", [&](Stream& s) { s.chunk(325, Point3(0, inf, 0)); },
       "stream: chunk 325 (vistaraEyepointOffset): 0,inf,0 is not three numbers"},
      {"an image name without its end", [&](Stream& s) { s.chunk(287, unterminated); },
       "stream: chunk 287 (overImageName): the text does not end within its 260 bytes"},
      {"the octree depth below 1, after good chunks",
       [](Stream& s) { s.chunk(264, 4).chunk(295, 0); },
       "stream: chunk 295 (octreeDepth): 0 is outside the range 1..9"},
      // What the load rules replace is not refused.
      {"any camera before a render method that resets it",
       [](Stream& s) { s.chunk(290, 99).chunk(293, 3); }, nullptr, "cameraType", "1"},
      {"any render method", [](Stream& s) { s.chunk(293, 99); }, nullptr, "renderMethod", "6"},
      {"a minimum weight above 1 becomes 0.03", [](Stream& s) { s.chunk(272, 2.0f); }, nullptr,
       "minimumWeight", "0.03"},
      // Values without a range go as they are.
      {"the largest region line", [](Stream& s) { s.chunk(307, 0xFFFFFFFFu); }, nullptr, "regionTo",
       "4294967295"},
      {"a trace level of the pre-pass", [](Stream& s) { s.chunk(256, -1); }, nullptr, "traceLevel",
       "-1"},
  };
  for (const Case& c : cases) {
    Stream s;
    c.chunks(s);
    RendererParameters p;
    p.samplesPerPixel = 3;  // a value of no chunk above: a refused load keeps it
    ILoad load(s.save.Bytes());
    const int res = LoadParameters(p, &load);
    // A row with a refusal leaves name and value null, so they may be used only in the other
    // branch.
    if (c.refusal) {
      EXPECT_EQ(res, IO_ERROR) << c.what;
      EXPECT_TRUE(load.Refused()) << c.what;
      // Compares the whole message, so a new wording or a changed range has to be carried into the
      // table above.
      EXPECT_EQ(load.Error(), c.refusal) << c.what;
      RendererParameters unchanged;
      unchanged.samplesPerPixel = 3;
      // Compares every byte of the set, so a field without a name in the table is covered as well.
      // In the octree case the good chunk 264 has already brought a 4, yet samplesPerPixel must
      // still be 3.
      EXPECT_EQ(std::memcmp(&p, &unchanged, sizeof p), 0) << c.what << ": the set changed";
    } else {
      EXPECT_EQ(res, IO_OK) << c.what << ": " << load.Error();
      EXPECT_EQ(Value(p, c.name), c.value) << c.what;
    }
  }
}

TEST(RendererParameters, SetByNameChecksFormAndRange) {
  struct Case {
    const char* name;
    std::string value;
    bool ok;
    const char* expectedText;  // Get after a successful Set, or a part of the error
  };
  // Get returns a normal form and not the text that was set: "off" reads back as "0". The name
  // buffer holds 260 bytes with the terminator, so 259 characters fit and 260 do not.
  const Case cases[] = {
      {"samplesPerPixel", "4", true, "4"},
      {"samplesPerPixel", "9", false, "outside the range 2..8"},
      {"samplesPerPixel", "four", false, "not an integer"},
      {"pixelSize", "1.25", true, "1.25"},
      {"pixelSize", "1.6", false, "1..1.5"},
      {"cameraType", "8", true, "8"},
      {"cameraType", "7", false, "1..6, 8"},
      {"shadows", "off", true, "0"},
      {"shadows", "2", false, "flag"},
      {"regionTo", "300", true, "300"},
      {"regionTo", "-1", false, "unsigned"},
      {"vistaraEyepointOffset", "1,2.5,-3", true, "1,2.5,-3"},
      {"vistaraEyepointOffset", "1,2", false, "x,y,z"},
      {"overImageName", std::string(259, 'a'), true, ""},
      {"overImageName", std::string(260, 'a'), false, "longer than 259"},
      {"noSuchThing", "1", false, "valid names: mapping shadows"},
  };
  for (const Case& c : cases) {
    RendererParameters p;
    std::string error;
    const bool ok = SetParameterByName(p, c.name, c.value, error);
    EXPECT_EQ(ok, c.ok) << c.name << "=" << c.value << ": " << error;
    // An empty expectedText means that only the success of the Set is checked, as for the name of
    // 259 characters.
    if (ok && *c.expectedText) {
      EXPECT_EQ(Value(p, c.name), c.expectedText) << c.name;
    } else if (!ok) {
      EXPECT_NE(error.find(c.expectedText), std::string::npos) << error;
      // The message must also name the parameter, even one that does not exist.
      EXPECT_NE(error.find(c.name), std::string::npos) << error;
      EXPECT_EQ(Value(RendererParameters(), "samplesPerPixel"), Value(p, "samplesPerPixel"));
    }
  }
}

TEST(RendererParameters, EveryValueSurvivesGetThenSet) {
  RendererParameters p;
  // Neither 0.3 nor 0.001 has an exact binary form, so a text with too few digits would come back
  // as a different float and fail the byte comparison below.
  p.objectBlurDuration = 0.3f;
  p.minimumWeight = 0.001f;
  for (const ParameterInfo& row : ParameterTable()) {
    RendererParameters q;
    std::string text, error;
    ASSERT_TRUE(GetParameterByName(p, row.name, text));
    // Set checks ranges, so this also requires each default to lie within its own parameter's
    // range.
    ASSERT_TRUE(SetParameterByName(q, row.name, text, error)) << row.name << ": " << error;
    EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&p) + row.offset,
                          reinterpret_cast<char*>(&q) + row.offset, row.size),
              0)
        << row.name;
  }
}

TEST(RendererParameters, AcceptKeepsTheValuesThePanelsDoNotCarry) {
  RendererParameters target, edited;
  // Target and edited get different values in the three fields that the panels do not carry, so
  // that copying any of them would show at the end.
  target.traceLevel = 9;
  target.reserved280 = 7;
  target.vistaraTopVfov = 12.0f;
  edited.traceLevel = 1;
  edited.reserved280 = 0;
  edited.vistaraTopVfov = 1.0f;
  edited.samplesPerPixel = 3;
  std::strcpy(edited.overImageName, "x.png");
  // Pairs of edited and accepted weight. 0 and 1 are kept as the ends of the range; anything
  // outside it, such as 2 or -0.1, becomes 0.03.
  const std::vector<std::pair<float, float>> weights = {
      {1.0f, 1.0f}, {0.0f, 0.0f}, {2.0f, 0.03f}, {-0.1f, 0.03f}, {0.5f, 0.5f}};
  for (auto [in, out] : weights) {
    edited.minimumWeight = in;
    AcceptParameters(target, edited);
    EXPECT_EQ(target.minimumWeight, out) << "minimumWeight " << in;
  }
  EXPECT_EQ(target.traceLevel, 9);
  EXPECT_EQ(target.reserved280, 7);
  EXPECT_EQ(target.vistaraTopVfov, 12.0f);
  EXPECT_EQ(target.samplesPerPixel, 3);
  EXPECT_STREQ(target.overImageName, "x.png");
}

TEST(RendererParameters, DescriptionsGiveDefaultsRangesAndLabels) {
  std::map<std::string, ParameterDescription> byName;
  for (const ParameterDescription& d : DescribeParameters()) byName[d.name] = d;
  // Two descriptions with one name would share a map entry and make the map smaller than the
  // table. This must come before the lookups below, because operator[] adds an entry for a missing
  // name.
  EXPECT_EQ(byName.size(), ParameterTable().size());
  EXPECT_EQ(byName["samplesPerPixel"].defaultValue, "8");
  EXPECT_EQ(byName["samplesPerPixel"].range, "2..8");
  EXPECT_EQ(byName["samplesPerPixel"].label, "Samples Per Pixel");
  EXPECT_EQ(byName["aperture"].defaultValue, "0.01");
  EXPECT_EQ(byName["mapping"].type, "flag");
  // An empty range means that no limit is checked, which is why the load takes a trace level of
  // -1.
  EXPECT_EQ(byName["traceLevel"].range, "");
}

TEST(RendererParameters, TheRendererOffersThemByNameAndResetChangesNothing) {
  test::HostCapture host;
  RaytraceRenderer r;
  auto* names = static_cast<IParameterNames*>(r.GetInterface(I_PARAMETER_NAMES));
  ASSERT_NE(names, nullptr);
  std::string error, value;
  ASSERT_TRUE(names->SetParameter("samplesPerPixel", "4", error)) << error;
  // The interface works on the renderer's own rc, not on a copy.
  EXPECT_EQ(r.rc.samplesPerPixel, 4);
  r.ResetParams();
  // Still the 4 set by name and not the default of 8: the reset only writes its debug line.
  EXPECT_EQ(r.rc.samplesPerPixel, 4);
  EXPECT_EQ(host.DebugText(), "**** Resetting parameters.\n");
  ASSERT_TRUE(names->GetParameter("samplesPerPixel", value));
  EXPECT_EQ(value, "4");

  // A clone carries the parameters, not the job.
  std::unique_ptr<RaytraceRenderer> copy(static_cast<RaytraceRenderer*>(r.Clone()));
  EXPECT_EQ(copy->rc.samplesPerPixel, 4);
  // The copied parameters must belong to the clone; an owner taken over from r would point to the
  // wrong renderer.
  EXPECT_EQ(copy->rc.owner(), copy.get());
}

}  // namespace
}  // namespace veltra
