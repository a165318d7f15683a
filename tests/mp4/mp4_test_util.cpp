/*
 * Makes the media that the muxer tests feed in and parses the MP4 files that come out. MakeH264
 * runs the ffmpeg tool and cuts its stream into access units with SplitAnnexB, while MakeAac
 * drives the libavcodec encoder directly and WithAdts can put a header before one of its frames.
 * On the way back, ReadMp4 loads the whole file and walks the nested boxes with ForEachBox. Reader
 * checks bounds and throws, and ReadMp4 turns that exception into an error text in its result.
 */
#include "mp4_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace mp4test {

// Widens byte by byte without decoding UTF-8, so it gives right names for ASCII paths only.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A first pass collects the start codes, a second measures up to the next one. For 0 0 0 1 0x41 5
// 0 0 1 0x41 6 it returns {4, 2} and {9, 2}; bytes before the first code are ignored.
std::vector<std::pair<size_t, size_t>> SplitAnnexB(const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, size_t>> units;
  std::vector<size_t> starts;  // offsets of the byte after 00 00 01
  for (size_t i = 0; i + 3 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  for (size_t k = 0; k < starts.size(); ++k) {
    // Leaves out the next code's three bytes. The loop below then drops the extra zero of a 4-byte
    // code and any padding; a NAL unit cannot end in a zero byte, so no data is lost.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
    while (end > starts[k] && b[end - 1] == 0) --end;
    units.push_back({starts[k], end - starts[k]});
  }
  return units;
}

std::vector<AccessUnit> MakeH264(int width, int height, int frames, int gop, int slices, const std::string& profile) {
  static std::mutex lock;
  static std::map<std::string, std::vector<AccessUnit>> cache;
  std::ostringstream key;
  key << width << "x" << height << "-" << frames << "-" << gop << "-" << slices << "-" << profile;
  // Held through the whole encode, so a second thread asking for the same clip waits and then
  // finds it in the cache.
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(key.str());
  if (it != cache.end()) return it->second;
  const std::string dir = MakeTempDir();
  const std::string out = dir + "/video.h264";
  std::ostringstream cmd;
  // Equal -g and -keyint_min with scene cuts off put an IDR picture at every gop-th frame, and -bf
  // 0 keeps decoding order equal to display order. The splitting below depends on the delimiters
  // from aud=1.
  cmd << "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" << width << "x" << height << ":rate=30 -frames:v "
      << frames << " -c:v libx264 -pix_fmt yuv420p -profile:v " << profile << " -g " << gop
      << " -keyint_min " << gop << " -sc_threshold 0 -bf 0 -x264-params aud=1:slices=" << slices << " -f h264 "
      << out;
  const CommandResult r = RunCommand(cmd.str());
  if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  const std::vector<uint8_t> stream = ReadFile(out);
  unlink(out.c_str());
  rmdir(dir.c_str());
  // Each access unit starts with the start code of its delimiter.
  std::vector<AccessUnit> aus;
  const auto units = SplitAnnexB(stream);
  std::vector<size_t> auStarts;
  for (const auto& u : units)
    if ((stream[u.first] & 0x1F) == 9) {
      // Step back over the 3-byte code, and over one more zero when it is a 4-byte code: a header
      // at offset 4 gives a start of 0.
      size_t s = u.first - 3;
      if (s > 0 && stream[s - 1] == 0) --s;
      auStarts.push_back(s);
    }
  for (size_t k = 0; k < auStarts.size(); ++k) {
    const size_t end = k + 1 < auStarts.size() ? auStarts[k + 1] : stream.size();
    AccessUnit au;
    au.bytes.assign(stream.begin() + static_cast<long>(auStarts[k]), stream.begin() + static_cast<long>(end));
    au.idr = false;
    for (const auto& u : SplitAnnexB(au.bytes))
      if ((au.bytes[u.first] & 0x1F) == 5) au.idr = true;
    au.key = au.idr;
    aus.push_back(std::move(au));
  }
  // Reached only after a successful encode, so a failed one is tried again on the next call.
  cache[key.str()] = aus;
  return aus;
}

// Feeds planar float sine waves until enough packets have come out. The encoder delays its output,
// so inputs and packets are counted separately and the tail is flushed.
std::vector<std::vector<uint8_t>> MakeAac(int sampleRate, int channels, int frames) {
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) throw std::runtime_error("no AAC encoder");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = sampleRate;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->bit_rate = 64000 * channels;
  ctx->profile = FF_PROFILE_AAC_LOW;
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("AAC open");
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = ctx->frame_size;
  frame->format = ctx->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  frame->sample_rate = sampleRate;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  std::vector<std::vector<uint8_t>> out;
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  long t = 0;
  // The extra 16 inputs allow for the encoder's delay and still end the loop if no packets arrive.
  for (int f = 0; static_cast<int>(out.size()) < frames && f < frames + 16; ++f) {
    // The encoder may still hold a reference to the previous buffer, so the samples must not be
    // overwritten in place.
    av_frame_make_writable(frame);
    for (int c = 0; c < channels; ++c) {
      float* s = reinterpret_cast<float*>(frame->data[c]);
      for (int i = 0; i < frame->nb_samples; ++i)
        s[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 110 * c) * double(t + i) / sampleRate));
    }
    t += frame->nb_samples;
    frame->pts = t;
    avcodec_send_frame(ctx, frame);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  if (static_cast<int>(out.size()) > frames) out.resize(static_cast<size_t>(frames));
  return out;
}

