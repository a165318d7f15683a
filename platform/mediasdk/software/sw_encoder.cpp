// Software implementation of the MFX calls our pipeline makes: an AVC
// encoder over x264 and a scaling pre-processor over libswscale, with the
// status codes, surface rules and draining rules of the hardware one.
//
// Encoding runs synchronously inside EncodeFrameAsync: x264 copies the input
// picture, so a surface is never held past the call, and a sync point only
// names a finished operation. Frames x264 keeps for reordering or look-ahead
// answer MFX_ERR_MORE_DATA, as the hardware does while it gathers frames.
#include <stdint.h>
#include <string.h>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
#include <x264.h>
}

#include <atomic>
#include <cmath>
#include <map>
#include <new>
#include <set>
#include <vector>

#include "../mfx_backend.h"
#include <mfx/mfxmvc.h>
#include "zqsim/mediasdk.h"

namespace {

// Fills the backend table with functions that work on a heap-allocated Session, held by the caller
// as an opaque handle. The encoder path goes from the parameter checks through OpenX264 to
// SwEncodeFrameAsync, which locates the surface planes, converts layouts x264 is not given
// directly, and appends the coded picture to the caller's bitstream. The pre-processor path copies
// or scales one surface into another within the call. The two parts open and close separately but
// share the session's frame allocator and its pending sync points. The fault counters are shared
// by the whole process and make chosen calls answer busy, timeout or failure codes.
const mfxU16 kApiMinor = 35;

// How many more times each fault is to strike, indexed by fault number. Static storage starts at
// zero, so nothing is armed until ZqMfxSoftwareSetFault is called.
std::atomic<int> g_faults[8];

// Uses up one armed strike: after a count of 2, two calls return true and the third false. The
// compare-exchange keeps two threads from taking the same strike, and a failed exchange reloads n
// for the next test. The fault number must lie inside the array.
bool TakeFault(int fault) {
  int n = g_faults[fault].load();
  while (n > 0) {
    if (g_faults[fault].compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// Everything behind one session handle. The members have no lock, so calls on one session must not
// overlap.
struct Session {
  mfxIMPL impl = MFX_IMPL_SOFTWARE;
  mfxVersion version{};
  // Not owned: the pointer is kept as given, and the application's structure must stay valid while
  // surfaces are mapped through it.
  mfxFrameAllocator* allocator = nullptr;

  // encoder
  bool encOpen = false;
  // The parameters given to SwEncodeInit, with the extension buffers detached. Buffers that are
  // kept live as copies in option and option2.
  mfxVideoParam enc{};
  mfxExtCodingOption option{};
  bool hasOption = false;
  mfxExtCodingOption2 option2{};
  bool hasOption2 = false;
  x264_t* x264 = nullptr;
  int x264Csp = X264_CSP_I420;
  // Parameter sets copied out of x264 at open, start codes included, for SwEncodeGetVideoParam.
  std::vector<uint8_t> sps, pps;
  // Also the time stamp given to x264 for the next picture, so x264 counts in frames and not in
  // the caller's clock.
  int64_t framesIn = 0;
  std::map<int64_t, mfxU64> inputTimes;  // x264 pts -> the surface's time stamp
  // In units of 1000 bytes. SwEncodeFrameAsync asks for at least this much free room before it
  // takes a frame.
  uint32_t bufferSizeKB = 0;
  SwsContext* convert = nullptr;         // YUY2 and RGB4 input to 4:2:0
  // Holds one converted 4:2:0 picture and is overwritten by each converted frame.
  std::vector<uint8_t> converted;

  // pre-processor
  bool vppOpen = false;
  mfxVideoParam vpp{};
  SwsContext* scale = nullptr;

  // Starts at 1 because the number itself is cast to the sync point, and 0 would be a null one.
  uint64_t nextSync = 1;
  std::set<uint64_t> pending;  // sync points not synchronised yet
};

Session* S(mfxSession s) { return reinterpret_cast<Session*>(s); }

mfxSyncPoint NewSync(Session* s) {
  const uint64_t id = s->nextSync++;
  s->pending.insert(id);
  return reinterpret_cast<mfxSyncPoint>(static_cast<uintptr_t>(id));
}

// A layout added here also needs a case in PixelFormat, SurfacePlanes and CopyPlanes; the last
// treats a layout it does not list as four bytes per pixel.
bool KnownFourCC(mfxU32 f) {
  return f == MFX_FOURCC_NV12 || f == MFX_FOURCC_YV12 || f == MFX_FOURCC_YUY2 || f == MFX_FOURCC_RGB4;
}

AVPixelFormat PixelFormat(mfxU32 f) {
  switch (f) {
    case MFX_FOURCC_NV12: return AV_PIX_FMT_NV12;
    // The planar 4:2:0 format fits because SurfacePlanes hands over the planes as Y, U, V,
    // whatever their order in memory.
    case MFX_FOURCC_YV12: return AV_PIX_FMT_YUV420P;
    case MFX_FOURCC_YUY2: return AV_PIX_FMT_YUYV422;
    // RGB4 stores blue at the lowest address, then green, red and alpha.
    case MFX_FOURCC_RGB4: return AV_PIX_FMT_BGRA;
    default: return AV_PIX_FMT_NONE;
  }
}

// A crop size of zero stands for the whole frame size, here and wherever the crop is read.
mfxU16 CropW(const mfxFrameInfo& i) { return i.CropW ? i.CropW : i.Width; }
mfxU16 CropH(const mfxFrameInfo& i) { return i.CropH ? i.CropH : i.Height; }

// A frame description the hardware accepts: multiples of 16, the crop inside
// the frame, a rate, progressive 4:2:0 planes in one of our layouts.
mfxStatus CheckFrameInfo(const mfxFrameInfo& i) {
  if (!KnownFourCC(i.FourCC)) return MFX_ERR_UNSUPPORTED;
  // The low four bits must be clear: a 1080-line picture has to come as Height 1088 with CropH
  // 1080, since 1080 leaves a remainder of 8.
  if (i.Width == 0 || i.Height == 0 || (i.Width & 15) || (i.Height & 15)) return MFX_ERR_INVALID_VIDEO_PARAM;
  if (i.Width > 4096 || i.Height > 4096) return MFX_ERR_UNSUPPORTED;
  // A zero crop size with a non-zero origin fails here too, because the size then falls back to
  // the full frame and origin plus size exceeds it.
  if (i.CropX + CropW(i) > i.Width || i.CropY + CropH(i) > i.Height) return MFX_ERR_INVALID_VIDEO_PARAM;
  // 4:2:0 chroma has half the width and height, so an odd crop would leave half a sample over.
  if ((CropW(i) & 1) || (CropH(i) & 1)) return MFX_ERR_INVALID_VIDEO_PARAM;
  if (i.PicStruct != MFX_PICSTRUCT_PROGRESSIVE && i.PicStruct != MFX_PICSTRUCT_UNKNOWN) return MFX_ERR_UNSUPPORTED;
  if (i.FrameRateExtN == 0 || i.FrameRateExtD == 0) return MFX_ERR_INVALID_VIDEO_PARAM;
  return MFX_ERR_NONE;
}

// The planes of a system-memory surface, located at its crop origin, after
// checking that they are there and wide enough for the frame's crop.
struct Planes {
  uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int stride[3] = {0, 0, 0};
};

// Width and height come from the parameters given at Init, while the crop origin comes from this
// surface. The surface may therefore be larger than the configured frame, but must hold that many
// pixels from its origin on.
mfxStatus SurfacePlanes(const mfxFrameSurface1* surface, mfxU32 fourcc, int width, int height, Planes& p) {
  const mfxFrameInfo& i = surface->Info;
  const mfxFrameData& d = surface->Data;
  if (i.FourCC != fourcc) return MFX_ERR_INVALID_VIDEO_PARAM;
  if (i.Width < i.CropX + width || i.Height < i.CropY + height) return MFX_ERR_INVALID_VIDEO_PARAM;
  // The pitch is split over two 16-bit fields: PitchHigh 1 with Pitch 0 means 65536 bytes.
  const int pitch = (static_cast<int>(d.PitchHigh) << 16) | d.Pitch;
  const int x = i.CropX, y = i.CropY;
  switch (fourcc) {
    case MFX_FOURCC_NV12:
      if (!d.Y || !d.UV || pitch < x + width) return MFX_ERR_UNDEFINED_BEHAVIOR;
      p.data[0] = d.Y + y * pitch + x;
      // Chroma has half the rows, but each U and V pair takes two bytes, so the horizontal byte
      // offset stays x. With pitch 1920 and origin (16, 8), luma starts at 15376 and chroma at 4 *
      // 1920 + 16 = 7696.
      p.data[1] = d.UV + (y / 2) * pitch + x;
      p.stride[0] = p.stride[1] = pitch;
      break;
    case MFX_FOURCC_YV12:
      if (!d.Y || !d.U || !d.V || pitch < x + width) return MFX_ERR_UNDEFINED_BEHAVIOR;
      p.data[0] = d.Y + y * pitch + x;
      // Separate chroma planes halve the pitch, the row and the column: with pitch 1920 and origin
      // (16, 8) the offset is 4 * 960 + 8 = 3848.
      p.data[1] = d.U + (y / 2) * (pitch / 2) + x / 2;
      p.data[2] = d.V + (y / 2) * (pitch / 2) + x / 2;
      p.stride[0] = pitch;
      p.stride[1] = p.stride[2] = pitch / 2;
      break;
    case MFX_FOURCC_YUY2:
      // Packed 4:2:2 takes two bytes per pixel, in the pitch check as well as in the offset.
      if (!d.Y || pitch < 2 * (x + width)) return MFX_ERR_UNDEFINED_BEHAVIOR;
      p.data[0] = d.Y + y * pitch + 2 * x;
      p.stride[0] = pitch;
      break;
    case MFX_FOURCC_RGB4:
      // The B pointer is the base, since blue is the first byte of each four-byte pixel.
      if (!d.B || pitch < 4 * (x + width)) return MFX_ERR_UNDEFINED_BEHAVIOR;
      p.data[0] = d.B + y * pitch + 4 * x;
      p.stride[0] = pitch;
      break;
    default:
      return MFX_ERR_UNSUPPORTED;
  }
  return MFX_ERR_NONE;
}

// A surface handed in by memory identifier only (video memory) is read and
// written through the frame allocator the application registered: locked
// for the one call that uses it, unlocked again when that call ends.
class MappedSurface {
 public:
  MappedSurface(const Session* s, mfxFrameSurface1* surface) : s_(s), surface_(surface) {}
  // Runs on every return path of the function that holds the object, so an early error return also
  // unlocks. Unlock gets the same frame data that Lock filled in.
  ~MappedSurface() {
    if (locked_) s_->allocator->Unlock(s_->allocator->pthis, local_.Data.MemId, &local_.Data);
  }
  // The surface to read or write: the caller's own when it carries plane
  // pointers, else a locked view of its memory.
  mfxStatus Map(mfxFrameSurface1** out) {
    const mfxFrameData& d = surface_->Data;
    // In mfxFrameData UV shares its storage with U, and B with V, so these three pointers cover
    // all four layouts. A surface with neither pointers nor a usable allocator is passed on as it
    // is, and SurfacePlanes then refuses it for its missing planes.
    if (d.Y || d.U || d.V || !d.MemId || !s_->allocator) {
      *out = surface_;
      return MFX_ERR_NONE;
    }
    // Lock writes its pointers into this copy, so the caller's surface keeps its own. The copy
    // also brings the frame description and the time stamp along.
    local_ = *surface_;
    const mfxStatus status = s_->allocator->Lock(s_->allocator->pthis, d.MemId, &local_.Data);
    // The allocator's own code is replaced by one lock error. locked_ is still false, so the
    // destructor does not unlock.
    if (status != MFX_ERR_NONE) return MFX_ERR_LOCK_MEMORY;
    locked_ = true;
    *out = &local_;
    return MFX_ERR_NONE;
  }

 private:
  const Session* s_;
  mfxFrameSurface1* surface_;
  mfxFrameSurface1 local_{};
  bool locked_ = false;
};

// Row by row, the planes of one layout and size.
void CopyPlanes(mfxU32 fourcc, const Planes& src, const Planes& dst, int width, int height) {
  // Copying by rows lets the two strides differ and leaves the padding of the target untouched.
  auto rows = [](const uint8_t* from, int fromStride, uint8_t* to, int toStride, int bytes, int count) {
    for (int y = 0; y < count; ++y)
      memcpy(to + static_cast<size_t>(y) * toStride, from + static_cast<size_t>(y) * fromStride,
             static_cast<size_t>(bytes));
  };
  switch (fourcc) {
    case MFX_FOURCC_NV12:
      rows(src.data[0], src.stride[0], dst.data[0], dst.stride[0], width, height);
      // Half as many U and V pairs at two bytes each make a chroma row as many bytes long as a
      // luma row.
      rows(src.data[1], src.stride[1], dst.data[1], dst.stride[1], width, height / 2);
      break;
    case MFX_FOURCC_YV12:
      rows(src.data[0], src.stride[0], dst.data[0], dst.stride[0], width, height);
      rows(src.data[1], src.stride[1], dst.data[1], dst.stride[1], width / 2, height / 2);
      rows(src.data[2], src.stride[2], dst.data[2], dst.stride[2], width / 2, height / 2);
      break;
    case MFX_FOURCC_YUY2: rows(src.data[0], src.stride[0], dst.data[0], dst.stride[0], 2 * width, height); break;
    default: rows(src.data[0], src.stride[0], dst.data[0], dst.stride[0], 4 * width, height); break;
  }
}

// MFX counts from 1 for best quality to 7 for best speed, so higher values choose faster x264
// presets. CheckEncodeParams has already refused values above 7.
const char* Preset(mfxU16 targetUsage) {
  switch (targetUsage) {
    case 1: return "slow";
    case 2: return "medium";
    case 3: return "fast";
    case 5:
    case 6: return "superfast";
    case 7: return "ultrafast";
    default: return "veryfast";  // 4, and 0 (unspecified) = balanced
  }
}

// Copies the buffers it knows into the session, so the caller's need not outlive the call. The
// flags are cleared first; otherwise the options of an earlier Init would carry over to an encoder
// opened again.
mfxStatus ReadExtBuffers(Session* s, const mfxVideoParam* par) {
  s->hasOption = s->hasOption2 = false;
  for (mfxU16 n = 0; n < par->NumExtParam; ++n) {
    const mfxExtBuffer* b = par->ExtParam ? par->ExtParam[n] : nullptr;
    if (!b) return MFX_ERR_NULL_PTR;
    switch (b->BufferId) {
      case MFX_EXTBUFF_CODING_OPTION:
        // The declared size must match exactly, because the next line copies the whole structure.
        if (b->BufferSz != sizeof(mfxExtCodingOption)) return MFX_ERR_INVALID_VIDEO_PARAM;
        s->option = *reinterpret_cast<const mfxExtCodingOption*>(b);
        s->hasOption = true;
        break;
      case MFX_EXTBUFF_CODING_OPTION2:
        if (b->BufferSz != sizeof(mfxExtCodingOption2)) return MFX_ERR_INVALID_VIDEO_PARAM;
        s->option2 = *reinterpret_cast<const mfxExtCodingOption2*>(b);
        s->hasOption2 = true;
        break;
      case MFX_EXTBUFF_MVC_SEQ_DESC:
        return MFX_ERR_UNSUPPORTED;
      default:
        return MFX_ERR_INVALID_VIDEO_PARAM;
    }
  }
  return MFX_ERR_NONE;
}

// Video memory is there only through a frame allocator of the application:
// the software implementation has no video device of its own.
bool VideoMemoryPattern(const Session* s, mfxU16 pattern, mfxU16 videoPattern) {
  return pattern == videoPattern && s->allocator;
}

// Used by both SwEncodeQueryIOSurf and SwEncodeInit, so a query and the Init after it judge
// parameters alike. It changes nothing in the session.
mfxStatus CheckEncodeParams(const Session* s, const mfxVideoParam* par) {
  const mfxInfoMFX& m = par->mfx;
  if (m.CodecId != MFX_CODEC_AVC) return MFX_ERR_UNSUPPORTED;
  // Tested ahead of the general pattern check so that video memory without an allocator answers
  // unsupported, and not invalid like an unknown pattern.
  if (par->IOPattern == MFX_IOPATTERN_IN_VIDEO_MEMORY && !s->allocator) return MFX_ERR_UNSUPPORTED;
  if (par->IOPattern != MFX_IOPATTERN_IN_SYSTEM_MEMORY &&
      !VideoMemoryPattern(s, par->IOPattern, MFX_IOPATTERN_IN_VIDEO_MEMORY))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  const mfxStatus f = CheckFrameInfo(m.FrameInfo);
  if (f != MFX_ERR_NONE) return f;
  if (m.FrameInfo.ChromaFormat != MFX_CHROMAFORMAT_YUV420) return MFX_ERR_INVALID_VIDEO_PARAM;
  if (m.TargetUsage > 7) return MFX_ERR_INVALID_VIDEO_PARAM;
  switch (m.RateControlMethod) {
    case MFX_RATECONTROL_CBR:
    case MFX_RATECONTROL_VBR:
    case MFX_RATECONTROL_LA:
      // These methods steer by the target rate, so zero is no usable value; constant QP does not
      // need one.
      if (m.TargetKbps == 0) return MFX_ERR_INVALID_VIDEO_PARAM;
      break;
    case MFX_RATECONTROL_CQP:
      break;
    default:
      return MFX_ERR_UNSUPPORTED;
  }
  switch (m.CodecProfile) {
    case MFX_PROFILE_UNKNOWN:
    case MFX_PROFILE_AVC_BASELINE:
    case MFX_PROFILE_AVC_CONSTRAINED_BASELINE:
    case MFX_PROFILE_AVC_MAIN:
    case MFX_PROFILE_AVC_HIGH:
      break;
    default:
      return MFX_ERR_UNSUPPORTED;
  }
  if (m.GopRefDist > 16) return MFX_ERR_INVALID_VIDEO_PARAM;
  // Encoded order would have the application reorder the frames, while here x264 decides the order
  // itself.
  if (m.EncodedOrder) return MFX_ERR_UNSUPPORTED;
  return MFX_ERR_NONE;
}

// Copes with an encoder that is only partly open, since each resource is tested or simply cleared.
// The time stamps and the frame count must go too, as the next encoder numbers its frames from 0
// again.
void FreeEncoder(Session* s) {
  if (s->x264) x264_encoder_close(s->x264);
  s->x264 = nullptr;
  if (s->convert) sws_freeContext(s->convert);
  s->convert = nullptr;
  s->converted.clear();
  s->sps.clear();
  s->pps.clear();
  s->inputTimes.clear();
  s->framesIn = 0;
  s->encOpen = false;
}

// Translates the stored MFX parameters, opens x264, keeps its headers, and sets up the conversion
// and the size limit. An early return can leave some of this in place, so the caller has to run
// FreeEncoder on failure.
mfxStatus OpenX264(Session* s) {
  const mfxInfoMFX& m = s->enc.mfx;
  const mfxFrameInfo& fi = m.FrameInfo;
  // An asynchronous depth of 1 means the application waits for each frame before sending the next,
  // so x264 is tuned not to hold frames back.
  const bool lowLatency = s->enc.AsyncDepth == 1;
  x264_param_t p;
  if (x264_param_default_preset(&p, Preset(m.TargetUsage), lowLatency ? "zerolatency" : nullptr) < 0)
    return MFX_ERR_UNSUPPORTED;
  p.i_log_level = X264_LOG_NONE;
  p.i_width = CropW(fi);
  p.i_height = CropH(fi);
  // NV12 goes to x264 as it is. Everything else is given as I420: YV12 by its own planes, YUY2 and
  // RGB4 through the conversion.
  s->x264Csp = fi.FourCC == MFX_FOURCC_NV12 ? X264_CSP_NV12 : X264_CSP_I420;
  p.i_csp = s->x264Csp;
  p.i_fps_num = fi.FrameRateExtN;
  p.i_fps_den = fi.FrameRateExtD;
  // The time base is the inverse of the frame rate, so one tick is one frame: 30000/1001 frames
  // per second gives ticks of 1001/30000 second. The frame counter can then serve as the time
  // stamp.
  p.i_timebase_num = fi.FrameRateExtD;
  p.i_timebase_den = fi.FrameRateExtN;
  p.b_vfr_input = 0;
  p.b_annexb = 1;
  // Key frames carry the parameter sets in the stream, so a decoder can start at any of them.
  p.b_repeat_headers = 1;
  p.b_aud = 0;
  if (lowLatency) {
    // One frame in, its access unit out, in one slice.
    p.b_sliced_threads = 0;
    p.i_threads = 1;
  }
  p.i_slice_count = 1;
  // Key frames only where the GOP or a request puts them.
  p.i_scenecut_threshold = 0;
  p.b_open_gop = 0;
  // An equal maximum and minimum, with scene cuts off, keep key frames at a fixed distance: a GOP
  // of 60 puts them at frames 0, 60 and 120. Zero leaves the preset's values.
  if (m.GopPicSize) {
    p.i_keyint_max = m.GopPicSize;
    p.i_keyint_min = m.GopPicSize;
  }
  // GopRefDist is the distance between reference frames, so 3 means two B frames in between, and 0
  // or 1 means none.
  p.i_bframe = m.GopRefDist > 1 ? m.GopRefDist - 1 : 0;
  p.i_bframe_adaptive = X264_B_ADAPT_NONE;
  p.i_bframe_pyramid = X264_B_PYRAMID_NONE;
  // Limited to 16, the most reference frames H.264 allows. Zero keeps the preset's number.
  if (m.NumRefFrame) p.i_frame_reference = m.NumRefFrame > 16 ? 16 : m.NumRefFrame;
  // The multiplier extends the 16-bit rate fields, and zero counts as 1: a TargetKbps of 5000 with
  // multiplier 2 gives 10000 kbit/s.
  const int multiplier = m.BRCParamMultiplier ? m.BRCParamMultiplier : 1;
  const int kbps = m.TargetKbps * multiplier;
  switch (m.RateControlMethod) {
    case MFX_RATECONTROL_CBR:
      // Constant bit rate as the hardware keeps it: a buffer of one second,
      // filled up with filler data where the pictures need less.
      p.rc.i_rc_method = X264_RC_ABR;
      p.rc.i_bitrate = kbps;
      p.rc.i_vbv_max_bitrate = kbps;
      p.rc.i_vbv_buffer_size = kbps;
      p.i_nal_hrd = X264_NAL_HRD_CBR;
      break;
    case MFX_RATECONTROL_VBR:
      p.rc.i_rc_method = X264_RC_ABR;
      p.rc.i_bitrate = kbps;
      // The peak is limited only if it lies above the target; otherwise the average rate alone
      // steers the encoder.
      if (m.MaxKbps > m.TargetKbps) {
        p.rc.i_vbv_max_bitrate = m.MaxKbps * multiplier;
        p.rc.i_vbv_buffer_size = m.MaxKbps * multiplier;
      }
      break;
    case MFX_RATECONTROL_LA:
      p.rc.i_rc_method = X264_RC_ABR;
      p.rc.i_bitrate = kbps;
      // The depth comes from the second option buffer if one was attached with a non-zero value,
      // else 40 frames.
      p.rc.i_lookahead = s->hasOption2 && s->option2.LookAheadDepth ? s->option2.LookAheadDepth : 40;
      p.rc.b_mb_tree = 1;
      break;
    default:
      p.rc.i_rc_method = X264_RC_CQP;
      // The I-frame value sets x264's one constant QP; the P and B values of the request are not
      // read. Zero gives 26.
      p.rc.i_qp_constant = m.QPI ? m.QPI : 26;
      break;
  }
  if (m.CodecLevel) p.i_level_idc = m.CodecLevel;
  const char* profile = nullptr;
  switch (m.CodecProfile) {
    case MFX_PROFILE_AVC_BASELINE:
    case MFX_PROFILE_AVC_CONSTRAINED_BASELINE: profile = "baseline"; break;
    case MFX_PROFILE_AVC_MAIN: profile = "main"; break;
    case MFX_PROFILE_AVC_HIGH: profile = "high"; break;
    default: break;
  }
  // Has to follow the settings above, because it adjusts or refuses them to fit the profile. An
  // unknown profile leaves the choice to x264.
  if (profile && x264_param_apply_profile(&p, profile) < 0) return MFX_ERR_INVALID_VIDEO_PARAM;
  s->x264 = x264_encoder_open(&p);
  if (!s->x264) return MFX_ERR_INVALID_VIDEO_PARAM;

  x264_nal_t* nals = nullptr;
  int count = 0;
  // The headers are there before the first picture, which lets SwEncodeGetVideoParam answer right
  // after Init.
  if (x264_encoder_headers(s->x264, &nals, &count) < 0) return MFX_ERR_UNKNOWN;
  for (int n = 0; n < count; ++n) {
    // Other units, such as x264's own information message, are skipped.
    std::vector<uint8_t>* target = nals[n].i_type == NAL_SPS ? &s->sps : nals[n].i_type == NAL_PPS ? &s->pps : nullptr;
    if (target) target->assign(nals[n].p_payload, nals[n].p_payload + nals[n].i_payload);
  }
  if (s->sps.empty() || s->pps.empty()) return MFX_ERR_UNKNOWN;

  if (fi.FourCC == MFX_FOURCC_YUY2 || fi.FourCC == MFX_FOURCC_RGB4) {
    // Same size in and out: only the pixel layout changes here.
    s->convert = sws_getContext(p.i_width, p.i_height, PixelFormat(fi.FourCC), p.i_width, p.i_height,
                                AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!s->convert) return MFX_ERR_MEMORY_ALLOC;
    s->converted.resize(static_cast<size_t>(p.i_width) * p.i_height * 3 / 2);
  }
  // Room an access unit may need: a raw picture, or a second of the bit
  // rate, whichever is more.
  const uint32_t raw = static_cast<uint32_t>(fi.Width) * fi.Height * 3 / 2;
  // Kilobits to bytes: 50000 kbit/s gives 6250000 bytes. A 1920x1088 frame is 3133440 bytes raw,
  // so at that rate the second wins and the next line yields 6250; at 4000 kbit/s the picture wins
  // and rounds up to 3134.
  const uint32_t second = static_cast<uint32_t>(kbps) / 8 * 1000;
  s->bufferSizeKB = ((raw > second ? raw : second) + 999) / 1000;
  return MFX_ERR_NONE;
}

mfxU16 FrameTypeOf(const x264_picture_t& out) {
  switch (out.i_type) {
    case X264_TYPE_IDR: return MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
    case X264_TYPE_I:
    case X264_TYPE_KEYFRAME: return MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF;
    case X264_TYPE_P: return MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
    case X264_TYPE_BREF: return MFX_FRAMETYPE_B | MFX_FRAMETYPE_REF;
    default: return MFX_FRAMETYPE_B;
  }
}

// ---- the MFX calls ----

mfxStatus SwInit(mfxIMPL, mfxVersion* ver, mfxSession* session) {
  if (!session) return MFX_ERR_NULL_PTR;
  // The caller names the lowest interface version it needs: 1.0 to 1.35 pass, 1.36 and 2.0 are
  // refused, and a null pointer asks for none.
  if (ver && (ver->Major != 1 || ver->Minor > kApiMinor)) return MFX_ERR_UNSUPPORTED;
  Session* s = new (std::nothrow) Session();
  if (!s) return MFX_ERR_MEMORY_ALLOC;
  s->version.Major = 1;
  s->version.Minor = kApiMinor;
  *session = reinterpret_cast<mfxSession>(s);
  return MFX_ERR_NONE;
}

// Works whether or not the encoder and the pre-processor were closed first, since both release
// steps accept parts that are not open.
mfxStatus SwClose(mfxSession session) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  FreeEncoder(s);
  if (s->scale) sws_freeContext(s->scale);
  delete s;
  return MFX_ERR_NONE;
}

// The value is fixed when the session is created, so it says software even if the application had
// asked for hardware.
mfxStatus SwQueryIMPL(mfxSession session, mfxIMPL* impl) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  if (!impl) return MFX_ERR_NULL_PTR;
  *impl = S(session)->impl;
  return MFX_ERR_NONE;
}

mfxStatus SwQueryVersion(mfxSession session, mfxVersion* version) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  if (!version) return MFX_ERR_NULL_PTR;
  *version = S(session)->version;
  return MFX_ERR_NONE;
}

mfxStatus SwSetHandle(mfxSession session, mfxHandleType, mfxHDL hdl) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  if (!hdl) return MFX_ERR_NULL_PTR;
  return MFX_ERR_UNSUPPORTED;  // no video device behind the software encoder yet
}

