// The decoder object: ancillary and caption distribution packet parsing,
// sequence continuity, channel enables and resets.
#include <gtest/gtest.h>

#include <climits>

#include "caption_packets.h"

using namespace cctest;

namespace {

// Passes the whole vector with its size as an int and returns the result code. The decoder pointer
// goes through unchecked, so a test can hand over null.
int Decode(void* d, const Bytes& p) { return KRDecodeCC708(d, p.data(), static_cast<int>(p.size())); }

TEST(CaptionPackets, WrittenOutPacketDecodesIntoAScreen) {
  Recorder rec;
  // DID, SDID, DC; CDP header (identifier 96 69, length, frame rate, flags,
  // counter 1); a time code section; cc_data with four triplets that start a
  // DTVCC packet (sequence 0, 12 bytes, one service-1 block of 10 bytes:
  // DefineWindow 0, "OK", CR); the footer.
  const Bytes define = {0x61, 0x01, 0x1E, 0x96, 0x69, 0x1E, 0x4F, 0x43, 0x00, 0x01, 0x71, 0x10, 0x20, 0x30, 0x40,
                        0x72, 0xE4, 0xFF, 0x06, 0x2A, 0xFE, 0x98, 0x20, 0xFE, 0x46, 0x0A, 0xFE, 0x01, 0x1F,
                        0x74, 0x00, 0x01, 0x00};
  // Counter 2: the rest of the DTVCC packet, an invalid continuation that
  // hands it over, a null CEA-608 pair, the footer.
  const Bytes text = {0x61, 0x01, 0x19, 0x96, 0x69, 0x19, 0x4F, 0x43, 0x00, 0x02, 0x72, 0xE4, 0xFE, 0x00, 'O',
                      0xFE, 'K', 0x0D, 0xFA, 0x00, 0x00, 0xFC, 0x80, 0x80, 0x74, 0x00, 0x02, 0x00};
  ASSERT_EQ(0, Decode(rec.decoder(), define));
  // After this packet 8 of the 12 DTVCC bytes have arrived: two in the start triplet and six in
  // three continuations. The DefineWindow is still waiting in the packet buffer, so no window
  // exists yet.
  EXPECT_TRUE(rec.calls().empty());
  ASSERT_EQ(0, Decode(rec.decoder(), text));
  ASSERT_EQ(std::vector<int>{0}, rec.Ids());
  EXPECT_EQ("OK|", rec.calls()[0].windows[0]);
  EXPECT_EQ(1, rec.object()->seen708);
  // The sequence is the top two bits of the DTVCC header 0x06, unrelated to the CDP counters 1 and
  // 2. A decoder that has just been reset holds -1 here.
  EXPECT_EQ(0, rec.object()->packet_sequence);
}

TEST(CaptionPackets, MalformedPacketsGiveTheirResults) {
  struct Case {
    const char* what;
    Bytes packet;
    int result;
  };
  // A valid CDP of DC 13: header, cc_data with one null triplet, footer.
  const Bytes ok = {0x61, 0x01, 0x0D, 0x96, 0x69, 0x0D, 0x4F, 0x43, 0x00, 0x05, 0x72, 0xE1, 0xFC, 0x80, 0x80, 0x74};
  // Copies the valid packet and patches single bytes, so each such case differs from a passing
  // packet in just one respect. The 16 bytes are DC 13 plus DID, SDID and DC; extra = 1 adds the
  // optional checksum byte, and extra = 2 makes the packet too long.
  auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes, int extra = 0) {
    Bytes p = ok;
    for (auto& c : changes) p[c.first] = c.second;
    for (int i = 0; i < extra; ++i) p.push_back(0);
    return p;
  };
  // In the cc_data cases byte 11 holds three marker bits and a 5-bit triplet count. 0xC1 clears a
  // marker bit, giving 18. 0xE2 claims two triplets, so the data would run from index 12 up to 18
  // in a 16-byte packet, giving 19.
  const Case cases[] = {
      {"valid without checksum", ok, 0},
      {"valid with checksum", with({}, 1), 0},
      {"length DC + 5", with({}, 2), 8},
      {"length DC + 2", Bytes(ok.begin(), ok.end() - 1), 8},
      {"three bytes", {0x61, 0x01, 0x00}, 3},
      {"wrong DID", with({{0, 0x60}}), 4},
      {"wrong SDID", with({{1, 0x02}}), 5},
      {"header cut short", {0x61, 0x01, 0x05, 0x96, 0x69, 0x05, 0x4F, 0x43}, 3},
      {"header without a section", {0x61, 0x01, 0x06, 0x96, 0x69, 0x06, 0x4F, 0x43, 0x00}, 3},
      {"section id is the last byte", {0x61, 0x01, 0x08, 0x96, 0x69, 0x08, 0x4F, 0x43, 0x00, 0x05, 0x72}, 0},
      {"cc_data marker bits", with({{11, 0xC1}}), 18},
      {"cc_data runs to the packet end", with({{11, 0xE2}}), 19},
      {"time code runs past the packet",
       {0x61, 0x01, 0x0C, 0x96, 0x69, 0x0C, 0x4F, 0x43, 0x00, 0x05, 0x71, 0x01, 0x02, 0x03, 0x04}, 17},
      {"service information runs past the packet",
       {0x61, 0x01, 0x0C, 0x96, 0x69, 0x0C, 0x4F, 0x43, 0x00, 0x05, 0x73, 0xE1, 0x00, 0x00, 0x74}, 20},
      {"unknown section ends the packet", with({{10, 0x7A}}), 0},
  };
  for (const Case& c : cases) {
    // A fresh decoder per case is needed because nearly all packets that carry a counter use 5; on
    // a shared decoder they would count as repeats and trigger a sequence reset.
    Recorder rec;
    EXPECT_EQ(c.result, Decode(rec.decoder(), c.packet)) << c.what;
  }
  // A cc_data section whose data end exactly at the packet end: the next
  // section id must follow.
  Recorder rec;
  const Bytes exact = {0x61, 0x01, 0x0C, 0x96, 0x69, 0x0C, 0x4F, 0x43, 0x00, 0x05, 0x72, 0xE1, 0xFC, 0x80, 0x80};
  EXPECT_EQ(19, Decode(rec.decoder(), exact));
  // The length of 20 is long enough for a header, so it is the null data pointer that yields the
  // short-packet result.
  EXPECT_EQ(CC_RESULT_SHORT_PACKET, KRDecodeCC708(rec.decoder(), nullptr, 20));
  EXPECT_EQ(CC_RESULT_NULL_DECODER, Decode(nullptr, ok));
}

