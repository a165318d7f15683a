/*
 * Adapts the recorder in m_file to the muxer interface. Producers push data into one of two sinks,
 * each sink forwards it to the module, and the module turns the sink's identity into a stream
 * number for the recorder. Streams have to be added before Start, since the recorder refuses
 * formats once its file is open.
 */
#include "mux/AVIMuxerModule.h"

#include <new>

void CMuxerSink::OnData(const void* data, int length, const void* info, int infoSize) {
  if (m_owner) m_owner->OnSample(this, data, length, info, infoSize);
}

CAVIMuxerModule::CAVIMuxerModule() : m_videoSink(this), m_audioSink(this) {}

CAVIMuxerModule::~CAVIMuxerModule() { m_file.Close(); }

int IAVIMuxerModule::Create(const WCHAR* path, IAVIMuxerModule*& module) {
  auto* m = new (std::nothrow) CAVIMuxerModule();
  if (!m) return 0;
  // On failure the half-built module is deleted and the caller's module reference is left
  // untouched.
  if (!m->m_file.Create(path)) {
    delete m;
    return 0;
  }
  module = m;
  return 1;
}

void CAVIMuxerModule::Destroy() {
  m_file.Close();
  // The sinks are members of the module, so producers must have let go of them before this point.
  delete this;
}

int CAVIMuxerModule::AddVideoStream(IVoIPSink** sink, int, int, _ZQ_COLOR_FORMAT colorFormat, int width, int height,
                                    int frameDuration) {
  if (sink) *sink = &m_videoSink;
  // The exact period: an integer rate would make a 29.97 recording play 3 %
  // slow against its audio.
  if (frameDuration <= 0) return 0;
  return m_file.SetVideoFormatForDuration(colorFormat, width, height, frameDuration);
}

int CAVIMuxerModule::AddAudioStream(IVoIPSink** sink, int sampleRate, int channels, int bitsPerSample) {
  if (sink) *sink = &m_audioSink;
  return m_file.SetAudioFormat(sampleRate, channels, (uint16_t)bitsPerSample);
}

int CAVIMuxerModule::Start() { return m_file.Begin(); }

void CAVIMuxerModule::Stop() {}

int CAVIMuxerModule::OnSample(CMuxerSink* sink, const void* data, int length, const void*, int) {
  int stream;
  // Sinks are told apart by address; a sink that is not one of this module's own is refused.
  if (sink == &m_videoSink)
    stream = 0;
  else if (sink == &m_audioSink)
    stream = 1;
  else
    return 0;
  return m_file.WriteStream(stream, data, length, -1, 1);
}