// Must come before the query and Init calls for video memory, which refuse that pattern without an
// allocator. A null pointer removes the allocator.
mfxStatus SwSetFrameAllocator(mfxSession session, mfxFrameAllocator* allocator) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  S(session)->allocator = allocator;
  return MFX_ERR_NONE;
}

// The work was done before the sync point was given out, so the wait time is ignored. A point can
// be completed once: afterwards it has left the pending set and answers MFX_ERR_INVALID_HANDLE.
mfxStatus SwSyncOperation(mfxSession session, mfxSyncPoint syncp, mfxU32) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!syncp) return MFX_ERR_NULL_PTR;
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(syncp));
  if (!s->pending.count(id)) return MFX_ERR_INVALID_HANDLE;
  // The point stays pending, so the application can wait on it again. The two failures below use
  // it up.
  if (TakeFault(ZQSIM_MFX_SYNC_TIMEOUT)) return MFX_WRN_IN_EXECUTION;
  if (TakeFault(ZQSIM_MFX_SYNC_ERROR)) {
    s->pending.erase(id);
    return MFX_ERR_DEVICE_FAILED;
  }
  if (TakeFault(ZQSIM_MFX_SYNC_ABORTED)) {
    s->pending.erase(id);
    return MFX_ERR_ABORTED;
  }
  s->pending.erase(id);
  return MFX_ERR_NONE;
}

