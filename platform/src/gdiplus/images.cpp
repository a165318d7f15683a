// Pictures of the GDI+ stand-in, held as 32-bit pixels (plus the indices or
// 16-bit words of the formats that keep them), read from BMP by hand, PNG
// through libpng and JPEG through TurboJPEG, and saved in any of the three.
#include "zqplatform/gdiplus.h"

#include <png.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gdiplus/gpimage.h"

using namespace Gdiplus;

namespace {

// Codec ids as the platform numbers them, so that applications that name an
// encoder by its CLSID find it.
DEFINE_GUID(kBmpClsid, 0x557cf400, 0x1a04, 0x11d3, 0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);
DEFINE_GUID(kJpegClsid, 0x557cf401, 0x1a04, 0x11d3, 0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);
DEFINE_GUID(kPngClsid, 0x557cf406, 0x1a04, 0x11d3, 0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);
DEFINE_GUID(kBmpFormat, 0xb96b3cab, 0x0728, 0x11d3, 0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);
DEFINE_GUID(kJpegFormat, 0xb96b3cae, 0x0728, 0x11d3, 0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);
DEFINE_GUID(kPngFormat, 0xb96b3caf, 0x0728, 0x11d3, 0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);

// One row of the codec table. The pointers lead to static data, so FillCodecs copies the ids and
// texts into the caller's block instead of handing these out.
struct CodecText {
  const CLSID* clsid;
  const GUID* format;
  const char16_t* name;
  const char16_t* description;
  const char16_t* extensions;
  const char16_t* mime;
};
const CodecText kCodecs[] = {
    {&kBmpClsid, &kBmpFormat, u"Built-in BMP Codec", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp"},
    {&kJpegClsid, &kJpegFormat, u"Built-in JPEG Codec", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"},
    {&kPngClsid, &kPngFormat, u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png"},
};
constexpr UINT kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

// Counts 16-bit units without the terminator, so copying a whole text takes 2 * (n + 1) bytes.
size_t Len16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The codec table with its texts in the same block, as the platform hands
// it out.
UINT CodecBlockSize() {
  size_t bytes = kCodecCount * sizeof(ImageCodecInfo);
  // Each codec adds its four texts, their four terminators and one more terminator for the empty
  // DllName. The BMP row has 18 + 3 + 17 + 9 = 47 units, so 52 with terminators, or 104 bytes.
  // This sum must stay in step with the put calls in FillCodecs, or the texts would run past the
  // block.
  for (const CodecText& c : kCodecs)
    bytes += 2 * (Len16(c.name) + Len16(c.description) + Len16(c.extensions) + Len16(c.mime) + 4 + 1);
  return (UINT)bytes;
}

// The block starts with the array of ImageCodecInfo and the texts follow it, with the pointers in
// the entries leading into the same block. The caller can thus free it in one go, but must not
// move or free it while an entry is in use. Both numbers must be exactly those that
// GdipGetImageEncodersSize reports.
Status FillCodecs(UINT count, UINT size, ImageCodecInfo* out) {
  if (!out || count != kCodecCount || size != CodecBlockSize()) return InvalidParameter;
  char16_t* text = reinterpret_cast<char16_t*>(reinterpret_cast<BYTE*>(out) + kCodecCount * sizeof(ImageCodecInfo));
  // Appends one text with its terminator at the running position and returns where it begins. The
  // position is captured by reference, so successive calls pack the texts end to end.
  auto put = [&text](const char16_t* s) {
    const char16_t* at = text;
    size_t n = Len16(s);
    memcpy(text, s, 2 * (n + 1));
    text += n + 1;
    return reinterpret_cast<const WCHAR*>(at);
  };
  for (UINT i = 0; i < kCodecCount; ++i) {
    ImageCodecInfo& info = out[i];
    memset(&info, 0, sizeof(info));
    info.Clsid = *kCodecs[i].clsid;
    info.FormatID = *kCodecs[i].format;
    info.CodecName = put(kCodecs[i].name);
    info.DllName = put(u"");
    info.FormatDescription = put(kCodecs[i].description);
    info.FilenameExtension = put(kCodecs[i].extensions);
    info.MimeType = put(kCodecs[i].mime);
    info.Flags = 0x00010007;  // encoder, decoder, supports bitmap, built in
    info.Version = 1;
  }
  return Ok;
}

// The first call only measures, and with length -1 its count includes the terminator. The last
// resize drops that extra byte, which would otherwise sit inside the string. A failed conversion
// yields an empty string.
std::string Utf8(const WCHAR* path) {
  std::string out;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  out.resize((size_t)bytes);
  WideCharToMultiByte(CP_UTF8, 0, path, -1, &out[0], bytes, nullptr, nullptr);
  out.resize((size_t)bytes - 1);
  return out;
}

// Appends to the vector without clearing it, so callers pass an empty one. An empty file counts as
// success with no bytes.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error, so only ferror tells a whole file from one
  // cut short.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Reads little-endian byte by byte, so the offset needs no alignment. The top byte is widened to
// unsigned before the shift because 0x80 << 24 does not fit in an int.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}
void Put16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }

// Limits on the size a header may ask for, checked before the pixels are allocated. A side may
// reach 32768, but the product is capped at 2^28, so a picture 32768 wide can be at most 8192
// high. That keeps the argb buffer within 1 GiB.
constexpr int kMaxSide = 1 << 15;
constexpr uint64_t kMaxPixels = 1ull << 28;

// Widens each channel to 8 bits by repeating its top bits at the bottom, so that full scale stays
// full scale: 31 becomes 248 | 7 = 255, where a plain shift would stop at 248. Green has six bits,
// so 63 becomes 252 | 3 = 255. Alpha is set to opaque.
uint32_t Expand565(uint16_t w) {
  uint32_t r = (w >> 11) & 31, g = (w >> 5) & 63, b = w & 31;
  return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}
// The same widening for three five-bit channels. The top bit of the word is ignored, so 0x7FFF and
// 0xFFFF both come out as opaque white.
uint32_t Expand555(uint16_t w) {
  uint32_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
  return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
}

// Every offset is checked against the file's length: a damaged or hostile
// file is refused, never read past.
Status DecodeBmp(const std::vector<uint8_t>& f, GpImage* img) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed fields read
  // below are known to exist.
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return UnknownImageFormat;
  const uint32_t offBits = U32(&f[10]);
  const uint32_t infoSize = U32(&f[14]);
  if (infoSize < 40 || 14ull + infoSize > f.size()) return UnknownImageFormat;
  const int32_t w = (int32_t)U32(&f[18]);
  const int32_t rawH = (int32_t)U32(&f[22]);
  const int bpp = U16(&f[28]);
  const uint32_t compression = U32(&f[30]);
  uint32_t clrUsed = U32(&f[46]);
  // A negative height marks rows stored from the top down. INT32_MIN is refused because it has no
  // positive counterpart and negating it would overflow.
  if (w <= 0 || rawH == 0 || rawH == INT32_MIN || w > kMaxSide) return UnknownImageFormat;
  const bool topDown = rawH < 0;
  const int h = topDown ? -rawH : rawH;
  if (h > kMaxSide || (uint64_t)w * h > kMaxPixels) return UnknownImageFormat;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return UnknownImageFormat;
  bool bitfields = compression == 3;
  if (compression != 0 && !(bitfields && (bpp == 16 || bpp == 32))) return UnknownImageFormat;
  uint32_t masks[3] = {0, 0, 0};
  if (bitfields) {
    const size_t at = infoSize == 40 ? 54 : 14 + 40;
    if (at + 12 > f.size()) return UnknownImageFormat;
    for (int i = 0; i < 3; ++i) masks[i] = U32(&f[at + 4 * i]);
  }
  // Rows are padded to a multiple of four bytes. With w = 3 and 24 bits, (72 + 31) / 32 * 4 gives
  // 12 bytes for 9 bytes of pixels. The 64-bit arithmetic keeps the product from wrapping.
  const uint64_t rowBytes = (((uint64_t)w * bpp + 31) / 32) * 4;
  // The order matters: offBits is tested first, so the unsigned subtraction cannot wrap. After
  // this check the pixel loop can index each row without further tests.
  if (offBits > f.size() || rowBytes * h > f.size() - offBits) return UnknownImageFormat;
  img->width = w, img->height = h;
  img->argb.assign((size_t)w * h, 0);
  if (bpp == 8) {
    // A count of zero stands for the full 256 entries, and larger counts are cut to that as well.
    if (clrUsed == 0 || clrUsed > 256) clrUsed = 256;
    const size_t palAt = 14 + infoSize;
    // The palette has to end before the pixels begin. As offBits is already known to lie within
    // the file, this also bounds the palette reads.
    if (palAt + 4ull * clrUsed > offBits) return UnknownImageFormat;
    img->palette.resize(clrUsed);
    // Only the low 24 bits of an entry are colour; the fourth byte is replaced by an opaque alpha.
    for (uint32_t i = 0; i < clrUsed; ++i) img->palette[i] = 0xFF000000u | (U32(&f[palAt + 4 * i]) & 0xFFFFFF);
    img->indices.assign((size_t)w * h, 0);
    img->format = PixelFormat8bppIndexed;
  } else if (bpp == 16) {
    img->words.assign((size_t)w * h, 0);
    // The green mask 0x7E0 covers bits 5 to 10, six bits, which tells 5-6-5 from 5-5-5. The choice
    // made here also steers the expansion in the loop below and the way EncodeBmp writes the words
    // back.
    img->format = bitfields && masks[1] == 0x7E0 ? PixelFormat16bppRGB565 : PixelFormat16bppRGB555;
  } else if (bpp == 24) {
    img->format = PixelFormat24bppRGB;
  } else {
    img->format = PixelFormat32bppRGB;
  }
  for (int y = 0; y < h; ++y) {
    // Memory holds rows from the top down, while a file with positive height starts at the bottom.
    // With h = 3, output row 0 is read from file row 2.
    const uint8_t* row = &f[offBits + (size_t)(topDown ? y : h - 1 - y) * rowBytes];
    uint32_t* out = &img->argb[(size_t)y * w];
    for (int x = 0; x < w; ++x) {
      switch (bpp) {
        case 8: {
          uint8_t index = row[x];
          img->indices[(size_t)y * w + x] = index;
          // An index beyond a short palette shows as opaque black, but the raw index is still kept
          // in indices.
          out[x] = index < img->palette.size() ? img->palette[index] : 0xFF000000u;
          break;
        }
        case 16: {
          uint16_t word = U16(row + 2 * x);
          img->words[(size_t)y * w + x] = word;
          out[x] = img->format == PixelFormat16bppRGB565 ? Expand565(word) : Expand555(word);
          break;
        }
        case 24: out[x] = 0xFF000000u | (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x]; break;
        default: out[x] = U32(row + 4 * x); break;
      }
    }
  }
  // A 32-bit file whose fourth bytes are all zero carries no alpha.
  if (bpp == 32) {
    // One nonzero fourth byte anywhere is enough to take the alpha of the whole picture as it
    // stands; otherwise all pixels are made opaque and the format stays 32bppRGB.
    bool anyAlpha = false;
    for (uint32_t p : img->argb) anyAlpha |= (p >> 24) != 0;
    if (!anyAlpha)
      for (uint32_t& p : img->argb) p |= 0xFF000000u;
    else
      img->format = PixelFormat32bppARGB;
  }
  return Ok;
}

// Uses libpng's simplified reader in two steps: the header gives the size, then the pixels are
// decoded straight into argb.
Status DecodePng(const std::vector<uint8_t>& f, GpImage* img) {
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, f.data(), f.size())) return UnknownImageFormat;
  // Must be read before png.format is overwritten below, as it tells whether the file itself has
  // alpha.
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  if (png.width == 0 || png.height == 0 || png.width > (unsigned)kMaxSide || png.height > (unsigned)kMaxSide ||
      (uint64_t)png.width * png.height > kMaxPixels) {
    png_image_free(&png);
    return UnknownImageFormat;
  }
  // Bytes in the order blue, green, red, alpha form 0xAARRGGBB when read as a little-endian 32-bit
  // value, which is the layout of argb. libpng converts palettes and grey to this and fills in an
  // opaque alpha where the file has none.
  png.format = PNG_FORMAT_BGRA;
  img->width = (int)png.width, img->height = (int)png.height;
  img->argb.assign((size_t)png.width * png.height, 0);
  if (!png_image_finish_read(&png, nullptr, img->argb.data(), 0, nullptr)) {
    png_image_free(&png);
    return UnknownImageFormat;
  }
  img->format = alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
  return Ok;
}

