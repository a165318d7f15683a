// DirectDraw 7 of the stand-in: devices per monitor, surfaces in memory,
// blits with stretching and conversion to the screen's format, overlays
// behind a destination colour key, scripted scan lines and the faults of
// zqsim/ddraw.h. What reaches a primary surface through a clipper bound to
// a window is presented into that window's picture (zqsim/windows.h).

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "zqplatform/ddraw.h"
#include "zqsim/ddraw.h"
#include "zqsim/windows.h"

namespace {

// Keeps DirectDraw objects entirely in process memory and presents the result into window
// pictures. An entry point creates a Device for one monitor, the Device creates Surfaces, and Blt,
// Flip, Unlock and UpdateOverlay change pixels and then have the affected primary surface compose
// its window. One State, guarded by one recursive lock, holds the scripted capabilities, formats
// and faults, the records of calls, and the sets of live objects. The zqsim functions at the end
// write that state and read the records back. A Device copies the capabilities and the mode number
// when it is created, so the controls for those must be set up in the right order.
constexpr DWORD kRG15 = MAKEFOURCC('R', 'G', '1', '5'), kRG16 = MAKEFOURCC('R', 'G', '1', '6'),
                kRG24 = MAKEFOURCC('R', 'G', '2', '4'), kRG32 = MAKEFOURCC('R', 'G', '3', '2'),
                kARGB = MAKEFOURCC('A', 'R', 'G', 'B'), kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2'),
                kYUYV = MAKEFOURCC('Y', 'U', 'Y', 'V'), kYVYU = MAKEFOURCC('Y', 'V', 'Y', 'U'),
                kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y'), kVYUY = MAKEFOURCC('V', 'Y', 'U', 'Y'),
                kI420 = MAKEFOURCC('I', '4', '2', '0'), kIYUV = MAKEFOURCC('I', 'Y', 'U', 'V'),
                kYV12 = MAKEFOURCC('Y', 'V', '1', '2'), kNV12 = MAKEFOURCC('N', 'V', '1', '2');

// A 4:2:2 picture packs two pixels into four bytes, one shared U and V with two Y values. YUY2 and
// YUYV are two codes for the same byte order.
bool IsPacked422(DWORD f) { return f == kYUY2 || f == kYUYV || f == kYVYU || f == kUYVY || f == kVYUY; }
bool IsPlanar420(DWORD f) { return f == kI420 || f == kIYUV || f == kYV12 || f == kNV12; }
bool IsYUV(DWORD f) { return IsPacked422(f) || IsPlanar420(f); }
bool IsRGB(DWORD f) { return f == kRG15 || f == kRG16 || f == kRG24 || f == kRG32 || f == kARGB; }
// For the planar formats the answer is 1, which is the size of a luma sample only. The chroma
// planes are accounted for separately, wherever a buffer is sized or read.
int BytesPerPixel(DWORD f) {
  if (f == kRG32 || f == kARGB) return 4;
  if (f == kRG24) return 3;
  if (f == kRG15 || f == kRG16 || IsPacked422(f)) return 2;
  return 1;
}

// The display's own reading of a pixel-format description.
DWORD FourccOf(const DDPIXELFORMAT& pf) {
  // Zero means the format is not supported, and CreateSurface relies on that to refuse it. A
  // FOURCC description is judged by its code alone, while an RGB one must match both bit count and
  // masks.
  if (pf.dwFlags & DDPF_FOURCC) return IsYUV(pf.dwFourCC) ? pf.dwFourCC : 0;
  if (!(pf.dwFlags & DDPF_RGB)) return 0;
  DWORD r = pf.dwRBitMask, g = pf.dwGBitMask, b = pf.dwBBitMask;
  // Both 16-bit layouts report the same bit count, so only the masks tell them apart: 5-5-5 has
  // red at 0x7C00, 5-6-5 at 0xF800.
  if (pf.dwRGBBitCount == 16 && r == 0x7C00 && g == 0x03E0 && b == 0x1F) return kRG15;
  if (pf.dwRGBBitCount == 16 && r == 0xF800 && g == 0x07E0 && b == 0x1F) return kRG16;
  if (r != 0xFF0000 || g != 0xFF00 || b != 0xFF) return 0;
  if (pf.dwRGBBitCount == 24) return kRG24;
  // The alpha flag alone separates the two 32-bit formats. The alpha mask is not looked at.
  if (pf.dwRGBBitCount == 32) return (pf.dwFlags & DDPF_ALPHAPIXELS) ? kARGB : kRG32;
  return 0;
}

// The inverse of FourccOf: feeding the result back gives the same code for each format named
// above. The structure is cleared first, so masks that do not apply read as zero.
void DescribeFourcc(DWORD f, DDPIXELFORMAT* pf) {
  memset(pf, 0, sizeof *pf);
  pf->dwSize = sizeof *pf;
  if (IsYUV(f)) {
    pf->dwFlags = DDPF_FOURCC;
    pf->dwFourCC = f;
    // Bits per pixel averaged over the picture: 4:2:0 has 8 bits of luma and a quarter of a sample
    // each for U and V, so 8 + 2 + 2 = 12.
    pf->dwYUVBitCount = IsPacked422(f) ? 16 : 12;
    return;
  }
  pf->dwFlags = DDPF_RGB | (f == kARGB ? DDPF_ALPHAPIXELS : 0);
  pf->dwRGBBitCount = (DWORD)BytesPerPixel(f) * 8;
  if (f == kRG15) {
    pf->dwRBitMask = 0x7C00, pf->dwGBitMask = 0x03E0, pf->dwBBitMask = 0x1F;
  } else if (f == kRG16) {
    pf->dwRBitMask = 0xF800, pf->dwGBitMask = 0x07E0, pf->dwBBitMask = 0x1F;
  } else {
    pf->dwRBitMask = 0xFF0000, pf->dwGBitMask = 0xFF00, pf->dwBBitMask = 0xFF;
    if (f == kARGB) pf->dwRGBAlphaBitMask = 0xFF000000;
  }
}

// The display hardware's YUV to RGB conversion (BT.601, studio range, in
// 64ths), the same arithmetic as the library's own kernels.
inline uint8_t Clamp64(int s) {
  // The shift drops the 64ths and the clamp catches overshoot at both ends. For example, Y = 255
  // with neutral chroma gives 74 * 239 = 17686, which shifts to 276 and is stored as 255.
  int v = s >> 6;
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}
void YuvToRgb(int y, int u, int v, uint8_t rgb[3]) {
  // Luma starts at 16 and chroma is centred on 128. With U = V = 128 the three channels are equal:
  // Y = 16 gives 0, and Y = 235 gives 74 * 219 >> 6 = 253.
  int yy = 74 * (y - 16);
  rgb[0] = Clamp64(yy + 102 * (v - 128));
  rgb[1] = Clamp64(yy - 25 * (u - 128) - 52 * (v - 128));
  rgb[2] = Clamp64(yy + 129 * (u - 128));
}

// One scripted rule for failing CreateSurface. The memory field is a mask that must overlap the
// request, while zero in kind or fourcc matches anything.
struct Refusal {
  DWORD memory, kind, fourcc;
};

class Device;
class Surface;
class Clipper;

// Everything the simulation controls and records. The modes map counts mode changes per monitor
// rather than naming a mode, and devices and surfaces hold plain pointers that own nothing: the
// constructors insert them and the destructors remove them.
struct State {
  zqsim::DDrawCaps caps;
  std::map<HMONITOR, DWORD> formats;
  std::map<HMONITOR, unsigned> modes;
  std::vector<Refusal> refusals;
  std::deque<DWORD> scanLines;
  int scanReads = 0;
  bool exclusive = false;
  std::vector<zqsim::DDrawBltRecord> blts;
  std::vector<zqsim::DDrawSurfaceRecord> requests;
  zqsim::DDrawOverlayRecord overlay;
  int overlayUpdates = 0, flips = 0, restores = 0;
  std::set<Device*> devices;
  std::set<Surface*> surfaces;
};

// Recursive because locked methods call each other: Lock calls GetSurfaceDesc, and a destructor
// that releases a clipper, a device or another surface may take the lock again inside Release.
std::recursive_mutex g_lock;
using Guard = std::lock_guard<std::recursive_mutex>;
// The state is never deleted, so an object released late in process exit still finds the sets it
// has to leave.
State& S() {
  static auto* s = new State();
  return *s;
}

// A monitor without an entry counts as 32-bit RGB without alpha.
DWORD DisplayFormat(HMONITOR m) {
  auto it = S().formats.find(m);
  return it == S().formats.end() ? kRG32 : it->second;
}
// A monitor that has never changed mode is at 0. Only equality with the number a device remembered
// matters.
unsigned DisplayMode(HMONITOR m) {
  auto it = S().modes.find(m);
  return it == S().modes.end() ? 0 : it->second;
}

// The index is folded into the first field, one-based, so index 0 gives 0xD1D70001. Enumeration,
// creation and DDrawDeviceGuid all go through here, so a GUID keeps its meaning as long as the
// monitor list keeps its order.
GUID GuidOfIndex(size_t index) {
  return GUID{0xD1D70000u | (DWORD)(index + 1), 0x7a31, 0x4c52, {0x9e, 0x1b, 0x5a, 0x44, 0x52, 0x41, 0x57, 0x53}};
}

// Shared reference counting for the COM objects here. An object starts with one reference that
// belongs to whoever created it, and the protected destructor leaves Release as the way to destroy
// it.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    long n = --refs_;
    if (n == 0) {
      // The destructors of devices and surfaces edit the shared sets, and a surface may also
      // compose its overlay's target, so destruction has to run under the lock.
      Guard lk(g_lock);
      delete this;
    }
    return (ULONG)n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only IUnknown and the object's own interface are answered. The out pointer is already null
    // here, so a refused query leaves nothing stale behind.
    if (iid != IID_IUnknown && iid != ZQ_IID_OF(Interface)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<long> refs_{1};
};

class Clipper : public Counted<IDirectDrawClipper> {
 public:
  STDMETHODIMP SetHWnd(DWORD, HWND window) override {
    Guard lk(g_lock);
    // A null window is accepted and unbinds the clipper. Compose then presents nothing, and Blt
    // treats the primary as if it had no clipper.
    if (window && !IsWindow(window)) return DDERR_INVALIDPARAMS;
    window_ = window;
    return DD_OK;
  }
  HWND Window() const { return window_; }

