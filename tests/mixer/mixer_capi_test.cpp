// The mixer through the C interface: simulated captures, an image with
// alpha and a text caption composed at a fixed rate on the virtual clock,
// encoded to H.264 and recorded to MP4, read back by ffprobe and ffmpeg;
// a snapshot of the mix; a capture closed while it is a channel.
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capi_fixture.h"
#include "libcolorspace/ColorSpace.h"
#include "mixer/VideoMixerModule.h"
#include "zqplatform/gdiplus.h"

using capitest::CApiTest;

extern "C" {
// These prototypes are written out by hand. C linkage carries no parameter types into the symbol
// name, so a signature that drifts from the library's definition still links and then passes wrong
// arguments. Change both together.
void* ZQS_CreateVideoMixer(int width, int height, int frameDuration, _ZQ_COLOR_FORMAT format);
void ZQS_DestroyVideoMixer(void* handle);
int ZQS_SetVideoMixerCallback(void* handle, MIXER_TICK_CALLBACK tick, void* tickUser, MIXER_FRAME_CALLBACK frame,
                              void* frameUser);
int ZQS_VideoMixerAddChannel(void* handle, int width, int height, _ZQ_COLOR_FORMAT format, void* capture);
void ZQS_VideoMixerDelChannel(void* handle, int id);
int ZQS_VideoMixerSetChannels(void* handle, const MixerChannelLayout* entries, int count);
int ZQS_VideoMixerAddImage(void* handle, const WCHAR* path, int width, int height);
int ZQS_VideoMixerSetImage(void* handle, int id, int x, int y);
void ZQS_VideoMixerDelImage(void* handle, int id);
int ZQS_VideoMixerAddCaption(void* handle, const WCHAR* text, const WCHAR* font, const MixerCaptionStyle* style,
                             int* size);
int ZQS_VideoMixerSetCaption(void* handle, int id, int x, int y);
void ZQS_VideoMixerDelCaption(void* handle, int id);
int ZQS_VideoMixerRun(void* handle);
void ZQS_VideoMixerStop(void* handle);
int ZQS_OpenVideoMixerH264Encoder(void* handle, const _H264_ENCODER_PARAM* param, MIXER_ENCODED_CALLBACK callback,
                                  void* user);
void ZQS_CloseVideoMixerH264Encoder(void* handle);
void* ZQS_CreateVideoMixerMP4Muxer(const WCHAR* path, int timeScale, void* mixer, void* audioCapture);
int ZQS_VideoMixerCreateSnapShot(void* handle, const WCHAR* path, int quality);
}

