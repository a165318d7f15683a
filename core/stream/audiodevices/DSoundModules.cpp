/*
 * Wraps the DirectSound device lists and the capture and playback buffers in heap objects that a
 * static Create hands out and Destroy deletes. Captured blocks travel from the base class's
 * capture thread through OnAudio into the sink; for playback, the base's thread asks OnFill for a
 * block, which is pulled from the source. The caller may swap sink or source at run time, so each
 * module guards that pointer with its lock. Capture needs Open before Start, while a playback
 * module is already open when Create returns.
 */
#include "audiodevices/DSoundModules.h"

#include <cstring>
#include <new>

// An empty device list fails just like a failed allocation, so a module that exists has at least
// one entry. The caller's pointer is written only on success.
int IDSoundCaptureEnumModule::Create(IDSoundCaptureEnumModule*& module) {
  auto* m = new (std::nothrow) CDSoundCaptureEnumModule();
  if (!m) return 0;
  if (!m->m_list.Enumerate(1)) {
    delete m;
    return 0;
  }
  module = m;
  return 1;
}

void CDSoundCaptureEnumModule::Destroy() { delete this; }
int CDSoundCaptureEnumModule::GetCount() { return m_list.GetCount(); }
const GUID* CDSoundCaptureEnumModule::GetGUID(int i) { return m_list.GetGUID(i); }
const WCHAR* CDSoundCaptureEnumModule::GetDescription(int i) { return m_list.GetDescription(i); }
int CDSoundCaptureEnumModule::GetWaveDeviceID(int i) { return m_list.GetWaveDeviceID(i); }
const WCHAR* CDSoundCaptureEnumModule::GetModule(int i) { return m_list.GetModule(i); }

int IDSoundRendererEnumModule::Create(IDSoundRendererEnumModule*& module) {
  auto* m = new (std::nothrow) CDSoundRendererEnumModule();
  if (!m) return 0;
  if (!m->m_list.Enumerate(0)) {
    delete m;
    return 0;
  }
  module = m;
  return 1;
}

void CDSoundRendererEnumModule::Destroy() { delete this; }
int CDSoundRendererEnumModule::GetCount() { return m_list.GetCount(); }
const GUID* CDSoundRendererEnumModule::GetGUID(int i) { return m_list.GetGUID(i); }
const WCHAR* CDSoundRendererEnumModule::GetDescription(int i) { return m_list.GetDescription(i); }
int CDSoundRendererEnumModule::GetWaveDeviceID(int i) { return m_list.GetWaveDeviceID(i); }
const WCHAR* CDSoundRendererEnumModule::GetModule(int i) { return m_list.GetModule(i); }

// ---------------------------------------------------------------------------

int IDSoundCaptureModule::Create(const GUID& device, IDSoundCaptureModule*& module) {
  auto* m = new (std::nothrow) CDSoundCaptureModule();
  if (!m) return 0;
  if (!m->CreateDevice(&device)) {
    delete m;
    return 0;
  }
  module = m;
  return 1;
}

CDSoundCaptureModule::CDSoundCaptureModule() : m_capturedBytes(0), m_sink(nullptr) {}

// The capture thread calls OnAudio of this class: it ends before the sink
// and the lock go.
CDSoundCaptureModule::~CDSoundCaptureModule() {
  CDSoundCaptureModule::Stop();
  CDSoundCapture::Close();
}

void CDSoundCaptureModule::Destroy() {
  Stop();
  CDSoundCapture::Close();
  ReleaseDevice();
  delete this;
}

int CDSoundCaptureModule::Open(int rate, int channels, int framesPerBlock, int blocks) {
  // The base Open refuses while a block count is set, so the old format goes first; Close also
  // stops a running capture. If the new format is then rejected, capture stays closed.
  CDSoundCapture::Close();
  return CDSoundCapture::Open(rate, channels, framesPerBlock, blocks);
}

int CDSoundCaptureModule::Start() {
  // Zeroed before the capture thread exists: done afterwards, it could wipe out bytes already
  // delivered.
  m_capturedBytes = 0;
  return CDSoundCapture::Start();
}

void CDSoundCaptureModule::Stop() { CDSoundCapture::Stop(); }

int CDSoundCaptureModule::GetCapturedBytes(int* bytes) {
  if (bytes) *bytes = m_capturedBytes;
  return 1;
}

void CDSoundCaptureModule::SetSink(IVoIPSink* sink) {
  // OnAudio holds this lock throughout OnData, so once this returns to another thread, no block is
  // still being delivered to the old sink.
  CVoIPAutoLock lock(&m_lock);
  m_sink = sink;
}

void CDSoundCaptureModule::OnAudio(const BYTE* block, int frames) {
  {
    CVoIPAutoLock lock(&m_lock);
    if (m_sink) {
      // 16-bit samples take 2 bytes each: 480 stereo frames make 480 * 2 * 2 = 1920 bytes. Blocks
      // that arrive while there is no sink are not counted.
      int bytes = frames * GetChannels() * 2;
      m_sink->OnData(block, bytes, nullptr, 0);
      m_capturedBytes += bytes;
    }
  }
  // The base counts the block, sink or not, for the debug line its Stop prints.
  CDSoundCapture::OnAudio(block, frames);
}

// ---------------------------------------------------------------------------

int IDSoundRendererModule::Create(const GUID& device, int rate, int channels, int framesPerBlock, int blocks,
                                  IDSoundRendererModule*& module) {
  auto* m = new (std::nothrow) CDSoundRendererModule();
  if (!m) return 0;
  if (!m->Init(device, rate, channels, framesPerBlock, blocks)) {
    delete m;
    return 0;
  }
  module = m;
  return 1;
}

CDSoundRendererModule::CDSoundRendererModule() : m_source(nullptr) {}

// The playback thread calls OnFill of this class, so it must end before m_source and m_lock go;
// the base destructor then releases the buffer and the device.
CDSoundRendererModule::~CDSoundRendererModule() { CDSoundRenderer::Stop(); }

int CDSoundRendererModule::Init(const GUID& device, int rate, int channels, int framesPerBlock, int blocks) {
  if (!CreateDevice(&device)) return 0;
  if (!Open(rate, channels, framesPerBlock, blocks)) {
    // A device left behind would make another Init fail, since CreateDevice refuses when there is
    // one already.
    ReleaseDevice();
    return 0;
  }
  return 1;
}

void CDSoundRendererModule::Destroy() {
  CDSoundRenderer::Stop();
  ReleaseDevice();
  delete this;
}

int CDSoundRendererModule::Start() { return CDSoundRenderer::Start(); }

int CDSoundRendererModule::Stop() {
  CDSoundRenderer::Stop();
  return 1;
}

int CDSoundRendererModule::SetPan(int pan) { return CDSoundRenderer::SetPan(pan); }
int CDSoundRendererModule::SetVolume(int volume) { return CDSoundRenderer::SetVolume(volume); }

void CDSoundRendererModule::SetSource(IVoIPSource* source) {
  CVoIPAutoLock lock(&m_lock);
  m_source = source;
}

void CDSoundRendererModule::OnFill(BYTE* block, int frames) {
  CVoIPAutoLock lock(&m_lock);
  if (m_source) {
    int length = 0;
    // The length goes in as 0 and is not read back, so the source must fill the whole block of the
    // opened format by itself.
    m_source->Pull(block, &length, nullptr, nullptr);
  } else {
    memset(block, 0, (size_t)frames * m_format.nChannels * 2);
  }
}
