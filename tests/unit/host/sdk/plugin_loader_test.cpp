/*
 * Loads plug-in libraries from directories and checks both what gets registered and the exact
 * wording of the problems. A report lists the loaded libraries with their classes, and separately
 * one message for each thing that was refused, so one bad file does not stop the others. The class
 * directory is shared by all tests in the process and loaded libraries stay registered, so tests
 * must not assume that they start from an empty one.
 */
#include "host/plugin_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/object.h"

namespace fs = std::filesystem;

namespace {

const std::string kLoaderDir = VELTRA_BINARY_DIR "/test-plugins/loader";

// The loader reports resolved paths, so expected messages are built from resolved paths too. The
// weak form also accepts a path whose last parts do not exist.
std::string Canonical(const std::string& p) { return fs::weakly_canonical(p).string(); }

TEST(PluginLoader, LoadsGoodLibrariesAndReportsEachBadOneWithItsPath) {
  const PluginLoadReport r = LoadPlugins(kLoaderDir);
  ASSERT_EQ(r.loaded.size(), 1u);
  const LoadedLibrary& good = r.loaded[0];
  EXPECT_EQ(good.path, Canonical(kLoaderDir + "/fake_good.so"));
  EXPECT_EQ(good.description, "Fake Good Library");
  EXPECT_EQ(good.version, 0x09C40500u);
  ASSERT_EQ(good.classes.size(), 2u);
  EXPECT_STREQ(good.classes[0]->ClassName(), "Fake Mesh");
  EXPECT_EQ(good.classes[0]->IsPublic(), 1);
  EXPECT_EQ(good.classes[1]->SuperClassID(), HELPER_CLASS_ID);
  // Registered: the host creates the class by its id.
  ClassDesc* mesh = ClassDirectory::Instance().Find(GEOMOBJECT_CLASS_ID, Class_ID(0x7e570001, 1));
  // The very descriptor that the library handed out, not a copy of it.
  ASSERT_EQ(mesh, good.classes[0]);
  Animatable* obj = ClassDirectory::Instance().Create(GEOMOBJECT_CLASS_ID, Class_ID(0x7e570001, 1));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->ClassID(), Class_ID(0x7e570001, 1));
  obj->DeleteThis();

  // The problems are compared by position, which relies on the files being taken in order of their
  // names.
  ASSERT_EQ(r.problems.size(), 3u) << ::testing::PrintToString(r.problems);
  // Bits 8..15 of 0x09C40400 are 0x04, where the host wants 0x05.
  EXPECT_EQ(r.problems[0],
            Canonical(kLoaderDir + "/fake_bad_version.so") +
                ": plug-in version 0x09C40400 is not for this host (API 5 expected in bits 8..15)");
  EXPECT_EQ(r.problems[1], Canonical(kLoaderDir + "/fake_missing_export.so") +
                               ": not a plug-in (missing LibClassDesc)");
  // rfind from position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(r.problems[2].rfind(Canonical(kLoaderDir + "/not_a_library.so") + ": cannot load: ", 0),
            0u)
      << r.problems[2];
  // The version is checked before any class is registered, so a refused library leaves nothing in
  // the directory.
  EXPECT_EQ(ClassDirectory::Instance().FindByName(HELPER_CLASS_ID, "Fake Old Helper"), nullptr);

  // Loading again neither opens the library twice nor registers its classes again.
  const size_t classes = ClassDirectory::Instance().Entries().size();
  const PluginLoadReport again = LoadPlugins(kLoaderDir);
  // A library that is already open still counts as loaded in the new report.
  EXPECT_EQ(again.loaded.size(), 1u);
  EXPECT_EQ(ClassDirectory::Instance().Entries().size(), classes);
}

TEST(PluginLoader, ACopyCannotRegisterTheSameClassesTwice) {
  // Makes sure the original is registered first, even when this test runs alone.
  LoadPlugins(kLoaderDir);
  const fs::path dir = fs::path(::testing::TempDir()) / "veltra_plugin_copy";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(kLoaderDir + "/fake_good.so", dir / "copy.so");
  const PluginLoadReport r = LoadPlugins(dir.string());
  ASSERT_EQ(r.loaded.size(), 1u);
  // The copy itself loads, but both of its classes are taken, which gives one problem for each.
  EXPECT_TRUE(r.loaded[0].classes.empty());
  ASSERT_EQ(r.problems.size(), 2u) << ::testing::PrintToString(r.problems);
  EXPECT_EQ(r.problems[0],
            Canonical((dir / "copy.so").string()) +
                ": class \"Fake Mesh\" (0x7E570001, 0x00000001) is already registered by " +
                Canonical(kLoaderDir + "/fake_good.so") + "; skipped");
  fs::remove_all(dir);
}