 private:
  HWND window_ = nullptr;
};

class Device : public Counted<IDirectDraw7> {
 public:
  // Must run under the lock, since it reads and edits the shared state. The mode number and
  // capabilities are snapshots: a later SetDDrawCaps reaches only devices created after it.
  Device(HMONITOR monitor) : monitor_(monitor), mode_(DisplayMode(monitor)), caps_(S().caps) { S().devices.insert(this); }
  ~Device() override { S().devices.erase(this); }

  STDMETHODIMP CreateClipper(DWORD, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) override;
  STDMETHODIMP CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) override;
  STDMETHODIMP GetCaps(LPDDCAPS driver, LPDDCAPS emulation) override;
  STDMETHODIMP GetFourCCCodes(DWORD* count, DWORD* codes) override;
  STDMETHODIMP GetScanLine(DWORD* line) override;
  STDMETHODIMP RestoreAllSurfaces() override;
  STDMETHODIMP SetCooperativeLevel(HWND window, DWORD flags) override;
  STDMETHODIMP TestCooperativeLevel() override;

  HMONITOR Monitor() const { return monitor_; }
  // Once the monitor's mode number has moved on, this stays true for the life of the device,
  // because mode_ is never refreshed. A caller has to create a new device to recover.
  bool WrongMode() const { return mode_ != DisplayMode(monitor_); }
  const zqsim::DDrawCaps& Caps() const { return caps_; }

 private:
  HMONITOR monitor_;
  unsigned mode_;
  zqsim::DDrawCaps caps_;
  HWND window_ = nullptr;
};

class Surface : public Counted<IDirectDrawSurface7> {
 public:
  Surface(Device* device, DWORD caps, DWORD fourcc, int width, int height)
      : device_(device), caps_(caps), fourcc_(fourcc), width_(width), height_(height) {
    // Each surface keeps its device alive, so a device the caller has released still exists until
    // its last surface goes.
    device_->AddRef();
    int rowBytes = IsPlanar420(fourcc) ? width : width * BytesPerPixel(fourcc);
    // Rows are padded beyond the picture, so that a caller that ignores the
    // pitch shows sheared pictures.
    pitch_ = ((rowBytes + 15) & ~15) + 16;
    size_t size = (size_t)pitch_ * height;
    // Room for the chroma, half as much again as the luma. A 100 by 50 planar picture gets a pitch
    // of 112 + 16 = 128, so 6400 bytes of luma and 9600 in all.
    if (IsPlanar420(fourcc)) size += size / 2;
    bytes_.assign(size, 0);
    S().surfaces.insert(this);
  }
  ~Surface() override {
    // Leaving the set comes first: Compose looks for overlays in that set, and the target is about
    // to be composed without this one.
    S().surfaces.erase(this);
    // An overlay that goes away leaves the screen.
    Surface* target = overlayTarget_;
    overlayTarget_ = nullptr;
    if (target) {
      target->Compose();
      target->Release();
    }
    // Only the front's own reference is dropped. A caller that fetched the back buffer through
    // GetAttachedSurface can still hold it after the front is gone.
    if (back_) back_->Release();
    if (clipper_) clipper_->Release();
    device_->Release();
  }

