// The packet source, the frame sink and the graph that joins them to a
// caption overlay filter.

#include "overlay_graph.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace capgraph {

// Stored rows run bottom-up for a positive height and top-down for a negative one, so y is
// mirrored just in the first case: with height 480, y 0 reads stored row 479; with height -480 it
// reads row 0. The pointer aims into pixels and dies with any change to that vector.
const uint8_t* Frame::Pixel(int x, int y) const {
  const int rows = height < 0 ? -height : height;
  const int row = height > 0 ? rows - 1 - y : y;
  const size_t at = (static_cast<size_t>(row) * width + x) * 4;
  static const uint8_t none[4] = {0, 0, 0, 0};
  // The offset is computed before this test and may be nonsense for a negative x or y, but it is
  // not used then. The last condition catches a sample shorter than its picture. Callers get four
  // zero bytes, a transparent pixel, instead of null.
  if (x < 0 || y < 0 || x >= width || y >= rows || at + 4 > pixels.size()) return none;
  return &pixels[at];
}

int Frame::OpaquePixels() const {
  int n = 0;
  // Byte 3 of each four is alpha. The loop runs over the bytes received, whatever width and height
  // say.
  for (size_t i = 3; i < pixels.size(); i += 4) n += pixels[i] != 0;
  return n;
}

// ---------------------------------------------------------------------------
// Source

class PacketSource : public CBaseFilter {
 public:
  PacketSource() : CBaseFilter("Caption packet source", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  IPin* Output() { return &pin_; }

  // Runs a whole delivery on the calling thread: take a buffer from the pin's allocator, fill and
  // flag it, hand it downstream, and return the receiver's result. If no buffer can be had, that
  // failure is returned and nothing is delivered.
  HRESULT Play(const Bytes& packet, REFERENCE_TIME start, REFERENCE_TIME stop, PacketFlags flags) {
    IMediaSample* sample = nullptr;
    HRESULT hr = pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // A packet larger than the buffer is cut to fit. With the 512 bytes asked for in
    // DecideBufferSize, a full 259-byte packet goes through whole.
    const size_t n = packet.size() < (size_t)sample->GetSize() ? packet.size() : (size_t)sample->GetSize();
    if (n) memcpy(data, packet.data(), n);
    // The receiver learns the packet's size from this; without it the unused rest of the buffer
    // could be taken for packet data.
    sample->SetActualDataLength((LONG)n);
    // With timed off, start and stop are ignored and the sample goes out without a time stamp.
    if (flags.timed) sample->SetTime(&start, &stop);
    sample->SetSyncPoint(flags.sync);
    sample->SetPreroll(flags.preroll);
    sample->SetDiscontinuity(flags.discontinuity);
    hr = pin_.Deliver(sample);
    // Drops the reference that came with the buffer so that it can return to the pool. If it were
    // kept, a later GetDeliveryBuffer would wait for a free buffer that does not come.
    sample->Release();
    return hr;
  }

 private:
  class Pin : public CBaseOutputPin {
   public:
    Pin(CBaseFilter* filter, CCritSec* lock) : CBaseOutputPin("Packet source pin", filter, lock, nullptr, u"Out") {}
    // S_FALSE is how a pin turns a type down; just the major type and subtype are compared, not
    // the format block.
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return *mt->Type() == MEDIATYPE_CaptionAnc && *mt->Subtype() == MEDIASUBTYPE_CaptionAnc ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
      if (pos < 0) return E_INVALIDARG;
      // There is one type on offer, at position 0; this success code ends the caller's
      // enumeration.
      if (pos > 0) return VFW_S_NO_MORE_ITEMS;
      mt->InitMediaType();
      mt->SetType(&MEDIATYPE_CaptionAnc);
      mt->SetSubtype(&MEDIASUBTYPE_CaptionAnc);
      mt->SetFormatType(&FORMAT_None);
      // Zero marks the samples as variable in size, as packets differ in length.
      mt->SetSampleSize(0);
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
      request->cBuffers = 2;
      request->cbBuffer = 512;  // an ancillary packet has at most 259 bytes
      // An alignment of 1 means no constraint; a positive value already in the request is kept.
      if (request->cbAlign <= 0) request->cbAlign = 1;
      ALLOCATOR_PROPERTIES actual;
      return allocator->SetProperties(request, &actual);
    }
  };
  CCritSec lock_;
  Pin pin_;
};

