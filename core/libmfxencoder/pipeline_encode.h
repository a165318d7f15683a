// The encoding engine behind CMfxEncoder: one MFX session with an encoder
// and, when the output size differs from the input, a scaling pre-processor
// in front of it; the surfaces, the task pool, the parameter sets and the
// pending encode control of a forced key frame.
#pragma once

#include <vector>

#include <mfx/mfxvideo.h>
#include <mfx/mfxplugin.h>
#include <mfx/mfxmvc.h>
#include <mfx/mfxjpeg.h>

#include "EncTaskPool.h"
#include "MfxEncoder.h"
#include "base_allocator.h"

class CEncodingPipeline {
 public:
  CEncodingPipeline();
  virtual ~CEncodingPipeline();
  virtual mfxStatus Init(const EncoderInputParams* params, IMfxEncoderCallback* callback);
  virtual void Close();
  virtual mfxStatus ResetComponents();
  virtual mfxStatus RecreateDevice();
  virtual void PrintSettings();
  // frame: the raw frame (system memory; length its bytes) or an
  // IDirect3DSurface9* (video memory; length 0).
  virtual mfxStatus EncodeFrame(void* frame, int length);
  virtual mfxStatus Flush();
  virtual int GetExtraData(BYTE** out);
  virtual mfxStatus ForceKeyFrame();

  // True when frames come as Direct3D 9 surfaces (memory types 1 and 2).
  bool UsesVideoMemory() const { return m_memType == 1 || m_memType == 2; }

 protected:
  virtual mfxStatus FillEncodeParams(const EncoderInputParams* params);
  virtual mfxStatus FillVppParams(const EncoderInputParams* params);
  virtual mfxStatus SetUpFileWriters(const void* names);
  virtual void ReleaseFileWriters();
  virtual mfxStatus OpenFileWriter(const char* name);
  virtual mfxStatus InitVppExclusions();
  virtual void FreeVppExclusions();
  virtual mfxStatus InitMultiViewDesc();
  virtual void FreeMultiViewDesc();
  virtual mfxStatus CreateFrameAllocator();
  virtual void DestroyFrameAllocator();
  virtual mfxStatus CreateDevice();
  virtual void DestroyDevice();
  virtual mfxStatus AllocateSurfaces();
  virtual void FreeSurfaces();
  virtual mfxStatus GrowBitstream(EncodeTask* task);
  virtual mfxStatus TakeFreeTask(EncodeTask** task);
  virtual mfxStatus SyncFirstTask();

  // Runs the encoder on one surface (NULL drains) into a task.
  mfxStatus EncodeInto(EncodeTask* task, mfxFrameSurface1* surface);
  mfxStatus RunVpp(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* syncp);
  // Copies a system-memory frame into a surface by the input layout.
  mfxStatus LoadFrame(const mfxU8* bytes, mfxFrameSurface1* target);

  mfxSession m_session;
  bool m_encoderCreated;
  bool m_encoderOpen;
  bool m_vppCreated;
  bool m_vppOpen;
  mfxVideoParam m_mfxEncParams;
  mfxVideoParam m_mfxVppParams;
  std::vector<mfxExtBuffer*> m_EncExtParams;
  std::vector<mfxExtBuffer*> m_VppExtParams;

  mfxExtMVCSeqDesc m_MVCSeqDesc;
  mfxExtVPPDoNotUse m_VppDoNotUse;
  mfxExtCodingOption m_CodingOption;
  mfxExtCodingOption2 m_CodingOption2;
  mfxExtCodingOption m_CodingOptionLowLatency;
  mfxExtCodingOptionSPSPPS m_SpsPps;
  mfxU8* m_spsBuffer;
  mfxU8* m_ppsBuffer;

  mfxEncodeCtrl m_encCtrl;
  mfxEncodeCtrl* m_pEncCtrl;

  MFXFrameAllocator* m_pMFXAllocator;
  mfxAllocatorParams* m_pmfxAllocatorParams;
  bool m_bExternalAlloc;

  mfxFrameSurface1* m_pEncSurfaces;
  mfxFrameSurface1* m_pVppSurfaces;
  mfxU16 m_nEncSurfaces;
  mfxU16 m_nVppSurfaces;
  mfxFrameAllocResponse m_EncResponse;
  mfxFrameAllocResponse m_VppResponse;

  CEncTaskPool m_TaskPool;
  IMfxEncoderCallback* m_pCallback;
  int m_userValue;

  mfxU32 m_memType;
  IDirect3DDeviceManager9* m_deviceManager;
  mfxU16 m_multiViewFlags;
  bool m_lowLatency;
  mfxU16 m_nAsyncDepth;
  const mfxPluginUID* m_pluginId;
  mfxIMPL m_impl;  // the implementation the session reached
  BYTE m_extraData[260];
  mfxU32 m_inputFourCC;
  mfxU16 m_sourceWidth;
  mfxU16 m_sourceHeight;
};
