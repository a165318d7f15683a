// The caption overlay filter.

#include "KRCC708Decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// VIDEOINFO: the header, then room for a 256-entry palette or the masks.
constexpr ULONG kVideoInfoSize = 1128;
// GetMediaType clears and fills a VIDEOINFOHEADER inside a buffer of this size, so a smaller
// constant would let it write past the end.
static_assert(kVideoInfoSize >= sizeof(VIDEOINFOHEADER), "VIDEOINFO holds a VIDEOINFOHEADER");

// Both ends of these ranges are accepted. They limit the size this filter proposes, not the size a
// downstream pin may choose.
constexpr int kMinWidth = 160, kMaxWidth = 1920;
constexpr int kMinHeight = 90, kMaxHeight = 1080;
constexpr int kMinFontSize = 50, kMaxFontSize = 100;

// The lowest int has no positive counterpart and negating it would overflow, so it maps to the
// highest int instead.
int Abs(int v) { return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v; }

// Keeps the low byte of each component and does not clamp: 300 becomes 44 and -1 becomes 255.
_cc_color Color(int r, int g, int b, int a) {
  return _cc_color{(uint8_t)(r & 0xFF), (uint8_t)(g & 0xFF), (uint8_t)(b & 0xFF), (uint8_t)(a & 0xFF)};
}

}  // namespace

