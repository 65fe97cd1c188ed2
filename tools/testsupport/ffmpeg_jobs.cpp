#include "tools/testsupport/ffmpeg_jobs.h"

#include "tools/testsupport/testsupport.h"

namespace testsupport {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

// ffmpeg's error output only (its standard output thrown away) in *messages.
int RunFfmpeg(const std::string& arguments, std::string* messages) {
  return Run("ffmpeg -nostdin -y " + arguments + " 2>&1 >/dev/null", messages);
}

std::string Input(const FfmpegJob& job) {
  return (job.inputOptions.empty() ? "" : " " + job.inputOptions) + " -i " + ShellQuoted(job.input);
}

std::string Output(const FfmpegJob& job, size_t input) {
  return " -map " + std::to_string(input) + ":" + job.streams + (job.outputOptions.empty() ? "" : " " + job.outputOptions) +
         " " + ShellQuoted(job.output);
}

}  // namespace

std::vector<FfmpegOutcome> RunFfmpegJobs(const std::vector<FfmpegJob>& jobs, const std::string& options) {
  std::vector<FfmpegOutcome> outcomes(jobs.size());
  if (jobs.empty()) return outcomes;
  std::string inputs, outputs, messages;
  for (size_t i = 0; i < jobs.size(); ++i) {
    inputs += Input(jobs[i]);
    outputs += Output(jobs[i], i);
  }
  if (jobs.size() > 1 && RunFfmpeg(options + inputs + outputs, &messages) == 0 && messages.empty()) {
    for (FfmpegOutcome& outcome : outcomes) outcome.status = 0;
    return outcomes;
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    outcomes[i].status = RunFfmpeg(options + Input(jobs[i]) + Output(jobs[i], 0), &outcomes[i].messages);
  }
  return outcomes;
}

}  // namespace testsupport
