// The snapshot writer: pictures of every source format it takes, in both
// row orders, read back by TurboJPEG and ffmpeg; failures that end the job;
// names from a pattern with one integer conversion.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libcolorspace/ColorSpace.h"
#include "libcolorspace/ColorSpaceConverter.h"
#include "snapshot/VideoSnapshotModule.h"
#include "zqsim/files.h"

namespace {

// Both sizes are even, as formats with halved colour planes need, and a row of 64 x 3 = 192 bytes
// is a multiple of four.
constexpr int kW = 64, kH = 48;

// Widens byte by byte, which is right for ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector, and the tests read that as "not written". A
// file still being written may come back in part.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

// Polls for 4000 rounds of at least one millisecond, then gives up and returns false, so a stuck
// job fails the test instead of hanging it.
bool WaitIdle(CVideoSnapshotModule& m) {
  for (int i = 0; i < 4000 && m.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !m.IsRunning();
}

// A picture with a gradient, a block near the top left and a bar at the
// bottom: upside-down or mirrored pictures cannot pass.
std::vector<BYTE> Reference() {
  std::vector<BYTE> bgr(kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      BYTE* p = &bgr[(y * kW + x) * 3];
      const bool block = x >= 4 && x < 20 && y >= 4 && y < 16;
      const bool bar = y >= kH - 8;
      // The gradients stay within a byte: blue reaches 63 * 3 = 189, green 39 * 4 = 156 above the
      // bar, and red falls to 128 - 63 = 65.
      p[0] = block ? 230 : bar ? 20 : (BYTE)(x * 3);
      p[1] = block ? 40 : bar ? 200 : (BYTE)(y * 4);
      p[2] = block ? 30 : bar ? 60 : (BYTE)(128 - x);
    }
  return bgr;
}

// A picture together with the description that OnData takes beside the bytes.
struct Frame {
  std::vector<BYTE> bytes;
  RAW_FRAME_INFO info;
};

// The reference in `fourcc`, top-down or bottom-up.
Frame MakeFrame(DWORD fourcc, bool topDown) {
  const std::vector<BYTE> bgr = Reference();
  Frame f;
  f.info = {};
  f.info.topDown = topDown ? 1 : 0;
  f.info.rect = {0, 0, kW, kH};
  if (fourcc == FOURCC_RG24) {
    f.info.stride = kW * 3;
    f.bytes = bgr;
  } else if (fourcc == FOURCC_YVYU || fourcc == FOURCC_VYUY) {
    // The same picture as YUY2 / UYVY with U and V swapped.
    f = MakeFrame(fourcc == FOURCC_YVYU ? FOURCC_YUY2 : FOURCC_UYVY, true);
    // YUY2 stores Y U Y V, so U is at 1 and V at 3 of each four bytes; UYVY has them at 0 and 2. V
    // is two bytes after U in both.
    const int u = fourcc == FOURCC_YVYU ? 1 : 0;
    for (size_t i = 0; i + 3 < f.bytes.size(); i += 4) std::swap(f.bytes[i + u], f.bytes[i + u + 2]);
  } else if (fourcc == FOURCC_NV12) {
    // NV12 has the same luma plane as I420, followed by one plane of alternating U and V bytes.
    const Frame planar = MakeFrame(FOURCC_I420, true);
    const int s = planar.info.stride;
    f.info.stride = s;
    f.bytes.assign(planar.bytes.begin(), planar.bytes.begin() + (size_t)s * kH);
    // The planes follow each other without gaps. With a stride of 64, U starts at 64 * 48 = 3072
    // and V at 3072 + 32 * 24 = 3840.
    const BYTE* u = planar.bytes.data() + (size_t)s * kH;
    const BYTE* v = u + (size_t)(s / 2) * (kH / 2);
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < kW / 2; ++x) {
        f.bytes.push_back(u[y * (s / 2) + x]);
        f.bytes.push_back(v[y * (s / 2) + x]);
      }
  } else {
    CColorSpaceConverter c;
    EXPECT_EQ(1, c.SetFormats(FOURCC_RG24, fourcc));
    f.info.stride = GetImageStride(fourcc, kW);
    f.bytes.assign(GetImageSize(fourcc, f.info.stride, kH), 0);
    EXPECT_EQ(1, c.Convert(bgr.data(), kW * 3, kW, kH, 0, 0, f.bytes.data(), f.info.stride, kW, kH, 0, 0, kW, kH, 0));
  }
  // Set again because the YVYU and VYUY branch replaced all of f with a top-down frame. Without
  // this, flipped bytes would be described as top-down.
  f.info.topDown = topDown ? 1 : 0;
  if (!topDown) {
    // Planar pictures are never bottom-up in memory; packed ones are
    // stored last row first.
    std::vector<BYTE> flipped(f.bytes.size());
    // Row 0 receives row 47 and so on. This fits packed formats only, where the buffer is exactly
    // kH rows of one stride.
    for (int y = 0; y < kH; ++y)
      memcpy(&flipped[(size_t)y * f.info.stride], &f.bytes[(size_t)(kH - 1 - y) * f.info.stride], f.info.stride);
    f.bytes = flipped;
  }
  return f;
}

// Signal-to-noise ratio in decibels; higher means closer. The first picture must not be empty, and
// the second must be at least as long.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double)(a[i] - b[i]) * (a[i] - b[i]);
  const double mse = se / a.size();
  // Equal pictures would divide by zero, so they get 99. A mean squared error of about 65 gives 30
  // dB, since 65025 / 65 is about 1000.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<BYTE> FfmpegBgr(const std::string& path) {
  FILE* p = popen(("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt bgr24 -").c_str(), "r");
  // One byte more than a picture needs, so that output which is too long shows up as a wrong size.
  // If ffmpeg cannot be started the result is empty.
  std::vector<BYTE> out(kW * kH * 3 + 1);
  const size_t got = p ? fread(out.data(), 1, out.size(), p) : 0;
  if (p) pclose(p);
  out.resize(got);
  return out;
}