// GetPin makes the base class create its pins. A filter lacking either one is discarded here,
// because the other methods use m_pInput and m_pOutput without testing them. A null return goes
// together with E_OUTOFMEMORY in phr.
CUnknown* KRCC708Decoder::CreateInstance(LPUNKNOWN owner, HRESULT* phr) {
  ASSERT(phr);
  auto* filter = new (std::nothrow) KRCC708Decoder(owner, phr);
  if (filter && (!filter->GetPin(0) || !filter->GetPin(1))) {
    delete filter;
    filter = nullptr;
  }
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

// A decoder or renderer that cannot be created is not reported through the result pointer. The
// member stays null and the methods that use it test for that, so the filter still exists but
// draws no captions.
KRCC708Decoder::KRCC708Decoder(LPUNKNOWN owner, HRESULT*)
    : CTransformFilter("CEA708 Decoder", owner, CLSID_CC708Decoder),
      m_decoder(nullptr),
      m_render(nullptr),
      m_fontLoaded(false),
      m_outputWidth(720),
      m_outputHeight(480),
      m_areaX(0),
      m_areaY(0),
      m_areaW(720),
      m_areaH(480),
      m_pictureWidth(0),
      m_pictureHeight(0),
      m_drawn(false),
      m_cache(nullptr),
      m_cacheSize(0),
      m_cacheWidth(0),
      m_cacheHeight(0),
      m_608Field(0),
      m_608Channels{0, 0, 0} {
  // Clearing the whole record also leaves both user colour switches off, so the colours set below
  // are only starting values for the getters until a caller turns them on.
  memset(&m_font, 0, sizeof(m_font));
  m_decoder = KRCreateCC708Decoder();
  if (m_decoder) {
    // The decoder keeps this object's address as the callback's user value, so the decoder must
    // not outlive the filter; the destructor destroys it.
    KRSetCC708DecoderCallback(m_decoder, &KRCC708Decoder::CaptionCallback, this);
    KRSetCC708DecodeType(m_decoder, true, true);
    // Channel 0 stands for every channel, which agrees with m_608Field starting at 0.
    KREnableOutputChannel(m_decoder, 0);
  }
  m_render = KRCreateRender();
  if (m_render) {
    m_font.scale = 100;
    m_font.user_background = _cc_color{0, 0, 0, 255};
    m_font.user_foreground = _cc_color{255, 255, 255, 255};
    // The caption grid is 15 rows by 32 columns, so a 720 by 480 picture gives cells 32 high and,
    // after integer division, 22 wide.
    m_font.glyph_height = 480 / 15;
    m_font.glyph_width = 720 / 32;
    m_font.use_memory_font = 1;
    m_fontLoaded = KRLoadFont(&m_font, m_render);
  }
}

KRCC708Decoder::~KRCC708Decoder() {
  if (m_render) {
    // The face belongs to the render context's library: it goes first.
    KRUnLoadFont(&m_font, m_render);
    KRDestoryRender(m_render);
  }
  if (m_decoder) KRDestoryCC708Decoder(m_decoder);
  // The cache comes from calloc in FitCache, so it is released with free, which accepts null.
  free(m_cache);
}

// The casts pick the base subobject whose method table matches the requested interface. Passing
// plain this would hand out the wrong table for one of them.
HRESULT STDMETHODCALLTYPE KRCC708Decoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IIDecoderSet) return GetInterface(static_cast<IIDecoderSet*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------
// Media types and buffers

HRESULT KRCC708Decoder::CheckInputType(const CMediaType* in) {
  if (!in) return E_POINTER;
  // All three identifiers must match. The format block is not looked at, since FORMAT_None carries
  // none.
  if (*in->Type() != MEDIATYPE_CaptionAnc || *in->Subtype() != MEDIASUBTYPE_CaptionAnc ||
      *in->FormatType() != FORMAT_None)
    return E_INVALIDARG;
  return S_OK;
}

HRESULT KRCC708Decoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (!in || !out) return E_POINTER;
  // The frames are 32-bit ARGB whatever the downstream pin proposes: a type
  // of another layout would label them wrongly. Any picture size will do.
  if (*out->Type() != MEDIATYPE_Video || *out->Subtype() != MEDIASUBTYPE_ARGB32 ||
      *out->FormatType() != FORMAT_VideoInfo || !out->Format() || out->FormatLength() < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out->Format());
  // A negative height marks a top-down picture and is accepted; only zero is refused. The sign is
  // kept in m_pictureHeight and passed on to the renderer.
  if (vih->bmiHeader.biBitCount != 32 || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT KRCC708Decoder::GetMediaType(int pos, CMediaType* mt) {
  bool fontLoaded;
  {
    // The lock covers just this read. The property frame opened below is modal, and holding the
    // lock while it is open would stall streaming and block the settings calls that take the same
    // lock.
    CAutoLock lock(&m_csReceive);
    fontLoaded = m_fontLoaded;
  }
  if (!fontLoaded) {
    // Without a font there is nothing to draw with: the user picks one.
    ShowPropertyFrame();
    return E_UNEXPECTED;
  }
  ASSERT(m_pOutput != NULL);
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (pos < 0) return E_INVALIDARG;
  // One type is offered, at position 0. Later positions end the enumeration before mt is looked
  // at.
  if (pos > 0) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  // Read under the lock so that a concurrent SetOutputSize cannot supply a width from one call and
  // a height from another.
  const int width = m_outputWidth, height = Abs(m_outputHeight);
  BYTE* format = mt->AllocFormatBuffer(kVideoInfoSize);
  if (!format) return E_OUTOFMEMORY;
  memset(format, 0, kVideoInfoSize);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format);
  vih->rcSource = RECT{0, 0, width, height};
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;  // bottom-up
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 32;
  vih->bmiHeader.biCompression = BI_RGB;
  // Four bytes a pixel need no row padding: 720 by 480 gives 1382400 bytes. The same figure
  // becomes the sample size, from which DecideBufferSize takes its buffer size.
  vih->bmiHeader.biSizeImage = (DWORD)width * 4 * (DWORD)height;
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_ARGB32);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(vih->bmiHeader.biSizeImage);
  // The caption area covers the whole proposed picture. It is set here, while the picture size is
  // taken later from the connected type or from a sample's own type.
  m_areaX = 0;
  m_areaY = 0;
  m_areaW = width;
  m_areaH = height;
  return S_OK;
}

// Nothing is stored here: DecideBufferSize and Transform read the picture size from the types
// themselves.
HRESULT KRCC708Decoder::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }

