// What every fuzz target shares: a quiet host (debug lines, log lines and message boxes go
// nowhere; boxes and dialogs are answered by the default policy), the host's built-in classes and
// the raytrace material plug-in registered, and a private working directory for the files an
// input is written to.
//
// A host assertion or process exit reached from an input is a fault and ends the run the way a
// crash does, so the fuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::fuzz {

// Sets the host up once (each target calls it from LLVMFuzzerInitialize). The working
// directory holds copies of examples/mesh and examples/textures, so that inputs naming those
// files (the seeds do) reach the importers and the texture paths.
void Init();

// The private working directory (absolute, ends without a slash).
const std::string& WorkDir();

// Writes bytes to WorkDir()/name and answers the path.
std::string WriteInput(const std::string& name, std::string_view bytes);

// After each input: forgets the recorded message boxes, dialogs and log lines and removes what
// the loaders left in the temporary directory.
void EndInput();

}  // namespace veltra::fuzz
