// The MFX layer as the pipeline meets it: which implementation a session
// reaches, and the status codes the software implementation answers bad
// calls with (never a crash).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <algorithm>
#include <string.h>

#include <mfx/mfxvideo.h>
#include <mfx/mfxplugin.h>

#include "MfxEncoder.h"
#include "encoder_test_util.h"
#include "zqsim/mediasdk.h"

using namespace enctest;

namespace {

// Calls the Media SDK entry points directly and checks the status each call returns. Tests on the
// fixture start from an open software session, valid encoder parameters, one grey NV12 frame and
// an output buffer, then spoil one field or a copy to provoke a particular answer. Calls build on
// each other in a fixed order: session, frame allocator where video memory is used, Init of the
// encoder or pre-processor, frame submission, then SyncOperation before the output is read. Tests
// without the fixture cover which implementation a session gets and which libraries are linked.
mfxVersion V10() {
  mfxVersion v;
  v.Major = 1;
  v.Minor = 0;
  return v;
}

TEST(MfxDispatcher, NoHardwareHereSoTheProbeAnswersZeroAndSessionsRunInSoftware) {
  EXPECT_EQ(0, IsSupportH264HD());
  mfxVersion v = V10();
  mfxSession s = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, MFXInit(MFX_IMPL_HARDWARE_ANY, &v, &s));
  mfxIMPL impl = 0;
  ASSERT_EQ(MFX_ERR_NONE, MFXQueryIMPL(s, &impl));
  // The implementation value can also carry flags for the acceleration interface, so only its base
  // type is compared.
  EXPECT_EQ(MFX_IMPL_SOFTWARE, MFX_IMPL_BASETYPE(impl));
  mfxVersion reported{};
  ASSERT_EQ(MFX_ERR_NONE, MFXQueryVersion(s, &reported));
  EXPECT_EQ(1, reported.Major);
  EXPECT_EQ(MFX_ERR_NONE, MFXClose(s));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, MFXClose(s)) << "a closed session is refused, not followed";
  EXPECT_EQ(MFX_ERR_NULL_PTR, MFXInit(MFX_IMPL_SOFTWARE, &v, nullptr));
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, MFXInit(MFX_IMPL_RUNTIME, &v, &s));
}

TEST(MfxDispatcher, ProbeAsksForAnyAdapterThenTheDefaultOne) {
  // The request log is shared by the whole process, so calls made by earlier tests would otherwise
  // be counted here.
  ZqSimMfxResetLog();
  EXPECT_EQ(0, IsSupportH264HD());
  // This has to be an ASSERT, because the next two lines read entries 0 and 1 of the log.
  ASSERT_EQ(2, ZqSimMfxInitCount());
  EXPECT_EQ(MFX_IMPL_HARDWARE_ANY, ZqSimMfxInitRequest(0));
  EXPECT_EQ(MFX_IMPL_HARDWARE, ZqSimMfxInitRequest(1));
}

