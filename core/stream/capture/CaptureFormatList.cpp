/*
 * Reads the video formats a capture device offers and matches requests against them.
 * BuildFormatList gathers media types, with capability records where the stream configuration
 * supplies them, into a list that owns the blocks until FreeFormatList. FindFormat walks that list
 * and parses each entry with ParseMediaType, while ApplyFormat writes a requested size and frame
 * duration into a media type. Parsing and writing both go through LocateFields, so the block's
 * length is checked before a field is touched.
 */
#include <cstdlib>
#include <memory>
#include <new>

#include "capture/DShowCapture.h"

_ZQ_COLOR_FORMAT ColorFormatFromBitmapInfo(const BITMAPINFOHEADER* header) {
  if (!header) return ZQ_COLOR_FORMAT_UNKNOWN;
  switch (header->biCompression) {
    case BI_RGB:
      // With BI_RGB the bit count alone decides: 24 and 32 are known, while 16, for example, gives
      // unknown.
      if (header->biBitCount == 24) return ZQ_COLOR_FORMAT_RG24;
      if (header->biBitCount == 32) return ZQ_COLOR_FORMAT_RG32;
      return ZQ_COLOR_FORMAT_UNKNOWN;
    case BI_BITFIELDS: {
      DWORD masks[3];
      // The masks start right after the fixed header, which has no member for them, so they are
      // copied out by offset.
      memcpy(masks, reinterpret_cast<const BYTE*>(header) + sizeof(BITMAPINFOHEADER), sizeof(masks));
      // Only red in the third byte, green in the second and blue in the lowest passes, the layout
      // that BI_RGB has at these depths. Other masks would show swapped colours if accepted.
      if (masks[0] != 0xFF0000 || masks[1] != 0xFF00 || masks[2] != 0xFF) return ZQ_COLOR_FORMAT_UNKNOWN;
      if (header->biBitCount == 24) return ZQ_COLOR_FORMAT_RG24;
      if (header->biBitCount == 32) return ZQ_COLOR_FORMAT_RG32;
      return ZQ_COLOR_FORMAT_UNKNOWN;
    }
    case 0xE436EB7D:  // the first 32 bits of the RGB24 subtype, used by some drivers
      return ZQ_COLOR_FORMAT_RG24;
    case MAKEFOURCC('I', '4', '2', '0'): return ZQ_COLOR_FORMAT_I420;
    case MAKEFOURCC('N', 'V', '1', '2'): return ZQ_COLOR_FORMAT_NV12;
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
    case MAKEFOURCC('Y', 'U', 'Y', 'V'): return ZQ_COLOR_FORMAT_YUYV;
    case MAKEFOURCC('Y', 'V', 'Y', 'U'): return ZQ_COLOR_FORMAT_YVYU;
    case MAKEFOURCC('U', 'Y', 'V', 'Y'): return ZQ_COLOR_FORMAT_UYVY;
    case MAKEFOURCC('V', 'Y', 'U', 'Y'): return ZQ_COLOR_FORMAT_VYUY;
    default: return ZQ_COLOR_FORMAT_UNKNOWN;
  }
}

namespace {

// Where the fields of a VideoInfo or VideoInfo2 block lie. A block that is
// missing or shorter than its header (or, for BI_BITFIELDS, than the masks
// after it) is a driver's fault and gives no fields, so nothing is read past
// the block.
struct VideoFields {
  // These pointers lead into the media type's own format block, so writing through them changes
  // that type, and they die with the block.
  REFERENCE_TIME* avgTimePerFrame = nullptr;
  BITMAPINFOHEADER* header = nullptr;
  // Stays null for a VideoInfo block, which carries no picture aspect ratio.
  VIDEOINFOHEADER2* info2 = nullptr;
};

bool LocateFields(const AM_MEDIA_TYPE* mt, VideoFields* f) {
  size_t headerOffset;
  if (mt->formattype == FORMAT_VideoInfo) {
    if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return false;
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    f->avgTimePerFrame = &v->AvgTimePerFrame;
    f->header = &v->bmiHeader;
    headerOffset = offsetof(VIDEOINFOHEADER, bmiHeader);
  } else if (mt->formattype == FORMAT_VideoInfo2) {
    if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER2)) return false;
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat);
    f->avgTimePerFrame = &v->AvgTimePerFrame;
    f->header = &v->bmiHeader;
    f->info2 = v;
    headerOffset = offsetof(VIDEOINFOHEADER2, bmiHeader);
  } else {
    return false;
  }
  // The masks need 12 bytes more than the header check above covers: 48 + 40 + 12 = 100 bytes for
  // VideoInfo and 72 + 40 + 12 = 124 for VideoInfo2.
  if (f->header->biCompression == BI_BITFIELDS &&
      mt->cbFormat < headerOffset + sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD)) {
    return false;
  }
  return true;
}

