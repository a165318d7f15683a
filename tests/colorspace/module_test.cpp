// The exported colour-conversion module: accepted pairs, frames in and out,
// row orders, and what it refuses or drops.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ColorSpaceConvertorModule.h"
#include "reference.h"

using namespace cstest;

namespace {

// The module writes each converted frame into the same buffer, so bytes is a copy made while the
// frame is current. The raw data pointer is kept only to compare addresses and check alignment;
// reading through it later would show whatever frame came last.
struct Received {
  const void* data;
  int length;
  RAW_FRAME_INFO info;
  int infoSize;
  std::vector<uint8_t> bytes;
};

class RecordingSink : public IVoIPSink {
 public:
  // Copies a full RAW_FRAME_INFO whatever infoSize says, so the caller must pass at least that
  // many bytes. The size is stored untouched for the tests to check.
  void OnData(const void* data, int length, const void* info, int infoSize) override {
    Received r{data, length, {}, infoSize, {}};
    memcpy(&r.info, info, sizeof(r.info));
    r.bytes.assign((const uint8_t*)data, (const uint8_t*)data + length);
    frames.push_back(r);
  }
  std::vector<Received> frames;
};

struct ModuleDeleter {
  void operator()(IColorSpaceConvertorModule* m) const { m->Destroy(); }
};
using ModulePtr = std::unique_ptr<IColorSpaceConvertorModule, ModuleDeleter>;

// Goes through Create with a marker address already in m, so a refusal that writes to the out
// parameter, even just a null, shows up as a failed expectation. The marker is only compared,
// never dereferenced. On success the returned pointer owns the module and ends it through Destroy;
// on refusal it is null.
ModulePtr Make(int w, int h, int in, int out, int topDown) {
  IColorSpaceConvertorModule* m = reinterpret_cast<IColorSpaceConvertorModule*>(0x1);
  int ok = IColorSpaceConvertorModule::Create(w, h, (_ZQ_COLOR_FORMAT)in, (_ZQ_COLOR_FORMAT)out, topDown, m);
  if (!ok) {
    EXPECT_EQ(reinterpret_cast<IColorSpaceConvertorModule*>(0x1), m) << "module changed on failure";
    return nullptr;
  }
  return ModulePtr(m);
}

RAW_FRAME_INFO Info(int stride, int topDown, int w, int h) { return {stride, topDown, {0, 0, w, h}}; }

TEST(ColorSpaceModule, AcceptsExactlyThePublicPairsOfTheTable) {
  // Rows: input format 1..8; columns: outputs accepted.
  const std::vector<std::vector<int>> accepted = {
      {},
      {1, 2, 3, 5, 7},        // RG24: RG24, RG32, YUYV, UYVY, I420
      {2, 1, 3, 5, 7},        // RG32
      {3, 5, 8, 7, 1, 2},     // YUYV: YUYV, UYVY, NV12, I420, RG24, RG32
      {4, 7},                 // YVYU
      {5, 3, 8, 7, 1, 2},     // UYVY
      {6, 7},                 // VYUY
      {7, 3, 4, 5, 6, 2, 1},  // I420
      {8, 5},                 // NV12: NV12, UYVY (YUY2 is in the table, YUYV is not)
  };
  // Codes 0 and 9 lie just outside the table, so both ends of the range are tried for input and
  // output.
  for (int in = 0; in <= 9; ++in)
    for (int out = 0; out <= 9; ++out) {
      // The range check has to come first: accepted has rows 0 to 8, and input 9 would index past
      // its end. The 64 x 48 size is even both ways, so a refusal can only come from the pair of
      // formats.
      bool want = in >= 1 && in <= 8 &&
                  std::find(accepted[in].begin(), accepted[in].end(), out) != accepted[in].end();
      EXPECT_EQ(want, Make(64, 48, in, out, 1) != nullptr) << in << " -> " << out;
    }
}

TEST(ColorSpaceModule, PushedFrameArrivesConvertedInTheModulesBuffer) {
  ModulePtr m = Make(640, 480, ZQ_COLOR_FORMAT_RG24, ZQ_COLOR_FORMAT_I420, 1);
  ASSERT_TRUE(m);
  RecordingSink sink;
  m->SetSink(&sink);
  std::mt19937 rng(3);
  Image src(FormatOf(Code("RG24")), 640, 480, 1920, false);
  Image want(FormatOf(Code("I420")), 640, 480, 640, false);
  // The second pass gives the address comparison its meaning: on the first, frames[0] and back()
  // are the same entry. New random pixels each time also show that the second frame was really
  // converted and not left over from the first.
  for (int frame = 0; frame < 2; ++frame) {
    src.Randomise(rng);
    Reference(src, 0, 0, want, 0, 0, 640, 480);
    RAW_FRAME_INFO info = Info(1920, 1, 640, 480);
    m->GetSink()->OnData(src.Base(), 1920 * 480, &info, sizeof(info));
    ASSERT_EQ((size_t)frame + 1, sink.frames.size());
    const Received& r = sink.frames.back();
    // An I420 picture is a full luma plane plus two quarter-size chroma planes: 640 * 480 * 3 / 2
    // = 460800 bytes.
    EXPECT_EQ(460800, r.length);
    EXPECT_EQ(24, r.infoSize);
    EXPECT_EQ(640, r.info.stride);
    EXPECT_EQ(1, r.info.topDown);
    EXPECT_EQ(640, r.info.rect.right);
    EXPECT_EQ(480, r.info.rect.bottom);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r.data) % 16);
    EXPECT_EQ(sink.frames[0].data, r.data) << "one buffer for the life of the module";
    // Runs over all r.length bytes, so luma and both chroma planes are compared with the reference
    // in one go. This works because the wanted image has the same 640-byte stride as the module's
    // output.
    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), want.Base()));
  }
}