class MfxSoftware : public ::testing::Test {
 protected:
  void SetUp() override {
    mfxVersion v = V10();
    ASSERT_EQ(MFX_ERR_NONE, MFXInit(MFX_IMPL_SOFTWARE, &v, &session));
    // Zeroing first leaves reserved fields and every option not set below at 0, which the SDK
    // reads as unspecified.
    memset(&par, 0, sizeof(par));
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    par.mfx.CodecId = MFX_CODEC_AVC;
    par.mfx.TargetUsage = 7;
    par.mfx.RateControlMethod = MFX_RATECONTROL_CBR;
    par.mfx.TargetKbps = 300;
    mfxFrameInfo& fi = par.mfx.FrameInfo;
    fi.FourCC = MFX_FOURCC_NV12;
    fi.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    fi.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    fi.Width = 176;
    fi.Height = 144;
    fi.CropW = 176;
    fi.CropH = 144;
    fi.FrameRateExtN = 30;
    fi.FrameRateExtD = 1;
    // NV12 takes 12 bits a pixel: 176 x 144 = 25344 luma bytes plus 12672 interleaved chroma
    // bytes, 38016 in total. The value 128 gives a uniform mid grey.
    frame.assign(176 * 144 * 3 / 2, 128);
    memset(&surface, 0, sizeof(surface));
    surface.Info = fi;
    surface.Data.Y = frame.data();
    // Chroma follows directly after the 25344 luma bytes, and both planes share the pitch of 176.
    surface.Data.UV = frame.data() + 176 * 144;
    surface.Data.Pitch = 176;
    // Four bytes a pixel, 101376 in all, is far more than the raw frame, so a buffer-size refusal
    // can only come from a test that shrinks MaxLength. The resize must precede taking data(),
    // since it may move the storage.
    buffer.resize(176 * 144 * 4);
    memset(&bs, 0, sizeof(bs));
    bs.Data = buffer.data();
    bs.MaxLength = static_cast<mfxU32>(buffer.size());
  }
  // Some tests leave the encoder or the pre-processor initialised, so closing the session is the
  // only cleanup they get.
  void TearDown() override { MFXClose(session); }

  mfxSession session = nullptr;
  mfxVideoParam par;
  // The surface and the bitstream hold raw pointers into these vectors, so neither may be resized
  // once SetUp has run.
  std::vector<uint8_t> frame, buffer;
  mfxFrameSurface1 surface;
  mfxBitstream bs;
};

TEST_F(MfxSoftware, CallsBeforeInitAndBadArgumentsGetTheStatusNotACrash) {
  mfxSyncPoint sp = nullptr;
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &surface, &bs, &sp));
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, MFXVideoENCODE_Close(session));
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, MFXVideoVPP_Close(session));
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, MFXVideoENCODE_GetVideoParam(session, &par));
  // The address of the parameter block is a non-null pointer that MFXInit never issued, so the
  // session check itself has to reject it.
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, MFXVideoENCODE_Init(reinterpret_cast<mfxSession>(&par), &par));
  EXPECT_EQ(MFX_ERR_NULL_PTR, MFXVideoENCODE_Init(session, nullptr));
  EXPECT_EQ(MFX_ERR_NULL_PTR, MFXVideoCORE_SyncOperation(session, nullptr, 0));
  // A plugin UID is 16 bytes, and the literal supplies exactly 16 characters before its
  // terminator.
  EXPECT_EQ(MFX_ERR_NOT_FOUND, MFXVideoUSER_Load(session, reinterpret_cast<const mfxPluginUID*>("0123456789abcdef"), 1));
}

TEST_F(MfxSoftware, InitRefusesWhatTheHardwareRefuses) {
  // Each row breaks one field of the valid parameters, so the status can be traced to that field:
  // 170 is not a multiple of 16, and a crop 192 wide does not fit a frame 176 wide. The lambdas
  // capture nothing, which lets them convert to plain function pointers.
  const struct {
    const char* what;
    void (*change)(mfxVideoParam&);
    mfxStatus status;
  } cases[] = {
      {"width not a multiple of 16", [](mfxVideoParam& p) { p.mfx.FrameInfo.Width = 170; }, MFX_ERR_INVALID_VIDEO_PARAM},
      {"crop outside the frame", [](mfxVideoParam& p) { p.mfx.FrameInfo.CropW = 192; }, MFX_ERR_INVALID_VIDEO_PARAM},
      {"no frame rate", [](mfxVideoParam& p) { p.mfx.FrameInfo.FrameRateExtN = 0; }, MFX_ERR_INVALID_VIDEO_PARAM},
      {"another codec", [](mfxVideoParam& p) { p.mfx.CodecId = MFX_CODEC_HEVC; }, MFX_ERR_UNSUPPORTED},
      {"video memory", [](mfxVideoParam& p) { p.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY; }, MFX_ERR_UNSUPPORTED},
      {"no bit rate", [](mfxVideoParam& p) { p.mfx.TargetKbps = 0; }, MFX_ERR_INVALID_VIDEO_PARAM},
      {"unknown layout", [](mfxVideoParam& p) { p.mfx.FrameInfo.FourCC = MFX_FOURCC_P010; }, MFX_ERR_UNSUPPORTED},
  };
  for (const auto& c : cases) {
    // Working on a fresh copy keeps one row's damage out of the next row and out of the final,
    // valid Init.
    mfxVideoParam p = par;
    c.change(p);
    EXPECT_EQ(c.status, MFXVideoENCODE_Init(session, &p)) << c.what;
  }
  // The same session is used after seven refusals, so success here also shows that a refused Init
  // leaves nothing initialised behind.
  EXPECT_EQ(MFX_ERR_NONE, MFXVideoENCODE_Init(session, &par));
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, MFXVideoENCODE_Init(session, &par)) << "twice";
}

