// Frames per second of 1080p I420 through CMfxEncoder (pipeline, MFX
// dispatcher, software implementation) and through x264 directly with the
// settings the software implementation gives it, at target usage 7 and 4;
// and the video-memory path: A8R8G8B8 surfaces of the Direct3D 9 device
// through CMfxEncoder::EncodeSurface, beside the same BGRA pictures turned
// into 4:2:0 by libswscale and encoded by x264 directly.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cmath>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <x264.h>
}

#include "MfxEncoder.h"
#include "common/sample_utils.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"

namespace {

// At 30 frames per second, kGop puts one second between key frames.
const int kW = 1920, kH = 1080, kKbps = 5568, kGop = 30;

const std::vector<std::vector<uint8_t>>& Frames() {
  // Built on the first call and shared afterwards. The benchmarks fetch the pictures before their
  // loops, so making them isn't timed.
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> all;
    for (int n = 0; n < 8; ++n) {
      std::vector<uint8_t> f(kW * kH * 3 / 2);
      // The pattern moves 8 columns and 4 rows per picture, which gives the encoder motion to
      // search. Luma stays between 64 - 24 = 40 and 64 + 131 + 24 = 219, so the cast to a byte
      // can't wrap.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          f[y * kW + x] = static_cast<uint8_t>(64 + ((x + 8 * n) * 128 / kW) + 24 * std::sin((y + 4 * n) * 0.05));
      // Fills both chroma planes with values from 128 to 128 + 96 / 8 = 140, the same in all eight
      // pictures.
      for (int i = kW * kH; i < static_cast<int>(f.size()); ++i) f[i] = static_cast<uint8_t>(128 + (i % 97) / 8);
      all.push_back(std::move(f));
    }
    return all;
  }();
  return frames;
}

// Adds up the length of the output without copying it, so the callback costs next to nothing in
// the measurement.
class CountingCallback : public IMfxEncoderCallback {
 public:
  int OnEncodedFrame(const BYTE*, int length, const ENCODED_FRAME_INFO*, int, int) override {
    bytes += length;
    ++frames;
    return 0;
  }
  int64_t bytes = 0, frames = 0;
};