  STDMETHODIMP Blt(LPRECT dstRect, IDirectDrawSurface7* src, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) override;
  STDMETHODIMP Flip(IDirectDrawSurface7* target, DWORD flags) override;
  STDMETHODIMP GetAttachedSurface(LPDDSCAPS2 caps, IDirectDrawSurface7** surface) override;
  STDMETHODIMP GetPixelFormat(LPDDPIXELFORMAT format) override;
  STDMETHODIMP GetSurfaceDesc(LPDDSURFACEDESC2 desc) override;
  STDMETHODIMP IsLost() override {
    Guard lk(g_lock);
    return lost_ ? DDERR_SURFACELOST : DD_OK;
  }
  STDMETHODIMP Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) override;
  STDMETHODIMP Restore() override;
  STDMETHODIMP SetClipper(LPDIRECTDRAWCLIPPER clipper) override {
    Guard lk(g_lock);
    // The new clipper is referenced before the old one is released, so setting the same clipper
    // again cannot destroy it in between. Null detaches the current one. The cast expects a
    // clipper made by CreateClipper here.
    if (clipper) clipper->AddRef();
    if (clipper_) clipper_->Release();
    clipper_ = static_cast<Clipper*>(clipper);
    return DD_OK;
  }
  STDMETHODIMP Unlock(LPRECT rect) override;
  STDMETHODIMP UpdateOverlay(LPRECT srcRect, IDirectDrawSurface7* dst, LPRECT dstRect, DWORD flags,
                             LPDDOVERLAYFX fx) override;

  // The surface stays in the set and keeps its size and format, but Lock, Blt and Flip refuse it
  // until it is restored. An Unlock still succeeds, which is what carries out a postponed wipe.
  void Lose() {
    lost_ = true;
    // What a lost surface held is gone. A caller that holds the surface
    // locked may still be writing through its pointer: the memory is wiped
    // once it lets go.
    if (locked_)
      wipeOnUnlock_ = true;
    else
      Wipe();
  }
  // The fill is a non-zero pattern, so a caller that restores a surface without redrawing it shows
  // the pattern rather than black.
  void Wipe() { std::fill(bytes_.begin(), bytes_.end(), (uint8_t)0xA5); }
  // Makes the surface usable again without bringing back its pixels. It fails while the device is
  // in the wrong mode, which does not pass, or while exclusive mode is held elsewhere, which ends
  // when the flag is cleared.
  HRESULT RestoreOne() {
    if (device_->WrongMode()) return DDERR_WRONGMODE;
    if (S().exclusive) return DDERR_EXCLUSIVEMODEALREADYSET;
    lost_ = false;
    return DD_OK;
  }
  Device* Owner() const { return device_; }
  bool IsPrimary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }

  // The pixel at (x, y) in 8-bit red, green, blue.
  void ReadRgb(int x, int y, uint8_t rgb[3]) const {
    const uint8_t* row = &bytes_[(size_t)y * pitch_];
    if (IsPacked422(fourcc_)) {
      // Four bytes hold the pixels x and x + 1 for an even x. Pixel 5, for instance, is in the
      // group at byte 8 and takes its second luma value.
      const uint8_t* p = row + (size_t)(x / 2) * 4;
      int y0, u, y1, v;
      if (fourcc_ == kYVYU) {
        y0 = p[0], v = p[1], y1 = p[2], u = p[3];
      } else if (fourcc_ == kUYVY) {
        u = p[0], y0 = p[1], v = p[2], y1 = p[3];
      } else if (fourcc_ == kVYUY) {
        v = p[0], y0 = p[1], u = p[2], y1 = p[3];
      } else {
        y0 = p[0], u = p[1], y1 = p[2], v = p[3];
      }
      // An odd x takes the second luma value of the pair. Both pixels share the same U and V.
      YuvToRgb(x & 1 ? y1 : y0, u, v, rgb);
      return;
    }
    if (IsPlanar420(fourcc_)) {
      size_t area = (size_t)pitch_ * height_;
      int u, v;
      if (fourcc_ == kNV12) {
        // NV12 has one chroma plane after the luma, with U and V alternating and the same pitch as
        // the luma. One pair covers a block of two by two pixels.
        const uint8_t* uv = &bytes_[area + (size_t)(y / 2) * pitch_ + (size_t)(x / 2) * 2];
        u = uv[0], v = uv[1];
      } else {
        // The other planar formats have two chroma planes at half the luma pitch, each a quarter
        // of the luma area. With an area of 6400 they start at 6400 and 8000. YV12 stores V first,
        // the others U first.
        size_t chroma = (size_t)(y / 2) * (pitch_ / 2) + (size_t)(x / 2);
        size_t first = area + chroma, second = area * 5 / 4 + chroma;
        u = bytes_[fourcc_ == kYV12 ? second : first];
        v = bytes_[fourcc_ == kYV12 ? first : second];
      }
      YuvToRgb(row[x], u, v, rgb);
      return;
    }
    DWORD raw = Raw(x, y);
    if (fourcc_ == kRG15 || fourcc_ == kRG16) {
      // Green is one bit wider in 5-6-5, which also moves red up by one, so the same flag adjusts
      // the shift and picks the mask.
      int g6 = fourcc_ == kRG16;
      int r = (raw >> (10 + g6)) & 31, g = (raw >> 5) & (g6 ? 63 : 31), b = raw & 31;
      // The top bits are repeated in the low ones so the range reaches full scale: 31 becomes 248
      // | 7 = 255, where a plain shift would stop at 248.
      rgb[0] = (uint8_t)(r << 3 | r >> 2);
      rgb[1] = (uint8_t)(g6 ? (g << 2 | g >> 4) : (g << 3 | g >> 2));
      rgb[2] = (uint8_t)(b << 3 | b >> 2);
      return;
    }
    rgb[0] = (uint8_t)(raw >> 16), rgb[1] = (uint8_t)(raw >> 8), rgb[2] = (uint8_t)raw;
  }
  // The stored value of an RGB pixel.
  DWORD Raw(int x, int y) const {
    const uint8_t* p = &bytes_[(size_t)y * pitch_ + (size_t)x * BytesPerPixel(fourcc_)];
    switch (BytesPerPixel(fourcc_)) {
      case 2: return (DWORD)p[0] | (DWORD)p[1] << 8;
      case 3: return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16;
      default: return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
    }
  }
  // Writes as many low bytes of the value as the format has and ignores the rest, in the byte
  // order that Raw reads.
  void SetRaw(int x, int y, DWORD v) {
    uint8_t* p = &bytes_[(size_t)y * pitch_ + (size_t)x * BytesPerPixel(fourcc_)];
    int n = BytesPerPixel(fourcc_);
    for (int i = 0; i < n; ++i) p[i] = (uint8_t)(v >> (8 * i));
  }
  // Packs 8-bit channels into the surface's own layout by dropping low bits. In the 32-bit formats
  // the top byte comes out zero, which matters when a colour key is compared with the whole stored
  // value.
  DWORD Encode(const uint8_t rgb[3]) const {
    if (fourcc_ == kRG15) return (DWORD)(rgb[0] >> 3) << 10 | (DWORD)(rgb[1] >> 3) << 5 | (rgb[2] >> 3);
    if (fourcc_ == kRG16) return (DWORD)(rgb[0] >> 3) << 11 | (DWORD)(rgb[1] >> 2) << 5 | (rgb[2] >> 3);
    return (DWORD)rgb[0] << 16 | (DWORD)rgb[1] << 8 | rgb[2];
  }

  // Presents the window behind this primary surface's clipper: the screen
  // pixels under its client area, and a shown overlay where the key is.
  void Compose() {
    if (!IsPrimary() || !clipper_ || !clipper_->Window()) return;
    HWND window = clipper_->Window();
    RECT client, monitor;
    if (!GetWindowRect(window, &client) || !zqsim::MonitorRect(device_->Monitor(), &monitor)) return;
    int w = client.right - client.left, h = client.bottom - client.top;
    if (w <= 0 || h <= 0) return;
    std::vector<const Surface*> overlays;
    for (Surface* s : S().surfaces)
      if (s->overlayTarget_ == this) overlays.push_back(s);
    // Starts out zeroed, so the parts of the window that lie outside this monitor stay black.
    std::vector<uint8_t> picture((size_t)w * h * 4, 0);
    for (int y = 0; y < h; ++y) {
      // Window coordinates are relative to the desktop, surface coordinates to the monitor. On a
      // monitor whose left edge is at 1920, a window at 2000 starts at surface column 80.
      int sy = client.top - monitor.top + y;
      if (sy < 0 || sy >= height_) continue;
      for (int x = 0; x < w; ++x) {
        int sx = client.left - monitor.left + x;
        if (sx < 0 || sx >= width_) continue;
        uint8_t rgb[3];
        ReadRgb(sx, sy, rgb);
        // The key is compared with the stored value, not the converted colour: conversion drops
        // the top byte of a 32-bit pixel and widens 16-bit channels, so the two would not match
        // reliably.
        DWORD raw = Raw(sx, sy);
        for (const Surface* o : overlays) {
          const RECT& d = o->overlayDst_;
          if (raw != o->overlayKey_ || sx < d.left || sx >= d.right || sy < d.top || sy >= d.bottom) continue;
          const RECT& r = o->overlaySrc_;
          int ox = Nearest(r.left, r.right - r.left, sx - d.left, d.right - d.left);
          int oy = Nearest(r.top, r.bottom - r.top, sy - d.top, d.bottom - d.top);
          o->ReadRgb(ox, oy, rgb);
        }
        uint8_t* p = &picture[((size_t)y * w + x) * 4];
        // The picture is stored blue, green, red, with the fourth byte left at zero.
        p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
      }
    }
    zqsim::PresentToWindow(window, picture.data(), w * 4, w, h, 0, 0);
  }

  // The source pixel whose centre lies nearest to the centre of a stretched
  // destination pixel.
  static int Nearest(int srcStart, int srcLength, int dstOffset, int dstLength) {
    // Doubling both sides keeps the half-pixel centre in whole numbers. Shrinking 4 pixels to 2
    // picks offsets 1 and 3, and growing 2 to 4 picks 0, 0, 1, 1. For offsets below dstLength the
    // result stays inside the source. The 64-bit constants prevent overflow.
    return srcStart + (int)(((2LL * dstOffset + 1) * srcLength) / (2LL * dstLength));
  }

  Device* device_;
  DWORD caps_;
  DWORD fourcc_;
  int width_, height_, pitch_;
  std::vector<uint8_t> bytes_;
  bool lost_ = false;
  bool locked_ = false;
  bool wipeOnUnlock_ = false;
  Surface* back_ = nullptr;   // the flip chain's back buffer, held by the front
  // Holds no reference, which avoids a cycle with back_. It is only tested for being set, never
  // followed, so it may outlive the front.
  Surface* front_ = nullptr;  // of a back buffer
  Clipper* clipper_ = nullptr;
  Surface* overlayTarget_ = nullptr;  // held while the overlay shows
  RECT overlaySrc_ = {0, 0, 0, 0}, overlayDst_ = {0, 0, 0, 0};
  DWORD overlayKey_ = 0;
};