std::vector<uint8_t> WithAdts(const std::vector<uint8_t>& raw, int sampleRate, int channels, bool crc) {
  static const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  // A rate missing from the table is labelled as index 4, 44100 Hz.
  int index = 4;
  for (int i = 0; i < 12; ++i)
    if (rates[i] == sampleRate) index = i;
  const size_t header = crc ? 9 : 7;
  const size_t length = raw.size() + header;
  // The 13-bit length counts the header too and is spread over three bytes. 200 raw bytes at 48000
  // Hz stereo without CRC give length 207 and the header FF F1 4C 80 19 FF FC.
  std::vector<uint8_t> h = {0xFF, static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
                            static_cast<uint8_t>((1 << 6) | (index << 2) | (channels >> 2)),
                            static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
                            static_cast<uint8_t>((length >> 3) & 0xFF), static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                            0xFC};
  if (crc) {
    // A constant pair, not a checksum of the payload.
    h.push_back(0x12);
    h.push_back(0x34);
  }
  h.insert(h.end(), raw.begin(), raw.end());
  return h;
}

// ---- index reader ----

namespace {

struct Reader {
  const std::vector<uint8_t>& b;
  uint64_t U(uint64_t at, int n) const {
    if (at + static_cast<uint64_t>(n) > b.size()) throw std::runtime_error("read past end");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<uint64_t>(i)];
    return v;
  }
};

