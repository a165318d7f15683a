// Doubles of the services the capture handle fans frames out to: the H.264
// encoder, the AVI recorder and the snapshot writer. Linked into the slot
// test program only, where these definitions take the place of the
// library's own, so the handle's fan-out can be watched call by call.
#include "slot_doubles.h"

#include <map>

namespace slotdouble {

// Taken around the event list, the list of opened parameters and the encoder table. It is not
// recursive and both Log and State take it, so neither may be called while it is held.
std::mutex g_lock;
std::vector<std::string> g_events;
std::vector<EncoderInputParams> g_opened;
int g_openResult = 1;
int g_pendingOnFlush = 2;
int g_reorderDelay = 0;
int g_liveEncoders = 0;

namespace {
struct EncoderState {
  int id;
  int slot;
  // Null until Open succeeds and again after Close. While it is null, EncodeFrame logs its call
  // but returns 0, and Flush hands nothing back.
  IMfxEncoderCallback* callback = nullptr;
  int frames = 0;
  bool forceKey = false;
};
std::map<const CMfxEncoder*, EncoderState> g_encoders;
int g_nextEncoder = 1;
const BYTE kExtra[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0, 0, 0, 1, 0x68, 0xce};

// The reference is used after the lock is gone. That works because a std::map leaves its elements
// in place when others come or go, so it stays valid until this encoder's destructor erases the
// entry.
EncoderState& State(const CMfxEncoder* e) {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_encoders[e];
}
}  // namespace

void Log(const std::string& what) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_events.push_back(what);
}

std::vector<std::string> Events() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_events;
}

// Leaves the encoder table and the live count alone, so a test may clear the events while encoders
// are open and they keep their numbers.
void Reset() {
  std::lock_guard<std::mutex> lk(g_lock);
  g_events.clear();
  g_opened.clear();
  g_openResult = 1;
  g_pendingOnFlush = 2;
  g_reorderDelay = 0;
  // Encoder numbers start again only between tests.
  if (g_liveEncoders == 0) g_nextEncoder = 1;
}


}  // namespace slotdouble

using namespace slotdouble;

CMfxEncoder::CMfxEncoder() : m_pipeline(nullptr) {
  std::lock_guard<std::mutex> lk(g_lock);
  // The table is keyed by address, which a later encoder may be given again. The erase in the
  // destructor and a new number here keep the two apart in the events.
  g_encoders[this] = EncoderState{g_nextEncoder++, -1};
  ++g_liveEncoders;
}

CMfxEncoder::~CMfxEncoder() {
  std::lock_guard<std::mutex> lk(g_lock);
  g_encoders.erase(this);
  --g_liveEncoders;
}

int CMfxEncoder::Open(const EncoderInputParams* params, IMfxEncoderCallback* callback) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    // Recorded before the result is decided, so a refused Open still appears in g_opened, though
    // it logs no event and leaves the callback null.
    g_opened.push_back(*params);
    if (!g_openResult) return 0;
  }
  State(this).callback = callback;
  State(this).slot = params->userValue;
  Log("open " + std::to_string(State(this).id));
  return 1;
}

int CMfxEncoder::EncodeFrame(const BYTE*, int length) {
  EncoderState& s = State(this);
  Log("encode " + std::to_string(s.id) + " " + std::to_string(length));
  if (!s.callback) return 0;
  ENCODED_FRAME_INFO info{};
  // The first frame is a key frame, and so is the one after ForceKeyFrame; the request is used up
  // by that single frame.
  info.keyFrame = s.frames == 0 || s.forceKey;
  s.forceKey = false;
  // Decode times run 0, 3000, 6000 whatever the slot's frame duration is. With a g_reorderDelay of
  // 6006 the first two frames get the time stamps 6006 and 9006.
  info.decodeTimeStamp = (int64_t)s.frames * 3000;
  info.timeStamp = (uint64_t)(info.decodeTimeStamp + g_reorderDelay);
  ++s.frames;
  // The last byte carries the encoder's number, so a receiver can tell which encoder made the
  // unit. The callback runs inside this call, which puts its events directly after the encode
  // event.
  const BYTE au[] = {0, 0, 0, 1, 0x65, (BYTE)s.id};
  s.callback->OnEncodedFrame(au, sizeof au, &info, 32, s.slot);
  return 1;
}

