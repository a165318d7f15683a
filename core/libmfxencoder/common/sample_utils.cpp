/*
 * Copies tightly packed raw frames into encode surfaces and gives the pipeline its small helpers
 * for rates, waiting, buffers and plug-ins. A frame is checked against FrameBytes by the caller,
 * then one of the loaders writes its planes at the surface's own pitch. Output buffers are plain
 * new[] arrays hung on an mfxBitstream, so they must be grown and freed through the functions
 * here. Nothing is shared between calls except the constant plug-in table, which the lookups only
 * read.
 */
#include "common/sample_utils.h"

#include <string.h>

#include <cmath>
#include <new>

#include "zqplatform/win32.h"

namespace {

const char kSource[] = "core/libmfxencoder/common/sample_utils";

// Gives the visible size of a surface. A surface of 1920x1088 with a crop of 1920x1080 yields
// 1920x1080; if either crop value is zero, both are ignored and the full size is used.
void Frame(const mfxFrameSurface1* s, mfxU16& w, mfxU16& h) {
  if (s->Info.CropW && s->Info.CropH) {
    w = s->Info.CropW;
    h = s->Info.CropH;
  } else {
    w = s->Info.Width;
    h = s->Info.Height;
  }
}

// Tightly packed rows into rows `pitch` apart: one copy when they are
// contiguous there too.
void CopyRows(mfxU8* dst, mfxU32 pitch, const mfxU8* src, mfxU32 width, mfxU32 rows) {
  if (pitch == width) {
    memcpy(dst, src, static_cast<size_t>(width) * rows);
    return;
  }
  // The casts make the row offsets size_t products instead of 32-bit ones. Bytes between `width`
  // and `pitch` in the surface are left as they were.
  for (mfxU32 i = 0; i < rows; ++i) memcpy(dst + static_cast<size_t>(i) * pitch, src + static_cast<size_t>(i) * width, width);
}

}  // namespace

// Built as constant data: nothing runs when the library loads.
const msdkPluginDesc g_msdkPlugins[kPluginTableRows] = {
    {MSDK_VDECODE | MSDK_IMPL_SW, MFX_CODEC_HEVC,
     {{0x15, 0xdd, 0x93, 0x68, 0x25, 0xad, 0x47, 0x5e, 0xa3, 0x4e, 0x35, 0xf3, 0xf5, 0x42, 0x17, 0xa6}}, "",
     "Intel (R) Media SDK plugin for HEVC DECODE"},
    {MSDK_VDECODE | MSDK_IMPL_SW, MFX_CODEC_HEVC, {{0}}, "", "User defined HEVC Plug-in"},
    {MSDK_VDECODE | MSDK_IMPL_SW, MFX_CODEC_AVC, {{0}}, "", "User defined AVC Plug-in"},
    {MSDK_VDECODE | MSDK_IMPL_SW, MFX_CODEC_MPEG2, {{0}}, "", "User defined MPEG2 Plug-in"},
    {MSDK_VDECODE | MSDK_IMPL_SW, MFX_CODEC_VC1, {{0}}, "", "User defined VC1 Plug-in"},
    {MSDK_VENCODE | MSDK_IMPL_SW, MFX_CODEC_HEVC,
     {{0x2f, 0xca, 0x99, 0x74, 0x9f, 0xdb, 0x49, 0xae, 0xb1, 0x21, 0xa5, 0xb6, 0x3e, 0xf5, 0x68, 0xf7}}, "",
     "Intel (R) Media SDK plugin for HEVC ENCODE"},
    {MSDK_VENCODE | MSDK_IMPL_SW, MFX_CODEC_HEVC, {{0}}, "", "User defined HEVC Plug-in"},
    {MSDK_VENCODE | MSDK_IMPL_SW, MFX_CODEC_AVC, {{0}}, "", "User defined AVC Plug-in"},
    {MSDK_VENCODE | MSDK_IMPL_SW, MFX_CODEC_MPEG2, {{0}}, "", "User defined MPEG2 Plug-in"},
    {MSDK_VENCODE | MSDK_IMPL_SW, MFX_CODEC_VC1, {{0}}, "", "User defined VC1 Plug-in"},
};

