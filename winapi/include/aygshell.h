// The phone shell library: soft-key bars, the tray's Done button, the input panel, special
// folders, and the numbered entries the program calls by ordinal.
#pragma once

#include "windef.h"

// ---- Soft-key bars ----
#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDESIPBUTTON 0x0004
#define SHCMBF_HMENU 0x0010  // nToolBarId names a menu resource of hInstRes

#define SHCMBM_GETSUBMENU 0x0591  // lParam: a key's command; its pop-up, else the first one
#define SHCMBM_GETMENU 0x0592

// cbSize must be sizeof(SHMENUBARINFO).
typedef struct tagSHMENUBARINFO {
  DWORD cbSize;
  HWND hwndParent;
  DWORD dwFlags;
  UINT nToolBarId;
  HINSTANCE hInstRes;
  int nBmpId;
  int cBmpImages;
  HWND hwndMB;  // out: the bar
  DWORD clrBk;  // a COLORREF
} SHMENUBARINFO, *PSHMENUBARINFO;

// ---- Dialog initialisation (ordinal 56) ----
#define SHIDIM_FLAGS 0x0001
#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008

typedef struct tagSHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;  // pointer-sized
  DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;

// ---- The input panel ----
#define SPI_SETSIPINFO 224
#define SPI_GETSIPINFO 225
#define SIPF_ON 0x0001

typedef struct tagSIPINFO {
  DWORD cbSize;
  DWORD fdwFlags;
  RECT rcVisibleDesktop;
  RECT rcSipRect;
  DWORD dwImDataSize;
  void* pvImData;
} SIPINFO, *PSIPINFO;

// ---- Activation: the record a window keeps for the shell's activate and setting-change
// handling. cbSize must be sizeof(SHACTIVATEINFO). ----
typedef struct tagSHACTIVATEINFO {
  DWORD cbSize;
  HWND hwndLastFocus;
  DWORD flags;  // input-panel state the shell keeps across activations
} SHACTIVATEINFO, *PSHACTIVATEINFO;

// ---- Special folders ----
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_MYPICTURES 0x0027

#ifdef __cplusplus
extern "C" {
#endif

BOOL SHCreateMenuBar(SHMENUBARINFO* info);
BOOL SHInitDialog(PSHINITDLGINFO info);
BOOL SHSipInfo(UINT action, UINT param, void* info, UINT ini_flags);
BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create);

// Recorded in the shell's call log; the controls they register are all present already.
BOOL SHInitExtraControls(void);
// Recorded in the shell's call log; FALSE when the record's size is wrong.
BOOL SHHandleWMActivate(HWND window, WPARAM wparam, LPARAM lparam, SHACTIVATEINFO* info,
                        DWORD flags);
BOOL SHHandleWMSettingChange(HWND window, WPARAM wparam, LPARAM lparam, SHACTIVATEINFO* info);

// Entries the program calls by number; each is recorded in the shell's call log.
BOOL SHOrdinal9(void);  // at start-up
// A settings page's sheet window and the value 4 (its look as a sheet of pages).
BOOL SHOrdinal69(HWND window, DWORD flags);
// The About box and the value 2.
BOOL SHOrdinal65(HWND window, DWORD value);
// The list scroll request: a three-word record, then two words.
BOOL SHOrdinal113(HWND window, const DWORD* record, DWORD count, DWORD limit);
// After the input panel went down: the window and 0, then 1.
BOOL SHOrdinal426(HWND window, DWORD step);

#ifdef __cplusplus
}
#endif
