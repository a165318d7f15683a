// The caption overlay filter: one ancillary packet in, one transparent
// ARGB32 frame with the current captions out.
#ifndef ZQ_KRCC708DECODER_H
#define ZQ_KRCC708DECODER_H

#include "CaptionOverlay.h"
#include "CaptionPaint.h"
#include "CaptionParse.h"
#include "zqplatform/strmbase.h"

// Joins a caption decoder and a caption renderer into one streaming filter that also exposes its
// settings. A packet enters through Transform, the decoder calls back synchronously when a screen
// is ready, and OnCaption renders it into the output frame waiting in m_current. The last good
// frame is cached and repeated for packets that complete no screen. Font record, sizes and decoder
// are shared between the streaming thread and the settings calls, and the receive lock guards
// them.
class KRCC708Decoder : public CTransformFilter, public IIDecoderSet, public ISpecifyPropertyPages {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN owner, HRESULT* result);

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int pos, CMediaType* mt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT Receive(IMediaSample* sample) override;

  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
  // Opens the filter's property frame, owned by the active window.
  HRESULT ShowPropertyFrame();

  static void CaptionCallback(int id, void* user);

  HRESULT STDMETHODCALLTYPE GetFontPath(WCHAR path[256]) override;
  HRESULT STDMETHODCALLTYPE SetFontPath(const WCHAR* path) override;
  HRESULT STDMETHODCALLTYPE GetFontSize(int* percent) override;
  HRESULT STDMETHODCALLTYPE SetFontSize(int percent) override;
  HRESULT STDMETHODCALLTYPE GetDecodeType(bool* decode608, bool* decode708) override;
  HRESULT STDMETHODCALLTYPE SetDecodeType(bool decode608, bool decode708) override;
  HRESULT STDMETHODCALLTYPE IsOutputConnected(bool* connected) override;
  HRESULT STDMETHODCALLTYPE GetOutputSize(int* width, int* height) override;
  HRESULT STDMETHODCALLTYPE SetOutputSize(int width, int height) override;
  HRESULT STDMETHODCALLTYPE GetBackgroundColor(bool* custom, int* r, int* g, int* b, int* a) override;
  HRESULT STDMETHODCALLTYPE SetBackgroundColor(bool custom, int r, int g, int b, int a) override;
  HRESULT STDMETHODCALLTYPE GetFontColor(bool* custom, int* r, int* g, int* b, int* a) override;
  HRESULT STDMETHODCALLTYPE SetFontColor(bool custom, int r, int g, int b, int a) override;
  HRESULT STDMETHODCALLTYPE GetCC608Channel(int* field, int channels[3]) override;
  HRESULT STDMETHODCALLTYPE SetCC608Channel(int field, int channel) override;

 private:
  // Private, so that creation goes through CreateInstance, which also checks the pins.
  KRCC708Decoder(LPUNKNOWN owner, HRESULT* result);
  ~KRCC708Decoder() override;

  // The frame being filled. It borrows the sample's buffer and is reset to empty after decoding.
  struct Output {
    BYTE* buffer = nullptr;
    int width = 0, height = 0;
    long size = 0;
  };

  void OnCaption(int id);
  // Reallocates the frame cache for a picture size (absolute values).
  void FitCache(int width, int height);

  void* m_decoder;
  _cc_render* m_render;
  // Handed to the renderer with each caption, so changed settings show from the next drawn screen.
  _cc_font m_font;
  bool m_fontLoaded;
  // The size to propose to the downstream pin; the frames themselves follow m_pictureWidth and
  // m_pictureHeight.
  int m_outputWidth, m_outputHeight;
  int m_areaX, m_areaY, m_areaW, m_areaH;
  // Size of the frames being delivered. The height may be negative for a top-down picture.
  int m_pictureWidth, m_pictureHeight;
  Output m_current;
  bool m_drawn;
  BYTE* m_cache;
  // In bytes, and 0 whenever m_cache is null.
  size_t m_cacheSize;
  int m_cacheWidth, m_cacheHeight;
  int m_608Field;
  // Indexed by field, 0 to 2, so each field remembers its own last choice.
  int m_608Channels[3];
};

#endif  // ZQ_KRCC708DECODER_H