// ---- Device

STDMETHODIMP Device::CreateClipper(DWORD, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) {
  if (!clipper || outer) return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  *clipper = new Clipper();
  return DD_OK;
}

STDMETHODIMP Device::GetCaps(LPDDCAPS driver, LPDDCAPS emulation) {
  // At least one structure must be given, and each given one must carry the exact size before it
  // is cleared, since clearing writes that many bytes.
  if ((!driver && !emulation) || (driver && driver->dwSize != sizeof(DDCAPS)) ||
      (emulation && emulation->dwSize != sizeof(DDCAPS)))
    return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  // The emulation layer reports no abilities at all. Only the driver structure reflects the
  // scripted capabilities.
  if (emulation) {
    memset(emulation, 0, sizeof *emulation);
    emulation->dwSize = sizeof *emulation;
  }
  if (!driver) return DD_OK;
  memset(driver, 0, sizeof *driver);
  driver->dwSize = sizeof *driver;
  const zqsim::DDrawCaps& c = caps_;
  if (c.overlay) driver->dwCaps |= DDCAPS_OVERLAY;
  if (c.overlay && c.overlayStretch) driver->dwCaps |= DDCAPS_OVERLAYSTRETCH;
  if (c.readScanLine) driver->dwCaps |= DDCAPS_READSCANLINE;
  if (c.alignBoundarySrc) driver->dwCaps |= DDCAPS_ALIGNBOUNDARYSRC;
  if (c.alignSizeSrc) driver->dwCaps |= DDCAPS_ALIGNSIZESRC;
  if (c.alignBoundaryDest) driver->dwCaps |= DDCAPS_ALIGNBOUNDARYDEST;
  if (c.alignSizeDest) driver->dwCaps |= DDCAPS_ALIGNSIZEDEST;
  if (c.overlay && c.destColorKey) driver->dwCKeyCaps |= DDCKEYCAPS_DESTOVERLAY;
  driver->dwMaxVisibleOverlays = c.overlay ? c.maxVisibleOverlays : 0;
  driver->dwCurrVisibleOverlays = c.currVisibleOverlays;
  driver->dwNumFourCCCodes = (DWORD)c.fourccs.size();
  driver->dwAlignBoundarySrc = c.alignBoundarySrc;
  driver->dwAlignSizeSrc = c.alignSizeSrc;
  driver->dwAlignBoundaryDest = c.alignBoundaryDest;
  driver->dwAlignSizeDest = c.alignSizeDest;
  driver->dwMinOverlayStretch = c.minOverlayStretch;
  driver->dwMaxOverlayStretch = c.maxOverlayStretch;
  driver->dwVidMemTotal = driver->dwVidMemFree = 256u << 20;
  return DD_OK;
}

