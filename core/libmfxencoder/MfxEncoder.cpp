#include "MfxEncoder.h"

#include <string.h>

#include <new>

#include "pipeline_encode.h"

int FillEncoderInputParams(const _H264_ENCODER_PARAM* p, uint32_t fourcc, uint32_t memoryType, int32_t userValue,
                           EncoderInputParams* out) {
  if (!out) return 0;
  memset(out, 0, sizeof(*out));
  if (!p) return 0;
  auto size_ok = [](int32_t v) { return v >= 2 && v <= 4096 && (v & 1) == 0; };
  const int32_t outW = p->outputWidth ? p->outputWidth : p->width;
  const int32_t outH = p->outputHeight ? p->outputHeight : p->height;
  if (!size_ok(p->width) || !size_ok(p->height) || !size_ok(outW) || !size_ok(outH)) return 0;
  if (p->frameDuration <= 0 || p->bitrate <= 0 || p->bitrate > 0xFFFF) return 0;
  out->targetUsage = static_cast<uint16_t>(p->targetUsage);
  out->codecId = MFX_CODEC_AVC;
  out->fourcc = fourcc;
  out->pictureStructure = MFX_PICSTRUCT_PROGRESSIVE;
  out->sourceWidth = static_cast<uint16_t>(p->width);
  out->sourceHeight = static_cast<uint16_t>(p->height);
  out->frameRate = 10000000.0 / p->frameDuration;
  out->bitrateKbps = static_cast<uint16_t>(p->bitrate);
  out->viewCount = 1;
  out->outputWidth = static_cast<uint16_t>(outW);
  out->outputHeight = static_cast<uint16_t>(outH);
  out->memoryType = memoryType;
  out->useHardware = 1;
  out->codecProfile = static_cast<uint32_t>(p->codecProfile);
  out->gopSize = static_cast<uint32_t>(p->gopSize);
  out->gopRefDistance = static_cast<uint32_t>(p->gopRefDistance);
  out->lowLatency = p->lowLatency ? 1 : 0;
  out->userValue = userValue;
  return 1;
}

CMfxEncoder::CMfxEncoder() : m_pipeline(nullptr) {}

// Owners close before deleting; an encoder deleted open is closed here
// rather than leaked.
CMfxEncoder::~CMfxEncoder() { Close(); }

int CMfxEncoder::Open(const EncoderInputParams* params, IMfxEncoderCallback* callback) {
  Close();
  m_pipeline = new (std::nothrow) CEncodingPipeline();
  if (!m_pipeline) return 0;
  return m_pipeline->Init(params, callback) == MFX_ERR_NONE ? 1 : 0;
}

void CMfxEncoder::Close() {
  if (!m_pipeline) return;
  m_pipeline->Close();
  delete m_pipeline;
  m_pipeline = nullptr;
}

int CMfxEncoder::ForceKeyFrame() {
  if (!m_pipeline) return 0;
  m_pipeline->ForceKeyFrame();
  return 1;
}

// The pipeline takes bytes or a surface through one argument; each entry
// hands it only what its memory type expects, so that bytes are never taken
// for a surface or a surface for bytes.
int CMfxEncoder::EncodeFrame(const BYTE* data, int length) {
  if (!m_pipeline || m_pipeline->UsesVideoMemory()) return 0;
  return m_pipeline->EncodeFrame(const_cast<BYTE*>(data), length) == MFX_ERR_NONE ? 1 : 0;
}

int CMfxEncoder::EncodeSurface(IDirect3DSurface9* surface) {
  if (!m_pipeline || !m_pipeline->UsesVideoMemory() || !surface) return 0;
  return m_pipeline->EncodeFrame(surface, 0) == MFX_ERR_NONE ? 1 : 0;
}

void CMfxEncoder::Flush() {
  if (m_pipeline) m_pipeline->Flush();
}

int CMfxEncoder::GetExtraData(BYTE** data) {
  if (!m_pipeline) return 0;
  return m_pipeline->GetExtraData(data);
}

int IsSupportH264HD() {
  for (mfxIMPL impl : {static_cast<mfxIMPL>(MFX_IMPL_HARDWARE_ANY), static_cast<mfxIMPL>(MFX_IMPL_HARDWARE)}) {
    mfxVersion version;
    version.Major = 1;
    version.Minor = 0;
    mfxSession session = nullptr;
    if (MFXInit(impl, &version, &session) != MFX_ERR_NONE) continue;
    // Our dispatcher answers a hardware request with the software
    // implementation when there is no hardware: only the implementation
    // the session reached tells.
    mfxIMPL reached = MFX_IMPL_SOFTWARE;
    const bool hardware = MFXQueryIMPL(session, &reached) == MFX_ERR_NONE &&
                          MFX_IMPL_BASETYPE(reached) != MFX_IMPL_SOFTWARE;
    MFXClose(session);
    if (hardware) return 1;
  }
  return 0;
}
