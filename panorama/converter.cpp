// The run in order: options, window, loading (six loader threads for a cube,
// then the borders), output allocation, sampling, writing. Every failure goes
// through one of two exits: the usage (exit 0) or a failure text (exit -1).
#include "panorama/converter.h"

#include <ostream>
#include <thread>

#include "panorama/cube_borders.h"
#include "panorama/float_image.h"
#include "panorama/memory_budget.h"
#include "panorama/names.h"
#include "panorama/options.h"
#include "panorama/picture_io.h"
#include "panorama/projection.h"
#include "panorama/sampler.h"
#include "panorama/sampling.h"

namespace orbisk {
namespace {

// Status texts shared by several exits. Every load failure except a cube size mismatch ends with
// kNotEnoughMemory, whatever reason was printed.
constexpr const char* kNotEnoughMemory = "Failed. Not enough memory.";
constexpr const char* kCannotWrite = "Failed. Can not write the output.";
// Pause per exit: usage 5000 ms, failure 2500 ms, finished 1500 ms.
constexpr unsigned kUsagePauseMs = 5000;
constexpr unsigned kFailurePauseMs = 2500;
constexpr unsigned kFinishedPauseMs = 1500;

class Run {
 public:
  Run(const std::vector<std::string>& args, const Environment& env) : args_(args), env_(env) {}

  int execute();

 private:
  std::ostream& out() { return *env_.out; }
  std::ostream& err() { return *env_.err; }
  void line(const char* text) { out() << text << std::flush; }
  // Adds `by` to the running counter and shows it. Elsewhere the counter is set outright at fixed
  // points: 1 and 2k+2 in cube loading, then 95 and 100.
  void step(const char* text, unsigned by) {
    progress_.counter += by;
    progress_.set(text, progress_.counter);
  }

  // The pauses let a person read the window; without one they only slow a script down.
  void pause(unsigned ms) {
    // window_ is still null until execute() opens it, so option and filter errors, which end
    // before that, never pause.
    if (window_ && window_->shown()) env_.pause(ms);
  }
  // Prints the usage under the run's own program name ("orbisk" when there is none), shows
  // "Failed!" at value 0 and still exits with 0.
  int usage() {
    err() << usage_text(args_.empty() ? std::string("orbisk") : args_[0]) << std::flush;
    progress_.set("Failed!", 0);
    pause(kUsagePauseMs);
    return 0;
  }
  // Shows the failure text at the current counter, so the bar stays where the run stopped.
  int fail(const char* status) {
    progress_.set(status, progress_.counter);
    pause(kFailurePauseMs);
    return -1;
  }

  bool names_fit(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);
  bool outputs_creatable(const std::vector<std::string>& outputs);
  bool load_single(const std::string& src, ImageSet& input);
  bool load_cube(const std::string& base, ImageSet& input);
  bool report_load(const std::string& name, const LoadResult& result);

