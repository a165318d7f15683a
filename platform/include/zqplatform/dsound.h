// DirectSound of the stand-in: capture and render device lists, capture
// buffers and secondary playback buffers with position notifications, and
// the private property set reached through the class object of "dsound.dll".
// Only the operations the system calls are declared; each interface keeps the
// platform's order for what it declares.
#pragma once

#include "zqplatform/com.h"
#include "zqplatform/dshow.h"

// ---------------------------------------------------------------------------
// Results and flags

#define _FACDS 0x878
// Sets the failure bit and puts the DirectSound facility above the code, so MAKE_DSHRESULT(10)
// gives 0x8878000A.
#define MAKE_DSHRESULT(code) MAKE_HRESULT(1, _FACDS, code)
#define DS_OK S_OK
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
// This one, DSERR_GENERIC and DSERR_OUTOFMEMORY are aliases of general COM codes, so a test on the
// _FACDS facility alone misses them.
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)

// Cooperative levels are values, not bits: DSSCL_EXCLUSIVE (3) equals DSSCL_NORMAL |
// DSSCL_PRIORITY, so compare them with == and never combine them.
#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

// Buffer capabilities are single bits to be combined in DSBUFFERDESC::dwFlags; volume control with
// notifications is 0x80 | 0x100 = 0x180. They are fixed at creation, and a control that was not
// requested then is refused later with DSERR_CONTROLUNAVAIL.
#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000

#define DSBPLAY_LOOPING 0x00000001
#define DSCBSTART_LOOPING 0x00000001
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002
// Differs from the playback flag of the same purpose: passing this value (1) to
// IDirectSoundBuffer::Lock would mean DSBLOCK_FROMWRITECURSOR, not the entire buffer.
#define DSCBLOCK_ENTIREBUFFER 0x00000001

// Pan is in hundredths of a decibel, and its sign picks the channel that is attenuated: -10000
// lowers the right channel by 100 dB, 10000 the left.
#define DSBPAN_LEFT -10000
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
#define DSBVOLUME_MIN -10000
#define DSBVOLUME_MAX 0

#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF
// Stands in for dwOffset to ask for a signal when the buffer stops. It cannot clash with a real
// offset, as those stay below DSBSIZE_MAX.
#define DSBPN_OFFSETSTOP 0xFFFFFFFF

// ---------------------------------------------------------------------------
// Records

struct DSBUFFERDESC {
  // The caller sets this to the size of the record before passing it, since the platform uses it
  // to tell versions of the record apart.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  // Required for a secondary buffer; must be NULL when DSBCAPS_PRIMARYBUFFER is set.
  WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;
};
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

// Declared but not defined, so the capture description can hold a pointer to it while its contents
// stay out of reach; use a dwFXCount of 0 with a NULL pointer.
struct DSCEFFECTDESC;
struct DSCBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  DWORD dwFXCount;
  DSCEFFECTDESC* lpDSCFXDesc;
};
typedef const DSCBUFFERDESC* LPCDSCBUFFERDESC;

struct DSBPOSITIONNOTIFY {
  // Byte offset from the start of the buffer, which must lie inside it. With two halves of 4000
  // bytes, offsets 3999 and 7999 signal the end of each half.
  DWORD dwOffset;
  HANDLE hEventNotify;
};
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

// ---------------------------------------------------------------------------
// Interfaces

DEFINE_GUID(IID_IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSoundCapture, 0xB0210781, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16);
DEFINE_GUID(IID_IDirectSoundCaptureBuffer, 0xB0210782, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD,
            0x16);
DEFINE_GUID(IID_IDirectSoundNotify, 0xB0210783, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16);

struct IDirectSoundNotify : public IUnknown {
  // Reached by QueryInterface on a buffer, which must be stopped during the call. A new array
  // replaces the earlier positions rather than adding to them.
  virtual HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) = 0;
};
ZQ_DECLARE_IID(IDirectSoundNotify, IID_IDirectSoundNotify)

// A secondary playback buffer.
struct IDirectSoundBuffer : public IUnknown {
  // The bytes from the play cursor up to the write cursor are already committed to playing, so new
  // data belongs at or after the write cursor.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
  // The buffer is circular, so a range passing its end comes back in two parts. In a buffer of
  // 8000 bytes, offset 6000 with 4000 bytes gives 2000 bytes at 6000 and 2000 at the start;
  // without a wrap part2 is NULL and bytes2 is 0.
  virtual HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                                         DWORD* bytes2, DWORD flags) = 0;
  // Without DSBPLAY_LOOPING playback stops at the end of the buffer; streaming code needs the flag
  // so that the cursors wrap.
  virtual HRESULT STDMETHODCALLTYPE Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) = 0;
  // Attenuation in hundredths of a decibel, DSBVOLUME_MIN to DSBVOLUME_MAX.
  virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPan(LONG pan) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Takes the pointers that Lock returned, with the byte counts actually written, which may be
  // smaller than those locked.
  virtual HRESULT STDMETHODCALLTYPE Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
  // Recovers the memory after DSERR_BUFFERLOST but not the sound in it, so the data must be
  // written again before playing.
  virtual HRESULT STDMETHODCALLTYPE Restore() = 0;
};
ZQ_DECLARE_IID(IDirectSoundBuffer, IID_IDirectSoundBuffer)

