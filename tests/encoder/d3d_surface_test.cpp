// The encoder's video-memory path on the Direct3D 9 stand-in: the frame
// allocator over the DXVA2 video services, and whole encodes of A8R8G8B8
// surfaces that the device copies into the encoder's own.
#include <gtest/gtest.h>
#include <string.h>

#include "d3d_allocator.h"
#include "encoder_test_util.h"
#include "sysmem_allocator.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"
#include "zqsim/d3d9.h"
#include "zqsim/debuglog.h"

using namespace enctest;

namespace {

// Writes a picture whose rows are given bottom-up into an A8R8G8B8
// surface, top row first.
void Fill(IDirect3DSurface9* s, const std::vector<uint8_t>& bottomUp, int w, int h) {
  D3DLOCKED_RECT lr;
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(S_OK, s->LockRect(&lr, nullptr, 0));
  // Surface row y takes picture row h - 1 - y: for a height of 240, row 0 comes from row 239. The
  // target steps by the locked pitch, the source by the packed w * 4.
  for (int y = 0; y < h; ++y)
    memcpy(static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch, &bottomUp[(size_t)(h - 1 - y) * w * 4],
           (size_t)w * 4);
  ASSERT_EQ(S_OK, s->UnlockRect());
}

// A windowless device with its device manager, and the count of stand-in
// objects before either existed: everything a test makes must be gone again
// when it ends.
class D3DDevice : public ::testing::Test {
 protected:
  // Builds the device, then a manager that already has it, since no handle can be opened on a
  // manager without a device. The object count is read before either is made.
  void SetUp() override {
    zqsim::D3D9ResetFaults();
    live_ = zqsim::D3D9LiveObjects();
    IDirect3D9Ex* d3d = nullptr;
    ASSERT_EQ(S_OK, Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d));
    D3DPRESENT_PARAMETERS pp{};
    // There is no window to take a size from, so the back buffer is given one. The tests here
    // never present it.
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.Flags = 0x11;
    ASSERT_EQ(S_OK, d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, nullptr,
                                        &device_));
    d3d->Release();
    // The token can stay local: this is the only ResetDevice, and the manager keeps the same
    // device for the whole test.
    UINT token = 0;
    ASSERT_EQ(S_OK, DXVA2CreateDirect3DDeviceManager9(&token, &manager_));
    ASSERT_EQ(S_OK, manager_->ResetDevice(device_, token));
  }
  // Both pointers are checked because this also runs after a SetUp that stopped halfway. The count
  // is compared last, once the test's locals and the fixture's own references are gone.
  void TearDown() override {
    if (manager_) manager_->Release();
    if (device_) device_->Release();
    zqsim::D3D9ResetFaults();
    EXPECT_EQ(live_, zqsim::D3D9LiveObjects()) << "stand-in objects left behind";
  }

  // An A8R8G8B8 surface of the device holding a picture whose rows are
  // given bottom-up (as the RGB test pictures are), so that it stands
  // upright in the surface.
  IDirect3DSurface9* Surface(const std::vector<uint8_t>& bottomUp, int w, int h) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(S_OK, device_->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr));
    // EXPECT does not stop the function, so a failed creation has to be caught here before Fill
    // uses the pointer. Callers check for null in their turn and release the surface themselves.
    if (!s) return nullptr;
    Fill(s, bottomUp, w, h);
    return s;
  }
  // Builds encoder parameters for RGB4 input from surfaces. Tests that keep the picture size pass
  // 0 for both output sizes; others pass the size they want scaled to.
  EncoderInputParams VideoParams(int w, int h, int outW, int outH, int kbps) {
    _H264_ENCODER_PARAM p{};
    p.width = w;
    p.height = h;
    p.frameDuration = 333333;
    p.bitrate = kbps;
    p.targetUsage = 4;
    p.gopSize = 30;
    p.gopRefDistance = 1;
    p.outputWidth = outW;
    p.outputHeight = outH;
    EncoderInputParams params;
    EXPECT_EQ(1, FillEncoderInputParams(&p, kRGB4, 1, 0, &params));
    // FillEncoderInputParams is given no manager, so it is added afterwards. It belongs to the
    // fixture, which means an encoder using it must be closed before TearDown.
    params.deviceManager = manager_;
    return params;
  }

  int live_ = 0;
  IDirect3DDevice9Ex* device_ = nullptr;
  IDirect3DDeviceManager9* manager_ = nullptr;
};