TEST(ColorSpaceModule, RowOrderOfInputAndOutput) {
  const int W = 8, H = 4, S = 32;
  std::vector<uint8_t> src(S * H);
  // Multiplying by the odd number 7 gives 128 different byte values for the 128 bytes of the
  // picture, so no two rows are alike and a swapped row cannot pass unnoticed.
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7 + 1);
  RAW_FRAME_INFO bottomUp = Info(S, 0, W, H);
  for (int outTopDown : {1, 0}) {
    ModulePtr m = Make(W, H, ZQ_COLOR_FORMAT_RG32, ZQ_COLOR_FORMAT_RG32, outTopDown);
    ASSERT_TRUE(m);
    RecordingSink sink;
    m->SetSink(&sink);
    m->GetSink()->OnData(src.data(), (int)src.size(), &bottomUp, sizeof(bottomUp));
    ASSERT_EQ(1u, sink.frames.size());
    EXPECT_EQ(outTopDown, sink.frames[0].info.topDown);
    for (int row = 0; row < H; ++row) {
      // The input is always bottom-up here. With a top-down output, row 0 must equal source row 3
      // and row 3 source row 0; with a bottom-up output, row 0 stays row 0.
      int from = outTopDown ? H - 1 - row : row;  // turned to top-down, or copied straight
      EXPECT_TRUE(std::equal(src.begin() + from * S, src.begin() + from * S + S, sink.frames[0].bytes.begin() + row * S))
          << "row " << row << " top-down " << outTopDown;
    }
  }
}

// Three identical pushes are made: before a sink is set, while one is set, and after it is cleared
// with null. Only the middle one may arrive, so the frames without a sink are neither delivered
// nor queued for later.
TEST(ColorSpaceModule, DropsFramesWithoutSink) {
  ModulePtr m = Make(4, 2, ZQ_COLOR_FORMAT_YUYV, ZQ_COLOR_FORMAT_UYVY, 1);
  ASSERT_TRUE(m);
  RecordingSink sink;
  uint8_t frame[16] = {};
  RAW_FRAME_INFO info = Info(8, 1, 4, 2);
  m->GetSink()->OnData(frame, 16, &info, 24);
  m->SetSink(&sink);
  m->GetSink()->OnData(frame, 16, &info, 24);
  m->SetSink(nullptr);
  m->GetSink()->OnData(frame, 16, &info, 24);
  EXPECT_EQ(1u, sink.frames.size());
}

TEST(ColorSpaceModule, RefusesSizesOffTheSampleGrid) {
  struct Case {
    int w, h, in, out;
  } cases[] = {
      {641, 480, ZQ_COLOR_FORMAT_YUYV, ZQ_COLOR_FORMAT_YUYV},   // odd width of 4:2:2
      {640, 481, ZQ_COLOR_FORMAT_RG24, ZQ_COLOR_FORMAT_I420},   // odd height of a 4:2:0 target
      {1920, 1081, ZQ_COLOR_FORMAT_NV12, ZQ_COLOR_FORMAT_NV12},
      {639, 480, ZQ_COLOR_FORMAT_I420, ZQ_COLOR_FORMAT_RG32},
      {0, 480, ZQ_COLOR_FORMAT_RG24, ZQ_COLOR_FORMAT_RG24},
      {640, -2, ZQ_COLOR_FORMAT_RG24, ZQ_COLOR_FORMAT_RG24},
      {1 << 16, 1 << 16, ZQ_COLOR_FORMAT_RG32, ZQ_COLOR_FORMAT_RG32},  // over 2 GiB
      // Rows past 2 GiB: 3 x 1431655766 wraps to an output stride of 4 bytes
      // while a 1.4 GB input row passes for a whole frame.
      {1431655766, 1, ZQ_COLOR_FORMAT_RG32, ZQ_COLOR_FORMAT_RG24},
      {1073741826, 2, ZQ_COLOR_FORMAT_RG32, ZQ_COLOR_FORMAT_RG32},
  };
  // The last case would also wrap in 32 bits: 1073741826 * 4 is 2^32 + 8, which would leave a row
  // of only 8 bytes. Make checks on every refusal that the out parameter was left alone.
  for (const Case& c : cases) EXPECT_FALSE(Make(c.w, c.h, c.in, c.out, 1)) << c.w << "x" << c.h;
  // Neither RGB format shares samples between pixels, so both dimensions may be odd.
  EXPECT_TRUE(Make(641, 481, ZQ_COLOR_FORMAT_RG24, ZQ_COLOR_FORMAT_RG32, 1));
  // YUYV shares chroma only between horizontal neighbours, so the width must be even but an odd
  // height is fine.
  EXPECT_TRUE(Make(640, 481, ZQ_COLOR_FORMAT_YUYV, ZQ_COLOR_FORMAT_RG24, 1));
}