// ---------------------------------------------------------------------------
// Sink

namespace {

// The sink's own allocator: it may grant less than asked, and may attach a
// media type to a sample, as a downstream filter that changes format does.
class SinkAllocator : public CMemAllocator {
 public:
  SinkAllocator(bool halve, HRESULT* hr) : CMemAllocator("Frame sink allocator", nullptr, hr), halve_(halve) {}
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (!request) return E_POINTER;
    ALLOCATOR_PROPERTIES r = *request;
    // The halving is done on a copy, so the caller's request stays as it was and the shortfall
    // shows in actual. A 720x480 frame at 4 bytes a pixel asks for 1382400 bytes and is granted
    // 691200.
    if (halve_) r.cbBuffer /= 2;
    return CMemAllocator::SetProperties(&r, actual);
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                      DWORD flags) override {
    // The base call may block until a buffer is free, so it runs before the lock is taken;
    // otherwise Attach would be held up as well.
    HRESULT hr = CMemAllocator::GetBuffer(sample, start, end, flags);
    std::lock_guard<std::mutex> lk(lock_);
    // A waiting type goes out once, on the first buffer obtained after Attach. If the base call
    // fails, it stays for the next try.
    if (SUCCEEDED(hr) && pending_) {
      (*sample)->SetMediaType(pending_.get());
      pending_.reset();
    }
    return hr;
  }
  void Attach(const AM_MEDIA_TYPE& type) {
    std::lock_guard<std::mutex> lk(lock_);
    // Keeps its own copy, so the caller may free the type at once. A second call before the next
    // buffer replaces the first type.
    pending_ = std::make_unique<CMediaType>(type);
  }

 private:
  bool halve_;
  std::mutex lock_;
  // Guarded by lock_; null when no type is waiting.
  std::unique_ptr<CMediaType> pending_;
};

}  // namespace

