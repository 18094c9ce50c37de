// The veltra command line: parses the arguments, loads the plug-ins and runs the command.
//
//   veltra [OPTIONS]                      render the built-in demo scene
//   veltra render [SCENE] [OPTIONS]       render a scene file (.vscene, .obj, .gltf, .glb, .vsb)
//   veltra plugins [--plugins DIR]        list the plug-in libraries and their classes
//   veltra --help | --version
//
// Options are parsed before anything runs, so their order does not matter; they may come
// before or after the command. docs/cli.md describes every option.
//
// Exit codes: 0 done, 1 bad input (unknown command or option, bad value, bad scene, nothing to
// render with), 2 stopped by the user, 3 render failure.
#pragma once

#include <ostream>
#include <string>

namespace veltra::app {

// Runs the command; results go to out, messages and progress to err. Returns the exit code.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The plug-in directory when none is given: ../plugins beside the executable (the build tree),
// else ../lib/veltra/plugins where that exists (an installed veltra).
std::string DefaultPluginDir();

}  // namespace veltra::app
