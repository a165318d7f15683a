// The jitter buffer: a table of packet sequences for the ring itself (fill,
// lost packets, late and window drops, depth changes, adaptation), then the
// module's concealment and its push and pull faces.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include "audio/AudioJitterBuffer.h"
#include "zqsim/debuglog.h"

namespace {

// ---------------------------------------------------------------------------
// The ring, driven by a small script:
//   pN  put sequence N, expect it stored      pN! put, expect it dropped
//   gN  get, expect the packet of sequence N  gL  get, expect a lost slot
//   gE  get, expect "empty"                   gF  get, expect "filling"
//   cN  expect GetCount() == N                tN  expect the target depth N
//   dN  SetDepth(N)

struct Script {
  const char* name;
  int slots;
  int depth;  // > 0: SetDepth(depth); 0: the defaults of Init
  std::string ops;
};
void PrintTo(const Script& s, std::ostream* os) { *os << s.name << ": " << s.ops; }

void RunScript(CJitterBuffer& jb, const std::string& ops) {
  std::istringstream in(ops);
  std::string op;
  int step = 0;
  while (in >> op) {
    ++step;
    SCOPED_TRACE("step " + std::to_string(step) + " '" + op + "'");
    const char kind = op[0];
    if (kind == 'p') {
      const bool dropped = op.back() == '!';
      const int seq = std::stoi(op.substr(1));
      int packet[2] = {seq, ~seq};
      ASSERT_EQ(dropped ? 0 : 1, jb.Put(packet, sizeof packet, seq));
    } else if (kind == 'g') {
      int packet[2] = {-1, -1};
      int length = -1;
      const int r = jb.Get(packet, &length);
      const std::string want = op.substr(1);
      if (want == "L") {
        ASSERT_EQ(CJitterBuffer::kLost, r);
      } else if (want == "E") {
        ASSERT_EQ(CJitterBuffer::kEmpty, r);
      } else if (want == "F") {
        ASSERT_EQ(CJitterBuffer::kFilling, r);
      } else {
        ASSERT_EQ(CJitterBuffer::kPacket, r);
        ASSERT_EQ((int)sizeof packet, length);
        ASSERT_EQ(std::stoi(want), packet[0]);
        ASSERT_EQ(~packet[0], packet[1]);
      }
    } else if (kind == 'c') {
      ASSERT_EQ(std::stoi(op.substr(1)), jb.GetCount());
    } else if (kind == 'd') {
      jb.SetDepth(std::stoi(op.substr(1)));
    } else if (kind == 't') {
      ASSERT_EQ(std::stoi(op.substr(1)), jb.GetTarget());
    } else {
      FAIL() << "bad op";
    }
  }
}

class JitterBufferScript : public ::testing::TestWithParam<Script> {};

TEST_P(JitterBufferScript, Runs) {
  const Script& s = GetParam();
  CJitterBuffer jb;
  ASSERT_EQ(1, jb.Init(8, s.slots));
  if (s.depth > 0) jb.SetDepth(s.depth);
  RunScript(jb, s.ops);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, JitterBufferScript,
    ::testing::Values(
        // Fills to the depth, delivers at every get until empty, then waits
        // for the depth again.
        Script{"FillToDepthThenDrainThenRefill", 5, 5,
               "gE p0 gF p1 gF p2 gF p3 gF p4 c5 g0 p5 g1 p6 g2 c4 g3 g4 g5 g6 c0 gE p7 gF p8 gF"},
        // The default target of 5 slots is 2.
        Script{"DefaultTargetTwo", 5, 0, "t2 p0 gF p1 g0 g1 gE"},
        Script{"LostPacketIsSkipped", 5, 1, "p10 p11 p13 c4 g10 g11 gL g13 gE"},
        Script{"LatePacketFillsItsSlot", 5, 1, "p10 p11 p13 g10 p12 g11 g12 g13"},
        Script{"PacketOlderThanTheReadPositionIsDropped", 5, 1, "p10 p11 p12 g10 p9! p10! p11 g11 g12 gE"},
        // Sequence 7 lies three past the window of 0..4: the three oldest go.
        Script{"NewerPacketOutsideTheWindowDropsTheOldest", 5, 1, "p0 p1 p2 p3 p4 c5 p7 c5 g3 g4 gL gL g7 gE"},
        Script{"FarJumpEmptiesTheRingAndStartsAgain", 5, 1, "p0 p1 p2 p100 c1 g100 gE p101 g101"},
        // Adaptation: six puts then a get swing the level by 4.
        // A new depth applies from the next refill on.
        Script{"DepthChangeAppliesAtTheNextRefill", 5, 1, "p0 g0 gE d3 t3 p1 gF p2 gF p3 g1 g2 g3 gE t3"},
        // A burst of five puts swings the level by 3 at the next get.
        Script{"BurstRaisesTheTarget", 5, 0, "t2 p0 p1 p2 p3 p4 t2 g0 t3"}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(JitterBuffer, InitAndDepthSettings) {
  CJitterBuffer jb;
  ASSERT_EQ(1, jb.Init(100, 5));
  EXPECT_EQ(2, jb.GetTarget());
  EXPECT_EQ(1, jb.GetMinimum());
  EXPECT_EQ(4, jb.GetMaximum());
  struct Case {
    int depth, target, minimum, maximum;
  } cases[] = {{5, 5, 5, 5}, {9, 5, 5, 5}, {3, 3, 3, 3}, {0, 1, 1, 1}, {-3, 1, 1, 1}};
  for (const Case& c : cases) {
    jb.SetDepth(c.depth);
    EXPECT_EQ(c.target, jb.GetTarget()) << c.depth;
    EXPECT_EQ(c.minimum, jb.GetMinimum()) << c.depth;
    EXPECT_EQ(c.maximum, jb.GetMaximum()) << c.depth;
  }
  jb.SetDepthRange(9, 2, 4);
  EXPECT_EQ(4, jb.GetTarget()) << "clamped into [2, 4]";
  jb.SetDepthRange(3, 2, 1);
  EXPECT_EQ(2, jb.GetTarget()) << "a maximum below the minimum is raised to it";

  BYTE big[101] = {};
  EXPECT_EQ(0, jb.Put(big, 101, 0)) << "longer than a slot";
  EXPECT_EQ(0, jb.GetCount());
  int length = 0;
  EXPECT_EQ(0, jb.GetLastPacket(big, &length)) << "nothing delivered yet";
}

TEST(JitterBuffer, QuietTurnsLowerTheTargetAtTheFiftyFirst) {
  CJitterBuffer jb;
  ASSERT_EQ(1, jb.Init(8, 10));
  jb.SetDepthRange(2, 1, 8);
  jb.Reset();
  RunScript(jb, "p0 p1 p2 p3 p4 p5 g0 t4");
  // Alternating puts and gets swing the level by 1 at every turn.
  int seq = 6, next = 1;
  std::string ops;
  for (int turn = 1; turn <= 50; ++turn) ops += turn % 2 ? "p" + std::to_string(seq++) + " " : "g" + std::to_string(next++) + " ";
  RunScript(jb, ops + "t4");
  // The 51st quiet turn lowers the target by max(1, (4 - 1) / 3) = 1.
  RunScript(jb, "p" + std::to_string(seq) + " t3");
  // Reset restores the configured target.
  jb.Reset();
  EXPECT_EQ(2, jb.GetTarget());
}

TEST(JitterBuffer, SequenceNumbersAtTheEndsOfTheIntRangeDoNotOverflow) {
  CJitterBuffer jb;
  ASSERT_EQ(1, jb.Init(8, 5));
  jb.SetDepth(1);
  RunScript(jb, "p2147483645 p2147483646 p2147483647 g2147483645 g2147483646 g2147483647 gE");
  // A packet from the other end of the range is far older: dropped once the
  // ring holds newer packets.
  RunScript(jb, "p2147483647");
  int packet[2] = {INT32_MIN, ~INT32_MIN};
  EXPECT_EQ(0, jb.Put(packet, sizeof packet, INT32_MIN));
}

// ---------------------------------------------------------------------------
// The module

constexpr int kChannels = 2, kFrames = 8, kBytes = kChannels * kFrames * 2;

struct Packet {
  short s[kChannels * kFrames];
};

// Packet k: samples of both signs and several sizes, so that the falling
// gains and their truncation toward zero show in every sample.
Packet Make(int k) {
  Packet p;
  for (int i = 0; i < kChannels * kFrames; ++i) p.s[i] = (short)((i % 2 ? -1 : 1) * (1000 * (k + 1) + 37 * i));
  return p;
}

Packet Scaled(const Packet& p, int repeat) {
  static const double kGains[] = {1.0, 0.31622776601683794, 0.1, 0.031622776601683791, 0.01};
  Packet q;
  for (int i = 0; i < kChannels * kFrames; ++i) q.s[i] = (short)(p.s[i] * kGains[repeat]);
  return q;
}

bool Same(const Packet& a, const BYTE* b) { return memcmp(a.s, b, kBytes) == 0; }

class JitterModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, IAudioJitterBufferModule::Create(kChannels, kFrames, 5, module)); }
  void TearDown() override { module->Destroy(); }
  void Push(int k) {
    Packet p = Make(k);
    module->GetSink()->OnData(&p, kBytes, nullptr, 0);
  }
  void PushSeq(int k, int seq) {
    Packet p = Make(k);
    module->GetSink()->OnData(&p, kBytes, &seq, 4);
  }
  // Pulls one packet into a buffer with guard bytes after it.
  std::vector<BYTE> Pull() {
    std::vector<BYTE> b(kBytes + 16, 0xEE);
    int length = -1, infoSize = -1;
    module->GetSource()->Pull(b.data(), &length, nullptr, &infoSize);
    EXPECT_EQ(kBytes, length);
    EXPECT_EQ(0, infoSize);
    for (int i = kBytes; i < kBytes + 16; ++i) EXPECT_EQ(0xEE, b[i]) << "pull wrote past one packet";
    return b;
  }
  static bool Silent(const std::vector<BYTE>& b) {
    for (int i = 0; i < kBytes; ++i)
      if (b[i]) return false;
    return true;
  }
  IAudioJitterBufferModule* module = nullptr;
};

