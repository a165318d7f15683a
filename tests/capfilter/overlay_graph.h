// A filter graph around a caption overlay filter: a source that plays
// ancillary packets with their times and flags, the overlay filter, and a
// sink that keeps every frame it receives. Used by the tests and usable by
// any program that wants overlay frames from caption packets:
//
//   CoInitialize(nullptr);
//   IBaseFilter* overlay = ...;  // CoCreateInstance(CLSID_CC708Decoder, ...)
//   capgraph::OverlayGraph graph;
//   graph.Build(overlay);        // source -> overlay -> sink, ARGB32 out
//   graph.Run();
//   graph.Play(packet, start, stop);  // one frame per packet
//   capgraph::Frame f = graph.Frames().back();
//   capgraph::WriteFramePng(f, "overlay.png");
//   graph.Stop();
//
// or, in one call, RenderScriptToPngs(overlay, DemoCaptionScript(), dir, "caption_").
#ifndef ZQ_TESTS_CAPFILTER_OVERLAY_GRAPH_H
#define ZQ_TESTS_CAPFILTER_OVERLAY_GRAPH_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CaptionOverlay.h"
#include "zqplatform/strmbase.h"

namespace capgraph {

using Bytes = std::vector<uint8_t>;

// One frame as the sink received it.
struct Frame {
  std::vector<uint8_t> pixels;  // the sample's bytes: B, G, R, A, rows bottom-up for a positive height
  int width = 0, height = 0;    // of the connected type (biHeight)
  HRESULT timeResult = VFW_E_SAMPLE_TIME_NOT_SET;
  REFERENCE_TIME start = 0, stop = 0;
  bool sync = false, preroll = false, discontinuity = false;
  long actualLength = 0;
  // Colour of picture pixel (x, y), y counted from the top, as B, G, R, A.
  const uint8_t* Pixel(int x, int y) const;
  int OpaquePixels() const;
};

struct PacketFlags {
  bool timed = true;
  bool sync = true;
  bool preroll = false;
  bool discontinuity = false;
};

class PacketSource;
class FrameSink;

class OverlayGraph {
 public:
  OverlayGraph();
  ~OverlayGraph();
  OverlayGraph(const OverlayGraph&) = delete;
  OverlayGraph& operator=(const OverlayGraph&) = delete;

  // Adds the three filters to a new filter graph and connects them. With a
  // small sink allocator the sink's allocator grants half the buffer size
  // asked for.
  HRESULT Build(IBaseFilter* overlay, bool smallSinkAllocator = false);
  // Connects only the source to the overlay's input.
  HRESULT BuildInputOnly(IBaseFilter* overlay);
  HRESULT ConnectOutput();
  HRESULT Run();
  HRESULT Stop();
  // Delivers one packet downstream on the calling thread (as the source's
  // streaming thread); the result is what the overlay's input pin returned.
  HRESULT Play(const Bytes& packet, REFERENCE_TIME start, REFERENCE_TIME stop, PacketFlags flags = PacketFlags());
  // Attaches a media type to the next sample the sink's allocator hands out.
  void AttachTypeToNextOutput(const AM_MEDIA_TYPE& type);

  std::vector<Frame> Frames() const;
  size_t FrameCount() const;
  void ClearFrames();
  // The overlay's output type as connected.
  bool OutputType(CMediaType* type) const;
  IBaseFilter* Overlay() const { return overlay_; }
  IGraphBuilder* Graph() const { return graph_; }
  IPin* OverlayInput() const;
  IPin* OverlayOutput() const;

 private:
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IBaseFilter* overlay_ = nullptr;
  PacketSource* source_ = nullptr;
  FrameSink* sink_ = nullptr;
};

// A top-down RGBA PNG of a frame; false when it could not be written.
bool WriteFramePng(const Frame& frame, const std::string& path);

// An MCC-like caption script: one line per frame, "HH:MM:SS:FF", a tab, then
// the ancillary packet in hex. Frames at 30 per second.
struct TimedPacket {
  REFERENCE_TIME start, stop;
  Bytes packet;
};
std::vector<TimedPacket> ParseCaptionScript(const std::string& text);

// A short script for demonstrations: a two-row CEA-608 pop-on caption on
// CC1 (frame 1), then a CEA-708 window of service 1 (frame 3), with padding
// between.
const char* DemoCaptionScript();

// Plays a script through the overlay (source -> overlay -> sink, as
// OverlayGraph builds it) and writes every frame as <dir>/<prefix>NNN.png.
// Returns the number of PNG files written, or a negative HRESULT-like
// failure code when the graph could not be built or run.
int RenderScriptToPngs(IBaseFilter* overlay, const std::string& script, const std::string& dir,
                       const std::string& prefix);

}  // namespace capgraph

#endif  // ZQ_TESTS_CAPFILTER_OVERLAY_GRAPH_H