// Ends the graph: its pin accepts ARGB32 video, offers the sink's own allocator to the upstream
// filter and turns each sample it accepts into a Frame. Recorded frames have a mutex of their own,
// apart from the filter lock, so reading them does not contend with state changes.
class FrameSink : public CBaseFilter {
 public:
  explicit FrameSink(bool halve) : CBaseFilter("Frame sink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {
    HRESULT hr = S_OK;
    allocator_ = new SinkAllocator(halve, &hr);
    // The sink's own reference, paired with the release in the destructor. Peers add theirs
    // through the pin's GetAllocator, so the allocator can outlive the sink if one of them still
    // holds it.
    allocator_->NonDelegatingAddRef();
  }
  ~FrameSink() override { allocator_->NonDelegatingRelease(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  IPin* Input() { return &pin_; }
  void Attach(const AM_MEDIA_TYPE& type) { allocator_->Attach(type); }

  // Returns copies made under the lock, so the caller's frames stay valid through later packets
  // and Clear.
  std::vector<Frame> Frames() const {
    std::lock_guard<std::mutex> lk(framesLock_);
    return frames_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lk(framesLock_);
    return frames_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(framesLock_);
    frames_.clear();
  }
  bool Type(CMediaType* type) {
    CAutoLock lk(&lock_);
    // Without a connection there is no agreed type; the caller's object is then left untouched.
    if (!pin_.IsConnected()) return false;
    *type = pin_.CurrentMediaType();
    return true;
  }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(FrameSink* sink, CCritSec* lock) : CBaseInputPin("Frame sink pin", sink, lock, nullptr, u"In"), sink_(sink) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      // The length check matters to Receive, which reads the connected format block as a
      // VIDEOINFOHEADER without testing it again.
      if (*mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_ARGB32 ||
          *mt->FormatType() != FORMAT_VideoInfo || mt->FormatLength() < sizeof(VIDEOINFOHEADER))
        return S_FALSE;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
      if (!allocator) return E_POINTER;
      *allocator = static_cast<IMemAllocator*>(sink_->allocator_);
      (*allocator)->AddRef();
      return S_OK;
    }
    // Records one frame per accepted sample. The connected type supplies the dimensions, a type
    // attached to the sample overrides them, and everything is copied before returning, because
    // the buffer goes back to the allocator afterwards.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      // S_FALSE, which a pin returns while flushing, is a success code too, so the test is for
      // S_OK exactly; refused samples leave no frame.
      if (hr != S_OK) return hr;
      Frame f;
      {
        CAutoLock lk(m_pLock);
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
        f.width = vih->bmiHeader.biWidth;
        f.height = vih->bmiHeader.biHeight;
      }
      AM_MEDIA_TYPE* attached = nullptr;
      // S_OK comes with an allocated copy of the type, which must be freed below. Its dimensions
      // apply to this frame alone, since m_mt is not changed here.
      if (sample->GetMediaType(&attached) == S_OK && attached) {
        if (attached->cbFormat >= sizeof(VIDEOINFOHEADER)) {
          const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(attached->pbFormat);
          f.width = vih->bmiHeader.biWidth;
          f.height = vih->bmiHeader.biHeight;
        }
        DeleteMediaType(attached);
      }
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      f.actualLength = sample->GetActualDataLength();
      if (data && f.actualLength > 0) f.pixels.assign(data, data + f.actualLength);
      // The result code is kept along with the times, so that a test can tell an unstamped sample
      // from one that starts at 0.
      f.timeResult = sample->GetTime(&f.start, &f.stop);
      // The "no" answer of these three calls is S_FALSE, which SUCCEEDED would take for a yes.
      f.sync = sample->IsSyncPoint() == S_OK;
      f.preroll = sample->IsPreroll() == S_OK;
      f.discontinuity = sample->IsDiscontinuity() == S_OK;
      // The frame is complete by now, so the lock is held just for the append.
      std::lock_guard<std::mutex> lk(sink_->framesLock_);
      sink_->frames_.push_back(std::move(f));
      return S_OK;
    }

   private:
    // Not reference counted: the pin is a member of the sink and cannot outlive it.
    FrameSink* sink_;
  };

  // Declared ahead of pin_, which is given its address, so it is constructed earlier and destroyed
  // later than the pin.
  CCritSec lock_;
  Pin pin_;
  SinkAllocator* allocator_;
  mutable std::mutex framesLock_;
  std::vector<Frame> frames_;
};

// ---------------------------------------------------------------------------
// Graph

OverlayGraph::OverlayGraph() = default;

// Stops streaming before taking filters out, then drops the graph's hold on them, and lastly the
// references held here. Each pointer is tested because a failed build leaves some of them null.
OverlayGraph::~OverlayGraph() {
  if (control_) control_->Stop();
  if (control_) control_->Release();
  if (graph_) {
    if (source_) graph_->RemoveFilter(source_);
    if (overlay_) graph_->RemoveFilter(overlay_);
    if (sink_) graph_->RemoveFilter(sink_);
    graph_->Release();
  }
  if (source_) source_->Release();
  if (sink_) sink_->Release();
  if (overlay_) overlay_->Release();
}

// Refuses a second call once graph_ exists. On a failure, whatever was created stays in the
// members, and the destructor clears it up.
HRESULT OverlayGraph::BuildInputOnly(IBaseFilter* overlay) {
  if (!overlay || graph_) return E_UNEXPECTED;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph_);
  if (FAILED(hr)) return hr;
  hr = graph_->QueryInterface(IID_IMediaControl, (void**)&control_);
  if (FAILED(hr)) return hr;
  overlay_ = overlay;
  // This object's own reference; the caller keeps and releases its own separately.
  overlay_->AddRef();
  source_ = new PacketSource();
  source_->AddRef();
  if (FAILED(hr = graph_->AddFilter(source_, u"Caption packet source"))) return hr;
  if (FAILED(hr = graph_->AddFilter(overlay_, u"Caption overlay"))) return hr;
  IPin* in = OverlayInput();
  if (!in) return E_FAIL;
  // ConnectDirect puts no other filter in between, and the null type leaves the choice to the two
  // pins. FindPin returned a counted pin, hence the Release whatever the result.
  hr = graph_->ConnectDirect(source_->Output(), in, nullptr);
  in->Release();
  return hr;
}

