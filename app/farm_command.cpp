// `veltra farm slurm SCENE`: a render job for a Slurm cluster. The frames are cut into chunks
// (one array task each); with bands every chunk is rendered as N band tasks, one job array per
// band, and a merge array whose task c waits for task c of every band array (aftercorr), so each
// chunk's frames are merged as soon as its own bands are done, whatever the other chunks do.
//
// Tasks are safe to run again: they skip what is on disk (--skip-existing: a finished band, or a
// merged frame), every file is written whole or not at all, and logs are appended to. A task whose
// veltra is killed runs it again in place; a task the scheduler preempts or loses with its node
// is requeued (sbatch --requeue) and starts where its files end.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "band.h"
#include "farm_commands.h"
#include "frames.h"
#include "host/image_io.h"
#include "job.h"
#include "loaders/scene_error.h"
#include "loaders/scene_loader.h"
#include "output/frame_path.h"
#include "output/image_output.h"

extern char** environ;

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

struct FarmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A word for sh, in single quotes.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Absolute(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? fs::path(p) : a).lexically_normal().string();
}

// A Slurm value given on the command line: letters, digits and the punctuation of times,
// memory sizes and names only.
void CheckSlurmValue(const char* option, const std::string& v) {
  if (v.empty()) return;
  for (char c : v)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("_-.:,+[]", c))
      throw FarmError(std::string(option) + ": \"" + v +
                      "\" is not a Slurm value (letters, digits and _-.:,+[] only)");
}

// Runs argv with this process's standard streams; the exit status, 128 + signal when killed, or
// -1 when it could not start.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string SelfPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("veltra") : exe.string();
}

void WriteScript(const fs::path& path, const std::string& text, std::ostream& out) {
  std::string error;
  if (!WriteFileAtomic(path.string(), text.data(), text.size(), &error)) throw FarmError(error);
  ::chmod(path.c_str(), 0755);
  out << "Wrote: " << path.string() << std::endl;
}

}  // namespace