mfxStatus SwEncodeQueryIOSurf(mfxSession session, mfxVideoParam* par, mfxFrameAllocRequest* request) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  if (!par || !request) return MFX_ERR_NULL_PTR;
  const mfxStatus status = CheckEncodeParams(S(session), par);
  if (status != MFX_ERR_NONE) return status;
  memset(request, 0, sizeof(*request));
  request->Info = par->mfx.FrameInfo;
  // One surface for each frame of a reference distance: 3 asks for three, while 0 and 1 ask for
  // one.
  request->NumFrameMin = request->NumFrameSuggested = par->mfx.GopRefDist > 1 ? par->mfx.GopRefDist : 1;
  request->Type = par->IOPattern == MFX_IOPATTERN_IN_VIDEO_MEMORY
                      ? MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_EXTERNAL_FRAME
                      : MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_EXTERNAL_FRAME;
  return MFX_ERR_NONE;
}

mfxStatus SwEncodeInit(mfxSession session, mfxVideoParam* par) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!par) return MFX_ERR_NULL_PTR;
  // A second Init needs a Close in between; otherwise the open x264 encoder would be overwritten
  // and lost.
  if (s->encOpen) return MFX_ERR_UNDEFINED_BEHAVIOR;
  mfxStatus status = CheckEncodeParams(s, par);
  if (status != MFX_ERR_NONE) return status;
  status = ReadExtBuffers(s, par);
  if (status != MFX_ERR_NONE) return status;
  s->enc = *par;
  // The array belongs to the caller and may be gone after this call, so no pointer to it is kept.
  s->enc.NumExtParam = 0;
  s->enc.ExtParam = nullptr;
  status = OpenX264(s);
  // OpenX264 may have failed halfway. Cleaning up here leaves the session ready for another Init.
  if (status != MFX_ERR_NONE) {
    FreeEncoder(s);
    return status;
  }
  s->encOpen = true;
  return MFX_ERR_NONE;
}

