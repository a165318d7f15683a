/*
 * Runs a fixed ring of encode tasks and passes their finished output to a callback in submission
 * order. The user of the pool takes a slot from FindFreeTask, starts an encode that stores its
 * sync point in the slot, and later calls SyncFirstTask to wait for the oldest one, deliver it and
 * free it. A non-null EncSyncP is the only mark of a busy slot, and m_nTaskBufferStart points at
 * the oldest. Init has to succeed first, and nothing here locks, so calls must not overlap.
 */
#include "EncTaskPool.h"

#include <string.h>

#include <new>

#include "common/sample_utils.h"

namespace {
const char kSource[] = "core/libmfxencoder/pipeline_encode";
// Milliseconds, so 250 seconds. If the wait runs out, the task stays busy and can be synced again.
const mfxU32 kSyncWaitMs = 250000;
}  // namespace

// Init begins with Close, which hands mfxBS to FreeBitstreamBuffer, so the structure must hold
// zeros rather than garbage by then.
EncodeTask::EncodeTask() : EncSyncP(nullptr), pCallback(nullptr), userValue(0) { memset(&mfxBS, 0, sizeof(mfxBS)); }

mfxStatus EncodeTask::Init(mfxU32 bufferSize, IMfxEncoderCallback* callback, int value) {
  Close();
  pCallback = callback;
  userValue = value;
  Reset();
  const mfxStatus status = AllocBitstreamBuffer(&mfxBS, bufferSize);
  if (status != MFX_ERR_NONE) FreeBitstreamBuffer(&mfxBS);
  return status;
}

// Keeps the buffer and only rewinds it: the encoder appends after the data already present, so a
// stale DataLength would put the next access unit behind the old one.
mfxStatus EncodeTask::Reset() {
  EncSyncP = nullptr;
  mfxBS.DataOffset = 0;
  mfxBS.DataLength = 0;
  DependentVppTasks.clear();
  return MFX_ERR_NONE;
}

mfxStatus EncodeTask::Close() {
  FreeBitstreamBuffer(&mfxBS);
  mfxBS.MaxLength = 0;
  EncSyncP = nullptr;
  DependentVppTasks.clear();
  return MFX_ERR_NONE;
}

// Has to run before Reset, which clears the offset and length used here. The callback gets a
// pointer into the task's own buffer, which the next encode in this slot overwrites.
mfxStatus EncodeTask::Deliver() {
  if (!pCallback) return MFX_ERR_NOT_INITIALIZED;
  ENCODED_FRAME_INFO info;
  info.keyFrame = (mfxBS.FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR)) ? 1 : 0;
  info.timeStamp = mfxBS.TimeStamp;
  info.decodeTimeStamp = mfxBS.DecodeTimeStamp;
  memset(info.zero, 0, sizeof(info.zero));
  pCallback->OnEncodedFrame(mfxBS.Data + mfxBS.DataOffset, static_cast<int>(mfxBS.DataLength), &info,
                            static_cast<int>(sizeof(info)), userValue);
  return MFX_ERR_NONE;
}

CEncTaskPool::CEncTaskPool()
    : m_pTasks(nullptr), m_nPoolSize(0), m_nTaskBufferStart(0), m_mfxSession(nullptr), m_pCallback(nullptr),
      m_userValue(0) {}

CEncTaskPool::~CEncTaskPool() { Close(); }

mfxStatus CEncTaskPool::Init(mfxSession session, IMfxEncoderCallback* callback, int userValue, mfxU32 poolSize,
                             mfxU32 bufferSize) {
  if (!session) return MFX_ERR_NULL_PTR;
  if (poolSize == 0 || bufferSize == 0) return MFX_ERR_UNDEFINED_BEHAVIOR;
  // Comes after the argument checks, so a call with bad arguments leaves a running pool untouched.
  Close();
  m_pTasks = new (std::nothrow) EncodeTask[poolSize];
  if (!m_pTasks) return MFX_ERR_MEMORY_ALLOC;
  m_mfxSession = session;
  m_pCallback = callback;
  m_userValue = userValue;
  // Set before the tasks are initialized, so that after a failure part way Close still reaches
  // every task.
  m_nPoolSize = poolSize;
  m_nTaskBufferStart = 0;
  for (mfxU32 i = 0; i < poolSize; ++i) {
    const mfxStatus status = m_pTasks[i].Init(bufferSize, callback, userValue);
    if (status != MFX_ERR_NONE) {
      MSDK_PRINT_RET_MSG(status, kSource);
      return status;
    }
  }
  return MFX_ERR_NONE;
}