int RunFarmSlurm(const FarmRequest& q, std::ostream& out, std::ostream& err) {
  try {
    if (q.scene.empty()) throw FarmError("farm slurm: no scene given");
    if (q.chunk < 1) throw FarmError("--chunk: expected at least 1 frame per task");
    if (q.bands < 1 || q.bands > 65536)
      throw FarmError("--bands: expected 1..65536 bands per frame");
    if (q.cpus < 0 || q.cpus > 4096)
      throw FarmError("--cpus: expected 0 (Slurm's default) to 4096 processors per task");
    if (q.retries < 0 || q.retries > 100) throw FarmError("--retries: expected 0..100");
    CheckSlurmValue("--partition", q.partition);
    CheckSlurmValue("--time", q.time);
    CheckSlurmValue("--mem", q.mem);
    CheckSlurmValue("--account", q.account);
    CheckSlurmValue("--name", q.name);
    std::error_code ec;
    if (!fs::is_regular_file(q.scene, ec)) throw FarmError(q.scene + ": no such scene file");
    const std::string scene = Absolute(q.scene);

    // The frames and the output pattern: the command line's, else the scene's.
    std::vector<int> frames;
    std::string error;
    std::string pattern = q.output;
    int height = 0;
    {
      LoadedScene s = LoadSceneFile(scene, LoadOptions{});
      const OutputSettings& o = s.scene->output;
      height = o.height;
      if (!q.frames.empty()) {
        if (!ParseFrameList(q.frames, frames, &error)) throw FarmError("--frames: " + error);
      } else {
        if (o.frameStart < 0 || o.frameEnd < o.frameStart ||
            static_cast<long long>(o.frameEnd) - o.frameStart + 1 >
                static_cast<long long>(kMaxFrames))
          throw FarmError(q.scene + ": the frame range " + std::to_string(o.frameStart) + ".." +
                          std::to_string(o.frameEnd) + " is no job (give --frames)");
        for (int f = o.frameStart; f <= o.frameEnd; ++f) frames.push_back(f);
      }
      if (pattern.empty()) pattern = o.outputName;
      if (pattern.empty())
        pattern = fs::path(scene).stem().string() + (o.gbufferChannels ? ".exr" : ".png");
    }
    if (FormatOf(pattern) == ImageFormat::Unknown)
      throw FarmError(pattern + ": unknown image type (use .png or .exr)");
    // Every task renders a part of the job: a job of several frames needs a frame number in its
    // file names, whatever a task's own share is.
    const bool several = frames.size() > 1;
    if (several && !HasFrameToken(pattern)) {
      const fs::path p(pattern);
      pattern = (p.parent_path() / (p.stem().string() + ".####" + p.extension().string())).string();
    }
    pattern = Absolute(pattern);
    if (q.bands > height)
      throw FarmError("--bands: the frame has only " + std::to_string(height) +
                      " lines, too few for " + std::to_string(q.bands) + " bands");
    const long long chunks = (static_cast<long long>(frames.size()) + q.chunk - 1) / q.chunk;
    // The tasks take the frame list as given; without one, the scene's range.
    std::string frameList = q.frames;
    if (frameList.empty())
      frameList = std::to_string(frames.front()) + "-" + std::to_string(frames.back());

    const std::string veltra = SelfPath();
    const std::string plugins = q.pluginDir.empty() ? std::string() : Absolute(q.pluginDir);
    std::vector<std::string> render = {veltra,  "render",   scene,    "-o",
                                       pattern, "--frames", frameList};
    if (!plugins.empty()) render.insert(render.end(), {"--plugins", plugins});
    render.insert(render.end(), q.renderArgs.begin(), q.renderArgs.end());

    // The tasks' command, checked here once: a job that cannot render fails now, not on the farm.
    std::vector<std::string> check = render;
    check.insert(check.end(), {"--check", "-q"});
    if (q.bands > 1) check.insert(check.end(), {"--band", "1/" + std::to_string(q.bands)});
    out.flush();
    const int checked = Run(check);
    if (checked != 0)
      throw FarmError("farm slurm: the render tasks would fail (veltra render --check answered " +
                      std::to_string(checked) + ", see above)");

    const std::string name = q.name.empty() ? fs::path(scene).stem().string() : q.name;
    CheckSlurmValue("the job name (--name)", name);
    const fs::path dir = Absolute(q.jobDir.empty() ? name + ".farm" : q.jobDir);
    fs::create_directories(dir / "logs", ec);
    if (ec)
      throw FarmError("cannot create the job directory " + (dir / "logs").string() + ": " +
                      ec.message());

    // render.sbatch: one task = one chunk of frames (of one band, given as $1).
    std::ostringstream r;
    r << "#!/bin/sh\n"
         "# Veltra render task of "
      << scene
      << ", written by veltra farm slurm; submit.sh submits it.\n"
         "# Argument: the band (K/N) the task renders, none for whole frames. Task i renders chunk "
         "i\n"
         "# ("
      << q.chunk << " frame" << (q.chunk == 1 ? "" : "s")
      << ") of the job's frames.\n"
         "set -u\n"
         "band=${1:-}\n"
         "threads=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-0}}\n"
         "[ \"$threads\" -gt 16 ] && threads=16  # the renderer's most worker threads\n"
         "attempt=1\n"
         "while :; do\n"
         "  echo \"veltra farm: task ${SLURM_ARRAY_JOB_ID:-?}_${SLURM_ARRAY_TASK_ID:-?} band "
         "${band:-whole} "
         "attempt $attempt restart ${SLURM_RESTART_COUNT:-0} on $(hostname)\"\n"
         "  ";
    for (const std::string& a : render) r << Quote(a) << " ";
    r << "--frames-from-env SLURM_ARRAY_TASK_ID --chunk " << q.chunk
      << " ${band:+--band \"$band\"} --threads \"$threads\" --skip-existing --progress openjd\n"
         "  status=$?\n"
         "  # Done, or a failure another run would repeat (bad input, render failure).\n"
         "  [ $status -lt 128 ] && exit $status\n"
         "  # Killed by a signal: run again; what is on disk is skipped.\n"
         "  [ $attempt -gt "
      << q.retries
      << " ] && exit $status\n"
         "  echo \"veltra farm: veltra was killed (exit $status); running the task again\" >&2\n"
         "  attempt=$((attempt + 1))\n"
         "done\n";
    WriteScript(dir / "render.sbatch", r.str(), out);

    // merge.sbatch: task i merges the frames of chunk i.
    if (q.bands > 1) {
      std::ostringstream m;
      m << "#!/bin/sh\n"
           "# Veltra merge task of "
        << scene
        << ", written by veltra farm slurm; submit.sh submits it.\n"
           "# Task i merges the "
        << q.bands
        << " bands of each frame of chunk i.\n"
           "set -u\n"
           "status=0\n"
           "merge() {\n"
           "  "
        << Quote(veltra)
        << " merge --skip-existing --remove-bands \"$@\" || status=$?\n"
           "}\n"
           "echo \"veltra farm: merge task ${SLURM_ARRAY_JOB_ID:-?}_${SLURM_ARRAY_TASK_ID:-?} "
           "restart "
           "${SLURM_RESTART_COUNT:-0} on $(hostname)\"\n"
           "case \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
      for (long long c = 0; c < chunks; ++c) {
        m << c << ")\n";
        for (size_t i = size_t(c) * size_t(q.chunk);
             i < frames.size() && i < size_t(c + 1) * size_t(q.chunk); ++i) {
          const std::string frame = FramePath(pattern, frames[i], several);
          m << "  merge " << Quote(frame);
          for (int k = 1; k <= q.bands; ++k)
            m << " " << Quote(BandPath(frame, BandSpec{k, q.bands}));
          m << "\n";
        }
        m << "  ;;\n";
      }
      m << "*)\n"
           "  echo \"veltra farm: no merge task ${SLURM_ARRAY_TASK_ID:-} in this job\" >&2\n"
           "  exit 1\n"
           "  ;;\n"
           "esac\n"
           "exit $status\n";
      WriteScript(dir / "merge.sbatch", m.str(), out);
    }

    // submit.sh: the arrays, through sbatch; their job ids go to jobs.txt.
    std::ostringstream s;
    std::string opts = "--parsable --requeue --open-mode=append";
    if (!q.partition.empty()) opts += " --partition=" + q.partition;
    if (!q.time.empty()) opts += " --time=" + q.time;
    if (!q.mem.empty()) opts += " --mem=" + q.mem;
    if (!q.account.empty()) opts += " --account=" + q.account;
    if (q.cpus > 0) opts += " --cpus-per-task=" + std::to_string(q.cpus);
    const std::string array = "--array=0-" + std::to_string(chunks - 1);
    s << "#!/bin/sh\n"
         "# Submits the Veltra job of "
      << scene << " (" << frames.size() << " frame" << (several ? "s" : "") << " in " << chunks
      << " chunk" << (chunks == 1 ? "" : "s") << " of " << q.chunk;
    if (q.bands > 1) s << ", " << q.bands << " bands per frame";
    s << ").\n"
         "# Written by veltra farm slurm. The job ids go to jobs.txt (squeue -j, sacct -j).\n"
         "set -eu\n"
         "cd "
      << Quote(dir.string())
      << "\n"
         "opts="
      << Quote(opts)
      << "\n"
         "id() { echo \"${1%%;*}\"; }  # --parsable answers JOBID[;CLUSTER]\n"
         ": >jobs.txt.new\n";
    std::string deps;
    if (q.bands > 1) {
      for (int k = 1; k <= q.bands; ++k) {
        const std::string band = std::to_string(k) + "/" + std::to_string(q.bands);
        s << "r" << k << "=$(id \"$(sbatch $opts --job-name=" << name << "-band" << k << " "
          << array << " --output=logs/render-band" << k << "-%a.log render.sbatch " << band
          << ")\")\n"
          << "echo \"render $r" << k << " band " << band << "\" >>jobs.txt.new\n";
        deps += ":$r" + std::to_string(k);
      }
      s << "m=$(id \"$(sbatch $opts --job-name=" << name << "-merge " << array
        << " --dependency=aftercorr" << deps
        << " --kill-on-invalid-dep=yes --output=logs/merge-%a.log merge.sbatch)\")\n"
        << "echo \"merge $m\" >>jobs.txt.new\n";
    } else {
      s << "r=$(id \"$(sbatch $opts --job-name=" << name << " " << array
        << " --output=logs/render-%a.log render.sbatch)\")\n"
        << "echo \"render $r\" >>jobs.txt.new\n";
    }
    s << "mv jobs.txt.new jobs.txt\n"
         "cat jobs.txt\n";
    WriteScript(dir / "submit.sh", s.str(), out);
    out << "Job: " << frames.size() << " frame" << (several ? "s" : "") << ", " << chunks
        << " chunk" << (chunks == 1 ? "" : "s") << " of " << q.chunk;
    if (q.bands > 1)
      out << " x " << q.bands << " bands: " << chunks * q.bands << " render tasks, " << chunks
          << " merge tasks";
    else
      out << ": " << chunks << " render tasks";
    out << std::endl;
    if (!q.submit) return kExitDone;
    const int submitted = Run({"/bin/sh", (dir / "submit.sh").string()});
    if (submitted != 0)
      throw FarmError("farm slurm: submitting through sbatch failed (" +
                      (dir / "submit.sh").string() + " answered " + std::to_string(submitted) +
                      ")");
    return kExitDone;
  } catch (const SceneError& e) {
    err << "veltra: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const FarmError& e) {
    err << "veltra: " << e.what() << "\n";
    return kExitBadInput;
  }
}

}  // namespace veltra::app