// The status starts as a failure and turns to Ok only after the pixels are decoded, so bad
// headers, excessive sizes and failed decoding share the cleanup at the end.
Status DecodeJpeg(const std::vector<uint8_t>& f, GpImage* img) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return OutOfMemory;
  int w = 0, h = 0, sub = 0, space = 0;
  Status st = UnknownImageFormat;
  if (tjDecompressHeader3(tj, f.data(), (unsigned long)f.size(), &w, &h, &sub, &space) == 0 && w > 0 && h > 0 &&
      w <= kMaxSide && h <= kMaxSide && (uint64_t)w * h <= kMaxPixels) {
    img->width = w, img->height = h;
    img->argb.assign((size_t)w * h, 0);
    if (tjDecompress2(tj, f.data(), (unsigned long)f.size(), reinterpret_cast<unsigned char*>(img->argb.data()), w,
                      w * 4, h, TJPF_BGRX, 0) == 0) {
      // BGRX leaves the fourth byte without a meaning, so alpha is set here for each pixel.
      for (uint32_t& p : img->argb) p |= 0xFF000000u;
      img->format = PixelFormat24bppRGB;
      st = Ok;
    }
  }
  tjDestroy(tj);
  return st;
}

// Writes the format the picture is held in: 8-bit pictures from indices and palette, 16-bit ones
// from words, the rest from argb. Hence indices or words must hold width * height entries whenever
// the format names them, as DecodeBmp ensures.
std::vector<uint8_t> EncodeBmp(const GpImage& img) {
  const int w = img.width, h = img.height;
  int bpp = 32;
  if (img.format == PixelFormat24bppRGB) bpp = 24;
  if (img.format == PixelFormat8bppIndexed) bpp = 8;
  if (img.format == PixelFormat16bppRGB555 || img.format == PixelFormat16bppRGB565) bpp = 16;
  const bool masks = img.format == PixelFormat16bppRGB565;
  const uint32_t paletteBytes = bpp == 8 ? 4 * (uint32_t)img.palette.size() : 0;
  // The pixels start after the headers, the three masks of 5-6-5 and the palette. A 5-6-5 picture
  // starts at 66, an 8-bit one with 256 colours at 54 + 1024 = 1078.
  const uint32_t headerBytes = 54 + (masks ? 12 : 0) + paletteBytes;
  const size_t rowBytes = (((size_t)w * bpp + 31) / 32) * 4;
  // Zero filling matters: the row padding and the header fields not set below keep the value 0.
  std::vector<uint8_t> out(headerBytes + rowBytes * h, 0);
  out[0] = 'B', out[1] = 'M';
  Put32(&out[2], (uint32_t)out.size());
  Put32(&out[10], headerBytes);
  Put32(&out[14], 40);
  Put32(&out[18], (uint32_t)w);
  // The height is written as positive, which declares bottom-up rows; the row loop below stores
  // them in that order.
  Put32(&out[22], (uint32_t)h);
  Put16(&out[26], 1);
  Put16(&out[28], (uint16_t)bpp);
  // Compression 3 announces the masks that follow the header. Without it, 16-bit words are read as
  // 5-5-5, so only 5-6-5 needs them.
  Put32(&out[30], masks ? 3 : 0);
  Put32(&out[34], (uint32_t)(rowBytes * h));
  Put32(&out[38], 3780);
  Put32(&out[42], 3780);
  Put32(&out[46], bpp == 8 ? (uint32_t)img.palette.size() : 0);
  if (masks) {
    Put32(&out[54], 0xF800);
    Put32(&out[58], 0x07E0);
    Put32(&out[62], 0x001F);
  }
  // The palette in memory carries an opaque alpha; the fourth byte of a file entry is written as
  // zero.
  for (size_t i = 0; i < img.palette.size() && bpp == 8; ++i) Put32(&out[54 + 4 * i], img.palette[i] & 0xFFFFFF);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &out[headerBytes + (size_t)(h - 1 - y) * rowBytes];
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      const uint32_t p = img.argb[i];
      switch (bpp) {
        case 8: row[x] = img.indices[i]; break;
        case 16: Put16(row + 2 * x, img.words[i]); break;
        case 24: row[3 * x] = (uint8_t)p, row[3 * x + 1] = (uint8_t)(p >> 8), row[3 * x + 2] = (uint8_t)(p >> 16); break;
        default: Put32(row + 4 * x, p); break;
      }
    }
  }
  return out;
}

