#include "audio/AACEncoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <mutex>
#include <new>

#include "audio/AudioSupport.h"
#include "mp4recovery/AACConfig.h"
#include "zqplatform/mmsystem.h"

namespace {

// The largest frame the AAC syntax allows: 6144 bits per channel.
constexpr int kMaxBytesPerChannel = 768;
constexpr int kAdtsHeaderBytes = 7;
// Frames the library completes before the first one is handed out: the first
// frame comes out of the fourth call.
constexpr int64_t kLookAheadCalls = 3;

// The system reports failures through results only; the codec library's own
// messages would otherwise reach standard error.
void SilenceCodecLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

// ---------------------------------------------------------------------------
// CAACEncoder

CAACEncoder::CAACEncoder()
    : m_encoder(nullptr),
      m_samplesPerChannel(0),
      m_sampleRate(0),
      m_channels(0),
      m_maxOutput(0),
      m_encodeCalls(0),
      m_objectType(0),
      m_frequencyIndex(-1),
      m_adts(0),
      m_frame(nullptr),
      m_queueHead(0),
      m_queueCount(0) {
  for (auto& p : m_queue) p = nullptr;
}

CAACEncoder::~CAACEncoder() { Close(); }

int CAACEncoder::Open(int sampleRate, int channels, int bitRate, int objectType, int quantizerQuality,
                      int outputFormat) {
  AUDIO_ASSERT("AACEncoder", 17, channels == 1 || channels == 2);
  (void)quantizerQuality;  // the bit rate alone steers this encoder
  Close();
  SilenceCodecLog();
  // Only low complexity is encoded: any other object type would be written
  // into the stream's configuration while the frames stay low complexity.
  // Channel counts above 6 have no channel configuration of their own.
  if (objectType != 2 || channels < 1 || channels > 6 || bitRate < channels || outputFormat < 0 || outputFormat > 1)
    return 0;
  // A rate without a frequency index of its own is refused.
  const int frequencyIndex = sampleRate > 0 ? zqmp4::AacRateIndex((uint32_t)sampleRate) : -1;
  if (frequencyIndex < 0) return 0;

  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return 0;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return 0;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = sampleRate;
  av_channel_layout_default(&ctx->ch_layout, channels);
  // A frame holds at most 6144 bits per channel, and one over that cannot
  // be handed out, so it would be lost. The library's rate control aims at
  // the bit rate on average and overshoots single frames by half and more
  // where the signal changes (a tone after a gap): above half of the most a
  // frame can hold, such frames come out too large. 320 kbit/s of mono
  // 44.1 kHz is past the whole of it.
  const int64_t most = (int64_t)6144 / 2 * sampleRate / 1024 * channels;
  ctx->bit_rate = std::min<int64_t>((int64_t)(bitRate / channels) * channels, most);
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->cutoff = 0;
  ctx->thread_count = 1;
  // Mid/side where it helps and temporal noise shaping, nothing else.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_ms", "auto", 0);
  av_dict_set(&options, "aac_tns", "1", 0);
  av_dict_set(&options, "aac_is", "0", 0);
  av_dict_set(&options, "aac_pns", "0", 0);
  const int opened = avcodec_open2(ctx, codec, &options);
  av_dict_free(&options);
  if (opened < 0 || ctx->frame_size <= 0) {
    avcodec_free_context(&ctx);
    return 0;
  }

  m_frame = av_frame_alloc();
  bool ok = m_frame != nullptr;
  if (ok) {
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = sampleRate;
    m_frame->nb_samples = ctx->frame_size;
    ok = av_channel_layout_copy(&m_frame->ch_layout, &ctx->ch_layout) == 0 && av_frame_get_buffer(m_frame, 0) == 0;
  }
  for (int i = 0; ok && i < kQueue; ++i) {
    m_queue[i] = av_packet_alloc();
    ok = m_queue[i] != nullptr;
  }
  uint8_t config[2];
  zqmp4::BuildAacConfig((unsigned)objectType, (unsigned)frequencyIndex, (unsigned)channels, config);
  if (ok) {
    try {
      m_specificInfo.assign(config, config + 2);
    } catch (...) {
      ok = false;
    }
  }
  m_encoder = ctx;
  if (!ok) {
    Close();
    return 0;
  }
  m_samplesPerChannel = ctx->frame_size;
  m_sampleRate = sampleRate;
  m_channels = channels;
  m_objectType = objectType;
  m_frequencyIndex = frequencyIndex;
  m_adts = outputFormat;
  m_maxOutput = kMaxBytesPerChannel * channels + (m_adts ? kAdtsHeaderBytes : 0);
  m_encodeCalls = 0;
  m_queueHead = m_queueCount = 0;
  return 1;
}

void CAACEncoder::Close() {
  // Frames still held inside are not drained: closing ends the stream where
  // it stands, and the callers never expect frames after it.
  if (m_encoder) avcodec_free_context(&m_encoder);
  m_encoder = nullptr;
  av_frame_free(&m_frame);
  for (auto& p : m_queue) av_packet_free(&p);
  m_queueHead = m_queueCount = 0;
}

int CAACEncoder::WriteFrame(AVPacket* packet, BYTE* out) {
  const int header = m_adts ? kAdtsHeaderBytes : 0;
  const int total = packet->size + header;
  if (packet->size <= 0 || total > m_maxOutput || total > 0x1FFF) return -1;
  if (m_adts) {
    const unsigned profile = (unsigned)m_objectType - 1;
    const unsigned channels = (unsigned)m_channels;
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = (BYTE)(profile << 6 | (unsigned)m_frequencyIndex << 2 | channels >> 2);
    out[3] = (BYTE)((channels & 3) << 6 | (unsigned)total >> 11);
    out[4] = (BYTE)(total >> 3);
    out[5] = (BYTE)((total & 7) << 5 | 0x1F);  // buffer fullness 0x7FF: variable rate
    out[6] = 0xFC;                             // one raw data block
  }
  memcpy(out + header, packet->data, (size_t)packet->size);
  return total;
}

int CAACEncoder::Encode(const short* pcm, BYTE* out, int64_t* time) {
  m_encodeCalls += 1;
  const int64_t stamp = m_sampleRate > 0 ? m_encodeCalls * 90000 * 1024 / m_sampleRate : 0;
  if (time) *time = stamp;
  if (!m_encoder || !pcm || !out) return -1;

  if (av_frame_make_writable(m_frame) < 0) return -1;
  for (int c = 0; c < m_channels; ++c) {
    float* plane = reinterpret_cast<float*>(m_frame->data[c]);
    for (int i = 0; i < m_samplesPerChannel; ++i) plane[i] = pcm[(size_t)i * m_channels + c] / 32768.0f;
  }
  m_frame->pts = (m_encodeCalls - 1) * m_samplesPerChannel;
  if (avcodec_send_frame(m_encoder, m_frame) < 0) return -1;
  for (;;) {
    if (m_queueCount == kQueue) return -1;  // the library runs further ahead than it ever does
    AVPacket* slot = m_queue[(m_queueHead + m_queueCount) % kQueue];
    const int r = avcodec_receive_packet(m_encoder, slot);
    if (r == AVERROR(EAGAIN)) break;
    if (r < 0) return -1;
    m_queueCount += 1;
  }
  if (m_encodeCalls <= kLookAheadCalls || m_queueCount == 0) return 0;
  AVPacket* packet = m_queue[m_queueHead];
  m_queueHead = (m_queueHead + 1) % kQueue;
  m_queueCount -= 1;
  const int bytes = WriteFrame(packet, out);
  av_packet_unref(packet);
  return bytes;
}

int CAACEncoder::GetDecoderSpecificInfo(const BYTE** data) {
  if (!m_encoder) return 0;
  if (data) *data = m_specificInfo.data();
  return (int)m_specificInfo.size();
}

int CAACEncoder::GetFrameSamples() { return m_samplesPerChannel; }
int CAACEncoder::GetMaxOutputBytes() { return m_maxOutput; }

// ---------------------------------------------------------------------------
// CAACEncoderModule

CAACEncoderModule::CAACEncoderModule()
    : m_sink(nullptr), m_output(nullptr), m_totalBytes(0), m_bytesPerSecond(0), m_windowStart(0), m_windowBytes(0) {}

CAACEncoderModule::~CAACEncoderModule() { Close(); }

void CAACEncoderModule::SetSink(IVoIPSink* sink) { m_sink = sink; }

int CAACEncoderModule::Open(int sampleRate, int channels, int bitRate, int adts) {
  Close();
  if (!CAACEncoder::Open(sampleRate, channels, bitRate, 2, 30, adts ? 1 : 0)) return 0;
  m_output = new (std::nothrow) BYTE[(size_t)GetMaxOutputBytes()];
  m_totalBytes = 0;
  m_bytesPerSecond = 0;
  m_windowStart = 0;
  m_windowBytes = 0;
  if (!m_output) {
    CAACEncoder::Close();
    return 0;
  }
  return 1;
}

void CAACEncoderModule::Close() {
  CAACEncoder::Close();
  delete[] m_output;
  m_output = nullptr;
}

void CAACEncoderModule::OnData(const void* data, int, const void*, int) {
  int64_t time = 0;
  const int bytes = Encode(static_cast<const short*>(data), m_output, &time);
  ENCODED_FRAME_INFO info;
  info.keyFrame = 0;
  info.timeStamp = (uint64_t)time;
  info.decodeTimeStamp = 0;
  memset(info.zero, 0, sizeof info.zero);
  if (bytes < 1 || !m_sink) return;
  m_sink->OnData(m_output, bytes, &info, (int)sizeof info);
  const DWORD now = GetTickCount();
  if ((DWORD)(now - m_windowStart) > 5000) {
    m_bytesPerSecond = (int)((unsigned)m_windowBytes * 1000u / (DWORD)(now - m_windowStart));
    m_windowStart = now;
    m_windowBytes = 0;
  }
  m_windowBytes += bytes;
  m_totalBytes += bytes;
}

// ---------------------------------------------------------------------------
// CAACEncoderModuleEx

CAACEncoderModuleEx::CAACEncoderModuleEx() : m_jitter(nullptr), m_mixer(nullptr), m_frameSamples(0) {}

CAACEncoderModuleEx::~CAACEncoderModuleEx() {}

int IAACEncoderModule::Create(int inputRate, int outputRate, int channels, int bitRate, int framesPerPacket, int adts,
                              IAACEncoderModule*& module) {
  module = nullptr;
  // Allocation failure is a result, not an exception across the interface.
  CAACEncoderModuleEx* object = new (std::nothrow) CAACEncoderModuleEx();
  if (!object) return 0;
  if (!object->Init(inputRate, outputRate, channels, bitRate, framesPerPacket, adts)) {
    object->Destroy();
    return 0;
  }
  module = object;
  return 1;
}

int CAACEncoderModuleEx::Init(int inputRate, int outputRate, int channels, int bitRate, int framesPerPacket,
                              int adts) {
  m_jitter = new (std::nothrow) CAudioJitterBufferModule();
  if (!m_jitter || !m_jitter->Init(channels, framesPerPacket, 5)) return 0;
  if (!CreateActiveWaveMixerModule(inputRate, channels, framesPerPacket, &m_mixer)) return 0;
  m_jitter->SetDepth(5);
  if (!m_mixer->AddInput(m_jitter->GetSource(), nullptr)) return 0;
  if (!m_encoder.Open(outputRate, channels, bitRate, adts)) return 0;
  m_frameSamples = m_encoder.GetFrameSamples();
  if (!m_source.Open(outputRate, channels, m_frameSamples, nullptr)) return 0;
  if (!m_source.SetInputFormat(inputRate, channels)) return 0;

  const BYTE* config = nullptr;
  const int configBytes = m_encoder.GetDecoderSpecificInfo(&config);
  WAVEFORMATEX format;
  format.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  format.nChannels = (WORD)channels;
  format.nSamplesPerSec = (DWORD)outputRate;
  format.nAvgBytesPerSec = (DWORD)(bitRate / 8);
  format.nBlockAlign = 1;
  format.wBitsPerSample = 16;
  format.cbSize = (WORD)configBytes;
  try {
    m_format.resize(sizeof format + (size_t)configBytes);
  } catch (...) {
    return 0;
  }
  memcpy(m_format.data(), &format, sizeof format);
  if (configBytes) memcpy(m_format.data() + sizeof format, config, (size_t)configBytes);

  m_mixer->SetSink(&m_source);
  m_source.SetSink(&m_encoder);
  return 1;
}

void CAACEncoderModuleEx::Destroy() {
  if (m_mixer) {
    m_mixer->SetSink(nullptr);
    delete m_mixer;  // stops its thread first
    m_mixer = nullptr;
  }
  delete m_jitter;
  m_jitter = nullptr;
  m_source.Close();
  m_encoder.Close();
  std::vector<BYTE>().swap(m_format);
  delete this;
}

int CAACEncoderModuleEx::GetFrameSamples() { return m_frameSamples; }
int CAACEncoderModuleEx::Reserved1() { return 0; }
IVoIPSink* CAACEncoderModuleEx::GetSink() { return this; }
void CAACEncoderModuleEx::SetSink(IVoIPSink* sink) { m_encoder.SetSink(sink); }
int CAACEncoderModuleEx::Reserved2(int) { return 0; }

// The mixer's own answer: a module whose thread did not start produces
// nothing, and the caller must hear so.
int CAACEncoderModuleEx::Start() { return m_mixer->Start(); }
void CAACEncoderModuleEx::Stop() { m_mixer->Stop(); }
const BYTE* CAACEncoderModuleEx::GetFormat() { return m_format.data(); }

int CAACEncoderModuleEx::GetStatistics(int* totalBytes, int* bytesPerSecond) {
  if (totalBytes) *totalBytes = m_encoder.GetTotalBytes();
  if (bytesPerSecond) *bytesPerSecond = m_encoder.GetBytesPerSecond();
  return 1;
}

void CAACEncoderModuleEx::OnData(const void* data, int length, const void* info, int infoSize) {
  m_jitter->OnData(data, length, info, infoSize);
}