struct IDirectSound : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                                      IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) = 0;
};
ZQ_DECLARE_IID(IDirectSound, IID_IDirectSound)

struct IDirectSoundCaptureBuffer : public IUnknown {
  // capturePosition: where the hardware writes; readPosition: up to where
  // the data is complete and may be read.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(DWORD* capturePosition, DWORD* readPosition) = 0;
  // Splits at the buffer's end as the playback Lock does; lock only data behind readPosition, as
  // later bytes may still be incomplete.
  virtual HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                                         DWORD* bytes2, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
};
ZQ_DECLARE_IID(IDirectSoundCaptureBuffer, IID_IDirectSoundCaptureBuffer)

struct IDirectSoundCapture : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, IDirectSoundCaptureBuffer** buffer,
                                                        IUnknown* outer) = 0;
};
ZQ_DECLARE_IID(IDirectSoundCapture, IID_IDirectSoundCapture)

// Device enumeration: guid is NULL for the primary device; return TRUE to go on.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKW)(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);

extern "C" {
// A NULL device (or GUID_NULL) selects the default device of the kind.
HRESULT WINAPI DirectSoundCreate(LPCGUID device, IDirectSound** ds, IUnknown* outer);
HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context);
HRESULT WINAPI DirectSoundCaptureCreate(LPCGUID device, IDirectSoundCapture** dsc, IUnknown* outer);
HRESULT WINAPI DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context);
}

// ---------------------------------------------------------------------------
// The private property set

DEFINE_GUID(CLSID_DirectSoundPrivate, 0x11AB3EC0, 0x25EC, 0x11D1, 0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA);
DEFINE_GUID(DSPROPSETID_DirectSoundDevice, 0x84624F82, 0x25EC, 0x11D1, 0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A,
            0xCA);

// IKsPropertySet (Set, Get with the bytes returned, QuerySupported) is the
// kernel-streaming property interface of dshow.h.

enum DSPROPERTY_DIRECTSOUNDDEVICE {
  // Property ids used with DSPROPSETID_DirectSoundDevice. The id decides which record the data
  // buffer must hold, and only the W description and enumeration records are declared below.
  DSPROPERTY_DIRECTSOUNDDEVICE_WAVEDEVICEMAPPING_A = 1,
  DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_1 = 2,
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_1 = 3,
  DSPROPERTY_DIRECTSOUNDDEVICE_WAVEDEVICEMAPPING_W = 4,
  DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A = 5,
  DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W = 6,
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A = 7,
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W = 8,
};

enum DIRECTSOUNDDEVICE_TYPE { DIRECTSOUNDDEVICE_TYPE_EMULATED, DIRECTSOUNDDEVICE_TYPE_VXD, DIRECTSOUNDDEVICE_TYPE_WDM };
enum DIRECTSOUNDDEVICE_DATAFLOW { DIRECTSOUNDDEVICE_DATAFLOW_RENDER, DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE };

// The strings a full-size answer carries are stored after the record, in
// the same buffer.
struct DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA {
  DIRECTSOUNDDEVICE_TYPE Type;
  DIRECTSOUNDDEVICE_DATAFLOW DataFlow;
  GUID DeviceId;
  // This and the next two pointers lead into the answer's own buffer, so copying the record alone
  // leaves them tied to that buffer; copy the strings if they must outlive it.
  LPWSTR Description;
  LPWSTR Module;
  LPWSTR Interface;
  ULONG WaveDeviceId;
};
// On 32-bit the sum is 4 + 4 + 16 + 3 * 4 + 4 = 40; with other pointer sizes the first condition
// holds and the size is not checked.
static_assert(sizeof(void*) != 4 || sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA) == 40,
              "description record is 40 bytes on 32-bit");
typedef DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA* PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA;

typedef BOOL(CALLBACK* LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW)(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA data,
                                                                  LPVOID context);
struct DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA {
  LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW Callback;
  // Handed through to Callback as its context argument, letting the caller reach its own state
  // from there.
  LPVOID Context;
};
static_assert(sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA) == 2 * sizeof(void*), "enumerate record");

// Signature of the DllGetClassObject export, for a caller that looks it up in the library and asks
// for the class factory of CLSID_DirectSoundPrivate.
typedef HRESULT(WINAPI* LPFNDLLGETCLASSOBJECT)(REFCLSID clsid, REFIID iid, void** out);