Status EncodePng(const GpImage& img, std::vector<uint8_t>* out) {
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = (png_uint_32)img.width;
  png.height = (png_uint_32)img.height;
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t bytes = 0;
  // With no buffer this call only reports the size needed. The second call writes the data and
  // sets bytes to the length used, to which the vector is then trimmed.
  if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, img.argb.data(), 0, nullptr)) return GenericError;
  out->resize(bytes);
  if (!png_image_write_to_memory(&png, out->data(), &bytes, 0, img.argb.data(), 0, nullptr)) return GenericError;
  out->resize(bytes);
  return Ok;
}

Status EncodeJpeg(const GpImage& img, const EncoderParameters* params, std::vector<uint8_t>* out) {
  // The quality used when the caller gives none. If several quality parameters are present, the
  // last one wins, and a value such as 150 is lowered to 100.
  int quality = 75;
  if (params)
    for (UINT i = 0; i < params->Count; ++i)
      if (params->Parameter[i].Guid == EncoderQuality && params->Parameter[i].NumberOfValues >= 1 &&
          params->Parameter[i].Value) {
        ULONG q = *static_cast<const ULONG*>(params->Parameter[i].Value);
        quality = q > 100 ? 100 : (int)q;
      }
  tjhandle tj = tjInitCompress();
  if (!tj) return OutOfMemory;
  // A null buffer makes TurboJPEG allocate the output itself, which is why the result is copied
  // out and released with tjFree rather than free.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  Status st = GenericError;
  // The pixels go in as BGRX, so alpha is dropped without blending: a transparent pixel is saved
  // with whatever colour it holds.
  if (tjCompress2(tj, reinterpret_cast<const unsigned char*>(img.argb.data()), img.width, img.width * 4, img.height,
                  TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, 0) == 0) {
    out->assign(jpeg, jpeg + size);
    st = Ok;
  }
  if (jpeg) tjFree(jpeg);
  tjDestroy(tj);
  return st;
}

