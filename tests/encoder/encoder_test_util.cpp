/*
 * Builds synthetic I420 pictures, converts them to the layouts an encoder is fed, records what the
 * encoder hands back, and measures the result with the ffmpeg and ffprobe command lines. A test
 * usually encodes converted pictures, joins the recorded frames with Stream(), writes them to a
 * temporary directory and passes that path to the decoding, PSNR or probing helpers. Those go
 * through Run, which starts a shell command and returns its two output streams. Pictures are
 * tightly packed planes without row padding, and width and height must be even because the chroma
 * planes are sized by halving them.
 */
#include "encoder_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace enctest {

// Deterministic: the same size and index give the same bytes, so a test can rebuild a reference
// picture without storing it. Y is followed by the quarter-size U and V planes; at 176x144 they
// start at 25344 and 31680.
std::vector<uint8_t> MakeI420(int w, int h, int index) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = f.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  // Gradient and texture are sampled at c + dx and r + dy, so the content slides two pixels left
  // and one row up per frame.
  const int dx = index * 2, dy = index;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // Dividing by w + 1 keeps the ramp of frame 0 below 200 before the sine adds up to 20 either
      // way. Later frames climb higher and rely on the clamp below.
      int value = 40 + ((c + dx) * 160 / (w + 1)) + static_cast<int>(20 * std::sin((r + dy) * 0.08));
      // A box that moves across, and a few fixed stripes.
      const int bx = (index * 3) % w, by = h / 3;
      // The box starts again at the left edge once index * 3 reaches w, and is cut off at the
      // right edge because c stays below w.
      if (c >= bx && c < bx + w / 6 && r >= by && r < by + h / 4) value = 220;
      // Stripes are 16 pixels wide and repeat every 112, in columns 0-15, 112-127 and so on. They
      // stay put while the rest moves, giving the encoder static and moving areas in one picture.
      if ((c / 16) % 7 == 0 && r > h * 3 / 4) value = 30;
      // Fine texture that moves with the picture, so that the encoder has
      // detail to spend its bits on.
      const unsigned hash = static_cast<unsigned>((c + dx) * 73856093u) ^ static_cast<unsigned>((r + dy) * 19349663u);
      // Adds -12 to +12. The hash uses unsigned arithmetic, where overflow wraps by definition, so
      // the texture is the same on every run.
      value += static_cast<int>((hash >> 7) % 25) - 12;
      // Clamps to 16..235, the luma range of limited-range video, so range conversion in later
      // steps cuts nothing off.
      y[r * w + c] = static_cast<uint8_t>(value < 16 ? 16 : value > 235 ? 235 : value);
    }
  }
  for (int r = 0; r < h / 2; ++r) {
    for (int c = 0; c < w / 2; ++c) {
      // U varies down the picture and V across it, so swapped chroma planes or axes change the
      // colours. In frame 0 at h = 144, U goes from 98 in the top row to 128 + 58 - 30 = 156 in
      // the last.
      u[r * (w / 2) + c] = static_cast<uint8_t>(128 + ((r + dy) * 60 / (h / 2 + 1)) - 30);
      v[r * (w / 2) + c] = static_cast<uint8_t>(128 + ((c + dx) * 50 / (w / 2 + 1)) - 25);
    }
  }
  return f;
}

std::vector<uint8_t> I420ToNV12(const std::vector<uint8_t>& f, int w, int h) {
  std::vector<uint8_t> out(f.size());
  memcpy(out.data(), f.data(), static_cast<size_t>(w) * h);
  const uint8_t* u = f.data() + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  uint8_t* uv = out.data() + w * h;
  // Luma is the same in both layouts; the two chroma planes become one plane of U, V pairs with
  // the same total size.
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  return out;
}

std::vector<uint8_t> I420ToYUY2(const std::vector<uint8_t>& f, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
  const uint8_t* y = f.data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; c += 2) {
      // Two pixels share four bytes in the order Y, U, Y, V. At w = 176, row 3, column 10 lands at
      // byte (528 + 10) * 2 = 1076 and takes chroma sample 1 * 88 + 5 = 93.
      uint8_t* p = &out[(static_cast<size_t>(r) * w + c) * 2];
      p[0] = y[r * w + c];
      // r / 2 uses a chroma row for two picture rows, since YUY2 has full vertical chroma
      // resolution and I420 has half. No interpolation takes place, so the original samples
      // survive.
      p[1] = u[(r / 2) * (w / 2) + c / 2];
      p[2] = y[r * w + c + 1];
      p[3] = v[(r / 2) * (w / 2) + c / 2];
    }
  }
  return out;
}