STDMETHODIMP Device::GetFourCCCodes(DWORD* count, DWORD* codes) {
  if (!count) return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  DWORD n = (DWORD)caps_.fourccs.size();
  if (!codes) {
    *count = n;
    return DD_OK;
  }
  // This fault strikes only when the list itself is fetched. Asking for the count with a null
  // buffer still succeeds.
  if (caps_.fourccListFails) return DDERR_GENERIC;
  // On entry the count is the buffer's capacity and on return it is the full number, so a caller
  // with room for 2 of 5 codes gets 2 and learns there are 5.
  for (DWORD i = 0; i < std::min(*count, n); ++i) codes[i] = caps_.fourccs[i];
  *count = n;
  return DD_OK;
}

STDMETHODIMP Device::GetScanLine(DWORD* line) {
  if (!line) return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  if (!caps_.readScanLine) return DDERR_UNSUPPORTED;
  // Counted even when the script has run out, but not when the device cannot read scan lines.
  ++S().scanReads;
  // Each read uses up one scripted line, and an exhausted script looks like a permanent vertical
  // blank. The script is shared by all devices.
  if (S().scanLines.empty()) return DDERR_VERTICALBLANKINPROGRESS;
  *line = S().scanLines.front();
  S().scanLines.pop_front();
  return DD_OK;
}

STDMETHODIMP Device::RestoreAllSurfaces() {
  Guard lk(g_lock);
  // Attempts are counted, including those that fail below.
  ++S().restores;
  if (WrongMode()) return DDERR_WRONGMODE;
  if (S().exclusive) return DDERR_EXCLUSIVEMODEALREADYSET;
  // Other devices' surfaces are skipped. Back buffers are in the set in their own right, so whole
  // flip chains are restored here.
  for (Surface* s : S().surfaces)
    if (s->Owner() == this) s->RestoreOne();
  return DD_OK;
}

STDMETHODIMP Device::SetCooperativeLevel(HWND window, DWORD flags) {
  // Only the windowed level is offered.
  if (flags != DDSCL_NORMAL || (window && !IsWindow(window))) return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  window_ = window;
  return DD_OK;
}

STDMETHODIMP Device::TestCooperativeLevel() {
  Guard lk(g_lock);
  // The wrong mode is reported ahead of exclusive mode, in the same order as RestoreAllSurfaces
  // and RestoreOne.
  if (WrongMode()) return DDERR_WRONGMODE;
  if (S().exclusive) return DDERR_EXCLUSIVEMODEALREADYSET;
  return DD_OK;
}

bool Refused(DWORD memory, DWORD kind, DWORD fourcc) {
  for (const Refusal& r : S().refusals)
    if ((r.memory & memory) && (!r.kind || (r.kind & kind)) && (!r.fourcc || r.fourcc == fourcc)) return true;
  return false;
}

