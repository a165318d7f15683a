// GDI+ of the stand-in: start-up, the image codecs, pictures read from
// files (BMP, PNG, JPEG) and saved into streams or files (BMP, PNG, JPEG),
// bitmaps and text.
// Flat functions first, then the classes over them, as the platform offers
// both.
#pragma once

#include "zqplatform/com.h"
#include "zqplatform/objidl.h"
#include "zqplatform/win32.h"

namespace Gdiplus {

enum Status : int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

typedef int INT;
typedef INT PixelFormat;
// Pixel formats: index in bits 0-7, bits per pixel in bits 8-15, flags above.
constexpr PixelFormat PixelFormatUndefined = 0;
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat16bppRGB565 = 0x00021006;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

typedef void(WINAPI* DebugEventProc)(int level, CHAR* message);

struct GdiplusStartupInput {
  uint32_t GdiplusVersion;
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
  GdiplusStartupInput(DebugEventProc callback = nullptr, BOOL suppressBackgroundThread = FALSE,
                      BOOL suppressExternalCodecs = FALSE)
      : GdiplusVersion(1),
        DebugEventCallback(callback),
        SuppressBackgroundThread(suppressBackgroundThread),
        SuppressExternalCodecs(suppressExternalCodecs) {}
};

struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};
static_assert(sizeof(ImageCodecInfo) == 104, "ImageCodecInfo");

struct EncoderParameter {
  GUID Guid;
  ULONG NumberOfValues;
  ULONG Type;
  void* Value;
};
struct EncoderParameters {
  UINT Count;
  EncoderParameter Parameter[1];
};
constexpr ULONG EncoderParameterValueTypeLong = 4;
// The JPEG quality (one ULONG of 0 to 100).
DEFINE_GUID(EncoderQuality, 0x1d5be4b5, 0xfa4a, 0x452d, 0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb);

// Opaque picture object of the flat interface.
class GpImage;

extern "C" {
Status WINAPI GdipGetImageEncodersSize(UINT* count, UINT* size);
Status WINAPI GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);
Status WINAPI GdipGetImageDecodersSize(UINT* count, UINT* size);
Status WINAPI GdipGetImageDecoders(UINT count, UINT size, ImageCodecInfo* decoders);

// BMP (8 bits with a palette, 16, 24 and 32 bits), PNG and JPEG
// files, recognised by their first bytes.
Status WINAPI GdipLoadImageFromFile(const WCHAR* path, GpImage** image);
Status WINAPI GdipDisposeImage(GpImage* image);
Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width);
Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height);
Status WINAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
Status WINAPI GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder,
                                    const EncoderParameters* params);
Status WINAPI GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* encoder,
                                  const EncoderParameters* params);
}

// A picture; the constructor records the load's status in GetLastStatus.
class Image {
 public:
  explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  UINT GetWidth();
  UINT GetHeight();
  PixelFormat GetPixelFormat();
  Status Save(IStream* stream, const CLSID* encoder, const EncoderParameters* params = nullptr);
  Status Save(const WCHAR* filename, const CLSID* encoder, const EncoderParameters* params = nullptr);
  Status GetLastStatus();

 protected:
  Image() = default;
  friend class Graphics;
  GpImage* nativeImage = nullptr;
  Status lastResult = Ok;
};

}  // namespace Gdiplus

extern "C" {
// A token (never 0) for every successful start; version 1 only.
Gdiplus::Status WINAPI GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                                      Gdiplus::GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
}
// Reached with or without the namespace, as callers write it.
namespace Gdiplus {
using ::GdiplusShutdown;
using ::GdiplusStartup;
}  // namespace Gdiplus

// ---------------------------------------------------------------------------
// Bitmaps, drawing surfaces and text. Text is drawn with FreeType from the
// font file fontconfig finds for the family name (DejaVu Sans when the
// family is unknown), on one line from the layout rectangle's top-left
// corner, clipped to the rectangle and the bitmap, blended with the brush's
// colour and alpha.
namespace Gdiplus {

typedef float REAL;
typedef DWORD ARGB;

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3 };
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
};
struct Rect {
  INT X = 0, Y = 0, Width = 0, Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};

struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  Gdiplus::PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
};
static_assert(sizeof(BitmapData) == 32, "BitmapData");

class Color {
 public:
  Color() : argb_(0xFF000000u) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_((ARGB)a << 24 | (ARGB)r << 16 | (ARGB)g << 8 | b) {}
  Color(BYTE r, BYTE g, BYTE b) : Color(255, r, g, b) {}
  ARGB GetValue() const { return argb_; }

 private:
  ARGB argb_;
};

class GpBitmap;
class GpGraphics;
class GpFontFamily;
class GpFont;
class GpBrush;
class GpStringFormat;