mfxStatus LoadFrameNV12(const mfxU8* frame, mfxFrameSurface1* surface) {
  if (!surface) return MFX_ERR_NULL_PTR;
  if (!frame) return MFX_ERR_NOT_INITIALIZED;
  mfxU16 w, h;
  Frame(surface, w, h);
  const mfxU32 p = surface->Data.Pitch, x = surface->Info.CropX, y = surface->Info.CropY;
  CopyRows(surface->Data.Y + x + y * p, p, frame, w, h);
  frame += static_cast<size_t>(w) * h;
  // NV12 chroma interleaves U and V, so a row is as wide as a luma row but there are half as many.
  // For 1920x1080 that is 2073600 luma bytes followed by 540 rows of 1920, or 3110400 in all, the
  // figure FrameBytes gives.
  CopyRows(surface->Data.UV + x + (y / 2) * p, p, frame, w, h / 2u);
  return MFX_ERR_NONE;
}

mfxStatus LoadFrameYV12(const mfxU8* frame, mfxFrameSurface1* surface) {
  if (!surface) return MFX_ERR_NULL_PTR;
  if (!frame) return MFX_ERR_NOT_INITIALIZED;
  mfxU16 w, h;
  Frame(surface, w, h);
  const mfxU32 p = surface->Data.Pitch, x = surface->Info.CropX, y = surface->Info.CropY;
  CopyRows(surface->Data.Y + x + y * p, p, frame, w, h);
  frame += static_cast<size_t>(w) * h;
  // Chroma is halved in both directions and so is its pitch: a 1280x720 frame at pitch 1280 has
  // planes of 640x360 at pitch 640, 230400 bytes each.
  const mfxU32 cw = w / 2u, ch = h / 2u;
  CopyRows(surface->Data.U + x / 2 + (y / 2) * (p / 2), p / 2, frame, cw, ch);
  frame += static_cast<size_t>(cw) * ch;
  CopyRows(surface->Data.V + x / 2 + (y / 2) * (p / 2), p / 2, frame, cw, ch);
  return MFX_ERR_NONE;
}

// Takes its size from the arguments and applies no crop offset. With a height of 1080, source row
// 0 lands on surface row 1079.
mfxStatus LoadFrameRGB4(const mfxU8* frame, mfxFrameSurface1* surface, int width, int height) {
  if (!frame || !surface) return MFX_ERR_NOT_INITIALIZED;
  const mfxU32 p = surface->Data.Pitch;
  // Capture RGB is bottom-up: the surface is top-down.
  for (int i = 0; i < height; ++i)
    memcpy(surface->Data.B + static_cast<size_t>(height - 1 - i) * p, frame + static_cast<size_t>(i) * width * 4,
           static_cast<size_t>(width) * 4);
  return MFX_ERR_NONE;
}

mfxStatus LoadFrameYUY2(const mfxU8* frame, mfxFrameSurface1* surface, int width, int height) {
  if (!frame || !surface) return MFX_ERR_NOT_INITIALIZED;
  const mfxU32 p = surface->Data.Pitch;
  // Two bytes per pixel in a single plane, with the rows kept in their order, unlike the RGB4
  // copy.
  for (int i = 0; i < height; ++i)
    memcpy(surface->Data.Y + static_cast<size_t>(i) * p, frame + static_cast<size_t>(i) * width * 2,
           static_cast<size_t>(width) * 2);
  return MFX_ERR_NONE;
}

uint64_t FrameBytes(mfxU32 fourcc, int width, int height) {
  // Rejected before the casts below, which would turn a negative size into a huge unsigned one.
  if (width <= 0 || height <= 0) return 0;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  switch (fourcc) {
    case MFX_FOURCC_NV12:
      return pixels + 2 * ((static_cast<uint64_t>(width) / 2) * (static_cast<uint64_t>(height) / 2));
    case MFX_FOURCC_YV12:
      // Each side is halved before multiplying, just as LoadFrameYV12 does, so both agree on odd
      // sizes: 5x5 gives 25 + 2 * (2 * 2) = 33 bytes.
      return pixels + 2 * ((static_cast<uint64_t>(width) / 2) * (static_cast<uint64_t>(height) / 2));
    case MFX_FOURCC_YUY2:
      return pixels * 2;
    case MFX_FOURCC_RGB4:
      return pixels * 4;
    default:
      return 0;
  }
}

