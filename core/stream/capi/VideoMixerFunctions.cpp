// The exported functions of the video mixer. A handle is the address of its
// CActiveVideoMixerModule; a NULL handle gives 0, NULL or nothing. The
// mixers alive are kept so that a capture handle closed while it is a
// channel leaves every mixer first, and a muxer bound to a mixer that goes
// lets it go.
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "ZQStream.h"
#include "audiodevices/AudioCaptureEx.h"
#include "capi/RecordingBindings.h"
#include "capture/DShowCaptureEx.h"
#include "libcolorspace/ColorSpace.h"
#include "mixer/VideoMixerModule.h"
#include "mux/MP4MuxerModule.h"
#include "zqplatform/gdiplus.h"
#include "zs/system/callguard.h"

// Drives mixers from the exported calls and draws their picture and caption overlays with GDI+.
// Pictures and captions both end as a 32-bit ARGB bitmap passed to AddBitmapOverlay, and the id it
// returns is what the later position and delete calls take. The set g_mixers, guarded by
// g_mixersLock, holds a mixer from its creation to its destruction; closing a capture walks it,
// and the muxer unbinder looks mixers up in it. Destruction must release the muxers first, then
// leave the set, then delete.
CMP4MuxerModule* CreateBoundMP4Muxer(const WCHAR* path, int timeScale, int recoverable, void* videoCapture,
                                     void* audioCapture, CDSoundCaptureEx* dsoundCapture, int slot);

namespace {

CActiveVideoMixerModule* Mixer(void* handle) { return static_cast<CActiveVideoMixerModule*>(handle); }

// Not recursive, and held during calls into the mixers such as DelChannelsOf and SetMP4Muxer. Code
// that those calls run or wait for must not take it again, or the thread deadlocks.
std::mutex g_mixersLock;
// Plain pointers without ownership: ZQS_DestroyVideoMixer removes the entry and then deletes the
// mixer itself.
std::set<CActiveVideoMixerModule*> g_mixers;

void UnbindMixerFromMuxer(void* mixer) {
  std::lock_guard<std::mutex> lock(g_mixersLock);
  // The pointer is only compared until it is found in the set, so one that is no longer listed is
  // ignored, not dereferenced. Keeping the lock during SetMP4Muxer stops another thread from
  // erasing and deleting the mixer in between.
  if (g_mixers.count(Mixer(mixer))) Mixer(mixer)->SetMP4Muxer(nullptr);
}

// Adds a 32-bit ARGB bitmap as an overlay; 0 when it cannot be read.
int AddBitmapOverlay(CActiveVideoMixerModule* mixer, Gdiplus::GpBitmap* bitmap) {
  Gdiplus::BitmapData locked{};
  // A null rectangle locks the whole bitmap. Asking for 32-bit ARGB fixes the pixel layout that
  // AddOverlay receives.
  if (Gdiplus::GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB,
                                  &locked) != Gdiplus::Ok)
    return 0;
  // Scan0 is valid only until the unlock below, so the overlay is added between the two calls and
  // its id is kept for the return. The stride goes along because rows are addressed by it, not by
  // the width.
  const int id = mixer->AddOverlay((int)locked.Width, (int)locked.Height, static_cast<const BYTE*>(locked.Scan0),
                                   locked.Stride, 1);
  Gdiplus::GdipBitmapUnlockBits(bitmap, &locked);
  return id;
}