// Works in two passes, first checking the attached buffers and then filling them, so a refused
// call leaves the caller's structure as it was.
mfxStatus SwEncodeGetVideoParam(mfxSession session, mfxVideoParam* par) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!par) return MFX_ERR_NULL_PTR;
  if (!s->encOpen) return MFX_ERR_NOT_INITIALIZED;
  mfxExtBuffer** ext = par->ExtParam;
  const mfxU16 numExt = par->NumExtParam;
  // Check the attached buffers before anything is written back.
  for (mfxU16 n = 0; n < numExt; ++n) {
    if (!ext || !ext[n]) return MFX_ERR_NULL_PTR;
    if (ext[n]->BufferId == MFX_EXTBUFF_CODING_OPTION_SPSPPS) {
      auto* sets = reinterpret_cast<mfxExtCodingOptionSPSPPS*>(ext[n]);
      if (sets->Header.BufferSz != sizeof(mfxExtCodingOptionSPSPPS)) return MFX_ERR_INVALID_VIDEO_PARAM;
      // The size fields state the room on entry and the bytes written on return. A null buffer is
      // not asked for and is skipped in both passes.
      if ((sets->SPSBuffer && sets->SPSBufSize < s->sps.size()) ||
          (sets->PPSBuffer && sets->PPSBufSize < s->pps.size()))
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
  }
  *par = s->enc;
  // The assignment above replaced the caller's array with the session's empty one, and the second
  // pass still has to go through it.
  par->ExtParam = ext;
  par->NumExtParam = numExt;
  // The field has 16 bits, so a larger value is capped and does not wrap around: 70000 is reported
  // as 65535.
  par->mfx.BufferSizeInKB = static_cast<mfxU16>(s->bufferSizeKB > 0xFFFF ? 0xFFFF : s->bufferSizeKB);
  for (mfxU16 n = 0; n < numExt; ++n) {
    switch (ext[n]->BufferId) {
      case MFX_EXTBUFF_CODING_OPTION_SPSPPS: {
        auto* sets = reinterpret_cast<mfxExtCodingOptionSPSPPS*>(ext[n]);
        if (sets->SPSBuffer) {
          memcpy(sets->SPSBuffer, s->sps.data(), s->sps.size());
          sets->SPSBufSize = static_cast<mfxU16>(s->sps.size());
        }
        if (sets->PPSBuffer) {
          memcpy(sets->PPSBuffer, s->pps.data(), s->pps.size());
          sets->PPSBufSize = static_cast<mfxU16>(s->pps.size());
        }
        break;
      }
      case MFX_EXTBUFF_CODING_OPTION:
        // An option buffer is filled only if one was given at Init; otherwise the caller's content
        // stays as it is.
        if (s->hasOption && ext[n]->BufferSz == sizeof(mfxExtCodingOption))
          *reinterpret_cast<mfxExtCodingOption*>(ext[n]) = s->option;
        break;
      case MFX_EXTBUFF_CODING_OPTION2:
        if (s->hasOption2 && ext[n]->BufferSz == sizeof(mfxExtCodingOption2))
          *reinterpret_cast<mfxExtCodingOption2*>(ext[n]) = s->option2;
        break;
      default:
        break;
    }
  }
  return MFX_ERR_NONE;
}

