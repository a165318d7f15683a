/*
 * Pulls a block from every input on each tick of a timed task, sums the blocks with clipping and
 * hands the result to a sink. The module owns the input items through a linked list, while the
 * mixer keeps bare pointers to them and deletes none. Separate locks guard the list, the ports and
 * the sink. AddInput takes the list lock before the mixer lock, and the tick lets go of the mixer
 * lock before it takes the sink lock.
 */
#include "audio/WaveMixer.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "audio/AudioSupport.h"

// ---------------------------------------------------------------------------
// CWaveMixer

CWaveMixer::CPort::~CPort() {}

CWaveMixer::CWaveMixer()
    : m_ports(nullptr),
      m_portCount(0),
      m_portCapacity(0),
      m_maximumFrames(0),
      m_channels(0),
      m_accumulator(nullptr) {}

CWaveMixer::~CWaveMixer() {
  Free();
  delete[] m_ports;
}

int CWaveMixer::Init(int maximumFrames, int channels) {
  Free();
  // The 64-bit product keeps the check itself from overflowing, and the limit leaves the
  // accumulator's four bytes per sample within an int.
  if (maximumFrames <= 0 || channels <= 0 || (int64_t)maximumFrames * channels > INT32_MAX / 4) return 0;
  const size_t samples = (size_t)maximumFrames * (size_t)channels;
  m_accumulator = static_cast<int*>(AudioAlignedAlloc(samples * sizeof(int)));
  if (!m_accumulator) return 0;
  m_maximumFrames = maximumFrames;
  m_channels = channels;
  return 1;
}

// The ports stay registered, so Init can change the size without adding them again. With a maximum
// of 0, Mix then refuses any positive frame count.
void CWaveMixer::Free() {
  AudioAlignedFree(m_accumulator);
  m_accumulator = nullptr;
  m_maximumFrames = 0;
}

int CWaveMixer::AddPort(CPort* port) {
  // Adding a port twice counts as success but stores it once; otherwise its source would be pulled
  // twice per block.
  for (int i = 0; i < m_portCount; ++i)
    if (m_ports[i] == port) return 1;
  if (m_portCount == m_portCapacity) {
    // Capacity goes 4, 8, 16 and so on; if the larger array cannot be had, the old one stays in
    // use unchanged.
    const int capacity = m_portCapacity ? m_portCapacity * 2 : 4;
    CPort** ports = new (std::nothrow) CPort*[(size_t)capacity];
    if (!ports) return 0;
    for (int i = 0; i < m_portCount; ++i) ports[i] = m_ports[i];
    delete[] m_ports;
    m_ports = ports;
    m_portCapacity = capacity;
  }
  m_ports[m_portCount++] = port;
  return 1;
}