void BM_MfxEncoder(benchmark::State& state) {
  // Zeroed first, so that the fields not set here hold 0 and not stray values.
  _H264_ENCODER_PARAM p{};
  p.width = kW;
  p.height = kH;
  p.frameDuration = 333333;
  p.bitrate = kKbps;
  p.targetUsage = static_cast<int32_t>(state.range(0));
  p.gopSize = kGop;
  // A distance of 1 between reference frames means no B-frames, matching i_bframe = 0 in OpenX264.
  p.gopRefDistance = 1;
  EncoderInputParams params;
  FillEncoderInputParams(&p, 0x32315659 /* YV12: I420 planes */, 0, 0, &params);
  CountingCallback cb;
  CMfxEncoder encoder;
  if (!encoder.Open(&params, &cb)) {
    state.SkipWithError("open failed");
    return;
  }
  const auto& frames = Frames();
  size_t n = 0;
  for (auto _ : state) {
    // n counts the frames and also picks the picture: 240 iterations go through the eight pictures
    // 30 times.
    const auto& f = frames[n++ % frames.size()];
    encoder.EncodeFrame(f.data(), static_cast<int>(f.size()));
  }
  // Runs after the loop has ended, so handing out held frames isn't part of the measured time.
  encoder.Flush();
  encoder.Close();
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// Usage 7 gives "ultrafast" and other values give "veryfast", which is what the runs with 4 use.
const char* Preset(int targetUsage) { return targetUsage == 7 ? "ultrafast" : "veryfast"; }

// x264 with the settings the software implementation gives it for the
// pipeline's parameters: 1080p I420 at 30 frames per second, constant bit
// rate, key frames every kGop frames, no B-frames, one slice.
x264_t* OpenX264(int targetUsage) {
  x264_param_t p;
  // Has to come first, since it fills the whole structure and would overwrite the settings below.
  x264_param_default_preset(&p, Preset(targetUsage), nullptr);
  p.i_log_level = X264_LOG_NONE;
  p.i_width = kW;
  p.i_height = kH;
  p.i_csp = X264_CSP_I420;
  p.i_fps_num = 30;
  p.i_fps_den = 1;
  // A time base of 1/30 second makes one frame one tick, so callers raise i_pts by 1 per picture.
  p.i_timebase_num = 1;
  p.i_timebase_den = 30;
  p.b_vfr_input = 0;
  p.b_annexb = 1;
  p.b_repeat_headers = 1;
  p.i_slice_count = 1;
  // Without scene-cut detection, and with equal minimum and maximum intervals, key frames fall at
  // 0, 30, 60 and so on, whatever the pictures show.
  p.i_scenecut_threshold = 0;
  p.b_open_gop = 0;
  p.i_keyint_max = p.i_keyint_min = kGop;
  p.i_bframe = 0;
  p.rc.i_rc_method = X264_RC_ABR;
  // The peak rate equals the average rate, as the constant-rate HRD mode below requires, and the
  // buffer holds one second of stream.
  p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = kKbps;
  p.i_nal_hrd = X264_NAL_HRD_CBR;
  return x264_encoder_open(&p);
}

// Hands back what x264 still holds, as Flush does for the pipeline.
void DrainX264(x264_t* h, std::vector<uint8_t>& out) {
  x264_nal_t* nals;
  int count;
  x264_picture_t pic;
  while (x264_encoder_delayed_frames(h) > 0) {
    // A null input picture asks x264 for a frame it still holds; the loop ends when none is left.
    const int size = x264_encoder_encode(h, &nals, &count, nullptr, &pic);
    // x264 lays the payloads of one frame's NAL units end to end, so a single copy from the first
    // one takes them all. Each frame overwrites the one before.
    if (size > 0) memcpy(out.data(), nals[0].p_payload, static_cast<size_t>(size));
  }
}

void BM_X264Direct(benchmark::State& state) {
  x264_t* h = OpenX264(static_cast<int>(state.range(0)));
  if (!h) {
    state.SkipWithError("x264 open failed");
    return;
  }
  // 8294400 bytes, far more than a compressed frame at this bit rate needs.
  std::vector<uint8_t> out(kW * kH * 4);
  const auto& frames = Frames();
  size_t n = 0;
  int64_t pts = 0;
  x264_nal_t* nals;
  int count;
  x264_picture_t in, pic;
  for (auto _ : state) {
    const auto& f = frames[n++ % frames.size()];
    // Resets the structure before each frame, so nothing carries over from the previous call.
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    // x264 reads the planes straight from the test picture: U starts at 2073600 and V at 2592000.
    // The cast is needed because its structure holds non-const pointers.
    in.img.plane[0] = const_cast<uint8_t*>(f.data());
    in.img.plane[1] = in.img.plane[0] + kW * kH;
    in.img.plane[2] = in.img.plane[1] + kW * kH / 4;
    in.img.i_stride[0] = kW;
    in.img.i_stride[1] = in.img.i_stride[2] = kW / 2;
    in.i_pts = pts++;
    const int size = x264_encoder_encode(h, &nals, &count, &in, &pic);
    if (size > 0) memcpy(out.data(), nals[0].p_payload, static_cast<size_t>(size));
  }
  // Outside the timed loop, like Flush in BM_MfxEncoder, so the two measurements cover the same
  // span.
  DrainX264(h, out);
  x264_encoder_close(h);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// The one copy the pipeline adds to x264's own: a frame into its surface.
void BM_FrameIntoSurface(benchmark::State& state) {
  // The surface has 1088 rows, 68 macroblocks of 16, because 1080 isn't a multiple of 16. The crop
  // fields keep the picture itself at 1080.
  std::vector<uint8_t> memory(kW * 1088 * 3 / 2);
  mfxFrameSurface1 s{};
  s.Info.Width = kW;
  s.Info.Height = 1088;
  s.Info.CropW = kW;
  s.Info.CropH = kH;
  s.Data.Pitch = kW;
  s.Data.Y = memory.data();
  // YV12 order puts V before U: V starts at 2088960 and U another 960 * 544 = 522240 bytes further
  // on.
  s.Data.V = s.Data.Y + kW * 1088;
  s.Data.U = s.Data.V + (kW / 2) * (1088 / 2);
  const auto& frames = Frames();
  size_t n = 0;
  for (auto _ : state) {
    LoadFrameYV12(frames[n++ % frames.size()].data(), &s);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

// The back buffer of a 1080p compositor: 1920 x 1088 A8R8G8B8 pictures.
const int kSurfaceH = 1088;

const std::vector<std::vector<uint8_t>>& BgraFrames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> all;
    SwsContext* c = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
    for (const auto& f : Frames()) {
      // The scaler writes 1080 rows, so the last 8 rows of the surface picture keep the zeros set
      // here.
      std::vector<uint8_t> bgra(static_cast<size_t>(kW) * kSurfaceH * 4, 0);
      const uint8_t* src[3] = {f.data(), f.data() + kW * kH, f.data() + kW * kH + kW * kH / 4};
      const int srcStride[3] = {kW, kW / 2, kW / 2};
      uint8_t* dst[1] = {bgra.data()};
      const int dstStride[1] = {kW * 4};
      sws_scale(c, src, srcStride, 0, kH, dst, dstStride);
      all.push_back(std::move(bgra));
    }
    sws_freeContext(c);
    return all;
  }();
  return frames;
}

// A windowless device with its device manager, and one surface per test
// picture.
struct SurfaceSource {
  // Null until made, so the destructor can clean up after an Open that stopped halfway.
  IDirect3DDevice9Ex* device = nullptr;
  IDirect3DDeviceManager9* manager = nullptr;
  std::vector<IDirect3DSurface9*> surfaces;

  bool Open() {
    IDirect3D9Ex* d3d = nullptr;
    if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d))) return false;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kW;
    pp.BackBufferHeight = kSurfaceH;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    const HRESULT hr = d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                           D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp,
                                           nullptr, &device);
    // The device holds its own reference to this object, so ours can go at once, whether or not
    // creation succeeded.
    d3d->Release();
    UINT token = 0;
    // The tests run from left to right and stop at the first failure, so the manager is made only
    // for a working device. The token it hands out must accompany ResetDevice.
    if (FAILED(hr) || FAILED(DXVA2CreateDirect3DDeviceManager9(&token, &manager)) ||
        FAILED(manager->ResetDevice(device, token)))
      return false;
    for (const auto& f : BgraFrames()) {
      IDirect3DSurface9* s = nullptr;
      if (FAILED(device->CreateOffscreenPlainSurface(kW, kSurfaceH, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr)))
        return false;
      // Stored before the lock, so the destructor releases the surface even if LockRect fails.
      surfaces.push_back(s);
      D3DLOCKED_RECT lr;
      if (FAILED(s->LockRect(&lr, nullptr, 0))) return false;
      // Copied row by row because the surface's pitch may be larger than the 7680 bytes of a
      // picture row.
      for (int y = 0; y < kSurfaceH; ++y)
        memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch, &f[static_cast<size_t>(y) * kW * 4],
               static_cast<size_t>(kW) * 4);
      s->UnlockRect();
    }
    return true;
  }
  ~SurfaceSource() {
    for (IDirect3DSurface9* s : surfaces) s->Release();
    if (manager) manager->Release();
    if (device) device->Release();
  }
};