TEST_F(JitterModule, FillsSilentlyThenDeliversThenConcealsTheTailThenGoesSilent) {
  module->SetDepth(5);
  for (int n = 1; n <= 10; ++n) {
    std::vector<BYTE> b = Pull();
    if (n <= 5)
      EXPECT_TRUE(Silent(b)) << "pull " << n << ": nothing delivered yet, nothing to repeat";
    else
      EXPECT_TRUE(Same(Make(n - 6), b.data())) << "pull " << n;
    Push(n - 1);
  }
  EXPECT_EQ(5, module->GetCount());
  for (int k = 5; k <= 9; ++k) EXPECT_TRUE(Same(Make(k), Pull().data())) << k;
  // The last packet at 0, -10, -20, -30 and -40 dB, each scaled afresh.
  for (int r = 0; r < 5; ++r) {
    std::vector<BYTE> b = Pull();
    EXPECT_TRUE(Same(Scaled(Make(9), r), b.data())) << "repeat " << r;
    short second;
    memcpy(&second, b.data() + 2, 2);
    if (r == 1) {
      EXPECT_EQ(-3173, second) << "-10037 x 10^-0.5 = -3173.9 truncates toward zero";
    }
  }
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(Silent(Pull()));
  // After running empty, delivery resumes only once the depth is filled.
  for (int k = 10; k < 14; ++k) {
    Push(k);
    EXPECT_TRUE(Silent(Pull()));
  }
  Push(14);
  EXPECT_TRUE(Same(Make(10), Pull().data()));
}

