// GDI+ of the stand-in: start-up, the image codecs, pictures read from
// files (BMP, PNG, JPEG) and saved into streams or files (BMP, PNG, JPEG).
// Flat functions first, then the classes over them, as the platform offers
// both.
#pragma once

#include "zqplatform/com.h"
#include "zqplatform/objidl.h"
#include "zqplatform/win32.h"

namespace Gdiplus {

enum Status {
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

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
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
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);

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

// Bitmaps and drawing on them (platform/src/gdiplus/bitmap.cpp).
class GpBitmap;
class GpGraphics;
struct GpRect {
  INT X, Y, Width, Height;
};
struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  Gdiplus::PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
};
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };
enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

extern "C" {
// A bitmap of a BMP, PNG or JPEG file.
Status WINAPI GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
// scan0 NULL: a bitmap of transparent black pixels. Only 32bppARGB and
// 32bppRGB.
Status WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                        GpBitmap** bitmap);
Status WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status WINAPI GdipDeleteGraphics(GpGraphics* graphics);
Status WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
// Scales the picture into the rectangle (bilinear) and draws it over what is
// there (source-over with its alpha).
Status WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
// Read or write access in 32bppARGB; the pixels stay valid until the unlock.
Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                                 BitmapData* locked);
Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* locked);
}

// Paths, fonts, pens and brushes (platform/src/gdiplus/text.cpp): text
// outlines come from FreeType, faces from fontconfig.
typedef float REAL;
typedef DWORD ARGB;
class GpPath;
class GpFontFamily;
class GpFontCollection;
class GpStringFormat;
class GpPen;
class GpBrush;
class GpSolidFill;
class GpMatrix;
struct RectF {
  REAL X, Y, Width, Height;
};
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3,
                 FontStyleUnderline = 4, FontStyleStrikeout = 8 };
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

extern "C" {
Status WINAPI GdipCreatePath(FillMode mode, GpPath** path);
Status WINAPI GdipDeletePath(GpPath* path);
Status WINAPI GdipClonePath(GpPath* path, GpPath** clone);
// FontFamilyNotFound unless fontconfig has a face of exactly that family.
Status WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family);
Status WINAPI GdipDeleteFontFamily(GpFontFamily* family);
Status WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format);
Status WINAPI GdipDeleteStringFormat(GpStringFormat* format);
// The outlines of the text's glyphs, the first line's top at the layout
// rectangle's top; length -1 for a terminated string.
Status WINAPI GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                                REAL emSize, const RectF* layout, const GpStringFormat* format);
Status WINAPI GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen);
Status WINAPI GdipDeletePen(GpPen* pen);
// Replaces the path by the area its outline covers when stroked with the
// pen (round joins); the result fills with the winding rule.
Status WINAPI GdipWidenPath(GpPath* path, GpPen* pen, GpMatrix* matrix, REAL flatness);
Status WINAPI GdipGetPathWorldBoundsI(GpPath* path, GpRect* bounds, const GpMatrix* matrix, const GpPen* pen);
Status WINAPI GdipCreateMatrix(GpMatrix** matrix);
Status WINAPI GdipDeleteMatrix(GpMatrix* matrix);
Status WINAPI GdipTranslateMatrix(GpMatrix* matrix, REAL dx, REAL dy, MatrixOrder order);
Status WINAPI GdipTransformPath(GpPath* path, GpMatrix* matrix);
Status WINAPI GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
Status WINAPI GdipDeleteBrush(GpBrush* brush);
// Fills with anti-aliased edges unless the smoothing mode is HighSpeed or
// None.
Status WINAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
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
  GpImage* nativeImage = nullptr;
  Status lastResult = Ok;
};

}  // namespace Gdiplus