void BM_MfxEncoderSurface(benchmark::State& state) {
  // Declared before the encoder and so destroyed after it: the surfaces and the device manager
  // outlive their user.
  SurfaceSource source;
  if (!source.Open()) {
    state.SkipWithError("no device");
    return;
  }
  _H264_ENCODER_PARAM p{};
  p.width = kW;
  p.height = kH;
  p.frameDuration = 333333;
  p.bitrate = kKbps;
  p.targetUsage = static_cast<int32_t>(state.range(0));
  p.gopSize = kGop;
  p.gopRefDistance = 1;
  EncoderInputParams params;
  FillEncoderInputParams(&p, 0x34424752 /* RGB4 */, 1, 0, &params);
  // No reference is added here; source keeps its own until the function returns.
  params.deviceManager = source.manager;
  CountingCallback cb;
  CMfxEncoder encoder;
  if (!encoder.Open(&params, &cb)) {
    state.SkipWithError("open failed");
    return;
  }
  size_t n = 0;
  for (auto _ : state) encoder.EncodeSurface(source.surfaces[n++ % source.surfaces.size()]);
  encoder.Flush();
  encoder.Close();
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// What the video-memory path does beside x264's own work: the BGRA picture
// into 4:2:0 by libswscale (bicubic), then x264 with the same settings.
void BM_X264DirectBGRA(benchmark::State& state) {
  x264_t* h = OpenX264(static_cast<int>(state.range(0)));
  SwsContext* c = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
  // Both are opened before the test, so the error path frees whichever one succeeded.
  if (!h || !c) {
    state.SkipWithError("x264 or libswscale open failed");
    if (h) x264_encoder_close(h);
    if (c) sws_freeContext(c);
    return;
  }
  std::vector<uint8_t> yuv(kW * kH * 3 / 2), out(kW * kH * 4);
  const auto& frames = BgraFrames();
  size_t n = 0;
  int64_t pts = 0;
  x264_nal_t* nals;
  int count;
  x264_picture_t in, pic;
  for (auto _ : state) {
    const auto& f = frames[n++ % frames.size()];
    const uint8_t* src[1] = {f.data()};
    const int srcStride[1] = {kW * 4};
    // The scaler writes into these planes and x264 then reads the same ones, with no copy in
    // between. The next iteration reuses them.
    uint8_t* dst[3] = {yuv.data(), yuv.data() + kW * kH, yuv.data() + kW * kH + kW * kH / 4};
    const int dstStride[3] = {kW, kW / 2, kW / 2};
    // Converts the first 1080 rows; the 8 padding rows of the surface picture aren't read.
    sws_scale(c, src, srcStride, 0, kH, dst, dstStride);
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int k = 0; k < 3; ++k) {
      in.img.plane[k] = dst[k];
      in.img.i_stride[k] = dstStride[k];
    }
    in.i_pts = pts++;
    const int size = x264_encoder_encode(h, &nals, &count, &in, &pic);
    if (size > 0) memcpy(out.data(), nals[0].p_payload, static_cast<size_t>(size));
  }
  DrainX264(h, out);
  x264_encoder_close(h);
  sws_freeContext(c);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// Here the library picks the iteration count, as a single copy is short and has no state that
// builds up.
BENCHMARK(BM_FrameIntoSurface)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed 240 frames, eight key-frame intervals of 30, gives the four encoder benchmarks the same
// sequence length and so comparable rates. Wall-clock time is used because x264 encodes on threads
// of its own, whose work the calling thread's processor time would leave out.
BENCHMARK(BM_MfxEncoder)->Arg(7)->Arg(4)->Iterations(240)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_X264Direct)->Arg(7)->Arg(4)->Iterations(240)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MfxEncoderSurface)->Arg(7)->Arg(4)->Iterations(240)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_X264DirectBGRA)->Arg(7)->Arg(4)->Iterations(240)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