extern "C" {
// format: PixelFormat32bppARGB or PixelFormat32bppRGB; scan0 NULL makes
// zeroed memory of the bitmap's own.
Status WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                        GpBitmap** bitmap);
// The bitmap's own 32-bit rows (rect NULL: all of it); format must be the
// bitmap's.
Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                                 BitmapData* data);
Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
Status WINAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);

Status WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status WINAPI GdipDeleteGraphics(GpGraphics* graphics);
Status WINAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color);

Status WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, void* fontCollection, GpFontFamily** family);
Status WINAPI GdipDeleteFontFamily(GpFontFamily* family);
Status WINAPI GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font);
Status WINAPI GdipDeleteFont(GpFont* font);
Status WINAPI GdipCreateSolidFill(ARGB color, GpBrush** brush);
Status WINAPI GdipDeleteBrush(GpBrush* brush);
// length -1: the text up to its terminator. format is not used (NULL).
Status WINAPI GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                             const RectF* layout, const GpStringFormat* format, const GpBrush* brush);
}

class Bitmap : public Image {
 public:
  explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE)
      : Image(filename, useEmbeddedColorManagement) {}
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);
  Status GetPixel(INT x, INT y, Color* color);
};

class Graphics {
 public:
  explicit Graphics(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  Status Clear(const Color& color);
  Status DrawString(const WCHAR* text, INT length, const class Font* font, const RectF& layout,
                    const GpStringFormat* format, const class Brush* brush);
  Status GetLastStatus() const { return lastResult; }

 private:
  GpGraphics* nativeGraphics = nullptr;
  Status lastResult = Ok;
};

class FontFamily {
 public:
  FontFamily(const WCHAR* name, void* fontCollection = nullptr);
  ~FontFamily();
  FontFamily(const FontFamily&) = delete;
  FontFamily& operator=(const FontFamily&) = delete;
  Status GetLastStatus() const { return lastResult; }

 private:
  friend class Font;
  GpFontFamily* nativeFamily = nullptr;
  Status lastResult = Ok;
};

class Font {
 public:
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  Status GetLastStatus() const { return lastResult; }

 private:
  friend class Graphics;
  GpFont* nativeFont = nullptr;
  Status lastResult = Ok;
};

class Brush {
 public:
  virtual ~Brush();
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;

 protected:
  Brush() = default;
  friend class Graphics;
  GpBrush* nativeBrush = nullptr;
  Status lastResult = Ok;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color);
};

}  // namespace Gdiplus

// ---------------------------------------------------------------------------
// Bitmaps from files, scaled drawing, paths, pens and matrices (bitmap.cpp
// and paths.cpp of the stand-in). Drawing always smooths: the smoothing
// mode is checked and kept by the platform's rules but changes nothing.
namespace Gdiplus {

enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
// Font style bits beyond FontStyle's.
constexpr INT FontStyleUnderline = 4;
constexpr INT FontStyleStrikeout = 8;

class GpPath;
class GpPen;
class GpMatrix;

extern "C" {
// A bitmap of a BMP, PNG or JPEG file, in the file's own pixel format.
Status WINAPI GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
Status WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
// Scales the picture into the rectangle (bilinear) and draws it over what
// is there (source-over with its alpha).
Status WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
// The family name of the face a family stands for (at most 31 characters
// and the terminator).
Status WINAPI GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], WORD language);

Status WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format);
Status WINAPI GdipDeleteStringFormat(GpStringFormat* format);
Status WINAPI GdipCreatePath(FillMode mode, GpPath** path);
Status WINAPI GdipDeletePath(GpPath* path);
Status WINAPI GdipClonePath(GpPath* path, GpPath** clone);
// The outlines of the text's glyphs (FreeType), the first line's top at the
// layout rectangle's top-left corner; length -1 for a terminated string.
Status WINAPI GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                                REAL emSize, const RectF* layout, const GpStringFormat* format);
Status WINAPI GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen);
Status WINAPI GdipDeletePen(GpPen* pen);
// Replaces the path by the area its outline covers when stroked with the
// pen (round joins); the result fills with the winding rule.
Status WINAPI GdipWidenPath(GpPath* path, GpPen* pen, GpMatrix* matrix, REAL flatness);
Status WINAPI GdipGetPathWorldBoundsI(GpPath* path, Rect* bounds, const GpMatrix* matrix, const GpPen* pen);
Status WINAPI GdipCreateMatrix(GpMatrix** matrix);
Status WINAPI GdipDeleteMatrix(GpMatrix* matrix);
Status WINAPI GdipTranslateMatrix(GpMatrix* matrix, REAL dx, REAL dy, MatrixOrder order);
Status WINAPI GdipTransformPath(GpPath* path, GpMatrix* matrix);
// Fills the path with the brush's colour, edges anti-aliased.
Status WINAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
}

}  // namespace Gdiplus
