// The device's DirectDraw interface as the display back end calls it: the library's factory
// entry, the object and surface interfaces (in the library's slot order), and the surface,
// capability and overlay-effect records. Records holding addresses are pointer-sized: callers
// fill dwSize with sizeof.
#pragma once

#include <windows.h>

#include "guiddef.h"

// Results.
#define DD_OK 0
#define DDERR_GENERIC ((HRESULT)0x80004005)
#define DDERR_INVALIDPARAMS ((HRESULT)0x80070057)
#define DDERR_NOINTERFACE ((HRESULT)0x80004002)
#define DDERR_SURFACELOST ((HRESULT)0x887601C2)
#define DDERR_WASSTILLDRAWING ((HRESULT)0x8876021C)
#define DDERR_UNSUPPORTED ((HRESULT)0x80004001)
#define DDERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017C)

// Which fields of a surface description are filled in.
#define DDSD_CAPS 0x1
#define DDSD_HEIGHT 0x2
#define DDSD_WIDTH 0x4
#define DDSD_PITCH 0x8
#define DDSD_BACKBUFFERCOUNT 0x20
#define DDSD_LPSURFACE 0x800
#define DDSD_PIXELFORMAT 0x1000

// Surface capabilities.
#define DDSCAPS_BACKBUFFER 0x4
#define DDSCAPS_FLIP 0x10
#define DDSCAPS_PRIMARYSURFACE 0x40
#define DDSCAPS_OFFSCREENPLAIN 0x100
#define DDSCAPS_OVERLAY_CHAIN (DDSCAPS_OFFSCREENPLAIN | DDSCAPS_FLIP | DDSCAPS_BACKBUFFER)

// Pixel format flags.
#define DDPF_FOURCC 0x4
#define DDPF_RGB 0x40

// Capability flags word.
#define DDCAPS_COLORKEY_BIT 9          // destination colour keys on overlays
#define DDCAPS_NOTHARDWARE_BIT 31      // set by an emulating driver

// Lock and overlay flags.
#define DDLOCK_WAITNOTBUSY 0x1
#define DDOVER_HIDE 0x20
#define DDOVER_KEYDEST 0x80
#define DDOVER_SHOW 0x400
#define DDOVER_KEYDESTOVERRIDE 0x8000

#define MAKEFOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

struct DDPIXELFORMAT {  // 32 bytes
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};

struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

struct DDSCAPS {
  DWORD dwCaps;
};

struct DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;   // bytes from a row to the next; negative for rows stored upwards
  LONG lXPitch;  // bytes from a pixel to the next
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  void* lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
  DWORD dwSurfaceSize;
};

struct DDCAPS {
  DWORD dwSize;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwVidMemStride;
  DDSCAPS ddsCaps;
  DWORD dwNumFourCCCodes;
  DWORD dwPalCaps;
  DWORD dwBltCaps;
  DWORD dwCKeyCaps;
  DWORD dwAlphaCaps;
  DWORD dwOverlayCaps;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwMinOverlayStretch;
  DWORD dwMaxOverlayStretch;
  DWORD dwMiscCaps;
  DWORD dwCaps;  // the capability flags word
  DWORD dwReserved[7];
};

struct DDOVERLAYFX {  // 28 bytes
  DWORD dwSize;
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
};

struct IDirectDrawSurface {
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT Blt(RECT* destination, IDirectDrawSurface* source, RECT* sourceRect,
                      DWORD flags, void* effects) = 0;
  virtual HRESULT GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface** out) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC* description) = 0;
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* description, DWORD flags, HANDLE event) = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT Unlock(RECT* rect) = 0;
  virtual HRESULT UpdateOverlay(RECT* sourceRect, IDirectDrawSurface* destination,
                                RECT* destinationRect, DWORD flags, DDOVERLAYFX* effects) = 0;

 protected:
  ~IDirectDrawSurface() = default;
};

struct IDirectDraw {
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC* description, IDirectDrawSurface** out,
                                void* outer) = 0;
  virtual HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC* description) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;

 protected:
  ~IDirectDraw() = default;
};

// The interface the back end asks the created object for.
inline constexpr GUID IID_IDirectDraw = {
    0x9C59509A, 0x39BD, 0x11D1, {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};

// "DirectDrawCreate" in "DDRAW.DLL".
typedef HRESULT (*DirectDrawCreateProc)(GUID* driver, IDirectDraw** out, void* outer);
