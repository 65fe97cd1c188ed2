// The frame grab tool: the frame under the player's position is saved as a picture in the
// frame grab folder. It marks no span and changes nothing in the edit.
#pragma once

#include "app/screens/video_tool.h"
#include "platform/wstring.h"

class CFrameGrabScreen : public CVideoToolScreen {
 public:
  // A grab is refused with less than this free on the picture's volume.
  static constexpr uint32_t kMinimumFreeBytes = 1000000;

  CFrameGrabScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone);

  MRESULT Create() override;
  MRESULT Leave() override { return 0; }

  // Saves the current frame; 1 when the picture was written, else 0 (the reason shown).
  int Grab();
  // The picture the last successful grab wrote.
  const WString& last_picture() const { return last_picture_; }

 protected:
  void UpdateMenus() override;
  void Labels(uint32_t* start, bool* start_shown, uint32_t* end, bool* end_shown) override;
  bool OnToolCommand(UINT command) override;
  bool OnToolControl(DWORD control) override;

 private:
  // The picture's size: the output resolution's, else the clip's own; false when none.
  bool PictureSize(uint32_t* width, uint32_t* height);
  // Renders the frame and writes it: 1 done, 0 when either fails, -1 without memory.
  int RenderAndSave(const WString& path, uint32_t width, uint32_t height);
  void ShowSaved(const WString& path);

  WString last_picture_;
};
