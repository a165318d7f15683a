/*
 * Turns PCM packets pushed at irregular times into a steady supply for a pulling consumer. OnData
 * numbers a packet if needed and Put stores it by sequence in the ring. Pull calls Get and, when
 * no packet comes back, fills the buffer from the last delivered packet or with silence. Put and
 * Get both feed a running level whose swings retune the target depth. CJitterBuffer does no
 * locking itself, so the module wraps its calls in m_lock. Init has to succeed before packets can
 * be stored.
 */
#include "audio/AudioJitterBuffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/AudioSupport.h"

// ---------------------------------------------------------------------------
// CJitterBuffer

CJitterBuffer::CJitterBuffer()
    : m_slotBytes(0),
      m_slots(0),
      m_target(0),
      m_table(nullptr),
      m_spare{0, 0, nullptr},
      m_storage(nullptr),
      m_empty(1),
      m_readIndex(0),
      m_writeIndex(0),
      m_readSequence(-1),
      m_highestSequence(-1),
      m_filled(0),
      m_configuredTarget(0),
      m_minimum(0),
      m_maximum(0),
      m_level(0),
      m_levelAtTurn(0),
      m_swing(0),
      m_peakSwing(0),
      m_quietTurns(0),
      m_direction(kNone) {}

CJitterBuffer::~CJitterBuffer() { FreeAll(); }

void CJitterBuffer::FreeAll() {
  delete[] m_table;
  m_table = nullptr;
  AudioAlignedFree(m_storage);
  m_storage = nullptr;
  m_spare = Slot{0, 0, nullptr};
  m_slots = 0;
}

// Allocates one buffer more than there are slots, the extra one being the spare that Get swaps in.
// Depth limits are derived anew: 5 slots give target 2 and maximum 4. A failure leaves no table,
// which makes Put and Get refuse.
int CJitterBuffer::Init(int slotBytes, int slots) {
  FreeAll();
  if (slotBytes <= 0 || slots <= 0) return 0;
  // Keep every buffer 16-byte aligned.
  const size_t stride = ((size_t)slotBytes + 15) & ~(size_t)15;
  m_minimum = 1;
  m_configuredTarget = slots / 2 > 1 ? slots / 2 : 1;
  m_maximum = slots * 4 / 5 > 1 ? slots * 4 / 5 : 1;
  m_storage = static_cast<BYTE*>(AudioAlignedAlloc(stride * ((size_t)slots + 1)));
  m_table = new (std::nothrow) Slot[(size_t)slots];
  if (!m_storage || !m_table) {
    FreeAll();
    return 0;
  }
  m_slotBytes = slotBytes;
  m_slots = slots;
  Reset();
  return 1;
}

void CJitterBuffer::Reset() {
  m_empty = 1;
  m_readIndex = m_writeIndex = 0;
  m_readSequence = m_highestSequence = -1;
  m_filled = 0;
  m_level = m_levelAtTurn = m_swing = m_peakSwing = 0;
  m_quietTurns = 0;
  m_direction = kNone;
  // Drops whatever depth Turn had learnt and returns to the configured one.
  m_target = m_configuredTarget;
  if (!m_table) return;
  const size_t stride = ((size_t)m_slotBytes + 15) & ~(size_t)15;
  // Get's swaps scatter the buffers among slots and spare, so each is handed its original place
  // again. The stride must match the one Init allocated with.
  for (int i = 0; i < m_slots; ++i) m_table[i] = Slot{0, 0, m_storage + stride * (size_t)i};
  m_spare = Slot{0, 0, m_storage + stride * (size_t)m_slots};
}

// Limits are forced into 1..m_slots and the target between them: with 5 slots, (8, 2, 9) becomes
// target 5, range 2 to 5.
int CJitterBuffer::SetDepthRange(int target, int minimum, int maximum) {
  const int lo = minimum > 1 ? minimum : 1;
  int hi = maximum < m_slots ? maximum : m_slots;
  if (hi < lo) hi = lo;
  const int t = target < lo ? lo : target > hi ? hi : target;
  m_minimum = lo;
  m_maximum = hi;
  m_target = m_configuredTarget = t;
  return 1;
}

// Equal limits pin the depth, so Turn can no longer move it. A depth of 0 or less ends up as 1.
int CJitterBuffer::SetDepth(int depth) {
  int v = depth < m_slots ? depth : m_slots;
  if (v < 0) v = 0;
  return SetDepthRange(v, v, v);
}

