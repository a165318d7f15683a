// The Direct3D 9Ex stand-in: resources in system memory, one software
// rasteriser for pre-transformed, textured, diffuse-coloured triangle lists,
// and presents into the windows of the window stand-in. Resources do not
// keep their device alive (the device's own references to bound textures
// and buffers would otherwise keep it for ever); a resource must not be
// used after its device is gone.
#include "zqplatform/d3d9.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "zqplatform/dxva2.h"
#include "zqplatform/window.h"
#include "zqsim/d3d9.h"
#include "zqsim/windows.h"

namespace {

// Draws and copies pictures on the processor behind the Direct3D 9 interfaces. Direct3DCreate9Ex
// leads to a Device, whose swap chain owns the back buffer; DrawPrimitive reads vertices from the
// bound buffer, Triangle writes pixels into the target surface, and Present hands the finished
// bits to the window. A DeviceManager shares one device between handles and makes the video
// services that create decoder and processor surfaces. Device state is guarded by the device's
// recursive lock. Faults, the lost flag and the counters are process-wide, and most entry points
// ask Injected first so that a requested failure wins over normal work.
std::atomic<int> g_live{0};
std::atomic<bool> g_lost{false};
std::atomic<uint64_t> g_draws{0};
std::atomic<DWORD> g_devCaps{D3DDEVCAPS_HWTRANSFORMANDLIGHT};
std::atomic<DWORD> g_lastFlags{0};

// One requested failure: the result to return and how many more matching calls will return it.
struct PendingFault {
  HRESULT hr = S_OK;
  int count = 0;
};
// Guards g_faults alone. The neighbouring globals are atomics and are used without it.
std::mutex g_faultLock;
std::map<zqsim::D3D9Call, PendingFault> g_faults;

// True (with *hr set) when a failure of this call was asked for.
bool Injected(zqsim::D3D9Call call, HRESULT* hr) {
  // The lock covers both the lookup and the countdown, so two threads making the same call cannot
  // both use up the last failure.
  std::lock_guard<std::mutex> hold(g_faultLock);
  auto it = g_faults.find(call);
  if (it == g_faults.end() || it->second.count <= 0) return false;
  *hr = it->second.hr;
  // With a count of 2, the first call leaves 1 and the second removes the entry, so the third call
  // proceeds normally.
  if (--it->second.count == 0) g_faults.erase(it);
  return true;
}

// Reference counting shared by every object of the stand-in.
template <class Base>
class RefCounted : public Base {
 public:
  // Construction and destruction move the live count, so an object is counted until its last
  // reference goes, not until its creator lets go.
  RefCounted() { ++g_live; }
  virtual ~RefCounted() { --g_live; }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of this one atomic decrement decides the deletion. Reading refs_ again could let
    // two threads both see zero, or touch an object already deleted.
    ULONG left = (ULONG)--refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Starts at 1: whoever calls new owns that reference and must pass it on or release it.
  std::atomic<long> refs_{1};
};

// Formats accepted for textures and plain surfaces, and the ones Decode can turn into 32-bit
// colours.
bool FormatKnown(D3DFORMAT f) {
  return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_R8G8B8 || f == D3DFMT_YUY2 ||
         f == D3DFMT_UYVY;
}
bool FormatIsYUV(D3DFORMAT f) { return f == D3DFMT_YUY2 || f == D3DFMT_UYVY; }
// Formats of the surfaces the video services create.
bool VideoFormatKnown(D3DFORMAT f) {
  return f == D3DFMT_NV12 || f == D3DFMT_YV12 || f == D3DFMT_YUY2 || f == D3DFMT_R8G8B8 || f == D3DFMT_A8R8G8B8 ||
         f == D3DFMT_A2R10G10B10 || f == D3DFMT_P8;
}
bool FormatIsPlanar(D3DFORMAT f) { return f == D3DFMT_NV12 || f == D3DFMT_YV12; }
// Bytes of the first (or only) plane's rows.
int RowBytes(D3DFORMAT f, int width) {
  switch (f) {
    case D3DFMT_R8G8B8: return 3 * width;
    case D3DFMT_YUY2:
    // Two pixels share four bytes, so an odd width rounds up to a whole pair: 5 pixels take 12
    // bytes.
    case D3DFMT_UYVY: return 4 * ((width + 1) / 2);
    case D3DFMT_NV12:
    case D3DFMT_YV12:
    case D3DFMT_P8: return width;
    default: return 4 * width;
  }
}
// Bytes of the whole surface: the 4:2:0 formats keep their chroma below the
// luma, half as many rows of the same pitch (YV12: V, then U, each of half
// the pitch).
size_t SurfaceBytes(D3DFORMAT f, int pitch, int height) {
  // For NV12 at 640 by 480 with a pitch of 640, the luma takes 307200 bytes and the chroma 153600,
  // together 460800. An odd height rounds its chroma rows up.
  size_t bytes = (size_t)pitch * (size_t)height;
  if (FormatIsPlanar(f)) bytes += (size_t)pitch * (size_t)((height + 1) / 2);
  return bytes;
}
// Largest width or height accepted for surfaces and back buffers.
constexpr int kMaxSize = 8192;

inline int ClampColour(int s) {
  // Drops the six fraction bits before clamping, so negative sums end at 0 and large ones at 255.
  int v = s >> 6;
  v = v < 0 ? 0 : v;
  return v > 255 ? 255 : v;
}
// The system's own BT.601 integer conversion (studio range, 6 fraction
// bits), so that what a YUV texture shows equals what the colour kernels
// make of the same frame.
inline uint32_t YuvToBgra(int Y, int U, int V) {
  // Y 16 with U and V at 128 gives 0, which is black. Y 235 gives 74 * 219 = 16206, and after the
  // shift 253 in all three channels. The gain 74 stands for 74/64.
  int y = 74 * (Y - 16);
  int r = ClampColour(y + 102 * (V - 128));
  int g = ClampColour(y - 25 * (U - 128) - 52 * (V - 128));
  int b = ClampColour(y + 129 * (U - 128));
  return 0xFF000000u | ((uint32_t)r << 16) | ((uint32_t)g << 8) | (uint32_t)b;
}

class Device;

// A block of pixel memory with a lock state and a cached 32-bit copy. It backs textures, back
// buffers, plain surfaces and video surfaces alike. The device pointer is counted only when
// holdsDevice is set; otherwise the surface must not be used after the device is gone.
class Surface : public RefCounted<IDirect3DSurface9> {
 public:
  Surface(Device* device, D3DFORMAT format, int width, int height, DWORD usage, D3DPOOL pool, bool lockable,
          bool renderTarget, D3DRESOURCETYPE type, bool holdsDevice = false)
      : device_(device),
        holdsDevice_(holdsDevice),
        format_(format),
        width_(width),
        height_(height),
        usage_(usage),
        pool_(pool),
        lockable_(lockable),
        renderTarget_(renderTarget),
        type_(type) {
    // Rows are padded to a multiple of 64 bytes: 100 pixels of 32 bits need 400 bytes and get a
    // pitch of 448. Code that walks rows must therefore use the pitch, not the width.
    pitch_ = (RowBytes(format, width) + 63) & ~63;
    bits_.assign(SurfaceBytes(format, pitch_, height), 0);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DSurface9) {
      *ppv = static_cast<IDirect3DSurface9*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = type_;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = (UINT)width_;
    desc->Height = (UINT)height_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    if (!locked) return D3DERR_INVALIDCALL;
    HRESULT hr;
    // Asked before the surface lock and the state checks, so an injected failure leaves the
    // surface unlocked.
    if (Injected(zqsim::D3D9Call::LockRect, &hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    // One lock at a time: a second LockRect fails until UnlockRect has run.
    if (!lockable_ || locked_) return D3DERR_INVALIDCALL;
    int x = 0, y = 0;
    if (rect) {
      // The rectangle must be non-empty and wholly inside; it is refused, not clipped. This also
      // keeps the pointer computed below within the buffer.
      if (rect->left < 0 || rect->top < 0 || rect->right > width_ || rect->bottom > height_ ||
          rect->left >= rect->right || rect->top >= rect->bottom)
        return D3DERR_INVALIDCALL;
      x = rect->left, y = rect->top;
    }
    // What a discarded buffer held is gone: a writer that fills nothing
    // shows this pattern, never the previous picture.
    if ((flags & D3DLOCK_DISCARD) && !rect) std::fill(bits_.begin(), bits_.end(), (uint8_t)0xA5);
    locked_ = true;
    // The pitch is that of the whole surface even for a partial lock. At 32 bits, pitch 448 and
    // corner (10, 2), the pointer lies 2 * 448 + 40 = 936 bytes in.
    locked->Pitch = pitch_;
    locked->pBits = bits_.data() + (size_t)y * pitch_ + (size_t)(RowBytes(format_, x));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    HRESULT hr;
    // An injected failure returns with the surface still locked, so the caller has to unlock
    // again.
    if (Injected(zqsim::D3D9Call::UnlockRect, &hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    // Marks the cached copy stale even if the caller only read, because the surface cannot tell
    // which it was.
    dirty_ = true;
    return S_OK;
  }

  // For the device (under its lock).
  bool Locked() {
    std::lock_guard<std::mutex> hold(lock_);
    return locked_;
  }
  // Must follow each direct write through Bits, since such writes bypass UnlockRect and Pixels
  // would return the old picture.
  void Touch() { dirty_ = true; }
  // The surface as 32-bit pixels (0xAARRGGBB), converted again only after
  // a write.
  const uint32_t* Pixels() {
    // With no row padding, the memory already is the wanted pixel array and is returned as it
    // stands. That needs a width divisible by 16, since 16 pixels fill 64 bytes.
    if (format_ == D3DFMT_A8R8G8B8 && pitch_ == width_ * 4) return reinterpret_cast<const uint32_t*>(bits_.data());
    // The flag is cleared before decoding, so a write marked during the decoding causes another
    // one next time. The returned pointer stays good only until decoded_ is resized.
    if (dirty_.exchange(false) || decoded_.empty()) Decode();
    return decoded_.data();
  }
  int PixelPitch() const {
    return (format_ == D3DFMT_A8R8G8B8 && pitch_ == width_ * 4) ? width_ : width_;
  }
  uint8_t* Bits() { return bits_.data(); }
  int Pitch() const { return pitch_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  D3DFORMAT Format() const { return format_; }
  bool IsRenderTarget() const { return renderTarget_; }
  D3DRESOURCETYPE Type() const { return type_; }
  D3DPOOL Pool() const { return pool_; }
  Device* Owner() const { return device_; }
  size_t Bytes() const { return bits_.size(); }
  // Surfaces of the video services take only copies of their own format
  // and size.
  void MarkVideo() { video_ = true; }
  bool IsVideo() const { return video_; }
  ~Surface() override;

 private:
  void Decode() {
    // The decoded copy has no padding: its rows are exactly width_ pixels apart, which is the
    // stride that StretchRect and the sampler use.
    decoded_.resize((size_t)width_ * (size_t)height_);
    for (int y = 0; y < height_; ++y) {
      const uint8_t* s = bits_.data() + (size_t)y * pitch_;
      uint32_t* d = decoded_.data() + (size_t)y * width_;
      switch (format_) {
        case D3DFMT_A8R8G8B8: memcpy(d, s, (size_t)width_ * 4); break;
        case D3DFMT_X8R8G8B8:
          for (int x = 0; x < width_; ++x) {
            uint32_t v;
            memcpy(&v, s + 4 * x, 4);
            // The top byte of this format is undefined, so it is forced to opaque before blending
            // can read it as alpha.
            d[x] = v | 0xFF000000u;
          }
          break;
        case D3DFMT_R8G8B8:
          for (int x = 0; x < width_; ++x)
            d[x] = 0xFF000000u | ((uint32_t)s[3 * x + 2] << 16) | ((uint32_t)s[3 * x + 1] << 8) | s[3 * x];
          break;
        case D3DFMT_YUY2:
        case D3DFMT_UYVY: {
          const bool yuy2 = format_ == D3DFMT_YUY2;
          for (int x = 0; x < width_; ++x) {
            // Both pixels of a pair read the same four bytes and share U and V. For x = 3 the pair
            // starts at byte 4, and in YUY2 its Y is the third byte there.
            const uint8_t* p = s + 4 * (x / 2);
            int Y = yuy2 ? p[(x & 1) * 2] : p[1 + (x & 1) * 2];
            int U = yuy2 ? p[1] : p[0];
            int V = yuy2 ? p[3] : p[2];
            d[x] = YuvToBgra(Y, U, V);
          }
          break;
        }
        default: memset(d, 0, (size_t)width_ * 4); break;
      }
    }
  }

  Device* device_;
  bool holdsDevice_;
  D3DFORMAT format_;
  int width_, height_, pitch_;
  DWORD usage_;
  D3DPOOL pool_;
  bool lockable_;
  bool renderTarget_;
  D3DRESOURCETYPE type_;
  // Protects the lock flag and the checks around it. The pixels are not covered while a caller
  // holds the locked pointer.
  std::mutex lock_;
  bool locked_ = false;
  bool video_ = false;
  std::atomic<bool> dirty_{true};
  std::vector<uint8_t> bits_;
  std::vector<uint32_t> decoded_;
};

// A texture with exactly one level, kept as a Surface. Locking and description pass straight
// through to it, so writes through the texture and through GetSurfaceLevel share one lock state
// and one decoded copy.
class Texture : public RefCounted<IDirect3DTexture9> {
 public:
  // Takes over the reference the level was created with, hence no AddRef; the destructor gives it
  // back.
  Texture(Device* device, Surface* level) : device_(device), level_(level) {}
  ~Texture() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DTexture9) {
      *ppv = static_cast<IDirect3DTexture9*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    if (level != 0) return D3DERR_INVALIDCALL;
    return level_->GetDesc(desc);
  }
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
    if (level != 0 || !surface) return D3DERR_INVALIDCALL;
    // The caller gets its own reference, so the level surface can outlive the texture.
    level_->AddRef();
    *surface = level_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    if (level != 0) return D3DERR_INVALIDCALL;
    return level_->LockRect(locked, rect, flags);
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override {
    if (level != 0) return D3DERR_INVALIDCALL;
    return level_->UnlockRect();
  }
  Surface* Level() { return level_; }

 private:
  Device* device_;
  Surface* level_;
};

// Plain vertex memory of fixed length. Since data_ is not resized after construction, pointers
// given out by Lock stay valid for the buffer's life.
class VertexBuffer : public RefCounted<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, UINT length) : device_(device), data_(length, 0) {}
  ~VertexBuffer() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DVertexBuffer9) {
      *ppv = static_cast<IDirect3DVertexBuffer9*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD) override {
    if (!data) return D3DERR_INVALIDCALL;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::LockVertexBuffer, &hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    // The offset is checked first so that the subtraction cannot wrap around. A size of 0 passes
    // at any valid offset, and nothing limits the caller to the size it asked for.
    if (offset > data_.size() || (size && size > data_.size() - offset)) return D3DERR_INVALIDCALL;
    // Unlike surfaces, vertex buffers allow overlapping locks; each needs its own Unlock.
    ++locks_;
    *data = data_.data() + offset;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (locks_ == 0) return D3DERR_INVALIDCALL;
    --locks_;
    return S_OK;
  }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  Device* device_;
  std::mutex lock_;
  int locks_ = 0;
  std::vector<uint8_t> data_;
};

// Owns one back buffer and shows it in a window. The implicit chain belongs to the device and is
// replaced by Reset, while additional chains belong to their callers.
class SwapChain : public RefCounted<IDirect3DSwapChain9> {
 public:
  SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params, bool implicit);
  ~SwapChain() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9) {
      *ppv = static_cast<IDirect3DSwapChain9*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Present(const RECT*, const RECT*, HWND destWindowOverride, const RGNDATA*,
                                    DWORD) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** bb) override {
    if (!bb || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
    HRESULT hr;
    // The implicit and the additional chains answer to different fault names, so a test can fail
    // one kind without the other.
    if (Injected(implicit_ ? zqsim::D3D9Call::DeviceGetBackBuffer : zqsim::D3D9Call::SwapChainGetBackBuffer, &hr))
      return hr;
    backBuffer_->AddRef();
    *bb = backBuffer_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* params) override {
    if (!params) return D3DERR_INVALIDCALL;
    *params = params_;
    return S_OK;
  }
  Surface* BackBuffer() { return backBuffer_; }

 private:
  Device* device_;
  D3DPRESENT_PARAMETERS params_;
  bool implicit_;
  Surface* backBuffer_;
};

// The memory layout of one vertex as callers write it: 16 bytes of position, 4 of colour and 8 of
// texture coordinates. DrawPrimitive copies raw bytes into it, so fields must not be moved or
// added.
struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
static_assert(sizeof(Vertex) == 28, "FVF 0x144 vertex");

// Holds the render state and draws into the bound target. Setters only record values, which
// Triangle reads at draw time. Bound objects are kept by reference, but they do not keep the
// device in return, which avoids a cycle.
class Device : public RefCounted<IDirect3DDevice9Ex> {
 public:
  Device(HWND focus, DWORD flags) : focus_(focus), flags_(flags) { DefaultStates(); }
  ~Device() override {
    if (texture_) texture_->Release();
    if (stream_) stream_->Release();
    if (target_) target_->Release();
    if (chain_) chain_->Release();
  }