TEST_F(MfxSoftware, SurfacesTooSmallOrWithoutPlanesAreRefused) {
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoENCODE_Init(session, &par));
  mfxSyncPoint sp = nullptr;
  // These copies are shallow: they still point at the fixture's planes, and only the altered field
  // differs from a surface that would be accepted.
  mfxFrameSurface1 small = surface;
  small.Info.Width = 160;
  EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &small, &bs, &sp));
  mfxFrameSurface1 noChroma = surface;
  noChroma.Data.UV = nullptr;
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &noChroma, &bs, &sp));
  mfxFrameSurface1 narrow = surface;
  // A row holds 176 bytes, so with a pitch of 100 consecutive rows would overlap.
  narrow.Data.Pitch = 100;
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &narrow, &bs, &sp));
  mfxBitstream tiny = bs;
  tiny.MaxLength = 100;
  EXPECT_EQ(MFX_ERR_NOT_ENOUGH_BUFFER, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &surface, &tiny, &sp));
  // The pointer was null before the four refused calls, so this shows that none of them handed out
  // a sync point.
  EXPECT_EQ(nullptr, sp);
  // Nothing was taken: the encoder has nothing to drain.
  EXPECT_EQ(MFX_ERR_MORE_DATA, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, nullptr, &bs, &sp));
}

TEST_F(MfxSoftware, EncodesWithSyncPointsKeyFlagsAndDrains) {
  par.AsyncDepth = 1;  // one frame in, its access unit out
  // With six frames and a group of 4, frames 0 and 4 are expected as IDR pictures and the others
  // as P reference frames.
  par.mfx.GopPicSize = 4;
  par.mfx.CodecLevel = MFX_LEVEL_AVC_31;
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoENCODE_Init(session, &par));
  std::vector<uint8_t> stream;
  for (int i = 0; i < 6; ++i) {
    mfxSyncPoint sp = nullptr;
    // The encoder appends after the data already present. Resetting the length puts each access
    // unit at the start of the buffer, where the start code checks and the copy into the stream
    // look for it.
    bs.DataLength = 0;
    ASSERT_EQ(MFX_ERR_NONE, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &surface, &bs, &sp)) << i;
    ASSERT_NE(nullptr, sp);
    EXPECT_EQ(MFX_ERR_NONE, MFXVideoCORE_SyncOperation(session, sp, 1000));
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, MFXVideoCORE_SyncOperation(session, sp, 1000)) << "synchronised once";
    const bool key = i % 4 == 0;
    EXPECT_EQ(key ? (MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR) : (MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF),
              bs.FrameType)
        << i;
    // The OR is zero only if all three bytes are, so together with the next check this requires
    // the bytes 0, 0, 0, 1.
    EXPECT_EQ(0, bs.Data[0] | bs.Data[1] | bs.Data[2]);
    EXPECT_EQ(1, bs.Data[3]) << "4-byte start code";
    stream.insert(stream.end(), bs.Data, bs.Data + bs.DataLength);
  }
  mfxSyncPoint sp = nullptr;
  // A null surface asks for delayed output. Each of the six frames already came out in its own
  // call, so there is nothing left.
  EXPECT_EQ(MFX_ERR_MORE_DATA, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, nullptr, &bs, &sp));
  EXPECT_EQ(MFX_ERR_NONE, MFXVideoENCODE_Close(session));
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/out.h264", stream);
  EXPECT_EQ("", DecodeErrors(dir + "/out.h264"));
  // A 176x144 picture is only 99 macroblocks, far below what level 3.1 allows, so this value has
  // to come from the requested level and not from the picture size.
  EXPECT_EQ("31", StreamValue(dir + "/out.h264", "level"));
}