namespace {

// Counted in units of 100 ns: 400000 is 40 ms, and 10000000 / 400000 gives the 25.
const int kPeriod = 400000;  // 25 frames per second

// Each byte becomes one UTF-16 unit, which is right only for ASCII. The paths built in these tests
// are ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The exit status is dropped. A command that fails to start or prints nothing gives an empty
// string, which then fails the caller's comparison. Appending by length keeps zero bytes, so raw
// video can pass through as well.
std::string Shell(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<BYTE> ShellBytes(const std::string& cmd) {
  const std::string s = Shell(cmd);
  return std::vector<BYTE>(s.begin(), s.end());
}

// What the callbacks saw. They receive it as their user pointer, so it has to outlive the mixer;
// the tests destroy the mixer before they read the totals, and every access holds the lock.
struct Recorder {
  std::mutex lock;
  int ticks = 0;
  std::vector<std::vector<BYTE>> frames;
  int encoded = 0;
  int keyFrames = 0;
  // Starts at a value the test never expects (the expected one is negative), so a run without any
  // encoded frame cannot pass by accident.
  int64_t firstDecodeTime = 1;
};

void OnTick(void* user) {
  auto* r = static_cast<Recorder*>(user);
  std::lock_guard<std::mutex> lk(r->lock);
  ++r->ticks;
}
void OnFrame(const BYTE* data, int length, const void*, int, void* user) {
  auto* r = static_cast<Recorder*>(user);
  std::lock_guard<std::mutex> lk(r->lock);
  // Copies the picture, because the tests compare it long after the callback has returned.
  r->frames.emplace_back(data, data + length);
}
void OnEncoded(const BYTE*, int, const void* info, int infoSize, void* user) {
  auto* r = static_cast<Recorder*>(user);
  std::lock_guard<std::mutex> lk(r->lock);
  const auto* e = static_cast<const ENCODED_FRAME_INFO*>(info);
  EXPECT_EQ(32, infoSize);
  // Only the first call stores the time, so the counter must be raised after this check and not
  // before it.
  if (r->encoded == 0) r->firstDecodeTime = e->decodeTimeStamp;
  r->keyFrames += e->keyFrame ? 1 : 0;
  ++r->encoded;
}

// Writes 32-bit BGRA rows as a PNG through GDI+. With opaque set, the fourth byte of each pixel is
// ignored and written as 255, for canvases whose fourth byte is not an alpha value.
bool SavePng(const std::string& path, const BYTE* bgra, int w, int h, int stride, bool opaque = false) {
  using namespace Gdiplus;
  UINT count = 0, size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Ok) return false;
  // The size is in bytes and exceeds count times the structure, since the strings the entries
  // point to lie in the same block. The chosen class id also points into it, so the block must
  // live until the save is done.
  std::vector<BYTE> block(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(block.data());
  if (GdipGetImageEncoders(count, size, codecs) != Ok) return false;
  const CLSID* png = nullptr;
  for (UINT i = 0; i < count; ++i)
    if (std::u16string(codecs[i].MimeType) == u"image/png") png = &codecs[i].Clsid;
  GpBitmap* bitmap = nullptr;
  const PixelFormat format = opaque ? PixelFormat32bppRGB : PixelFormat32bppARGB;
  if (!png || GdipCreateBitmapFromScan0(w, h, 0, format, nullptr, &bitmap) != Ok) return false;
  BitmapData rows{};
  if (GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite, format, &rows) != Ok) {
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    return false;
  }
  for (int y = 0; y < h; ++y) {
    // Copied row by row because the bitmap's stride is chosen by GDI+ and need not equal the
    // caller's.
    BYTE* row = static_cast<BYTE*>(rows.Scan0) + (size_t)y * rows.Stride;
    memcpy(row, bgra + (size_t)y * stride, (size_t)w * 4);
    if (opaque)
      for (int x = 0; x < w; ++x) row[x * 4 + 3] = 255;
  }
  GdipBitmapUnlockBits(bitmap, &rows);
  const Status st = GdipSaveImageToFile(reinterpret_cast<GpImage*>(bitmap), Wide(path).c_str(), png, nullptr);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  return st == Ok;
}

// Peak signal-to-noise ratio in decibels over all bytes. A mean squared error of 65.025 gives 10 *
// log10(65025 / 65.025) = 30. Buffers of different size, or empty ones, score 0 and so fail every
// lower bound; identical ones score 99 instead of dividing by zero.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double)(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Gives each test its own scratch directory on top of the base fixture's setup. The base is set up
// first and torn down last.
class MixerCApi : public CApiTest {
 protected:
  void SetUp() override {
    CApiTest::SetUp();
    // A writable array, since mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/zqmixXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override {
    (void)system(("rm -rf " + dir_).c_str());
    CApiTest::TearDown();
  }
  // Opens n simulated captures, YUYV 64 x 48 at 25 frames per second.
  std::vector<void*> OpenCaptures(int n) {
    std::vector<void*> caps;
    // The devices are added before ZQS_Initialize, and the count check after it expects exactly
    // these n.
    for (int i = 0; i < n; ++i) AddOwnDevice(("mix" + std::to_string(i)).c_str(), kPeriod / 2);
    // EXPECT rather than ASSERT from here on: a function that returns a value cannot use the fatal
    // form.
    EXPECT_EQ(1, ZQS_Initialize());
    EXPECT_EQ(n, ZQS_GetVideoCaptureCount());
    for (int i = 0; i < n; ++i) {
      VIDEO_CAPTURE_INFO info;
      EXPECT_EQ(1, ZQS_GetVideoCaptureInfo(i, &info));
      void* h = ZQS_OpenVideoCapture(info.path);
      EXPECT_NE(nullptr, h);
      EXPECT_EQ(1, ZQS_SetVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 64, 48, kPeriod));
      caps.push_back(h);
    }
    return caps;
  }
  // Advances the clock in half periods, so two steps make one mixer tick, and waits after each
  // step until the given number of waiters has settled. A fatal failure here leaves only this
  // helper, not the calling test.
  void Step(int waiters, int times) {
    for (int i = 0; i < times; ++i) {
      ZqSimClockAdvanceMs(20);
      ASSERT_TRUE(Settle(waiters));
    }
  }
  // A 24 x 12 picture whose left half is opaque yellow and right half a
  // transparent-to-opaque blue ramp.
  std::string AlphaPng() {
    std::vector<BYTE> px(24 * 12 * 4);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 24; ++x) {
        BYTE* p = &px[(y * 24 + x) * 4];
        // Bytes are in the order blue, green, red, alpha. The ramp's alpha runs 0, 21, 42 and so
        // on up to 11 * 21 = 231 at x = 23, so it stays within a byte.
        if (x < 12) p[0] = 0, p[1] = 255, p[2] = 255, p[3] = 255;
        else p[0] = 255, p[1] = 0, p[2] = 0, p[3] = (BYTE)((x - 12) * 21);
      }
    const std::string path = dir_ + "/overlay.png";
    EXPECT_TRUE(SavePng(path, px.data(), 24, 12, 96));
    return path;
  }
  std::string dir_;
};