// Shared by both save functions, which leave the null checks of image and encoder to it. Only the
// JPEG encoder looks at params.
Status Encode(GpImage* image, const CLSID* encoder, const EncoderParameters* params, std::vector<uint8_t>* out) {
  if (!image || !encoder) return InvalidParameter;
  if (*encoder == kBmpClsid) {
    *out = EncodeBmp(*image);
    return Ok;
  }
  if (*encoder == kPngClsid) return EncodePng(*image, out);
  if (*encoder == kJpegClsid) return EncodeJpeg(*image, params, out);
  return FileNotFound;  // no such encoder
}

}  // namespace

extern "C" {

// The first half of a two-step protocol: the caller allocates size bytes, not count entries, and
// passes both numbers on to GdipGetImageEncoders.
Status WINAPI GdipGetImageEncodersSize(UINT* count, UINT* size) {
  if (!count || !size) return InvalidParameter;
  *count = kCodecCount;
  *size = CodecBlockSize();
  return Ok;
}
Status WINAPI GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  return FillCodecs(count, size, encoders);
}
// The three codecs both read and write, so the decoder list is the encoder list.
Status WINAPI GdipGetImageDecodersSize(UINT* count, UINT* size) { return GdipGetImageEncodersSize(count, size); }
Status WINAPI GdipGetImageDecoders(UINT count, UINT size, ImageCodecInfo* decoders) {
  return FillCodecs(count, size, decoders);
}

