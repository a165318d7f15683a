// The calls of the MFX C interface that the dispatcher hands on to an
// implementation: the system's own dispatcher (hardware) or our software
// implementation over x264. Both fill this one table, so the exported
// functions forward without knowing which one they reach.
#pragma once

#include <mfx/mfxvideo.h>
#include <mfx/mfxplugin.h>

struct ZqMfxBackend {
  mfxStatus (*Init)(mfxIMPL impl, mfxVersion* ver, mfxSession* session);
  mfxStatus (*Close)(mfxSession session);
  mfxStatus (*QueryIMPL)(mfxSession session, mfxIMPL* impl);
  mfxStatus (*QueryVersion)(mfxSession session, mfxVersion* version);
  mfxStatus (*SetHandle)(mfxSession session, mfxHandleType type, mfxHDL hdl);
  mfxStatus (*SetFrameAllocator)(mfxSession session, mfxFrameAllocator* allocator);
  mfxStatus (*SyncOperation)(mfxSession session, mfxSyncPoint syncp, mfxU32 wait);
  mfxStatus (*EncodeQueryIOSurf)(mfxSession session, mfxVideoParam* par, mfxFrameAllocRequest* request);
  mfxStatus (*EncodeInit)(mfxSession session, mfxVideoParam* par);
  mfxStatus (*EncodeGetVideoParam)(mfxSession session, mfxVideoParam* par);
  mfxStatus (*EncodeFrameAsync)(mfxSession session, mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs,
                                mfxSyncPoint* syncp);
  mfxStatus (*EncodeClose)(mfxSession session);
  mfxStatus (*VppQueryIOSurf)(mfxSession session, mfxVideoParam* par, mfxFrameAllocRequest request[2]);
  mfxStatus (*VppInit)(mfxSession session, mfxVideoParam* par);
  mfxStatus (*VppRunFrameAsync)(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out,
                                mfxExtVppAuxData* aux, mfxSyncPoint* syncp);
  mfxStatus (*VppClose)(mfxSession session);
  mfxStatus (*UserLoad)(mfxSession session, const mfxPluginUID* uid, mfxU32 version);
  mfxStatus (*UserUnLoad)(mfxSession session, const mfxPluginUID* uid);
};

// Entry point of the software implementation library (libzqmfxsw.so).
extern "C" typedef const ZqMfxBackend* (*ZqMfxSoftwareBackendFn)(void);
// Fault control of the software implementation (see zqsim/mediasdk.h).
extern "C" typedef void (*ZqMfxSoftwareSetFaultFn)(int fault, int count);