mfxStatus FrameRateToRatio(double rate, mfxU32* numerator, mfxU32* denominator) {
  if (!numerator || !denominator) return MFX_ERR_NULL_PTR;
  const mfxU32 n = static_cast<mfxU32>(rate + 0.5);
  if (std::fabs(n - rate) < 0.0001) {
    *numerator = n;
    *denominator = 1;
    return MFX_ERR_NONE;
  }
  // Rounds to the nearest whole rate after undoing the 1000/1001 factor. For 29.97 this gives 30 *
  // 1000, and 29.97 * 1001 = 29999.97 lies within the tolerance of 10, which equals about 0.01
  // frames per second.
  const mfxU32 m = static_cast<mfxU32>(rate * 1.001 + 0.5) * 1000;
  // Below 0.01 frames per second the test would pass with m = 0 and give a
  // rate of 0/1001, which no encoder takes.
  if (m > 0 && std::fabs(m - rate * 1001) < 10) {
    *numerator = m;
    *denominator = 1001;
    return MFX_ERR_NONE;
  }
  *numerator = static_cast<mfxU32>(rate * 10000 + 0.5);
  *denominator = 10000;
  return MFX_ERR_NONE;
}

// Returns the lowest unlocked index without reserving it: a second call before the surface gets
// locked returns the same one.
mfxU16 FindFreeSurface(mfxFrameSurface1* surfaces, mfxU16 count) {
  if (!surfaces) return MSDK_INVALID_SURF_IDX;
  for (mfxU16 i = 0; i < count; ++i)
    if (surfaces[i].Data.Locked == 0) return i;
  return MSDK_INVALID_SURF_IDX;
}

mfxU16 WaitFreeSurface(mfxFrameSurface1* surfaces, mfxU16 count) {
  const DWORD kWaitMs = 250000, kStepMs = 10;
  // Searches before each sleep, so a free surface costs no delay. The limit counts sleep steps,
  // not clock time, and a null array returns at once.
  for (DWORD waited = 0;; waited += kStepMs) {
    const mfxU16 index = FindFreeSurface(surfaces, count);
    if (index != MSDK_INVALID_SURF_IDX || waited >= kWaitMs || !surfaces) return index;
    Sleep(kStepMs);
  }
}

mfxStatus AllocBitstreamBuffer(mfxBitstream* bitstream, mfxU32 size) {
  if (!bitstream) return MFX_ERR_NULL_PTR;
  if (size == 0) {
    MSDK_PRINT_RET_MSG(MFX_ERR_NOT_INITIALIZED, kSource);
    return MFX_ERR_NOT_INITIALIZED;
  }
  // The old buffer goes first and its content is lost. If the new allocation fails, the stream is
  // left with no data and a capacity of zero.
  delete[] bitstream->Data;
  bitstream->Data = new (std::nothrow) mfxU8[size];
  if (!bitstream->Data) {
    bitstream->MaxLength = 0;
    return MFX_ERR_MEMORY_ALLOC;
  }
  bitstream->MaxLength = size;
  return MFX_ERR_NONE;
}

mfxStatus GrowBitstreamBuffer(mfxBitstream* bitstream, mfxU32 size) {
  if (!bitstream) return MFX_ERR_NULL_PTR;
  // A size that is no increase is an error. This also ends the retry loop in EncodeInto, which
  // would otherwise resubmit with the same capacity.
  if (bitstream->MaxLength >= size) {
    MSDK_PRINT_RET_MSG(MFX_ERR_UNSUPPORTED, kSource);
    return MFX_ERR_UNSUPPORTED;
  }
  // Allocated before the old buffer is freed, so on failure the stream keeps its data.
  mfxU8* data = new (std::nothrow) mfxU8[size];
  if (!data) return MFX_ERR_MEMORY_ALLOC;
  // Only the unread bytes move, to the front: with offset 100 and length 50, bytes 100 to 149
  // become 0 to 49, which is why the offset is then reset.
  if (bitstream->Data && bitstream->DataLength)
    memmove(data, bitstream->Data + bitstream->DataOffset, bitstream->DataLength);
  delete[] bitstream->Data;
  bitstream->Data = data;
  bitstream->DataOffset = 0;
  bitstream->MaxLength = size;
  return MFX_ERR_NONE;
}