bool IsVideoInfoType(const AM_MEDIA_TYPE* mt) {
  return mt->majortype == MEDIATYPE_Video &&
         (mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_VideoInfo2);
}

}  // namespace

int CDShowCapture::ParseMediaType(const AM_MEDIA_TYPE* mt, VIDEO_FORMAT_INFO* format, float* aspectRatio) {
  if (!format) return 0;
  // Cleared before the first check, so a failed parse leaves zeros and no stale values. The aspect
  // ratio, by contrast, is written only on success.
  memset(format, 0, sizeof(*format));
  if (!mt) return 0;
  VideoFields f;
  if (!LocateFields(mt, &f)) return 0;
  const _ZQ_COLOR_FORMAT color = ColorFormatFromBitmapInfo(f.header);
  format->colorFormat = color;
  if (color == ZQ_COLOR_FORMAT_UNKNOWN) return 0;
  float aspect = f.header->biHeight != 0 ? (float)f.header->biWidth / (float)f.header->biHeight : 0.0f;
  // A stated picture aspect wins over the pixel ratio when both parts are non-zero: 720x576 marked
  // 16:9 gives 1.78, not 1.25.
  if (f.info2 && f.info2->dwPictAspectRatioX && f.info2->dwPictAspectRatioY) {
    aspect = (float)f.info2->dwPictAspectRatioX / (float)f.info2->dwPictAspectRatioY;
  }
  if (aspectRatio) *aspectRatio = aspect;
  format->width = f.header->biWidth;
  format->height = f.header->biHeight;
  // Keeps the low 32 bits of the 64-bit duration, counted in 100 ns units. Values up to 2147483647
  // pass unchanged, such as 333333 for about 30 frames a second.
  format->frameDuration = (int32_t)(uint32_t)(uint64_t)*f.avgTimePerFrame;
  return 1;
}

int CDShowCapture::ApplyFormat(AM_MEDIA_TYPE* mt, const VIDEO_FORMAT_INFO* format) {
  if (!mt || !format) return 0;
  // A type with another kind of format block is left as it is and counts as success.
  if (mt->formattype != FORMAT_VideoInfo && mt->formattype != FORMAT_VideoInfo2) return 1;
  VideoFields f;
  if (!LocateFields(mt, &f)) return 0;
  // The colour format is compared and never converted: the entry must already have the requested
  // one.
  if (ColorFormatFromBitmapInfo(f.header) != format->colorFormat) return 0;
  f.header->biWidth = format->width;
  f.header->biHeight = format->height;
  // Worked in 64 bits so that no size overflows; sizes that fit 32 bits give
  // the same truncating result.
  const int64_t bytes = (int64_t)format->width * format->height * f.header->biBitCount / 8;
  // For 640x480 at 16 bits this is 640 * 480 * 16 / 8 = 614400 bytes.
  f.header->biSizeImage = (DWORD)bytes;
  *f.avgTimePerFrame = (REFERENCE_TIME)format->frameDuration;
  return 1;
}

int CDShowCapture::FormatsEqual(const VIDEO_FORMAT_INFO* a, const VIDEO_FORMAT_INFO* b) {
  return a->width == b->width && a->height == b->height && a->colorFormat == b->colorFormat &&
                 a->frameDuration == b->frameDuration
             ? 1
             : 0;
}