int CWaveMixer::Mix(short* out, int frames) {
  // -1 marks a refused size, since 0 is the valid answer for silence without ports.
  if (frames > m_maximumFrames || frames < 0) return -1;
  const size_t samples = (size_t)frames * (size_t)m_channels;
  if (m_portCount == 0) {
    memset(out, 0, samples * sizeof(short));
  } else if (m_portCount == 1) {
    // A single input writes straight into the output, as there is nothing to sum or clip.
    m_ports[0]->PullSamples(out, frames);
  } else {
    // Several inputs are summed at full level and clipped to 16 bits, as
    // a hardware mixer without attenuation would.
    memset(m_accumulator, 0, samples * sizeof(int));
    for (int p = 0; p < m_portCount; ++p) {
      // The output buffer doubles as scratch space: each port overwrites it after the previous
      // port's samples have been added up.
      m_ports[p]->PullSamples(out, frames);
      for (size_t i = 0; i < samples; ++i) m_accumulator[i] += out[i];
    }
    for (size_t i = 0; i < samples; ++i) {
      // Clipping waits until all inputs are in, so 20000 + 20000 - 10000 gives 30000, not 22767.
      const int v = m_accumulator[i];
      out[i] = (short)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
  }
  return m_portCount;
}

// ---------------------------------------------------------------------------
// CVoIPListItem and CWaveMixerItem

CVoIPListItem::CVoIPListItem(CVoIPListItem** head) : m_previous(nullptr), m_next(*head), m_head(head) {
  if (m_next) m_next->m_previous = this;
  *head = this;
}

CVoIPListItem::~CVoIPListItem() {
  if (m_next) m_next->m_previous = m_previous;
  if (m_previous) m_previous->m_next = m_next;
  // Moving the head on when the first item goes is what lets the module's destructor loop until
  // the list is empty.
  if (*m_head == this) *m_head = m_next;
}

CWaveMixerItem::CWaveMixerItem(CVoIPListItem** head, IVoIPSource* source) : CVoIPListItem(head), m_source(source) {}

void CWaveMixerItem::PullSamples(short* buffer, int) {
  // The source delivers one whole block of the size agreed when the chain
  // was built.
  int length = 0;
  m_source->Pull(buffer, &length, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// CActiveWaveMixerModule

CActiveWaveMixerModule::CActiveWaveMixerModule(int sampleRate, int channels, int framesPerTick)
    : m_sink(nullptr),
      m_blockBytes(0),
      m_framesPerTick(framesPerTick),
      m_sampleRate(sampleRate),
      m_block(nullptr),
      m_items(nullptr),
      m_ready(0) {
  // A constructor that gives up early leaves m_ready at 0, which the create function turns into a
  // failure.
  if (sampleRate <= 0 || channels <= 0 || framesPerTick <= 0) return;
  if (!m_mixer.Init(framesPerTick, channels)) return;
  m_blockBytes = framesPerTick * channels * 2;
  m_block = static_cast<short*>(AudioAlignedAlloc((size_t)m_blockBytes));
  m_ready = m_block != nullptr;
}

CActiveWaveMixerModule::~CActiveWaveMixerModule() {
  // The task is stopped first because its tick uses the items, the block and the mixer released
  // below.
  CTimedTask::Stop();
  {
    CVoIPAutoLock lock(&m_itemLock);
    while (m_items) delete static_cast<CWaveMixerItem*>(m_items);
  }
  AudioAlignedFree(m_block);
  // This frees the accumulator only; the port array still points at deleted items, but it is later
  // released without touching them.
  m_mixer.Free();
}

int CreateActiveWaveMixerModule(int sampleRate, int channels, int framesPerTick, CActiveWaveMixerModule** module) {
  CActiveWaveMixerModule* object = new (std::nothrow) CActiveWaveMixerModule(sampleRate, channels, framesPerTick);
  if (object && !object->IsReady()) {
    delete object;
    object = nullptr;
  }
  if (module) *module = object;
  return object ? 1 : 0;
}

int CActiveWaveMixerModule::AddInput(IVoIPSource* source, CWaveMixerItem** item) {
  if (!source) return 0;
  CVoIPAutoLock itemLock(&m_itemLock);
  // The constructor links the item into m_items, so the list lock must already be held.
  CWaveMixerItem* created = new (std::nothrow) CWaveMixerItem(&m_items, source);
  if (!created) return 0;
  {
    CVoIPAutoLock mixerLock(&m_mixerLock);
    // AddPort may replace the port array, which a tick could be walking at that moment without
    // this lock.
    if (!m_mixer.AddPort(created)) {
      // Deleting the item also unlinks it, still under the list lock.
      delete created;
      return 0;
    }
  }
  if (item) *item = created;
  return 1;
}

void CActiveWaveMixerModule::SetSink(IVoIPSink* sink) {
  CVoIPAutoLock lock(&m_sinkLock);
  m_sink = sink;
}

// Frames and rate are passed separately instead of as a rounded time: 1024 frames at 44100 last
// about 23.22 ms.
int CActiveWaveMixerModule::Start() { return CTimedTask::Start((unsigned)m_framesPerTick, (unsigned)m_sampleRate); }

void CActiveWaveMixerModule::Stop() { CTimedTask::Stop(); }

int CActiveWaveMixerModule::OnTimedTask() {
  {
    CVoIPAutoLock lock(&m_mixerLock);
    m_mixer.Mix(m_block, m_framesPerTick);
  }
  // The sink is called under its lock, so SetSink on another thread waits for a running delivery
  // to end before it swaps the pointer.
  CVoIPAutoLock lock(&m_sinkLock);
  if (m_sink) m_sink->OnData(m_block, m_blockBytes, nullptr, 0);
  return 1;
}