// The request type for encoder input: decoder targets in video memory. The allocator tests expect
// these to come from the decoder service and not to be render targets.
const mfxU16 kEncodeVideo = MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_FROM_ENCODE |
                            MFX_MEMTYPE_EXTERNAL_FRAME;
// The counterpart for input of the pre-processor: these come from the processor service and are
// render targets.
const mfxU16 kVppInVideo = MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET | MFX_MEMTYPE_FROM_VPPIN |
                           MFX_MEMTYPE_EXTERNAL_FRAME;

using D3DAllocator = D3DDevice;

// Checks the status code of each way a request can be wrong, and the surfaces behind each one that
// succeeds.
TEST_F(D3DAllocator, InitAndRequestCodes) {
  D3DFrameAllocator allocator;
  // Parameters of a different allocator type: Init has to tell them from its own and answer as it
  // does for null.
  SysMemAllocatorParams other;
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, allocator.Init(nullptr));
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, allocator.Init(&other));
  D3DAllocatorParams params;
  params.pManager = manager_;
  ASSERT_EQ(MFX_ERR_NONE, allocator.Init(&params));
  EXPECT_EQ(manager_, allocator.GetDeviceManager());

  // Each of the failing rows spoils one part of a request, so its code can be put down to that
  // part: the memory bits, the source bits, the count or the layout.
  const struct {
    const char* what;
    mfxU32 fourcc;
    mfxU16 count, type;
    mfxStatus expected;
  } cases[] = {
      {"no video bits", MFX_FOURCC_NV12, 2, MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY, MFX_ERR_UNSUPPORTED},
      {"no source bits", MFX_FOURCC_NV12, 2, MFX_MEMTYPE_DXVA2_DECODER_TARGET, MFX_ERR_UNSUPPORTED},
      {"no frames", MFX_FOURCC_NV12, 0, kEncodeVideo, MFX_ERR_MEMORY_ALLOC},
      {"a layout without Direct3D format", MFX_FOURCC_P010, 2, kEncodeVideo, MFX_ERR_UNSUPPORTED},
      {"decoder targets", MFX_FOURCC_NV12, 3, kEncodeVideo, MFX_ERR_NONE},
      {"processor targets", MFX_FOURCC_RGB4, 2, kVppInVideo, MFX_ERR_NONE},
  };
  for (const auto& c : cases) {
    mfxFrameAllocRequest r = Request(c.fourcc, 64, 48, c.count, c.type);
    mfxFrameAllocResponse response{};
    EXPECT_EQ(c.expected, allocator.Alloc(&r, &response)) << c.what;
    // A refused request leaves nothing to inspect or free.
    if (c.expected != MFX_ERR_NONE) continue;
    ASSERT_EQ(c.count, response.NumFrameActual) << c.what;
    for (int i = 0; i < response.NumFrameActual; ++i) {
      // The memory ids are the surface pointers themselves, so the test can ask Direct3D about
      // them directly.
      IDirect3DSurface9* s = static_cast<IDirect3DSurface9*>(response.mids[i]);
      D3DSURFACE_DESC desc;
      ASSERT_EQ(S_OK, s->GetDesc(&desc));
      EXPECT_EQ(ConvertMfxFourccToD3dFormat(c.fourcc), desc.Format) << c.what;
      EXPECT_EQ(64u, desc.Width);
      EXPECT_EQ(48u, desc.Height);
      EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
      // Processor targets are render targets, decoder targets are not.
      EXPECT_EQ(c.type == kVppInVideo, (desc.Usage & D3DUSAGE_RENDERTARGET) != 0) << c.what;
    }
    EXPECT_EQ(MFX_ERR_NONE, allocator.Free(&response)) << c.what;
    // The response is passed again unchanged; the allocator must know that it no longer holds
    // these frames, as releasing the surfaces twice would break their reference counts.
    EXPECT_EQ(MFX_ERR_INVALID_HANDLE, allocator.Free(&response)) << c.what << ": a second free";
  }
  EXPECT_EQ(MFX_ERR_NULL_PTR, allocator.CheckRequest(nullptr));
  mfxFrameAllocRequest processor = Request(MFX_FOURCC_NV12, 64, 48, 1, kVppInVideo);
  EXPECT_EQ(MFX_ERR_NONE, allocator.CheckRequest(&processor));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, allocator.Free(nullptr));
  EXPECT_EQ(MFX_ERR_NULL_PTR, allocator.ReleaseFrames(nullptr));
  EXPECT_EQ(MFX_ERR_NONE, allocator.Close());
}