TEST_F(MixerCApi, CapturesAnImageAndACaptionAreComposedEncodedAndRecordedUpright) {
  ZqSimClockSetVirtual(1, 0);
  std::vector<void*> caps = OpenCaptures(3);
  const int W = 160, H = 96;
  void* mixer = ZQS_CreateVideoMixer(W, H, kPeriod, ZQ_COLOR_FORMAT_RG32);
  ASSERT_NE(nullptr, mixer);
  int ids[3];
  for (int i = 0; i < 3; ++i) ASSERT_NE(0, ids[i] = ZQS_VideoMixerAddChannel(mixer, 64, 48, ZQ_COLOR_FORMAT_YUYV, caps[i]));
  // Rectangles include their right and bottom edges: 0 to 63 is 64 pixels. The third channel
  // covers rows 40 to 87, so its top 8 rows blend over the two lower channels and the rest over
  // bare canvas.
  const MixerChannelLayout layouts[] = {
      {ids[0], {0, 0, 63, 47}, {0, 0, 63, 47}, 255, 1},
      {ids[1], {0, 0, 63, 47}, {64, 0, 127, 47}, 255, 2},
      {ids[2], {0, 0, 63, 47}, {32, 40, 95, 87}, 160, 3},  // half over the others
  };
  ASSERT_EQ(1, ZQS_VideoMixerSetChannels(mixer, layouts, 3));
  const std::string png = AlphaPng();
  EXPECT_EQ(0, ZQS_VideoMixerAddImage(mixer, Wide(dir_ + "/none.png").c_str(), 0, 0));
  // The 24 x 12 picture is scaled to twice its size. Placed at 104, 8 it covers x 104 to 151 and y
  // 8 to 31, with the yellow half ending at x = 127.
  const int image = ZQS_VideoMixerAddImage(mixer, Wide(png).c_str(), 48, 24);
  ASSERT_NE(0, image);
  ASSERT_EQ(1, ZQS_VideoMixerSetImage(mixer, image, 104, 8));
  MixerCaptionStyle style{20, 2, 0xFFFFFF, 0x0000FF, 0, 1, 0};
  int size[2] = {0, 0};
  // An unknown family and an empty text are both refused with 0 instead of falling back to
  // something else.
  EXPECT_EQ(0, ZQS_VideoMixerAddCaption(mixer, u"x", u"No Such Font Family", &style, nullptr));
  EXPECT_EQ(0, ZQS_VideoMixerAddCaption(mixer, u"", u"DejaVu Sans", &style, nullptr));
  const int caption = ZQS_VideoMixerAddCaption(mixer, u"Mix 1", u"DejaVu Sans", &style, size);
  ASSERT_NE(0, caption);
  EXPECT_GT(size[0], 40);
  EXPECT_GT(size[1], 14);
  ASSERT_EQ(1, ZQS_VideoMixerSetCaption(mixer, caption, 96, 64));
  EXPECT_NE(image, caption) << "one id space";

  Recorder rec;
  ASSERT_EQ(1, ZQS_SetVideoMixerCallback(mixer, OnTick, &rec, OnFrame, &rec));
  _H264_ENCODER_PARAM param{};
  // The caller's size is not the canvas: the encoder takes the canvas.
  param.width = 320, param.height = 240, param.frameDuration = kPeriod, param.bitrate = 800;
  param.targetUsage = 7, param.gopRefDistance = 1, param.lowLatency = 1;
  ASSERT_EQ(1, ZQS_OpenVideoMixerH264Encoder(mixer, &param, OnEncoded, &rec));
  const std::string mp4 = dir_ + "/mix.mp4";
  void* muxer = ZQS_CreateVideoMixerMP4Muxer(Wide(mp4).c_str(), 0, mixer, nullptr);
  ASSERT_NE(nullptr, muxer);
  // The muxer runs before the first tick. The file is later expected to hold exactly as many
  // frames as the encoder callback counted, so none may be encoded before recording starts.
  ASSERT_EQ(1, ZQS_StartMP4Muxer(muxer));
  for (void* c : caps) ASSERT_EQ(1, ZQS_StartVideoCapture(c));
  ASSERT_EQ(1, ZQS_VideoMixerRun(mixer));
  // Two waiters for each started capture and one for the mixer; the other tests follow the same
  // sum.
  const int waiters = 3 * 2 + 1;
  ASSERT_TRUE(Settle(waiters));
  Step(waiters, 2 * 25);  // one second: 25 ticks
  const std::string shot = dir_ + "/mix.jpg";
  ASSERT_EQ(1, ZQS_VideoMixerCreateSnapShot(mixer, Wide(shot).c_str(), 75));
  // The clock has not moved since the request above, so no tick could have served it yet.
  EXPECT_EQ(0, ZQS_VideoMixerCreateSnapShot(mixer, Wide(shot).c_str(), 75)) << "one is pending";
  // The next ticks serve the snapshot and bring the total to 50.
  Step(waiters, 2 * 25);
  // The mixer stops first, so nothing new reaches the encoder and the muxer while they are shut
  // down.
  ZQS_VideoMixerStop(mixer);
  ZQS_StopMP4Muxer(muxer);
  ZQS_CloseVideoMixerH264Encoder(mixer);
  ZQS_DestroyMP4Muxer(muxer);
  for (void* c : caps) ZQS_CloseVideoCapture(c);

  // The mixer is stopped: its snapshot was written, so a new one starts.
  EXPECT_EQ(1, ZQS_VideoMixerCreateSnapShot(mixer, Wide(dir_ + "/again.bmp").c_str(), 75))
      << "after the picture was written a new one starts";
  ZQS_DestroyVideoMixer(mixer);
  ZQS_Uninitialize();
  std::lock_guard<std::mutex> lk(rec.lock);
  EXPECT_EQ(50, rec.ticks) << "25 ticks a second for two seconds";
  // Fatal, because frames 30 and 40 are indexed below.
  ASSERT_EQ((size_t)rec.ticks, rec.frames.size());
  EXPECT_GE(rec.encoded, rec.ticks - 1) << "low latency keeps at most one frame back";
  // -400000 * 9 / 1000 = -3600, which is 40 ms in units of 1/90000 second.
  EXPECT_EQ(-kPeriod * 9 / 1000, rec.firstDecodeTime) << "the first frame decodes one frame early";
  EXPECT_GE(rec.keyFrames, 1);

  EXPECT_EQ("160,96\n", Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + shot));
  // With -count_frames ffprobe decodes the stream and counts, so the number does not come from the
  // file's headers. The fields are printed in ffprobe's own order, not in the order requested.
  const std::string probe =
      Shell("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames,avg_frame_rate "
          "-of csv=p=0 " + mp4);
  // One line means one stream: the muxer was given no audio capture, so there is no audio track.
  EXPECT_EQ("h264,160,96,25/1," + std::to_string(rec.encoded) + "\n", probe);

  // The picture of a mixed frame for a person to look at.
  const std::vector<BYTE>& mixed = rec.frames[30];
  // Saved outside the scratch directory, so it survives TearDown.
  EXPECT_TRUE(SavePng(ZQ_MIXER_OUT_DIR "/mixed_frame.png", mixed.data(), W, H, W * 4, true));
  // Overlay and caption pixels where they were placed: opaque yellow at the
  // image's left half, the canvas untouched where both are transparent.
  const BYTE* yellow = &mixed[(10 * W + 106) * 4];
  // Pixel 106, 10 lies two pixels inside the image on both axes, clear of its scaled edge. This is
  // the raw canvas and not a decoded frame, so the values must match exactly.
  EXPECT_EQ(0, yellow[0]);
  EXPECT_EQ(255, yellow[1]);
  EXPECT_EQ(255, yellow[2]);

  // Decoded by ffmpeg, the recording shows the frames as composed, top row
  // first (the canvas is top-down; the encoder input is not flipped twice).
  const std::vector<BYTE> decoded = ShellBytes("ffmpeg -v error -i " + mp4 + " -f rawvideo -pix_fmt bgra -");
  // 160 * 96 * 4 = 61440 bytes per frame. The slices below rely on this size, and decoded frame k
  // is taken to be mixer frame k.
  ASSERT_EQ((size_t)rec.encoded * W * H * 4, decoded.size());
  for (int k : {5, 20, 40}) {
    std::vector<BYTE> a(decoded.begin() + (size_t)k * W * H * 4, decoded.begin() + (size_t)(k + 1) * W * H * 4);
    std::vector<BYTE> b = rec.frames[k], flipped(b.size());
    for (int y = 0; y < H; ++y) memcpy(&flipped[(size_t)y * W * 4], &b[(size_t)(H - 1 - y) * W * 4], W * 4);
    // The fourth byte is cleared on all sides, since the canvas and ffmpeg need not agree on it.
    // These zeros still count in the mean and lift each score by about 1.2 dB.
    for (size_t i = 3; i < a.size(); i += 4) a[i] = b[i] = flipped[i] = 0;
    EXPECT_GT(Psnr(a, b), 28.0) << "frame " << k;
    // Three decibels is about twice the squared error, so the upright match must be clearly the
    // better one.
    EXPECT_LT(Psnr(a, flipped), Psnr(a, b) - 3) << "frame " << k << " is not upside down";
  }
}