STDMETHODIMP Device::CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* out, IUnknown* outer) {
  if (!desc || !out || outer || desc->dwSize != sizeof(DDSURFACEDESC2) || !(desc->dwFlags & DDSD_CAPS))
    return DDERR_INVALIDPARAMS;
  *out = nullptr;
  Guard lk(g_lock);
  DWORD caps = desc->ddsCaps.dwCaps;
  zqsim::DDrawSurfaceRecord record;
  record.caps = caps;
  // Records a failed request with whatever has been filled in by then, so the record also shows
  // how far the request got. Requests turned down by the argument check above are not recorded.
  auto refuse = [&](HRESULT hr) {
    S().requests.push_back(record);
    return hr;
  };
  // A primary takes its size and format from the monitor and ignores those in the description. It
  // returns before the scripted refusals are consulted, so those do not apply to it.
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    RECT m;
    if (!zqsim::MonitorRect(monitor_, &m)) return refuse(DDERR_GENERIC);
    record.fourcc = DisplayFormat(monitor_);
    record.width = m.right - m.left;
    record.height = m.bottom - m.top;
    record.made = true;
    S().requests.push_back(record);
    *out = new Surface(this, caps | DDSCAPS_VIDEOMEMORY | DDSCAPS_VISIBLE, record.fourcc, record.width, record.height);
    return DD_OK;
  }
  if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || desc->dwWidth == 0 ||
      desc->dwHeight == 0 || desc->dwWidth > 16384 || desc->dwHeight > 16384)
    return refuse(DDERR_INVALIDPARAMS);
  record.width = (int)desc->dwWidth;
  record.height = (int)desc->dwHeight;
  // Without a pixel format the surface takes the display's own, which lets a later blit to the
  // screen keep its layout.
  DWORD fourcc = (desc->dwFlags & DDSD_PIXELFORMAT) ? FourccOf(desc->ddpfPixelFormat) : DisplayFormat(monitor_);
  record.fourcc = fourcc;
  if (!fourcc) return refuse(DDERR_INVALIDPIXELFORMAT);
  if (IsYUV(fourcc)) {
    if (std::find(caps_.fourccs.begin(), caps_.fourccs.end(), fourcc) == caps_.fourccs.end())
      return refuse(DDERR_INVALIDPIXELFORMAT);
    // 4:2:x pictures come in whole pixel pairs.
    if ((desc->dwWidth & 1) || (IsPlanar420(fourcc) && (desc->dwHeight & 1))) return refuse(DDERR_INVALIDPARAMS);
  }
  DWORD kind = caps & (DDSCAPS_OVERLAY | DDSCAPS_OFFSCREENPLAIN);
  // Exactly one of the two kinds must be asked for, neither both nor none.
  if (kind != DDSCAPS_OVERLAY && kind != DDSCAPS_OFFSCREENPLAIN) return refuse(DDERR_INVALIDPARAMS);
  DWORD memory = caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY);
  // Video memory is the default. It is filled in before the refusals are checked, so a rule
  // against video memory also catches requests that name no memory.
  if (!memory) memory = DDSCAPS_VIDEOMEMORY;
  if (kind == DDSCAPS_OVERLAY && (!caps_.overlay || memory != DDSCAPS_VIDEOMEMORY)) return refuse(DDERR_NOOVERLAYHW);
  if (Refused(memory, kind, fourcc)) return refuse(DDERR_OUTOFVIDEOMEMORY);
  // A flip chain exists only for overlays and needs all of these flags together. Asking for
  // flipping without the rest is an error rather than a plain surface.
  bool chain = kind == DDSCAPS_OVERLAY && (caps & DDSCAPS_FLIP) && (caps & DDSCAPS_COMPLEX) &&
               (desc->dwFlags & DDSD_BACKBUFFERCOUNT) && desc->dwBackBufferCount >= 1;
  if ((caps & DDSCAPS_FLIP) && !chain) return refuse(DDERR_INVALIDPARAMS);
  record.made = true;
  S().requests.push_back(record);
  DWORD made = (caps & ~(DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY)) | memory;
  auto* s = new Surface(this, made | (chain ? DDSCAPS_FRONTBUFFER : 0), fourcc, record.width, record.height);
  if (chain) {
    // The new surface's initial reference becomes the front's own, released in the front's
    // destructor. The chain counts as one request but as two live surfaces.
    s->back_ = new Surface(this, DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY | DDSCAPS_BACKBUFFER | DDSCAPS_FLIP |
                                     DDSCAPS_COMPLEX,
                           fourcc, record.width, record.height);
    s->back_->front_ = s;
  }
  *out = s;
  return DD_OK;
}

// ---- Surface

bool RectInside(const RECT& r, int w, int h) {
  // Empty and inverted rectangles are rejected too, so callers may divide by the width and height
  // afterwards.
  return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.left < r.right && r.top < r.bottom;
}

STDMETHODIMP Surface::Blt(LPRECT dstRect, IDirectDrawSurface7* srcFace, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) {
  Guard lk(g_lock);
  if (lost_) return DDERR_SURFACELOST;
  if (locked_) return DDERR_SURFACEBUSY;
  if (!IsRGB(fourcc_)) return DDERR_UNSUPPORTED;  // the display blits into RGB only
  RECT dst = dstRect ? *dstRect : RECT{0, 0, width_, height_};
  if (dst.left >= dst.right || dst.top >= dst.bottom) return DDERR_INVALIDRECT;
  // Through a clipper only the window's client area is written.
  RECT clip = {0, 0, width_, height_};
  if (IsPrimary() && clipper_ && clipper_->Window()) {
    RECT client, monitor;
    if (GetWindowRect(clipper_->Window(), &client) && zqsim::MonitorRect(device_->Monitor(), &monitor)) {
      OffsetRect(&client, -monitor.left, -monitor.top);
      // The rectangle is now relative to the monitor, like surface coordinates. If the window lies
      // wholly elsewhere the clip becomes empty, and the blit succeeds without writing anything.
      IntersectRect(&clip, &clip, &client);
    }
  } else if (!RectInside(dst, width_, height_)) {
    return DDERR_INVALIDRECT;
  }
  RECT out;
  zqsim::DDrawBltRecord record;
  record.dst = dst;
  record.flags = flags;
  record.toPrimary = IsPrimary();
  if (flags & DDBLT_COLORFILL) {
    if (!fx || fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
    record.colorFill = true;
    record.fillColor = fx->dwFillColor;
    if (IntersectRect(&out, &dst, &clip))
      for (int y = out.top; y < out.bottom; ++y)
        for (int x = out.left; x < out.right; ++x) SetRaw(x, y, fx->dwFillColor);
  } else {
    auto* src = static_cast<Surface*>(srcFace);
    if (!src) return DDERR_INVALIDPARAMS;
    if (src->lost_) return DDERR_SURFACELOST;
    if (src->locked_) return DDERR_SURFACEBUSY;
    RECT from = srcRect ? *srcRect : RECT{0, 0, src->width_, src->height_};
    if (!RectInside(from, src->width_, src->height_)) return DDERR_INVALIDRECT;
    record.src = from;
    int sw = from.right - from.left, sh = from.bottom - from.top;
    int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    if (IntersectRect(&out, &dst, &clip)) {
      for (int y = out.top; y < out.bottom; ++y) {
        // The position is measured from the unclipped destination, so clipping cuts the picture
        // without shifting or rescaling it. With 100 rows stretched to 200 and the clip starting
        // 50 rows in, the first row drawn is source row 25.
        int sy = Nearest(from.top, sh, y - dst.top, dh);
        for (int x = out.left; x < out.right; ++x) {
          uint8_t rgb[3];
          src->ReadRgb(Nearest(from.left, sw, x - dst.left, dw), sy, rgb);
          SetRaw(x, y, Encode(rgb));
        }
      }
    }
  }
  // Only blits that passed all checks are recorded, including those clipped away to nothing.
  S().blts.push_back(record);
  Compose();
  return DD_OK;
}

STDMETHODIMP Surface::Flip(IDirectDrawSurface7* target, DWORD) {
  Guard lk(g_lock);
  if (!back_ || (target && target != back_)) return DDERR_NOTFLIPPABLE;
  // Both buffers must be present and unlocked, because the swap exchanges their memory and a
  // locked caller's pointer would end up in the other surface.
  if (lost_ || back_->lost_) return DDERR_SURFACELOST;
  if (locked_ || back_->locked_) return DDERR_SURFACEBUSY;
  // The memory changes sides while the interface pointers stay put, so the caller goes on drawing
  // into the same back buffer object. Both have the same size and format by construction.
  bytes_.swap(back_->bytes_);
  ++S().flips;
  if (overlayTarget_) overlayTarget_->Compose();
  return DD_OK;
}

STDMETHODIMP Surface::GetAttachedSurface(LPDDSCAPS2 caps, IDirectDrawSurface7** surface) {
  if (!caps || !surface) return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  *surface = nullptr;
  if (!(caps->dwCaps & DDSCAPS_BACKBUFFER) || !back_) return DDERR_NOTFOUND;
  // The caller receives a reference of its own and has to release it. The front's reference is
  // separate.
  back_->AddRef();
  *surface = back_;
  return DD_OK;
}

STDMETHODIMP Surface::GetPixelFormat(LPDDPIXELFORMAT format) {
  if (!format || format->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
  DescribeFourcc(fourcc_, format);
  return DD_OK;
}

STDMETHODIMP Surface::GetSurfaceDesc(LPDDSURFACEDESC2 desc) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = (DWORD)width_;
  desc->dwHeight = (DWORD)height_;
  desc->lPitch = pitch_;
  desc->ddsCaps.dwCaps = caps_;
  DescribeFourcc(fourcc_, &desc->ddpfPixelFormat);
  return DD_OK;
}

STDMETHODIMP Surface::Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD, HANDLE) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  Guard lk(g_lock);
  if (lost_) return DDERR_SURFACELOST;
  if (locked_) return DDERR_SURFACEBUSY;
  // A sub-rectangle of a planar picture cannot be described by one pointer, because its chroma
  // lies in other planes. Such surfaces can only be locked whole.
  if (rect && (!RectInside(*rect, width_, height_) || IsPlanar420(fourcc_))) return DDERR_INVALIDRECT;
  // Clears and refills the whole description, so the pointer and its flag must be added
  // afterwards.
  GetSurfaceDesc(desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  // For a 32-bit surface 100 pixels wide the pitch is 416, so a rectangle at left 10, top 2 starts
  // at 2 * 416 + 40 = 872.
  size_t offset = rect ? (size_t)rect->top * pitch_ + (size_t)rect->left * BytesPerPixel(fourcc_) : 0;
  desc->lpSurface = bytes_.data() + offset;
  locked_ = true;
  return DD_OK;
}

