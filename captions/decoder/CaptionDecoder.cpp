// The decoder object: ancillary packets, caption distribution packets, the
// cc_data demultiplexer, channel enables and the hand-over of finished screens.
#include "CaptionParse.h"
#include "DecoderInternal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Both kinds of ancillary packet carry this data id. The second byte tells them apart: 0x01 is for
// KRDecodeCC708, 0x02 for KRDecodeCC608.
constexpr uint8_t kAncDid = 0x61;
constexpr uint8_t kAncSdidCdp = 0x01;
constexpr uint8_t kAncSdid608 = 0x02;
// DID, SDID, DC, then the CDP header (identifier, length, frame rate, flags,
// sequence counter) up to the first section id at byte 10.
constexpr int kCdpHeaderEnd = 10;

_cc708_decoder* AsDecoder(void* decoder) { return static_cast<_cc708_decoder*>(decoder); }

// 0xFFFF is kept as -1 so that counter 0 follows it as last + 1.
int32_t StoredCounter(int counter) { return counter == 0xFFFF ? -1 : counter; }

// Compares the bytes collected so far with the size the packet's own first byte announces, by the
// same rule as ProcessDTVCCPacket.
bool IsDTVCCPacketComplete(const _cc708_decoder* d) {
  if (d->packet_bytes <= 0) return false;
  const int code = d->packet[0] & 0x3F;
  return d->packet_bytes == (code == 0 ? CC_DTVCC_PACKET_SIZE : code * 2);
}

void AppendPacketByte(_cc708_decoder* d, uint8_t byte) {
  // Bytes beyond a full packet are dropped, so a missing packet start cannot overrun the buffer.
  if (d->packet_bytes < CC_DTVCC_PACKET_SIZE) d->packet[d->packet_bytes++] = byte;
}

// Splits cc_data into triplets of one flag byte and two data bytes. Types 0 and 1 go straight to
// the 608 decoder; 2 continues a 708 packet and 3 starts one. For example, 0xFC is a valid type 0
// and 0xFF a valid type 3.
int DemuxCCData(_cc708_decoder* d, const uint8_t* data, int length) {
  if (!d) return CC_RESULT_NULL_DECODER;
  if (!data) return CC_RESULT_NULL_CC_DATA;
  if (length % 3 != 0) return CC_RESULT_BAD_CC_DATA_LENGTH;
  for (int i = 0; i + 3 <= length; i += 3) {
    const uint8_t* t = data + i;
    const bool valid = (t[0] & 4) != 0;
    const int type = t[0] & 3;
    if (type <= 1) {
      if (valid && d->decode608) DecodeCC608Data(d->context608, t, 3);
    } else if (type == 2) {
      d->seen708 = 1;
      if (!d->decode708) continue;
      if (valid) {
        AppendPacketByte(d, t[1]);
        AppendPacketByte(d, t[2]);
      } else if (IsDTVCCPacketComplete(d)) {
        // An invalid triplet is padding, so a packet that is already complete can be decoded now
        // rather than when the next one starts.
        ProcessDTVCCPacket(d);
      }
    } else {
      d->seen708 = 1;
      if (!d->decode708) continue;
      // The previous packet must be finished before the new bytes go into the same buffer. If it
      // was already decoded, the buffer is empty and this does nothing.
      ProcessDTVCCPacket(d);
      if (valid) {
        AppendPacketByte(d, t[1]);
        AppendPacketByte(d, t[2]);
      }
    }
  }
  return CC_RESULT_OK;
}

// Channels -1 to -4 are the 608 channels, so -3 sets entry 2; positive numbers are 708 services
// counted from 1. One step beyond either range, -5 or CC708_SERVICES + 1, means the whole group.
// Zero enables everything but disables nothing, and other numbers are ignored.
void SetChannel(_cc708_decoder* d, int channel, uint8_t on) {
  if (channel >= -4 && channel <= -1) {
    d->enable608[-channel - 1] = on;
  } else if (channel >= 1 && channel <= CC708_SERVICES) {
    d->enable708[channel - 1] = on;
  } else if (channel == -5) {
    std::memset(d->enable608, on, sizeof(d->enable608));
  } else if (channel == CC708_SERVICES + 1) {
    std::memset(d->enable708, on, sizeof(d->enable708));
  } else if (channel == 0 && on) {
    std::memset(d->enable608, on, sizeof(d->enable608));
    std::memset(d->enable708, on, sizeof(d->enable708));
  }
}

