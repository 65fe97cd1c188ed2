/*
 * Keeps an in-memory track list, a table of sound lengths and a canned browser answer, and hooks
 * them into the engine doubles for each test. SetUp swaps the engine link, so that an editor made
 * later goes through MakeEditor, which points its track slots at the functions here. Those
 * functions and the fixture's accessors work on one shared EngineState, so a test can prepare
 * input and read back what the screen wrote. SetUp must install the hooks before the base class
 * starts, and TearDown removes them after it stops.
 */
#include "app/screens/tests/audio_dubbing_fixture.h"

#include <algorithm>

#include "app/screens/audio_dubbing_screen.h"
#include "app/shell/engine_facade.h"
#include "app/shell/engine_slots.h"

namespace dubtest {

namespace {

using namespace facade_slots;

// Shared by two failures: a sound that does not probe, and one that probes but is turned down when
// added.
constexpr MRESULT kRefused = 0x80002;

struct EngineState {
  std::vector<Track> tracks;
  std::map<std::u16string, uint32_t> lengths;
  std::set<std::u16string> refused;
  std::u16string choice;
  int runs = 0;
  // Only the address is kept, so a test can check that the browser got the very list it expects.
  const FolderList* roots = nullptr;
  uint32_t card_roots = 0;
};

EngineState& State() {
  static EngineState state;
  return state;
}

// The doubles' own editor maker, saved in SetUp because MakeEditor still needs it to build the
// object.
CompCreateFn g_make_editor = nullptr;

void Log(const std::string& call) {
  engine_doubles::S().calls.push_back(call);
}

// Valid indexes run from 0 to size - 1, so -1 fails, and so does every index on an empty list.
bool InRange(int32_t index) {
  return index >= 0 && size_t(index) < State().tracks.size();
}

Track FromRecord(const TextDescription& record) {
  return Track{record.text ? std::u16string(record.text) : std::u16string(), record.start,
               record.end, record.kind, record.value};
}

MRESULT CountTracks(Ei*, Item*, uint32_t* count) {
  Log("editor.90");
  if (!count) return 0x80003;
  *count = uint32_t(State().tracks.size());
  return 0;
}

MRESULT AddTrack(Ei*, Item*, const TextDescription* record, int32_t* index) {
  // Logged ahead of the checks, so rejected calls show up in the record too.
  Log("editor.91");
  if (!record || !record->text || !index) return 0x80003;
  // Only adding consults the refused names; SetTrack does not.
  if (State().refused.count(record->text)) return kRefused;
  State().tracks.push_back(FromRecord(*record));
  *index = int32_t(State().tracks.size() - 1);
  return 0;
}

MRESULT SetTrack(Ei*, Item*, int32_t index, const TextDescription* record) {
  Log("editor.92(" + std::to_string(index) + ")");
  if (!record || !record->text) return 0x80003;
  if (!InRange(index)) return 0x80001;
  State().tracks[size_t(index)] = FromRecord(*record);
  return 0;
}

// As the engine: the name is copied into the caller's buffer, which must be given.
MRESULT GetTrack(Ei*, Item*, int32_t index, TextDescription* record) {
  Log("editor.93(" + std::to_string(index) + ")");
  if (!record || !record->text) return 0x80003;
  if (!InRange(index)) return 0x80001;
  const Track& track = State().tracks[size_t(index)];
  auto* name = const_cast<WCHAR*>(record->text);
  // Copies the characters alone, hence the terminator written after it.
  std::copy(track.name.begin(), track.name.end(), name);
  name[track.name.size()] = 0;
  *record = TextDescription{name, track.start, track.end, track.word3, track.kind};
  return 0;
}

MRESULT RemoveTrack(Ei*, Item*, int32_t index) {
  Log("editor.94(" + std::to_string(index) + ")");
  if (!InRange(index)) return 0x80001;
  // Later tracks move down by one: after removing index 0, the former track 1 answers to 0.
  State().tracks.erase(State().tracks.begin() + index);
  return 0;
}

// The doubles' editor with the track list behind its track slots.
MRESULT MakeEditor(CompManager* manager, void** out) {
  // Any nonzero result is passed on before the editor's table is touched.
  if (MRESULT result = g_make_editor(manager, out)) return result;
  EngineSlot* table = static_cast<Ei*>(*out)->table;
  table[kTrackCount] = reinterpret_cast<EngineSlot>(CountTracks);
  table[kAddTrack] = reinterpret_cast<EngineSlot>(AddTrack);
  table[kSetTrack] = reinterpret_cast<EngineSlot>(SetTrack);
  table[kGetTrack] = reinterpret_cast<EngineSlot>(GetTrack);
  table[kRemoveTrack] = reinterpret_cast<EngineSlot>(RemoveTrack);
  return 0;
}

MRESULT SoundInfo(const WCHAR* name, EngineClipInfo* info) {
  Log("clipinfo");
  auto found = name ? State().lengths.find(name) : State().lengths.end();
  if (found == State().lengths.end()) return kRefused;
  *info = EngineClipInfo{};
  info->durationMs = found->second;
  return 0;
}

INT_PTR Browse(HWND, UIPack*, const FolderList* roots, WCHAR* output, uint32_t card_roots) {
  EngineState& state = State();
  ++state.runs;
  state.roots = roots;
  state.card_roots = card_roots;
  if (state.choice.empty()) return 2;
  // The extra 1 takes the terminating null along.
  std::copy(state.choice.c_str(), state.choice.c_str() + state.choice.size() + 1, output);
  return 1;
}

}  // namespace

void DubbingTest::SetUp() {
  State() = EngineState{};
  // The doubles' link is in place: the window's engine makes its editor through this one.
  EngineLink link = app::test::SetEngineLink(EngineLink{});
  doubles_link_ = link;
  // Must be read before the next line overwrites it, or MakeEditor would call itself.
  g_make_editor = link.createEditor;
  link.createEditor = MakeEditor;
  link.clipInfo = SoundInfo;
  app::test::SetEngineLink(link);
  app::test::SetAudioDubbingBrowser(Browse);
  DoublesTest::SetUp();
}

void DubbingTest::TearDown() {
  DoublesTest::TearDown();
  app::test::SetAudioDubbingBrowser(nullptr);
  app::test::SetEngineLink(doubles_link_);
}

std::vector<Track>& DubbingTest::Tracks() {
  return State().tracks;
}
std::map<std::u16string, uint32_t>& DubbingTest::SoundLengths() {
  return State().lengths;
}
std::set<std::u16string>& DubbingTest::RefusedSounds() {
  return State().refused;
}
std::u16string& DubbingTest::BrowserChoice() {
  return State().choice;
}
int& DubbingTest::BrowserRuns() {
  return State().runs;
}
const FolderList*& DubbingTest::BrowserRoots() {
  return State().roots;
}
uint32_t& DubbingTest::BrowserCardRoots() {
  return State().card_roots;
}

}  // namespace dubtest