HRESULT KRCC708Decoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  if (!pAlloc || !pProperties) return E_POINTER;
  const CMediaType* type;
  // The output type is preferred because it describes the frames. The input type serves only while
  // the output is not yet connected.
  if (m_pOutput->IsConnected()) {
    type = &m_pOutput->CurrentMediaType();
  } else if (m_pInput->IsConnected()) {
    type = &m_pInput->CurrentMediaType();
  } else {
    return E_UNEXPECTED;
  }
  pProperties->cBuffers = 1;
  pProperties->cbBuffer = (LONG)type->GetSampleSize();
  // An alignment of zero or less would be an invalid request, so it becomes 1, meaning no
  // constraint.
  if (pProperties->cbAlign <= 0) pProperties->cbAlign = 1;
  ASSERT(pProperties->cbBuffer);
  ALLOCATOR_PROPERTIES Actual;
  HRESULT hr = pAlloc->SetProperties(pProperties, &Actual);
  if (FAILED(hr)) return hr;
  ASSERT(Actual.cBuffers == 1);
  // An allocator may report success and still grant less than was asked, so the actual values are
  // compared too.
  if (Actual.cBuffers < pProperties->cBuffers || Actual.cbBuffer < pProperties->cbBuffer) return E_FAIL;
  // The frames delivered have the size of the connected output type.
  if (m_pOutput->IsConnected() && *type->FormatType() == FORMAT_VideoInfo &&
      type->FormatLength() >= sizeof(VIDEOINFOHEADER) && type->Format()) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->Format());
    // Transform reads these two fields on the streaming thread, so they change together under the
    // receive lock.
    CAutoLock lock(&m_csReceive);
    m_pictureWidth = vih->bmiHeader.biWidth;
    m_pictureHeight = vih->bmiHeader.biHeight;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Streaming

HRESULT KRCC708Decoder::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return CTransformFilter::Receive(sample);
}

// Makes the cache match a picture size and leaves it zeroed, which is transparent. A size change
// therefore drops the remembered caption, and frames stay empty until the next one is drawn.
// Top-down and bottom-up pictures of equal size share the same cache dimensions.
void KRCC708Decoder::FitCache(int width, int height) {
  width = Abs(width);
  height = Abs(height);
  // The same size without a cache does not return early unless a side is zero, so an allocation
  // that failed is tried again with the next packet.
  if (width == m_cacheWidth && height == m_cacheHeight && (m_cache || width == 0 || height == 0)) return;
  free(m_cache);
  m_cache = nullptr;
  // Zeroed before the allocation, so that a failure leaves a null cache with size 0 and not the
  // old length.
  m_cacheSize = 0;
  m_cacheWidth = width;
  m_cacheHeight = height;
  // Computed in 64 bits because width times height times 4 can exceed an int. A zero result, or
  // one above 0x7FFFFFFF, gets no cache.
  const unsigned long long bytes = (unsigned long long)width * (unsigned long long)height * 4ull;
  if (bytes == 0 || bytes > 0x7FFFFFFFull) return;
  // Without a cache (no memory) the frames simply do not repeat.
  m_cache = (BYTE*)calloc((size_t)bytes, 1);
  if (m_cache) m_cacheSize = (size_t)bytes;
}