// Drops decoded data and stream position. The callback, the enabled channels and the decode
// switches stay as they were set.
void ResetDecoder(_cc708_decoder* d) {
  std::memset(d->packet, 0, sizeof(d->packet));
  d->cdp_last_sequence = -2;
  d->packet_bytes = 0;
  d->packet_sequence = -1;
  std::memset(&d->output608, 0, sizeof(d->output608));
  // This copy holds row pointers into the service windows, whose blocks ResetCC708Context frees
  // below.
  std::memset(&d->output708, 0, sizeof(d->output708));
  d->seen708 = 0;
  ResetCC608Context(d->context608);
  ResetCC708Context(d->context708);
}

}  // namespace

// Called by both decoders when a screen is finished. It filters by enabled channel and copies the
// screen into the decoder before it calls the user. The next screen of that kind overwrites the
// copy.
void OnCaptionScreenReady(void* owner, int kind, int index) {
  _cc708_decoder* d = AsDecoder(owner);
  if (!d || !d->callback) return;
  if (kind == CC_SCREEN_608) {
    if (index < 0 || index >= CC608_CHANNELS || !d->enable608[index]) return;
    const _cc608_buffer* grid = GetCC608Grid(d->context608, index, true);
    if (!grid) return;
    std::memcpy(&d->output608, grid, sizeof(d->output608));
    // Gives 608 channels the same negative numbers that SetChannel accepts: index 0 becomes -1.
    d->callback(-(index + 1), d->user);
  } else {
    if (index < 0 || index >= CC708_SERVICES || !d->enable708[index]) return;
    _cc708_context* context = d->context708;
    if (d->seen708 && context && context->data_present[index] && context->services[index]) {
      CopyCC708Screen(&d->output708, &context->services[index]->screen);
    }
    d->callback(index, d->user);
  }
}

// Both decoders start switched on, but every output channel starts disabled, so no callback comes
// until a channel is enabled.
void* KRCreateCC708Decoder() {
  auto* d = static_cast<_cc708_decoder*>(std::calloc(1, sizeof(_cc708_decoder)));
  if (!d) return nullptr;
  d->cdp_last_sequence = -2;
  d->packet_sequence = -1;
  d->decode608 = 1;
  d->decode708 = 1;
  InitCC608Tables();
  d->context608 = CreateCC608Context();
  if (d->context608) {
    d->context608->owner = d;
    d->context608->ready = OnCaptionScreenReady;
  }
  d->context708 = CreateCC708Context();
  if (d->context708) BindCC708Services(d->context708, d, OnCaptionScreenReady);
  // Either context may have failed. Going through the normal destroy function releases the one
  // that succeeded along with the decoder.
  if (!d->context608 || !d->context708) {
    KRDestoryCC708Decoder(d);
    return nullptr;
  }
  return d;
}

int KRDestoryCC708Decoder(void* decoder) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_OK;
  DestroyCC608Context(d->context608);
  DestroyCC708Context(d->context708);
  std::free(d);
  return CC_RESULT_OK;
}

int KRResetCC708Decoder(void* decoder) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  ResetDecoder(d);
  return CC_RESULT_OK;
}

int KRSetCC708DecoderCallback(void* decoder, _cc708_decoder_callback callback, void* user) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  d->callback = callback;
  d->user = user;
  return CC_RESULT_OK;
}

// DemuxCCData reads these switches for every triplet, so a change applies from the next one. With
// 708 decoding off, seen708 is still set when 708 data passes.
int KRSetCC708DecodeType(void* decoder, bool decode608, bool decode708) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  d->decode608 = decode608 ? 1 : 0;
  d->decode708 = decode708 ? 1 : 0;
  return CC_RESULT_OK;
}

int KREnableOutputChannel(void* decoder, int channel) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  SetChannel(d, channel, 1);
  return CC_RESULT_OK;
}

int KREnableOutputChannels(void* decoder, int* channels, int count) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  if (!channels) return CC_RESULT_NULL_CHANNEL_LIST;
  for (int i = 0; i < count; ++i) SetChannel(d, channels[i], 1);
  return CC_RESULT_OK;
}

