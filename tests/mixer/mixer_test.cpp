// The active mixer's tick: pull, draw in z-order, release in the same tick,
// overlays on top, one push; layouts and positions kept as the calls say.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "libcolorspace/ColorSpace.h"
#include "mixer/ActiveVideoMixer.h"

namespace {

// A frame source of one plain colour that counts its tokens.
class FakeSource : public IVoIPSourceEx {
 public:
  FakeSource(int w, int h, BYTE value) : frame_(w * h * 4, value), info_{w * 4, 1, {0, 0, w, h}} {}
  UINT_PTR GetFrame(const BYTE** data, int* length, const void** info, int* infoSize) override {
    std::lock_guard<std::mutex> lk(lock_);
    if (!hasFrame_) return 0;
    *data = frame_.data();
    *length = shortBy_ ? (int)frame_.size() - shortBy_ : (int)frame_.size();
    *info = &info_;
    *infoSize = 24;
    ++outstanding_;
    ++pulls_;
    return next_++;
  }
  void ReleaseFrame(UINT_PTR) override {
    std::lock_guard<std::mutex> lk(lock_);
    --outstanding_;
  }
  int outstanding() {
    std::lock_guard<std::mutex> lk(lock_);
    return outstanding_;
  }
  int pulls() {
    std::lock_guard<std::mutex> lk(lock_);
    return pulls_;
  }
  bool hasFrame_ = true;
  int shortBy_ = 0;

