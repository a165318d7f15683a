// The jitter buffer between a capture thread that pushes PCM packets when the
// device delivers them and a consumer that pulls one packet per tick of its
// own clock. Packets are placed by sequence number in a ring of slots; after
// running empty the buffer waits until its target depth is filled again;
// lost packets are skipped, the oldest packet is dropped when a newer one
// does not fit, and the target depth follows the observed burstiness.
#pragma once

#include <cstdint>

#include "VoIPFramework.h"

class CJitterBuffer {
 public:
  // Results of Get.
  enum { kLost = 0, kPacket = 1, kEmpty = 2, kFilling = 3 };

  CJitterBuffer();
  virtual ~CJitterBuffer();

  // slotBytes is the largest packet accepted. 0 when the storage or the slot
  // table cannot be allocated (or the sizes are not positive).
  int Init(int slotBytes, int slots);
  void Reset();
  int SetDepthRange(int target, int minimum, int maximum);
  int SetDepth(int depth);
  // Slots between the read and the write index, lost ones included.
  int GetCount();
  // 1 stored, 0 dropped (too long, already played, outside the window).
  int Put(const void* data, int length, int sequence);
  // kPacket: copied to out with *length set; kLost: the slot at the read
  // position was empty and was skipped; kEmpty and kFilling consume nothing.
  int Get(void* out, int* length);
  // The packet delivered last, for concealment; 0 when there is none.
  int GetLastPacket(void* out, int* length);

  // For tests and diagnostics: the depth currently required.
  int GetTarget() const { return m_target; }
  int GetMinimum() const { return m_minimum; }
  int GetMaximum() const { return m_maximum; }

  CJitterBuffer(const CJitterBuffer&) = delete;
  CJitterBuffer& operator=(const CJitterBuffer&) = delete;

 private:
  struct Slot {
    int state;  // 0 empty, 1 holds a packet
    int length;
    BYTE* data;
  };
  enum { kNone = 0, kGet = 1, kPut = 2 };

  int Store(const void* data, int length, int64_t sequence);
  void Advance();
  void Turn(int direction);
  void FreeAll();

  int m_slotBytes;
  int m_slots;
  int m_target;
  Slot* m_table;
  Slot m_spare;
  BYTE* m_storage;
  int m_empty;
  int m_readIndex;
  int m_writeIndex;
  // Sequence arithmetic is 64-bit: numbers supplied by a producer may lie
  // anywhere in the int range, and their differences must not overflow.
  int64_t m_readSequence;
  int64_t m_highestSequence;
  int m_filled;
  int m_configuredTarget;
  int m_minimum;
  int m_maximum;
  int64_t m_level;
  int64_t m_levelAtTurn;
  int64_t m_swing;
  int64_t m_peakSwing;
  int m_quietTurns;
  int m_direction;
};

// Exported module interface of the jitter buffer; the first operation
// destroys the object.
class IAudioJitterBufferModule {
 public:
  virtual void Destroy() = 0;
  virtual void Reset() = 0;
  virtual IVoIPSink* GetSink() = 0;
  virtual IVoIPSource* GetSource() = 0;
  virtual int SetDepthRange(int target, int minimum, int maximum) = 0;
  virtual int SetDepth(int depth) = 0;
  virtual int GetCount() = 0;

  static int Create(int channels, int framesPerPacket, int slots, IAudioJitterBufferModule*& module);

 protected:
  ~IAudioJitterBufferModule() = default;
};

// The jitter buffer as a module: pushed packets (numbered by the module
// unless the producer passes a 4-byte sequence number as info), pulled
// packets always whole, with gaps concealed by the last packet at falling
// level and then silence.
class CAudioJitterBufferModule : public IVoIPSink, public IVoIPSource, public IAudioJitterBufferModule {
 public:
  CAudioJitterBufferModule();
  virtual ~CAudioJitterBufferModule();

  int Init(int channels, int framesPerPacket, int slots);

  // IVoIPSink: one packet of exactly channels x framesPerPacket x 2 bytes.
  void OnData(const void* data, int length, const void* info, int infoSize) override;
  // IVoIPSource: always one packet of audio, concealment or silence.
  void Pull(void* buffer, int* length, void* info, int* infoSize) override;

  void Destroy() override;
  void Reset() override;
  IVoIPSink* GetSink() override;
  IVoIPSource* GetSource() override;
  int SetDepthRange(int target, int minimum, int maximum) override;
  int SetDepth(int depth) override;
  int GetCount() override;

 private:
  CJitterBuffer m_buffer;
  CVoIPCritSec m_lock;
  int m_sequence;
  int m_packetBytes;
  int m_repeats;
};