// Searches in ring order from the oldest task, so new work lands behind the busy slots: with 4
// slots and start 2 it tries 2, 3, 0, 1. A result equal to the pool size means no slot is free.
mfxU32 CEncTaskPool::FreeTaskIndex() {
  if (!m_pTasks) return m_nPoolSize;
  for (mfxU32 n = 0; n < m_nPoolSize; ++n) {
    const mfxU32 i = (m_nTaskBufferStart + n) % m_nPoolSize;
    if (!m_pTasks[i].EncSyncP) return i;
  }
  return m_nPoolSize;
}

mfxStatus CEncTaskPool::FindFreeTask(EncodeTask** task) {
  if (!task) return MFX_ERR_NULL_PTR;
  if (!m_pTasks) return MFX_ERR_NOT_INITIALIZED;
  const mfxU32 index = FreeTaskIndex();
  if (index >= m_nPoolSize) return MFX_ERR_NOT_FOUND;
  *task = &m_pTasks[index];
  return MFX_ERR_NONE;
}

mfxStatus CEncTaskPool::SyncFirstTask() {
  if (!m_pTasks || !m_mfxSession) return MFX_ERR_NOT_INITIALIZED;
  EncodeTask& task = m_pTasks[m_nTaskBufferStart];
  // Nothing is pending, which tells a draining caller to stop.
  if (!task.EncSyncP) return MFX_ERR_NOT_FOUND;
  mfxStatus status = MFXVideoCORE_SyncOperation(m_mfxSession, task.EncSyncP, kSyncWaitMs);
  if (status == MFX_WRN_IN_EXECUTION) return status;  // still running: the task stays busy
  if (status == MFX_ERR_NONE) {
    mfxStatus s = task.Deliver();
    if (s == MFX_ERR_NONE) s = task.Reset();
    if (s != MFX_ERR_NONE) {
      MSDK_PRINT_RET_MSG(s, kSource);
      return s;
    }
  } else {
    // An abort may stem from an earlier processing step. The dependent sync points are polled in
    // order without waiting, and the first that failed replaces the status with the real cause.
    if (status == MFX_ERR_ABORTED) {
      while (!task.DependentVppTasks.empty()) {
        const mfxStatus dependent = MFXVideoCORE_SyncOperation(m_mfxSession, task.DependentVppTasks.front(), 0);
        if (dependent != MFX_ERR_NONE) {
          status = dependent;
          break;
        }
        task.DependentVppTasks.pop_front();
      }
    }
    // The operation is over and its output lost. Keeping its sync point
    // would leave the task busy for good, and every later frame without a
    // task: free it, and let the stream go on without that access unit.
    MSDK_PRINT_RET_MSG(status, kSource);
    task.Reset();
  }
  // Moves the start to the next busy slot. With 4 slots, start 1 just freed and 2 and 3 busy, it
  // becomes 2; if none is busy it stays.
  for (mfxU32 n = 1; n <= m_nPoolSize; ++n) {
    const mfxU32 i = (m_nTaskBufferStart + n) % m_nPoolSize;
    if (m_pTasks[i].EncSyncP) {
      m_nTaskBufferStart = i;
      break;
    }
  }
  return status;
}

// EncodeTask has no destructor that frees its bitstream, so each task is closed before the array
// is deleted. Output not yet synced is dropped, not delivered.
void CEncTaskPool::Close() {
  if (m_pTasks) {
    for (mfxU32 i = 0; i < m_nPoolSize; ++i) m_pTasks[i].Close();
    delete[] m_pTasks;
  }
  m_pTasks = nullptr;
  m_mfxSession = nullptr;
  m_nPoolSize = 0;
  m_nTaskBufferStart = 0;
}