TEST_F(MixerCApi, AnI420CanvasWithPaddedRowsIsEncodedWithoutSkew) {
  ZqSimClockSetVirtual(1, 0);
  std::vector<void*> caps = OpenCaptures(1);
  // The width is deliberately not a multiple of 16. Code that took the rows as packed would slip 8
  // bytes further on each one, a whole 80 bytes by row 10.
  const int W = 72, H = 48;  // luma rows padded to 80 bytes
  void* mixer = ZQS_CreateVideoMixer(W, H, kPeriod, ZQ_COLOR_FORMAT_I420);
  ASSERT_NE(nullptr, mixer);
  const int id = ZQS_VideoMixerAddChannel(mixer, 64, 48, ZQ_COLOR_FORMAT_YUYV, caps[0]);
  ASSERT_NE(0, id);
  // The 64 pixel picture is centred, leaving 4 black columns on each side.
  const MixerChannelLayout layout{id, {0, 0, 63, 47}, {4, 0, 67, 47}, 255, 0};
  ASSERT_EQ(1, ZQS_VideoMixerSetChannels(mixer, &layout, 1));
  Recorder rec;
  ASSERT_EQ(1, ZQS_SetVideoMixerCallback(mixer, nullptr, nullptr, OnFrame, &rec));
  _H264_ENCODER_PARAM param{};
  param.width = W, param.height = H, param.frameDuration = kPeriod, param.bitrate = 500;
  param.gopRefDistance = 1, param.lowLatency = 1;
  ASSERT_EQ(1, ZQS_OpenVideoMixerH264Encoder(mixer, &param, OnEncoded, &rec));
  const std::string mp4 = dir_ + "/i420.mp4";
  void* muxer = ZQS_CreateVideoMixerMP4Muxer(Wide(mp4).c_str(), 90000, mixer, nullptr);
  ASSERT_NE(nullptr, muxer);
  ASSERT_EQ(1, ZQS_StartMP4Muxer(muxer));
  ASSERT_EQ(1, ZQS_StartVideoCapture(caps[0]));
  ASSERT_EQ(1, ZQS_VideoMixerRun(mixer));
  ASSERT_TRUE(Settle(3));
  // 20 steps of 20 ms are 400 ms, hence the 10 frames expected below.
  Step(3, 2 * 10);
  ZQS_VideoMixerStop(mixer);
  ZQS_StopMP4Muxer(muxer);
  ZQS_DestroyMP4Muxer(muxer);
  ZQS_DestroyVideoMixer(mixer);  // closes the encoder itself
  ZQS_CloseVideoCapture(caps[0]);
  ZQS_Uninitialize();
  std::lock_guard<std::mutex> lk(rec.lock);
  ASSERT_EQ(10u, rec.frames.size());
  const std::vector<BYTE> decoded = ShellBytes("ffmpeg -v error -i " + mp4 + " -f rawvideo -pix_fmt yuv420p -");
  // A 4:2:0 frame takes 72 * 48 * 3 / 2 = 5184 bytes once ffmpeg has written it without padding.
  ASSERT_EQ((size_t)rec.encoded * W * H * 3 / 2, decoded.size());
  // The luma plane of frame 5, packed, against the canvas's padded rows.
  const int stride = 80;
  std::vector<BYTE> canvas(W * H), got(decoded.begin() + 5 * W * H * 3 / 2, decoded.begin() + 5 * W * H * 3 / 2 + W * H);
  // Only luma is compared. It comes first in the frame, so the chroma planes' order and padding do
  // not matter here.
  for (int y = 0; y < H; ++y) memcpy(&canvas[y * W], &rec.frames[5][y * stride], W);
  EXPECT_GT(Psnr(got, canvas), 30.0);
}