TEST_F(JitterModule, LostPacketIsConcealedWithThePreviousOne) {
  module->SetDepth(1);
  PushSeq(10, 10);
  PushSeq(11, 11);
  PushSeq(13, 13);
  EXPECT_TRUE(Same(Make(10), Pull().data()));
  EXPECT_TRUE(Same(Make(11), Pull().data()));
  EXPECT_TRUE(Same(Make(11), Pull().data())) << "12 is missing: 11 again at full level";
  EXPECT_TRUE(Same(Make(13), Pull().data()));
  EXPECT_TRUE(Same(Make(13), Pull().data())) << "the repeat count restarted with 13";
  EXPECT_TRUE(Same(Scaled(Make(13), 1), Pull().data()));
}

TEST_F(JitterModule, GivenSequenceNumberLeavesTheOwnCounterAlone) {
  module->SetDepth(1);
  Push(100);        // own counter: 0
  PushSeq(104, 4);  // the producer's number
  Push(101);        // own counter: 1, right behind the first packet
  EXPECT_TRUE(Same(Make(100), Pull().data()));
  EXPECT_TRUE(Same(Make(101), Pull().data()));
  Pull();  // 2 and 3 are lost
  Pull();
  EXPECT_TRUE(Same(Make(104), Pull().data()));
}