std::vector<uint8_t> I420ToBottomUpBGRA(const std::vector<uint8_t>& f, int w, int h) {
  std::vector<uint8_t> top(static_cast<size_t>(w) * h * 4);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND,
                                 nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {f.data(), f.data() + w * h, f.data() + w * h + (w / 2) * (h / 2)};
  const int srcStride[3] = {w, w / 2, w / 2};
  uint8_t* dst[1] = {top.data()};
  const int dstStride[1] = {w * 4};
  sws_scale(c, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(c);
  std::vector<uint8_t> out(top.size());
  // The conversion above produces rows from the top down. Row r is copied to h - 1 - r, so at h =
  // 240 row 0 becomes row 239.
  for (int r = 0; r < h; ++r) memcpy(&out[static_cast<size_t>(h - 1 - r) * w * 4], &top[static_cast<size_t>(r) * w * 4], w * 4);
  return out;
}

std::vector<uint8_t> BottomUpBGRAToI420(const std::vector<uint8_t>& bgra, int w, int h) {
  std::vector<uint8_t> top(bgra.size());
  // Undoes the bottom-up order before converting, so the result is upright and can be compared
  // with a decoded picture.
  for (int r = 0; r < h; ++r)
    memcpy(&top[static_cast<size_t>(r) * w * 4], &bgra[static_cast<size_t>(h - 1 - r) * w * 4], w * 4);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
  const uint8_t* src[1] = {top.data()};
  const int srcStride[1] = {w * 4};
  uint8_t* dst[3] = {out.data(), out.data() + w * h, out.data() + w * h + (w / 2) * (h / 2)};
  const int dstStride[3] = {w, w / 2, w / 2};
  sws_scale(c, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(c);
  return out;
}

std::vector<uint8_t> ScaleI420(const std::vector<uint8_t>& f, int w, int h, int ow, int oh) {
  std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * 3 / 2);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_YUV420P, ow, oh, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
  // Source offsets and strides come from w and h, destination ones from ow and oh. Mixing them
  // would shear the picture or write outside the buffer.
  const uint8_t* src[3] = {f.data(), f.data() + w * h, f.data() + w * h + (w / 2) * (h / 2)};
  const int srcStride[3] = {w, w / 2, w / 2};
  uint8_t* dst[3] = {out.data(), out.data() + ow * oh, out.data() + ow * oh + (ow / 2) * (oh / 2)};
  const int dstStride[3] = {ow, ow / 2, ow / 2};
  sws_scale(c, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(c);
  return out;
}

// The rate grows more slowly than the picture area and frame rate. q picks the base rate and must
// be 0 to 3, with 0 the highest. For q = 1, 320x240 at 30 fps: 1728 * 0.2628 * 1.1258 is about
// 511.2, cut to 511 and rounded up to 512.
int CalcH264Bitrate(int q, int w, int h, float fps) {
  const float bases[4] = {3456, 1728, 864, 576};
  const float ratio = static_cast<float>(w) * h / 414720.0f;
  // Both powers give 1 at exactly 414720 pixels (720x576), so the curve has no jump where the
  // exponent changes.
  const float size = w * h <= 414720 ? std::pow(ratio, 0.7925f) : std::pow(ratio, 0.65f);
  const float rate = std::pow(fps / 25.0f, 0.65f);
  const int kbps = static_cast<int>(size * bases[q] * rate);
  // Rounds up to a multiple of 32; a value that is one already stays as it is.
  return (kbps + 31) / 32 * 32;
}

// Runs on whichever thread delivers the frame and notes its id for tests to check. Bytes and info
// are copied, so the record does not depend on the caller's buffers after the return. The list has
// no lock.
int RecordingCallback::OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                                      int userValue) {
  Delivered d;
  d.bytes.assign(data, data + length);
  d.info = *info;
  d.infoSize = infoSize;
  d.userValue = userValue;
  d.thread = std::this_thread::get_id();
  frames.push_back(std::move(d));
  return 0;
}

std::vector<uint8_t> RecordingCallback::Stream() const {
  std::vector<uint8_t> s;
  for (const Delivered& d : frames) s.insert(s.end(), d.bytes.begin(), d.bytes.end());
  return s;
}

std::string MakeTempDir() {
  // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char name[] = "/tmp/zq_encoder_XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
  return name;
}

// The file is flushed and closed when f goes out of scope, so a tool started after the call sees
// all the bytes.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// popen can capture one stream, so standard output comes through the pipe and standard error
// through a temporary file. The redirection is appended to the text, so in a pipeline it would
// cover the last command alone.
CommandResult Run(const std::string& command) {
  char errName[] = "/tmp/zq_encoder_err_XXXXXX";
  const int fd = mkstemp(errName);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  CommandResult result;
  FILE* p = popen((command + " 2>" + errName).c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) result.out.append(buffer, n);
  // Output is read to its end first, since a child blocked on a full pipe would never exit. The
  // result is the raw wait status: on Linux, exit code 1 appears as 256.
  result.status = pclose(p);
  const std::vector<uint8_t> err = ReadFile(errName);
  result.err.assign(err.begin(), err.end());
  unlink(errName);
  return result;
}

// Empty means that ffmpeg printed no error and also ended with status 0; a silent failure still
// yields text. The path sits in single quotes for the shell, so it must contain none.
std::string DecodeErrors(const std::string& path) {
  const CommandResult r = Run("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -");
  return r.err + (r.status ? " (exit status " + std::to_string(r.status) + ")" : "");
}

double Psnr(const std::string& stream, const std::string& reference, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // The log level must be info because ffmpeg prints the PSNR summary there. Both inputs get the
  // frame number as timestamp, so frame n is compared with frame n whatever timing the stream
  // carries.
  const CommandResult r = Run("ffmpeg -nostdin -v info -i '" + stream + "' -f rawvideo -pix_fmt yuv420p -s " + size +
                              " -i '" + reference + "' -lavfi '[0:v]format=yuv420p,settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr' -f null - ");
  const size_t at = r.err.find("average:");
  // Without a summary the result is -1, which fails a minimum-quality check instead of passing
  // unnoticed. Identical pictures print "inf", which atof turns into infinity.
  if (at == std::string::npos) return -1;
  return atof(r.err.c_str() + at + 8);
}

namespace {
// Blank lines are dropped because atoi and atof would turn them into zeros, that is, into frames
// that do not exist.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}
}  // namespace

std::vector<int> KeyFrames(const std::string& path) {
  const CommandResult r =
      Run("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" + path + "'");
  std::vector<int> keys;
  for (const std::string& l : Lines(r.out)) keys.push_back(atoi(l.c_str()));
  return keys;
}

std::vector<double> FrameTimes(const std::string& path) {
  const CommandResult r =
      Run("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" + path +
          "'");
  std::vector<double> times;
  // Text that is not a number, such as N/A, becomes 0.
  for (const std::string& l : Lines(r.out)) times.push_back(atof(l.c_str()));
  return times;
}

std::string StreamValue(const std::string& path, const std::string& key) {
  // The format options remove the section wrapper and the key, leaving the bare value. Its line
  // end is trimmed below so that tests can compare it directly.
  const CommandResult r = Run("ffprobe -v error -select_streams v:0 -show_entries stream=" + key +
                              " -of default=nw=1:nk=1 '" + path + "'");
  std::string v = r.out;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// Searches for the three-byte start code, which is also the tail of the four-byte one, so both
// forms count once. In 00 00 00 01 65 the match is at index 1, and 0x65 & 0x1F gives type 5.
int CountNal(const std::vector<uint8_t>& s, int type) {
  int count = 0;
  // The bound leaves room for the header byte, so a start code at the very end is not counted.
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if ((s[i + 3] & 0x1F) == type) ++count;
      i += 2;
    }
  }
  return count;
}