TEST_F(MixerCApi, ACaptureClosedWhileItIsAChannelLeavesTheMixerFirst) {
  ZqSimClockSetVirtual(1, 0);
  std::vector<void*> caps = OpenCaptures(2);
  void* mixer = ZQS_CreateVideoMixer(128, 48, kPeriod, ZQ_COLOR_FORMAT_YUYV);
  ASSERT_NE(nullptr, mixer);
  int ids[2];
  for (int i = 0; i < 2; ++i) ASSERT_NE(0, ids[i] = ZQS_VideoMixerAddChannel(mixer, 64, 48, ZQ_COLOR_FORMAT_YUYV, caps[i]));
  const MixerChannelLayout layouts[] = {{ids[0], {0, 0, 63, 47}, {0, 0, 63, 47}, 255, 0},
                                        {ids[1], {0, 0, 63, 47}, {64, 0, 127, 47}, 255, 0}};
  ASSERT_EQ(1, ZQS_VideoMixerSetChannels(mixer, layouts, 2));
  Recorder rec;
  ASSERT_EQ(1, ZQS_SetVideoMixerCallback(mixer, OnTick, &rec, OnFrame, &rec));
  for (void* c : caps) ASSERT_EQ(1, ZQS_StartVideoCapture(c));
  ASSERT_EQ(1, ZQS_VideoMixerRun(mixer));
  ASSERT_TRUE(Settle(5));
  // 8 steps are 4 ticks; the 4 after the close make the 8 frames checked below.
  Step(5, 8);
  ZQS_CloseVideoCapture(caps[1]);  // while the mixer runs
  // The closed capture takes its two waiters with it, so 5 becomes 3.
  ASSERT_TRUE(Settle(3));
  Step(3, 8);
  ZQS_VideoMixerDelChannel(mixer, ids[1]);  // already gone: nothing
  ZQS_VideoMixerStop(mixer);
  ZQS_DestroyVideoMixer(mixer);
  ZQS_CloseVideoCapture(caps[0]);
  ZQS_Uninitialize();
  std::lock_guard<std::mutex> lk(rec.lock);
  ASSERT_EQ(8u, rec.frames.size());
  // After the close the right half is the canvas's black, the left half
  // still the first capture.
  const std::vector<BYTE>& last = rec.frames.back();
  // Two black YUYV pixels: luma 16, chroma 128.
  const BYTE black[4] = {0x10, 0x80, 0x10, 0x80};
  // A row is 128 * 2 = 256 bytes, so byte 128 is the first pixel of the right half in the top row.
  EXPECT_EQ(0, memcmp(&last[64 * 2], black, 4));
  // 47 * 256 + 252 = 12284, the last four bytes of the 12288 byte picture: pixels 126 and 127 of
  // the bottom row.
  EXPECT_EQ(0, memcmp(&last[47 * 256 + 127 * 2 - 2], black, 4));
}