// Calls f with the type and payload range of each box directly inside begin to end; going deeper
// is up to f. Fewer than 8 trailing bytes are ignored.
void ForEachBox(const Reader& r, uint64_t begin, uint64_t end,
                const std::function<void(const std::string&, uint64_t, uint64_t)>& f) {
  uint64_t at = begin;
  while (at + 8 <= end) {
    uint64_t size = r.U(at, 4);
    const std::string type(reinterpret_cast<const char*>(&r.b[at + 4]), 4);
    uint64_t header = 8;
    if (size == 1) {
      size = r.U(at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A size below the header would break the walk, and one past the end would leave the parent
    // box.
    if (size < header || at + size > end) throw std::runtime_error("bad box " + type);
    f(type, at + header, at + size);
    at += size;
  }
}

}  // namespace

// The pointer leads into tracks and dies with this object; with several tracks of one kind the
// first wins.
const Mp4Track* Mp4Info::Find(const std::string& handler) const {
  for (const auto& t : tracks)
    if (t.handler == handler) return &t;
  return nullptr;
}

Mp4Info ReadMp4(const std::string& path) {
  Mp4Info info;
  const std::vector<uint8_t> bytes = ReadFile(path);
  Reader r{bytes};
  try {
    ForEachBox(r, 0, bytes.size(), [&](const std::string& type, uint64_t b, uint64_t e) {
      if (type != "moov") return;
      ForEachBox(r, b, e, [&](const std::string& t1, uint64_t b1, uint64_t e1) {
        // Version 1 has 64-bit creation and modification times, which moves the time scale from
        // byte 12 to byte 20.
        if (t1 == "mvhd") info.movieTimeScale = static_cast<uint32_t>(r.U(b1 + (r.U(b1, 1) == 1 ? 20 : 12), 4));
        if (t1 != "trak") return;
        Mp4Track track;
        std::vector<uint64_t> chunkOffsets;
        std::vector<std::array<uint32_t, 2>> stsc;
        std::function<void(const std::string&, uint64_t, uint64_t)> visit = [&](const std::string& t, uint64_t bb,
                                                                              uint64_t ee) {
          if (t == "mdia" || t == "minf" || t == "stbl") ForEachBox(r, bb, ee, visit);
          if (t == "mdhd") {
            const bool v1 = r.U(bb, 1) == 1;
            track.timeScale = static_cast<uint32_t>(r.U(bb + (v1 ? 20 : 12), 4));
            track.mdhdDuration = v1 ? r.U(bb + 24, 8) : r.U(bb + 16, 4);
          }
          if (t == "hdlr") track.handler = std::string(reinterpret_cast<const char*>(&bytes[bb + 8]), 4);
          if (t == "stsd") {
            const uint64_t entry = bb + 8;
            const std::string format(reinterpret_cast<const char*>(&bytes[entry + 4]), 4);
            if (format == "mp4a") {
              track.channels = static_cast<uint16_t>(r.U(entry + 8 + 16, 2));
              // esds: find the DecoderSpecificInfo tag 5 in its bytes.
              const uint64_t esds = entry + 8 + 28;
              if (std::string(reinterpret_cast<const char*>(&bytes[esds + 4]), 4) == "esds") {
                const uint64_t end = esds + r.U(esds, 4);
                // Searches for the tag byte instead of parsing the nested descriptors; a 5
                // straight after 0x15 is passed over. A length that runs past the box leaves
                // decoderConfig empty.
                for (uint64_t p = esds + 12; p + 2 < end; ++p)
                  if (bytes[p] == 0x05 && bytes[p - 1] != 0x15) {
                    const uint64_t n = bytes[p + 1];
                    if (p + 2 + n <= end) track.decoderConfig.assign(&bytes[p + 2], &bytes[p + 2 + n]);
                    break;
                  }
              }
            }
          }
          if (t == "stts") {
            const uint64_t n = r.U(bb + 4, 4);
            for (uint64_t i = 0; i < n; ++i) {
              const uint64_t count = r.U(bb + 8 + 8 * i, 4), delta = r.U(bb + 12 + 8 * i, 4);
              for (uint64_t k = 0; k < count; ++k) track.durations.push_back(static_cast<uint32_t>(delta));
            }
          }
          if (t == "stss") {
            // Without this table every sample counts as a sync sample, so its presence is kept
            // apart from its entries.
            track.hasStss = true;
            const uint64_t n = r.U(bb + 4, 4);
            for (uint64_t i = 0; i < n; ++i) track.sync.push_back(static_cast<uint32_t>(r.U(bb + 8 + 4 * i, 4)));
          }
          if (t == "stsz") {
            const uint64_t fixed = r.U(bb + 4, 4), n = r.U(bb + 8, 4);
            for (uint64_t i = 0; i < n; ++i)
              track.sizes.push_back(static_cast<uint32_t>(fixed ? fixed : r.U(bb + 12 + 4 * i, 4)));
          }
          if (t == "stsc") {
            const uint64_t n = r.U(bb + 4, 4);
            for (uint64_t i = 0; i < n; ++i)
              stsc.push_back({static_cast<uint32_t>(r.U(bb + 8 + 12 * i, 4)),
                              static_cast<uint32_t>(r.U(bb + 12 + 12 * i, 4))});
          }
          if (t == "stco" || t == "co64") {
            const int w = t == "co64" ? 8 : 4;
            const uint64_t n = r.U(bb + 4, 4);
            for (uint64_t i = 0; i < n; ++i) chunkOffsets.push_back(r.U(bb + 8 + static_cast<uint64_t>(w) * i, w));
          }
        };
        ForEachBox(r, b1, e1, visit);
        // Per-sample offsets from chunks, stsc and sizes.
        size_t sample = 0, run = 0;
        uint32_t perChunk = 0;
        for (size_t c = 0; c < chunkOffsets.size(); ++c) {
          while (run < stsc.size() && stsc[run][0] <= c + 1) perChunk = stsc[run++][1];
          uint64_t off = chunkOffsets[c];
          for (uint32_t k = 0; k < perChunk && sample < track.sizes.size(); ++k) {
            track.offsets.push_back(off);
            off += track.sizes[sample++];
          }
        }
        info.tracks.push_back(std::move(track));
      });
    });
    info.ok = true;
  } catch (const std::exception& e) {
    info.error = e.what();
  }
  return info;
}

}  // namespace mp4test
