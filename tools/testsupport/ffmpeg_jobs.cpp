#include "tools/testsupport/ffmpeg_jobs.h"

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

}  // namespace testsupport
