// A directory of this process's own for files an importer extracts (the images stored inside a
// glTF file, which the bitmap map reads from a file).
//
// It is made in the temporary directory with mkdtemp (mode 0700, a fresh random name), so no other
// user can put files in it or replace the ones written there, and it is removed with everything
// in it when the process ends normally.
#pragma once

#include <string>

namespace veltra::app {

// The directory (made on the first call); empty with a message in *error when it cannot be made.
std::string PrivateTempDir(std::string* error);

}  // namespace veltra::app
