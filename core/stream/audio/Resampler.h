// 16-bit interleaved PCM between formats: a ring of whole frames written and
// read all-or-nothing, and a fixed-factor sample-rate converter (one filter
// per channel) that converts 1 <-> 2 channels as the consumer pulls.
// Neither class locks: the owner serialises every call.
#pragma once

class CAudioRingBuffer {
 public:
  CAudioRingBuffer();
  // Does not release the storage: the owner calls Free first.
  virtual ~CAudioRingBuffer();

  // Storage for frames x channels samples, 16-byte aligned; 0 on failure or
  // for a size that is not positive. Does not release an earlier storage.
  int Alloc(int channels, int frames);
  // Releases the storage; the ring then holds nothing and has no room.
  void Free();

  int GetCount();
  int GetFree();

  // All or nothing: 0 when frames exceeds the free space (or the count).
  int Write(const short* in, int frames);
  int Read(short* out, int frames);

  // The one or two regions where the next frames go (or come from); nothing
  // moves until the matching Commit.
  int PeekWrite(int frames, short** first, int* firstFrames, short** second, int* secondFrames);
  int CommitWrite(int frames);
  int PeekRead(int frames, short** first, int* firstFrames, short** second, int* secondFrames);
  int CommitRead(int frames);

 private:
  int m_capacity;
  int m_channels;
  short* m_storage;
  int m_writePos;
  int m_readPos;
  int m_count;
};

class CResampler {
 public:
  CResampler();
  // Releases nothing: the owner calls Close.
  virtual ~CResampler();

  // inFrames is the largest push; minRingFrames the consumer's block size.
  // The caller closes an earlier configuration first. 0 for channel counts
  // other than 1 and 2, rates or sizes that are not positive, or an
  // allocation or filter failure, with nothing left allocated.
  int Open(int inRate, int inChannels, int outRate, int outChannels, int inFrames, int minRingFrames,
           int highQuality);
  // Back to the unconfigured state; safe when nothing is open and repeated.
  void Close();
  // 1 when all frames were converted into the ring; 0 when the ring had no
  // room (the frames not yet converted are not taken), when frames exceeds
  // the inFrames given to Open, or when nothing is open.
  int Push(const short* pcm, int frames);
  // Exactly frames output frames, or 0 and nothing when fewer are buffered.
  int Pull(short* out, int frames);

 private:
  void Release();
  int ConvertPiece(const short* pcm, int* consumed, short* out, int* produced);

  int m_inRate;
  int m_inChannels;
  int m_outRate;
  int m_outChannels;
  CAudioRingBuffer m_ring;
  void** m_filters;
  double m_factor;
  float* m_inFloats;
  float* m_outFloats;
  int m_maxOutput;
  int m_inFrames;
};
