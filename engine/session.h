// The engine session: what all interface objects of one component manager share. It owns the
// engine's service objects (the object factory, the option store, the undo stack) and its
// worker, knows which storyboard, clip session, playback object and output object are current,
// hands out names for temporary files and deletes those files when it ends, and keeps the
// buffers that storyboard items hand to it.
#pragma once

#include <cstdint>

#include "engine/engine_object.h"
#include "engine/item_lock.h"
#include "engine/object_factory.h"
#include "engine/parameters.h"
#include "engine/undo_stack.h"
#include "platform/basics.h"
#include "platform/list.h"

// A buffer record that the session keeps for a storyboard item: five words copied from the
// caller (a picture record: its words may hold the picture's address).
struct SessionBuffer {
  uintptr_t words[5];
};

class PictureService;

// The session's worker: started with the session and stopped at its end. Media objects reach
// the picture decoding service through it.
struct EngineWorker {
  bool started = false;
  PictureService* pictures = nullptr;  // the image service; null until one is connected
  PictureService* ownPictures = nullptr;  // the service the session made for itself
  // Between the session's clip items and the previews that play them.
  ItemLock items;
};

struct EngineSession {
  ObjectFactory* factory = nullptr;
  EngineParameters* options = nullptr;  // the option store; option 0 is the key-0 record
  UndoStack* undo = nullptr;
  ClipImpl* currentClip = nullptr;
  PlaybackImpl* currentPlayback = nullptr;
  OutputImpl* currentOutput = nullptr;
  StoryboardImpl* currentStoryboard = nullptr;
  ClipItem* currentItem = nullptr;  // the item the current clip session was opened from
  CList tempFiles;                  // WCHAR* copies of the registered names
  CList buffers;                    // SessionBuffer*
  uint32_t tempCounter = 0;         // the last number used in a temporary name
  EngineWorker worker;
  uint32_t reserved = 0;
};

// Lays out a fresh session in raw memory of sizeof(EngineSession) bytes: all zero, lists empty,
// worker not started.
void SessionInit(EngineSession* session);
// Makes each missing service object (option store, object factory, undo stack of capacity 1)
// and starts the worker. 0x80065 when the worker cannot start or a service object is missing
// afterwards; the caller then tears the session down.
MRESULT SessionStart(EngineSession* session);
// Releases the implementation objects still alive, deletes every temporary file, frees every
// buffer record, stops the worker and destroys the service objects. The session can start
// again.
void SessionStop(EngineSession* session);
// SessionStop, then the worker and the lists are destroyed; the memory is the caller's again.
void SessionTeardown(EngineSession* session);

// The implementation object for an interface request. IID_OUTPUT is refused (0x80002: an
// output object only comes derived from a clip or a storyboard), and so is IID_CLIP while a
// clip session or a playback object is current. The object factory makes the object (0x80065
// when it makes none); a clip session becomes the current clip session, a storyboard the
// current storyboard.
MRESULT SessionCreateImpl(EngineSession* session, uint32_t identifier, EngineObject** out);
// Releases an implementation object. Releasing any of the four current objects releases all
// four (and forgets the current item).
void SessionReleaseImpl(EngineSession* session, EngineObject* object);
// Derives the object of the wanted identifier from an interface's implementation object, as
// the query slots do; `params` is an item (ClipItem*) or null. *out may be an object that
// exists already (the current storyboard or clip session) or null when nothing is made.
MRESULT SessionDerive(EngineSession* session, EngineObject* source, uint32_t wanted,
                      void* params, EngineObject** out);
// 1 when the object is the current storyboard or the current clip session.
int SessionIsCurrent(const EngineSession* session, const EngineObject* object);
// Clears whichever current pointer holds the object and releases it; null does nothing.
void SessionForget(EngineSession* session, EngineObject* object);

// A new name "tmp_TORVIK_Editor_<counter>_<random>.mp4" (lower-case hexadecimal) in the working
// folder (option 0), or the bare name without one; freed with MMemFree(nullptr, ...). Null
// when out of memory or when folder and name would not fit 256 characters.
WCHAR* MakeTempFileName(EngineSession* session);
// Keeps a copy of the path; the file is deleted when the session stops. 0x80003 for a null or
// empty path, 0x80065 out of memory.
MRESULT RegisterTempFile(EngineSession* session, const WCHAR* path);
// Deletes every registered file (a file already gone is fine) and forgets the names.
void DeleteTempFiles(EngineSession* session);

// Keeps a copy of the record and returns it in *out. 0x80003 for a null argument, 0x80065 out
// of memory.
MRESULT AddBuffer(EngineSession* session, const SessionBuffer* record, SessionBuffer** out);
// Frees a record AddBuffer returned. 0x80003 for null or a record not in the list.
MRESULT RemoveBuffer(EngineSession* session, SessionBuffer* record);
// Frees every buffer record.
void FreeBuffers(EngineSession* session);