// What the writer's conversion gives for the reference in `fourcc`: the
// formats it takes through 4:2:0 or 16 bits lose colour detail on the way.
std::vector<BYTE> Expected(DWORD fourcc, const Frame& topDownFrame) {
  if (fourcc == FOURCC_RG24) return Reference();
  std::vector<BYTE> bgr(kW * kH * 3);
  const bool twoStage = fourcc == FOURCC_NV12 || fourcc == FOURCC_YUY2 || fourcc == FOURCC_YUYV ||
                        fourcc == FOURCC_YVYU || fourcc == FOURCC_UYVY || fourcc == FOURCC_VYUY;
  CColorSpaceConverter c;
  // The direct way is taken only if the format is not listed above and the converter accepts the
  // pair; otherwise the work falls through to two steps.
  if (!twoStage && c.SetFormats(fourcc, FOURCC_RG24)) {
    c.Convert(topDownFrame.bytes.data(), topDownFrame.info.stride, kW, kH, 0, 0, bgr.data(), kW * 3, kW, kH, 0, 0, kW,
              kH, 0);
  } else {
    const DWORD mid = fourcc == FOURCC_NV12 ? FOURCC_YUY2 : FOURCC_YV12;
    CColorSpaceConverter a, b;
    EXPECT_EQ(1, a.SetFormats(fourcc, mid));
    EXPECT_EQ(1, b.SetFormats(mid, FOURCC_RG24));
    // YUY2 takes two bytes a pixel. For YV12 the stride is that of the luma plane.
    const int ms = mid == FOURCC_YUY2 ? kW * 2 : kW;
    // Sized for YUY2, the larger of the two intermediate formats; YV12 fills only three quarters
    // of it.
    std::vector<BYTE> m(kW * kH * 2);
    a.Convert(topDownFrame.bytes.data(), topDownFrame.info.stride, kW, kH, 0, 0, m.data(), ms, kW, kH, 0, 0, kW, kH, 0);
    b.Convert(m.data(), ms, kW, kH, 0, 0, bgr.data(), kW * 3, kW, kH, 0, 0, kW, kH, 0);
  }
  return bgr;
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/zqsnapshotXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    (void)system(cmd.c_str());
  }
  std::string dir_;
};

// bottomUpToo is false for the planar formats, whose frames MakeFrame cannot flip.
struct FormatCase {
  const char* name;
  DWORD fourcc;
  bool bottomUpToo;
};

