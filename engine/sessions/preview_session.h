// The output object behind IID_OUTPUT: it saves the storyboard (or a clip) it was derived
// from as a movie. It holds the render session that writes the file and the render driver that
// runs it in slices on the message loop, and passes the render's events to the user
// interface's callback, whose answer may stop (0x801F6) or cancel (0x801F7) the save.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/engine_object.h"
#include "engine/render_session.h"

class PreviewSession : public OutputImpl {
 public:
  explicit PreviewSession(EngineSession* context) : context_(context) {}

  // Form 4: a group item holding the laid-out clip list. Forms 1 and 2 (a clip session's
  // file) are taken, the clip list following through TakeClipList. 0x80005 for other forms.
  MRESULT SetSource(const void* source, uint32_t form) override;
  // The output file and the save request {audio, video, file format numbers, fourth word,
  // size limit in bytes (0: none)}. 0x80002 for formats the engine does not write or an
  // output size it refuses.
  MRESULT ApplyOutput(const WCHAR* path, const OutputRequest& request) override;
  MRESULT SetCallback(OutputCallback callback, void* context) override;
  // Prepares the render (its failure) and runs the first slice `period` ms later.
  MRESULT StartRender(uint32_t period) override;
  // Mode 1 stops (the file is finished), 2 cancels (the file is deleted); 0x80001 while the
  // render does not wait for it.
  MRESULT StopRender(uint32_t mode) override;
  MRESULT TakeProducerRecord(const ProducerRecord& record, uint32_t audioBitRate) override;
  MRESULT TakeClipList(ClipItem* group) override { return SetSource(group, kSourceGroup); }
  // Operation 5 (output slot 9): kOutputInfoWords words of the output records (the storyboard's
  // fifteen, the save request's five, then the render's position in ms), followed by the render
  // driver's state (0 before the save starts; 1 started, 2 in a slice, 3 between slices, 4
  // finished).
  MRESULT CopyInfo(void* out, uintptr_t) override;

  RenderSession* Render() { return render_; }

 protected:
  ~PreviewSession() override;

 private:
  static MRESULT OnRender(const uint32_t* record, void* user);

  EngineSession* context_;
  MediaObject* media_ = nullptr;
  RenderSession* render_ = nullptr;
  RenderDriver* driver_ = nullptr;
  OutputCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;
  ProducerRecord producer_{};
  OutputRequest request_{};
  uint32_t audioBitRate_ = 0;
};

constexpr uint32_t kOutputInfoWords = 32;
constexpr uint32_t kOutputStateWord = kOutputInfoWords;

// The maker behind IID_OUTPUT in the object factory.
EngineObject* NewPreviewSession(EngineSession* context, ObjectFactory* owner);