// Chooses the decoder by the first bytes of the content, so the file's extension plays no part. On
// success the caller owns the image and releases it with GdipDisposeImage.
Status WINAPI GdipLoadImageFromFile(const WCHAR* path, GpImage** image) {
  if (!path || !image) return InvalidParameter;
  *image = nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadFile(Utf8(path), &bytes)) return FileNotFound;
  GpImage* img = new (std::nothrow) GpImage();
  if (!img) return OutOfMemory;
  Status st = UnknownImageFormat;
  // The decoders size their buffers from the file, so running out of memory is turned into a
  // status here instead of an exception leaving a C function.
  try {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
      st = DecodeBmp(bytes, img);
    else if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0)
      st = DecodePng(bytes, img);
    else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
      st = DecodeJpeg(bytes, img);
  } catch (const std::bad_alloc&) {
    st = OutOfMemory;
  }
  if (st != Ok) {
    // A decoder may have filled in part of the picture before failing, so it is discarded and the
    // caller's pointer stays null.
    delete img;
    return st;
  }
  *image = img;
  return Ok;
}

Status WINAPI GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  delete image;
  return Ok;
}
Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width) return InvalidParameter;
  *width = (UINT)image->width;
  return Ok;
}
Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height) return InvalidParameter;
  *height = (UINT)image->height;
  return Ok;
}
Status WINAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
  if (!image || !format) return InvalidParameter;
  *format = image->format;
  return Ok;
}