// Tells a reset from normal continuity by what the final 0x14 0x2F (end of caption) flips onto the
// screen: the prepared text if the hidden buffer survived, an empty row if it was cleared. An
// announcement comes in both cases, since the packet that reveals the gap is still decoded after
// the reset.
TEST(CaptionPackets, SequenceGapResetsTheDecoderAndContinuesWithThePacket) {
  struct Case {
    std::vector<uint16_t> counters;  // of the packets before the last one
    uint16_t last;
    bool reset;
  };
  const Case cases[] = {
      {{7}, 8, false},
      {{7}, 7, true},    // a repeated counter
      {{7}, 9, true},    // a gap
      {{0xFFFE, 0xFFFF}, 0, false},
      {{0xFFFF}, 0, false},  // the wrap also when 0xFFFF is the first counter
  };
  for (const Case& c : cases) {
    Recorder rec;
    void* d = rec.decoder();
    // A pop-on caption is prepared on CC1 in the packets before the last.
    Bytes prep = Cat({Triplets608(kField1, {{0x14, 0x20}, {0x14, 0x70}}), TextTriplets(kField1, "OLD")});
    // With two earlier counters the preparation is sent twice. The row address 0x14 0x70 returns
    // the cursor to column 0, so the second OLD overwrites the first instead of following it.
    for (uint16_t counter : c.counters) ASSERT_EQ(0, Decode(d, Cdp(counter, prep)));
    ASSERT_EQ(0, Decode(d, Cdp(c.last, Triplets608(kField1, {{0x14, 0x2F}}))));
    ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
    EXPECT_EQ(c.reset ? "" : "OLD", RowText(rec.calls()[0].grid, 14)) << "last counter " << c.last;
  }
}

