/*
 * Makes small media clips with ffmpeg, keeps them in a cache folder, and gives the player tests
 * reference decodes and measures to compare against. A test asks for a clip by name; a cached file
 * is returned at once, otherwise a recipe is run and the result is renamed into the cache. The
 * read helpers then pull pictures or sound from a media source until it stops, and the comparison
 * helpers set that beside what ffmpeg decoded. The fixtures give each test a temporary device root
 * into which clips are linked. Teardown has a fixed order: components first, then the factory,
 * then the folder.
 */
#include "player/tests/clips.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/component.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"

namespace cliptest {

namespace fs = std::filesystem;

// Made with the reference AMR encoder (amr_reference.cpp); false without it.
bool MakeAmrFile(const std::string& path);

namespace {

// Serves as both type and sub-type of the media source, so creation and release have to pass the
// same pair.
constexpr uint32_t kMops = MakeTypeCode("mops");

// One ffmpeg command line. The name is both the lookup key and the file name in the cache, and its
// extension selects the container unless the arguments carry their own -f. A cached clip is
// returned without looking at its recipe, so changed arguments take effect only once the old file
// is deleted.
struct Recipe {
  const char* name;
  // Pasted unquoted into a shell command, so an expression with parentheses or asterisks has to
  // bring its own quotes, as the sweep does.
  const char* args;
};

// Sound is encoded without noise substitution, whose noise differs between decoders.
const Recipe kRecipes[] = {
    {"av.mp4",
     "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=500:sample_rate=22050 -t 2 "
     "-c:v mpeg4 -g 8 -c:a aac -aac_pns 0 -b:a 48k"},
    {"av.mov",
     "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=700:sample_rate=16000 -t 2 "
     "-c:v mpeg4 -g 10 -c:a aac -aac_pns 0 -b:a 48k"},
    {"av.3g2",
     "-f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i sine=frequency=300:sample_rate=8000 -t 2 "
     "-c:v mpeg4 -g 10 -c:a aac -aac_pns 0 -b:a 24k -f 3g2"},
    {"sound.m4a",
     "-f lavfi -i sine=frequency=440:sample_rate=44100 -f lavfi -i sine=frequency=660:sample_rate=44100 "
     "-filter_complex amerge=inputs=2 -t 2 -c:a aac -aac_pns 0 -b:a 96k"},
    // A rising tone: no two stretches of it alike, so a shifted read cannot pass for a right one.
    {"sweep.m4a", "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200*t+300*t*t)):s=44100\" -t 3 -c:a aac -aac_pns 0 -b:a 128k"},
    {"video.mp4", "-f lavfi -i testsrc=size=128x96:rate=15 -t 1 -c:v mpeg4 -g 5 -bf 0"},
    // B pictures: stored in decode order, handed out in display order.
    {"bframes.mp4", "-f lavfi -i testsrc=size=176x144:rate=15 -t 2 -c:v mpeg4 -g 12 -bf 2"},
    {"seek.mp4",
     "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 "
     "-c:v mpeg4 -g 12 -c:a aac -aac_pns 0 -b:a 24k"},
    // MPEG audio files: constant and variable rate Layer III, and Layer II.
    {"cbr.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a libmp3lame -b:a 128k"},
    {"vbr.mp3", "-f lavfi -i 'sine=frequency=440:sample_rate=48000,aeval=val(0)*0.5+random(0)*0.2' -t 3 -c:a libmp3lame -q:a 2"},
    {"layer2.mp2", "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 2 -c:a mp2 -b:a 96k -f mp2"},
    // H.264 Baseline with the loop filter on, several references and slices; a size that is
    // cropped; a Main-profile clip that the decoder refuses.
    {"avc.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=15 -f lavfi -i sine=frequency=500:sample_rate=22050 -t 2 "
     "-c:v libx264 -profile:v baseline -x264-params ref=3:slices=2:keyint=10 -threads 1 -pix_fmt yuv420p "
     "-c:a aac -aac_pns 0 -b:a 48k"},
    {"avc.mov",
     "-f lavfi -i mandelbrot=size=174x142:rate=15 -f lavfi -i sine=frequency=700:sample_rate=16000 -t 2 "
     "-c:v libx264 -profile:v baseline -x264-params ref=2 -threads 1 -pix_fmt yuv420p -c:a aac -aac_pns 0 -b:a 48k"},
    {"avc.3gp",
     "-f lavfi -i testsrc2=size=176x144:rate=10 -f lavfi -i sine=frequency=300:sample_rate=8000 -t 2 "
     "-c:v libx264 -profile:v baseline -level 1.1 -threads 1 -pix_fmt yuv420p -c:a aac -aac_pns 0 -b:a 24k"},
    {"avcseek.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 "
     "-c:v libx264 -profile:v baseline -g 12 -threads 1 -pix_fmt yuv420p -c:a aac -aac_pns 0 -b:a 24k"},
    {"avcmain.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=15 -f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 "
     "-c:v libx264 -profile:v main -threads 1 -pix_fmt yuv420p -c:a aac -aac_pns 0 -b:a 48k"},
    // ADTS files from 8 to 48 kHz, mono and stereo, with the tags ffmpeg can write around them.
    {"mono8k.aac", "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 2 -c:a aac -aac_pns 0 -b:a 16k -write_id3v2 1 -f adts"},
    {"mono16k.aac", "-f lavfi -i sine=frequency=500:sample_rate=16000 -t 2 -c:a aac -aac_pns 0 -b:a 32k -write_apetag 1 -f adts"},
    {"stereo22k.aac",
     "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -ac 2 -c:a aac -aac_pns 0 -b:a 48k -write_id3v2 1 "
     "-write_apetag 1 -f adts"},
    {"stereo44k.aac", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -ac 2 -c:a aac -aac_pns 0 -b:a 96k -f adts"},
    {"mono48k.aac", "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 -c:a aac -aac_pns 0 -b:a 64k -f adts"},
};

std::string CacheFolder() { return testsupport::CacheDir("player-clips"); }

// An empty file counts as not made. The existence test comes first because this form of file_size
// throws for a missing file.
bool Made(const std::string& path) { return fs::exists(path) && fs::file_size(path) > 0; }

// Makes a file beside its final name and renames it into place, so parallel tests see it whole.
bool MakeWithFfmpeg(const std::string& path, const std::string& args) {
  // For av.mp4 and process 41 this gives av.mp4.part41.mp4. The process number keeps parallel
  // makers apart, and the extension is repeated because ffmpeg chooses the output format by it.
  // Staying in the same folder keeps the rename within one file system.
  const std::string aside = path + ".part" + std::to_string(::getpid()) + fs::path(path).extension().string();
  // A failed run returns before the rename, so a half-written clip does not appear under the final
  // name.
  if (testsupport::Run("ffmpeg -nostdin -v error -y " + args + " '" + aside + "' 2>&1") != 0) return false;
  std::error_code error;
  // The overload with an error code turns a failed rename into a false result instead of an
  // exception.
  fs::rename(aside, path, error);
  return !error;
}

}  // namespace

::testing::AssertionResult ClipdecSoundMatchesTool(const std::string& clip, const std::string& extension,
                                                   const std::string& tool) {
  // Both programs decode the same copied file into this folder, and the first step that fails
  // decides the message.
  const std::string dir = testsupport::FixtureDir("clipdec-" + tool);
  const std::string bin = std::string(CLIPSMITH_BINARY_DIR) + "/bin/";
  const std::string file = dir + "/in" + extension;
  if (testsupport::Run("cp '" + clip + "' '" + file + "'") != 0) return ::testing::AssertionFailure() << "cannot copy";
  if (testsupport::Run("'" + bin + "clipdec' '" + file + "' --audio '" + dir + "/a.pcm' >/dev/null") != 0)
    return ::testing::AssertionFailure() << "clipdec failed on " << clip;
  if (testsupport::Run("'" + bin + tool + "' '" + file + "' '" + dir + "/b.pcm' >/dev/null") != 0)
    return ::testing::AssertionFailure() << tool << " failed on " << clip;
  const std::vector<uint8_t> a = testsupport::ReadFile(dir + "/a.pcm"), b = testsupport::ReadFile(dir + "/b.pcm");
  // Has to come before the comparison: two empty outputs would be equal and pass.
  if (b.empty()) return ::testing::AssertionFailure() << tool << " gave no sound";
  // The bytes must match exactly. Equal sizes in this message mean that the contents differ.
  if (a != b) return ::testing::AssertionFailure() << "clipdec gave " << a.size() << " bytes, " << tool << " " << b.size();
  return ::testing::AssertionSuccess();
}

bool HaveFfmpeg() {
  // The static makes the shell probe run once per process. Both programs are required, since the
  // picture count needs ffprobe.
  static const bool have = testsupport::Run("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
  return have;
}

std::string Clip(const std::string& name) {
  // Asked before the cache, so without ffmpeg even a clip made earlier is reported as missing and
  // the tests skip alike.
  if (!HaveFfmpeg()) return "";
  const std::string path = CacheFolder() + "/" + name;
  if (Made(path)) return path;
  // Not in the recipe table because ffmpeg does not encode it here. The second look at the file
  // rejects an encoder run that left nothing behind.
  if (name == "amr.amr") return MakeAmrFile(path) && Made(path) ? path : "";
  if (name == "h263amr.3gp") {
    // The sound track comes from another clip, made first by this nested call. It is copied, not
    // encoded again, so both files carry the same AMR frames.
    const std::string amr = Clip("amr.amr");
    if (amr.empty()) return "";
    return MakeWithFfmpeg(path, "-f lavfi -i testsrc=size=176x144:rate=15 -i '" + amr +
                                    "' -t 2 -c:v h263 -g 10 -c:a copy -shortest")
               ? path
               : "";
  }
  for (const Recipe& r : kRecipes)
    if (name == r.name) return MakeWithFfmpeg(path, r.args) ? path : "";
  // A misspelt name is a test failure, not just an empty path, because callers take an empty path
  // as a reason to skip.
  ADD_FAILURE() << "no recipe for " << name;
  return "";
}

std::vector<uint8_t> FfmpegPictures(const std::string& clip, const std::string& extra) {
  const std::string out = testsupport::FixtureDir("player-ff") + "/pictures.yuv";
  // The extra arguments stand before -i, so ffmpeg applies them to the input; a -ss there seeks in
  // the clip. The output is bare pictures without headers, 38016 bytes each at 176x144.
  if (testsupport::Run("ffmpeg -nostdin -v error -y " + extra + " -i '" + clip +
                       "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + out + "' 2>&1") != 0)
    return {};
  return testsupport::ReadFile(out);
}

std::vector<int16_t> FfmpegSound(const std::string& clip) {
  const std::string out = testsupport::FixtureDir("player-ff") + "/sound.pcm";
  // No rate or channel count is requested, so the samples keep those of the clip, with channels
  // interleaved.
  if (testsupport::Run("ffmpeg -nostdin -v error -y -i '" + clip + "' -map 0:a -f s16le '" + out + "' 2>&1") != 0)
    return {};
  const std::vector<uint8_t> bytes = testsupport::ReadFile(out);
  std::vector<int16_t> pcm(bytes.size() / 2);
  // Joins little-endian pairs: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1. An odd last
  // byte was already dropped by the halved size.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return pcm;
}

int FfprobePictureCount(const std::string& clip) {
  std::string out;
  // With -count_frames ffprobe decodes the stream and counts, instead of relying on a number
  // stored in the container.
  if (testsupport::Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                       "-of csv=p=0 '" + clip + "'",
                       &out) != 0)
    return -1;
  return std::atoi(out.c_str());
}

std::vector<double> PicturePsnrs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pictureBytes) {
  std::vector<double> out;
  // A zero picture size would keep the loop below from advancing. Callers should check that the
  // result is not empty before looping over it, or a size mismatch goes unnoticed.
  if (a.size() != b.size() || !pictureBytes) return out;
  for (size_t at = 0; at + pictureBytes <= a.size(); at += pictureBytes)
    out.push_back(testsupport::Psnr(a.data() + at, b.data() + at, pictureBytes));
  return out;
}

double SnrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += double(b[i]) * b[i];
    // The difference is taken in double because its square can pass the int range: 65535 squared
    // is over four thousand million.
    noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  // Identical runs give 200 instead of a division by zero. So do two empty ones, which is why
  // lengths need a check of their own. A reference sample of 100 decoded as 90 gives 10 *
  // log10(10000 / 100), or 20 dB.
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

Pictures ReadPictures(MediaSource* source, uint32_t max) {
  Pictures p;
  VideoInfo info{};
  source->ops->GetVideoInfo(source, &info);
  // Sized from the stream's reported picture plus 64 spare bytes: 38016 + 64 at 176x144.
  std::vector<uint8_t> buffer(size_t{info.width} * info.height * 3 / 2 + 64);
  while (p.count() < max) {
    SourcePicture record{};
    uint32_t t = 0, d = 0;
    const uint32_t rc = source->ops->ReadVideoFrame(source, buffer.data(), uint32_t(buffer.size()), &record, &t, &d);
    // Not an end and not a picture, so the same read is simply repeated.
    if (rc == MOPS_TRY_AGAIN) continue;
    if (rc) {
      // Set only when the source stops the loop; reaching max leaves the result at 0.
      p.result = rc;
      break;
    }
    // Each side is rounded down to even because the chroma planes have half the size: 175x143 is
    // kept as 174x142, or 37062 bytes. The size comes from this read's record, not from the stream
    // info.
    p.bytes.insert(p.bytes.end(), buffer.begin(), buffer.begin() + (record.width & ~1u) * (record.height & ~1u) * 3 / 2);
    p.times.push_back(t);
    p.durations.push_back(d);
  }
  return p;
}

Sound ReadSound(MediaSource* source, uint32_t capacity) {
  Sound s;
  std::vector<uint8_t> buffer(capacity);
  for (;;) {
    uint32_t bytes = 0, t = 0, d = 0;
    const uint32_t rc = source->ops->ReadAudioFrame(source, buffer.data(), capacity, &bytes, &t, &d);
    // Unlike the picture reader, this one has no retry: the first nonzero result ends it and is
    // kept.
    if (rc) {
      s.result = rc;
      break;
    }
    // Stopping at i + 1 < bytes leaves out an odd last byte: 5 bytes give two samples.
    for (uint32_t i = 0; i + 1 < bytes; i += 2) s.pcm.push_back(int16_t(buffer[i] | buffer[i + 1] << 8));
    // One entry per read, not per sample.
    s.times.push_back(t);
    s.durations.push_back(d);
  }
  return s;
}

void SourceTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "mops-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so the string must be writable and root_
  // can be set only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  winapi::test::SetDeviceRoot(root_);
  ASSERT_EQ(CompFactory::Init(), 0u);
}

void SourceTest::TearDown() {
  // Sources go back while the factory still exists; its release follows below.
  for (MediaSource* s : sources_) CompFactory::ReleaseComponent(kMops, kMops, s);
  sources_.clear();
  CompFactory::Release();
  // Faults planted by a test must not reach the next one.
  winapi::test::ClearFaults();
  std::error_code ignored;
  // Removes the links but not the files they point to, so the cached clips survive.
  fs::remove_all(root_, ignored);
}

MediaSource* SourceTest::NewSource() {
  MediaSource* s = nullptr;
  EXPECT_EQ(CompFactory::Create(kMops, kMops, &s), 0u);
  // The fixture owns the source from here on. A test that released it as well would have it
  // released twice.
  if (s) sources_.push_back(s);
  return s;
}

std::u16string SourceTest::Link(const std::string& host, const std::string& name) {
  std::error_code error;
  // The target is made absolute because a relative one would be resolved from the device root. A
  // name can be linked once per test; a second link of the same name fails.
  fs::create_symlink(fs::absolute(host), fs::path(root_) / name, error);
  EXPECT_FALSE(error) << error.message();
  // Widens character by character, so names must be plain ASCII: a.mp4 becomes \a.mp4.
  return u"\\" + std::u16string(name.begin(), name.end());
}

uint32_t SourceTest::OpenAs(MediaSource* source, const std::string& clip, const std::string& name) {
  const std::u16string path = Link(clip, name);
  // The result is handed back unchecked, so a test can expect a refusal too.
  return source->ops->Open(source, path.c_str());
}

void SplitterTest::TearDown() {
  // The splitter must go before the base teardown releases the factory.
  if (s_) CompFactory::ReleaseComponent(MakeTypeCode("splt"), subType_, s_);
  s_ = nullptr;
  SourceTest::TearDown();
}

Splitter* SplitterTest::Open(const std::string& clip) {
  // Meant for one call per test: s_ holds a single splitter, and the fixed link name would collide
  // the second time.
  EXPECT_EQ(CompFactory::Create(MakeTypeCode("splt"), subType_, &s_), 0u);
  if (!s_) return nullptr;
  const std::u16string path = Link(clip, "clip" + extension_);
  EXPECT_EQ(s_->ops->Open(s_, reinterpret_cast<const WCHAR*>(path.c_str())), 0u);
  return s_;
}

}  // namespace cliptest
