/*
 * Drives the caption decoder with test packets and keeps what it announces in a form that tests
 * can compare. Feed708 wraps a service block and passes it to Feed, which cuts triplets into
 * packets for the decoder; the decoder calls OnScreen, which appends a snapshot to calls_. The
 * text helpers turn cell grids into strings. Both feeding methods share one packet counter, so
 * they can be mixed on one Recorder.
 */
#include "caption_packets.h"

#include <cstdlib>

namespace cctest {

// Covers code points up to 0xFFFF, three bytes at most: 0x266A becomes E2 99 AA.
std::string Utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

static std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string RowText(const _cc608_buffer& grid, int row) {
  std::string s;
  for (const _cc608_cell& cell : grid.rows[row].cells) s += cell.in_use ? Utf8(cell.code) : " ";
  return TrimRight(s);
}

// A row without storage reads as blank, and the bar goes only between rows, so a blank window of
// three rows gives two bars.
std::string WindowText(const _cc708_tv_window& w) {
  std::string out;
  int rows = w.row_count < CC708_TEXT_ROWS ? w.row_count : CC708_TEXT_ROWS;
  int cols = w.column_count < CC708_ROW_CELLS ? w.column_count : CC708_ROW_CELLS;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    for (int c = 0; c < cols; ++c) {
      const _cc708_cell* cell = w.row_text[r] ? &w.row_text[r][c] : nullptr;
      line += cell && cell->in_use ? Utf8(cell->code) : " ";
    }
    if (r) out += '|';
    out += TrimRight(line);
  }
  return out;
}

Recorder::Recorder() : decoder_(KRCreateCC708Decoder()) {
  if (!decoder_) std::abort();
  KRSetCC708DecoderCallback(decoder_, &Recorder::OnScreen, this);
  KREnableOutputChannel(decoder_, 0);
}

Recorder::~Recorder() { KRDestoryCC708Decoder(decoder_); }

void Recorder::OnScreen(int id, void* user) {
  auto* self = static_cast<Recorder*>(user);
  const _cc708_decoder* d = self->object();
  Announcement a;
  a.id = id;
  // Copied because later input changes the decoder's own output.
  std::memcpy(&a.grid, &d->output608, sizeof(a.grid));
  a.count708 = d->output708.count;
  for (int i = 0; i < d->output708.count && i < CC708_WINDOWS; ++i) {
    a.windows.push_back(WindowText(d->output708.windows[i]));
    a.records.push_back(d->output708.windows[i]);
  }
  self->calls_.push_back(std::move(a));
}

// Sends up to 93 bytes at a time, so 40 triplets make packets of 31 and 9. Stops at the first
// non-zero result and returns it; empty input sends nothing and returns 0.
int Recorder::Feed(const Bytes& triplets) {
  // A cc_data section holds at most 31 triplets.
  int result = 0;
  for (size_t i = 0; i < triplets.size() && result == 0; i += 31 * 3) {
    size_t end = i + 31 * 3 < triplets.size() ? i + 31 * 3 : triplets.size();
    Bytes packet = Cdp(counter_++, Bytes(triplets.begin() + i, triplets.begin() + end));
    result = KRDecodeCC708(decoder_, packet.data(), static_cast<int>(packet.size()));
  }
  return result;
}

int Recorder::Feed708(const Bytes& block, int service) {
  Bytes packet = DtvccPacket(dtvccSequence_, block, service);
  // Two bits wide: 3 is followed by 0.
  dtvccSequence_ = (dtvccSequence_ + 1) & 3;
  return Feed(DtvccTriplets(packet));
}

std::vector<int> Recorder::Ids() const {
  std::vector<int> ids;
  for (const Announcement& a : calls_) ids.push_back(a.id);
  return ids;
}

}  // namespace cctest
