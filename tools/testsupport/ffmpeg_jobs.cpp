#include "tools/testsupport/ffmpeg_jobs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/testsupport/testsupport.h"

namespace testsupport {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

// ffmpeg's error output only (its standard output thrown away) in *messages, without the
// lines that hold one of `ignored`.
int RunFfmpeg(const std::string& arguments, const std::vector<std::string>& ignored, std::string* messages) {
  std::string said;
  const int status = Run("ffmpeg -nostdin -y " + arguments + " 2>&1 >/dev/null", &said);
  messages->clear();
  for (size_t at = 0; at < said.size();) {
    size_t end = said.find('\n', at);
    end = end == std::string::npos ? said.size() : end + 1;
    const std::string line = said.substr(at, end - at);
    bool kept = true;
    for (const std::string& note : ignored) kept = kept && line.find(note) == std::string::npos;
    if (kept) *messages += line;
    at = end;
  }
  return status;
}

std::string Input(const FfmpegJob& job) {
  return (job.inputOptions.empty() ? "" : " " + job.inputOptions) + " -i " + ShellQuoted(job.input);
}

std::string Output(const FfmpegJob& job, size_t input) {
  return " -map " + std::to_string(input) + ":" + job.streams + (job.outputOptions.empty() ? "" : " " + job.outputOptions) +
         " " + ShellQuoted(job.output);
}

}  // namespace

std::vector<FfmpegOutcome> RunFfmpegJobs(const std::vector<FfmpegJob>& jobs, const std::string& options,
                                         const std::vector<std::string>& ignored) {
  std::vector<FfmpegOutcome> outcomes(jobs.size());
  if (jobs.empty()) return outcomes;
  std::string inputs, outputs, messages;
  for (size_t i = 0; i < jobs.size(); ++i) {
    inputs += Input(jobs[i]);
    outputs += Output(jobs[i], i);
  }
  if (jobs.size() > 1 && RunFfmpeg(options + inputs + outputs, ignored, &messages) == 0 && messages.empty()) {
    for (FfmpegOutcome& outcome : outcomes) outcome.status = 0;
    return outcomes;
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    outcomes[i].status = RunFfmpeg(options + Input(jobs[i]) + Output(jobs[i], 0), ignored, &outcomes[i].messages);
  }
  return outcomes;
}

namespace {

bool Made(const std::string& path) {
  std::error_code failed;
  return std::filesystem::file_size(path, failed) > 0 && !failed;
}

size_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

// The files of one ffmpeg run and their sources. Pictures alone come from one filter graph,
// each source split once for every file that takes it: lavfi inputs (a reading thread each)
// can hang ffmpeg 5.1 when several end at different times. Sound cannot come from the graph
// (ffmpeg 5.1 will not feed an AAC encoder resampled sound from one), nor beside it (that
// hangs too): a run of files with sound has one source of pictures and one of sound, as lavfi
// inputs, and no file without sound (a reader of pictures alone outlasting the sound hangs it).
class LavfiRun {
 public:
  // Adds `file` when the run can take it.
  bool Add(const LavfiFile& file) {
    std::vector<std::string> videos = videos_, audios = audios_;
    if (!file.video.empty() && IndexOf(videos, file.video) == videos.size()) videos.push_back(file.video);
    if (!file.audio.empty() && IndexOf(audios, file.audio) == audios.size()) audios.push_back(file.audio);
    if (!files_.empty() && (file.audio.empty() != audios_.empty() ||
                            (audios.empty() ? videos.size() > 4 : videos.size() > 1 || audios.size() > 1)))
      return false;
    videos_ = videos;
    audios_ = audios;
    files_.push_back(&file);
    return true;
  }

  size_t Files() const { return files_.size(); }

  // Runs ffmpeg once, then renames each file it made into place.
  void Make() const {
    std::string command = "timeout 300 ffmpeg -nostdin -v error -y", outputs;
    std::vector<size_t> splits(videos_.size());
    for (const LavfiFile* file : files_) {
      std::string maps;
      if (!file->video.empty()) {
        const size_t k = IndexOf(videos_, file->video);
        maps += audios_.empty() ? " -map " + ShellQuoted(Label(k, splits[k]++)) : " -map 0:v";
      }
      if (!file->audio.empty()) maps += " -map " + std::to_string(videos_.size()) + ":a";
      outputs += maps + " " + file->options + " " + ShellQuoted(AsidePath(file->path));
    }
    if (audios_.empty()) {
      std::string graph;
      for (size_t k = 0; k < videos_.size(); ++k) {
        graph += (k ? ";" : "") + videos_[k] + ",split=" + std::to_string(splits[k]);
        for (size_t u = 0; u < splits[k]; ++u) graph += Label(k, u);
      }
      command += " -filter_complex " + ShellQuoted(graph);
    } else {
      for (const std::string& source : videos_) command += " -f lavfi -i " + ShellQuoted(source);
      command += " -f lavfi -i " + ShellQuoted(audios_[0]);
    }
    const bool ran = Run(command + outputs) == 0;
    for (const LavfiFile* file : files_) {
      const std::string aside = AsidePath(file->path);
      std::error_code failed;
      if (!ran || !Made(aside)) std::filesystem::remove(aside, failed);
      else std::filesystem::rename(aside, file->path, failed);
    }
  }

 private:
  static std::string Label(size_t source, size_t use) {
    return "[v" + std::to_string(source) + "_" + std::to_string(use) + "]";
  }

  std::vector<std::string> videos_, audios_;
  std::vector<const LavfiFile*> files_;
};

// `file` in a run of its own, its sources as lavfi inputs.
bool MakeAlone(const LavfiFile& file) {
  std::string inputs, maps;
  for (const std::string* source : {&file.video, &file.audio}) {
    if (source->empty()) continue;
    maps += " -map " + std::to_string(inputs.empty() ? 0 : 1) + (source == &file.video ? ":v" : ":a");
    inputs += " -f lavfi -i " + ShellQuoted(*source);
  }
  return MakeWhole(file.path, [&](const std::string& aside) {
    return Run("ffmpeg -nostdin -v error -y" + inputs + maps + " " + file.options + " " + ShellQuoted(aside)) == 0;
  });
}

}  // namespace

std::vector<bool> MakeLavfiFiles(const std::vector<LavfiFile>& files) {
  std::vector<const LavfiFile*> missing;
  for (const LavfiFile& f : files)
    if (!Made(f.path) && std::none_of(missing.begin(), missing.end(), [&](const LavfiFile* m) { return m->path == f.path; }))
      missing.push_back(&f);
  std::vector<LavfiRun> runs;
  for (const LavfiFile* file : missing)
    if (std::none_of(runs.begin(), runs.end(), [&](LavfiRun& run) { return run.Add(*file); })) runs.emplace_back().Add(*file);
  for (const LavfiRun& run : runs)
    if (run.Files() > 1) run.Make();  // one file alone needs no time limit
  std::vector<bool> made;
  for (const LavfiFile& f : files) made.push_back(Made(f.path) || MakeAlone(f));
  return made;
}

}  // namespace testsupport