TEST_F(D3DAllocator, SurfaceCreationWritesTheDebuggerLinesAndItsFailuresGiveMemoryAlloc) {
  D3DFrameAllocator allocator;
  D3DAllocatorParams params;
  params.pManager = manager_;
  ASSERT_EQ(MFX_ERR_NONE, allocator.Init(&params));
  mfxFrameAllocRequest r = Request(MFX_FOURCC_NV12, 64, 48, 2, kEncodeVideo);
  mfxFrameAllocResponse response{};
  // The two faults follow the order of the work in Alloc: first getting the service, then creating
  // surfaces from it. The service fault has to come before any Alloc has succeeded in getting one.
  zqsim::D3D9FailNext(zqsim::D3D9Call::GetVideoService, E_FAIL);
  EXPECT_EQ(MFX_ERR_MEMORY_ALLOC, allocator.Alloc(&r, &response));
  zqsim::D3D9FailNext(zqsim::D3D9Call::CreateVideoSurface, E_OUTOFMEMORY);
  EXPECT_EQ(MFX_ERR_MEMORY_ALLOC, allocator.Alloc(&r, &response));

  // Drops whatever the failed attempts wrote, so that the count below covers only the two
  // successful calls.
  zqsim::DebugLogClear();
  ASSERT_EQ(MFX_ERR_NONE, allocator.Alloc(&r, &response));
  mfxFrameAllocRequest p = Request(MFX_FOURCC_RGB4, 64, 48, 1, kVppInVideo);
  mfxFrameAllocResponse pr{};
  ASSERT_EQ(MFX_ERR_NONE, allocator.Alloc(&p, &pr));
  const std::vector<std::string> lines = zqsim::DebugLogLines();
  // Two lines for each Alloc, whatever the number of frames: the first call asks for two surfaces
  // and the second for one, yet both leave a pair.
  ASSERT_EQ(4u, lines.size());
  const std::string thread = "threadid = " + std::to_string(static_cast<int>(GetCurrentThreadId())) + ", ";
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string head = i < 2 ? "m_decoderService->CreateSurface --- " : "m_processorService->CreateSurface --- ";
    // Only the start of the line is compared, because the tick count after it changes from run to
    // run. A find result of 0 means that the line begins with this text.
    EXPECT_EQ(0u, lines[i].find(head + thread + "dwTickCount = ")) << lines[i];
    EXPECT_EQ('\n', lines[i].back());
  }
  // Close gives every surface, service and device handle back.
  EXPECT_EQ(MFX_ERR_NONE, allocator.Close());
  EXPECT_EQ(nullptr, allocator.GetDeviceManager());
}

// Init accepts parameters whose manager was never set; the lack of one shows only when Alloc needs
// a service.
TEST_F(D3DAllocator, WithoutADeviceManagerNoSurfaceIsMade) {
  D3DFrameAllocator allocator;
  D3DAllocatorParams params;
  ASSERT_EQ(MFX_ERR_NONE, allocator.Init(&params));
  mfxFrameAllocRequest r = Request(MFX_FOURCC_NV12, 64, 48, 2, kEncodeVideo);
  mfxFrameAllocResponse response{};
  EXPECT_EQ(MFX_ERR_MEMORY_ALLOC, allocator.Alloc(&r, &response));
}