Status WINAPI GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder,
                                    const EncoderParameters* params) {
  if (!stream) return InvalidParameter;
  std::vector<uint8_t> bytes;
  Status st;
  try {
    // The whole file is built in memory first, so a failed encoding writes nothing to the stream.
    st = Encode(image, encoder, params, &bytes);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  if (st != Ok) return st;
  ULONG written = 0;
  // A stream may accept fewer bytes than offered and still report success, so the count is
  // compared too.
  if (FAILED(stream->Write(bytes.data(), (ULONG)bytes.size(), &written)) || written != bytes.size())
    return Win32Error;
  return Ok;
}

Status WINAPI GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* encoder,
                                  const EncoderParameters* params) {
  if (!path) return InvalidParameter;
  std::vector<uint8_t> bytes;
  Status st;
  try {
    st = Encode(image, encoder, params, &bytes);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  if (st != Ok) return st;
  // Opening with "wb" empties an existing file, so it waits until encoding has succeeded.
  FILE* f = fopen(Utf8(path).c_str(), "wb");
  if (!f) return Win32Error;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data may reach the disk only at closing, so the result of fclose counts. It stands
  // first in the expression so that the file is closed even after a short write.
  ok = (fclose(f) == 0) && ok;
  return ok ? Ok : Win32Error;
}

}  // extern "C"

namespace Gdiplus {

// A constructor returns no status, so the outcome of loading is kept in lastResult for
// GetLastStatus.
Image::Image(const WCHAR* filename, BOOL) { lastResult = GdipLoadImageFromFile(filename, &nativeImage); }
Image::~Image() {
  if (nativeImage) GdipDisposeImage(nativeImage);
}
// Gives 0 when the call fails. The call also replaces lastResult, so the outcome of loading has to
// be asked for before any getter.
UINT Image::GetWidth() {
  UINT w = 0;
  lastResult = GdipGetImageWidth(nativeImage, &w);
  return w;
}
UINT Image::GetHeight() {
  UINT h = 0;
  lastResult = GdipGetImageHeight(nativeImage, &h);
  return h;
}
PixelFormat Image::GetPixelFormat() {
  PixelFormat f = PixelFormatUndefined;
  lastResult = GdipGetImagePixelFormat(nativeImage, &f);
  return f;
}
Status Image::Save(IStream* stream, const CLSID* encoder, const EncoderParameters* params) {
  return lastResult = GdipSaveImageToStream(nativeImage, stream, encoder, params);
}
Status Image::Save(const WCHAR* filename, const CLSID* encoder, const EncoderParameters* params) {
  return lastResult = GdipSaveImageToFile(nativeImage, filename, encoder, params);
}
// Reading the status resets it to Ok, so a second call in a row does not report the same error
// again.
Status Image::GetLastStatus() {
  Status s = lastResult;
  lastResult = Ok;
  return s;
}

}  // namespace Gdiplus
