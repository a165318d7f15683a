// Memory running out inside the AVI writer: every allocation of a recording
// fails in turn, and each failure reaches the caller as MyMemoryError (the
// recorder catches the MyError family only), never as std::bad_alloc.
//
// This executable replaces the global allocation functions: an allocation
// on the test's own thread fails when the armed countdown reaches it. Other
// threads (the file writer's) are never made to fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "AVIOutputFile.h"
#include "riff_walker.h"
#include "zs/system/Error.h"
#include "zs/system/text.h"

// The replacements below pair malloc with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local long t_countdown = 0;  // 0: off; n: the n-th allocation fails
thread_local bool t_failed = false;

bool ShouldFail() {
  if (t_countdown <= 0) return false;
  if (--t_countdown > 0) return false;
  t_failed = true;
  return true;
}

void* Allocate(size_t n, size_t align) {
  if (ShouldFail()) return nullptr;
  if (n == 0) n = 1;
  if (align <= alignof(std::max_align_t)) return malloc(n);
  void* p = nullptr;
  return posix_memalign(&p, align, (n + align - 1) / align * align) == 0 ? p : nullptr;
}

}  // namespace

void* operator new(size_t n) {
  void* p = Allocate(n, 0);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(size_t n, std::align_val_t a) {
  void* p = Allocate(n, (size_t)a);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return Allocate(n, (size_t)a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return Allocate(n, (size_t)a); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

namespace {

enum class Result { Completed, MemoryError, OtherError, BadAlloc };

// One recording: options, two streams, an INFO text, chunks over several
// blocks (so the indexes of later blocks are built) and finalize. The
// countdown runs over all of it.
Result Scenario(const std::string& path, long failAt, std::string* text) {
  std::vector<uint8_t> frame(3000, 0x42), block(960, 0);
  ZSStringW wpath = ZSTextUTF8ToWide(path.c_str(), -1);
  BITMAPINFOHEADER bi = {};
  bi.biSize = sizeof(bi);
  bi.biWidth = 20;
  bi.biHeight = 50;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  bi.biSizeImage = 3000;
  AVIStreamHeader vh = {};
  vh.fccType = MakeFcc("vids");
  vh.dwScale = 1;
  vh.dwRate = 25;
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 24000;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = 96000;
  AVIStreamHeader ah = {};
  ah.fccType = MakeFcc("auds");
  ah.dwScale = 4;
  ah.dwRate = 96000;
  ah.dwSampleSize = 4;

  t_failed = false;
  t_countdown = failAt;
  Result r = Result::Completed;
  IAVIMediaWriter* w = nullptr;
  try {
    w = CreateAVIOutputFile();
    if (!w) {
      t_countdown = 0;
      return Result::MemoryError;  // "none when memory runs out"
    }
    AVIOutputFile* f = static_cast<AVIOutputFile*>(w->GetInterface(IMediaWriter::kTypeID));
    f->SetBlockLimitsForTesting(65536, 65536);
    w->SetIndexLimits(256, 16);
    w->SetBuffering(16384, 4096);
    w->SetSegmentHint(true, "segment", 64);
    w->SetPaddingTag("padding");
    w->SetInfoText(MakeFcc("INAM"), "memory");
    w->SetInfoText(MakeFcc("ICMT"), "runs out");
    IMediaWriterStream* v = w->CreateVideoStream();
    v->SetFormat(&bi, sizeof(bi));
    v->SetHeader(vh);
    IMediaWriterStream* a = w->CreateAudioStream();
    a->SetFormat(&wf, sizeof(wf));
    a->SetHeader(ah);
    w->Open(wpath.c_str());
    for (int i = 0; i < 60; ++i) {
      v->Write(AVIIF_KEYFRAME, frame.data(), (uint32_t)frame.size(), 1);
      a->Write(AVIIF_KEYFRAME, block.data(), (uint32_t)block.size(), 240);
    }
    w->Finalize();
  } catch (const MyMemoryError& e) {
    *text = e.c_str();
    r = Result::MemoryError;
  } catch (const MyError& e) {
    *text = e.c_str();
    r = Result::OtherError;
  } catch (const std::bad_alloc&) {
    r = Result::BadAlloc;
  }
  t_countdown = 0;
  bool failed = t_failed;
  delete w;  // an abandoned recording is cut and closed
  if (r == Result::Completed && failed) r = Result::OtherError;  // swallowed
  return r;
}

TEST(AviMemoryTest, EveryFailedAllocationIsAMemoryError) {
  char tmpl[] = "/tmp/zq_avimem_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  std::string dir = tmpl, path = dir + "/mem.avi";
  std::string text;
  ASSERT_EQ(Result::Completed, Scenario(path, 0, &text)) << text;
  RiffFile ok = WalkRiff(path);
  ASSERT_EQ("", ok.error);
  ASSERT_GE(ok.blocks.size(), 3u);

  int memoryErrors = 0;
  long n = 1;
  for (; n < 5000; ++n) {
    Result r = Scenario(path, n, &text);
    if (r == Result::Completed) break;
    ASSERT_NE(Result::BadAlloc, r) << "allocation " << n << " escaped as std::bad_alloc";
    // A writer thread that cannot be started for want of memory is reported
    // as such by the file writer; everything else is "Out of memory".
    if (r == Result::OtherError && text.find("Unable to start the writer thread") == 0) continue;
    ASSERT_EQ(Result::MemoryError, r) << "allocation " << n << ": " << text;
    if (!text.empty()) {
      EXPECT_EQ("Out of memory", text) << "allocation " << n;
    }
    ++memoryErrors;
  }
  EXPECT_LT(n, 5000) << "the recording never completed";
  EXPECT_GT(memoryErrors, 20);
  // After all that, a recording with memory to spare is whole again.
  ASSERT_EQ(Result::Completed, Scenario(path, 0, &text)) << text;
  EXPECT_EQ("", WalkRiff(path).error);
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(0, system(cmd.c_str()));
}

}  // namespace