TEST_F(Snapshot, EveryFormatInBothRowOrdersBecomesTheUprightPictureAsJpegAndBmp) {
  const FormatCase cases[] = {
      {"RG24", FOURCC_RG24, true}, {"RG32", FOURCC_RG32, true}, {"RG16", FOURCC_RG16, true},
      {"RG15", FOURCC_RG15, true}, {"YUY2", FOURCC_YUY2, true}, {"YUYV", FOURCC_YUYV, true},
      {"YVYU", FOURCC_YVYU, true}, {"UYVY", FOURCC_UYVY, true}, {"VYUY", FOURCC_VYUY, true},
      {"I420", FOURCC_I420, false}, {"YV12", FOURCC_YV12, false}, {"IYUV", FOURCC_IYUV, false},
      {"NV12", FOURCC_NV12, false},
  };
  for (const FormatCase& fc : cases) {
    const Frame top = MakeFrame(fc.fourcc, true);
    // Computed once from the top-down frame and used for both row orders, since either must end as
    // the same upright picture.
    const std::vector<BYTE> expected = Expected(fc.fourcc, top);
    ASSERT_GT(Psnr(expected, Reference()), 25) << fc.name << ": the conversion itself keeps the picture";
    for (int order = 0; order < (fc.bottomUpToo ? 2 : 1); ++order) {
      const Frame frame = order ? MakeFrame(fc.fourcc, false) : top;
      for (const char* ext : {".jpg", ".bmp"}) {
        SCOPED_TRACE(std::string(fc.name) + (order ? " bottom-up " : " top-down ") + ext);
        CVideoSnapshotModule m;
        ASSERT_EQ(1, m.SetFormat(fc.fourcc, kW, kH));
        const std::string path = dir_ + "/" + fc.name + std::to_string(order) + ext;
        ASSERT_EQ(1, m.Start(Wide(path).c_str(), 1, 75));
        EXPECT_EQ(1, m.IsRunning());
        m.OnData(frame.bytes.data(), (int)frame.bytes.size(), &frame.info, 24);
        ASSERT_TRUE(WaitIdle(m));
        const std::vector<BYTE> file = ReadAll(path);
        ASSERT_FALSE(file.empty());
        const std::vector<BYTE> viaFfmpeg = FfmpegBgr(path);
        ASSERT_EQ(expected.size(), viaFfmpeg.size());
        if (std::string(ext) == ".bmp") {
          // 64 x 3 bytes a row need no padding: 54 bytes of headers, then
          // the rows bottom-up, exactly the converted picture.
          ASSERT_EQ(54u + kW * kH * 3, file.size());
          // BMP stores the last row first, so row y of the file is row 47 - y of the picture.
          for (int y = 0; y < kH; ++y)
            ASSERT_EQ(0, memcmp(&file[54 + (size_t)y * kW * 3], &expected[(size_t)(kH - 1 - y) * kW * 3], kW * 3))
                << "row " << y;
          EXPECT_EQ(expected, viaFfmpeg);
        } else {
          tjhandle tj = tjInitDecompress();
          int w = 0, h = 0, sub = 0, cs = 0;
          ASSERT_EQ(0, tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &sub, &cs));
          EXPECT_EQ(kW, w);
          EXPECT_EQ(kH, h);
          // 4:4:4 means the JPEG keeps colour at full resolution.
          EXPECT_EQ(TJSAMP_444, sub);
          std::vector<BYTE> decoded(kW * kH * 3);
          ASSERT_EQ(0, tjDecompress2(tj, file.data(), file.size(), decoded.data(), kW, kW * 3, kH, TJPF_BGR, 0));
          tjDestroy(tj);
          // JPEG is lossy, so closeness is measured here where the BMP had to match byte for byte.
          EXPECT_GE(Psnr(decoded, expected), 30.0);
          EXPECT_GE(Psnr(viaFfmpeg, expected), 30.0);
        }
      }
    }
  }
}

