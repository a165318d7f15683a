// Exported functions of the caption decoder library. A decoder handle is the
// address of one _cc708_decoder; every function takes it as void*.
#ifndef ZQ_CAPTION_PARSE_H
#define ZQ_CAPTION_PARSE_H

#include "CaptionRecords.h"

#define CC_PARSE_API extern "C" __attribute__((visibility("default")))

CC_PARSE_API void* KRCreateCC708Decoder();
CC_PARSE_API int KRDestoryCC708Decoder(void* decoder);
CC_PARSE_API int KRResetCC708Decoder(void* decoder);
CC_PARSE_API int KRSetCC708DecoderCallback(void* decoder, _cc708_decoder_callback callback, void* user);
CC_PARSE_API int KRSetCC708DecodeType(void* decoder, bool decode608, bool decode708);
// channel: -1..-4 CC1..CC4, 1..63 services, -5 all CEA-608, 64 all services, 0 everything
CC_PARSE_API int KREnableOutputChannel(void* decoder, int channel);
CC_PARSE_API int KREnableOutputChannels(void* decoder, int* channels, int count);
CC_PARSE_API int KRDisableOutputChannel(void* decoder, int channel);
CC_PARSE_API int KRDisableOutputChannels(void* decoder, int* channels, int count);
// One ancillary packet (DID 0x61, SDID 0x02) carrying one CEA-608 byte pair.
CC_PARSE_API int KRDecodeCC608(void* decoder, const uint8_t* packet, int length);
// One ancillary packet (DID 0x61, SDID 0x01) carrying a caption distribution packet.
CC_PARSE_API int KRDecodeCC708(void* decoder, const uint8_t* packet, int length);

#endif  // ZQ_CAPTION_PARSE_H