TEST_F(MfxSoftware, ParameterSetBuffersTooSmallAreRefusedWithoutWriting) {
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoENCODE_Init(session, &par));
  // Four bytes cannot hold even a start code and the NAL unit header. The 0xAA filling makes a
  // partial write visible in the check at the end.
  mfxU8 sps[4] = {0xAA, 0xAA, 0xAA, 0xAA}, pps[128];
  mfxExtCodingOptionSPSPPS sets{};
  sets.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
  sets.Header.BufferSz = sizeof(sets);
  sets.SPSBuffer = sps;
  sets.SPSBufSize = sizeof(sps);
  sets.PPSBuffer = pps;
  sets.PPSBufSize = sizeof(pps);
  mfxExtBuffer* ext[1] = {&sets.Header};
  mfxVideoParam out{};
  // The block is chained in by pointer, so both the array and the structure must outlive the call.
  out.ExtParam = ext;
  out.NumExtParam = 1;
  EXPECT_EQ(MFX_ERR_NOT_ENOUGH_BUFFER, MFXVideoENCODE_GetVideoParam(session, &out));
  EXPECT_EQ(0xAA, sps[0]);
}

// The pre-processor's output crop must lie inside its output frame, as on
// the hardware: the crop of a bigger input is refused.
TEST_F(MfxSoftware, PreProcessorRefusesAnOutputCropOutsideItsFrame) {
  mfxVideoParam vpp{};
  vpp.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  vpp.vpp.In = par.mfx.FrameInfo;
  vpp.vpp.In.Width = 1280;
  vpp.vpp.In.Height = 720;
  vpp.vpp.In.CropW = 1280;
  vpp.vpp.In.CropH = 720;
  // This copies the 1280x720 crop as well. Only the frame size is reduced below, which leaves a
  // crop that sticks out of the 640x368 frame.
  vpp.vpp.Out = vpp.vpp.In;
  vpp.vpp.Out.Width = 640;
  vpp.vpp.Out.Height = 368;
  EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, MFXVideoVPP_Init(session, &vpp));
  vpp.vpp.Out.CropW = 640;
  // 360 is not a multiple of 16, so the frame is 368 high (23 x 16) and the crop marks the 360
  // rows that hold the picture.
  vpp.vpp.Out.CropH = 360;
  EXPECT_EQ(MFX_ERR_NONE, MFXVideoVPP_Init(session, &vpp));
  mfxSyncPoint sp = nullptr;
  // A null input is a drain request, and nothing has been submitted so far.
  EXPECT_EQ(MFX_ERR_MORE_DATA, MFXVideoVPP_RunFrameVPPAsync(session, nullptr, &surface, nullptr, &sp));
  EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, MFXVideoVPP_RunFrameVPPAsync(session, &surface, &surface, nullptr, &sp))
      << "an input surface smaller than the input frame";
}