namespace {

struct FreeCaps {
  void operator()(VIDEO_STREAM_CONFIG_CAPS* caps) const { free(caps); }
};
struct DeleteType {
  void operator()(AM_MEDIA_TYPE* mt) const { DeleteMediaType(mt); }
};
using OwnedCaps = std::unique_ptr<VIDEO_STREAM_CONFIG_CAPS, FreeCaps>;
using OwnedType = std::unique_ptr<AM_MEDIA_TYPE, DeleteType>;

// Appends an entry, handing both blocks to the list. When the list cannot
// grow the blocks are freed here and the answer is false: like a failed caps
// allocation, that ends the gathering and the entries so far stay.
bool Append(MEDIA_TYPE_LIST& list, OwnedCaps& caps, OwnedType& mt) {
  try {
    list.push_back({caps.get(), mt.get()});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The owners let go only after push_back has succeeded; letting go earlier would leak both
  // blocks when it throws.
  caps.release();
  mt.release();
  return true;
}

}  // namespace

// Prefers the stream configuration's capabilities and turns to the pin's own types only when that
// interface is absent, fails or reports none. Returns 1 if the list holds an entry at the end.
int CDShowCapture::BuildFormatList(IAMStreamConfig* streamConfig, IPin* capturePin, MEDIA_TYPE_LIST& list) {
  int count = 0, size = 0;
  if (streamConfig && SUCCEEDED(streamConfig->GetNumberOfCapabilities(&count, &size)) && count > 0) {
    // The block is never smaller than the record the matching reads, whatever
    // size the driver reports.
    const size_t bytes = size > (int)sizeof(VIDEO_STREAM_CONFIG_CAPS) ? (size_t)size : sizeof(VIDEO_STREAM_CONFIG_CAPS);
    for (int i = 0; i < count; ++i) {
      OwnedCaps caps((VIDEO_STREAM_CONFIG_CAPS*)calloc(1, bytes));
      if (!caps) break;
      AM_MEDIA_TYPE* rawType = nullptr;
      HRESULT hr = streamConfig->GetStreamCaps(i, &rawType, (BYTE*)caps.get());
      // Owned at once, so a type that is not stored, because the call failed or it is not video,
      // is freed at the end of the pass.
      OwnedType mt(rawType);
      // A failed or unsuitable entry is skipped and the loop goes on; only a failed Append ends
      // it.
      if (SUCCEEDED(hr) && mt && IsVideoInfoType(mt.get()) && !Append(list, caps, mt)) break;
    }
    return list.empty() ? 0 : 1;
  }
  if (!capturePin) return 0;
  CComPtr<IEnumMediaTypes> e;
  if (FAILED(capturePin->EnumMediaTypes(&e)) || !e) return 0;
  for (;;) {
    AM_MEDIA_TYPE* rawType = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &rawType, &fetched) != S_OK || fetched != 1 || !rawType) {
      if (rawType) DeleteMediaType(rawType);
      break;
    }
    OwnedType mt(rawType);
    // A null caps block marks the entry as a fixed format, which FindFormat then matches exactly.
    OwnedCaps none;
    if (IsVideoInfoType(mt.get()) && !Append(list, none, mt)) break;
  }
  return list.empty() ? 0 : 1;
}

void CDShowCapture::FreeFormatList(MEDIA_TYPE_LIST& list) {
  for (auto& entry : list) {
    // The caps pointer may be null here, which free accepts.
    free(entry.pCaps);
    if (entry.pMediaType) DeleteMediaType(entry.pMediaType);
  }
  list.clear();
}

// Returns the index of the first entry that fits, so the device's order decides between several,
// or -1 for none.
int CDShowCapture::FindFormat(const MEDIA_TYPE_LIST& list, const VIDEO_FORMAT_INFO* request) {
  if (!request) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    VIDEO_FORMAT_INFO parsed;
    float aspect;
    if (!ParseMediaType(list[i].pMediaType, &parsed, &aspect)) continue;
    const VIDEO_STREAM_CONFIG_CAPS* caps = list[i].pCaps;
    if (!caps) {
      if (FormatsEqual(&parsed, request)) return (int)i;
      continue;
    }
    if (parsed.colorFormat != request->colorFormat) continue;
    // Compared as unsigned, so a negative request such as -480 becomes 4294966816 and lies above
    // any ordinary maximum.
    const uint32_t w = (uint32_t)request->width, h = (uint32_t)request->height;
    if (w < (uint32_t)caps->MinOutputSize.cx || w > (uint32_t)caps->MaxOutputSize.cx) continue;
    if (h < (uint32_t)caps->MinOutputSize.cy || h > (uint32_t)caps->MaxOutputSize.cy) continue;
    // The width must be the minimum plus whole steps: with minimum 160 and step 16, 176 fits, but
    // 170 leaves 10 and is skipped. A step of 0 sets no such limit and is tested first to avoid
    // dividing by zero.
    if (caps->OutputGranularityX && (w - (uint32_t)caps->MinOutputSize.cx) % (uint32_t)caps->OutputGranularityX)
      continue;
    if (caps->OutputGranularityY && (h - (uint32_t)caps->MinOutputSize.cy) % (uint32_t)caps->OutputGranularityY)
      continue;
    const int64_t d = request->frameDuration;
    if (d < caps->MinFrameInterval || d > caps->MaxFrameInterval) continue;
    return (int)i;
  }
  return -1;
}
