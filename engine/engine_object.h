// The implementation objects behind the engine's interfaces: the playback object (IID_PLAYBACK),
// the clip session (IID_CLIP), the output object (IID_OUTPUT) and the storyboard (IID_EDITOR).
//
// Every one starts with the common engine-object header and is made and destroyed by the
// session's object factory (engine/object_factory.h). The classes below name what the engine
// itself asks of each kind when it derives one object from another (SessionDerive); the
// objects' own work lies in their classes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <new>
#include <utility>

#include "platform/basics.h"

struct EngineSession;
struct ObjectFactory;
struct MediaObject;  // a timeline of clip items
class ClipItem;      // one storyboard item: a group element holding a media object
class OutputImpl;

// Interface identifiers; each implementation object stores its own.
enum : uint32_t {
  IID_PLAYBACK = 0x91040200,
  IID_CLIP = 0x91080100,
  IID_OUTPUT = 0x91080200,
  IID_EDITOR = 0x91080300,
};

// The forms in which a source is handed to an object.
enum : uint32_t {
  kSourceFile = 1,         // wide file name
  kSourceHandle = 2,       // "mos://" handle text
  kSourceMedia = 3,        // MediaObject
  kSourceGroup = 4,        // ClipItem of kind 7 holding a media object
  kSourceClipSession = 5,  // ClipImpl
  kSourceStoryboard = 6,   // StoryboardImpl
};

// The output-parameter record (common slot 18): where and how video is shown. An object derived
// from another starts with a copy of it.
struct OutputParams {
  HWND window;
  uint32_t reserved0;
  RECT rect;
  uint32_t reserved[6];
  uint32_t rotation;
};

// The storyboard's output settings: fifteen words, the first three the output audio, video
// and file format numbers (engine/media_codes.h); the others are the storyboard's.
struct ProducerRecord {
  uint32_t audioFormat;
  uint32_t videoFormat;
  uint32_t fileFormat;
  uint32_t words[12];
};

class EngineObject {
 public:
  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;

  // Operation 0: finishes the object; bit 0 of the flags also gives its record back. The
  // record is the one NewEngineObject made, so the classes derive from one base each.
  virtual void Destroy(uint32_t flags);
  // Operation 5: copies the object's status or information record out (common slot 9). The
  // record's size is the kind's own; 0x80002 for a kind that has none.
  virtual MRESULT CopyInfo(void* out, uintptr_t arg);
  // Operation 6: opens the object on a source in one of the forms above.
  virtual MRESULT SetSource(const void* source, uint32_t form) = 0;

  // The common engine-object header. The object factory fills the first three.
  EngineSession* session = nullptr;
  ObjectFactory* factory = nullptr;
  uint32_t identifier = 0;
  uint32_t origin = 0;  // the identifier of the object this one was derived from, or 0
  OutputParams outputParams{};

 protected:
  EngineObject() = default;
  virtual ~EngineObject() = default;
};

class PlaybackImpl : public EngineObject {
 public:
  // The source it plays, as another object would open it (a file name or a handle).
  virtual MRESULT GetSource(const void** source, uint32_t* form) = 0;
  // Its status as the derivations read it: the position where playback ended (ms).
  virtual MRESULT GetEndPosition(uint32_t* position) = 0;
  // Marks it as the preview of the whole storyboard.
  virtual void SetWholeStoryboard() = 0;
  // Opens its player again on the source it now has, with the callback it was opened with.
  // 0x80002 in the base and before a first open.
  virtual MRESULT Reopen();
};

class ClipImpl : public EngineObject {
 public:
  virtual MRESULT GetSource(const void** source, uint32_t* form) = 0;
  // Computes the output values from the output object's information and applies them.
  virtual MRESULT ComputeOutput(OutputImpl* output) = 0;
  // Lowers the clip's end to the position when that is earlier.
  virtual MRESULT LowerEndTo(uint32_t position) = 0;
  // In/out form: 5 gives the clip itself; any other form becomes 3 and gives its clip list
  // (a media object the clip owns). 0x80005 for a clip that keeps none.
  virtual MRESULT GetClipList(uint32_t* form, const void** list);
};

// What the user interface asks of a save (common slot 13): audio, video and file format codes,
// a fourth word, and the file-size limit in bytes (0: none).
struct OutputRequest {
  uint32_t words[5];
};

// The output object's event callback: the render's notification record {event, position ms,
// total ms, value}, so that a save can show how far it got; its answer goes back to the render
// (0x801F6 stops, 0x801F7 cancels).
typedef MRESULT (*OutputCallback)(const uint32_t* record, void* context);
enum : uint32_t { kOutputEventWord, kOutputPositionWord, kOutputTotalWord, kOutputValueWord };

class OutputImpl : public EngineObject {
 public:
  // The output file (a wide path) and the request it is written under.
  virtual MRESULT ApplyOutput(const WCHAR* path, const OutputRequest& request) = 0;
  // Output slots 21 to 23.
  virtual MRESULT SetCallback(OutputCallback callback, void* context) = 0;
  virtual MRESULT StartRender(uint32_t period) = 0;
  virtual MRESULT StopRender(uint32_t mode) = 0;
  // Takes the storyboard's output settings and the bit rate of their audio format.
  virtual MRESULT TakeProducerRecord(const ProducerRecord& record, uint32_t audioBitRate) = 0;
  // A clip session's content as a clip list to save: a group item holding its media object
  // (one use is taken; the group stays the caller's). Objects that render nothing ignore it.
  virtual MRESULT TakeClipList(ClipItem* group) {
    (void)group;
    return 0;
  }
};

class StoryboardImpl : public EngineObject {
 public:
  // The item at the current index.
  virtual MRESULT GetCurrentItem(ClipItem** item) = 0;
  // The media object an item holds.
  virtual MRESULT GetItemMedia(ClipItem* item, MediaObject** media) = 0;
  // Readies one item for a preview of its own: its media notes the output width and height
  // the preview plays at, and the storyboard notes that one item is previewed.
  virtual MRESULT PreviewItem(ClipItem* item) = 0;
  // Prepares the output of the whole storyboard (preview or save).
  virtual MRESULT PrepareOutput() = 0;
  // The whole storyboard as one group element (form 4), as the output object opens it.
  virtual MRESULT GetMediaGroup(ClipItem** group) = 0;
  virtual MRESULT ReadProducerRecord(ProducerRecord* record) = 0;
  // Lowers the storyboard's end to the position when that is earlier.
  virtual MRESULT LowerEndTo(uint32_t position) = 0;
};

// Makes an engine object on the process heap (MMemAlloc), so that Destroy(1) can free it; null
// when memory runs out.
template <typename T, typename... Args>
T* NewEngineObject(Args&&... args) {
  void* record = MMemAlloc(nullptr, sizeof(T));
  return record ? new (record) T(std::forward<Args>(args)...) : nullptr;
}
