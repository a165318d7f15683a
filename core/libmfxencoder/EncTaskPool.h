// The encode tasks of one pipeline: each owns an output bitstream and the
// sync point of the encode writing into it. The oldest busy task is the one
// delivered, so access units leave in the order their frames came in.
#pragma once

#include <list>

#include <mfx/mfxvideo.h>

#include "MfxEncoder.h"

struct EncodeTask {
  mfxBitstream mfxBS;
  mfxSyncPoint EncSyncP;
  std::list<mfxSyncPoint> DependentVppTasks;
  IMfxEncoderCallback* pCallback;
  int userValue;

  EncodeTask();
  mfxStatus Init(mfxU32 bufferSize, IMfxEncoderCallback* callback, int value);
  mfxStatus Reset();
  mfxStatus Close();
  mfxStatus Deliver();
};

class CEncTaskPool {
 public:
  CEncTaskPool();
  virtual ~CEncTaskPool();
  virtual mfxStatus Init(mfxSession session, IMfxEncoderCallback* callback, int userValue, mfxU32 poolSize,
                         mfxU32 bufferSize);
  virtual mfxStatus FindFreeTask(EncodeTask** task);
  virtual mfxStatus SyncFirstTask();
  virtual void Close();
  virtual mfxU32 FreeTaskIndex();

 protected:
  EncodeTask* m_pTasks;
  mfxU32 m_nPoolSize;
  mfxU32 m_nTaskBufferStart;
  mfxSession m_mfxSession;
  IMfxEncoderCallback* m_pCallback;
  int m_userValue;
};