// Compares two font family names without regard to case, but folds only A to Z: "ARIAL" equals
// "arial", while accented letters must match exactly.
bool SameFamily(const WCHAR* a, const WCHAR* b) {
  auto lower = [](WCHAR c) { return (c >= u'A' && c <= u'Z') ? (WCHAR)(c - u'A' + u'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // The loop stops at the shorter name's end, so this is true only when both ended together. For
  // "Arial" and "Arial Black" it compares the terminator with a space and gives false.
  return *a == *b;
}

}  // namespace

// Called by ZQS_CloseVideoCapture before the handle goes: a capture that is
// still a channel is deleted from every mixer (waiting for a tick that uses
// it to end), so no tick ever pulls from a closed capture.
void ReleaseVideoCaptureMixerChannels(CDShowCaptureEx* capture) {
  std::lock_guard<std::mutex> lock(g_mixersLock);
  // The cast matters: channels were added with the IVoIPSourceEx address of the capture, which can
  // differ from the address of the whole object, so the search has to use the same base pointer.
  for (CActiveVideoMixerModule* mixer : g_mixers) mixer->DelChannelsOf(static_cast<IVoIPSourceEx*>(capture));
}

extern "C" void* ZQS_CreateVideoMixer(int width, int height, int frameDuration, _ZQ_COLOR_FORMAT format) {
  return zs::CallGuard("ZQS_CreateVideoMixer", (void*)nullptr, [&]() -> void* {
    // A duration of 0 would divide by zero and one above a second gives a
    // rate of 0; a format without a canvas gives a mixer that can do nothing.
    if (frameDuration <= 0 || frameDuration > 10000000) return nullptr;
    const DWORD fourcc = ColorFormatToFourCC(format);
    // The exact rate: an integer one would tick a 29.97 mixer at 29 frames
    // a second while its encoder and recording count 29.97.
    const float fps = (float)(10000000.0 / frameDuration);
    auto* mixer = new (std::nothrow) CActiveVideoMixerModule(width, height, fourcc, fps);
    if (!mixer) return nullptr;
    if (!mixer->HasCanvas()) {
      // Plain deletion is enough here, as the mixer has not entered g_mixers and nothing can be
      // bound to it yet.
      delete mixer;
      return nullptr;
    }
    // Setting it again for each new mixer changes nothing, as it is the same function every time.
    // It is in place before the handle is returned, hence before a muxer can be bound to this
    // mixer.
    SetVideoMixerMP4Unbinder(UnbindMixerFromMuxer);
    std::lock_guard<std::mutex> lock(g_mixersLock);
    g_mixers.insert(mixer);
    return mixer;
  });
}

extern "C" void ZQS_DestroyVideoMixer(void* handle) {
  zs::CallGuardVoid("ZQS_DestroyVideoMixer", [&] {
    if (!handle) return;
    // Must run before the lock is taken and before the erase. The unbinder locks g_mixersLock
    // itself, and it detaches only a mixer that it still finds in the set.
    ReleaseVideoMixerBindings(handle);
    {
      // The inner scope drops the lock before the delete, so the destructor runs without it. Once
      // erased, the mixer can no longer be reached by a capture being closed.
      std::lock_guard<std::mutex> lock(g_mixersLock);
      g_mixers.erase(Mixer(handle));
    }
    delete Mixer(handle);
  });
}

extern "C" int ZQS_SetVideoMixerCallback(void* handle, MIXER_TICK_CALLBACK tick, void* tickUser,
                                         MIXER_FRAME_CALLBACK frame, void* frameUser) {
  return zs::CallGuard("ZQS_SetVideoMixerCallback", 0, [&] {
    if (!handle) return 0;
    Mixer(handle)->SetCallbacks(tick, tickUser, frame, frameUser);
    return 1;
  });
}

extern "C" int ZQS_VideoMixerAddChannel(void* handle, int width, int height, _ZQ_COLOR_FORMAT format,
                                        void* videoCapture) {
  return zs::CallGuard("ZQS_VideoMixerAddChannel", 0, [&] {
    if (!handle || !videoCapture) return 0;
    // The two casts go through CDShowCaptureEx because a direct cast from void* to the base would
    // skip any address adjustment between them.
    return Mixer(handle)->AddChannel(width, height, ColorFormatToFourCC(format),
                                     static_cast<IVoIPSourceEx*>(static_cast<CDShowCaptureEx*>(videoCapture)));
  });
}

extern "C" void ZQS_VideoMixerDelChannel(void* handle, int id) {
  zs::CallGuardVoid("ZQS_VideoMixerDelChannel", [&] {
    if (handle) Mixer(handle)->DelChannel(id);
  });
}

extern "C" int ZQS_VideoMixerSetChannels(void* handle, const MixerChannelLayout* entries, int count) {
  return zs::CallGuard("ZQS_VideoMixerSetChannels", 0, [&] {
    if (!handle) return 0;
    Mixer(handle)->SetChannels(entries, count);
    // Says that the layout was handed over, not that its entries matched existing channels.
    return 1;
  });
}

extern "C" int ZQS_VideoMixerAddImage(void* handle, const WCHAR* path, int width, int height) {
  return zs::CallGuard("ZQS_VideoMixerAddImage", 0, [&] {
    if (!handle || !path) return 0;
    Gdiplus::GpBitmap* loaded = nullptr;
    if (Gdiplus::GdipCreateBitmapFromFile(path, &loaded) != Gdiplus::Ok || !loaded) return 0;
    // The results of the two size calls are not tested; a size left at 0 is caught by the check
    // below and no overlay is made.
    UINT w = 0, h = 0;
    auto* image = reinterpret_cast<Gdiplus::GpImage*>(loaded);
    Gdiplus::GdipGetImageWidth(image, &w);
    Gdiplus::GdipGetImageHeight(image, &h);
    int id = 0;
    if (w && h) {
      // Both sizes given: scaled to them; otherwise the picture's own size.
      // Either way it is drawn into a 32-bit ARGB bitmap, whatever the
      // file's own format.
      const bool scale = width > 0 && height > 0;
      const int tw = scale ? width : (int)w, th = scale ? height : (int)h;
      Gdiplus::GpBitmap* target = nullptr;
      // With a stride of 0 and no pixel pointer GDI+ allocates the memory itself and frees it with
      // the bitmap.
      if (Gdiplus::GdipCreateBitmapFromScan0(tw, th, 0, Gdiplus::PixelFormat32bppARGB, nullptr, &target) ==
          Gdiplus::Ok) {
        Gdiplus::GpGraphics* g = nullptr;
        if (Gdiplus::GdipGetImageGraphicsContext(reinterpret_cast<Gdiplus::GpImage*>(target), &g) == Gdiplus::Ok) {
          Gdiplus::GdipSetSmoothingMode(g, Gdiplus::SmoothingModeHighQuality);
          // Only a completed drawing becomes an overlay; otherwise id stays 0 and the mixer is
          // left as it was.
          if (Gdiplus::GdipDrawImageRectI(g, image, 0, 0, tw, th) == Gdiplus::Ok) id = AddBitmapOverlay(Mixer(handle), target);
          Gdiplus::GdipDeleteGraphics(g);
        }
        Gdiplus::GdipDisposeImage(reinterpret_cast<Gdiplus::GpImage*>(target));
      }
    }
    Gdiplus::GdipDisposeImage(image);
    return id;
  });
}

extern "C" int ZQS_VideoMixerSetImage(void* handle, int id, int x, int y) {
  return zs::CallGuard("ZQS_VideoMixerSetImage", 0, [&] {
    if (!handle) return 0;
    const MixerOverlayPosition p{id, x, y};
    // Pictures and captions are both overlays, so this does the same as ZQS_VideoMixerSetCaption.
    // The 1 returned does not tell whether the id exists.
    Mixer(handle)->SetPositions(&p, 1);
    return 1;
  });
}

extern "C" void ZQS_VideoMixerDelImage(void* handle, int id) {
  zs::CallGuardVoid("ZQS_VideoMixerDelImage", [&] {
    if (handle) Mixer(handle)->DelOverlay(id);
  });
}

// Draws the text as a vector path, not as a string: the letters become one path, a widened copy
// becomes the outline, the copy's bounds set the bitmap size, and both are moved to its corner and
// filled. The result is the overlay id, or 0 when a step that is tested fails.
extern "C" int ZQS_VideoMixerAddCaption(void* handle, const WCHAR* text, const WCHAR* fontName,
                                        const MixerCaptionStyle* style, int* size) {
  return zs::CallGuard("ZQS_VideoMixerAddCaption", 0, [&] {
    using namespace Gdiplus;
    if (!handle || !text || !text[0] || !fontName || !style || style->fontSize <= 0) return 0;
    // All handles start null so that the cleanup can tell which ones exist, whichever break leads
    // there.
    GpPath* path = nullptr;
    GpPath* outline = nullptr;
    GpFontFamily* family = nullptr;
    GpStringFormat* format = nullptr;
    GpPen* pen = nullptr;
    GpMatrix* shift = nullptr;
    GpBitmap* bitmap = nullptr;
    GpGraphics* graphics = nullptr;
    GpBrush* outlineFill = nullptr;
    GpBrush* textFill = nullptr;
    int id = 0;
    // Every object made is released on every way out.
    do {
      if (GdipCreatePath(FillModeAlternate, &path) != Ok) break;
      if (GdipCreateFontFamilyFromName(fontName, nullptr, &family) != Ok) break;
      // A family the system does not have is refused, not drawn in another.
      WCHAR found[32] = {};
      if (GdipGetFamilyName(family, found, 0) != Ok || !SameFamily(found, fontName)) break;
      // The styles are bit flags and combine freely: bold with underline is 1 | 4 = 5.
      const INT fontStyle = (style->underline ? FontStyleUnderline : 0) | (style->bold ? FontStyleBold : 0) |
                            (style->italic ? FontStyleItalic : 0);
      // The typographic format leaves out the padding GDI+ normally puts around text.
      if (GdipStringFormatGetGenericTypographic(&format) != Ok) break;
      // A layout rectangle of zero size sets no limit, so the text is neither wrapped nor clipped
      // to a width.
      const RectF origin{0, 0, 0, 0};
      if (GdipAddPathString(path, text, -1, family, fontStyle, (REAL)style->fontSize, &origin, format) != Ok) break;
      // Widening replaces a path by the outline of its stroke, so it is done on a copy and the
      // letters stay intact for their own fill.
      if (GdipClonePath(path, &outline) != Ok) break;
      // Only the pen's width shapes the widened path; its colour is not used. A negative outline
      // width counts as 0.
      if (GdipCreatePen1(0xFF000000u, (REAL)(style->outlineWidth > 0 ? style->outlineWidth : 0), UnitPixel, &pen) !=
          Ok)
        break;
      if (GdipWidenPath(outline, pen, nullptr, 0.25f) != Ok) break;
      Rect bounds;
      // Measured on the outline, since the stroke reaches past the letters: with a width of 4 it
      // adds about 2 pixels on each side.
      if (GdipGetPathWorldBoundsI(outline, &bounds, nullptr, nullptr) != Ok) break;
      if (bounds.Width <= 0 || bounds.Height <= 0) break;
      // Reports the measured size before the width is rounded for the bitmap, and before the
      // drawing, so it can be filled in even when the result is 0.
      if (size) size[0] = bounds.Width, size[1] = bounds.Height;
      if (GdipCreateMatrix(&shift) != Ok) break;
      // The measured area rarely begins at 0,0. With bounds at X = -2 and Y = 5, both paths move
      // by +2 and -5, which puts the caption in the bitmap's top left corner.
      GdipTranslateMatrix(shift, (REAL)-bounds.X, (REAL)-bounds.Y, MatrixOrderAppend);
      GdipTransformPath(path, shift);
      GdipTransformPath(outline, shift);
      // Rounds the width up to an even number: 101 becomes 102 and 100 stays 100. The height is
      // kept.
      const int w = (bounds.Width + 1) & ~1, h = bounds.Height;
      if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &bitmap) != Ok) break;
      if (GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(bitmap), &graphics) != Ok) break;
      GdipSetSmoothingMode(graphics, SmoothingModeHighQuality);
      // Colours come as R, G, B in the low bytes; ARGB wants B lowest.
      auto argb = [](int32_t rgb) {
        // 0x332211 gives r = 0x11, g = 0x22, b = 0x33 and so 0xFF112233. The top byte of the input
        // is dropped and the colour is opaque.
        const DWORD r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
        return 0xFF000000u | (r << 16) | (g << 8) | b;
      };
      if (GdipCreateSolidFill(argb(style->outlineColor), &outlineFill) != Ok) break;
      if (GdipCreateSolidFill(argb(style->textColor), &textFill) != Ok) break;
      // The outline goes first so that the letters cover the inner half of the stroke; in the
      // other order it would eat into them.
      if (style->outlineWidth > 0) GdipFillPath(graphics, outlineFill, outline);
      GdipFillPath(graphics, textFill, path);
      id = AddBitmapOverlay(Mixer(handle), bitmap);
    } while (false);
    if (textFill) GdipDeleteBrush(textFill);
    if (outlineFill) GdipDeleteBrush(outlineFill);
    // The graphics object draws on the bitmap, so it is deleted before it.
    if (graphics) GdipDeleteGraphics(graphics);
    if (bitmap) GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    if (shift) GdipDeleteMatrix(shift);
    if (pen) GdipDeletePen(pen);
    if (outline) GdipDeletePath(outline);
    if (format) GdipDeleteStringFormat(format);
    if (family) GdipDeleteFontFamily(family);
    if (path) GdipDeletePath(path);
    return id;
  });
}

