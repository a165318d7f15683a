// Compositor textures, pictures and positions.
#include "compositor/D9Texture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "VoIPFramework.h"
#include "zqplatform/gdiplus.h"
#include "zqplatform/objidl.h"

// Keeps a picture in a pair of Direct3D textures, a front one that is drawn and a back one that
// new pixels go to, and draws it as a quad at each of its positions. LoadImageTexture has GDI+
// decode a file, takes the pixels from a BMP in memory and passes them to Upload, which fills the
// back texture and exchanges the two. For each layer a renderer calls Render, which binds the
// front texture and lets the positions draw; one draws when both layer and renderer match. The
// texture's lock covers the exchange, the position list and position changes.
D3DFORMAT ColorFormatToD3DFormat(_ZQ_COLOR_FORMAT format) {
  switch (format) {
    case ZQ_COLOR_FORMAT_RG24: return D3DFMT_R8G8B8;
    case ZQ_COLOR_FORMAT_RG32: return D3DFMT_A8R8G8B8;
    case ZQ_COLOR_FORMAT_YUYV: return D3DFMT_YUY2;
    case ZQ_COLOR_FORMAT_UYVY: return D3DFMT_UYVY;
    // No texture can be created with the unknown format, so Create fails for a colour format not
    // listed here.
    default: return D3DFMT_UNKNOWN;
  }
}

// The result doubles as the topDown argument of Upload: the two RGB formats give 0, meaning rows
// stored bottom-up as in a BMP, and any other format gives 1.
int IsColorFormatNotRGB(_ZQ_COLOR_FORMAT format) {
  return (format == ZQ_COLOR_FORMAT_RG24 || format == ZQ_COLOR_FORMAT_RG32) ? 0 : 1;
}

void ReportLockFailure(HRESULT hr) {
  if (hr == D3DERR_INVALIDCALL)
    OutputDebugStringW(u"Lock Ret error : D3DERR_INVALIDCALL\n");
  else if (hr == D3DERR_WASSTILLDRAWING)
    OutputDebugStringW(u"Lock Ret error : D3DERR_WASSTILLDRAWING\n");
  else
    OutputDebugStringW(u"Lock Ret error : unknown\n");
}

void CopyRows(BYTE* bits, int pitch, const BYTE* data, int stride, int height, int topDown) {
  // The shorter of the two row lengths is copied: a stride of 404 into a pitch of 512 moves 404
  // bytes and leaves the padding alone. A negative value gives 0 bytes.
  const size_t bytes = (size_t)std::max(0, std::min(stride, pitch));
  for (int i = 0; i < height; ++i) {
    // With topDown 0 and a height of 3, target rows 0, 1, 2 are filled from source rows 2, 1, 0.
    const int row = topDown ? i : height - 1 - i;
    memcpy(bits + (size_t)i * pitch, data + (size_t)row * stride, bytes);
  }
}

// ---------------------------------------------------------------------------

CD9TextureModule::CD9TextureModule(IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager)
    : m_pDevice(device),
      m_pDeviceManager(manager),
      m_pFrontTexture(nullptr),
      m_pBackTexture(nullptr),
      m_format(D3DFMT_UNKNOWN),
      m_nWidth(0),
      m_nHeight(0) {}

int CD9TextureModule::OnEncodedFrame(const BYTE*, int, const ENCODED_FRAME_INFO*, int, int) { return 0; }

// Does not release the two textures: Release has to be called before the object is deleted.
CD9TextureModule::~CD9TextureModule() { m_positions.clear(); }

int CD9TextureModule::Create(int width, int height, _ZQ_COLOR_FORMAT format) {
  m_nWidth = width;
  m_nHeight = height;
  m_format = ColorFormatToD3DFormat(format);
  if (!m_pDevice || width <= 0 || height <= 0) return 0;
  // Dynamic usage is what allows a default-pool texture to be locked and written by the CPU, and
  // what makes the discard lock in Upload valid.
  HRESULT hr = m_pDevice->CreateTexture((UINT)width, (UINT)height, 1, D3DUSAGE_DYNAMIC, m_format, D3DPOOL_DEFAULT,
                                        &m_pFrontTexture, nullptr);
  if (SUCCEEDED(hr))
    hr = m_pDevice->CreateTexture((UINT)width, (UINT)height, 1, D3DUSAGE_DYNAMIC, m_format, D3DPOOL_DEFAULT,
                                  &m_pBackTexture, nullptr);
  if (FAILED(hr)) {
    // Either both textures exist or neither does: if the second cannot be created, the first is
    // given back. The qualified call keeps to this class's Release even where a derived class has
    // its own.
    CD9TextureModule::Release();
    return 0;
  }
  return 1;
}