int CJitterBuffer::GetCount() {
  // Equal indexes mean either empty or full; only m_empty tells which.
  if (m_readIndex == m_writeIndex) return m_empty ? 0 : m_slots;
  return (m_writeIndex - m_readIndex + m_slots) % m_slots;
}

// Measures burstiness at each change between putting and getting. From level 0, five puts in order
// and then a get turn at levels 1 and 4, a swing of 3. A swing reaching the target sets the target
// at once, up to the maximum. Lowering takes 51 quiet turns: target 10 with peak swing 3 drops by
// 7 / 3 = 2 to 8.
void CJitterBuffer::Turn(int direction) {
  if (direction != m_direction) {
    m_swing = std::llabs(m_level - m_levelAtTurn);
    m_levelAtTurn = m_level;
    if (m_swing > m_peakSwing) m_peakSwing = m_swing;
    if (m_swing < m_target) {
      if (++m_quietTurns > 50) {
        const int64_t step3 = (m_target - m_peakSwing) / 3;
        const int step = step3 > 1 ? (int)step3 : 1;
        m_target = m_target - step > m_minimum ? m_target - step : m_minimum;
        m_quietTurns = 0;
        m_peakSwing = 0;
      }
    } else {
      m_target = m_swing < m_maximum ? (int)m_swing : m_maximum;
      m_quietTurns = 0;
      m_peakSwing = 0;
    }
  }
  m_direction = direction;
}

void CJitterBuffer::Advance() {
  m_table[m_readIndex].state = 0;
  m_table[m_readIndex].length = 0;
  m_readSequence += 1;
  m_readIndex = (m_readIndex + 1) % m_slots;
  if (m_readIndex == m_writeIndex) m_empty = 1;
}

int CJitterBuffer::Store(const void* data, int length, int64_t sequence) {
  int index;
  if (m_empty) {
    index = m_writeIndex;
    // An empty ring has no window to compare with, so this packet's number becomes its start.
    m_readSequence = sequence;
    m_writeIndex = (m_writeIndex + 1) % m_slots;
    m_filled += 1;
    m_empty = 0;
  } else {
    if (sequence < m_readSequence) return 0;
    if (sequence > m_readSequence + m_slots - 1) return 0;
    // With 5 slots, read index 3 and read sequence 10, packet 12 lands in slot (2 + 3) % 5 = 0.
    index = (int)((sequence - m_readSequence + m_readIndex) % m_slots);
    const int n = GetCount();
    if (sequence >= m_readSequence + n) {
      // Skipped numbers are counted as filled too. If 10 and 11 are held and 14 arrives, k is 3,
      // and the slots of 12 and 13 keep state 0 until Get reports them lost or they arrive late.
      const int k = (int)(sequence - (m_readSequence + n) + 1);
      m_writeIndex = (m_writeIndex + k) % m_slots;
      m_filled += k;
    }
  }
  Slot& slot = m_table[index];
  memcpy(slot.data, data, (size_t)length);
  slot.length = length;
  slot.state = 1;
  return 1;
}

int CJitterBuffer::Put(const void* data, int length, int sequence) {
  if (!m_table || length < 0 || length > m_slotBytes || (length && !data)) return 0;
  // Makes the first packet count as an advance of one, whatever its number.
  if (m_highestSequence == -1) m_highestSequence = (int64_t)sequence - 1;
  const int64_t advance = (int64_t)sequence - m_highestSequence;
  if (sequence > m_highestSequence) m_highestSequence = sequence;
  if (advance > 0) {
    m_level += advance;
    Turn(kPut);
    // Each drop frees one slot of the window; once the ring is empty the
    // packet always fits, so this ends after at most m_slots drops.
    while (!Store(data, length, sequence)) {
      if (m_empty) return 0;
      Advance();
    }
    return 1;
  }
  return Store(data, length, sequence);
}

int CJitterBuffer::Get(void* out, int* length) {
  if (!m_table) return kEmpty;
  m_level -= 1;
  Turn(kGet);
  // m_filled is not reduced by delivery, so the target holds back playback only after a Get has
  // found the ring empty.
  if (GetCount() <= 0) m_filled = 0;
  if (m_filled < m_target) return m_filled ? kFilling : kEmpty;
  const int r = m_table[m_readIndex].state;
  if (r == 1) {
    Slot& slot = m_table[m_readIndex];
    *length = slot.length;
    memcpy(out, slot.data, (size_t)slot.length);
    // Swapping buffers keeps the delivered packet for GetLastPacket without a second copy. Advance
    // must follow, as the old spare may bring state 1 into the ring.
    const Slot delivered = slot;
    slot = m_spare;
    m_spare = delivered;
  }
  Advance();
  return r;
}