  // Goes to Reset directly, so a fault requested for ResetEx does not hit device creation.
  HRESULT Init(D3DPRESENT_PARAMETERS* params) { return Reset(params); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9 || riid == IID_IDirect3DDevice9Ex) {
      *ppv = static_cast<IDirect3DDevice9Ex*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return g_lost ? D3DERR_DEVICELOST : S_OK; }

  HRESULT STDMETHODCALLTYPE ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX*) override {
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::ResetEx, &hr)) return hr;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return Reset(params);
  }

  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params,
                                                      IDirect3DSwapChain9** swapChain) override {
    if (!params || !swapChain) return D3DERR_INVALIDCALL;
    *swapChain = nullptr;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::CreateSwapChain, &hr)) return hr;
    // Works on a copy, so the filled-in sizes are not written back to the caller as Reset does;
    // they can be read from the chain's GetPresentParameters.
    D3DPRESENT_PARAMETERS p = *params;
    if (!Complete(&p)) return D3DERR_INVALIDCALL;
    *swapChain = new SwapChain(this, p, false);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                          IDirect3DSurface9** bb) override {
    if (!bb) return D3DERR_INVALIDCALL;
    *bb = nullptr;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Index 0 is the implicit chain. Additional chains are reached only through their own
    // interface.
    if (swapChain != 0 || !chain_) return D3DERR_INVALIDCALL;
    return chain_->GetBackBuffer(index, type, bb);
  }

  HRESULT STDMETHODCALLTYPE Present(const RECT* s, const RECT* d, HWND w, const RGNDATA* r) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!chain_) return D3DERR_INVALIDCALL;
    return chain_->Present(s, d, w, r, 0);
  }

  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9** texture, HANDLE*) override {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::CreateTexture, &hr)) return hr;
    // Levels 0 and 1 both give a single level. The size limits also make the later casts to int
    // harmless.
    if (levels > 1 || !FormatKnown(format) || width == 0 || height == 0 || width > kMaxSize || height > kMaxSize)
      return D3DERR_INVALIDCALL;
    // Default-pool textures can be locked only when they are dynamic.
    bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
    // The level's first reference passes to the texture, so only the texture is handed to the
    // caller.
    Surface* level = new Surface(this, format, (int)width, (int)height, usage, pool, lockable, false, D3DRTYPE_TEXTURE);
    *texture = new Texture(this, level);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL,
                                               IDirect3DVertexBuffer9** buffer, HANDLE*) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::CreateVertexBuffer, &hr)) return hr;
    // The upper limit is 64 MiB, or 67108864 bytes.
    if (length == 0 || length > (64u << 20)) return D3DERR_INVALIDCALL;
    *buffer = new VertexBuffer(this, length);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                        IDirect3DSurface9** surface, HANDLE*) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::CreateSurface, &hr)) return hr;
    if (!FormatKnown(format) || width == 0 || height == 0 || width > kMaxSize || height > kMaxSize)
      return D3DERR_INVALIDCALL;
    *surface = new Surface(this, format, (int)width, (int)height, 0, pool, true, false, D3DRTYPE_SURFACE);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                        const RECT* destRect, D3DTEXTUREFILTERTYPE) override {
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::StretchRect, &hr)) return hr;
    Surface* s = static_cast<Surface*>(source);
    Surface* d = static_cast<Surface*>(dest);
    if (!s || !d || s == d) return D3DERR_INVALIDCALL;
    // Both surfaces belong to this device and live in the default pool.
    if (s->Owner() != this || d->Owner() != this) return D3DERR_INVALIDCALL;
    if (s->Pool() != D3DPOOL_DEFAULT || d->Pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A locked surface may be half written by its holder, so neither side may be locked.
    if (s->Locked() || d->Locked()) return D3DERR_INVALIDCALL;
    RECT sr = sourceRect ? *sourceRect : RECT{0, 0, s->Width(), s->Height()};
    RECT dr = destRect ? *destRect : RECT{0, 0, d->Width(), d->Height()};
    auto inside = [](const RECT& r, Surface* f) {
      return r.left >= 0 && r.top >= 0 && r.right <= f->Width() && r.bottom <= f->Height() && r.left < r.right &&
             r.top < r.bottom;
    };
    if (!inside(sr, s) || !inside(dr, d)) return D3DERR_INVALIDCALL;
    const int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    if (s->IsVideo() || d->IsVideo() || FormatIsPlanar(s->Format()) || FormatIsPlanar(d->Format())) {
      // Video surfaces take and give whole copies of their own format and
      // size only: no stretching, no conversion, no part of a picture.
      const bool whole = sr.left == 0 && sr.top == 0 && sw == s->Width() && sh == s->Height() && dr.left == 0 &&
                         dr.top == 0 && dw == d->Width() && dh == d->Height();
      // Both rectangles must cover their surfaces, and the formats and sizes must agree. A video
      // surface therefore cannot be copied to a plain one of another size, even where the formats
      // match.
      if (!whole || s->Format() != d->Format() || sw != dw || sh != dh) return D3DERR_INVALIDCALL;
      // One format and width give one pitch: the whole memory is the copy.
      memcpy(d->Bits(), s->Bits(), std::min(s->Bytes(), d->Bytes()));
      d->Touch();
      return S_OK;
    }
    // The copy path moves raw bytes, so no colour conversion takes place and alpha survives. An
    // odd left edge in packed YUV would start in the middle of a pair, so it does not come here.
    if (d->Format() == s->Format() && sw == dw && sh == dh && !FormatIsYUV(d->Format()) == !FormatIsYUV(s->Format()) &&
        (sr.left % 2 == 0 || !FormatIsYUV(s->Format()))) {
      // Same format, same size: a plain copy of the rows.
      const int bytes = RowBytes(s->Format(), sw);
      // Horizontal positions become byte offsets by the same rule as row sizes; for 24-bit pixels,
      // column 10 starts at byte 30.
      const int sx = RowBytes(s->Format(), sr.left), dx = RowBytes(d->Format(), dr.left);
      for (int y = 0; y < sh; ++y)
        memcpy(d->Bits() + (size_t)(dr.top + y) * d->Pitch() + dx, s->Bits() + (size_t)(sr.top + y) * s->Pitch() + sx,
               (size_t)bytes);
      d->Touch();
      return S_OK;
    }
    // Conversions write 32-bit targets only (render targets and RGB
    // offscreen surfaces), as the display hardware does.
    if (d->Format() != D3DFMT_A8R8G8B8 && d->Format() != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    // Only the formats the device reads as colours convert or stretch.
    if (!FormatKnown(s->Format())) return D3DERR_INVALIDCALL;
    // Converts once for the whole surface, even when the source rectangle is small; later calls
    // reuse the result until the source is written.
    const uint32_t* src = s->Pixels();
    for (int y = 0; y < dh; ++y) {
      const int syy = sr.top + (int)(((int64_t)y * sh + sh / 2 * 0) * 1 / dh);
      // Advancing by the width is right in both cases of Pixels: the decoded copy is unpadded, and
      // the direct case is taken only when the pitch equals the width.
      const uint32_t* srow = src + (size_t)syy * s->Width();
      uint8_t* drow = d->Bits() + (size_t)(dr.top + y) * d->Pitch() + 4 * (size_t)dr.left;
      for (int x = 0; x < dw; ++x) {
        // Nearest source column without filtering: from 4 columns to 6, the columns read are 0, 0,
        // 1, 2, 2, 3.
        const int sxx = sr.left + (int)((int64_t)x * sw / dw);
        uint32_t v = srow[sxx];
        memcpy(drow + 4 * x, &v, 4);
      }
    }
    d->Touch();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* target) override {
    Surface* t = static_cast<Surface*>(target);
    if (index != 0 || !t || !t->IsRenderTarget()) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Adding before releasing keeps the surface alive when it is bound a second time.
    t->AddRef();
    if (target_) target_->Release();
    target_ = t;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** target) override {
    if (index != 0 || !target) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!target_) return D3DERR_NOTFOUND;
    target_->AddRef();
    *target = target_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE BeginScene() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Scenes do not nest, and DrawPrimitive refuses to work outside one.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndScene() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                                  DWORD) override {
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::Clear, &hr)) return hr;
    if (count && !rects) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!target_) return D3DERR_INVALIDCALL;
    // The depth buffer exists only when the present parameters asked for one; clearing it
    // otherwise is an error and leaves the colours untouched as well.
    if ((flags & D3DCLEAR_ZBUFFER) && depth_.empty()) return D3DERR_INVALIDCALL;
    std::vector<D3DRECT> all;
    if (count)
      all.assign(rects, rects + count);
    else
      all.push_back({0, 0, target_->Width(), target_->Height()});
    for (const D3DRECT& r : all) {
      // Rectangles are clipped to the target, in contrast to LockRect, which refuses those that
      // reach outside.
      const int x1 = std::max<LONG>(0, r.x1), y1 = std::max<LONG>(0, r.y1);
      const int x2 = std::min<LONG>(target_->Width(), r.x2), y2 = std::min<LONG>(target_->Height(), r.y2);
      for (int y = y1; y < y2; ++y) {
        if (flags & D3DCLEAR_TARGET) {
          // Viewing the row as 32-bit values is valid because surfaces are made render targets
          // only with a 32-bit format.
          uint32_t* row = reinterpret_cast<uint32_t*>(target_->Bits() + (size_t)y * target_->Pitch());
          // The end is at least x1, so a rectangle that clipping turned inside out fills nothing
          // instead of running backwards.
          std::fill(row + x1, row + std::max(x1, x2), colour);
        }
        // The depth buffer has the size of the implicit back buffer, and a bound target may be
        // larger, so its own bounds are applied too.
        if ((flags & D3DCLEAR_ZBUFFER) && y < depthHeight_)
          for (int x = x1; x < std::min(x2, depthWidth_); ++x) depth_[(size_t)y * depthWidth_ + x] = z;
      }
    }
    target_->Touch();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    // The cast to unsigned turns a negative state into a large number, so one comparison guards
    // both ends of the array.
    if ((unsigned)state >= 256) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    rs_[state] = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DTexture9* texture) override {
    if (stage >= 8) return D3DERR_INVALIDCALL;
    // Only stage 0 is drawn. Stages 1 to 7 are accepted and ignored, so code that clears them all
    // still succeeds.
    if (stage != 0) return S_OK;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Texture* t = static_cast<Texture*>(texture);
    // A null texture unbinds. For a real one the order matters, as rebinding the same texture
    // could otherwise drop its last reference.
    if (t) t->AddRef();
    if (texture_) texture_->Release();
    texture_ = t;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    if (stage >= 8 || (unsigned)type >= 32) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Other stages succeed without being stored, in step with SetTexture.
    if (stage == 0) tss_[type] = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    if (sampler >= 16 || (unsigned)type >= 16) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (sampler == 0) ss_[type] = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    fvf_ = fvf;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                            UINT stride) override {
    if (stream != 0) return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    VertexBuffer* b = static_cast<VertexBuffer*>(buffer);
    // Referenced before the old buffer is released, so setting the same buffer with a new offset
    // is harmless. Null unbinds and makes DrawPrimitive fail.
    if (b) b->AddRef();
    if (stream_) stream_->Release();
    stream_ = b;
    streamOffset_ = offset;
    streamStride_ = stride;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!inScene_ || type != D3DPT_TRIANGLELIST || !stream_ || !target_) return D3DERR_INVALIDCALL;
    // One vertex layout is supported, and the stride must match it exactly, since vertices are
    // read at multiples of sizeof(Vertex).
    if (fvf_ != (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1) || streamStride_ != sizeof(Vertex))
      return D3DERR_INVALIDCALL;
    const std::vector<uint8_t>& data = stream_->Data();
    // The sums use 64 bits so that large start or count values cannot wrap and pass the range
    // check. A quad of two triangles needs 6 * 28 = 168 bytes from its first byte on.
    const uint64_t first = streamOffset_ + (uint64_t)start * sizeof(Vertex);
    const uint64_t bytes = (uint64_t)count * 3 * sizeof(Vertex);
    if (first + bytes > data.size()) return D3DERR_INVALIDCALL;
    Surface* tex = texture_ ? texture_->Level() : nullptr;
    if (tex && tex->Locked()) return D3DERR_INVALIDCALL;
    // Fetched once before the loop, so a stale texture is decoded at most once per call.
    const uint32_t* texels = tex ? tex->Pixels() : nullptr;
    for (UINT i = 0; i < count; ++i) {
      Vertex v[3];
      // Copied because the stream offset need not be aligned for floats, and because Triangle may
      // swap the vertices it gets.
      memcpy(v, data.data() + first + (size_t)i * 3 * sizeof(Vertex), sizeof(v));
      Triangle(v, tex, texels);
    }
    // The triangles wrote through Bits, so the cached copy of the target must be renewed before
    // the target is read as a source.
    target_->Touch();
    // Counts successful calls, not triangles; a call with a count of 0 that passes the checks
    // counts as well.
    ++g_draws;
    return S_OK;
  }

  // Swap chains report their back buffer's destruction here.
  std::recursive_mutex& Lock() { return lock_; }
  HWND Focus() const { return focus_; }

 private:
  // Called from the constructor, because the state arrays have no initialisers. Reset does not
  // call it, so the caller's states survive a reset apart from the depth switch.
  void DefaultStates() {
    std::fill(std::begin(rs_), std::end(rs_), 0);
    rs_[D3DRS_ZENABLE] = 1;
    rs_[D3DRS_ZWRITEENABLE] = 1;
    rs_[D3DRS_ZFUNC] = 4;  // less or equal
    rs_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs_[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs_[D3DRS_LIGHTING] = 1;
    std::fill(std::begin(tss_), std::end(tss_), 0);
    tss_[D3DTSS_COLOROP] = D3DTOP_MODULATE;
    tss_[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    tss_[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    tss_[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
    tss_[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    tss_[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    std::fill(std::begin(ss_), std::end(ss_), 0);
    ss_[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    ss_[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    ss_[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    ss_[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
  }

  // Fills a window's size into zero back-buffer sizes, as a windowed
  // device does; false for parameters no device takes.
  bool Complete(D3DPRESENT_PARAMETERS* p) {
    // The chain's own window comes first, then the focus window. With neither, only explicit sizes
    // can work.
    HWND w = p->hDeviceWindow ? p->hDeviceWindow : focus_;
    if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0) {
      RECT r{};
      if (!w || !GetClientRect(w, &r)) return false;
      // Each zero dimension is filled separately: 0 by 480 in a client area of 800 by 600 becomes
      // 800 by 480. A client area of no extent counts as one pixel, so the back buffer is not
      // empty.
      if (p->BackBufferWidth == 0) p->BackBufferWidth = (UINT)std::max<LONG>(1, r.right);
      if (p->BackBufferHeight == 0) p->BackBufferHeight = (UINT)std::max<LONG>(1, r.bottom);
    }
    if (p->hDeviceWindow == nullptr) p->hDeviceWindow = focus_;
    if (p->BackBufferFormat == D3DFMT_UNKNOWN) p->BackBufferFormat = D3DFMT_X8R8G8B8;
    // Full-screen parameters are refused. The two 32-bit formats are required because drawing,
    // clearing and presenting read and write the back buffer as 32-bit pixels.
    return p->Windowed && p->BackBufferWidth <= kMaxSize && p->BackBufferHeight <= kMaxSize &&
           (p->BackBufferFormat == D3DFMT_A8R8G8B8 || p->BackBufferFormat == D3DFMT_X8R8G8B8);
  }

  HRESULT Reset(D3DPRESENT_PARAMETERS* params) {
    if (!params) return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    // Validation comes before any change, so refused parameters leave the old chain, target and
    // depth buffer in use.
    if (!Complete(&p)) return D3DERR_INVALIDCALL;
    SwapChain* chain = new SwapChain(this, p, true);
    // The device's hold on the target goes as well as the chain, or the old back buffer would stay
    // bound. A caller that still holds it keeps the surface itself alive.
    if (target_) target_->Release();
    if (chain_) chain_->Release();
    chain_ = chain;
    target_ = chain->BackBuffer();
    // The chain and the target binding each need their own reference, because they are released
    // separately.
    target_->AddRef();
    if (p.EnableAutoDepthStencil) {
      depthWidth_ = (int)p.BackBufferWidth;
      depthHeight_ = (int)p.BackBufferHeight;
      // 1.0 is the far end of the depth range, so after a reset the first drawing at any usual
      // depth passes.
      depth_.assign((size_t)depthWidth_ * depthHeight_, 1.0f);
      rs_[D3DRS_ZENABLE] = 1;
    } else {
      depthWidth_ = depthHeight_ = 0;
      depth_.clear();
      // Switched off along with the buffer. Triangle also checks for an empty buffer, so turning
      // the state on later does not cause reads from it.
      rs_[D3DRS_ZENABLE] = 0;
    }
    *params = p;
    return S_OK;
  }

  // round(v / 255) for v in 0..65535, without a division.
  static inline uint32_t Div255(uint32_t v) {
    // For 255 * 255 = 65025 this gives 65153, then (65153 + 254) >> 8 = 255, so full times full
    // stays full.
    v += 128;
    return (v + (v >> 8)) >> 8;
  }

  // Bilinear or point sample at texel coordinates (tx, ty), addresses
  // clamped to the edge texels.
  static inline uint32_t SampleAt(const uint32_t* texels, int w, int h, double tx, double ty, bool linear) {
    if (!linear) {
      // Floor, not truncation, so that -0.3 falls into texel -1 before clamping instead of being
      // taken as texel 0 by accident of rounding.
      int x = (int)std::floor(tx), y = (int)std::floor(ty);
      x = x < 0 ? 0 : x >= w ? w - 1 : x;
      y = y < 0 ? 0 : y >= h ? h - 1 : y;
      return texels[(size_t)y * w + x];
    }
    // Texel centres lie at half positions. At tx = 1.0, fx is 0.5, so texels 0 and 1 get 128 parts
    // of 256 each.
    const double fx = tx - 0.5, fy = ty - 0.5;
    int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
    int wx = (int)((fx - x0) * 256.0 + 0.5), wy = (int)((fy - y0) * 256.0 + 0.5);
    // A fraction such as 0.999 rounds up to 256. It is carried to the next texel, which keeps
    // weights in 0..255 and lets the exact hit below be recognised.
    if (wx >= 256) ++x0, wx = 0;
    if (wy >= 256) ++y0, wy = 0;
    auto cx = [w](int x) { return x < 0 ? 0 : x >= w ? w - 1 : x; };
    auto cy = [h](int y) { return y < 0 ? 0 : y >= h ? h - 1 : y; };
    const uint32_t* r0 = texels + (size_t)cy(y0) * w;
    // An exact hit returns the stored texel unchanged and skips the three other reads.
    if (wx == 0 && wy == 0) return r0[cx(x0)];
    const uint32_t* r1 = texels + (size_t)cy(y0 + 1) * w;
    // Both neighbours are clamped separately, so at the border the edge texel is mixed with
    // itself.
    const int xa = cx(x0), xb = cx(x0 + 1);
    const uint32_t c00 = r0[xa], c10 = r0[xb], c01 = r1[xa], c11 = r1[xb];
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const int a = (c00 >> shift) & 255, b = (c10 >> shift) & 255, c = (c01 >> shift) & 255,
                d = (c11 >> shift) & 255;
      const int top = a * (256 - wx) + b * wx, bottom = c * (256 - wx) + d * wx;
      // The four weights add up to 65536, and 32768 rounds to nearest. For 0 and 255 side by side
      // with wx = 128 and wy = 0, the result is 128.
      out |= (uint32_t)((top * (256 - wy) + bottom * wy + 32768) >> 16) << shift;
    }
    return out;
  }

  uint32_t Arg(DWORD which, uint32_t tex, uint32_t diffuse) const {
    // The mask removes modifier bits. Whatever is not the texture reads as the diffuse colour,
    // which is also what the current colour means at the first stage.
    return (which & 0xF) == D3DTA_TEXTURE ? tex : diffuse;
  }
  static inline uint32_t Combine(DWORD op, uint32_t a1, uint32_t a2, int shift) {
    uint32_t x = (a1 >> shift) & 255, y = (a2 >> shift) & 255;
    // Works on one channel chosen by shift. An operation not listed passes the second argument
    // through.
    switch (op) {
      case D3DTOP_SELECTARG1: return x;
      case D3DTOP_SELECTARG2: return y;
      case D3DTOP_MODULATE: return Div255(x * y);
      default: return y;
    }
  }
  static inline uint32_t BlendFactor(DWORD blend, uint32_t srcAlpha) {
    switch (blend) {
      case D3DBLEND_ZERO: return 0;
      case D3DBLEND_SRCALPHA: return srcAlpha;
      case D3DBLEND_INVSRCALPHA: return 255 - srcAlpha;
      // Factors are on a scale of 255. Blend modes not listed act as one, like D3DBLEND_ONE
      // itself.
      default: return 255;
    }
  }

  // Half-space rasterisation with the top-left rule: a pixel whose centre
  // lies on an edge belongs to the triangle only when the edge is a top or
  // a left one, so two triangles sharing an edge cover each pixel once.
  // Edge values and texture coordinates are linear along a row and are
  // computed from the row's start, which keeps whole-pixel quads exact.
  void Triangle(Vertex* v, Surface* tex, const uint32_t* texels) {
    // Twice the signed area. With y growing downwards, (0,0), (4,0), (0,4) gives +16 and runs
    // clockwise on the screen; the traces below use this triangle.
    float area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    // Drops triangles without area and those with infinite or not-a-number coordinates before
    // anything divides by the area or converts it.
    if (area == 0 || !std::isfinite(area)) return;
    const DWORD cull = rs_[D3DRS_CULLMODE];
    if ((cull == D3DCULL_CCW && area < 0) || (cull == D3DCULL_CW && area > 0)) return;
    // After culling, the winding is made clockwise, so that inside means positive for all three
    // edges and the top-left rule needs only one form.
    if (area < 0) {
      std::swap(v[1], v[2]);
      area = -area;
    }
    const int W = target_->Width(), H = target_->Height();
    const float minX = std::min({v[0].x, v[1].x, v[2].x}), maxX = std::max({v[0].x, v[1].x, v[2].x});
    const float minY = std::min({v[0].y, v[1].y, v[2].y}), maxY = std::max({v[0].y, v[1].y, v[2].y});
    // A generous box clipped to the target. It may hold a column or row too many; the edge tests
    // below settle the exact coverage.
    const int x0 = std::max(0, (int)std::floor(minX - 0.5f)), x1 = std::min(W - 1, (int)std::ceil(maxX));
    const int y0 = std::max(0, (int)std::floor(minY - 0.5f)), y1 = std::min(H - 1, (int)std::ceil(maxY));
    if (x0 > x1 || y0 > y1) return;

    struct Edge {
      double ax, ay, dx, dy;
      bool inclusive;
    } e[3];
    // Edge k runs between the two vertices other than k, so its value, divided by the area, is the
    // weight of vertex k.
    const int ends[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
      const Vertex& a = v[ends[k][0]];
      const Vertex& b = v[ends[k][1]];
      e[k] = {a.x, a.y, (double)b.x - a.x, (double)b.y - a.y, false};
      // In clockwise order a top edge runs right and a left edge runs up. The slanted edge from
      // (4,0) to (0,4) runs down and excludes pixels on it; the neighbouring triangle walks it
      // upwards and takes them.
      e[k].inclusive = (e[k].dy == 0 && e[k].dx > 0) || e[k].dy < 0;
    }
    const bool depthOn = rs_[D3DRS_ZENABLE] && !depth_.empty();
    const bool depthWrite = rs_[D3DRS_ZWRITEENABLE] != 0;
    const bool blend = rs_[D3DRS_ALPHABLENDENABLE] != 0;
    const DWORD srcBlend = rs_[D3DRS_SRCBLEND], dstBlend = rs_[D3DRS_DESTBLEND];
    // The common blend, for which alpha 0 and alpha 255 need no arithmetic.
    const bool alphaBlend = blend && srcBlend == D3DBLEND_SRCALPHA && dstBlend == D3DBLEND_INVSRCALPHA;
    const DWORD colourOp = tss_[D3DTSS_COLOROP], alphaOp = tss_[D3DTSS_ALPHAOP];
    const DWORD colourArg1 = tss_[D3DTSS_COLORARG1], colourArg2 = tss_[D3DTSS_COLORARG2];
    const DWORD alphaArg1 = tss_[D3DTSS_ALPHAARG1], alphaArg2 = tss_[D3DTSS_ALPHAARG2];
    // Targets without an alpha channel get 255 in the top byte after blending.
    const bool alphaX = target_->Format() == D3DFMT_X8R8G8B8;
    const double inv = 1.0 / area;
    const bool flatDiffuse = v[0].diffuse == v[1].diffuse && v[1].diffuse == v[2].diffuse;
    // Texture times a white diffuse colour: the texel itself, its alpha
    // scaled by the diffuse alpha.
    const bool plainModulate = flatDiffuse && (v[0].diffuse & 0xFFFFFF) == 0xFFFFFF && colourOp == D3DTOP_MODULATE &&
                               alphaOp == D3DTOP_MODULATE && (colourArg1 & 0xF) == D3DTA_TEXTURE &&
                               (colourArg2 & 0xF) != D3DTA_TEXTURE && (alphaArg1 & 0xF) == D3DTA_TEXTURE &&
                               (alphaArg2 & 0xF) != D3DTA_TEXTURE;
    const uint32_t diffuseAlpha = v[0].diffuse >> 24;
    // The magnification filter decides for every scale, including when the texture is shrunk.
    const bool linear = ss_[D3DSAMP_MAGFILTER] == D3DTEXF_LINEAR;
    const int tw = tex ? tex->Width() : 0, th = tex ? tex->Height() : 0;
    // Texture coordinates in texels as functions of the pixel centre.
    double tuX = 0, tuY = 0, tu0 = 0, tvX = 0, tvY = 0, tv0 = 0;
    if (tex) {
      // Barycentric weight k at (x, y) is (dx_k (y - ay_k) - dy_k (x - ax_k)) / area.
      const float us[3] = {v[0].u * tw, v[1].u * tw, v[2].u * tw};
      // Coordinates are scaled from 0..1 to texels up front, so the slopes below are in texels per
      // pixel.
      const float vs[3] = {v[0].v * th, v[1].v * th, v[2].v * th};
      for (int k = 0; k < 3; ++k) {
        // The weight formula split into its x, y and constant parts. With u of 0, 1, 0 and a
        // 4-texel width, edge 1 has dy = -4, so tuX is 4/16 * 4 = 1 texel per pixel.
        const double cxk = -e[k].dy * inv, cyk = e[k].dx * inv, ck = (e[k].dy * e[k].ax - e[k].dx * e[k].ay) * inv;
        tuX += cxk * us[k], tuY += cyk * us[k], tu0 += ck * us[k];
        tvX += cxk * vs[k], tvY += cyk * vs[k], tv0 += ck * vs[k];
      }
    }

    // An equal depth is used as given, which avoids rounding noise that could fail a less-or-equal
    // test between layers at the same depth.
    const bool flatZ = v[0].z == v[1].z && v[1].z == v[2].z;
    // An unscaled, axis-aligned mapping whose texel centres meet the pixel
    // centres reads one texel per pixel, whatever the filter.
    const bool oneToOne = tex && tuY == 0 && tvX == 0 && std::fabs(tuX - 1) < 1e-9 && std::fabs(tvY - 1) < 1e-9 &&
                          std::fabs(tu0 - std::round(tu0)) < 1.0 / 1024;
    // The whole number added to a pixel's column to get its texel. A quad starting at column 10
    // with u = 0 has a shift of -10, so pixel 10 reads texel 0.
    const int texelShift = oneToOne ? (int)std::lround(tu0) : 0;
    auto inside = [&e](const double* w0, int k, double step) {
      // The value at a whole number of steps from the row's first pixel. The general pixel loop
      // uses the same expression, so coverage and weights agree.
      const double w = w0[k] - e[k].dy * step;
      return w > 0 || (w == 0 && e[k].inclusive);
    };

    for (int py = y0; py <= y1; ++py) {
      const double cy = py + 0.5;
      const double cx0 = x0 + 0.5;
      double w0[3];
      // Edge values at the centre of the first pixel. For (0.5, 0.5) they are 12, 2 and 2; they
      // add up to the area 16 and give the weights 0.75, 0.125 and 0.125.
      for (int k = 0; k < 3; ++k) w0[k] = e[k].dx * (cy - e[k].ay) - e[k].dy * (cx0 - e[k].ax);
      // The row's run of covered pixels: each edge value is linear along the
      // row, so its bound is solved for and then settled by the exact test.
      int lo = 0, hi = x1 - x0;
      // Each edge can only narrow the run from lo to hi. The loop ends early once nothing is left.
      for (int k = 0; k < 3 && lo <= hi; ++k) {
        const double dy = e[k].dy;
        if (dy == 0) {
          // A horizontal edge has one value for the whole row, so it either accepts all of it or
          // none.
          if (!inside(w0, k, 0)) lo = hi + 1;
          continue;
        }
        const double t = w0[k] / dy;  // the step where the value is 0
        if (dy < 0) {                 // rising along the row: a lower bound
          // The estimate is limited in floating point before the cast, since a nearly horizontal
          // edge can put it far outside the int range. With w0 = -6 and dy = -4 it starts at 1,
          // where the value is -2, and moves to 2.
          int b = (int)std::max<double>(lo, std::min<double>(hi + 1, std::floor(t)));
          while (b > lo && inside(w0, k, b - 1)) --b;
          while (b <= hi && !inside(w0, k, b)) ++b;
          lo = std::max(lo, b);
        } else {  // falling: an upper bound
          // In the first row of the example, edge 0 starts at 12 and falls by 4 per pixel. The
          // estimate is 3, where the value is 0 on an excluded edge, so the bound becomes 2 and
          // pixels 0 to 2 are drawn.
          int b = (int)std::min<double>(hi, std::max<double>(lo - 1, std::ceil(t)));
          while (b < hi && inside(w0, k, b + 1)) ++b;
          while (b >= lo && !inside(w0, k, b)) --b;
          hi = std::min(hi, b);
        }
      }
      // Rows of the box that the triangle does not reach end here, before any row pointer is
      // formed.
      if (lo > hi) continue;
      uint32_t* row = reinterpret_cast<uint32_t*>(target_->Bits() + (size_t)py * target_->Pitch());
      // Null when depth is off or the row lies below the depth buffer; such pixels are drawn
      // without a depth test.
      float* depthRow = depthOn && py < depthHeight_ ? &depth_[(size_t)py * depthWidth_] : nullptr;
      // The part of the texture position that does not change along the row; only the x slope
      // remains per pixel.
      const double rowU = tuY * cy + tu0, rowV = tvY * cy + tv0;
      const uint32_t* texelRow = nullptr;
      if (oneToOne) {
        const double ty = rowV - 0.5;
        // The vertical offset must be whole as well. If it is not, texelRow stays null and
        // SampleAt filters between rows.
        if (std::fabs(ty - std::round(ty)) < 1.0 / 1024) {
          const int ry = std::min(std::max((int)std::lround(ty), 0), th - 1);
          texelRow = texels + (size_t)ry * tw;
        }
      }
      // Every condition removes a per-pixel step that the loop leaves out. Any change to blending,
      // depth or combining in the general loop must be made here too, or the picture would depend
      // on which path was taken.
      if (texelRow && flatZ && plainModulate && (!blend || alphaBlend)) {
        // The common layer: an unscaled texture at one depth; per pixel only
        // the depth test, the texel and the blend remain.
        const float z = v[0].z;
        for (int px = x0 + lo; px <= x0 + hi; ++px) {
          float* depth = depthRow && px < depthWidth_ ? &depthRow[px] : nullptr;
          // Written as a negated less-or-equal so that a depth that is not a number fails. The
          // comparison is fixed and does not look at D3DRS_ZFUNC.
          if (depth && !(z <= *depth)) continue;
          const int tx = px + texelShift;
          // Clamped because pixels at the border can map just outside the texture; the addressing
          // states are not consulted.
          const uint32_t texel = texelRow[tx < 0 ? 0 : tx >= tw ? tw - 1 : tx];
          // Texel alpha 128 with diffuse alpha 128 gives 16384 / 255, rounded to 64.
          const uint32_t alpha = diffuseAlpha == 255 ? texel >> 24 : Div255((texel >> 24) * diffuseAlpha);
          uint32_t out = (texel & 0xFFFFFF) | alpha << 24;
          if (blend && alpha != 255) {
            const uint32_t dst = row[px];
            // A fully transparent pixel keeps the old colour but still goes on to the depth write
            // below.
            if (alpha == 0) {
              out = dst;
            } else {
              const uint32_t ia = 255 - alpha;
              uint32_t o = 0;
              // The alpha channel is mixed by the same formula as the colours. With alpha 128, a
              // source of 200 over 100 gives (25600 + 12700) / 255, rounded to 150.
              for (int shift = 0; shift < 32; shift += 8)
                o |= std::min<uint32_t>(255, Div255(((out >> shift) & 255) * alpha + ((dst >> shift) & 255) * ia))
                     << shift;
              out = o;
            }
          }
          if (alphaX) out |= 0xFF000000u;
          row[px] = out;
          if (depth && depthWrite) *depth = z;
        }
        // The row is finished, so the general loop is skipped for this row only; the choice is
        // made anew for each row.
        continue;
      }
      for (int px = x0 + lo; px <= x0 + hi; ++px) {
        const double step = px - x0;
        double w[3];
        // Weights come from the row's start instead of being added up, so errors do not grow along
        // a wide row.
        for (int k = 0; k < 3; ++k) w[k] = w0[k] - e[k].dy * step;
        const float b0 = (float)(w[0] * inv), b1 = (float)(w[1] * inv), b2 = (float)(w[2] * inv);
        // Depth is interpolated linearly on the screen, without dividing by rhw.
        const float z = flatZ ? v[0].z : b0 * v[0].z + b1 * v[1].z + b2 * v[2].z;
        float* depth = nullptr;
        if (depthRow && px < depthWidth_) {
          depth = &depthRow[px];
          if (!(z <= *depth)) continue;
        }
        // Without a texture the texel is opaque black, so operations that read the texture colour
        // give black.
        uint32_t texel = 0xFF000000u;
        if (texelRow) {
          const int tx = px + texelShift;
          texel = texelRow[tx < 0 ? 0 : tx >= tw ? tw - 1 : tx];
        } else if (tex) {
          const double cx = px + 0.5;
          // Sampled at the pixel centre. Reached when scaling, rotation or a fractional offset
          // rules out the direct texel row.
          texel = SampleAt(texels, tw, th, tuX * cx + rowU, tvX * cx + rowV, linear);
        }
        uint32_t src;
        uint32_t alpha;
        if (plainModulate) {
          alpha = diffuseAlpha == 255 ? texel >> 24 : Div255((texel >> 24) * diffuseAlpha);
          src = (texel & 0xFFFFFF) | alpha << 24;
        } else {
          uint32_t diffuse = v[0].diffuse;
          // Different corner colours are mixed channel by channel, alpha included. The clamp
          // catches small overshoots from weights rounded to float.
          if (!flatDiffuse) {
            diffuse = 0;
            for (int shift = 0; shift < 32; shift += 8) {
              const float c = b0 * ((v[0].diffuse >> shift) & 255) + b1 * ((v[1].diffuse >> shift) & 255) +
                              b2 * ((v[2].diffuse >> shift) & 255);
              diffuse |= (uint32_t)std::min(255, std::max(0, (int)(c + 0.5f))) << shift;
            }
          }
          src = 0;
          const uint32_t c1 = Arg(colourArg1, texel, diffuse), c2 = Arg(colourArg2, texel, diffuse);
          // Only the three colour channels are combined here; alpha has its own operation and
          // arguments.
          for (int shift = 0; shift < 24; shift += 8) src |= Combine(colourOp, c1, c2, shift) << shift;
          const uint32_t a1 = Arg(alphaArg1, texel, diffuse), a2 = Arg(alphaArg2, texel, diffuse);
          alpha = Combine(alphaOp, a1, a2, 24);
          src |= alpha << 24;
        }
        uint32_t out = src;
        if (blend) {
          const uint32_t dst = row[px];
          // With alpha 255 or 0 the result is known, so exact colours pass through without
          // multiplying.
          if (alphaBlend && alpha == 255) {
            out = src;
          } else if (alphaBlend && alpha == 0) {
            out = dst;
          } else {
            const uint32_t fs = BlendFactor(srcBlend, alpha), fd = BlendFactor(dstBlend, alpha);
            out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
              // Two factors of 255 can push the sum past the range: 200 plus 100 gives 300 after
              // the division, and the minimum holds it at 255.
              const uint32_t value = ((src >> shift) & 255) * fs + ((dst >> shift) & 255) * fd;
              out |= std::min<uint32_t>(255, Div255(value)) << shift;
            }
          }
        }
        if (alphaX) out |= 0xFF000000u;
        row[px] = out;
        // Written after the colour for each pixel that passed the test, whatever its alpha.
        if (depth && depthWrite) *depth = z;
      }
    }
  }

  // Recursive because the device's Present holds it while calling the chain's Present, which takes
  // it again.
  std::recursive_mutex lock_;
  HWND focus_;
  DWORD flags_;
  // Owned reference to the implicit chain. It is null until the first successful Reset, which the
  // methods using it check for.
  SwapChain* chain_ = nullptr;
  // Counted separately from the chain, as it may be the back buffer or another render target.
  Surface* target_ = nullptr;
  // One float per pixel, row after row with no padding. Empty means there is no depth buffer.
  std::vector<float> depth_;
  int depthWidth_ = 0, depthHeight_ = 0;
  DWORD rs_[256];
  DWORD tss_[32];
  DWORD ss_[16];
  Texture* texture_ = nullptr;
  VertexBuffer* stream_ = nullptr;
  UINT streamOffset_ = 0, streamStride_ = 0;
  // Zero matches no supported layout, so drawing fails until SetFVF has been called.
  DWORD fvf_ = 0;
  bool inScene_ = false;
};

HRESULT Surface::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  if (!device_) return D3DERR_INVALIDCALL;
  // The reference is counted for the caller, who must release it, even though the surface itself
  // may hold none.
  device_->AddRef();
  *device = device_;
  return S_OK;
}

HRESULT Texture::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return S_OK;
}

Surface::~Surface() {
  // Matches the AddRef made by VideoService::CreateSurface just before construction. Other
  // surfaces skip it, since they never took a reference.
  if (holdsDevice_) device_->Release();
}

// Drops only the texture's share; the level lives on while a caller or a render target binding
// still refers to it.
Texture::~Texture() { level_->Release(); }

VertexBuffer::~VertexBuffer() {}

SwapChain::SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params, bool implicit)
    : device_(device), params_(params), implicit_(implicit) {
  const bool lockable = (params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // The back buffer can be locked only if the parameters asked for it, and it is marked as a
  // render target so that the device may bind it.
  backBuffer_ = new Surface(device, params.BackBufferFormat, (int)params.BackBufferWidth, (int)params.BackBufferHeight,
                            D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable, true, D3DRTYPE_SURFACE);
}

SwapChain::~SwapChain() { backBuffer_->Release(); }

HRESULT SwapChain::Present(const RECT*, const RECT*, HWND destWindowOverride, const RGNDATA*, DWORD) {
  // Checked first, so a lost device reports the loss even when there is no window to present to.
  if (g_lost) return D3DERR_DEVICELOST;
  HWND window = destWindowOverride ? destWindowOverride : params_.hDeviceWindow;
  // With no window at all there is nothing to show, and the present still counts as a success.
  if (!window) return S_OK;
  // Held until the picture has been handed over, so no other thread can draw into the back buffer
  // or reset the device halfway through.
  std::lock_guard<std::recursive_mutex> hold(device_->Lock());
  RECT client{};
  if (!GetClientRect(window, &client)) return D3DERR_INVALIDCALL;
  const int cw = client.right, ch = client.bottom;
  const int bw = backBuffer_->Width(), bh = backBuffer_->Height();
  // An empty client area, as with a minimised window, is no error. Leaving here also avoids
  // dividing by zero below.
  if (cw <= 0 || ch <= 0) return S_OK;
  if (cw == bw && ch == bh) {
    zqsim::PresentToWindow(window, backBuffer_->Bits(), backBuffer_->Pitch(), bw, bh);
    return S_OK;
  }
  // A windowed present stretches the whole back buffer over the client
  // area.
  std::vector<uint32_t> scaled((size_t)cw * ch);
  for (int y = 0; y < ch; ++y) {
    // Nearest row by integer division: with 600 rows shown in 300, output row 1 reads row 2.
    // Columns follow the same rule.
    const uint8_t* srow = backBuffer_->Bits() + (size_t)((int64_t)y * bh / ch) * backBuffer_->Pitch();
    for (int x = 0; x < cw; ++x) memcpy(&scaled[(size_t)y * cw + x], srow + 4 * ((int64_t)x * bw / cw), 4);
  }
  zqsim::PresentToWindow(window, scaled.data(), cw * 4, cw, ch);
  return S_OK;
}

// The entry object that reports capabilities and makes devices. It keeps no list of them, and a
// device holds no reference back to it.
class Direct3D : public RefCounted<IDirect3D9Ex> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3D9 || riid == IID_IDirect3D9Ex) {
      *ppv = static_cast<IDirect3D9Ex*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (!caps || adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::GetDeviceCaps, &hr)) return hr;
    // Fields not set below read as zero, so a caller testing other capabilities finds them absent.
    memset(caps, 0, sizeof(*caps));
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    caps->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    caps->DevCaps = g_devCaps;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                           D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen,
                                           IDirect3DDevice9Ex** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::CreateDevice, &hr)) return hr;
    // Only the default adapter with a hardware device type is offered, and a full-screen mode is
    // refused.
    if (adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL || !params || fullscreen) return D3DERR_INVALIDCALL;
    if (!(flags & (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING)))
      return D3DERR_INVALIDCALL;
    // A device without a focus or device window still gets a back buffer
    // of the requested size; it has nowhere to present.
    Device* d = new Device(focus, flags);
    hr = d->Init(params);
    // Releasing the only reference deletes the half-built device; its destructor copes with
    // members that are still null.
    if (FAILED(hr)) {
      d->Release();
      return hr;
    }
    // Recorded after success only, so a failed attempt leaves the flags of the last working device
    // in place.
    g_lastFlags = flags;
    *device = d;
    return S_OK;
  }
};