// With a surface it encodes one frame; with a null surface it drains what x264 still holds, one
// picture per call. New data goes behind what the bitstream already contains.
mfxStatus SwEncodeFrameAsync(mfxSession session, mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs,
                             mfxSyncPoint* syncp) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!s->encOpen) return MFX_ERR_NOT_INITIALIZED;
  if (!bs || !syncp) return MFX_ERR_NULL_PTR;
  *syncp = nullptr;
  // Added in 64 bits so that a large offset and length cannot wrap. Once this holds, the 32-bit
  // subtraction below cannot go negative.
  if (!bs->Data || static_cast<uint64_t>(bs->DataOffset) + bs->DataLength > bs->MaxLength)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  // Checked before x264 gets the picture, because a frame once fed in cannot be taken back and its
  // output would be lost.
  if (bs->MaxLength - bs->DataOffset - bs->DataLength < s->bufferSizeKB * 1000u) return MFX_ERR_NOT_ENOUGH_BUFFER;
  // Also ahead of the encoder, so the application can repeat the call with the same surface and no
  // frame is encoded twice.
  if (TakeFault(ZQSIM_MFX_ENCODE_BUSY)) return MFX_WRN_DEVICE_BUSY;

  const mfxFrameInfo& fi = s->enc.mfx.FrameInfo;
  const int width = CropW(fi), height = CropH(fi);
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  x264_picture_init(&out);
  int size = 0;
  // Keeps a video-memory surface locked until x264 has copied it.
  MappedSurface mapped(s, surface);
  if (surface) {
    if (s->enc.IOPattern == MFX_IOPATTERN_IN_VIDEO_MEMORY) {
      const mfxStatus status = mapped.Map(&surface);
      if (status != MFX_ERR_NONE) return status;
    }
    Planes planes;
    const mfxStatus status = SurfacePlanes(surface, fi.FourCC, width, height, planes);
    if (status != MFX_ERR_NONE) return status;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = s->x264Csp;
    if (s->convert) {
      // Y, U and V lie one after another in the buffer: at 1280x720 U starts at 921600 and V at
      // 1152000, and the end is at 1382400.
      uint8_t* dst[3] = {s->converted.data(), s->converted.data() + width * height,
                         s->converted.data() + width * height + (width / 2) * (height / 2)};
      int dstStride[3] = {width, width / 2, width / 2};
      sws_scale(s->convert, planes.data, planes.stride, 0, height, dst, dstStride);
      in.img.i_plane = 3;
      for (int n = 0; n < 3; ++n) {
        in.img.plane[n] = dst[n];
        in.img.i_stride[n] = dstStride[n];
      }
    } else {
      in.img.i_plane = s->x264Csp == X264_CSP_NV12 ? 2 : 3;
      for (int n = 0; n < in.img.i_plane; ++n) {
        in.img.plane[n] = planes.data[n];
        in.img.i_stride[n] = planes.stride[n];
      }
    }
    if (ctrl && (ctrl->FrameType & MFX_FRAMETYPE_IDR))
      in.i_type = X264_TYPE_IDR;
    else if (ctrl && (ctrl->FrameType & MFX_FRAMETYPE_I))
      in.i_type = X264_TYPE_I;
    in.i_pts = s->framesIn++;
    // Output can come in another order than input, so the caller's time stamp is stored under the
    // frame number and found again through the output picture.
    s->inputTimes[in.i_pts] = surface->Data.TimeStamp;
    size = x264_encoder_encode(s->x264, &nals, &count, &in, &out);
  } else {
    // A flush call may yield nothing while frames are still held, so it repeats until a picture
    // comes out, an error occurs or x264 is empty.
    while (size == 0 && x264_encoder_delayed_frames(s->x264) > 0)
      size = x264_encoder_encode(s->x264, &nals, &count, nullptr, &out);
  }
  if (size < 0) return MFX_ERR_UNKNOWN;
  // While frames are fed this means x264 is still gathering. When draining, it means nothing is
  // left.
  if (size == 0) return MFX_ERR_MORE_DATA;
  if (static_cast<uint32_t>(size) > bs->MaxLength - bs->DataOffset - bs->DataLength) {
    // Cannot happen with the room checked above; refuse rather than write past.
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  }
  // x264 hands the units of one picture back to back.
  memcpy(bs->Data + bs->DataOffset + bs->DataLength, nals[0].p_payload, static_cast<size_t>(size));
  bs->DataLength += static_cast<mfxU32>(size);
  mfxU64 time = 0;
  // Erasing the entry keeps the map down to the frames still inside x264.
  auto it = s->inputTimes.find(out.i_pts);
  if (it != s->inputTimes.end()) {
    time = it->second;
    s->inputTimes.erase(it);
  }
  // The decode time stamp lies as many frame periods before the presentation
  // time as the picture waits in the decoder's reorder buffer.
  const double delay = static_cast<double>(out.i_pts - out.i_dts) * 90000.0 * fi.FrameRateExtD / fi.FrameRateExtN;
  bs->TimeStamp = time;
  bs->DecodeTimeStamp = static_cast<mfxI64>(time) - static_cast<mfxI64>(std::llround(delay));
  bs->FrameType = FrameTypeOf(out);
  bs->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  *syncp = NewSync(s);
  return MFX_ERR_NONE;
}