STDMETHODIMP Surface::Restore() {
  Guard lk(g_lock);
  return RestoreOne();
}

STDMETHODIMP Surface::Unlock(LPRECT) {
  Guard lk(g_lock);
  if (!locked_) return DDERR_NOTLOCKED;
  locked_ = false;
  // The surface was lost while locked. The wipe must come before the compose below, or the window
  // would show the old pixels.
  if (wipeOnUnlock_) {
    wipeOnUnlock_ = false;
    Wipe();
  }
  // A shown overlay shows its new pixels at once.
  if (overlayTarget_) overlayTarget_->Compose();
  return DD_OK;
}

STDMETHODIMP Surface::UpdateOverlay(LPRECT srcRect, IDirectDrawSurface7* dstFace, LPRECT dstRect, DWORD flags,
                                    LPDDOVERLAYFX fx) {
  Guard lk(g_lock);
  // Only the front of a chain can be shown. Its back buffer also carries the overlay flag and is
  // told apart by front_.
  if (!(caps_ & DDSCAPS_OVERLAY) || front_) return DDERR_INVALIDOBJECT;
  if (lost_) return DDERR_SURFACELOST;
  const zqsim::DDrawCaps& c = device_->Caps();
  auto* dst = static_cast<Surface*>(dstFace);
  // Counts hide calls and also show calls that fail a check further down.
  ++S().overlayUpdates;
  zqsim::DDrawOverlayRecord record;
  record.flags = flags;
  if (flags & DDOVER_HIDE) {
    Surface* target = overlayTarget_;
    // Cleared before composing, since Compose picks overlays by this pointer. The target is
    // released last because this may be its final reference.
    overlayTarget_ = nullptr;
    if (target) {
      target->Compose();
      target->Release();
    }
    S().overlay = record;
    return DD_OK;
  }
  if (!(flags & DDOVER_SHOW) || !dst || !dst->IsPrimary() || !dstRect) return DDERR_INVALIDPARAMS;
  RECT src = srcRect ? *srcRect : RECT{0, 0, width_, height_};
  RECT d = *dstRect;
  // Also guarantees non-empty rectangles, on which the divisions below depend.
  if (!RectInside(src, width_, height_) || !RectInside(d, dst->width_, dst->height_)) return DDERR_INVALIDRECT;
  // The hardware's stretch range and alignment rules.
  long long sx = (long long)(d.right - d.left) * 1000 / (src.right - src.left);
  long long sy = (long long)(d.bottom - d.top) * 1000 / (src.bottom - src.top);
  // Factors are in thousandths: 320 pixels shown over 640 give 2000. Hardware that cannot stretch
  // accepts exactly 1000 in both directions.
  if (c.overlayStretch ? (sx < c.minOverlayStretch || sx > c.maxOverlayStretch || sy < c.minOverlayStretch ||
                          sy > c.maxOverlayStretch)
                       : (sx != 1000 || sy != 1000))
    return DDERR_INVALIDPARAMS;
  // An alignment of 0 or 1 means no restriction, which also avoids a remainder by zero.
  auto misaligned = [](LONG v, DWORD a) { return a > 1 && v % (LONG)a != 0; };
  if (misaligned(src.left, c.alignBoundarySrc) || misaligned(src.top, c.alignBoundarySrc) ||
      misaligned(src.right - src.left, c.alignSizeSrc) || misaligned(src.bottom - src.top, c.alignSizeSrc) ||
      misaligned(d.left, c.alignBoundaryDest) || misaligned(d.top, c.alignBoundaryDest) ||
      misaligned(d.right - d.left, c.alignSizeDest) || misaligned(d.bottom - d.top, c.alignSizeDest))
    return DDERR_INVALIDRECT;
  // Without the override flag the key is 0, so the overlay appears where the primary's stored
  // pixels are zero.
  DWORD key = 0;
  if (flags & DDOVER_KEYDESTOVERRIDE) {
    if (!fx || fx->dwSize != sizeof(DDOVERLAYFX)) return DDERR_INVALIDPARAMS;
    key = fx->dckDestColorkey.dwColorSpaceLowValue;
  }
  // One reference is held per shown target. Showing again on the same target only updates the
  // rectangles and key, and must not add a reference, since hiding gives back just one.
  if (overlayTarget_ != dst) {
    dst->AddRef();
    if (overlayTarget_) {
      overlayTarget_->Compose();
      overlayTarget_->Release();
    }
    overlayTarget_ = dst;
  }
  overlaySrc_ = src;
  overlayDst_ = d;
  overlayKey_ = key;
  record.shown = true;
  record.src = src;
  record.dst = d;
  record.colorKey = key;
  S().overlay = record;
  dst->Compose();
  return DD_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

extern "C" HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
  if (!callback) return DDERR_INVALIDPARAMS;
  char description[] = "Primary Display Driver";
  char driver[] = "display";
  // The primary display comes first, with a null GUID and no monitor. A callback that returns zero
  // ends the enumeration, which still counts as success.
  if (!callback(nullptr, description, driver, context, nullptr)) return DD_OK;
  if (!(flags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  std::vector<HMONITOR> monitors = zqsim::Monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    GUID guid = GuidOfIndex(i);
    // The callback takes writable character pointers, hence the local strings. They last only for
    // that one call, so a callback that wants to keep them must copy them.
    std::string name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
    std::string text = "Display device " + std::to_string(i + 1);
    if (!callback(&guid, &text[0], &name[0], context, monitors[i])) break;
  }
  return DD_OK;
}

extern "C" HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer) {
  if (!object || outer) return DDERR_INVALIDPARAMS;
  *object = nullptr;
  if (iid != IID_IDirectDraw7) return E_NOINTERFACE;
  std::vector<HMONITOR> monitors = zqsim::Monitors();
  HMONITOR monitor = monitors.front();
  if (guid) {
    monitor = nullptr;
    // The GUID is resolved by recomputing each monitor's value. One that matches none leaves the
    // monitor null and is rejected.
    for (size_t i = 0; i < monitors.size(); ++i)
      if (GuidOfIndex(i) == *guid) monitor = monitors[i];
    if (!monitor) return MAKE_DDHRESULT(561);  // DDERR_INVALIDDIRECTDRAWGUID
  }
  Guard lk(g_lock);
  *object = static_cast<IDirectDraw7*>(new Device(monitor));
  return DD_OK;
}