// Turns one packet into one full frame. The output buffer is published in m_current, the decoder
// runs, and its callback may draw into that buffer before KRDecodeCC708 returns. If nothing was
// drawn, the cached picture is copied instead. The lock is held throughout, so settings cannot
// change in the middle of a frame.
HRESULT KRCC708Decoder::Transform(IMediaSample* in, IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  AM_MEDIA_TYPE* type = nullptr;
  // A sample returns S_OK with a type only when the format changes at that sample. The returned
  // copy belongs to the caller and is freed below, also when its format is not usable.
  if (out->GetMediaType(&type) == S_OK && type) {
    // A new type from downstream: the frame size follows it, when it is a
    // complete video format at all.
    if (type->formattype == FORMAT_VideoInfo && type->pbFormat && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
      m_pictureWidth = vih->bmiHeader.biWidth;
      m_pictureHeight = vih->bmiHeader.biHeight;
    }
    DeleteMediaType(type);
  }
  BYTE* buffer = nullptr;
  if (FAILED(out->GetPointer(&buffer)) || !buffer) return E_POINTER;
  const long bufferSize = out->GetSize();
  if (bufferSize < 0) return E_POINTER;
  BYTE* data = nullptr;
  if (FAILED(in->GetPointer(&data)) || !data) return E_POINTER;
  const long length = in->GetActualDataLength();
  // A caption distribution packet: DID 0x61, SDID 0x01, at least 3 data words.
  if (length < 3 || data[0] != 0x61 || data[1] != 0x01 || data[2] < 3) return E_INVALIDARG;
  // The count byte covers the data words only, so the three header bytes are added: a count of 10
  // makes a 13-byte packet. A sample shorter than that is passed on with its real length, which
  // keeps the decoder inside the buffer.
  long packetLength = (long)data[2] + 3;
  if (packetLength > length) packetLength = length;

  // Must be reset before decoding, since OnCaption sets it during the call and the test below
  // relies on it.
  m_drawn = false;
  m_current.buffer = buffer;
  m_current.width = m_pictureWidth;
  m_current.height = m_pictureHeight;
  m_current.size = bufferSize;
  // Has to come before decoding, because OnCaption copies the finished picture into the cache.
  FitCache(m_pictureWidth, m_pictureHeight);
  if (m_decoder) KRDecodeCC708(m_decoder, data, (int)packetLength);
  // The sample's buffer is valid only for this call. With the pointer cleared, OnCaption returns
  // at once if it is called at another time.
  m_current = Output();
  if (!m_drawn) {
    // The last caption picture repeats; before any caption it is transparent.
    size_t n = 0;
    if (m_cache) {
      // The buffer may be larger or smaller than the cached picture, so the shorter length is
      // copied and any remainder is zeroed. Without a cache, n stays 0 and the whole frame is
      // cleared.
      n = m_cacheSize < (size_t)bufferSize ? m_cacheSize : (size_t)bufferSize;
      memcpy(buffer, m_cache, n);
    }
    if (n < (size_t)bufferSize) memset(buffer + n, 0, (size_t)bufferSize - n);
  }

  REFERENCE_TIME start = 0, stop = 0;
  // Times are copied only on plain S_OK. Other success codes mean the stop time is missing, and
  // then the output sample's times are left alone.
  if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
  out->SetSyncPoint(in->IsSyncPoint() == S_OK);
  out->SetPreroll(in->IsPreroll() == S_OK);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
  // The whole buffer counts as data, since the drawing or filling above addresses it to its end.
  out->SetActualDataLength(bufferSize);
  return S_OK;
}

// Plain function for the decoder's C interface; user is the filter pointer registered in the
// constructor.
void KRCC708Decoder::CaptionCallback(int id, void* user) {
  if (auto* filter = static_cast<KRCC708Decoder*>(user)) filter->OnCaption(id);
}

// Runs inside KRDecodeCC708 on the streaming thread, the receive lock held.
void KRCC708Decoder::OnCaption(int id) {
  if (!m_current.buffer || !m_decoder) return;
  auto* decoder = static_cast<_cc708_decoder*>(m_decoder);
  // The renderer takes the size as an int, while long may be 64 bits wide, so larger values are
  // capped.
  const int size = m_current.size > 0x7FFFFFFFL ? 0x7FFFFFFF : (int)m_current.size;
  _CC_RESULT result;
  // The sign of the id selects the decoder output: -1 to -4 are CEA-608 channels, 0 to 62 are
  // CEA-708 service indexes. Other ids draw nothing and leave m_drawn unchanged, so the cached
  // picture still repeats.
  if (id >= -4 && id <= -1) {
    result = KRRenderCC608BufferArea(m_current.buffer, m_current.width, m_current.height, size, m_areaX, m_areaY,
                                     m_areaW, m_areaH, &decoder->output608, &m_font, m_render);
  } else if (id >= 0 && id <= 62) {
    result = KRRenderCC708BufferArea(m_current.buffer, m_current.width, m_current.height, size, m_areaX, m_areaY,
                                     m_areaW, m_areaH, &decoder->output708, &m_font, m_render);
  } else {
    return;
  }
  // Set before the result is examined, so a failed render also counts as drawn and Transform does
  // not put the old picture over the cleared frame.
  m_drawn = true;
  if (result == CC_RESULT_OK) {
    // Remembers the finished frame for packets that bring no new screen. The copy is bounded by
    // the smaller of the two sizes.
    if (m_cache) memcpy(m_cache, m_current.buffer, m_cacheSize < (size_t)size ? m_cacheSize : (size_t)size);
    return;
  }
  // A failed render leaves no stale or uninitialised pixels in the frame;
  // a screen without windows means the captions are gone, also from the cache.
  memset(m_current.buffer, 0, (size_t)size);
  if (result == CC_RESULT_WINDOW_COUNT && decoder->output708.count == 0 && m_cache) memset(m_cache, 0, m_cacheSize);
}

