// The moov box: movie header, object descriptor and one trak per track.
#include <string.h>

#include "AACConfig.h"
#include "MP4File.h"

namespace zqmp4 {

namespace {

// Appends big-endian fields to one growing vector. Boxes nest by pairing Begin with End, and open
// boxes are remembered as offsets, not pointers, because an append may move the vector's storage.
class BoxWriter {
 public:
  std::vector<uint8_t> bytes;

  void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U24(uint32_t v) {
    U8(v >> 16);
    U16(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Bytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  // Returns the offset of the size field, which stays 0 until End gets that same offset. Inner
  // boxes must be ended before outer ones.
  size_t Begin(const char* type) {
    const size_t at = bytes.size();
    U32(0);
    Bytes(type, 4);
    return at;
  }
  size_t BeginFull(const char* type, uint8_t version, uint32_t flags) {
    const size_t at = Begin(type);
    U8(version);
    U24(flags);
    return at;
  }
  // The size counts from the box's own size field, so header and children are included. A full box
  // with no content, such as the "url " box below, comes to 12 bytes.
  void End(size_t at) {
    const uint64_t size = bytes.size() - at;
    if (size > 0xFFFFFFFFULL) throw MP4Error("box too large");
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  void Matrix() {
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) U32(v);
  }
  // Descriptor length in the expandable form.
  void DescriptorLength(uint32_t n) {
    // Seven bits go in each byte, and a set high bit says that another byte follows. A length of
    // 128 becomes 80 80 81 00. Four bytes hold values below 2^28.
    if (n < 0x80) {
      U8(n);
    } else {
      U8(0x80 | ((n >> 21) & 0x7F));
      U8(0x80 | ((n >> 14) & 0x7F));
      U8(0x80 | ((n >> 7) & 0x7F));
      U8(n & 0x7F);
    }
  }
};

// Durations scaled from a track's time scale to the movie's, rounding down.
uint64_t Rescale(uint64_t value, uint32_t from, uint32_t to) {
  if (from == to) return value;
  // The product can pass 64 bits, hence the 128-bit step. 135045 ticks at 90000 become 1500 at a
  // movie scale of 1000. The divisor is not 0 because the Add functions refuse a time scale of 0.
  const unsigned __int128 v = static_cast<unsigned __int128>(value) * to / from;
  return static_cast<uint64_t>(v);
}

// The sampling rate an AudioSpecificConfig gives, or 0.
uint32_t AscRate(const std::vector<uint8_t>& asc) {
  AacConfig config;
  // A config too short to parse and a reserved index both give 0, so the caller needs one fallback
  // for the two.
  return ParseAacConfig(asc.data(), asc.size(), &config) ? config.rate : 0;
}

// Writes the one sample description of a track: avc1 with its avcC for video, mp4a with its esds
// for audio. The parameter sets and the ES configuration must be in the track by now.
void WriteSampleEntry(BoxWriter& w, const MP4Track& t) {
  if (t.video) {
    const size_t avc1 = w.Begin("avc1");
    w.Zeros(6);
    w.U16(1);  // data reference index
    w.Zeros(16);
    w.U16(t.width);
    w.U16(t.height);
    w.U32(0x00480000);
    w.U32(0x00480000);
    w.U32(0);
    w.U16(1);  // frames per sample
    w.Zeros(32);
    w.U16(0x0018);
    w.U16(0xFFFF);
    const size_t avcC = w.Begin("avcC");
    w.U8(1);
    w.U8(t.profile);
    w.U8(t.profileCompat);
    w.U8(t.level);
    // The six high bits are reserved ones and the low two hold the length size minus one, so
    // 4-byte NAL lengths give 0xFF.
    w.U8(0xFC | t.lengthSizeMinusOne);
    // Five bits are left for the count under three reserved ones, which is why AddH264ParameterSet
    // stops at 31 sets. One SPS gives 0xE1.
    w.U8(0xE0 | static_cast<uint32_t>(t.sps.size()));
    for (const auto& s : t.sps) {
      w.U16(static_cast<uint32_t>(s.size()));
      w.Bytes(s.data(), s.size());
    }
    w.U8(static_cast<uint32_t>(t.pps.size()));
    for (const auto& p : t.pps) {
      w.U16(static_cast<uint32_t>(p.size()));
      w.Bytes(p.data(), p.size());
    }
    w.End(avcC);
    w.End(avc1);
    return;
  }
  const size_t mp4a = w.Begin("mp4a");
  w.Zeros(6);
  w.U16(1);
  w.Zeros(8);
  w.U16(t.channels);
  w.U16(16);
  w.U32(0);
  uint32_t rate = AscRate(t.esConfig);
  // The field is 16.16 fixed point, so a rate above 65535 does not fit. The time scale stands in
  // if it fits, otherwise 0 is written; 48000 is stored as 48000 << 16.
  if (rate == 0 || rate > 0xFFFF) rate = t.timeScale <= 0xFFFF ? t.timeScale : 0;
  w.U32(rate << 16);
  const size_t esds = w.BeginFull("esds", 0, 0);
  // Each descriptor counts its children's tags and length fields, which
  // take four bytes from a length of 128 on.
  auto lengthBytes = [](uint32_t n) { return n < 0x80 ? 1u : 4u; };
  const uint32_t configSize = static_cast<uint32_t>(t.esConfig.size());
  // Sizes are worked out from the inside because each length precedes its content. A two-byte
  // config gives dsi 4, dcd 17 and es 25.
  const uint32_t dsi = configSize ? 1 + lengthBytes(configSize) + configSize : 0;
  const uint32_t dcd = 13 + dsi;
  const uint32_t es = 3 + 1 + lengthBytes(dcd) + dcd + 3;
  w.U8(0x03);
  w.DescriptorLength(es);
  w.U16(0);  // ES_ID
  w.U8(0);
  w.U8(0x04);
  w.DescriptorLength(dcd);
  w.U8(t.audioType);
  w.U8(0x15);  // audio stream
  w.U24(0);
  w.U32(0);
  w.U32(0);
  if (!t.esConfig.empty()) {
    w.U8(0x05);
    w.DescriptorLength(static_cast<uint32_t>(t.esConfig.size()));
    w.Bytes(t.esConfig.data(), t.esConfig.size());
  }
  w.U8(0x06);
  w.U8(1);
  w.U8(2);
  w.End(esds);
  w.End(mp4a);
}

// Turns the tables that WriteSample gathered into the boxes a player uses to find and time each
// sample.
void WriteSampleTable(BoxWriter& w, const MP4Track& t, bool use64) {
  const size_t stbl = w.Begin("stbl");
  const size_t stsd = w.BeginFull("stsd", 0, 0);
  w.U32(1);
  WriteSampleEntry(w, t);
  w.End(stsd);

  const size_t stts = w.BeginFull("stts", 0, 0);
  w.U32(static_cast<uint32_t>(t.stts.size()));
  for (const auto& e : t.stts) {
    w.U32(e.first);
    w.U32(e.second);
  }
  w.End(stts);

  // Without this box every offset counts as 0, so it is left out when no sample has one. Version 1
  // makes the offsets signed.
  if (t.anyRenderingOffset) {
    const size_t ctts = w.BeginFull("ctts", t.anyNegativeOffset ? 1 : 0, 0);
    w.U32(static_cast<uint32_t>(t.ctts.size()));
    for (const auto& e : t.ctts) {
      w.U32(e.first);
      w.U32(e.second);
    }
    w.End(ctts);
  }

  // Leaving out stss means that every sample is a sync sample, which suits audio. Video writes the
  // box even with an empty list.
  if (t.video) {
    const size_t stss = w.BeginFull("stss", 0, 0);
    w.U32(static_cast<uint32_t>(t.syncSamples.size()));
    for (uint32_t s : t.syncSamples) w.U32(s);
    w.End(stss);
  }

  const size_t stsc = w.BeginFull("stsc", 0, 0);
  // The number of runs is known after the loop, so the count is patched in here. An entry is
  // written where the samples per chunk change: chunks of 30, 30 and 12 give entries for chunks 1
  // and 3.
  const size_t countAt = w.bytes.size();
  w.U32(0);
  uint32_t entries = 0;
  uint32_t previous = 0;
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    if (i == 0 || t.chunks[i].samples != previous) {
      w.U32(static_cast<uint32_t>(i + 1));
      w.U32(t.chunks[i].samples);
      w.U32(1);
      ++entries;
      previous = t.chunks[i].samples;
    }
  }
  for (int i = 0; i < 4; ++i) w.bytes[countAt + i] = static_cast<uint8_t>(entries >> (24 - 8 * i));
  w.End(stsc);

  const size_t stsz = w.BeginFull("stsz", 0, 0);
  // A common size of 0 says that a size for each sample follows.
  w.U32(0);
  w.U32(static_cast<uint32_t>(t.sizes.size()));
  for (uint32_t s : t.sizes) w.U32(s);
  w.End(stsz);

  const size_t stco = w.BeginFull(use64 ? "co64" : "stco", 0, 0);
  w.U32(static_cast<uint32_t>(t.chunks.size()));
  for (const auto& c : t.chunks) {
    if (use64)
      w.U64(c.offset);
    else
      w.U32(static_cast<uint32_t>(c.offset));
  }
  w.End(stco);
  w.End(stbl);
}

}  // namespace

// Builds the whole index in memory and leaves the tracks unchanged. Close puts it behind the
// sample data, so its length does not shift any chunk offset.
std::vector<uint8_t> MP4File::BuildMoov() {
  bool use64 = m_use64;
  uint64_t movieDuration = 0;
  for (const auto& t : m_tracks) {
    for (const auto& c : t->chunks)
      if (c.offset > 0xFFFFFFFFULL) use64 = true;
    const uint64_t d = Rescale(t->duration, t->timeScale, m_timeScale);
    if (d > movieDuration) movieDuration = d;
  }
  const uint64_t now = Mp4Now();
  BoxWriter w;
  const size_t moov = w.Begin("moov");

  // Version 1 headers carry 64-bit times. Seconds since 1904 outgrow 32 bits in 2040, so the clock
  // alone can call for them.
  const bool long_times = movieDuration > 0xFFFFFFFFULL || now > 0xFFFFFFFFULL;
  const size_t mvhd = w.BeginFull("mvhd", long_times ? 1 : 0, 0);
  if (long_times) {
    w.U64(m_creationTime);
    w.U64(now);
    w.U32(m_timeScale);
    w.U64(movieDuration);
  } else {
    w.U32(static_cast<uint32_t>(m_creationTime));
    w.U32(static_cast<uint32_t>(now));
    w.U32(m_timeScale);
    w.U32(static_cast<uint32_t>(movieDuration));
  }
  w.U32(0x00010000);
  w.U16(0x0100);
  w.Zeros(10);
  w.Matrix();
  w.Zeros(24);
  // The next free track id: the Add functions number tracks from 1 without gaps.
  w.U32(static_cast<uint32_t>(m_tracks.size() + 1));
  w.End(mvhd);

  if (m_addIods) {
    const size_t iods = w.BeginFull("iods", 0, 0);
    // The descriptor length of 7 covers the 16-bit field and the five profile bytes after it.
    w.U8(0x10);
    w.U8(7);
    w.U16(0x004F);  // object descriptor 1, no URL, no inline profiles
    w.U8(0xFF);
    w.U8(0xFF);
    w.U8(m_audioProfile);
    w.U8(m_videoProfile);
    w.U8(0xFF);
    w.End(iods);
  }

  for (const auto& tp : m_tracks) {
    const MP4Track& t = *tp;
    const uint64_t trackDuration = Rescale(t.duration, t.timeScale, m_timeScale);
    // tkhd and mdhd share this choice, so the duration is tested in both the movie's and the
    // track's own scale.
    const bool longTrack = long_times || trackDuration > 0xFFFFFFFFULL || t.duration > 0xFFFFFFFFULL;
    const size_t trak = w.Begin("trak");
    const size_t tkhd = w.BeginFull("tkhd", longTrack ? 1 : 0, 0x000003);
    if (longTrack) {
      w.U64(m_creationTime);
      w.U64(now);
      w.U32(t.id);
      w.U32(0);
      w.U64(trackDuration);
    } else {
      w.U32(static_cast<uint32_t>(m_creationTime));
      w.U32(static_cast<uint32_t>(now));
      w.U32(t.id);
      w.U32(0);
      w.U32(static_cast<uint32_t>(trackDuration));
    }
    w.Zeros(8);
    w.U16(0);  // layer
    w.U16(0);  // alternate group
    // Volume in 8.8 fixed point: 1.0 for audio, 0 for video.
    w.U16(t.video ? 0 : 0x0100);
    w.U16(0);
    w.Matrix();
    w.U32(t.video ? uint32_t(t.width) << 16 : 0);
    w.U32(t.video ? uint32_t(t.height) << 16 : 0);
    w.End(tkhd);

    const size_t mdia = w.Begin("mdia");
    const size_t mdhd = w.BeginFull("mdhd", longTrack ? 1 : 0, 0);
    if (longTrack) {
      w.U64(m_creationTime);
      w.U64(now);
      w.U32(t.timeScale);
      w.U64(t.duration);
    } else {
      w.U32(static_cast<uint32_t>(m_creationTime));
      w.U32(static_cast<uint32_t>(now));
      w.U32(t.timeScale);
      w.U32(static_cast<uint32_t>(t.duration));
    }
    // Three letters of five bits, each less 0x60: 21, 14 and 4 pack to 0x55C4.
    w.U16(0x55C4);  // "und"
    w.U16(0);
    w.End(mdhd);

    const size_t hdlr = w.BeginFull("hdlr", 0, 0);
    w.U32(0);
    w.Bytes(t.video ? "vide" : "soun", 4);
    w.Zeros(12);
    const char* name = t.video ? "VideoHandler" : "SoundHandler";
    w.Bytes(name, strlen(name) + 1);
    w.End(hdlr);

    const size_t minf = w.Begin("minf");
    if (t.video) {
      const size_t vmhd = w.BeginFull("vmhd", 0, 1);
      w.Zeros(8);
      w.End(vmhd);
    } else {
      const size_t smhd = w.BeginFull("smhd", 0, 0);
      w.Zeros(4);
      w.End(smhd);
    }
    const size_t dinf = w.Begin("dinf");
    const size_t dref = w.BeginFull("dref", 0, 0);
    w.U32(1);
    // Flag 1 says that the media data is in this same file, so no location string follows.
    const size_t url = w.BeginFull("url ", 0, 1);
    w.End(url);
    w.End(dref);
    w.End(dinf);
    WriteSampleTable(w, t, use64);
    w.End(minf);
    w.End(mdia);
    w.End(trak);
  }
  w.End(moov);
  return w.bytes;
}

}  // namespace zqmp4