TEST(CaptionPackets, ResetClearsScreensAndKeepsCallbackAndChannels) {
  Recorder rec;
  rec.Feed708({0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x00, 'A', 0x0D});
  ASSERT_EQ(1u, rec.calls().size());
  EXPECT_EQ(1, rec.object()->output708.count);
  KRResetCC708Decoder(rec.decoder());
  _cc708_decoder* d = rec.object();
  EXPECT_EQ(0, d->output708.count);
  EXPECT_EQ(-1, d->packet_sequence);
  EXPECT_EQ(0, d->packet_bytes);
  // -2 lies outside the 16-bit counter range, so it cannot be mistaken for a received counter.
  EXPECT_EQ(-2, d->cdp_last_sequence);
  EXPECT_EQ(0, d->seen708);
  // The window is gone; the callback and the enables are still there.
  rec.Feed708({'B', 0x0D, 0x89, 0x01});
  EXPECT_EQ(1u, rec.calls().size());
  rec.Feed708({0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x00, 'C', 0x0D});
  // This second call arrives without registering the callback or enabling service 1 again, which
  // shows that both outlived the reset.
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ("C|", rec.calls()[1].windows[0]);
  KRResetCC708Decoder(nullptr);  // ignored, no crash
}

TEST(CaptionChannels, EnableAndDisableFollowTheChannelNumbers) {
  void* d = KRCreateCC708Decoder();
  ASSERT_NE(nullptr, d);
  auto* obj = static_cast<_cc708_decoder*>(d);
  // Sums the flags, which works as a count because an enabled channel is stored as 1.
  auto count = [&] {
    int n608 = 0, n708 = 0;
    for (uint8_t e : obj->enable608) n608 += e;
    for (uint8_t e : obj->enable708) n708 += e;
    return std::make_pair(n608, n708);
  };
  EXPECT_EQ(std::make_pair(0, 0), count()) << "a new decoder has every channel off";
  struct Step {
    bool enable;
    int channel;
    std::pair<int, int> after;
  };
  // The steps run on one decoder, so each expected pair builds on the one before. -1 to -4 address
  // single CEA-608 channels and 1 to 63 single services; -5 and 64 switch a whole group. Enabling
  // 0 turns on both groups, while disabling 0 changes nothing. Numbers outside -5 to 64 are
  // ignored with result 0, including INT_MIN, whose negation does not fit in an int.
  const Step steps[] = {
      {true, -2, {1, 0}},      {true, 63, {1, 1}},     {true, -5, {4, 1}},     {false, 0, {4, 1}},
      {false, -5, {0, 1}},     {true, 64, {0, 63}},    {false, 63, {0, 62}},   {true, 0, {4, 63}},
      {false, 64, {4, 0}},     {true, -6, {4, 0}},     {true, 65, {4, 0}},     {true, INT_MIN, {4, 0}},
      {true, INT_MAX, {4, 0}}, {false, -6, {4, 0}},    {false, 65, {4, 0}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(0, s.enable ? KREnableOutputChannel(d, s.channel) : KRDisableOutputChannel(d, s.channel));
    EXPECT_EQ(s.after, count()) << (s.enable ? "enable " : "disable ") << s.channel;
  }
  // Channel -2 maps to index 1, that is, -channel - 1; services map to channel - 1, so 5 is index
  // 4.
  EXPECT_EQ(1, obj->enable608[1]);
  // 99 is out of range and is skipped without failing the rest of the list. Disabling takes the
  // four CEA-608 channels down to two, and service 5 was already off.
  int list[] = {-1, -4, 5, 99};
  EXPECT_EQ(0, KRDisableOutputChannels(d, list, 4));
  EXPECT_EQ(std::make_pair(2, 0), count());
  EXPECT_EQ(0, obj->enable608[0]);
  EXPECT_EQ(0, obj->enable608[3]);
  EXPECT_EQ(0, KREnableOutputChannels(d, list, 4));
  EXPECT_EQ(std::make_pair(4, 1), count());
  EXPECT_EQ(1, obj->enable708[4]);
  EXPECT_EQ(CC_RESULT_NULL_CHANNEL_LIST, KREnableOutputChannels(d, nullptr, 1));
  EXPECT_EQ(CC_RESULT_NULL_CHANNEL_LIST, KRDisableOutputChannels(d, nullptr, 1));
  EXPECT_EQ(CC_RESULT_NULL_DECODER, KREnableOutputChannel(nullptr, 0));
  EXPECT_EQ(CC_RESULT_NULL_DECODER, KREnableOutputChannels(nullptr, list, 4));
  EXPECT_EQ(0, KRDestoryCC708Decoder(d));
  EXPECT_EQ(0, KRDestoryCC708Decoder(nullptr));
}

TEST(CaptionChannels, NoCallbackRunsWhileNoChannelIsEnabled) {
  void* d = KRCreateCC708Decoder();
  int calls = 0;
  // The lambda captures nothing so that it converts to a plain function pointer; the counter
  // travels through the user pointer and must outlive the decoder's last callback.
  KRSetCC708DecoderCallback(d, [](int, void* user) { ++*static_cast<int*>(user); }, &calls);
  const Bytes cc = Cat({Triplets608(kField1, {{0x14, 0x29}, {0x14, 0x70}}), TextTriplets(kField1, "ABC"),
                        DtvccTriplets(DtvccPacket(0, {0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x00, 'A', 0x0D}))});
  ASSERT_EQ(0, Decode(d, Cdp(1, cc)));
  EXPECT_EQ(0, calls);
  auto* obj = static_cast<_cc708_decoder*>(d);
  EXPECT_EQ(0, obj->output608.rows[14].cells[0].code) << "nothing is copied out either";
  KREnableOutputChannel(d, -1);
  // Counter 2 directly follows 1. A gap would reset the decoder and lose ABC, and D would no
  // longer land in column 3.
  ASSERT_EQ(0, Decode(d, Cdp(2, TextTriplets(kField1, "D"))));
  EXPECT_EQ(1, calls);
  EXPECT_EQ('D', obj->output608.rows[14].cells[3].code);
  EXPECT_EQ('A', obj->output608.rows[14].cells[0].code) << "decoding went on while nothing was announced";
  KRDestoryCC708Decoder(d);
}

TEST(CaptionChannels, DecodeTypeGatesCaptionData) {
  Recorder rec;
  // The first flag gates CEA-608 data and the second CEA-708 data, both for cc_data triplets only.
  KRSetCC708DecodeType(rec.decoder(), false, true);
  rec.Feed(Cat({Triplets608(kField1, {{0x14, 0x29}, {0x14, 0x70}}), TextTriplets(kField1, "NO")}));
  EXPECT_TRUE(rec.calls().empty());
  // Single-pair ancillary packets are not gated.
  Bytes anc = Anc608(0, {'Y', 'S'});
  KRDecodeCC608(rec.decoder(), anc.data(), 6);
  // This also proves that the gate held: had the 0x14 0x29 sent as a triplet been decoded,
  // paint-on mode would be active and YS would be announced here.
  EXPECT_TRUE(rec.calls().empty()) << "no mode set yet";
  const Pair seq[] = {{0x14, 0x29}, {0x14, 0x70}, {'Y', 'S'}};
  for (const Pair& p : seq) {
    anc = Anc608(0, p);
    KRDecodeCC608(rec.decoder(), anc.data(), 6);
  }
  // The mode and row pairs change no visible text, so the three packets give a single
  // announcement.
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  EXPECT_EQ("YS", RowText(rec.calls()[0].grid, 14));
}

}  // namespace
