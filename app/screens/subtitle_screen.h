// The subtitle tool: the user marks where a text starts, types it over the frame there, and
// marks where it ends. The text goes into the engine as a picture over that span; an item
// carries one subtitle, so a new one replaces the last.
#pragma once

#include <cstdint>
#include <vector>

#include "app/screens/video_tool.h"
#include "engine/clips/clip_item.h"
#include "framework/draw_util.h"

class CPictureBufferList;
class UIPack;

// What the text entry is given: the frame under the position (24-bit rows padded to 4 bytes)
// and the style it starts with (null: its own defaults).
struct SubtitleTextRequest {
  HWND owner;
  UIPack* archive;
  const uint8_t* frame;
  int width, height;
  const TextItem* style;
};
// What it gives back on OK: the style (its rectangle is the text's place on the frame) and the
// text as 16-bit pixels of `width` x `height`, rows of width x 2 bytes.
struct SubtitleTextResult {
  TextItem style{};
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
};

// The picture of a subtitle as the engine draws it, and its pixels: both live in the
// application's picture list, because the engine keeps the record after this screen is gone.
ClipPictureRecord* NewSubtitlePicture(CPictureBufferList* pictures, int width, int height);
// Frees a picture NewSubtitlePicture made; nothing for null or for one the list lacks.
void FreeSubtitlePicture(CPictureBufferList* pictures, const void* picture);
// The record that puts a kept subtitle back into the engine.
EffectDescription DescribeSubtitle(const EffectEntry& entry);

class CSubtitleScreen : public CVideoToolScreen {
 public:
  // A subtitle shorter than this is refused, and so is a start this close to the end.
  static constexpr uint32_t kMinimumSpan = 500;

  CSubtitleScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone);
  ~CSubtitleScreen() override;

  MRESULT Create() override;
  MRESULT Leave() override { return 0; }

  // Button 250: the start at the position, then the text.
  void MarkStart();
  // Button 251 (and the end of play while the end is awaited): false when the end is too
  // close to the start, so that the mark stays open.
  bool MarkEnd();
  // Menu Remove: the item's subtitle goes.
  void Remove();

  const TextItem& style() const { return style_; }

 protected:
  void UpdateMenus() override;
  bool FinishMark() override;
  bool OnToolCommand(UINT command) override;
  bool OnToolControl(DWORD control) override;
  void OnMarkers(WORD event) override;
  void OnPlayEnd() override;
  bool PrepareLeave(uint32_t next_screen) override;

 private:
  // The item's last subtitle as this visit found or made it.
  void ReadExisting();
  // Asks for the text over the frame at the position; false on Cancel. The item's subtitle is
  // taken away for the frame; `taken` says whether it was.
  bool EnterText(SubtitleTextResult* result, bool* taken);
  bool PictureSize(int* width, int* height);
  // Replaces the item's last subtitle by `record`; false (and message 253) on failure.
  bool WriteSubtitle(const EffectDescription& record);
  // Puts back the subtitle taken away for the frame.
  void PutBack();
  // A picture the item no longer holds, unless the window keeps it to restore: freed once the
  // player is closed, because its thread may be reading the picture right now.
  void DropPicture(const void* picture);
  void FreeDroppedPictures();
  void ShowMarkButtons();
  void Warn(UINT text_id);
  CPictureBufferList* pictures() const;

  TextItem style_{};
  // The record of the item's subtitle while this screen edits it.
  EffectDescription kept_{};
  bool have_kept_ = false;
  bool existing_ = false;
  std::vector<const void*> dropped_;
};

namespace app::test {
// Replaces the text input dialog (which a test cannot type into) and returns what it replaced;
// null restores the dialog. The function answers false for Cancel.
using SubtitleTextEntry = bool (*)(const SubtitleTextRequest& request, SubtitleTextResult* result);
SubtitleTextEntry SetSubtitleTextEntry(SubtitleTextEntry entry);
}  // namespace app::test

// The style a new subtitle starts with: the one last confirmed in this run (empty text: none).
TextItem& DefaultSubtitleStyle();