int CMfxEncoder::EncodeSurface(IDirect3DSurface9*) { return 0; }

void CMfxEncoder::Flush() {
  EncoderState& s = State(this);
  Log("flush " + std::to_string(s.id));
  // The callback is looked at again in each round, so a Close from within it ends the drain. These
  // frames carry zeroed info and do not advance the frame count.
  for (int i = 0; i < g_pendingOnFlush && s.callback; ++i) {
    ENCODED_FRAME_INFO info{};
    const BYTE au[] = {0, 0, 0, 1, 0x41, (BYTE)s.id};
    s.callback->OnEncodedFrame(au, sizeof au, &info, 32, s.slot);
  }
}

void CMfxEncoder::Close() {
  Log("close " + std::to_string(State(this).id));
  State(this).callback = nullptr;
}

int CMfxEncoder::ForceKeyFrame() {
  State(this).forceKey = true;
  return 1;
}

// Hands out a pointer to static constant bytes: the caller must neither write through it nor free
// it.
int CMfxEncoder::GetExtraData(BYTE** data) {
  *data = const_cast<BYTE*>(kExtra);
  return (int)sizeof kExtra;
}

CAVIFile2::CAVIFile2()
    : m_boundVideoCapture(nullptr),
      m_boundAudioCapture(nullptr),
      m_started(0),
      m_path{},
      m_video(nullptr),
      m_audio(nullptr),
      m_writer(nullptr),
      m_failed(0) {}
CAVIFile2::~CAVIFile2() {}
int CAVIFile2::Create(const WCHAR*) { return 1; }
int CAVIFile2::Begin() {
  m_started = 1;
  return 1;
}
int CAVIFile2::IsStarted() { return m_started; }
int CAVIFile2::SetVideoFormat(_ZQ_COLOR_FORMAT format, int width, int height, int fps) {
  Log("avi format " + std::to_string(format) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
      std::to_string(fps));
  return 1;
}
int CAVIFile2::SetVideoFormatForDuration(_ZQ_COLOR_FORMAT format, int width, int height, int duration) {
  // The closing word "units" sets this event apart from that of SetVideoFormat, whose last number
  // is an integer rate.
  Log("avi format " + std::to_string(format) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
      std::to_string(duration) + " units");
  return 1;
}
int CAVIFile2::SetAudioFormat(int, int, int) { return 1; }
int CAVIFile2::WriteStream(int stream, const void*, int length, int, int keyFrame) {
  Log("avi " + std::to_string(stream) + " " + std::to_string(length) + " " + std::to_string(keyFrame));
  return 1;
}
void CAVIFile2::Close() { m_started = 0; }

CVideoSnapshotModule::CVideoSnapshotModule()
    : m_convert(0), m_twoStage(0), m_stride(0), m_middleStride(0), m_bgr(nullptr), m_middle(nullptr), m_fourcc(0),
      m_width(0), m_height(0), m_thread(nullptr), m_wakeup(nullptr), m_running(0), m_threadAlive(0), m_quality(0),
      m_requested(0), m_written(0), m_taken(0), m_queueHead(nullptr), m_queueTail(nullptr), m_free(nullptr) {}
CVideoSnapshotModule::~CVideoSnapshotModule() {}
// Start sets the number of pictures wanted and OnData counts them off at once, without a thread.
// After Start with a count of 1, a single OnData turns this to 0; OnData itself does not check, so
// the caller has to ask first.
int CVideoSnapshotModule::IsRunning() { return m_written < m_requested; }
int CVideoSnapshotModule::SetFormat(DWORD fourcc, int width, int height) {
  m_fourcc = fourcc;
  m_width = width;
  m_height = height;
  return 1;
}
int CVideoSnapshotModule::Start(const WCHAR*, int count, int) {
  m_requested = count;
  m_written = 0;
  return 1;
}
void CVideoSnapshotModule::OnData(const void*, int length, const void* info, int infoSize) {
  const auto* raw = static_cast<const RAW_FRAME_INFO*>(info);
  Log("snapshot " + std::to_string(length) + " " + std::to_string(infoSize) + " " + std::to_string(raw->stride));
  ++m_written;
}