extern "C" int ZQS_VideoMixerSetCaption(void* handle, int id, int x, int y) {
  return zs::CallGuard("ZQS_VideoMixerSetCaption", 0, [&] {
    if (!handle) return 0;
    const MixerOverlayPosition p{id, x, y};
    Mixer(handle)->SetPositions(&p, 1);
    return 1;
  });
}

extern "C" void ZQS_VideoMixerDelCaption(void* handle, int id) {
  zs::CallGuardVoid("ZQS_VideoMixerDelCaption", [&] {
    if (handle) Mixer(handle)->DelOverlay(id);
  });
}

extern "C" int ZQS_VideoMixerRun(void* handle) {
  return zs::CallGuard("ZQS_VideoMixerRun", 0, [&] { return handle ? Mixer(handle)->Run() : 0; });
}

extern "C" void ZQS_VideoMixerStop(void* handle) {
  zs::CallGuardVoid("ZQS_VideoMixerStop", [&] {
    if (handle) Mixer(handle)->MixStop();
  });
}

extern "C" int ZQS_OpenVideoMixerH264Encoder(void* handle, const _H264_ENCODER_PARAM* param,
                                             MIXER_ENCODED_CALLBACK callback, void* user) {
  return zs::CallGuard("ZQS_OpenVideoMixerH264Encoder", 0,
                       [&] { return handle ? Mixer(handle)->OpenEncoder(param, callback, user) : 0; });
}