mfxStatus SwEncodeClose(mfxSession session) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!s->encOpen) return MFX_ERR_NOT_INITIALIZED;
  FreeEncoder(s);
  return MFX_ERR_NONE;
}

// Both sides must use video memory; a mix of system and video memory matches neither accepted
// pattern in CheckVppParams.
const mfxU16 kVppVideo = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;

// Used by the query and by Init. Input and output may differ in size, but not in layout or frame
// rate. The rates are compared by cross-multiplying in 64 bits, so 30/1 and 60/2 count as equal
// without rounding or overflow.
mfxStatus CheckVppParams(const Session* s, const mfxVideoParam* par) {
  if (par->IOPattern == kVppVideo && !s->allocator) return MFX_ERR_UNSUPPORTED;
  if (par->IOPattern != (MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY) &&
      !VideoMemoryPattern(s, par->IOPattern, kVppVideo))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  mfxStatus status = CheckFrameInfo(par->vpp.In);
  if (status == MFX_ERR_NONE) status = CheckFrameInfo(par->vpp.Out);
  if (status != MFX_ERR_NONE) return status;
  if (par->vpp.In.FourCC != par->vpp.Out.FourCC) return MFX_ERR_UNSUPPORTED;  // scaling only
  // Same rate in and out: no frame-rate conversion.
  if (static_cast<uint64_t>(par->vpp.In.FrameRateExtN) * par->vpp.Out.FrameRateExtD !=
      static_cast<uint64_t>(par->vpp.Out.FrameRateExtN) * par->vpp.In.FrameRateExtD)
    return MFX_ERR_UNSUPPORTED;
  for (mfxU16 n = 0; n < par->NumExtParam; ++n) {
    const mfxExtBuffer* b = par->ExtParam ? par->ExtParam[n] : nullptr;
    if (!b) return MFX_ERR_NULL_PTR;
    // The list of filters to leave out is accepted but not read, as only scaling is done here.
    if (b->BufferId != MFX_EXTBUFF_VPP_DONOTUSE || b->BufferSz != sizeof(mfxExtVPPDoNotUse))
      return MFX_ERR_INVALID_VIDEO_PARAM;
  }
  return MFX_ERR_NONE;
}

