// The playback object behind IID_PLAYBACK: it plays one source (a clip file, a picture, or a
// storyboard or clip served through a "mos://" handle) through a "plyr" component, maps the
// player's reports into its own playback state and passes them to the interface's callback.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "engine/engine_object.h"
#include "engine/player_link.h"
#include "platform/handles.h"

// Playback states: the player's states as MapNineCodes gives them.
enum : uint32_t {
  kPlaybackNone = 0,
  kPlaybackReady = 1,
  kPlaybackPlaying = 2,
  kPlaybackPaused = 3,
  kPlaybackStopped = 4,
};

// What the interface's callback receives: the playback state, the position and, for a stop,
// the player's second value.
struct PlaybackEvent {
  uint32_t type;
  uint32_t value1;
  uint32_t value2;
};
typedef void (*PlaybackCallback)(const PlaybackEvent* event, void* context);

// The status record (operation 5 copies it out).
struct PlaybackStatus {
  uint32_t state;
  uint32_t position;     // ms
  uint32_t duration;     // ms, as the player read it when opened
  uint32_t stopValue;    // the second value of the last stop report
  uint32_t clipInfo[9];  // the player's clip information
  uint32_t videoPosition;  // of the source behind a "mos://" URL
  uint32_t audioPosition;
  uint32_t volume;  // the player's, 0 .. 100
};

// Commands of operation 3 that only a whole-storyboard preview answers.
enum : uint32_t {
  kCommandStepForward = 6,
  kCommandStepBack = 7,
};

class PlaybackObject : public PlaybackImpl {
 public:
  explicit PlaybackObject(EngineSession* context) : context_(context) {}

  // Operation 1: keeps the callback and context, closes a previous player and opens the
  // source in a "plyr" component (a still picture through a picture handle of its own). 0, or
  // 0x80002 when there is no source or the player cannot open it.
  MRESULT Open(PlaybackCallback callback, void* context);
  // Operation 3: commands 6 and 7 step a whole-storyboard preview's source clip by clip from
  // where the player stands and seek there; other commands go to the session's object factory
  // with the object.
  MRESULT Command(uint32_t command, uint32_t value);
  // Operation 4: just after a successful open a seek to 0, otherwise a display refresh.
  // 0x80002 without player or when it refuses.
  MRESULT Stop();
  // Operation 5: copies the status record, with the player's volume. 0x80003 for null.
  MRESULT CopyStatus(PlaybackStatus* status) const;
  MRESULT CopyInfo(void* out, uintptr_t) override {
    return CopyStatus(static_cast<PlaybackStatus*>(out));
  }
  // Operation 6: forms 1 (a file), 2 (the handle of a source made for this object, which it
  // then owns), 3 (a media object), 5 (a clip session) and 6 (a storyboard); a file is kept by
  // name, the others as a handle of a processor source that this object owns. 0x80002 for
  // other forms or a handle that names nothing; the conversion's code.
  MRESULT SetSource(const void* source, uint32_t form) override;
  // Operation 7.
  uint32_t GetState() const;
  // Operation 10: the player's display switch, inverted.
  MRESULT SetDisplayOff(uint32_t off);
  // Operation 11: where and how video is shown.
  MRESULT SetOutputParams(const OutputParams* params);

  // Shows one storyboard item in a running preview (state 1, 3 or 4, source a handle): a
  // finalised copy of the item's media goes to the source, and the player seeks back to where
  // it was (within the item). 0x80002 in another state, for another source or a handle that
  // names nothing; 0x80003 for an item without media; 0x80065.
  MRESULT ShowItem(ClipItem* item, uint32_t a, uint32_t b);

  // Derivations.
  MRESULT GetSource(const void** source, uint32_t* form) override;
  MRESULT GetEndPosition(uint32_t* position) override;
  void SetWholeStoryboard() override { wholeStoryboard_ = 1; }
  // Before a first open there is nothing to open again: 0.
  MRESULT Reopen() override { return opened_ ? Open(callback_, callbackContext_) : 0; }

  PlayerComponent* Player() const { return player_; }
  // The play-rate mode of playback slot 22 and the second value of slot 28.
  uint32_t playRateMode = 0;
  uint32_t playerSecondValue = 0;
  const WCHAR* Url() const { return url_; }
  uint32_t IsOpened() const { return opened_; }

 protected:
  ~PlaybackObject() override;

 private:
  static void OnPlayerStatus(const PlayerStatus* status, void* context);
  // Closes the player and lets go of the picture handle made for it.
  void ClosePlayer();
  MRESULT OpenPlayer(const WCHAR* url);

  EngineSession* context_;
  WCHAR* url_ = nullptr;
  uint32_t urlRelease_ = 0;  // MosHandleRelease's operation for url_
  PlayerComponent* player_ = nullptr;
  PlaybackCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;
  uint32_t displayOptions_[3] = {};  // player options 1, 4 and 5
  // The player reports on its own thread; the status is read on the caller's.
  mutable std::mutex statusLock_;
  PlaybackStatus status_{};
  uint32_t state_ = kPlaybackNone;
  WCHAR pictureHandle_[kHandleTextCapacity] = {};
  uint32_t opened_ = 0;
  uint32_t openSucceeded_ = 0;
  uint32_t wholeStoryboard_ = 0;
};

// The maker behind IID_PLAYBACK in the object factory.
EngineObject* NewPlaybackObject(EngineSession* context, ObjectFactory* owner);
