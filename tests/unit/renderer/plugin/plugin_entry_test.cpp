// The renderer library's entry: the four exports of the built plug-in and the class
// descriptor's answers.
#include <gtest/gtest.h>

#include <memory>

#include "frame/raytrace_renderer.h"
#include "host/plugin_loader.h"
#include "plugin/class_desc.h"

namespace veltra {
namespace {

TEST(PluginEntry, TheClassDescriptorCreatesTheRenderer) {
  ClassDesc* d = GetRaytraceRendererDesc();
  EXPECT_EQ(d->IsPublic(), 1);
  EXPECT_STREQ(d->ClassName(), "Veltra R2");
  // The ids are written as numbers, so the test does not follow a constant that someone changes.
  EXPECT_EQ(d->SuperClassID(), 0xF00u);
  EXPECT_EQ(d->ClassID(), Class_ID(0x1e2d8c2f, 0x40ec64fd));
  EXPECT_STREQ(d->Category(), "");
  EXPECT_EQ(d->OkToCreate(), 1);
  EXPECT_EQ(d->HasClassParams(), 0);
  EXPECT_EQ(d->BeginCreate(), 0);
  EXPECT_EQ(d->NumActionTables(), 0);
  // The descriptor hands over a new object, which the unique_ptr deletes through Renderer.
  std::unique_ptr<Renderer> r(static_cast<Renderer*>(d->Create(0)));
  ASSERT_NE(r, nullptr);
  CStr name;
  r->GetClassName(name);
  EXPECT_EQ(name, "Veltra R2");
  EXPECT_EQ(r->ClassID(), RAYTRACE_RENDERER_CLASS_ID);
  EXPECT_EQ(r->SuperClassID(), RENDERER_CLASS_ID);
  // The cast relies on Create having made a RaytraceRenderer; 8 is the default of a new parameter
  // set.
  EXPECT_EQ(static_cast<RaytraceRenderer*>(r.get())->rc.samplesPerPixel, 8);
}

TEST(PluginEntry, TheBuiltLibraryAnswersTheHostsLoader) {
  // Needs the plug-in already built in the build directory.
  const std::string path = std::string(VELTRA_BINARY_DIR) + "/plugins/veltrarend.so";
  PluginLoadReport report;
  ASSERT_TRUE(LoadPluginLibrary(path, report))
      << (report.problems.empty() ? path : report.problems[0]);
  const LoadedLibrary* lib = nullptr;
  for (const LoadedLibrary& l : LoadedLibraries())
    if (l.path == path) lib = &l;
  // Fatal, as is the class count below, because the lines after them use the pointer and the first
  // class.
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->description, "Veltra Raytracer");
  // The version the library itself reports, so a version change has to be made here too.
  EXPECT_EQ(lib->version, 0x09C40500u);
  ASSERT_EQ(lib->classes.size(), 1u);
  EXPECT_STREQ(lib->classes[0]->ClassName(), "Veltra R2");
}

}  // namespace
}  // namespace veltra
