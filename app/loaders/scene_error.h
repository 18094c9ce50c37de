// The error a scene loader throws for bad input: one complete message that names the file, the
// place in it (a JSON path, a line and column, a chunk offset) and what was expected. The
// command prints it as it is and ends with exit code 1.
#pragma once

#include <stdexcept>
#include <string>

namespace veltra::app {

struct SceneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace veltra::app