// Stops the hand-over, not the decoding: the flag is tested in OnCaptionScreenReady, so the
// channel's state is kept up to date meanwhile.
int KRDisableOutputChannel(void* decoder, int channel) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  SetChannel(d, channel, 0);
  return CC_RESULT_OK;
}

int KRDisableOutputChannels(void* decoder, int* channels, int count) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  if (!channels) return CC_RESULT_NULL_CHANNEL_LIST;
  for (int i = 0; i < count; ++i) SetChannel(d, channels[i], 0);
  return CC_RESULT_OK;
}

// Takes exactly six bytes: data id, secondary id, a count of 3 and one cc_data triplet.
int KRDecodeCC608(void* decoder, const uint8_t* packet, int length) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  if (!packet || length < 4) return CC_RESULT_SHORT_PACKET;
  if (packet[0] != kAncDid) return CC_RESULT_BAD_DID;
  if (packet[1] != kAncSdid608 || length != 6) return CC_RESULT_BAD_608_PACKET;
  if (packet[2] != 3) return CC_RESULT_BAD_608_COUNT;
  DecodeCC608Data(d->context608, packet + 3, 3);
  return CC_RESULT_OK;
}

int KRDecodeCC708(void* decoder, const uint8_t* packet, int length) {
  _cc708_decoder* d = AsDecoder(decoder);
  if (!d) return CC_RESULT_NULL_DECODER;
  if (!packet || length <= 3) return CC_RESULT_SHORT_PACKET;
  if (packet[0] != kAncDid) return CC_RESULT_BAD_DID;
  if (packet[1] != kAncSdidCdp) return CC_RESULT_BAD_SDID_708;
  const int dc = packet[2];
  // The count leaves out the three leading bytes, and the trailing checksum may be present or not:
  // a count of 80 allows a length of 83 or 84.
  if (length != dc + 3 && length != dc + 4) return CC_RESULT_BAD_LENGTH;
  // The CDP header and the first section id must be there before any of it
  // is read.
  if (length <= kCdpHeaderEnd) return CC_RESULT_SHORT_PACKET;

  const int counter = (packet[8] << 8) | packet[9];
  // -2 means that no counter has been seen since creation or a reset, so any value is accepted as
  // the start.
  if (d->cdp_last_sequence == -2) {
    d->cdp_first_sequence = d->cdp_last_sequence = StoredCounter(counter);
  } else if (counter == d->cdp_last_sequence + 1) {
    d->cdp_last_sequence = StoredCounter(counter);
  } else {
    d->cdp_last_sequence = StoredCounter(counter);
    ResetDecoder(d);
  }

  int pos = kCdpHeaderEnd;
  // Stopping one byte early guarantees that the byte after the section id can be read. An error
  // return below ends the packet, but sections already decoded keep their effect.
  while (pos < length - 1) {
    const int id = packet[pos];
    const int offset = pos + 1;
    if (id == 0x71) {
      if (!(offset + 6 < length)) return CC_RESULT_TIME_CODE_OVERRUN;
      pos = offset + 4;
    } else if (id == 0x72) {
      const int countByte = packet[offset];
      if ((countByte & 0xE0) != 0xE0) return CC_RESULT_CC_DATA_MARKER;
      // The low five bits count triplets: 0xF4 means 20, so 60 data bytes follow and the next
      // section starts 61 bytes after this one.
      const int n = countByte & 0x1F;
      if (!(offset + 1 + 3 * n < length)) return CC_RESULT_CC_DATA_OVERRUN;
      DemuxCCData(d, packet + offset + 1, 3 * n);
      pos = offset + 1 + 3 * n;
    } else if (id == 0x73) {
      // Service information is stepped over, at seven bytes per entry: a low half of 2 skips 14
      // bytes after the count.
      const int n = packet[offset] & 0x0F;
      if (!(offset + 1 + 7 * n < length)) return CC_RESULT_SERVICE_INFO_OVERRUN;
      pos = offset + 1 + 7 * n;
    } else {
      break;  // footer or an unknown section ends the packet
    }
  }
  return CC_RESULT_OK;
}