TEST_F(Snapshot, APatternNamesEachFileAndTheJobEndsAfterTheLast) {
  CVideoSnapshotModule m;
  ASSERT_EQ(1, m.SetFormat(FOURCC_RG24, kW, kH));
  const Frame f = MakeFrame(FOURCC_RG24, true);
  // Numbers start at 0 and are padded to three digits: a000, a001, a002. The upper-case extension
  // has to select JPEG as well.
  ASSERT_EQ(1, m.Start(Wide(dir_ + "/a%03d.JPG").c_str(), 3, 75));
  for (int i = 0; i < 3; ++i) {
    m.OnData(f.bytes.data(), (int)f.bytes.size(), &f.info, 24);
    // One frame at a time: a frame arriving while one is queued is dropped.
    for (int k = 0; k < 2000 && !ReadAll(dir_ + "/a00" + std::to_string(i) + ".JPG").size(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(WaitIdle(m));
  for (int i = 0; i < 3; ++i) {
    const std::vector<BYTE> jpg = ReadAll(dir_ + "/a00" + std::to_string(i) + ".JPG");
    ASSERT_GE(jpg.size(), 3u) << i;
    // FF D8 is the marker that opens every JPEG stream.
    EXPECT_EQ(0xFF, jpg[0]);
    EXPECT_EQ(0xD8, jpg[1]);
  }
  EXPECT_TRUE(ReadAll(dir_ + "/a003.JPG").empty());
}

TEST_F(Snapshot, NamesAndCountsThatWouldMisbehaveAreRefused) {
  CVideoSnapshotModule m;
  EXPECT_EQ(0, m.Start(Wide(dir_ + "/x.bmp").c_str(), 1, 75)) << "no format yet";
  ASSERT_EQ(1, m.SetFormat(FOURCC_RG24, kW, kH));
  // Two files are asked for each time. A plain name would give both the same path; the others hold
  // a conversion that is not an integer, more than one conversion, or an excessive width or
  // precision.
  for (const char* bad : {"/%s.bmp", "/%n.bmp", "/%d%d.bmp", "/%p.bmp", "/%.100d.bmp", "/%999d.bmp", "/plain.bmp"})
    EXPECT_EQ(0, m.Start(Wide(dir_ + bad).c_str(), 2, 75)) << bad;
  EXPECT_EQ(0, m.Start(Wide(dir_ + "/x.bmp").c_str(), 0, 75)) << "a job of no files never ends";
  EXPECT_EQ(0, m.Start(Wide(dir_ + "/x.bmp").c_str(), -3, 75));
  EXPECT_EQ(0, m.Start(nullptr, 1, 75));
  EXPECT_EQ(0, m.Start(Wide(std::string(300, 'a') + ".bmp").c_str(), 1, 75)) << "longer than a path can be";
  EXPECT_EQ(0, m.SetFormat(MAKEFOURCC('H', '2', '6', '4'), kW, kH));
  // A doubled percent sign becomes a single one, and the minus sign counts towards the width of 3,
  // hence -07.
  EXPECT_EQ(u"50%_-07.bmp", CVideoSnapshotModule::FormatPictureName(u"50%%_%03d.bmp", -7));
  EXPECT_EQ(u"f_a.bmp", CVideoSnapshotModule::FormatPictureName(u"f_%x.bmp", 10));
  // A refused pattern gives an empty name.
  EXPECT_EQ(u"", CVideoSnapshotModule::FormatPictureName(u"%ls.bmp", 1));
}

TEST_F(Snapshot, AFailedWriteEndsTheJobAndIsNotCounted) {
  const Frame f = MakeFrame(FOURCC_RG24, true);
  for (const char* ext : {".bmp", ".jpg"}) {
    SCOPED_TRACE(ext);
    CVideoSnapshotModule m;
    ASSERT_EQ(1, m.SetFormat(FOURCC_RG24, kW, kH));
    // A folder that does not exist: the file cannot be made.
    ASSERT_EQ(1, m.Start(Wide(dir_ + "/missing/s%d" + ext).c_str(), 2, 75));
    // Two files were asked for, yet one frame is enough: the first failure ends the whole job.
    m.OnData(f.bytes.data(), (int)f.bytes.size(), &f.info, 24);
    EXPECT_TRUE(WaitIdle(m)) << "the job ends instead of waiting for frames it never takes";
    // A full disk: the write itself fails.
    const std::string full = dir_ + "/full";
    // The limit of 100 bytes is far below the 9270 of the whole BMP, so the file can be made but
    // not finished.
    ZqSimFilesFailWritesAfter(full.c_str(), 100, 112 /* ERROR_DISK_FULL */);
    ASSERT_EQ(1, m.Start(Wide(full + ext).c_str(), 1, 75));
    m.OnData(f.bytes.data(), (int)f.bytes.size(), &f.info, 24);
    EXPECT_TRUE(WaitIdle(m));
    ZqSimFilesFailWritesAfter(full.c_str(), -1, 0);
    // A new job starts at once afterwards.
    ASSERT_EQ(1, m.Start(Wide(dir_ + "/after" + ext).c_str(), 1, 75));
    m.OnData(f.bytes.data(), (int)f.bytes.size(), &f.info, 24);
    ASSERT_TRUE(WaitIdle(m));
    EXPECT_FALSE(ReadAll(dir_ + "/after" + ext).empty());
  }
}

TEST_F(Snapshot, AShortFrameIsNotTakenAndTheInterfaceMakesAWorkingModule) {
  IVideoSnapshotModule* module = nullptr;
  ASSERT_EQ(1, IVideoSnapshotModule::Create(module));
  EXPECT_EQ(0, module->SetColorFormat(ZQ_COLOR_FORMAT_UNKNOWN, kW, kH));
  ASSERT_EQ(1, module->SetColorFormat(ZQ_COLOR_FORMAT_RG24, kW, kH));
  const std::string path = dir_ + "/short.bmp";
  ASSERT_EQ(1, module->Start(Wide(path).c_str(), 1, 75));
  const Frame f = MakeFrame(FOURCC_RG24, true);
  module->GetSink()->OnData(f.bytes.data(), (int)f.bytes.size() - 1, &f.info, 24);
  // Nothing signals a dropped frame, so the test gives the writer time in which a wrongly taken
  // one would reach the disk.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ReadAll(path).empty()) << "a frame shorter than the picture is dropped";
  // The job still waits for its single picture; the short frame did not use it up.
  EXPECT_EQ(1, static_cast<CVideoSnapshotModule*>(module)->IsRunning());
  module->GetSink()->OnData(f.bytes.data(), (int)f.bytes.size(), &f.info, 24);
  ASSERT_TRUE(WaitIdle(*static_cast<CVideoSnapshotModule*>(module)));
  EXPECT_EQ(54u + kW * kH * 3, ReadAll(path).size());
  module->Destroy();
}

// A writer that starts only when the test lets it.
class HeldWriter : public CVideoSnapshotModule {
 public:
  // Atomic because the test sets it while the writer thread polls it.
  std::atomic<bool> go{false};

 protected:
  // Holds the thread before it reaches the real loop, so the first frame stays queued for as long
  // as the test wants. Until go is set the job cannot finish.
  DWORD WriterThread() override {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return CVideoSnapshotModule::WriterThread();
  }
};

TEST_F(Snapshot, FramesArrivingWhileOneIsQueuedAreDroppedAndNotCounted) {
  HeldWriter m;
  ASSERT_EQ(1, m.SetFormat(FOURCC_RG24, kW, kH));
  ASSERT_EQ(1, m.Start(Wide(dir_ + "/q%d.bmp").c_str(), 2, 75));
  Frame f = MakeFrame(FOURCC_RG24, true);
  auto feed = [&](BYTE mark) {
    // Every call overwrites the same buffer, so the 11 can reach the first file only if OnData
    // keeps its own copy of the frame.
    f.bytes[0] = mark;  // bottom row in the file, top-left pixel of the picture
    m.OnData(f.bytes.data(), (int)f.bytes.size(), &f.info, 24);
  };
  feed(11);  // queued
  feed(22);  // dropped: one is queued and the writer has not taken it
  feed(33);  // dropped
  m.go = true;
  // Waits for the full size, not just for the file to exist, because it can be seen while half
  // written.
  for (int i = 0; i < 2000 && ReadAll(dir_ + "/q0.bmp").size() < 54u + kW * kH * 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, m.IsRunning()) << "the dropped frames did not count";
  // The first picture is on disk by now, so this frame finds the queue free and becomes the second
  // file.
  feed(44);
  ASSERT_TRUE(WaitIdle(m));
  const std::vector<BYTE> a = ReadAll(dir_ + "/q0.bmp"), b = ReadAll(dir_ + "/q1.bmp");
  ASSERT_EQ(54u + kW * kH * 3, a.size());
  ASSERT_EQ(54u + kW * kH * 3, b.size());
  // The picture's top row is the last in the file, at 54 + 47 * 192 = 9078. Its first byte is the
  // blue value that feed marked.
  const size_t topLeft = 54 + (size_t)(kH - 1) * kW * 3;
  EXPECT_EQ(11, a[topLeft]);
  EXPECT_EQ(44, b[topLeft]);
}

TEST(SnapshotBitmap, RowsArePaddedToFourBytes) {
  char dir[] = "/tmp/zqbmpXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/w.bmp";
  CVideoSnapshotModule m;
  // 1278 * 3 = 3834 is not a multiple of four, so each row in the file grows by two bytes to 3836.
  const int w = 1278, h = 2;
  ASSERT_EQ(1, m.SetFormat(FOURCC_RG24, w, h));
  std::vector<BYTE> px(w * 3 * h, 7);
  // The source rows are not padded; the padding has to be added by the writer.
  RAW_FRAME_INFO info{w * 3, 1, {0, 0, w, h}};
  ASSERT_EQ(1, m.Start(Wide(path).c_str(), 1, 75));
  m.OnData(px.data(), (int)px.size(), &info, 24);
  ASSERT_TRUE(WaitIdle(m));
  const std::vector<BYTE> file = ReadAll(path);
  ASSERT_EQ(54u + 3836u * h, file.size());
  uint32_t size;
  // The header keeps the file size at offset 2, which is not aligned for a direct 32-bit read.
  // Here it is 54 + 2 * 3836 = 7726.
  memcpy(&size, &file[2], 4);
  EXPECT_EQ(54u + 3836u * h, size);
  // rmdir removes only an empty folder, so the file has to go first.
  remove(path.c_str());
  rmdir(dir);
}

}  // namespace