// Needs the sink that Build creates; after BuildInputOnly alone it returns E_UNEXPECTED.
HRESULT OverlayGraph::ConnectOutput() {
  if (!graph_ || !sink_) return E_UNEXPECTED;
  IPin* out = OverlayOutput();
  if (!out) return E_FAIL;
  HRESULT hr = graph_->ConnectDirect(out, sink_->Input(), nullptr);
  out->Release();
  return hr;
}

HRESULT OverlayGraph::Build(IBaseFilter* overlay, bool smallSinkAllocator) {
  HRESULT hr = BuildInputOnly(overlay);
  if (FAILED(hr)) return hr;
  sink_ = new FrameSink(smallSinkAllocator);
  sink_->AddRef();
  if (FAILED(hr = graph_->AddFilter(sink_, u"Frame sink"))) return hr;
  return ConnectOutput();
}

HRESULT OverlayGraph::Run() { return control_ ? control_->Run() : E_UNEXPECTED; }
HRESULT OverlayGraph::Stop() { return control_ ? control_->Stop() : E_UNEXPECTED; }

HRESULT OverlayGraph::Play(const Bytes& packet, REFERENCE_TIME start, REFERENCE_TIME stop, PacketFlags flags) {
  return source_ ? source_->Play(packet, start, stop, flags) : E_UNEXPECTED;
}

void OverlayGraph::AttachTypeToNextOutput(const AM_MEDIA_TYPE& type) {
  if (sink_) sink_->Attach(type);
}

std::vector<Frame> OverlayGraph::Frames() const { return sink_ ? sink_->Frames() : std::vector<Frame>(); }
size_t OverlayGraph::FrameCount() const { return sink_ ? sink_->Count() : 0; }
void OverlayGraph::ClearFrames() {
  if (sink_) sink_->Clear();
}
bool OverlayGraph::OutputType(CMediaType* type) const { return sink_ && sink_->Type(type); }

// The pin comes back with a reference that the caller must release, or null if there is no overlay
// or it does not know this pin id.
IPin* OverlayGraph::OverlayInput() const {
  IPin* pin = nullptr;
  return overlay_ && SUCCEEDED(overlay_->FindPin(u"XForm In", &pin)) ? pin : nullptr;
}
IPin* OverlayGraph::OverlayOutput() const {
  IPin* pin = nullptr;
  return overlay_ && SUCCEEDED(overlay_->FindPin(u"XForm Out", &pin)) ? pin : nullptr;
}

// ---------------------------------------------------------------------------

bool WriteFramePng(const Frame& frame, const std::string& path) {
  const int rows = frame.height < 0 ? -frame.height : frame.height;
  // Tested before the file is opened, so a frame with too few bytes, as a halved buffer may give,
  // leaves no file behind.
  if (frame.width <= 0 || rows <= 0 || frame.pixels.size() < (size_t)frame.width * rows * 4) return false;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, which then returns nonzero and takes the
  // same clean-up path. The null tests come first because png_jmpbuf needs a valid struct. A file
  // broken off here stays on disk.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)frame.width, (png_uint_32)rows, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row((size_t)frame.width * 4);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      // Pixel settles the row order, so rows come out top-down, as PNG wants, for either sign of
      // the height.
      const uint8_t* p = frame.Pixel(x, y);
      // Swaps blue and red: stored bytes 10, 20, 30, 255 are written as 30, 20, 10, 255.
      row[(size_t)x * 4 + 0] = p[2];
      row[(size_t)x * 4 + 1] = p[1];
      row[(size_t)x * 4 + 2] = p[0];
      row[(size_t)x * 4 + 3] = p[3];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a full disk may show up just here.
  return fclose(f) == 0;
}

