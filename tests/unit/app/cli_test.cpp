/*
 * Runs the command line inside the test process and checks its exit code and the exact text on
 * both output streams. Veltra() builds the argument array, calls RunCli with string streams and
 * returns all three results. The plug-in directories come from the build tree, each holding a
 * different set: good and broken libraries, a renderer, or nothing. The fixture's host capture
 * shows what the renderer reported.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "job.h"
#include "veltra_test/host_capture.h"

namespace fs = std::filesystem;

namespace {

using veltra::app::RunCli;

// The macro has to expand to a string literal, as it is joined to the next one at compile time.
const std::string kPlugins = VELTRA_BINARY_DIR "/test-plugins";

struct Result {
  int code;
  std::string out, err;
};

Result Veltra(std::vector<std::string> args) {
  // The program name must go in before the pointers are collected: argv borrows the strings'
  // buffers, and a later insert could move them.
  args.insert(args.begin(), "veltra");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int code = RunCli(int(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

class Cli : public veltra::test::HostCaptureTest {};

TEST_F(Cli, HelpAndVersion) {
  Result r = Veltra({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage: veltra [OPTIONS] [SUBCOMMAND]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("plugins"), std::string::npos);
  EXPECT_NE(r.out.find("Exit codes: 0 done, 1 bad input, 2 stopped by the user, 3 render failure."),
            std::string::npos);
  r = Veltra({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "veltra " VELTRA_VERSION "\n");

  // A command's help lists the options that apply after it, with the exit codes once.
  r = Veltra({"render", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage: veltra render [OPTIONS] [scene]"), std::string::npos) << r.out;
  for (const char* option :
       {"--output", "--set", "--frames", "--gbuffer", "--threads", "--stats-json"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  // Equal first and last positions mean that the phrase is not repeated.
  EXPECT_EQ(r.out.find("Exit codes"), r.out.rfind("Exit codes")) << r.out;
  r = Veltra({"plugins", "--help"});
  EXPECT_NE(r.out.find("--plugins"), std::string::npos) << r.out;
  // A command's help must leave out options that do not apply to it.
  EXPECT_EQ(r.out.find("--set"), std::string::npos) << r.out;
}

TEST_F(Cli, UnknownCommandsOptionsAndValuesAreBadInput) {
  // err is the expected start of the error text. A short option is reported under its long name,
  // so "-o" without a value complains about --output.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"render-all"},
       "veltra: unknown command \"render-all\" (commands: render, settings, merge, farm slurm, "
       "edit, plugins)\n"},
      {{"--frobnicate"}, "veltra: unknown option \"--frobnicate\"\n"},
      {{"plugins", "--frobnicate"}, "veltra: unknown option \"--frobnicate\"\n"},
      {{"plugins", "extra"}, "veltra: unexpected argument \"extra\"\n"},
      {{"-o"}, "veltra: --output: 1 required TEXT missing\n"},
      {{"--plugins", "/nonexistent/dir"},
       "veltra: the plug-in directory /nonexistent/dir does not exist\n"},
  };
  for (const Case& c : cases) {
    const Result r = Veltra(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    // Only the beginning is compared, so more text may follow the message. A shorter r.err is no
    // problem, because substr from 0 does not throw.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST_F(Cli, PluginsListsLibrariesAndClassesAndWarnsAboutBrokenOnes) {
  const Result r = Veltra({"plugins", "--plugins", kPlugins + "/loader"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The listing prints the resolved path, so the expected one is resolved the same way before
  // comparing.
  const std::string lib = fs::weakly_canonical(kPlugins + "/loader/fake_good.so").string();
  EXPECT_EQ(r.out, lib +
                       "\n"
                       "  description  \"Fake Good Library\"\n"
                       "  version      0x09C40500\n"
                       "  class        \"Fake Mesh\"  super class 0x0010 (geometric object)  class "
                       "id (0x7E570001, 0x00000001)  public\n"
                       "  class        \"Fake Helper\"  super class 0x0050 (helper)  class id "
                       "(0x7E570001, 0x00000002)  private\n");
  // Broken libraries produce warnings on the error stream only: the good library is still listed
  // and the exit code stays 0. The three cases are a missing export, a wrong version and a file
  // that cannot be loaded.
  EXPECT_NE(r.err.find("veltra: warning: "), std::string::npos);
  EXPECT_NE(r.err.find("fake_missing_export.so: not a plug-in (missing LibClassDesc)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("fake_bad_version.so: plug-in version 0x09C40400"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("not_a_library.so: cannot load"), std::string::npos) << r.err;
  // Options may come before the command too.
  const Result empty = Veltra({"--plugins", kPlugins + "/empty", "plugins"});
  // A directory without libraries is not an error, and the note about it goes to the normal
  // output.
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "no plug-in libraries in " + kPlugins + "/empty\n");
  EXPECT_EQ(empty.err, "");
}

TEST_F(Cli, TheDefaultJobRendersWithTheFirstRenderer) {
  const fs::path dir = fs::path(::testing::TempDir()) / "veltra_cli_demo";
  // Removes what an earlier run left, so that the file check below can only pass on a fresh image.
  // It also means that "sub" does not exist and the job has to create it.
  fs::remove_all(dir);
  const std::string out = (dir / "sub" / "demo.png").string();
  const Result r = Veltra({"--plugins", kPlugins + "/renderer", "-q", "-o", out});
  EXPECT_EQ(r.code, 0) << r.err;
  // Even with -q the path of the saved file is printed.
  EXPECT_EQ(r.out, "Saved: " + out + "\n");
  EXPECT_TRUE(fs::is_regular_file(out));
  // Counted before the second run, because the capture is not cleared between the two.
  EXPECT_EQ(host.DebugLines().size(), 3u) << "Open, Render, Close";
  const Result verbose = Veltra({"-v", "-q", "--plugins", kPlugins + "/renderer", "--output", out});
  EXPECT_EQ(verbose.code, 0);
  // With -v the renderer's debug text reaches the error stream, even when -q is given as well.
  EXPECT_NE(verbose.err.find("fake: Render t=0 size=640x480"), std::string::npos) << verbose.err;
  fs::remove_all(dir);
}

TEST_F(Cli, WithoutARendererTheJobSaysSo) {
  // The loader directory offers a mesh and a helper class but no renderer, so the job must stop
  // before it writes a file.
  const Result r = Veltra({"--plugins", kPlugins + "/loader", "-o", "never.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("veltra: no renderer plug-in found in " + kPlugins + "/loader\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists("never.png"));
  // A renderer is present this time, so the failure comes from the file type.
  const Result badType = Veltra({"--plugins", kPlugins + "/renderer", "-q", "-o", "demo.tiff"});
  EXPECT_EQ(badType.code, 1);
  // Without the raytrace material plug-in the demo says so, then refuses the file type.
  EXPECT_EQ(badType.err,
            "veltra: warning: the raytrace material plug-in is not loaded: the demo's glass and "
            "mirror are standard materials\n"
            "veltra: demo.tiff: unknown image type (use .png or .exr)\n");
}

}  // namespace