// Compares the plane pointers that Lock hands out with addresses worked out from the surface's own
// lock, then writes to the far end of most layouts to show that the last byte can be reached.
TEST_F(D3DAllocator, LockedPlanesFollowTheLockedPitchForEachLayout) {
  const struct {
    const char* name;
    mfxU32 fourcc;
  } layouts[] = {{"NV12", MFX_FOURCC_NV12}, {"YV12", MFX_FOURCC_YV12}, {"YUY2", MFX_FOURCC_YUY2},
                 {"RGB4", MFX_FOURCC_RGB4}};
  D3DFrameAllocator allocator;
  D3DAllocatorParams params;
  params.pManager = manager_;
  ASSERT_EQ(MFX_ERR_NONE, allocator.Init(&params));
  const int w = 80, h = 48;
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    mfxFrameAllocRequest r = Request(l.fourcc, w, h, 1, kEncodeVideo);
    mfxFrameAllocResponse response{};
    ASSERT_EQ(MFX_ERR_NONE, allocator.Alloc(&r, &response));
    IDirect3DSurface9* s = static_cast<IDirect3DSurface9*>(response.mids[0]);
    // The surface's own pitch and memory, by a lock of its own.
    D3DLOCKED_RECT own;
    // Unlocked again at once, since a surface cannot be locked twice and the allocator is about to
    // lock it. The comparison relies on a later lock giving the same memory and pitch.
    ASSERT_EQ(S_OK, s->LockRect(&own, nullptr, 0));
    ASSERT_EQ(S_OK, s->UnlockRect());
    uint8_t* bits = static_cast<uint8_t*>(own.pBits);
    const size_t pitch = static_cast<size_t>(own.Pitch);

    mfxFrameData d{};
    ASSERT_EQ(MFX_ERR_NONE, allocator.Lock(response.mids[0], &d));
    // The pitch comes in two 16-bit halves: 320 is high 0 and low 320, while 70000 would be high 1
    // and low 4464.
    EXPECT_EQ(pitch, (size_t)d.PitchHigh << 16 | d.PitchLow);
    switch (l.fourcc) {
      case MFX_FOURCC_NV12:
        EXPECT_EQ(bits, d.Y);
        // Interleaved chroma starts after the 48 luma rows and has 24 rows of the same pitch. Its
        // last byte, written below, is at row 23, column 79.
        EXPECT_EQ(bits + h * pitch, d.UV);
        EXPECT_EQ(d.UV + 1, d.V);
        d.UV[(h / 2 - 1) * pitch + w - 1] = 7;  // the last chroma byte is inside the surface
        break;
      case MFX_FOURCC_YV12:
        EXPECT_EQ(bits, d.Y);
        // In YV12 the V plane comes before U. Each has h / 2 rows of pitch / 2 bytes, which makes
        // h * pitch / 4: with a pitch of 80 that is 24 * 40 = 960 bytes from V to U.
        EXPECT_EQ(bits + h * pitch, d.V);
        EXPECT_EQ(d.V + h * pitch / 4, d.U);
        d.U[(h / 2 - 1) * (pitch / 2) + w / 2 - 1] = 7;
        break;
      case MFX_FOURCC_YUY2:
        EXPECT_EQ(bits, d.Y);
        // Packed as Y, U, Y, V, so one chroma pair serves two pixels and its parts sit at bytes 1
        // and 3.
        EXPECT_EQ(bits + 1, d.U);
        EXPECT_EQ(bits + 3, d.V);
        break;
      default:
        EXPECT_EQ(bits, d.B);
        EXPECT_EQ(bits + 1, d.G);
        EXPECT_EQ(bits + 2, d.R);
        EXPECT_EQ(bits + 3, d.A);
        // The last byte of the picture: row 47, byte 4 * 80 - 1 = 319, the alpha of the last
        // pixel.
        d.B[(h - 1) * pitch + 4 * w - 1] = 7;
        break;
    }
    // The refused second lock must not disturb the first, which is undone with the original frame
    // data below.
    mfxFrameData again{};
    EXPECT_EQ(MFX_ERR_LOCK_MEMORY, allocator.Lock(response.mids[0], &again)) << "locked already";
    ASSERT_EQ(MFX_ERR_NONE, allocator.Unlock(response.mids[0], &d));
    // Unlock also wipes the pointers and the pitch in the caller's frame data, so they cannot be
    // used by mistake after the memory is given up.
    EXPECT_EQ(nullptr, d.Y);
    EXPECT_EQ(nullptr, d.U);
    EXPECT_EQ(nullptr, d.V);
    EXPECT_EQ(0, d.Pitch);
    EXPECT_EQ(MFX_ERR_LOCK_MEMORY, allocator.Unlock(response.mids[0], nullptr)) << "not locked";
    EXPECT_EQ(MFX_ERR_NONE, allocator.Free(&response));
  }
}

