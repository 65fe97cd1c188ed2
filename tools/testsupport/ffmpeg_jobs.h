// Several ffmpeg conversions in one ffmpeg process. Starting ffmpeg costs more processor time
// here than decoding a short test stream, so tests that read many files back through ffmpeg
// give it all of them at once, and still learn what it says of each file.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// One input and the output made from its streams of one kind.
struct FfmpegJob {
  std::string inputOptions;   // before -i: "-c:a mp2float", "-f lavfi", ...
  std::string input;          // a path or a lavfi graph, unquoted
  std::string outputOptions;  // "-f s16le", "-ar 8000 -ac 1 -c:a pcm_s16le", ...
  std::string output;         // a path, unquoted
  std::string streams = "a";  // the streams of the input the output takes (-map N:streams)
};

struct FfmpegOutcome {
  int status = -1;       // ffmpeg's exit status
  std::string messages;  // what ffmpeg wrote to its error output about this job
};

// Runs every job in one ffmpeg process ("ffmpeg -nostdin -y `options` ..."). When that run
// fails or says anything, each job runs again in a process of its own, so that every status
// and message belongs to its own file; else each job has status 0 and no messages. Lines of
// ffmpeg's output that hold one of `ignored` (notes a test expects of every file) are left
// out of its messages first.
std::vector<FfmpegOutcome> RunFfmpegJobs(const std::vector<FfmpegJob>& jobs, const std::string& options = "-v error",
                                         const std::vector<std::string>& ignored = {});

// A file that ffmpeg makes from generated pictures and sound: lavfi sources, filters that take
// no input ("testsrc2=size=176x144:rate=30", "sine=frequency=300").
struct LavfiFile {
  std::string path;     // where it is kept; its extension may choose ffmpeg's format
  std::string video;    // the source of its pictures, or empty
  std::string audio;    // the source of its sound, or empty
  std::string options;  // output options after its streams: "-frames:v 10 -f rawvideo", "-t 2 -c:a aac"
};

// Makes each of `files` not yet at its path (an empty file counts as missing) and tells
// whether each is there. Several are made in one ffmpeg run, at most four sources a run (a
// start of ffmpeg costs more than a short test file); a file that such a run cannot make in
// 300 s is made in a run of its own. Each is written aside and renamed into place
// (MakeWhole), so a test program sharing the folder never reads half of one.
std::vector<bool> MakeLavfiFiles(const std::vector<LavfiFile>& files);

// `text` in single quotes for the shell.
std::string ShellQuoted(const std::string& text);

}  // namespace testsupport
