// The narration recorder: sound from the microphone, 16-bit mono at 8000 Hz, encoded into a
// file through the media writer component. The capture hands over each filled buffer on the
// device's thread, which writes it and tells the caller whether the volume is nearly full.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/capture.h"

class CEngineFacade;
struct MediaWriter;

// Told after each block written, on the capture's thread: 1 when the output's volume is nearly
// full (the recording goes on until the caller stops it), else 0.
typedef void (*NarrationCallback)(uint32_t storage_low, void* cookie);

// The container code of a file name's extension ("3gp " for ".3GP"); 16390 when it names none.
uint32_t GetFileTypeByExt(const WCHAR* name);
// The codec of a narration type: 2 "amrn", 3 "qcp ", 4 "aac ", 5 "evrc", 6 "mp3 ", else "aac ".
uint32_t GetAudioCodec(uint32_t narration_type);
// The capture's one-bit code of a sample rate (1 for an unknown rate).
uint32_t GetSampleRateFlag(uint32_t rate);
// 1 when the volume of the file is below 1000000 bytes free, else 0 (also for no name).
int IsStorageLow(const WCHAR* name);

class CMediaProcessor {
 public:
  // The facade is kept for the caller; the recorder does not call it.
  CMediaProcessor(CEngineFacade* facade, const WCHAR* output, uint32_t narration_type,
                  NarrationCallback callback, void* cookie);
  virtual ~CMediaProcessor();
  CMediaProcessor(const CMediaProcessor&) = delete;
  CMediaProcessor& operator=(const CMediaProcessor&) = delete;

  // Starts recording into a fresh output file: 1, or 0 with no file left behind.
  BOOL Open();
  // Captured sound is dropped until Resume.
  void Pause();
  void Resume();
  // Ends the recording and finishes the file: 1.
  BOOL Close();

  bool paused() const { return paused_.load(); }
  const WCHAR* output() const { return output_; }
  CEngineFacade* facade() const { return facade_; }

 private:
  static void OnCapture(void* data, uint32_t* bytes, uint32_t event, void* user);
  uint32_t Write(const uint8_t* data, uint32_t bytes);
  bool StartCapture();
  void StopCapture();
  void ReleaseWriter();

  CAudioCapture* capture_ = nullptr;
  CEngineFacade* facade_;
  MediaWriter* writer_ = nullptr;
  bool factory_entered_ = false;
  WCHAR output_[MAX_PATH] = {};
  uint32_t narration_type_;
  NarrationCallback callback_;
  void* cookie_;
  std::atomic<bool> paused_{false};
};