// ---------------------------------------------------------------------------
// Property pages

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 1;
  // COM callers release this array with CoTaskMemFree, as ShowPropertyFrame does, so it must come
  // from the matching allocator.
  pages->pElems = (GUID*)CoTaskMemAlloc(sizeof(GUID));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_CC708DecoderProp;
  return S_OK;
}

HRESULT KRCC708Decoder::ShowPropertyFrame() {
  CAUUID pages = {0, nullptr};
  HRESULT hr = GetPages(&pages);
  if (FAILED(hr)) return hr;
  // Several bases derive from IUnknown, so a direct conversion would be ambiguous; going through
  // IBaseFilter names one of them.
  IUnknown* self = static_cast<IBaseFilter*>(this);
  hr = OleCreatePropertyFrame(GetActiveWindow(), 0, 0, u"CEA708 Decoder", 1, &self, pages.cElems, pages.pElems, 0, 0,
                              nullptr);
  CoTaskMemFree(pages.pElems);
  return hr;
}

// ---------------------------------------------------------------------------
// IIDecoderSet. Every call takes the receive lock: the streaming thread
// renders with the same font record and decoder.

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetFontPath(WCHAR path[256]) {
  if (!path) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  memset(path, 0, 256 * sizeof(WCHAR));
  // Without a renderer no font file can have been chosen, so the answer is the same as for the
  // built-in font.
  if (!m_render || m_font.use_memory_font) {
    static const WCHAR kDefault[] = u"Default";
    memcpy(path, kDefault, sizeof(kDefault));
    return S_OK;
  }
  // One byte longer than the stored path, so the text is terminated even if the record's array is
  // full.
  char narrow[CC_FONT_PATH_SIZE + 1];
  memcpy(narrow, m_font.font_path, CC_FONT_PATH_SIZE);
  narrow[CC_FONT_PATH_SIZE] = 0;
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, path, 255);
  path[255] = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::SetFontPath(const WCHAR* path) {
  CAutoLock lock(&m_csReceive);
  if (!m_render) return S_OK;
  char narrow[CC_FONT_PATH_SIZE];
  if (path) {
    // A path cut short would name another file: refuse it whole.
    int n = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    // The length includes the terminator: 0 means the conversion failed and 1 an empty path. All
    // refusals come before the font record is touched, which leaves the current font in use.
    if (n <= 1 || n > CC_FONT_PATH_SIZE) return E_INVALIDARG;
    WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, n, nullptr, nullptr);
  }
  m_font.italic = 0;
  m_font.underline = 0;
  m_font.error = 0;
  m_font.current_foreground = _cc_color{0, 0, 0, 0};
  m_font.current_background = _cc_color{0, 0, 0, 0};
  // Uses the same 15 by 32 grid as the constructor, with the current output size: 1920 by 1080
  // gives cells 72 high and 60 wide.
  m_font.glyph_height = (int16_t)(m_outputHeight / 15);
  m_font.glyph_width = (int16_t)(m_outputWidth / 32);
  if (path) {
    memset(m_font.font_path, 0, sizeof(m_font.font_path));
    memcpy(m_font.font_path, narrow, strlen(narrow) + 1);
    m_font.use_memory_font = 0;
  } else {
    m_font.use_memory_font = 1;
  }
  // The outcome is kept here and not returned. GetMediaType reads it, and after a failed load it
  // opens the property frame instead of offering a type.
  m_fontLoaded = KRLoadFont(&m_font, m_render);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetFontSize(int* percent) {
  if (!percent) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  *percent = m_font.scale;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::SetFontSize(int percent) {
  if (percent < kMinFontSize || percent > kMaxFontSize) return E_INVALIDARG;
  CAutoLock lock(&m_csReceive);
  if (m_render) m_font.scale = (int16_t)percent;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetDecodeType(bool* decode608, bool* decode708) {
  if (!decode608 || !decode708) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  // Reads the switches straight from the decoder record, so no second copy can drift from it.
  // Without a decoder both come back false.
  const auto* decoder = static_cast<const _cc708_decoder*>(m_decoder);
  *decode608 = decoder && decoder->decode608;
  *decode708 = decoder && decoder->decode708;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::SetDecodeType(bool decode608, bool decode708) {
  CAutoLock lock(&m_csReceive);
  if (m_decoder) KRSetCC708DecodeType(m_decoder, decode608, decode708);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::IsOutputConnected(bool* connected) {
  if (!connected) return E_POINTER;
  // Connection state is guarded by the filter lock, so this method takes that one and not the
  // receive lock.
  CAutoLock lock(&m_csFilter);
  *connected = m_pOutput->IsConnected() != FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetOutputSize(int* width, int* height) {
  if (!width || !height) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  *width = m_outputWidth;
  *height = m_outputHeight;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::SetOutputSize(int width, int height) {
  CAutoLock lock(&m_csReceive);
  // Each side is tested alone and a value out of range is ignored without an error: 1280 by 2000
  // changes the width and keeps the old height.
  if (width >= kMinWidth && width <= kMaxWidth) m_outputWidth = width;
  if (height >= kMinHeight && height <= kMaxHeight) m_outputHeight = height;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetBackgroundColor(bool* custom, int* r, int* g, int* b, int* a) {
  if (!custom || !r || !g || !b || !a) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  *custom = m_font.user_background_on != 0;
  *r = m_font.user_background.r;
  *g = m_font.user_background.g;
  *b = m_font.user_background.b;
  *a = m_font.user_background.a;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::SetBackgroundColor(bool custom, int r, int g, int b, int a) {
  CAutoLock lock(&m_csReceive);
  // The colour is passed along even when custom is false, reduced to bytes by Color.
  KRRenderCCSetBackgroundColor(&m_font, custom, Color(r, g, b, a));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetFontColor(bool* custom, int* r, int* g, int* b, int* a) {
  if (!custom || !r || !g || !b || !a) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  *custom = m_font.user_foreground_on != 0;
  *r = m_font.user_foreground.r;
  *g = m_font.user_foreground.g;
  *b = m_font.user_foreground.b;
  *a = m_font.user_foreground.a;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::SetFontColor(bool custom, int r, int g, int b, int a) {
  CAutoLock lock(&m_csReceive);
  KRRenderCCSetFontColor(&m_font, custom, Color(r, g, b, a));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::GetCC608Channel(int* field, int channels[3]) {
  if (!field || !channels) return E_POINTER;
  CAutoLock lock(&m_csReceive);
  *field = m_608Field;
  for (int i = 0; i < 3; ++i) channels[i] = m_608Channels[i];
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KRCC708Decoder::SetCC608Channel(int field, int channel) {
  if (field < 0 || field > 2 || channel < 0 || channel > 1) return E_INVALIDARG;
  CAutoLock lock(&m_csReceive);
  if (m_decoder) {
    if (field == 0) {
      KREnableOutputChannel(m_decoder, -5);
    } else {
      // All CEA-608 channels are switched off first, so that exactly the chosen one is on
      // afterwards.
      KRDisableOutputChannel(m_decoder, -5);
      // Maps the pair to -1 through -4: field 1 channel 0 gives -1, field 1 channel 1 gives -2,
      // and field 2 channel 1 gives -4.
      KREnableOutputChannel(m_decoder, -(2 * field + channel - 1));
    }
  }
  m_608Field = field;
  // Only the entry of the chosen field changes, so the channel picked earlier on the other field
  // is still there when the user switches back.
  m_608Channels[field] = channel;
  return S_OK;
}