mfxStatus SwVppQueryIOSurf(mfxSession session, mfxVideoParam* par, mfxFrameAllocRequest request[2]) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  if (!par || !request) return MFX_ERR_NULL_PTR;
  const mfxStatus status = CheckVppParams(S(session), par);
  if (status != MFX_ERR_NONE) return status;
  const mfxU16 memory =
      par->IOPattern == kVppVideo ? MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET : MFX_MEMTYPE_SYSTEM_MEMORY;
  // The parameter is really a pointer, so its sizeof would not cover both entries. Entry 0
  // describes the input and entry 1 the output.
  memset(request, 0, 2 * sizeof(mfxFrameAllocRequest));
  request[0].Info = par->vpp.In;
  request[0].NumFrameMin = request[0].NumFrameSuggested = 1;
  request[0].Type = MFX_MEMTYPE_FROM_VPPIN | memory | MFX_MEMTYPE_EXTERNAL_FRAME;
  request[1].Info = par->vpp.Out;
  request[1].NumFrameMin = request[1].NumFrameSuggested = 1;
  request[1].Type = MFX_MEMTYPE_FROM_VPPOUT | memory | MFX_MEMTYPE_EXTERNAL_FRAME;
  return MFX_ERR_NONE;
}

// Opens the scaler for the two crop sizes, which stay fixed until SwVppClose. It can be used
// without an open encoder.
mfxStatus SwVppInit(mfxSession session, mfxVideoParam* par) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!par) return MFX_ERR_NULL_PTR;
  if (s->vppOpen) return MFX_ERR_UNDEFINED_BEHAVIOR;
  const mfxStatus status = CheckVppParams(s, par);
  if (status != MFX_ERR_NONE) return status;
  s->vpp = *par;
  s->vpp.NumExtParam = 0;
  s->vpp.ExtParam = nullptr;
  const AVPixelFormat format = PixelFormat(par->vpp.In.FourCC);
  s->scale = sws_getContext(CropW(par->vpp.In), CropH(par->vpp.In), format, CropW(par->vpp.Out),
                            CropH(par->vpp.Out), format, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!s->scale) return MFX_ERR_MEMORY_ALLOC;
  s->vppOpen = true;
  return MFX_ERR_NONE;
}