// A library cut short (a copy that did not finish, a full disk) is skipped with the warning a
// broken library gets; dlopen would map its missing pages and end the process with SIGBUS.
TEST(PluginLoader, ATruncatedLibraryIsSkippedNotLoaded) {
  const fs::path dir = fs::path(::testing::TempDir()) / "veltra_plugin_truncated";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ifstream in(kLoaderDir + "/fake_good.so", std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 4096u);
  // Each size fails at a different check. 64 bytes is exactly a 64-bit ELF header, so that cut
  // passes the first check and fails on the program headers. The last one lacks a single byte: the
  // section headers end where the file ends, so even that is noticed.
  struct Case {
    size_t size;
    std::string why;  // what the problem says after "cannot load: "
  } cases[] = {
      {10, "the file is truncated (10 bytes, less than its ELF header)"},
      {64, "the file is truncated (64 bytes; its program headers end at byte "},
      {whole.size() / 2,
       "the file is truncated (" + std::to_string(whole.size() / 2) + " bytes; its "},
      {whole.size() - 1, "the file is truncated (" + std::to_string(whole.size() - 1) +
                             " bytes; its section headers end at byte " +
                             std::to_string(whole.size()) + ")"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / ("cut" + std::to_string(c.size) + ".so");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the loader reads it.
    std::ofstream(file, std::ios::binary).write(whole.data(), std::streamsize(c.size));
    PluginLoadReport r;
    EXPECT_FALSE(LoadPluginLibrary(file.string(), r)) << c.size;
    ASSERT_EQ(r.problems.size(), 1u) << c.size;
    EXPECT_EQ(r.problems[0].rfind(Canonical(file.string()) + ": cannot load: " + c.why, 0), 0u)
        << r.problems[0];
  }
  // The whole copy loads (its classes are the original's, so they are skipped as registered).
  fs::copy_file(kLoaderDir + "/fake_good.so", dir / "whole.so");
  PluginLoadReport r;
  // True means that the library was loaded, even if the report lists classes that were skipped.
  EXPECT_TRUE(LoadPluginLibrary((dir / "whole.so").string(), r))
      << ::testing::PrintToString(r.problems);
  fs::remove_all(dir);
}

TEST(PluginLoader, MissingDirectoriesAndFilesAreProblemsNotFailures) {
  const PluginLoadReport r = LoadPlugins("/nonexistent/veltra/plugins");
  EXPECT_TRUE(r.loaded.empty());
  EXPECT_EQ(r.problems,
            (std::vector<std::string>{"/nonexistent/veltra/plugins: no such plug-in directory"}));
  PluginLoadReport one;
  EXPECT_FALSE(LoadPluginLibrary("/nonexistent/x.so", one));
  EXPECT_EQ(one.problems, (std::vector<std::string>{"/nonexistent/x.so: no such file"}));
  // A directory that exists but holds no plug-ins is not a problem, unlike a missing one.
  PluginLoadReport empty = LoadPlugins(VELTRA_BINARY_DIR "/test-plugins/empty");
  EXPECT_TRUE(empty.loaded.empty());
  EXPECT_TRUE(empty.problems.empty());
}

TEST(PluginLoader, AcceptsOnlyTheHostApi) {
  EXPECT_TRUE(IsAcceptedLibVersion(0x09C40500));
  // Only bits 8..15 count: 0x07D0 in the upper half is as good as 0x09C4, while 4 and 6 are both
  // refused, so a newer API does not pass either.
  EXPECT_TRUE(IsAcceptedLibVersion(0x07D00500));
  EXPECT_FALSE(IsAcceptedLibVersion(0x09C40400));
  EXPECT_FALSE(IsAcceptedLibVersion(0x09C40600));
}

}  // namespace
