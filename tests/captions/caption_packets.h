// Builders of caption test input: CEA-608 byte pairs with parity, cc_data
// triplets, DTVCC packets, caption distribution packets in ancillary packets,
// and a recorder of what the decoder announces.
#ifndef ZQ_TESTS_CAPTION_PACKETS_H
#define ZQ_TESTS_CAPTION_PACKETS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CaptionParse.h"

namespace cctest {

using Bytes = std::vector<uint8_t>;

// A 7-bit CEA-608 byte with its odd-parity bit.
inline uint8_t Odd(uint8_t b) {
  b &= 0x7F;
  return (__builtin_popcount(b) & 1) ? b : static_cast<uint8_t>(b | 0x80);
}

// cc_data triplet markers: five marker bits, cc_valid, cc_type.
constexpr uint8_t kField1 = 0xFC;
constexpr uint8_t kField2 = 0xFD;
constexpr uint8_t kDtvccData = 0xFE;
constexpr uint8_t kDtvccStart = 0xFF;
constexpr uint8_t kDtvccInvalid = 0xFA;  // cc_valid 0, cc_type 2: ends a complete packet

struct Pair {
  uint8_t b1, b2;
};

// cc_data triplets for CEA-608 pairs (7-bit values) of one field.
inline Bytes Triplets608(uint8_t marker, std::initializer_list<Pair> pairs) {
  Bytes out;
  for (const Pair& p : pairs) {
    out.push_back(marker);
    out.push_back(Odd(p.b1));
    out.push_back(Odd(p.b2));
  }
  return out;
}

// Pairs for the characters of a text, two per pair.
inline std::vector<Pair> TextPairs(const std::string& text) {
  std::vector<Pair> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    out.push_back({static_cast<uint8_t>(text[i]), static_cast<uint8_t>(i + 1 < text.size() ? text[i + 1] : 0)});
  }
  return out;
}

inline Bytes TextTriplets(uint8_t marker, const std::string& text) {
  Bytes out;
  for (const Pair& p : TextPairs(text)) {
    out.push_back(marker);
    out.push_back(Odd(p.b1));
    out.push_back(Odd(p.b2));
  }
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A DTVCC packet of one service block (service 1 unless given), padded with
// null bytes to its even size.
inline Bytes DtvccPacket(int sequence, const Bytes& block, int service = 1) {
  if (block.size() > 31) std::abort();  // a service block holds at most 31 bytes
  Bytes p;
  p.push_back(0);  // header, filled in below
  p.push_back(static_cast<uint8_t>((service << 5) | block.size()));
  p.insert(p.end(), block.begin(), block.end());
  if (p.size() % 2) p.push_back(0);
  p[0] = static_cast<uint8_t>((sequence << 6) | (p.size() / 2 % 64));
  return p;
}

// cc_data triplets carrying a DTVCC packet: a start triplet, continuations,
// then an invalid continuation that hands the complete packet over.
inline Bytes DtvccTriplets(const Bytes& packet) {
  Bytes out;
  for (size_t i = 0; i < packet.size(); i += 2) {
    out.push_back(i == 0 ? kDtvccStart : kDtvccData);
    out.push_back(packet[i]);
    out.push_back(i + 1 < packet.size() ? packet[i + 1] : 0);
  }
  out.insert(out.end(), {kDtvccInvalid, 0, 0});
  return out;
}

// An ancillary packet (DID 0x61, SDID 0x01) with a caption distribution
// packet: header, one cc_data section, the footer and a checksum byte.
inline Bytes Cdp(uint16_t counter, const Bytes& triplets) {
  Bytes cdp = {0x96, 0x69, 0, 0x4F, 0x43, static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
  cdp.push_back(0x72);
  cdp.push_back(static_cast<uint8_t>(0xE0 | (triplets.size() / 3)));
  cdp.insert(cdp.end(), triplets.begin(), triplets.end());
  cdp.insert(cdp.end(), {0x74, static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter), 0x00});
  cdp[2] = static_cast<uint8_t>(cdp.size());
  Bytes anc;
  anc.reserve(cdp.size() + 4);
  anc.push_back(0x61);
  anc.push_back(0x01);
  anc.push_back(static_cast<uint8_t>(cdp.size()));
  for (uint8_t b : cdp) anc.push_back(b);
  anc.push_back(0x00);  // ancillary checksum
  return anc;
}

// The ancillary packet of one CEA-608 pair (DID 0x61, SDID 0x02).
inline Bytes Anc608(uint8_t field, Pair p) { return {0x61, 0x02, 0x03, field, Odd(p.b1), Odd(p.b2)}; }

struct Announcement {
  int id;
  _cc608_buffer grid;          // the CEA-608 output at the call
  int count708;                // windows in the CEA-708 output at the call
  std::vector<std::string> windows;  // text of each window, rows joined by '|'
  std::vector<_cc708_tv_window> records;  // the window records (row text pointers are the decoder's)
};

// Text of a CEA-608 row: in-use cells as UTF-8, others as spaces, trailing
// spaces dropped.
std::string RowText(const _cc608_buffer& grid, int row);
std::string WindowText(const _cc708_tv_window& w);
std::string Utf8(uint32_t code);

// Creates a decoder with every channel enabled and records each announcement.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void* decoder() const { return decoder_; }
  _cc708_decoder* object() const { return static_cast<_cc708_decoder*>(decoder_); }
  const std::vector<Announcement>& calls() const { return calls_; }
  void Clear() { calls_.clear(); }

  // Feeds cc_data triplets in one caption distribution packet with the next counter.
  int Feed(const Bytes& triplets);
  int Feed708(const Bytes& serviceBlock, int service = 1);
  std::vector<int> Ids() const;

 private:
  static void OnScreen(int id, void* user);
  void* decoder_;
  uint16_t counter_ = 0;
  int dtvccSequence_ = 0;
  std::vector<Announcement> calls_;
};

}  // namespace cctest

#endif  // ZQ_TESTS_CAPTION_PACKETS_H