TEST(ColorSpaceModule, DropsFramesItCannotReadWhole) {
  ModulePtr m = Make(64, 48, ZQ_COLOR_FORMAT_I420, ZQ_COLOR_FORMAT_RG32, 1);
  ASSERT_TRUE(m);
  RecordingSink sink;
  m->SetSink(&sink);
  const int whole = 64 * 48 * 3 / 2;
  // Four whole frames of room (4 * 4608 bytes) let the odd stride case claim far more data than a
  // stride of 65 needs, so its refusal must come from the stride and not from the length.
  std::vector<uint8_t> frame(4 * whole);
  RAW_FRAME_INFO good = Info(64, 1, 64, 48);
  struct Case {
    const char* what;
    const void* data;
    int length;
    RAW_FRAME_INFO info;
    bool withInfo;
    int infoSize;
  } cases[] = {
      {"no info", frame.data(), whole, good, false, 24},
      {"short info", frame.data(), whole, good, true, 23},
      {"no data", nullptr, whole, good, true, 24},
      {"short frame", frame.data(), whole - 1, good, true, 24},
      {"stride below the row", frame.data(), whole, Info(62, 1, 64, 48), true, 24},
      {"negative stride", frame.data(), whole, Info(-64, 1, 64, 48), true, 24},
      {"odd planar stride", frame.data(), 4 * whole, Info(65, 1, 64, 48), true, 24},
      {"short for its wider stride", frame.data(), whole, Info(128, 1, 64, 48), true, 24},
  };
  // Every bad push goes to the same module, with one thing wrong each, and the count must still be
  // zero after each of them.
  for (const Case& c : cases) {
    m->GetSink()->OnData(c.data, c.length, c.withInfo ? &c.info : nullptr, c.infoSize);
    EXPECT_EQ(0u, sink.frames.size()) << c.what;
  }
  // The same module must still deliver after all the refusals. The second push shows that a padded
  // stride is accepted once the length matches it (128 is twice the row, so 2 * whole), and that
  // an info size above 24 is no reason to drop.
  m->GetSink()->OnData(frame.data(), whole, &good, 24);
  RAW_FRAME_INFO wide = Info(128, 1, 64, 48);
  m->GetSink()->OnData(frame.data(), 2 * whole, &wide, 32);
  EXPECT_EQ(2u, sink.frames.size());
}

// The downstream sink runs inside the module's lock: a SetSink from another
// thread waits until the push has returned.
TEST(ColorSpaceModule, SetSinkWaitsForThePushInProgress) {
  ModulePtr m = Make(4, 2, ZQ_COLOR_FORMAT_RG32, ZQ_COLOR_FORMAT_RG32, 1);
  ASSERT_TRUE(m);
  // Good for a single frame: entered is a promise, and setting it a second time would throw.
  struct BlockingSink : IVoIPSink {
    std::promise<void> entered;
    std::shared_future<void> release;
    void OnData(const void*, int, const void*, int) override {
      entered.set_value();
      release.wait();
    }
  } sink;
  std::promise<void> release;
  sink.release = release.get_future().share();
  m->SetSink(&sink);
  uint8_t frame[32] = {};
  RAW_FRAME_INFO info = Info(16, 1, 4, 2);
  std::thread producer([&] { m->GetSink()->OnData(frame, 32, &info, 24); });
  // Waits until the producer is inside the sink, so that the SetSink below is sure to meet a push
  // in progress.
  sink.entered.get_future().wait();
  std::atomic<bool> changed{false};
  std::thread app([&] {
    m->SetSink(nullptr);
    changed = true;
  });
  // Gives the other thread time to get through SetSink if nothing holds it back. While the lock
  // works, changed stays false however long this takes, so a slow machine cannot cause a false
  // failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(changed) << "SetSink returned while the sink was still reading the buffer";
  // Must come before the joins: the producer cannot return from the sink until it is released, and
  // the app thread waits for the producer.
  release.set_value();
  producer.join();
  app.join();
  EXPECT_TRUE(changed);
}

}  // namespace
