// The public face of the caption overlay filter: its class ids, its input
// media type and its settings interface IIDecoderSet.
#ifndef ZQ_CAPTION_OVERLAY_H
#define ZQ_CAPTION_OVERLAY_H

#include "zqplatform/com.h"

// The filter, "CC708 Decoder".
DEFINE_GUID(CLSID_CC708Decoder, 0x7690CA55, 0x2542, 0x4BB5, 0xA1, 0x33, 0x5A, 0x2F, 0xAB, 0xBE, 0xA3, 0x6A);
// Its property page, "CC708 Decoder Prop".
DEFINE_GUID(CLSID_CC708DecoderProp, 0xBF837162, 0xB42B, 0x4C4D, 0x81, 0x8E, 0x2D, 0xE6, 0x68, 0x27, 0x68, 0x45);
// Input: one SMPTE 334 ancillary packet (DID, SDID, data count, data) per
// sample, format type FORMAT_None.
DEFINE_GUID(MEDIATYPE_CaptionAnc, 0x4A45B931, 0xFF5C, 0x42AA, 0xA5, 0xA2, 0x43, 0x77, 0x1B, 0x93, 0xEB, 0xEF);
DEFINE_GUID(MEDIASUBTYPE_CaptionAnc, 0x4A45B932, 0xFF5C, 0x42AA, 0xA5, 0xA2, 0x43, 0x77, 0x1B, 0x93, 0xEB, 0xEF);
DEFINE_GUID(IID_IIDecoderSet, 0x19434C39, 0xD9BA, 0x47CA, 0x84, 0xE0, 0xBC, 0x9D, 0x2A, 0xBD, 0x9A, 0x1E);

// Settings of a caption overlay filter. Setters are serialised with the
// streaming thread, so they may be called while the graph runs.
struct IIDecoderSet : public IUnknown {
  // "Default" while the built-in font is in use.
  virtual HRESULT STDMETHODCALLTYPE GetFontPath(WCHAR path[256]) = 0;
  // NULL selects the built-in font. E_INVALIDARG for a path whose ANSI form
  // does not fit 127 bytes (the current font stays).
  virtual HRESULT STDMETHODCALLTYPE SetFontPath(const WCHAR* path) = 0;
  // Glyph size in percent of the caption cell.
  virtual HRESULT STDMETHODCALLTYPE GetFontSize(int* percent) = 0;
  // E_INVALIDARG outside 50 to 100.
  virtual HRESULT STDMETHODCALLTYPE SetFontSize(int percent) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDecodeType(bool* decode608, bool* decode708) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDecodeType(bool decode608, bool decode708) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsOutputConnected(bool* connected) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputSize(int* width, int* height) = 0;
  // Width kept only within 160 to 1920, height only within 90 to 1080, each
  // on its own; used from the next proposed output type.
  virtual HRESULT STDMETHODCALLTYPE SetOutputSize(int width, int height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBackgroundColor(bool* custom, int* r, int* g, int* b, int* a) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBackgroundColor(bool custom, int r, int g, int b, int a) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFontColor(bool* custom, int* r, int* g, int* b, int* a) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFontColor(bool custom, int r, int g, int b, int a) = 0;
  // field 0 all CEA-608 channels, 1 field 1, 2 field 2; channels[f] the
  // channel (0 or 1) last chosen on field f.
  virtual HRESULT STDMETHODCALLTYPE GetCC608Channel(int* field, int channels[3]) = 0;
  // Field 1 channel 0 is CC1, 1 CC2; field 2 channel 0 CC3, 1 CC4.
  // E_INVALIDARG for a field outside 0 to 2 or a channel outside 0 and 1.
  virtual HRESULT STDMETHODCALLTYPE SetCC608Channel(int field, int channel) = 0;
};
ZQ_DECLARE_IID(IIDecoderSet, IID_IIDecoderSet)

#endif  // ZQ_CAPTION_OVERLAY_H