void CD9TextureModule::Release() {
  if (m_pFrontTexture) m_pFrontTexture->Release();
  if (m_pBackTexture) m_pBackTexture->Release();
  m_pFrontTexture = nullptr;
  m_pBackTexture = nullptr;
}

// These defaults do nothing, and those with a result report success, so a caller can drive any
// kind of texture alike.
void CD9TextureModule::Update() {}
int CD9TextureModule::Upload(const BYTE*, int, int) { return 1; }
void CD9TextureModule::Swap() {}
int CD9TextureModule::Start() { return 1; }
void CD9TextureModule::Stop() {}

int CD9TextureModule::AddPosition(CD9PositionModule* position) {
  CVoIPAutoLock hold(&m_lock);
  // The position is not owned, so it must be taken off with RemovePosition before it is deleted,
  // or Render would call into freed memory.
  m_positions.push_back(position);
  return 1;
}

int CD9TextureModule::RemovePosition(CD9PositionModule* position) {
  CVoIPAutoLock hold(&m_lock);
  auto it = std::find(m_positions.begin(), m_positions.end(), position);
  if (it == m_positions.end()) return 0;
  m_positions.erase(it);
  return 1;
}

void CD9TextureModule::DetachPositions() {
  CVoIPAutoLock hold(&m_lock);
  // SetPosition locks through its texture pointer, so a position that outlives the texture has to
  // be told before the texture goes away.
  for (CD9PositionModule* p : m_positions) p->DetachTexture();
  m_positions.clear();
}

int CD9TextureModule::Render(int layer, void* renderer) {
  CVoIPAutoLock hold(&m_lock);
  // Bound once for all positions, which set only their vertices. The lock keeps Upload from
  // exchanging the front texture between this call and the draws.
  m_pDevice->SetTexture(0, m_pFrontTexture);
  for (CD9PositionModule* p : m_positions) p->DrawTexturedQuad(layer, renderer);
  return 1;
}

// ---------------------------------------------------------------------------

CD9ImageModule::CD9ImageModule(IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager)
    : CD9TextureModule(device, manager) {}

int CD9ImageModule::Upload(const BYTE* data, int stride, int topDown) {
  if (!m_pBackTexture || !data) return 0;
  D3DLOCKED_RECT locked;
  // Discard gives up the old contents of the back texture, so the whole picture has to be written
  // each time, not just a changed part.
  HRESULT hr = m_pBackTexture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
  if (FAILED(hr)) {
    ReportLockFailure(hr);
    return 0;
  }
  CopyRows(static_cast<BYTE*>(locked.pBits), locked.Pitch, data, stride, m_nHeight, topDown);
  hr = m_pBackTexture->UnlockRect(0);
  // Does not wait for a draw in progress. If the lock is taken the exchange is skipped, the front
  // texture keeps the earlier picture and the result still reports the upload itself.
  if (m_lock.TryLock()) {
    std::swap(m_pFrontTexture, m_pBackTexture);
    m_lock.Unlock();
  }
  return SUCCEEDED(hr) ? 1 : 0;
}

void ExpandRGB24ToRGB32(const BYTE* src, BYTE* dst, int pixels) {
  for (int i = 0; i < pixels; ++i) {
    dst[4 * i] = src[3 * i];
    dst[4 * i + 1] = src[3 * i + 1];
    dst[4 * i + 2] = src[3 * i + 2];
    // The three colour bytes keep their order and the pixel is made opaque: 10, 20, 30 becomes 10,
    // 20, 30, 255. The target needs four bytes per pixel and must not overlap the source.
    dst[4 * i + 3] = 255;
  }
}