// The size is reported when the caption is added, so the mixer never runs and neither clock nor
// captures are needed.
TEST(MixerCApiCaptions, AnOutlineWidensTheCaptionByItsPen) {
  void* mixer = ZQS_CreateVideoMixer(320, 120, kPeriod, ZQ_COLOR_FORMAT_YUYV);
  ASSERT_NE(nullptr, mixer);
  MixerCaptionStyle plain{48, 0, 0xFFFFFF, 0, 0, 0, 0};
  MixerCaptionStyle outlined{48, 4, 0xFFFFFF, 0, 0, 0, 0};
  MixerCaptionStyle underlined{48, 0, 0xFFFFFF, 0, 1, 0, 0};
  int a[2] = {}, b[2] = {}, c[2] = {};
  ASSERT_NE(0, ZQS_VideoMixerAddCaption(mixer, u"Tg", u"DejaVu Sans", &plain, a));
  ASSERT_NE(0, ZQS_VideoMixerAddCaption(mixer, u"Tg", u"DejaVu Sans", &outlined, b));
  // The family name in lower case must find the same font.
  ASSERT_NE(0, ZQS_VideoMixerAddCaption(mixer, u"Tg", u"dejavu sans", &underlined, c));
  // A pen of 4 pixels reaches 2 past the glyphs on each side (the plain
  // caption's hairline pen already half a pixel).
  for (int i = 0; i < 2; ++i) {
    // The pen adds 4 in all and the hairline about 1, a difference near 3; the bounds of 2 and 4
    // leave room for rounding.
    EXPECT_GE(b[i], a[i] + 2) << i;
    EXPECT_LE(b[i], a[i] + 4) << i;
  }
  EXPECT_GT(a[1], 30) << "an em of 48 pixels";
  EXPECT_GE(c[1], a[1]) << "the underline reaches at least as low as the descender";
  EXPECT_EQ(0, ZQS_VideoMixerAddCaption(mixer, u"Tg", u"DejaVu Sans", nullptr, nullptr));
  ZQS_DestroyVideoMixer(mixer);
}