// A frame allocator of the test's own over plain memory: NV12 frames of
// the fixture's size, named by their index + 1, with every lock counted.
class CountingAllocator : public mfxFrameAllocator {
 public:
  explicit CountingAllocator(int frames) : frames_(frames, std::vector<mfxU8>(176 * 144 * 3 / 2, 0)) {
    // The cast limits the clearing to the base part. The frames are already constructed at this
    // point, and zeroing the whole object would destroy the vector. Callbacks not assigned below
    // stay null.
    memset(static_cast<mfxFrameAllocator*>(this), 0, sizeof(mfxFrameAllocator));
    // The SDK passes this pointer back as the first argument of each callback, which is how the
    // captureless lambdas reach the object. A copied allocator would still point to the original.
    pthis = this;
    Lock = [](mfxHDL p, mfxMemId mid, mfxFrameData* d) -> mfxStatus {
      auto* self = static_cast<CountingAllocator*>(p);
      // Undoes the + 1 of Mid. A null identifier wraps round to the largest size_t value and so
      // fails the range check below.
      const size_t i = reinterpret_cast<size_t>(mid) - 1;
      if (!d || i >= self->frames_.size() || self->failLocks > 0) {
        // An armed failure is used up by the refused call, so the next lock with a valid
        // identifier works again. Refused calls are not added to the lock count.
        if (self->failLocks > 0) --self->failLocks;
        return MFX_ERR_LOCK_MEMORY;
      }
      ++self->locks;
      d->Y = self->frames_[i].data();
      d->UV = d->Y + 176 * 144;
      d->Pitch = 176;
      return MFX_ERR_NONE;
    };
    Unlock = [](mfxHDL p, mfxMemId, mfxFrameData* d) -> mfxStatus {
      ++static_cast<CountingAllocator*>(p)->unlocks;
      // Clearing the pointers means that planes kept past the unlock can no longer be reached
      // through this structure.
      if (d) d->Y = d->UV = nullptr;
      return MFX_ERR_NONE;
    };
  }
  std::vector<mfxU8>& Frame(int i) { return frames_[static_cast<size_t>(i)]; }
  // Adding 1 keeps frame 0 distinct from a null identifier, which stands for no identifier at all.
  static mfxMemId Mid(int i) { return reinterpret_cast<mfxMemId>(static_cast<size_t>(i) + 1); }
  int locks = 0, unlocks = 0, failLocks = 0;

 private:
  std::vector<std::vector<mfxU8>> frames_;
};