void FreeBitstreamBuffer(mfxBitstream* bitstream) {
  if (!bitstream) return;
  // Only the pointer is cleared. A caller that keeps the stream resets MaxLength itself, as
  // GrowBitstream does.
  delete[] bitstream->Data;
  bitstream->Data = nullptr;
}

bool CheckApiFeature(mfxVersion version, int feature) {
  // Only major version 1 passes, even for MSDK_FEATURE_NONE. Version 1.6 then has JPEG encoding
  // (6) but not look-ahead (7).
  if (version.Major == 0 || version.Major >= 2) return false;
  int minor;
  switch (feature) {
    case MSDK_FEATURE_NONE: return true;
    case MSDK_FEATURE_MVC:
    case MSDK_FEATURE_JPEG_DECODE:
    case MSDK_FEATURE_LOW_LATENCY: minor = 3; break;
    case MSDK_FEATURE_MVC_VIEWOUTPUT: minor = 4; break;
    case MSDK_FEATURE_JPEG_ENCODE: minor = 6; break;
    case MSDK_FEATURE_LOOK_AHEAD: minor = 7; break;
    case MSDK_FEATURE_PLUGIN_API: minor = 8; break;
    default: return false;
  }
  return version.Major == 1 && version.Minor >= minor;
}

const mfxPluginUID* FindPluginId(mfxU32 type, mfxU32 codecId) {
  static const mfxPluginUID kZero = {{0}};
  for (const msdkPluginDesc& row : g_msdkPlugins) {
    // The type must match exactly, and the first matching row decides. All rows carry
    // MSDK_IMPL_SW, so a lookup with MSDK_IMPL_HW finds nothing.
    if (row.type == type && row.codecId == codecId) {
      if (memcmp(row.uid.Data, kZero.Data, sizeof(kZero.Data)) == 0) return nullptr;
      return &row.uid;
    }
  }
  return nullptr;
}

const char* FindPluginName(const mfxPluginUID* uid) {
  if (!uid) return nullptr;
  for (const msdkPluginDesc& row : g_msdkPlugins)
    if (memcmp(row.uid.Data, uid->Data, sizeof(uid->Data)) == 0) return row.name;
  return nullptr;
}

mfxStatus LoadPlugin(mfxSession session, const mfxPluginUID* uid) {
  if (!session || !uid) return MFX_ERR_NULL_PTR;
  const mfxStatus status = MFXVideoUSER_Load(session, uid, 1);
  const char* name = FindPluginName(uid);
  const mfxU8* b = uid->Data;
  // Only negative codes are failures; a warning still counts as loaded. The status is returned
  // unchanged, so the caller decides whether to go on.
  if (status < MFX_ERR_NONE) {
    printf("error: failed to load Media SDK plugin:\n");
    // The first three GUID fields are stored low byte first: bytes 01 02 03 04 print as
    // 0x04030201. The raw line below keeps the byte order.
    printf("error:   GUID = { 0x%08x, 0x%04x, 0x%04x, { 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, "
           "0x%02x } }\n",
           static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24),
           static_cast<unsigned>(b[4] | b[5] << 8), static_cast<unsigned>(b[6] | b[7] << 8), b[8], b[9], b[10], b[11],
           b[12], b[13], b[14], b[15]);
    printf("error:   UID (mfx raw) = %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x\n", b[0],
           b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    if (name) printf("error:   name = %s\n", name);
    printf("error:   You may need to install this plugin separately!\n");
  } else if (name) {
    printf("info: plugin '%s' loaded successfully\n", name);
  }
  return status;
}