int CJitterBuffer::GetLastPacket(void* out, int* length) {
  if (m_spare.state != 1) return 0;
  memcpy(out, m_spare.data, (size_t)m_spare.length);
  *length = m_spare.length;
  return 1;
}

// ---------------------------------------------------------------------------
// CAudioJitterBufferModule

CAudioJitterBufferModule::CAudioJitterBufferModule() : m_sequence(0), m_packetBytes(0), m_repeats(0) {}

CAudioJitterBufferModule::~CAudioJitterBufferModule() {}

int CAudioJitterBufferModule::Init(int channels, int framesPerPacket, int slots) {
  // The bound keeps the packet size plus 4 within int.
  if (channels <= 0 || framesPerPacket <= 0 || (int64_t)channels * framesPerPacket * 2 > INT32_MAX - 4) return 0;
  m_packetBytes = channels * framesPerPacket * 2;
  return m_buffer.Init(m_packetBytes + 4, slots);
}

int IAudioJitterBufferModule::Create(int channels, int framesPerPacket, int slots, IAudioJitterBufferModule*& module) {
  CAudioJitterBufferModule* object = new (std::nothrow) CAudioJitterBufferModule();
  if (!object) return 0;
  if (!object->Init(channels, framesPerPacket, slots)) {
    delete object;
    return 0;
  }
  module = object;
  return 1;
}

void CAudioJitterBufferModule::OnData(const void* data, int length, const void* info, int infoSize) {
  AUDIO_ASSERT("AudioModules", 244, infoSize == 0 || infoSize == 4);
  AUDIO_ASSERT("AudioModules", 245, length == m_packetBytes);
  // A packet of another size would leave stale bytes in, or run past, the
  // consumer's one-packet buffer: it is dropped like any packet that does not
  // fit.
  if (length != m_packetBytes || !data) return;
  CVoIPAutoLock lock(&m_lock);
  int sequence;
  if (info && infoSize >= 4) {
    // Copied bytewise because info need not be aligned. The module's own counter stays put here.
    memcpy(&sequence, info, sizeof sequence);
  } else {
    sequence = m_sequence;
    m_sequence = (int)((unsigned)m_sequence + 1u);
  }
  m_buffer.Put(data, length, sequence);
}

void CAudioJitterBufferModule::Pull(void* buffer, int* length, void*, int* infoSize) {
  int localLength = 0;
  if (!length) length = &localLength;
  if (infoSize) *infoSize = 0;
  CVoIPAutoLock lock(&m_lock);
  const int r = m_buffer.Get(buffer, length);
  if (r == CJitterBuffer::kPacket) {
    AUDIO_ASSERT("AudioModules", 263, *length == m_packetBytes);
    m_repeats = 0;
    return;
  }
  if (m_repeats < 5 && m_buffer.GetLastPacket(buffer, length)) {
    // Each repeat is 10 dB lower: gains 1, 0.316, 0.1, 0.032 and 0.01, then silence. The stored
    // packet stays unscaled, so the gains do not compound.
    const double gain = std::pow(10.0, -10.0 * m_repeats / 20.0);
    short* samples = static_cast<short*>(buffer);
    for (int i = 0; i < m_packetBytes / 2; ++i) samples[i] = (short)(samples[i] * gain);
    m_repeats += 1;
  } else {
    memset(buffer, 0, (size_t)m_packetBytes);
  }
  *length = m_packetBytes;
}

void CAudioJitterBufferModule::Destroy() { delete this; }

void CAudioJitterBufferModule::Reset() {
  CVoIPAutoLock lock(&m_lock);
  m_buffer.Reset();
  // Numbering restarts together with the buffer; otherwise new packets would count as late.
  m_sequence = 0;
  m_repeats = 0;
}

// Sink and source are this same object, so neither pointer may be used after Destroy.
IVoIPSink* CAudioJitterBufferModule::GetSink() { return this; }
IVoIPSource* CAudioJitterBufferModule::GetSource() { return this; }

int CAudioJitterBufferModule::SetDepthRange(int target, int minimum, int maximum) {
  CVoIPAutoLock lock(&m_lock);
  return m_buffer.SetDepthRange(target, minimum, maximum);
}

int CAudioJitterBufferModule::SetDepth(int depth) {
  CVoIPAutoLock lock(&m_lock);
  return m_buffer.SetDepth(depth);
}

int CAudioJitterBufferModule::GetCount() {
  CVoIPAutoLock lock(&m_lock);
  return m_buffer.GetCount();
}