TEST_F(MfxSoftware, VideoMemoryIsReadAndWrittenThroughTheRegisteredAllocator) {
  par.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY;
  mfxFrameAllocRequest request{};
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, MFXVideoENCODE_QueryIOSurf(session, &par, &request)) << "no allocator yet";
  CountingAllocator allocator(3);
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoCORE_SetFrameAllocator(session, &allocator));
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoENCODE_QueryIOSurf(session, &par, &request));
  EXPECT_EQ(MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_EXTERNAL_FRAME,
            request.Type);
  mfxVideoParam vpp{};
  vpp.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
  vpp.vpp.In = vpp.vpp.Out = par.mfx.FrameInfo;
  // The pre-processor fills two requests: element 0 for its input surfaces, element 1 for its
  // output.
  mfxFrameAllocRequest vppRequest[2] = {};
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoVPP_QueryIOSurf(session, &vpp, vppRequest));
  EXPECT_EQ(MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_EXTERNAL_FRAME,
            vppRequest[0].Type);
  EXPECT_EQ(MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET | MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_EXTERNAL_FRAME,
            vppRequest[1].Type);

  // The pre-processor reads its input and writes its output by identifier.
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoVPP_Init(session, &vpp));
  // Luma and chroma get the same value, so a same-size pass must give 77 in both the first luma
  // byte and the last chroma byte of the output.
  std::fill(allocator.Frame(0).begin(), allocator.Frame(0).end(), 77);
  mfxFrameSurface1 in{}, out{};
  in.Info = out.Info = par.mfx.FrameInfo;
  in.Data.MemId = CountingAllocator::Mid(0);
  out.Data.MemId = CountingAllocator::Mid(1);
  mfxSyncPoint sp = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoVPP_RunFrameVPPAsync(session, &in, &out, nullptr, &sp));
  EXPECT_EQ(77, allocator.Frame(1)[0]);
  EXPECT_EQ(77, allocator.Frame(1).back());
  EXPECT_EQ(nullptr, out.Data.Y) << "the caller's surface stays one of identifiers";
  // One lock for the input surface and one for the output.
  EXPECT_EQ(2, allocator.locks);
  EXPECT_EQ(2, allocator.unlocks);

  par.AsyncDepth = 1;  // one frame in, its access unit out
  ASSERT_EQ(MFX_ERR_NONE, MFXVideoENCODE_Init(session, &par));
  mfxFrameSurface1 video{};
  video.Info = par.mfx.FrameInfo;
  video.Data.MemId = CountingAllocator::Mid(1);
  // Arms a single failure, which the next call consumes. The same surface is accepted further
  // down, so the failed lock has not spoilt the encoder.
  allocator.failLocks = 1;
  EXPECT_EQ(MFX_ERR_LOCK_MEMORY, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &video, &bs, &sp));
  mfxFrameSurface1 nothing{};
  nothing.Info = par.mfx.FrameInfo;
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &nothing, &bs, &sp))
      << "neither planes nor an identifier";
  mfxFrameSurface1 unknown = video;
  // Mid(9) decodes to index 9, and the allocator has only three frames.
  unknown.Data.MemId = CountingAllocator::Mid(9);
  EXPECT_EQ(MFX_ERR_LOCK_MEMORY, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &unknown, &bs, &sp));
  // The count already includes the two locks of the pre-processor, so the encoder's share is
  // measured as a difference.
  const int locksBefore = allocator.locks;
  EXPECT_EQ(MFX_ERR_NONE, MFXVideoENCODE_EncodeFrameAsync(session, nullptr, &video, &bs, &sp));
  EXPECT_NE(nullptr, sp);
  EXPECT_EQ(locksBefore + 1, allocator.locks);
  EXPECT_EQ(allocator.locks, allocator.unlocks) << "every lock is undone in the same call";
  EXPECT_EQ(MFX_ERR_NONE, MFXVideoCORE_SyncOperation(session, sp, 1000));
  EXPECT_GT(bs.DataLength, 0u);
}

}  // namespace

namespace {

// dladdr returns 0 for an address outside any loaded object. That case, like a missing file name,
// gives an empty string, which then fails the name checks of the caller.
std::string LibraryOf(const void* symbol) {
  Dl_info info{};
  return dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
}

// x264 is loaded at run time by the dispatcher, with the software
// implementation: neither the core library nor the dispatcher names it.
TEST(MfxDispatcher, CoreLibraryAndDispatcherDoNotLinkTheEncoderUnderneath) {
  const std::string core = LibraryOf(reinterpret_cast<const void*>(&IsSupportH264HD));
  const std::string dispatcher = LibraryOf(reinterpret_cast<const void*>(&MFXInit));
  // Confirms that the two addresses resolved to the intended libraries, since the checks below
  // would mean nothing for any other file.
  ASSERT_NE(std::string::npos, core.find("libzenquillcore.so"));
  ASSERT_NE(std::string::npos, dispatcher.find("libzqmfx.so"));
  for (const std::string& lib : {core, dispatcher}) {
    const CommandResult r = enctest::Run("readelf -d '" + lib + "'");
    ASSERT_EQ(0, r.status) << r.err;
    // Finding at least one NEEDED entry shows that readelf really listed the dependencies, without
    // which the two absence checks would pass on empty output. The list holds direct dependencies
    // only.
    EXPECT_NE(std::string::npos, r.out.find("NEEDED")) << lib;
    EXPECT_EQ(std::string::npos, r.out.find("x264")) << lib;
    EXPECT_EQ(std::string::npos, r.out.find("swscale")) << lib;
  }
}

}  // namespace