extern "C" void ZQS_CloseVideoMixerH264Encoder(void* handle) {
  zs::CallGuardVoid("ZQS_CloseVideoMixerH264Encoder", [&] {
    if (handle) Mixer(handle)->CloseEncoder();
  });
}

extern "C" void* ZQS_CreateVideoMixerMP4Muxer(const WCHAR* path, int timeScale, void* mixer, void* audioCapture) {
  return zs::CallGuard("ZQS_CreateVideoMixerMP4Muxer", (void*)nullptr, [&]() -> void* {
    if (!path) return nullptr;
    // Made with no video capture, since the mixer attached below supplies the picture. The audio
    // capture goes to slot 0.
    CMP4MuxerModule* muxer = CreateBoundMP4Muxer(path, timeScale, 1, nullptr, audioCapture, nullptr, 0);
    if (!muxer) return nullptr;
    if (mixer) {
      // The unbinder takes the same lock, so attaching and detaching a mixer cannot interleave.
      // The handle must belong to a live mixer, as it is not looked up in g_mixers here.
      std::lock_guard<std::mutex> lock(g_mixersLock);
      // Without an open encoder the recording has no video track.
      Mixer(mixer)->SetMP4Muxer(muxer);
      // The mixer now knows the muxer, and this records the opposite direction, so the binding can
      // also be found from the muxer's side.
      muxer->m_boundVideoMixer = mixer;
    }
    return muxer;
  });
}

extern "C" int ZQS_VideoMixerCreateSnapShot(void* handle, const WCHAR* path, int quality) {
  return zs::CallGuard("ZQS_VideoMixerCreateSnapShot", 0,
                       [&] { return handle ? Mixer(handle)->CreateSnapshot(path, quality) : 0; });
}