// ZQS_SetVideoMixerCallback is left out on purpose. The mixer ticks, but neither the encoder nor
// the pending snapshot may receive a picture.
TEST_F(MixerCApi, WithoutRoutingTheOutputNothingLeavesTheMixer) {
  ZqSimClockSetVirtual(1, 0);
  void* mixer = ZQS_CreateVideoMixer(64, 48, kPeriod, ZQ_COLOR_FORMAT_RG32);
  ASSERT_NE(nullptr, mixer);
  Recorder rec;
  _H264_ENCODER_PARAM param{64, 48, kPeriod, 300, 7, 0, 0, 1, 0, 0, 1};
  ASSERT_EQ(1, ZQS_OpenVideoMixerH264Encoder(mixer, &param, OnEncoded, &rec));
  const std::string shot = dir_ + "/never.bmp";
  ASSERT_EQ(1, ZQS_VideoMixerCreateSnapShot(mixer, Wide(shot).c_str(), 75));
  ASSERT_EQ(1, ZQS_VideoMixerRun(mixer));
  ASSERT_TRUE(Settle(1));
  // 10 steps are 5 ticks, with the mixer as the only waiter.
  Step(1, 10);
  ZQS_VideoMixerStop(mixer);
  EXPECT_EQ(0, ZQS_VideoMixerCreateSnapShot(mixer, Wide(shot).c_str(), 75)) << "still pending";
  ZQS_DestroyVideoMixer(mixer);
  // Looked for after the mixer is destroyed, so a snapshot written during destruction would be
  // caught too.
  FILE* f = fopen(shot.c_str(), "rb");
  EXPECT_EQ(nullptr, f) << "no snapshot before the output is routed";
  if (f) fclose(f);
  std::lock_guard<std::mutex> lk(rec.lock);
  EXPECT_EQ(0, rec.encoded) << "the encoder received nothing";
}