TEST_F(JitterModule, PacketsOfAnotherSizeAreDroppedAndReported) {
  module->SetDepth(1);
  zqsim::DebugLogClear();
  std::vector<BYTE> longer(kBytes + 4, 0x11), shorter(kBytes - 2, 0x22);
  module->GetSink()->OnData(longer.data(), kBytes + 4, nullptr, 0);
  module->GetSink()->OnData(shorter.data(), kBytes - 2, nullptr, 0);
  Packet p = Make(3);
  module->GetSink()->OnData(&p, kBytes, &p, 2);  // an info of 2 bytes carries no sequence number
  EXPECT_EQ(1, module->GetCount());
  const std::string log = zqsim::DebugLogText();
  EXPECT_NE(std::string::npos, log.find("AudioModules(245)"));
  EXPECT_NE(std::string::npos, log.find("AudioModules(244)"));
  EXPECT_TRUE(Same(Make(3), Pull().data()));
}

TEST_F(JitterModule, ResetReturnsToTheStateAfterCreation) {
  module->SetDepth(2);
  Push(0);
  Push(1);
  EXPECT_TRUE(Same(Make(0), Pull().data()));
  module->Reset();
  EXPECT_EQ(0, module->GetCount());
  EXPECT_TRUE(Silent(Pull())) << "no packet to repeat after a reset";
  Push(5);  // numbered 0 again
  Push(6);
  EXPECT_TRUE(Same(Make(5), Pull().data()));
}

TEST(JitterModuleCreate, BadSizesFailAndLeaveTheReferenceAlone) {
  IAudioJitterBufferModule* module = reinterpret_cast<IAudioJitterBufferModule*>(0x1234);
  EXPECT_EQ(0, IAudioJitterBufferModule::Create(0, 480, 5, module));
  EXPECT_EQ(0, IAudioJitterBufferModule::Create(2, 480, 0, module));
  EXPECT_EQ(reinterpret_cast<IAudioJitterBufferModule*>(0x1234), module);
}

// A producer and a consumer on their own threads: every packet that comes
// out is whole and in order.
TEST(JitterModuleThreads, ConcurrentPushAndPullDeliverWholePacketsInOrder) {
  IAudioJitterBufferModule* module = nullptr;
  ASSERT_EQ(1, IAudioJitterBufferModule::Create(kChannels, kFrames, 5, module));
  module->SetDepth(2);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int k = 0; k < 20000; ++k) {
      Packet p;
      for (short& s : p.s) s = (short)(k & 0x7FFF);
      module->GetSink()->OnData(&p, kBytes, nullptr, 0);
      if (k % 64 == 0) std::this_thread::yield();
    }
    done = true;
  });
  int last = -1, torn = 0, delivered = 0;
  auto pull = [&] {
    Packet p;
    int length = 0;
    module->GetSource()->Pull(&p, &length, nullptr, nullptr);
    // Packets, scaled repeats and silence are all uniform: anything else is
    // a packet torn by a concurrent write.
    for (short s : p.s) torn += s != p.s[0];
    if (p.s[0] > last) {
      last = p.s[0];
      ++delivered;
    }
  };
  while (!done) pull();
  for (int i = 0; i < 10; ++i) pull();
  producer.join();
  EXPECT_EQ(0, torn);
  EXPECT_GT(delivered, 0);
  module->Destroy();
}

}  // namespace