// A video service of one device: it creates the surfaces that video
// decoding and processing work on. The service and its surfaces keep the
// device alive.
template <class Interface>
class VideoService : public RefCounted<Interface> {
 public:
  explicit VideoService(Device* device) : device_(device) { device_->AddRef(); }
  ~VideoService() override { device_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirectXVideoAccelerationService || riid == ZQ_IID_OF(Interface)) {
      *ppv = static_cast<Interface*>(this);
      // The explicit this is needed because AddRef comes from a base that depends on the template
      // parameter.
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(UINT width, UINT height, UINT backBuffers, D3DFORMAT format, D3DPOOL pool,
                                          DWORD usage, DWORD type, IDirect3DSurface9** surfaces,
                                          HANDLE* sharedHandle) override {
    if (!surfaces) return E_POINTER;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::CreateVideoSurface, &hr)) return hr;
    // The back-buffer count is limited to 255 extra surfaces.
    if (type > DXVA2_VideoSoftwareRenderTarget || backBuffers >= 256) return E_INVALIDARG;
    // Shared video surfaces are not offered by this device.
    if (sharedHandle) return E_NOTIMPL;
    if (pool != D3DPOOL_DEFAULT || !VideoFormatKnown(format) || width == 0 || height == 0 || width > kMaxSize ||
        height > kMaxSize)
      return D3DERR_INVALIDCALL;
    // 4:2:0 formats share one chroma sample among two by two pixels, so both sizes must be even.
    if (FormatIsPlanar(format) && ((width & 1) || (height & 1))) return D3DERR_INVALIDCALL;
    const bool renderTarget =
        type == DXVA2_VideoProcessorRenderTarget && (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8);
    const DWORD descUsage = usage | (type == DXVA2_VideoProcessorRenderTarget ? D3DUSAGE_RENDERTARGET : 0);
    // The count names the extra surfaces: 2 creates 3. The caller's array must have room for one
    // more than backBuffers.
    for (UINT i = 0; i <= backBuffers; ++i) {
      // One device reference per surface, taken here and given back by the surface's destructor
      // because the last constructor argument is true.
      device_->AddRef();
      Surface* surface = new Surface(device_, format, (int)width, (int)height, descUsage, pool, true, renderTarget,
                                     D3DRTYPE_SURFACE, true);
      // From now on StretchRect accepts this surface only for whole copies between equal formats
      // and sizes.
      surface->MarkVideo();
      surfaces[i] = surface;
    }
    return S_OK;
  }

 private:
  Device* device_;
};
using DecoderService = VideoService<IDirectXVideoDecoderService>;
using ProcessorService = VideoService<IDirectXVideoProcessorService>;