 private:
  std::mutex lock_;
  std::vector<BYTE> frame_;
  RAW_FRAME_INFO info_;
  UINT_PTR next_ = 1;
  int outstanding_ = 0;
  int pulls_ = 0;
};

// Counts the ticks' calls and keeps the last picture.
class Output : public IVoIPSink, public IActiveVideoMixerCallback {
 public:
  void OnData(const void* data, int length, const void* info, int infoSize) override {
    last.assign((const BYTE*)data, (const BYTE*)data + length);
    lastInfo = *static_cast<const RAW_FRAME_INFO*>(info);
    EXPECT_EQ(24, infoSize);
    ++frames;
    // Every source was given back before the picture leaves the mixer.
    for (FakeSource* s : sources) EXPECT_EQ(0, s->outstanding());
  }
  void OnMixTick(int value) override { ticks.push_back(value); }
  std::vector<BYTE> last;
  RAW_FRAME_INFO lastInfo{};
  int frames = 0;
  std::vector<int> ticks;
  std::vector<FakeSource*> sources;
};

MixerChannelLayout Layout(int id, int x, int y, int w, int h, int alpha, int z) {
  return MixerChannelLayout{id, {0, 0, w - 1, h - 1}, {x, y, x + w - 1, y + h - 1}, alpha, z};
}

TEST(ActiveMixer, ATickPullsEveryChannelDrawsByZOrderAndReleasesInTheSameTick) {
  CActiveVideoMixer mixer(32, 16, FOURCC_RG32, 30);
  FakeSource a(16, 16, 50), b(16, 16, 150), idle(8, 8, 250);
  Output out;
  out.sources = {&a, &b, &idle};
  const int ia = mixer.AddChannel(16, 16, FOURCC_RG32, &a);
  const int ib = mixer.AddChannel(16, 16, FOURCC_RG32, &b);
  const int ic = mixer.AddChannel(8, 8, FOURCC_RG32, &idle);
  EXPECT_EQ(1, ia);
  EXPECT_EQ(2, ib);
  EXPECT_EQ(3, ic);
  EXPECT_EQ(0, mixer.AddChannel(8, 8, FOURCC_RG32, nullptr));
  EXPECT_EQ(0, mixer.AddChannel(8, 8, MAKEFOURCC('H', '2', '6', '4'), &a));
  EXPECT_EQ(5, mixer.AddChannel(8, 8, FOURCC_RG32, &idle)) << "a failed channel uses up its id";
  mixer.DelChannel(5);
  // b over a where they overlap: z 2 drawn after z 1.
  const MixerChannelLayout layouts[] = {Layout(ib, 8, 0, 16, 16, 255, 2), Layout(ia, 0, 0, 16, 16, 255, 1)};
  mixer.SetChannels(layouts, 2);
  mixer.SetOutput(&out);
  mixer.SetTickCallback(&out, 7);
  mixer.TickOnce();
  ASSERT_EQ(1, out.frames);
  EXPECT_EQ(std::vector<int>{7}, out.ticks);
  EXPECT_EQ(1, idle.pulls()) << "a channel without a layout is drained";
  EXPECT_EQ(0, idle.outstanding());
  EXPECT_EQ(128, out.lastInfo.stride);
  EXPECT_EQ(1, out.lastInfo.topDown);
  EXPECT_EQ(32 * 16 * 4, (int)out.last.size());
  EXPECT_EQ(50, out.last[4 * 4]);
  EXPECT_EQ(150, out.last[8 * 4]);
  EXPECT_EQ(150, out.last[23 * 4]);
  EXPECT_EQ(0, out.last[24 * 4]) << "cleared to black";

  // Re-layering replaces the entry and sorts again: a over b now.
  const MixerChannelLayout top = Layout(ia, 0, 0, 16, 16, 255, 3);
  mixer.SetChannels(&top, 1);
  mixer.TickOnce();
  EXPECT_EQ(50, out.last[8 * 4]);
  // A frame shorter than declared is not drawn; a channel without a frame
  // shows black; a deleted channel takes its layout with it.
  a.shortBy_ = 1;
  b.hasFrame_ = false;
  mixer.TickOnce();
  EXPECT_EQ(0, out.last[4 * 4]);
  EXPECT_EQ(0, out.last[20 * 4]);
  a.shortBy_ = 0;
  b.hasFrame_ = true;
  mixer.DelChannel(ia);
  mixer.TickOnce();
  EXPECT_EQ(0, out.last[4 * 4]);
  EXPECT_EQ(150, out.last[8 * 4]);
  EXPECT_EQ(1, mixer.DelChannelsOf(&b));
  mixer.TickOnce();
  EXPECT_EQ(0, out.last[8 * 4]);
  EXPECT_EQ(3, b.pulls()) << "no pull once the channel left";
}

TEST(ActiveMixer, OverlaysArePlacedByPositionAndLeaveWithTheirPositions) {
  CActiveVideoMixer mixer(16, 4, FOURCC_RG32, 30);
  Output out;
  mixer.SetOutput(&out);
  std::vector<BYTE> argb(2 * 2 * 4, 255);
  const int id = mixer.AddOverlay(2, 2, argb.data(), 8, 1);
  ASSERT_EQ(1, id);
  const MixerOverlayPosition pos[] = {{id, 3, 1}, {99, 0, 0}};
  mixer.SetPositions(pos, 2);
  mixer.TickOnce();
  EXPECT_EQ(255, out.last[1 * 64 + 3 * 4]);
  EXPECT_EQ(0, out.last[1 * 64 + 5 * 4]);
  const MixerOverlayPosition moved{id, 10, 2};
  mixer.SetPositions(&moved, 1);
  mixer.TickOnce();
  EXPECT_EQ(0, out.last[1 * 64 + 3 * 4]);
  EXPECT_EQ(255, out.last[2 * 64 + 10 * 4]);
  mixer.DelOverlay(id);
  mixer.TickOnce();
  EXPECT_EQ(0, out.last[2 * 64 + 10 * 4]);
  EXPECT_EQ(2, mixer.AddOverlay(2, 2, argb.data(), 8, 1));
}

TEST(ActiveMixer, WithoutACanvasNothingRunsAndWithoutAnOutputNothingLeaves) {
  CActiveVideoMixer none(64, 48, FOURCC_NV12, 30);
  FakeSource s(8, 8, 1);
  EXPECT_EQ(0, none.AddChannel(8, 8, FOURCC_RG32, &s));
  EXPECT_EQ(0, none.Run());
  CActiveVideoMixer mixer(8, 8, FOURCC_RG32, 30);
  ASSERT_EQ(1, mixer.AddChannel(8, 8, FOURCC_RG32, &s));
  mixer.TickOnce();
  EXPECT_EQ(1, s.pulls());
  EXPECT_EQ(0, s.outstanding());
  mixer.MixStop();  // never ran
}

}  // namespace