TEST(MixerCApiArguments, RefusedArgumentsAndNullHandles) {
  EXPECT_EQ(nullptr, ZQS_CreateVideoMixer(64, 48, 0, ZQ_COLOR_FORMAT_RG32)) << "no frame period";
  // 20000000 units are two seconds per frame, half a frame per second.
  EXPECT_EQ(nullptr, ZQS_CreateVideoMixer(64, 48, 20000000, ZQ_COLOR_FORMAT_RG32)) << "a rate below one";
  EXPECT_EQ(nullptr, ZQS_CreateVideoMixer(64, 48, kPeriod, ZQ_COLOR_FORMAT_NV12)) << "no canvas";
  // Both formats work as a canvas, yet opening an encoder on them must fail.
  for (auto f : {ZQ_COLOR_FORMAT_RG24, ZQ_COLOR_FORMAT_UYVY}) {
    void* m = ZQS_CreateVideoMixer(64, 48, kPeriod, f);
    ASSERT_NE(nullptr, m);
    _H264_ENCODER_PARAM p{64, 48, kPeriod, 500, 7, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(0, ZQS_OpenVideoMixerH264Encoder(m, &p, nullptr, nullptr)) << "no encoder input for this canvas";
    EXPECT_EQ(0, ZQS_VideoMixerAddChannel(m, 64, 48, ZQ_COLOR_FORMAT_YUYV, nullptr));
    ZQS_DestroyVideoMixer(m);
  }
  EXPECT_EQ(CActiveVideoMixerModule::EncoderInputFourCC(FOURCC_I420), MAKEFOURCC('Y', 'V', '1', '2'));
  EXPECT_EQ(CActiveVideoMixerModule::EncoderInputFourCC(FOURCC_YUYV), MAKEFOURCC('Y', 'U', 'Y', '2'));
  // The void functions have no result to check; returning without a crash is the test.
  ZQS_DestroyVideoMixer(nullptr);
  ZQS_VideoMixerStop(nullptr);
  ZQS_VideoMixerDelChannel(nullptr, 1);
  ZQS_VideoMixerDelImage(nullptr, 1);
  ZQS_VideoMixerDelCaption(nullptr, 1);
  ZQS_CloseVideoMixerH264Encoder(nullptr);
  EXPECT_EQ(0, ZQS_SetVideoMixerCallback(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_VideoMixerAddChannel(nullptr, 1, 1, ZQ_COLOR_FORMAT_RG32, nullptr));
  EXPECT_EQ(0, ZQS_VideoMixerSetChannels(nullptr, nullptr, 0));
  EXPECT_EQ(0, ZQS_VideoMixerAddImage(nullptr, u"x", 0, 0));
  EXPECT_EQ(0, ZQS_VideoMixerSetImage(nullptr, 1, 0, 0));
  EXPECT_EQ(0, ZQS_VideoMixerAddCaption(nullptr, u"x", u"DejaVu Sans", nullptr, nullptr));
  EXPECT_EQ(0, ZQS_VideoMixerSetCaption(nullptr, 1, 0, 0));
  EXPECT_EQ(0, ZQS_VideoMixerRun(nullptr));
  EXPECT_EQ(0, ZQS_OpenVideoMixerH264Encoder(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_VideoMixerCreateSnapShot(nullptr, u"/tmp/x.jpg", 75));
}

}  // namespace