EncoderInputParams Params(int width, int height, uint32_t fourcc, int kbps, int gop, int refDist, int lowLatency,
                          int targetUsage) {
  _H264_ENCODER_PARAM p{};
  p.width = width;
  p.height = height;
  // In units of 100 ns: 10,000,000 / 333333 is 30 frames per second.
  p.frameDuration = 333333;
  p.bitrate = kbps;
  p.targetUsage = targetUsage;
  p.gopSize = gop;
  p.gopRefDistance = refDist;
  p.lowLatency = lowLatency;
  EncoderInputParams e;
  // Throws because gtest's fatal assertions work only in functions returning void.
  if (!FillEncoderInputParams(&p, fourcc, 0, 0, &e)) throw std::runtime_error("bad test parameters");
  return e;
}

mfxFrameAllocRequest Request(mfxU32 fourcc, mfxU16 w, mfxU16 h, mfxU16 count, mfxU16 type) {
  mfxFrameAllocRequest r{};
  r.Info.FourCC = fourcc;
  r.Info.Width = w;
  r.Info.Height = h;
  // Minimum and suggested counts are equal, so the request names a single number of surfaces.
  r.NumFrameMin = r.NumFrameSuggested = count;
  r.Type = type;
  return r;
}

// Uses non-fatal checks, so a wrong size and a poor picture are both reported in one run. The
// reference needs the same number of frames in the same order as the stream, because PSNR pairs
// them by position.
void ExpectScaledStream(const RecordingCallback& cb, const std::vector<uint8_t>& reference, int outWidth,
                        int outHeight) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/out.h264", cb.Stream());
  WriteFile(dir + "/ref.yuv", reference);
  EXPECT_EQ("", DecodeErrors(dir + "/out.h264"));
  EXPECT_EQ(std::to_string(outWidth), StreamValue(dir + "/out.h264", "width"));
  EXPECT_EQ(std::to_string(outHeight), StreamValue(dir + "/out.h264", "height"));
  EXPECT_GE(Psnr(dir + "/out.h264", dir + "/ref.yuv", outWidth, outHeight), 35.0);
}

}  // namespace enctest
