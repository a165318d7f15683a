// Internal structures of the caption decoder, shared by the decoder object,
// the CEA-608 decoder and the CEA-708 decoder.
#ifndef ZQ_CAPTION_DECODER_INTERNAL_H
#define ZQ_CAPTION_DECODER_INTERNAL_H

#include "CaptionRecords.h"

#include <cstddef>
#include <cstdint>

// How a context announces a finished screen: owner is the decoder object,
// index the CEA-608 channel (0..3) or the CEA-708 service index (0..62).
enum CCScreenKind { CC_SCREEN_608 = 0, CC_SCREEN_708 = 1 };
typedef void (*CCScreenReadyFn)(void* owner, int kind, int index);

void OnCaptionScreenReady(void* owner, int kind, int index);

// ---------------------------------------------------------------- CEA-608

enum CC608Mode { CC608_MODE_NONE = 0, CC608_MODE_ROLL_UP = 1, CC608_MODE_PAINT_ON = 2,
                 CC608_MODE_POP_ON = 3, CC608_MODE_TEXT = 4 };

struct _cc608_memory {
  _cc608_buffer grids[CC608_CHANNELS];
};

// Caption state of one channel. Each channel keeps its own mode and its own
// pair of memories, so that one channel's commands never change what another
// channel shows.
struct CC608ChannelState {
  int displayed;        // which of the two memories is on screen for this channel
  bool write_displayed; // characters go to the displayed memory (roll-up, paint-on)
  int mode;
  int roll_up_rows;
};

// State of one field (line-21 field 1 carries CC1/CC2, field 2 CC3/CC4/XDS).
struct CC608FieldState {
  uint16_t last_pair;  // last printable or control pair, parity bits included
  int channel;         // channel last addressed by a control code of this field
  bool xds;            // extended data service packets are being skipped
};

struct _cc608_context {
  _cc608_memory memory[2];
  // Text-mode (T1..T4) data is kept apart from the caption memories; it is
  // never shown.
  _cc608_buffer text[CC608_CHANNELS];
  CC608ChannelState channel[CC608_CHANNELS];
  CC608FieldState field[2];
  void* owner;
  CCScreenReadyFn ready;
};

void InitCC608Tables();
_cc608_context* CreateCC608Context();
void DestroyCC608Context(_cc608_context* context);
void ResetCC608Context(_cc608_context* context);
// Triplets of cc_data (cc_type 0 or 1 in the first byte's low bits).
int DecodeCC608Data(_cc608_context* context, const uint8_t* triplets, int length);
void HandleCC608Pair(_cc608_context* context, uint16_t pair, int field);
void ClearCC608Grid(_cc608_buffer* grid);
// Address of a channel's grid in its displayed or non-displayed memory, NULL
// for a NULL context or a channel outside 0..3.
_cc608_buffer* GetCC608Grid(_cc608_context* context, int channel, bool displayed);

// ---------------------------------------------------------------- CEA-708

struct _cc708_context;

struct _cc708_service {
  _cc708_tv_window windows[CC708_WINDOWS];
  int16_t current_window;  // -1 none
  int16_t service_index;   // 0..62
  _cc708_tv_window_screen screen;
  void* owner;
  CCScreenReadyFn ready;
  _cc708_context* parent;
};

struct _cc708_context {
  _cc708_service* services[CC708_SERVICES];
  int16_t data_present[CC708_SERVICES];
  void* owner;
  CCScreenReadyFn ready;
};

_cc708_context* CreateCC708Context();
void DestroyCC708Context(_cc708_context* context);
void ResetCC708Context(_cc708_context* context);
_cc708_service* CreateCC708Service(_cc708_context* context, int index);
void BindCC708Services(_cc708_context* context, void* owner, CCScreenReadyFn ready);
void ProcessDTVCCPacket(_cc708_decoder* decoder);
void ResetCC708Services(_cc708_decoder* decoder);
void DecodeCC708ServiceBlock(_cc708_service* service, const uint8_t* bytes, int length);
void BuildCC708Screen(_cc708_service* service);
// Shallow copy of the visible windows into another screen.
void CopyCC708Screen(_cc708_tv_window_screen* target, const _cc708_tv_window_screen* source);

#endif  // ZQ_CAPTION_DECODER_INTERNAL_H