std::vector<TimedPacket> ParseCaptionScript(const std::string& text) {
  std::vector<TimedPacket> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its newline; pos then passes the end of the text and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    int hh, mm, ss, ff;
    size_t tab = line.find('\t');
    // Lines without a tab or four colon-separated numbers are skipped silently, so header lines do
    // no harm.
    if (tab == std::string::npos || sscanf(line.c_str(), "%d:%d:%d:%d", &hh, &mm, &ss, &ff) != 4) continue;
    // Counts 30 frames to every second with no dropped numbers: 00:00:01:15 is frame 45. The 60LL
    // makes the arithmetic 64-bit.
    const long long frame = ((hh * 60LL + mm) * 60 + ss) * 30 + ff;
    TimedPacket p;
    // Times are in 100 ns units. Multiplying before dividing keeps rounding from piling up: frame
    // 1 runs from 333333 to 666666, and frame 2 starts at that same 666666, without gap or
    // overlap.
    p.start = frame * 10000000LL / 30;
    p.stop = (frame + 1) * 10000000LL / 30;
    int nibble = -1;
    for (size_t i = tab + 1; i < line.size(); ++i) {
      char c = line[i];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      // Other characters, a carriage return for instance, are passed over without losing a pending
      // digit: "6 1" still gives 0x61. An odd digit at the end of the line is dropped.
      if (v < 0) continue;
      if (nibble < 0) {
        nibble = v;
      } else {
        p.packet.push_back((uint8_t)(nibble << 4 | v));
        nibble = -1;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Adjacent literals join into one string, so a record split over several source lines has its
// newline after the last piece alone. ParseCaptionScript needs one tab and one newline per record.
const char* DemoCaptionScript() {
  return "00:00:00:00\t6101109669104F43000072E1FA00007400009E8E\n"
         "00:00:00:01\t6101619669614F43000172FCFC9420FC9420FC94D0FC94D0FC43ECFCEF73FCE564FC20E3FC6170FCF4E9FCEF6EFC7380"
         "FC9470FC9470FC912AFC912AFC64F2FC61F7FC6E20FC6279FC20F4FC68E5FC20EFFC76E5FCF2ECFC6179FC942FFC942F740001F13D\n"
         "00:00:00:02\t6101109669104F43000272E1FA00007400029A8E\n"
         "00:00:00:03\t6101349669344F43000372EDFF0C36FE9820FE050AFE011FFE0043FE4541FE2D37FE3038FE2077FE696EFE646FFE770DFA00"
         "00740003FC6A\n"
         "00:00:00:04\t6101109669104F43000472E1FA0000740004968E\n";
}

int RenderScriptToPngs(IBaseFilter* overlay, const std::string& script, const std::string& dir,
                       const std::string& prefix) {
  std::vector<TimedPacket> packets = ParseCaptionScript(script);
  OverlayGraph graph;
  HRESULT hr = graph.Build(overlay);
  if (SUCCEEDED(hr)) hr = graph.Run();
  // Both branches are negative, so a failure cannot be mistaken for a count of files.
  if (FAILED(hr)) return hr < 0 ? (int)hr : -1;
  // Results are ignored: a packet that is refused merely leaves fewer frames, and the rest still
  // play.
  for (const TimedPacket& p : packets) graph.Play(p.packet, p.start, p.stop);
  graph.Stop();
  int written = 0;
  std::vector<Frame> frames = graph.Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    char name[32];
    // The number is the frame's index among those received, not its timecode: with prefix
    // "caption_" the third is caption_002.png. A failed write leaves a gap in the numbers and is
    // not counted. The directory must exist already.
    snprintf(name, sizeof(name), "%03zu.png", i);
    if (WriteFramePng(frames[i], dir + "/" + prefix + name)) ++written;
  }
  return written;
}

}  // namespace capgraph