// Lends one device to several users through handles. Each handle remembers the device generation
// it was opened on, and at most one handle owns the device at a time. The mutex protects only this
// bookkeeping; ownership itself lasts from LockDevice to UnlockDevice without the mutex being
// held.
class DeviceManager : public RefCounted<IDirect3DDeviceManager9> {
 public:
  explicit DeviceManager(UINT token) : token_(token) {}
  ~DeviceManager() override {
    if (device_) device_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDeviceManager9) {
      *ppv = static_cast<IDirect3DDeviceManager9*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ResetDevice(IDirect3DDevice9* device, UINT token) override {
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::ResetDevice, &hr)) return hr;
    // The token ties resets to whoever created the manager; a wrong one is refused before anything
    // changes.
    if (!device || token != token_) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    // Taken before the old reference is dropped, so passing the current device again cannot
    // destroy it.
    device->AddRef();
    if (device_) device_->Release();
    // Setting the same device again keeps handles and ownership. A different one raises the
    // generation, and the first device makes it 1.
    if (device_ != device) {
      // Handles opened on the previous device are stale from now on.
      ++generation_;
      owner_ = 0;
      // Waiting threads wake, find their handle outdated and return the new-device error instead
      // of waiting on.
      unlocked_.notify_all();
    }
    device_ = device;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* handle) override {
    if (!handle) return E_POINTER;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::OpenDeviceHandle, &hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    if (!device_) return DXVA2_E_NOT_INITIALIZED;
    // Numbers start at 1 and are not given out again after closing, which leaves 0 free to mean no
    // owner.
    const uintptr_t id = nextHandle_++;
    handles_[id] = generation_;
    *handle = reinterpret_cast<HANDLE>(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE handle) override {
    std::lock_guard<std::mutex> hold(lock_);
    const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
    // A handle that is unknown or already closed erases nothing and is reported as an error.
    if (!handles_.erase(id)) return E_HANDLE;
    // Closing the owning handle also gives up the device, or the threads waiting for it would stay
    // blocked.
    if (owner_ == id) {
      owner_ = 0;
      unlocked_.notify_all();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TestDevice(HANDLE handle) override {
    std::lock_guard<std::mutex> hold(lock_);
    return Check(reinterpret_cast<uintptr_t>(handle));
  }
  HRESULT STDMETHODCALLTYPE LockDevice(HANDLE handle, IDirect3DDevice9** device, BOOL block) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    std::unique_lock<std::mutex> hold(lock_);
    const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
    for (;;) {
      // Repeated after each wake-up, because the handle may have been closed or the device
      // replaced during the wait.
      const HRESULT hr = Check(id);
      if (FAILED(hr)) return hr;
      // The owner may lock again without waiting, but there is no count: a single UnlockDevice
      // frees the device.
      if (owner_ == 0 || owner_ == id) break;
      if (!block) return DXVA2_E_VIDEO_DEVICE_LOCKED;
      unlocked_.wait(hold);
    }
    owner_ = id;
    // The caller receives its own reference and must release it in addition to unlocking. A
    // current handle implies that device_ is set.
    device_->AddRef();
    *device = device_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE handle, BOOL) override {
    std::lock_guard<std::mutex> hold(lock_);
    const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
    if (!handles_.count(id)) return E_HANDLE;
    // Also the result for a handle whose ownership ended when the device was replaced.
    if (owner_ != id) return E_INVALIDARG;
    owner_ = 0;
    // All waiters are woken, since each uses its own handle; one takes the device and the blocking
    // rest wait again.
    unlocked_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE handle, REFIID riid, void** service) override {
    if (!service) return E_POINTER;
    *service = nullptr;
    HRESULT hr;
    if (Injected(zqsim::D3D9Call::GetVideoService, &hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    // Requires a current handle but not ownership, so a service can be fetched while another
    // handle has the device locked.
    hr = Check(reinterpret_cast<uintptr_t>(handle));
    if (FAILED(hr)) return hr;
    const bool decoder = riid == IID_IDirectXVideoDecoderService;
    if (!decoder && riid != IID_IDirectXVideoProcessorService) return E_NOINTERFACE;
    // The cast assumes that the device given to ResetDevice is this implementation's Device, as
    // the services need its concrete type.
    Device* device = static_cast<Device*>(device_);
    if (decoder)
      *service = static_cast<IDirectXVideoDecoderService*>(new (std::nothrow) DecoderService(device));
    else
      *service = static_cast<IDirectXVideoProcessorService*>(new (std::nothrow) ProcessorService(device));
    return *service ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Must be called with lock_ held. It tells an unknown handle from one opened on an earlier
  // device, so a caller knows whether to reopen it.
  HRESULT Check(uintptr_t id) const {
    auto it = handles_.find(id);
    if (it == handles_.end()) return E_HANDLE;
    return it->second == generation_ ? S_OK : DXVA2_E_NEW_VIDEO_DEVICE;
  }

  UINT token_;
  std::mutex lock_;
  std::condition_variable unlocked_;
  IDirect3DDevice9* device_ = nullptr;
  uint64_t generation_ = 0;
  uintptr_t nextHandle_ = 1;
  std::map<uintptr_t, uint64_t> handles_;  // open handle -> the device generation it was opened on
  uintptr_t owner_ = 0;                    // handle that holds the device lock
};

// Shared by all managers, so successive managers get successive tokens and one manager's token
// does not fit the next.
std::atomic<UINT> g_nextToken{0x5101};

}  // namespace

extern "C" HRESULT WINAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = nullptr;
  HRESULT hr;
  if (Injected(zqsim::D3D9Call::Create9Ex, &hr)) return hr;
  // The version must match the header exactly; another one gives an error and leaves the output
  // null.
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
  *d3d = new (std::nothrow) Direct3D();
  return *d3d ? S_OK : E_OUTOFMEMORY;
}

extern "C" HRESULT WINAPI DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager) {
  if (!resetToken || !manager) return E_POINTER;
  *manager = nullptr;
  HRESULT hr;
  if (Injected(zqsim::D3D9Call::CreateDeviceManager, &hr)) return hr;
  *resetToken = g_nextToken++;
  *manager = new (std::nothrow) DeviceManager(*resetToken);
  return *manager ? S_OK : E_OUTOFMEMORY;
}

namespace zqsim {

// Affects TestCooperativeLevel and Present on every device in the process until cleared; drawing
// and resource creation carry on.
void D3D9SetDeviceLost(bool lost) { g_lost = lost; }
void D3D9FailNext(D3D9Call call, HRESULT hr, int count) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  // A count of 0 or less withdraws a pending failure for this call.
  if (count <= 0) {
    g_faults.erase(call);
    return;
  }
  // Replaces an earlier request for the same call; the counts are not added together.
  g_faults[call] = {hr, count};
}
// Returns faults, the lost flag and the capabilities to their starting values. The draw count and
// the last creation flags are kept, so tests should compare draw counts before and after.
void D3D9ResetFaults() {
  {
    std::lock_guard<std::mutex> hold(g_faultLock);
    g_faults.clear();
  }
  g_lost = false;
  g_devCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
}
void D3D9SetDevCaps(DWORD devCaps) { g_devCaps = devCaps; }
DWORD D3D9LastCreateFlags() { return g_lastFlags; }
// Counts each object that uses this RefCounted base, including level surfaces and back buffers, so
// one texture adds two.
int D3D9LiveObjects() { return g_live; }
uint64_t D3D9DrawCalls() { return g_draws; }

}  // namespace zqsim