// Returns the encoder's index, or -1 if there is none or GDI+ fails; clsid is written only on a
// match. GDI+ has to be started beforehand.
int FindImageEncoderClsid(const WCHAR* mimeType, CLSID* clsid) {
  UINT count = 0, size = 0;
  if (Gdiplus::GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return -1;
  // The size GDI+ asks for exceeds count structures, because the strings they point to, MimeType
  // among them, lie in the same block.
  std::vector<BYTE> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  Gdiplus::ImageCodecInfo* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok) return -1;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && lstrcmpW(codecs[i].MimeType, mimeType) == 0) {
      *clsid = codecs[i].Clsid;
      return (int)i;
    }
  }
  return -1;
}

namespace {

// Exactly `bytes` bytes, or failure.
bool ReadExactly(IStream* stream, void* data, ULONG bytes) {
  ULONG read = 0;
  // A read at the end of a stream can succeed with fewer bytes than asked for, so the count is
  // checked as well.
  return SUCCEEDED(stream->Read(data, bytes, &read)) && read == bytes;
}

}  // namespace

CD9ImageModule* LoadImageTexture(const WCHAR* path, IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager) {
  if (!path || !device) return nullptr;
  CLSID bmp;
  if (FindImageEncoderClsid(u"image/bmp", &bmp) < 0) return nullptr;
  Gdiplus::Image picture(path);
  if (picture.GetLastStatus() != Gdiplus::Ok) return nullptr;
  const UINT w = picture.GetWidth(), h = picture.GetHeight();
  // The texture and the stream's block are sized in 32-bit pixels; a
  // picture whose size does not fit that arithmetic is refused.
  if (w == 0 || h == 0 || (uint64_t)w * h > (1u << 26)) return nullptr;
  // Four bytes per pixel plus the 14-byte file header and the 40-byte info header of a BMP: 100 by
  // 50 pixels need 20054 bytes.
  const SIZE_T blockBytes = (SIZE_T)w * h * 4 + 54;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, blockBytes);
  if (!block) return nullptr;
  IStream* stream = nullptr;
  // With TRUE the stream owns the block and frees it on its last Release. Only when no stream was
  // created does the block have to be freed here.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    GlobalFree(block);
    return nullptr;
  }
  CD9ImageModule* image = nullptr;
  bool ok = picture.Save(stream, &bmp, nullptr) == Gdiplus::Ok;
  if (ok) {
    image = new (std::nothrow) CD9ImageModule(device, manager);
    ok = image && image->Create((int)w, (int)h, ZQ_COLOR_FORMAT_RG32);
  }
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER info;
  if (ok) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    // Saving left the stream at its end, so it is rewound. The two headers are read in turn, and
    // the pixel rows are then taken from right behind them.
    ok = SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) && ReadExactly(stream, &file, sizeof(file)) &&
         ReadExactly(stream, &info, sizeof(info));
  }
  if (ok) {
    const int stride = GetColorFormatStride(ZQ_COLOR_FORMAT_RG32, (int)w);
    const size_t pixelBytes = (size_t)w * h * 4;
    std::vector<BYTE> pixels;
    try {
      pixels.resize(pixelBytes);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (ok && info.biBitCount == 32) {
      ok = ReadExactly(stream, pixels.data(), (ULONG)pixelBytes);
    } else if (ok && info.biBitCount == 24) {
      // Rows of a 24-bit BMP are padded to a multiple of 4 bytes: 101 pixels take 303 bytes and
      // are stored in 304. Rows of 32 bits need no padding and are read in one go above.
      const size_t rowBytes = ((size_t)w * 3 + 3) & ~(size_t)3;
      std::vector<BYTE> row(rowBytes);
      for (UINT y = 0; ok && y < h; ++y) {
        ok = ReadExactly(stream, row.data(), (ULONG)rowBytes);
        if (ok) ExpandRGB24ToRGB32(row.data(), pixels.data() + (size_t)y * stride, (int)w);
      }
    } else {
      ok = false;
    }
    if (ok) ok = image->Upload(pixels.data(), stride, IsColorFormatNotRGB(ZQ_COLOR_FORMAT_RG32)) == 1;
  }
  stream->Release();
  if (!ok && image) {
    // Release comes before delete because the destructor leaves the textures alone.
    image->Release();
    delete image;
    image = nullptr;
  }
  return image;
}

// ---------------------------------------------------------------------------

