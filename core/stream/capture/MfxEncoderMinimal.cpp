#include "capture/MfxEncoderMinimal.h"

// Without an encoding pipeline every operation reports failure, as a machine
// without an encoder would.
CMfxEncoder::CMfxEncoder() : m_callback(nullptr) {}
CMfxEncoder::~CMfxEncoder() = default;
int CMfxEncoder::Open(const EncoderInputParams*, IMfxEncoderCallback* callback) {
  m_callback = callback;
  return 0;
}
int CMfxEncoder::EncodeFrame(const BYTE*, int) { return 0; }
int CMfxEncoder::EncodeSurface(IDirect3DSurface9*) { return 0; }
void CMfxEncoder::Flush() {}
void CMfxEncoder::Close() { m_callback = nullptr; }
int CMfxEncoder::ForceKeyFrame() { return 0; }
int CMfxEncoder::GetExtraData(BYTE** data) {
  if (data) *data = nullptr;
  return 0;
}