// Calls the allocator through its function pointers, where pthis has to lead back to the object,
// and checks the code for each missing argument.
TEST_F(D3DAllocator, LockUnlockAndHandleCodesThroughTheCTable) {
  D3DFrameAllocator allocator;
  D3DAllocatorParams params;
  params.pManager = manager_;
  ASSERT_EQ(MFX_ERR_NONE, allocator.Init(&params));
  mfxFrameAllocRequest r = Request(MFX_FOURCC_NV12, 64, 48, 2, kEncodeVideo);
  mfxFrameAllocResponse response{};
  // As the MFX library reaches a registered allocator.
  mfxFrameAllocator* table = &allocator;
  ASSERT_EQ(MFX_ERR_NONE, table->Alloc(table->pthis, &r, &response));
  mfxFrameData d{};
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, table->Lock(table->pthis, nullptr, &d));
  EXPECT_EQ(MFX_ERR_LOCK_MEMORY, table->Lock(table->pthis, response.mids[0], nullptr));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, table->Unlock(table->pthis, nullptr, &d));
  // The same call fails once and then works, so a failed LockRect must leave the allocator's
  // surface unlocked and usable.
  zqsim::D3D9FailNext(zqsim::D3D9Call::LockRect, D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(MFX_ERR_LOCK_MEMORY, table->Lock(table->pthis, response.mids[0], &d));
  EXPECT_EQ(MFX_ERR_NONE, table->Lock(table->pthis, response.mids[0], &d));
  EXPECT_EQ(MFX_ERR_NONE, table->Unlock(table->pthis, response.mids[0], &d));
  mfxHDL handle = nullptr;
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, table->GetHDL(table->pthis, response.mids[1], nullptr));
  EXPECT_EQ(MFX_ERR_NONE, table->GetHDL(table->pthis, response.mids[1], &handle));
  EXPECT_EQ(response.mids[1], handle) << "the handle is the surface itself";
  EXPECT_EQ(MFX_ERR_MEMORY_ALLOC, table->Lock(nullptr, response.mids[0], &d)) << "no object behind the table";
  EXPECT_EQ(MFX_ERR_NONE, table->Free(table->pthis, &response));
  // Surfaces still held when the allocator goes are released with it
  // (the fixture counts the stand-in's objects).
  mfxFrameAllocResponse kept{};
  // Left unfreed on purpose. The allocator is a local and is destroyed when the test body ends,
  // before TearDown counts the objects.
  ASSERT_EQ(MFX_ERR_NONE, allocator.Alloc(&r, &kept));
}

// ---- the encoder on surfaces ----

using EncoderOnSurfaces = D3DDevice;

// Encodes `frames` test pictures as surfaces through an open encoder; the
// reference gets each picture in 4:2:0 as the encoder can carry it.
void FeedSurfaces(CMfxEncoder& encoder, IDirect3DSurface9* s, int w, int h, int frames,
                  std::vector<uint8_t>* reference, int outW = 0, int outH = 0) {
  for (int i = 0; i < frames; ++i) {
    // The picture depends on i, so frames differ. The reference is taken from the BGRA version and
    // not from the first I420, so the loss of that first conversion is not held against the
    // encoder.
    const std::vector<uint8_t> bgra = I420ToBottomUpBGRA(MakeI420(w, h, i), w, h);
    // One surface serves every frame and is overwritten on each turn. The encoder must therefore
    // have taken its copy by the time EncodeSurface returns.
    Fill(s, bgra, w, h);
    std::vector<uint8_t> expected = BottomUpBGRAToI420(bgra, w, h);
    // An outW of 0 leaves the reference at the input size.
    if (outW) expected = ScaleI420(expected, w, h, outW, outH);
    reference->insert(reference->end(), expected.begin(), expected.end());
    ASSERT_EQ(1, encoder.EncodeSurface(s)) << i;
  }
}