// Finishes the picture before it returns, so the sync point stands for work already done. An input
// and an output surface are needed for each picture.
mfxStatus SwVppRunFrameAsync(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData*,
                             mfxSyncPoint* syncp) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!s->vppOpen) return MFX_ERR_NOT_INITIALIZED;
  if (!syncp) return MFX_ERR_NULL_PTR;
  *syncp = nullptr;
  if (!in) return MFX_ERR_MORE_DATA;  // nothing is kept between frames
  if (!out) return MFX_ERR_NULL_PTR;
  if (TakeFault(ZQSIM_MFX_VPP_BUSY)) return MFX_WRN_DEVICE_BUSY;
  const mfxFrameInfo& i = s->vpp.vpp.In;
  const mfxFrameInfo& o = s->vpp.vpp.Out;
  // Mapping can redirect out to a private copy, so the caller's surface is remembered for the
  // fields written at the end.
  mfxFrameSurface1* const callerOut = out;
  MappedSurface mappedIn(s, in), mappedOut(s, out);
  if (s->vpp.IOPattern == kVppVideo) {
    mfxStatus status = mappedIn.Map(&in);
    // If this second lock fails, the destructor of mappedIn still unlocks the input.
    if (status == MFX_ERR_NONE) status = mappedOut.Map(&out);
    if (status != MFX_ERR_NONE) return status;
  }
  Planes src, dst;
  mfxStatus status = SurfacePlanes(in, i.FourCC, CropW(i), CropH(i), src);
  if (status == MFX_ERR_NONE) status = SurfacePlanes(out, o.FourCC, CropW(o), CropH(o), dst);
  if (status != MFX_ERR_NONE) return status;
  if (CropW(i) == CropW(o) && CropH(i) == CropH(o)) {
    // One size in and out is a copy of every plane (libswscale's own copy
    // of that case leaves the chroma of two-plane layouts unwritten).
    CopyPlanes(i.FourCC, src, dst, CropW(i), CropH(i));
  } else {
    // Our planes are in libswscale's order (Y, U, V for YV12 as well).
    sws_scale(s->scale, src.data, src.stride, 0, CropH(i), dst.data, dst.stride);
  }
  // Written to the caller's surface, because values put into a mapped copy would vanish with it.
  // This carries the capture time on to the encoder when that surface is encoded next.
  callerOut->Data.TimeStamp = in->Data.TimeStamp;
  callerOut->Data.FrameOrder = in->Data.FrameOrder;
  *syncp = NewSync(s);
  return MFX_ERR_NONE;
}

// Leaves the encoder and the pending sync points alone, so results already produced can still be
// synchronised.
mfxStatus SwVppClose(mfxSession session) {
  Session* s = S(session);
  if (!s) return MFX_ERR_INVALID_HANDLE;
  if (!s->vppOpen) return MFX_ERR_NOT_INITIALIZED;
  if (s->scale) sws_freeContext(s->scale);
  s->scale = nullptr;
  s->vppOpen = false;
  return MFX_ERR_NONE;
}

mfxStatus SwUserLoad(mfxSession session, const mfxPluginUID* uid, mfxU32) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  if (!uid) return MFX_ERR_NULL_PTR;
  return MFX_ERR_NOT_FOUND;  // no codec plug-ins in the software implementation
}

mfxStatus SwUserUnLoad(mfxSession session, const mfxPluginUID* uid) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  if (!uid) return MFX_ERR_NULL_PTR;
  return MFX_ERR_NOT_FOUND;
}

// The entries are matched by position and must follow the field order of ZqMfxBackend. Several
// share one signature, such as the Init and GetVideoParam calls, so the compiler would not notice
// a swap.
const ZqMfxBackend kBackend = {
    SwInit,           SwClose,          SwQueryIMPL,          SwQueryVersion,        SwSetHandle,
    SwSetFrameAllocator, SwSyncOperation, SwEncodeQueryIOSurf, SwEncodeInit,         SwEncodeGetVideoParam,
    SwEncodeFrameAsync, SwEncodeClose,  SwVppQueryIOSurf,     SwVppInit,             SwVppRunFrameAsync,
    SwVppClose,       SwUserLoad,       SwUserUnLoad,
};

}  // namespace

// The dispatcher looks this name up with dlsym, so it needs C linkage and default visibility. The
// table is constant and stays valid while the library is loaded.
extern "C" __attribute__((visibility("default"))) const ZqMfxBackend* ZqMfxSoftwareBackend(void) { return &kBackend; }

extern "C" __attribute__((visibility("default"))) void ZqMfxSoftwareSetFault(int fault, int count) {
  // Numbers outside 1 to 7 are ignored, which keeps the index inside the array. A new count
  // replaces the old one, and zero or less disarms the fault.
  if (fault > 0 && fault < 8) g_faults[fault].store(count > 0 ? count : 0);
}
