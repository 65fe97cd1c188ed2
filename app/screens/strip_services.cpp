// What the storyboard strip opens: the media picker, the sound and text dialogs, the settings
// sheets and the video edit window on a clip. The strip reaches them through its services so that tests can script them.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/screens/media_file_list.h"
#include "app/screens/media_picker.h"
#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen.h"
#include "app/screens/strip_sound.h"
#include "app/screens/text_input.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/main_wnd.h"
#include "app/shell/narration_dialog.h"
#include "app/shell/settings_sheets.h"
#include "framework/resourcelib.h"

namespace {

// The strip's picker kinds: 0 photos and clips, 1 photos.
bool PickForStrip(HWND owner, int kind, std::u16string* names, int* count) {
  CMainWnd* main = GetAppGlobals();
  if (!main || !names || !count) return false;
  std::vector<WCHAR> chosen;
  if (!PickMediaOver(main, owner, kind == 1 ? kFileKindPictures : kFileKindAll, true,
                     main->settings().browserDirs, nullptr, &chosen, count))
    return false;
  names->assign(chosen.begin(), chosen.end());
  return true;
}

// A text card: the text input dialog over a 320 x 240 card in the remembered style; on OK the
// card's 16-bit picture and the style the user chose.
bool EnterTextCard(HWND owner, TextClipStyle* style, uint8_t* picture) {
  constexpr int kWidth = 320, kHeight = 240;
  CMainWnd* main = GetAppGlobals();
  CResourceLib* library = CResourceLib::GetInstance();
  if (!main || !library || !style || !picture) return false;
  CTextInputDlg dialog(0, main->archive(), nullptr, kWidth, kHeight, 0);
  TextItem chosen{};
  chosen.colors[kTextSizeWord] = style->fontSize;
  chosen.colors[kTextStyleWord] = style->fontStyle;
  chosen.colors[kTextColorWord] = style->fontColor;
  chosen.colors[kTextBackgroundWord] = style->backgroundColor;
  dialog.SetInitialStyle(&chosen);
  if (dialog.DoModal(library->module(), CTextInputDlg::kTemplate, owner) != 1) return false;
  const uint8_t* card = dialog.output_picture();
  if (!card || dialog.output_width() != kWidth || dialog.output_height() != kHeight) return false;
  std::memcpy(picture, card, size_t(kWidth) * kHeight * 2);
  dialog.GetResult(&chosen);
  style->fontSize = chosen.colors[kTextSizeWord];
  style->fontStyle = chosen.colors[kTextStyleWord];
  style->fontColor = chosen.colors[kTextColorWord];
  style->backgroundColor = chosen.colors[kTextBackgroundWord];
  return true;
}

// The narration dialog, with mixing offered: the storyboard's sound mixes with the clips'.
bool PickStoryboardSound(HWND owner, StoryboardSound* sound, std::u16string* file) {
  if (!sound || !file || !CResourceLib::GetInstance()) return false;
  CNarrationDialog dialog(true);
  std::u16string name = *file;
  if (name.empty()) {
    const NarrationRecord fresh = NarrationFromSound(*sound, nullptr, 0);
    dialog.SetNarration(fresh.type, fresh.percent);
  } else {
    const NarrationRecord current = NarrationFromSound(*sound, name.data(), uint32_t(name.size()));
    dialog.SetMediaItem(&current);
  }
  if (dialog.Run(owner) != 1) return false;
  const NarrationRecord& answer = dialog.result();
  SoundFromNarration(answer, sound);
  file->assign(answer.name, answer.size / 2);
  return true;
}

CBaseWnd* OpenClipEditor(CStoryboardWnd* storyboard) {
  CMainWnd* main = storyboard ? storyboard->main_window() : nullptr;
  if (!main) return nullptr;
  auto* editor = new (std::nothrow) CVideoEditWnd(main, nullptr, storyboard->media_list(), 1);
  if (!editor) return nullptr;
  if (!editor->CreateWindowFor(storyboard->GetHwnd())) {
    delete editor;
    return nullptr;
  }
  return editor;
}

}  // namespace

StripServices DefaultStripServices() {
  StripServices services;
  services.pickMedia = PickForStrip;
  services.pickSound = PickStoryboardSound;
  services.enterText = EnterTextCard;
  services.outputOptions = [](HWND owner) { ShowOutputSettingsSheet(owner, nullptr, true); };
  services.uploadOptions = [](HWND owner) { ShowUploadSettingsSheet(owner, nullptr); };
  services.openClipEditor = OpenClipEditor;
  services.clipEditorModified = [](CBaseWnd* editor) {
    auto* video = dynamic_cast<CVideoEditWnd*>(editor);
    return video && video->IsModified();
  };
  return services;
}