  const std::vector<std::string>& args_;
  const Environment& env_;
  Progress progress_;
  std::unique_ptr<StatusDisplay> window_;
  bool cube_mismatch_ = false;
  std::unique_ptr<MemoryBudget> budget_;
};

// Out of memory adds a console line with the byte count. Every failure, of any kind, also goes to
// the error stream with its reason.
bool Run::report_load(const std::string& name, const LoadResult& result) {
  if (result.status == LoadStatus::Ok) return true;
  if (result.status == LoadStatus::OutOfMemory)
    out() << "\nERROR: Can not allocate " << result.failed_bytes << " bytes.\n" << std::flush;
  err() << "ERROR: Can not load " << name << ": " << result.reason << ".\n" << std::flush;
  return false;
}

// Checks every input and output name and reports each one that is too long, rather than stopping
// at the first.
bool Run::names_fit(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  std::vector<std::string> names = inputs;
  names.insert(names.end(), outputs.begin(), outputs.end());
  bool fit = true;
  for (const std::string& name : names)
    if (name_too_long(name)) {
      err() << "ERROR: Name too long for the system: " << name << "\n" << std::flush;
      fit = false;
    }
  return fit;
}

// Every output is tried before any loading and sampling, which can take minutes.
bool Run::outputs_creatable(const std::vector<std::string>& outputs) {
  bool creatable = true;
  for (const std::string& name : outputs) {
    std::string reason;
    if (!output_creatable(name, &reason)) {
      err() << "ERROR: Can not write " << name << ": " << reason << ".\n" << std::flush;
      creatable = false;
    }
  }
  return creatable;
}

bool Run::load_single(const std::string& src, ImageSet& input) {
  LoadResult result = load_picture(src, 0, budget_.get());
  if (!report_load(src, result)) return false;
  input.push_back(std::move(result.image));
  return true;
}

bool Run::load_cube(const std::string& base, ImageSet& input) {
  // Progress trace: 1 here, then 2, 4, ... 12 as the six loaders start, 13 to 18 as they are
  // joined, and 19 for the borders. The text "Loading cube map..." is shown 13 times in all.
  progress_.counter = 1;
  progress_.set("Loading cube map...", 1);
  const std::vector<std::string> names = cube_face_names(base);
  // Faces are read straight into the middle of their bordered images.
  std::vector<LoadResult> results(kCubeFaces);
  std::vector<std::thread> loaders(kCubeFaces);
  for (int k = 0; k < kCubeFaces; ++k) {
    // Each loader writes only its own slot of results. names and results outlive every thread
    // because all threads are joined below.
    auto load = [this, &results, &names, k] {
      try {
        results[k] = load_picture(names[k], 1, budget_.get());
      } catch (...) {  // nothing may leave a thread
        results[k].status = LoadStatus::OutOfMemory;
        results[k].reason = "out of memory";
      }
    };
    try {
      loaders[k] = std::thread(load);
    } catch (const std::system_error&) {
      // When no thread can be started, the face loads on this thread. loaders[k] then stays empty
      // and not joinable, so the join loop skips it.
      load();  // no thread to be had: load it here
    }
    progress_.counter = 2 * k + 2;
    progress_.set("Loading cube map...", progress_.counter);
  }
  for (int k = 0; k < kCubeFaces; ++k) {
    if (loaders[k].joinable()) loaders[k].join();
    step("Loading cube map...", 1);
  }
  bool complete = true;
  // report_load comes first in the &&, so every failed face is reported, not just the first.
  for (int k = 0; k < kCubeFaces; ++k) complete = report_load(names[k], results[k]) && complete;
  if (!complete) return false;

  ImageSet faces;
  for (auto& r : results) faces.push_back(std::move(r.image));
  // Sizes are checked only once all six faces are in. They are printed as columns by rows less 2,
  // leaving out the border the faces were read into.
  if (!cube_faces_match(faces)) {
    static const char* const kFaceNames[] = {"right", "left", "bottom", "top", "front", "back"};
    err() << "ERROR: The six cube faces must be square and all of one size:";
    for (int k = 0; k < kCubeFaces; ++k)
      err() << (k ? ", " : " ") << kFaceNames[k] << " " << faces[k].cols - 2 << " x " << faces[k].rows - 2;
    err() << ".\n" << std::flush;
    // Selects the cube-size failure text in execute() instead of the memory one.
    cube_mismatch_ = true;
    return false;
  }
  step("Adding borders to images...", 1);
  fill_cube_borders(faces);
  input = std::move(faces);
  return true;
}

int Run::execute() {
  // Order matters to what the user sees. Option and filter errors end before the window opens, so
  // there is no window and no pause. The operand count and the input projection are checked after
  // it, so the window is shown and the 5000 ms pause is taken.
  const CommandLine command = parse_command_line(args_);
  if (command.error) return usage();
  const RunSettings& s = command.settings;
  const auto filter = filter_from_name(s.filter);
  if (!filter) return usage();
  const int n = apply_size_rule(s.size);

  window_ = env_.open_window ? env_.open_window() : nullptr;
  progress_.attach(window_.get());
  if (command.operands.size() < 2) return usage();
  const std::string& src = command.operands[0];
  const std::string& dst = command.operands[1];

  line("Loading...\n");
  progress_.set("Loading image file...", 0);
  const auto input_projection = projection_from_name(s.input);
  if (!input_projection) return usage();
  const bool cube_input = *input_projection == Projection::Cube;
  // The output names are known here only when the output projection is; an
  // unknown one is reported after loading.
  std::vector<std::string> output_names;
  // With an unknown output projection this list stays empty, so no output name is checked or tried
  // before loading. The usage for it comes later, at the second projection_from_name.
  if (const auto projection = projection_from_name(s.output)) {
    const int count = *projection == Projection::Cube ? kCubeFaces : 1;
    for (int i = 0; i < count; ++i) output_names.push_back(output_name(dst, i, count));
  }
  if (!names_fit(cube_input ? cube_face_names(src) : std::vector<std::string>{src}, output_names))
    return fail("Failed. Name too long.");
  if (!outputs_creatable(output_names)) return fail(kCannotWrite);
  if (env_.memory_available) {
    // Inputs are weighed against what the outputs leave.
    budget_ = std::make_unique<MemoryBudget>(env_.memory_available());
    // The outputs' size is reserved up front, leaving only the rest for the input. For example, -o
    // rect with n = 128 reserves one image of 128 rows by 256 columns.
    if (const auto projection = projection_from_name(s.output))
      budget_->reserve(static_cast<std::uint64_t>(output_names.size()) *
                       float_image_bytes(n, *projection == Projection::Rect ? 2 * n : n, kChannels));
  }

  ImageSet input;
  // A failed load returns here, before the output projection is checked, so a bad input is
  // reported ahead of an unknown -o.
  if (!(cube_input ? load_cube(src, input) : load_single(src, input)))
    return fail(cube_mismatch_ ? "Failed. Cube faces differ in size." : kNotEnoughMemory);

  line("Preparing...\n");
  step("Preparing...", 2);
  const auto output_projection = projection_from_name(s.output);
  if (!output_projection) return usage();
  const int outputs = *output_projection == Projection::Cube ? kCubeFaces : 1;
  const int cols = *output_projection == Projection::Rect ? 2 * n : n;
  // One image per output: six n x n faces for a cube, one n by 2n picture for rect, and n x n
  // otherwise.
  ImageSet output(outputs);
  for (auto& image : output)
    if (!allocate_float_image(image, n, cols, input[0].channels)) {
      out() << "\nERROR: Can not allocate " << float_image_bytes(n, cols, input[0].channels) << " bytes.\n"
            << std::flush;
      return fail(kNotEnoughMemory);
    }

  line("Processing...\n");
  step("Processing...", 2);
  const auto pattern = sample_pattern_from_name(s.pattern);
  if (!pattern) return usage();
  SamplingSettings sampling;
  sampling.input = *input_projection;
  sampling.output = *output_projection;
  sampling.pattern = *pattern;
  sampling.filter = *filter;
  sampling.angle_x = s.angle_x, sampling.angle_y = s.angle_y, sampling.angle_z = s.angle_z;
  const int processors = env_.count_processors ? env_.count_processors(out()) : 0;
  run_sampling(input, output, sampling, outputs, progress_, out(), processors);

  line("Cleanup...\n");
  step("Cleanup...", 2);
  // Swapping with an empty set frees the input before the outputs are written.
  ImageSet().swap(input);

  line("Generate output image...\n");
  progress_.counter = 95;
  progress_.set("Generate output image(s)...", 95);
  bool all_written = true;
  // output_names has `outputs` entries here, because it was built from the same output projection,
  // which is known by now.
  for (int i = 0; i < outputs; ++i) {
    const std::string& name = output_names[i];
    std::string reason;
    // A failed write does not stop the others. Each failure is reported, and the run then fails
    // once.
    if (write_jpeg(name, output[i], &reason) != WriteStatus::Ok) {
      err() << "ERROR: Can not write " << name << ": " << reason << ".\n" << std::flush;
      all_written = false;
    }
  }
  if (!all_written) return fail(kCannotWrite);

  progress_.counter = 100;
  progress_.set("Finished!", 100);
  line("Finished!\n");
  pause(kFinishedPauseMs);
  return 0;
}

}  // namespace

int run_converter(const std::vector<std::string>& args, const Environment& env) { return Run(args, env).execute(); }

}  // namespace orbisk
