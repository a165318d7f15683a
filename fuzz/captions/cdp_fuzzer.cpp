// Feeds arbitrary bytes to the caption decoder as ancillary packets. The
// first byte picks how the rest is cut into packets, so that one input runs a
// sequence of packets through the same decoder (and so through DTVCC packet
// assembly across packets, windows and screens).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CaptionPaint.h"
#include "CaptionParse.h"

namespace {

struct Session {
  _cc708_decoder* decoder;
  bool draw;
};

// One renderer for the whole run: drawing what the decoder announces checks
// that every screen it builds is safe to draw.
_cc_render* Renderer() {
  static _cc_render* render = KRCreateRender();
  return render;
}

void Draw(_cc708_decoder* d, int id) {
  static uint8_t pixels[96 * 54 * 4];
  _cc_font font = {};
  font.use_memory_font = 1;
  font.scale = 100;
  if (id < 0) {
    KRRenderCC608Buffer(pixels, 96, 54, sizeof(pixels), &d->output608, &font, Renderer());
  } else {
    KRLoadFont(&font, Renderer());
    KRRenderCC708BufferArea(pixels, 96, 54, sizeof(pixels), 3, 2, 90, 50, &d->output708, &font, Renderer());
  }
  KRUnLoadFont(&font, Renderer());
}

void OnScreen(int id, void* user) {
  // Read what the decoder announced, as a caller would.
  auto* session = static_cast<Session*>(user);
  auto* d = session->decoder;
  if (session->draw) Draw(d, id);
  volatile uint32_t sum = 0;
  if (id < 0) {
    for (const auto& row : d->output608.rows) sum += row.cells[0].code;
    return;
  }
  const _cc708_tv_window_screen& s = d->output708;
  for (int i = 0; i < s.count; ++i) {
    const _cc708_tv_window& w = s.windows[i];
    for (int r = 0; r < CC708_TEXT_ROWS; ++r) {
      if (!w.row_text[r]) continue;
      for (int c = 0; c < CC708_ROW_CELLS; ++c) sum += w.row_text[r][c].code;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  void* decoder = KRCreateCC708Decoder();
  if (!decoder) return 0;
  const uint8_t mode = data[0];
  Session session{static_cast<_cc708_decoder*>(decoder), (mode & 8) != 0};
  KRSetCC708DecoderCallback(decoder, OnScreen, &session);
  KREnableOutputChannel(decoder, 0);
  ++data;
  --size;
  // Packets are separated by a length byte; mode bit 0 makes the decoder
  // build the ancillary header itself so that most inputs reach the CDP
  // parser and the caption decoders.
  size_t pos = 0;
  while (pos < size) {
    size_t len = data[pos++];
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> packet;
    if (mode & 1) {
      packet = {0x61, 0x01, static_cast<uint8_t>(len)};
      packet.insert(packet.end(), data + pos, data + pos + len);
    } else {
      packet.assign(data + pos, data + pos + len);
    }
    // Exact-size heap copies so that any over-read is caught.
    uint8_t* exact = new uint8_t[packet.size() ? packet.size() : 1];
    if (!packet.empty()) std::memcpy(exact, packet.data(), packet.size());
    if (mode & 2) {
      KRDecodeCC608(decoder, exact, static_cast<int>(packet.size()));
    }
    KRDecodeCC708(decoder, exact, static_cast<int>(packet.size()));
    delete[] exact;
    if (mode & 4 && (len & 0x3F) == 0x3F) KRResetCC708Decoder(decoder);
    pos += len;
  }
  KRDestoryCC708Decoder(decoder);
  return 0;
}