CD9PositionModule::CD9PositionModule(IDirect3DDevice9Ex* device)
    : m_pDevice(device),
      m_pVertexBuffer(nullptr),
      m_pTexture(nullptr),
      m_pRenderer(nullptr),
      m_bVisible(0),
      m_x(0),
      m_y(0),
      m_width(0),
      m_height(0),
      m_zorder(0),
      m_nAlpha(255) {}

CD9PositionModule::~CD9PositionModule() { ReleaseVertices(); }

int CD9PositionModule::Init(void* renderer, CD9TextureModule* texture) {
  // The renderer pointer serves as an identity to compare with in DrawTexturedQuad and is not
  // called through. Init does not add the position to the texture's list; that is AddPosition's
  // part.
  m_pRenderer = renderer;
  m_pTexture = texture;
  return 1;
}

int CD9PositionModule::SetPosition(int x, int y, int width, int height, int zorder, int alpha, int visible) {
  // Renderers read the fields and draw the buffer under the texture's lock,
  // so neither changes under a draw.
  CD9TextureModule* texture = m_pTexture;
  if (texture) texture->GetLock()->Lock();
  // A value of -1 means keep the current one, so passing 128 for alpha and -1 for the rest changes
  // the opacity alone. It also means that -1 itself cannot be set as a coordinate.
  if (x != -1) m_x = (float)x;
  if (y != -1) m_y = (float)y;
  if (width != -1) m_width = (float)width;
  if (height != -1) m_height = (float)height;
  if (zorder != -1) m_zorder = (float)zorder;
  if (alpha != -1) m_nAlpha = alpha;
  if (visible != -1) m_bVisible = visible;
  int result = RebuildVertices();
  if (texture) texture->GetLock()->Unlock();
  return result;
}

int CD9PositionModule::RebuildVertices() {
  if (!m_bVisible) {
    // Having no vertex buffer is how a hidden position is marked for DrawTexturedQuad. Showing it
    // again creates a new one from the stored fields.
    ReleaseVertices();
    return 1;
  }
  if (!m_pVertexBuffer) {
    if (!m_pDevice || FAILED(m_pDevice->CreateVertexBuffer(6 * sizeof(D9_VERTEX), D3DUSAGE_WRITEONLY, D9_VERTEX_FVF,
                                                           D3DPOOL_DEFAULT, &m_pVertexBuffer, nullptr)))
      return 0;
  }
  void* data = nullptr;
  if (FAILED(m_pVertexBuffer->Lock(0, 0, &data, 0))) return 0;
  const float z = m_zorder / 255.0f;
  // White with the position's alpha in the top byte: 128 gives 0x80FFFFFF. Only the low 8 bits
  // count, so 256 would come out as 0, fully transparent.
  const D3DCOLOR diffuse = ((DWORD)(m_nAlpha & 0xFF) << 24) | 0xFFFFFF;
  const float l = m_x, t = m_y, r = m_x + m_width, b = m_y + m_height;
  // Two triangles that share the diagonal from top left to bottom right. Texture coordinates run
  // from 0 to 1, so the whole picture is stretched to the rectangle.
  const D9_VERTEX v[6] = {
      {l, t, z, 1.0f, diffuse, 0, 0}, {r, t, z, 1.0f, diffuse, 1, 0}, {r, b, z, 1.0f, diffuse, 1, 1},
      {l, t, z, 1.0f, diffuse, 0, 0}, {r, b, z, 1.0f, diffuse, 1, 1}, {l, b, z, 1.0f, diffuse, 0, 1},
  };
  memcpy(data, v, sizeof(v));
  return SUCCEEDED(m_pVertexBuffer->Unlock()) ? 1 : 0;
}

int CD9PositionModule::DrawTexturedQuad(int layer, void* renderer) {
  // The order was set from a whole number, so comparing floats for equality works here. A position
  // on layer 5 draws in pass 5 of its own renderer and returns 0 otherwise.
  if (m_zorder != (float)layer || renderer != m_pRenderer) return 0;
  if (!m_pVertexBuffer) return 1;
  // Relies on Render having bound the texture just before, under the lock that SetPosition takes
  // to change this buffer.
  m_pDevice->SetStreamSource(0, m_pVertexBuffer, 0, sizeof(D9_VERTEX));
  m_pDevice->SetFVF(D9_VERTEX_FVF);
  m_pDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
  return 1;
}

void CD9PositionModule::ReleaseVertices() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  m_pVertexBuffer = nullptr;
}