// ---------------------------------------------------------------------------
// Simulation control

namespace zqsim {

// Live devices and surfaces are left alone, and devices keep the capabilities they copied. The
// mode counters stay too, so a device that was in the wrong mode before the reset still is.
void ResetDDraw() {
  Guard lk(g_lock);
  State& s = S();
  s.caps = DDrawCaps();
  s.formats.clear();
  s.refusals.clear();
  s.scanLines.clear();
  s.scanReads = 0;
  s.exclusive = false;
  s.blts.clear();
  s.requests.clear();
  s.overlay = DDrawOverlayRecord();
  s.overlayUpdates = s.flips = s.restores = 0;
}

void SetDDrawCaps(const DDrawCaps& caps) {
  Guard lk(g_lock);
  S().caps = caps;
}

DDrawCaps GetDDrawCaps() {
  Guard lk(g_lock);
  return S().caps;
}

// Affects the primaries and default-format surfaces created from now on. Existing surfaces keep
// their format and are not lost, unlike with ChangeDisplayMode.
void SetDisplayFormat(HMONITOR monitor, DWORD fourcc) {
  Guard lk(g_lock);
  S().formats[monitor] = fourcc;
}

GUID DDrawDeviceGuid(HMONITOR monitor) {
  std::vector<HMONITOR> monitors = Monitors();
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i] == monitor) return GuidOfIndex(i);
  return GUID_NULL;
}

// Rules add up until ResetDDraw, and one matching rule is enough to refuse. Passing
// DDSCAPS_VIDEOMEMORY, 0, 0 refuses every non-primary surface that would go into video memory.
void RefuseSurfaces(DWORD memory, DWORD kind, DWORD fourcc) {
  Guard lk(g_lock);
  S().refusals.push_back({memory, kind, fourcc});
}

void SetScanLines(const std::vector<DWORD>& lines) {
  Guard lk(g_lock);
  S().scanLines.assign(lines.begin(), lines.end());
  S().scanReads = 0;
}

int ScanLineReadCount() {
  Guard lk(g_lock);
  return S().scanReads;
}

void SetExclusiveModeElsewhere(bool on) {
  Guard lk(g_lock);
  // Clearing the flag does not revive anything: the surfaces stay lost until their owner restores
  // them, which is possible from then on.
  S().exclusive = on;
  if (on)
    for (Surface* s : S().surfaces) s->Lose();
}

// Leaves mode and exclusive flag untouched, so the surfaces can be restored straight away if
// neither stands in the way.
void LoseAllSurfaces() {
  Guard lk(g_lock);
  for (Surface* s : S().surfaces) s->Lose();
}

void ChangeDisplayMode(HMONITOR monitor, DWORD fourcc) {
  Guard lk(g_lock);
  S().formats[monitor] = fourcc;
  // Raising the number puts each device already created on this monitor into the wrong mode for
  // good, so its surfaces cannot be restored and a new device is needed.
  ++S().modes[monitor];
  for (Surface* s : S().surfaces)
    if (s->Owner()->Monitor() == monitor) s->Lose();
}

std::vector<DDrawBltRecord> DDrawBlts() {
  Guard lk(g_lock);
  return S().blts;
}
int UpdateOverlayCount() {
  Guard lk(g_lock);
  return S().overlayUpdates;
}
DDrawOverlayRecord LastOverlay() {
  Guard lk(g_lock);
  return S().overlay;
}
int FlipCount() {
  Guard lk(g_lock);
  return S().flips;
}
int RestoreAllSurfacesCount() {
  Guard lk(g_lock);
  return S().restores;
}
// Forgets what was recorded but keeps the scripted setup: capabilities, formats, refusals, scan
// lines and the exclusive flag.
void ClearDDrawRecords() {
  Guard lk(g_lock);
  S().blts.clear();
  S().requests.clear();
  S().overlay = DDrawOverlayRecord();
  S().overlayUpdates = S().flips = S().restores = 0;
}
// Includes devices the caller has released but that are still held by a surface.
int DDrawDevicesAlive() {
  Guard lk(g_lock);
  return (int)S().devices.size();
}
int DDrawSurfacesAlive() {
  Guard lk(g_lock);
  return (int)S().surfaces.size();
}
std::vector<DDrawSurfaceRecord> DDrawSurfaceRequests() {
  Guard lk(g_lock);
  return S().requests;
}

}  // namespace zqsim
