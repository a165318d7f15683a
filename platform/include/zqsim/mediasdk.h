// Control of the MFX layer, for tests only: faults of the software
// implementation on request, and the log of the sessions asked for.
#pragma once

extern "C" {

enum ZqSimMfxFault {
  ZQSIM_MFX_SYNC_ERROR = 1,      // MFXVideoCORE_SyncOperation fails with MFX_ERR_DEVICE_FAILED
  ZQSIM_MFX_SYNC_ABORTED = 2,    // ... with MFX_ERR_ABORTED
  ZQSIM_MFX_SYNC_TIMEOUT = 3,    // ... with MFX_WRN_IN_EXECUTION (the operation stays pending)
  ZQSIM_MFX_ENCODE_BUSY = 4,     // MFXVideoENCODE_EncodeFrameAsync answers MFX_WRN_DEVICE_BUSY
  ZQSIM_MFX_VPP_BUSY = 5,        // MFXVideoVPP_RunFrameVPPAsync answers MFX_WRN_DEVICE_BUSY
};

// The next `count` calls concerned answer with the fault; 0 clears it.
void ZqSimMfxSetFault(int fault, int count);
// Clears every fault.
void ZqSimMfxClearFaults(void);
// Number of MFXInit calls since the last reset, and the implementation value
// the index-th of them asked for (-1 when out of range).
int ZqSimMfxInitCount(void);
int ZqSimMfxInitRequest(int index);
void ZqSimMfxResetLog(void);
}
