// The render-farm commands: `veltra merge` puts the band files of a frame together, and
// `veltra farm slurm` writes (and submits) the Slurm jobs that render and merge a scene.
// docs/farm.md is the guide, docs/cli.md the reference.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace veltra::app {

struct MergeRequest {
  std::string output;              // the frame file: .png or .exr
  std::vector<std::string> bands;  // its band files
  bool skipExisting = false;       // an existing frame file is left as it is
  bool removeBands = false;        // the band files are removed once the frame is in place
};

// "Saved: OUT" on out once the frame is in place; messages on err. Returns the exit code.
int RunMerge(const MergeRequest& request, std::ostream& out, std::ostream& err);

struct FarmRequest {
  std::string scene;
  std::string output;  // the frame pattern (-o)
  std::string frames;  // --frames
  int chunk = 1;
  int bands = 1;
  std::string partition, time, mem, account, name;
  int cpus = 0;                         // processors per task (0: every processor of a node)
  int retries = 2;                      // reruns of a task whose veltra was killed
  std::string jobDir;                   // where the scripts and logs go
  std::vector<std::string> renderArgs;  // more `veltra render` arguments for every task
  std::string pluginDir;
  bool submit = false;
};

// Writes the job's scripts (render.sbatch, merge.sbatch, submit.sh) into the job directory and,
// with submit, runs submit.sh (sbatch). Returns the exit code.
int RunFarmSlurm(const FarmRequest& request, std::ostream& out, std::ostream& err);

}  // namespace veltra::app