// The full path at the input size: thirty surfaces go in, are drained by Flush, and the decoded
// stream is compared with the reference.
TEST_F(EncoderOnSurfaces, A8R8G8B8SurfacesEncodeToAStreamThatDecodesCloseToTheInput) {
  const int w = 320, h = 240, frames = 30;
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = VideoParams(w, h, 0, 0, CalcH264Bitrate(1, w, h, 30));
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  BYTE* extra = nullptr;
  // The extra data has to be there right after Open, before the first frame.
  EXPECT_GT(encoder.GetExtraData(&extra), 8);
  // The zero bytes only give the surface its size; FeedSurfaces fills in a picture before each
  // encode.
  IDirect3DSurface9* s = Surface(std::vector<uint8_t>((size_t)w * h * 4), w, h);
  ASSERT_NE(nullptr, s);
  std::vector<uint8_t> reference;
  FeedSurfaces(encoder, s, w, h, frames, &reference);
  // Bytes are no frame for an encoder of surfaces, nor is no surface.
  const std::vector<uint8_t> bytes((size_t)w * h * 4);
  // Both refusals come in the middle of an open stream. The frame count after Flush shows that
  // they neither added a frame nor lost one.
  EXPECT_EQ(0, encoder.EncodeFrame(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(0, encoder.EncodeSurface(nullptr));
  // The encoder may still hold frames at this point, so the count is only meaningful after Flush.
  encoder.Flush();
  EXPECT_EQ(static_cast<size_t>(frames), cb.frames.size()) << "Flush drains every frame";
  encoder.Close();
  s->Release();
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/out.h264", cb.Stream());
  WriteFile(dir + "/ref.yuv", reference);
  EXPECT_EQ("", DecodeErrors(dir + "/out.h264"));
  EXPECT_EQ("320", StreamValue(dir + "/out.h264", "width"));
  EXPECT_GE(Psnr(dir + "/out.h264", dir + "/ref.yuv", w, h), 35.0);
}

// From 320x240 to 160x90 the width shrinks by 2 and the height by about 2.67, so mixing up the two
// factors would show against the reference.
TEST_F(EncoderOnSurfaces, AnotherOutputSizeGoesThroughThePreProcessorInVideoMemory) {
  const int w = 320, h = 240, ow = 160, oh = 90, frames = 20;
  RecordingCallback cb;
  CMfxEncoder encoder;
  // The bitrate is worked out from the output size, since that is what gets encoded.
  const EncoderInputParams params = VideoParams(w, h, ow, oh, CalcH264Bitrate(1, ow, oh, 30));
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  IDirect3DSurface9* s = Surface(std::vector<uint8_t>((size_t)w * h * 4), w, h);
  ASSERT_NE(nullptr, s);
  std::vector<uint8_t> reference;
  FeedSurfaces(encoder, s, w, h, frames, &reference, ow, oh);
  encoder.Flush();
  EXPECT_EQ(static_cast<size_t>(frames), cb.frames.size());
  encoder.Close();
  s->Release();
  ExpectScaledStream(cb, reference, ow, oh);
}

// Mixes surfaces that encode with two that fail in the copy, and checks that a failure costs just
// the one frame.
TEST_F(EncoderOnSurfaces, AFailedDeviceCopyGivesZeroAndTheStreamGoesOn) {
  const int w = 176, h = 144;
  RecordingCallback cb;
  CMfxEncoder encoder;
  EncoderInputParams params = VideoParams(w, h, 0, 0, 300);
  params.lowLatency = 1;
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  const std::vector<uint8_t> picture = I420ToBottomUpBGRA(MakeI420(w, h, 0), w, h);
  IDirect3DSurface9* s = Surface(picture, w, h);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, encoder.EncodeSurface(s));
  // Armed after the first frame has gone through, so it hits the copy inside the next
  // EncodeSurface and nothing in Open.
  zqsim::D3D9FailNext(zqsim::D3D9Call::StretchRect, D3DERR_INVALIDCALL);
  EXPECT_EQ(0, encoder.EncodeSurface(s));
  // A surface the device cannot copy into the encoder's (another size) is
  // refused the same way.
  IDirect3DSurface9* small = Surface(std::vector<uint8_t>(64 * 64 * 4), 64, 64);
  ASSERT_NE(nullptr, small);
  EXPECT_EQ(0, encoder.EncodeSurface(small));
  small->Release();
  EXPECT_EQ(1, encoder.EncodeSurface(s));
  EXPECT_EQ(1, encoder.EncodeSurface(s));
  encoder.Flush();
  // One frame before the failures and two after them; the two refused surfaces leave nothing in
  // the stream.
  EXPECT_EQ(3u, cb.frames.size()) << "every frame that went in came out";
  encoder.Close();
  s->Release();
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/out.h264", cb.Stream());
  // The decoder has to find no fault in the stream either, so a refused surface must not leave a
  // gap that later frames refer to.
  EXPECT_EQ("", DecodeErrors(dir + "/out.h264"));
}

// The reverse of the refusal in the first encode test: an encoder set up for bytes turns a surface
// away and then still takes a frame of bytes.
TEST_F(EncoderOnSurfaces, SurfacesAreNoFrameForASystemMemoryEncoder) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  // These come from Params and not from the fixture's VideoParams, so the test never hands over
  // its device manager.
  const EncoderInputParams params = Params(176, 144, kRGB4, 300);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  IDirect3DSurface9* s = Surface(std::vector<uint8_t>(176 * 144 * 4), 176, 144);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, encoder.EncodeSurface(s));
  const std::vector<uint8_t> f(176 * 144 * 4);
  EXPECT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  encoder.Flush();
  // Only the byte frame is counted; the refused surface added none.
  EXPECT_EQ(1u, cb.frames.size());
  encoder.Close();
  s->Release();
}

}  // namespace
