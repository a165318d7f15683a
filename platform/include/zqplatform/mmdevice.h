// Audio endpoints of the stand-in: the device enumerator with its endpoint
// collections, property stores and notifications, and the audio-session
// clients (audio client, capture client, session control and its events).
// Only the operations the system calls are declared; each interface keeps
// the platform's order for what it declares.
#pragma once

#include "zqplatform/com.h"
#include "zqplatform/oleauto.h"

#include <cstdint>

#ifndef ZQ_HAVE_UINT32
#define ZQ_HAVE_UINT32
// The guard lets another header define these names first. Frame counts and stream positions below
// pass through them, so their widths must stay 32 and 64 bits.
typedef uint32_t UINT32;
typedef uint64_t UINT64;
#endif

// ---------------------------------------------------------------------------
// Property stores

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
typedef const PROPERTYKEY& REFPROPERTYKEY;
// 16 bytes of GUID plus a 4-byte DWORD, with no padding between or after them.
static_assert(sizeof(PROPERTYKEY) == 20, "PROPERTYKEY");
// Both parts must match, because properties of one family share the fmtid and differ only in pid.
inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

// An inline constexpr variable can be defined in a header included by several sources and still be
// one object in the program. The inner braces fill the GUID, its last eight bytes as an array.
#define DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, pid) \
  inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, pid}

DEFINE_PROPERTYKEY(PKEY_Device_FriendlyName, 0xa45c254e, 0xdf1c, 0x4efd, 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50,
                   0xe0, 14);

// Type tags of a PROPVARIANT beside those of VARIANT.
#define VT_LPSTR ((VARTYPE)30)
#define VT_LPWSTR ((VARTYPE)31)

// The tag vt says which union member is valid, so check it before reading one. String and
// interface members are owned by the value and go with PropVariantClear.
struct PROPVARIANT {
  VARTYPE vt;
  // Three reserved words fill the 2-byte tag up to 8 bytes, which puts the union at offset 8.
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    LONGLONG hVal;
    LPSTR pszVal;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    // This member sets the union's size: two pointers take 16 bytes on 64-bit, giving 8 + 16 = 24
    // in all. Without it the union would shrink to 8 bytes and the assertion below would fail.
    struct {
      void* p1;
      void* p2;
    } pad;
  };
};
static_assert(sizeof(void*) != 8 || sizeof(PROPVARIANT) == 24, "PROPVARIANT is 24 bytes on 64-bit");

#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L

extern "C" {
// Call this on a fresh value before anything can reach PropVariantClear, which would otherwise act
// on a random tag and free a random pointer.
void PropVariantInit(PROPVARIANT* value);
// Frees what the value owns (strings in task memory, interface references)
// and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* value);
}

DEFINE_GUID(IID_IPropertyStore, 0x886d8eeb, 0x8cf2, 0x4446, 0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99);
struct IPropertyStore : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
  // Indexes run from 0 to the count from GetCount less one. This yields only the key; GetValue
  // then fetches the value.
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
  // A missing property answers S_OK with VT_EMPTY.
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};
ZQ_DECLARE_IID(IPropertyStore, IID_IPropertyStore)

// ---------------------------------------------------------------------------
// Formats

struct WAVEFORMATEXTENSIBLE {
  // It must stay first, so that a WAVEFORMATEX pointer can be cast to this type once the format
  // tag says extensible and cbSize covers the 22 bytes that follow the base record.
  WAVEFORMATEX Format;
  union {
    // For PCM, the bits that carry signal, which may be fewer than the container in
    // Format.wBitsPerSample, as with 24 valid bits in 32.
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  // One bit for each speaker; interleaved channels follow the order of the set bits, lowest first.
  DWORD dwChannelMask;
  GUID SubFormat;
};
// 18 + 2 + 4 + 16 = 40, which needs WAVEFORMATEX packed to 18 bytes. At 20 bytes the channel mask
// would move to offset 24 and the total would be 44.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE");

#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define KSAUDIO_SPEAKER_MONO SPEAKER_FRONT_CENTER
#define KSAUDIO_SPEAKER_STEREO (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT)

// The first field is the plain wave format tag, 1 for PCM and 3 for float; the remaining fields
// are the same in both subtypes.
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
            0x71);

// ---------------------------------------------------------------------------
// Endpoints

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// All four state bits together: 1 + 2 + 4 + 8 = 15. States are single bits so that
// EnumAudioEndpoints can take several in one mask.
#define DEVICE_STATEMASK_ALL 0x0000000f

#define E_NOTFOUND ((HRESULT)0x80070490L)

DEFINE_GUID(CLSID_MMDeviceEnumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E);
DEFINE_GUID(IID_IMMDeviceEnumerator, 0xA95664D2, 0x9614, 0x4F35, 0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6);
DEFINE_GUID(IID_IMMDevice, 0xD666063F, 0x1587, 0x4E43, 0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F);
DEFINE_GUID(IID_IMMDeviceCollection, 0x0BD7A1BE, 0x7A1A, 0x44DB, 0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E);
DEFINE_GUID(IID_IMMNotificationClient, 0x7991EEC9, 0x7E89, 0x4D85, 0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60,
            0xC0);

struct IMMDevice : public IUnknown {
  // The iid picks what is made, such as IAudioClient; out then holds a reference that the caller
  // releases.
  virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD clsContext, PROPVARIANT* params, void** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
  // The id in task memory; the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* state) = 0;
};
ZQ_DECLARE_IID(IMMDevice, IID_IMMDevice)

struct IMMDeviceCollection : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) = 0;
};
ZQ_DECLARE_IID(IMMDeviceCollection, IID_IMMDeviceCollection)

struct IMMNotificationClient : public IUnknown {
  // On the platform these notifications come on a system thread, so an implementation should
  // return quickly, without blocking, and guard state it shares with other threads.
  virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD newState) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultId) = 0;
  // The key comes by value, unlike the REFPROPERTYKEY parameters of IPropertyStore. An override
  // that takes a reference is a different function and leaves the class abstract.
  virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) = 0;
};
ZQ_DECLARE_IID(IMMNotificationClient, IID_IMMNotificationClient)

struct IMMDeviceEnumerator : public IUnknown {
  // Endpoints of the flow whose state is in stateMask, in the platform's order.
  virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                       IMMDeviceCollection** devices) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) = 0;
  // Keep the client object alive until it has been unregistered with the same pointer.
  virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};
ZQ_DECLARE_IID(IMMDeviceEnumerator, IID_IMMDeviceEnumerator)

// ---------------------------------------------------------------------------
// Audio sessions

typedef LONGLONG REFERENCE_TIME;

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

#define AUDCLNT_STREAMFLAGS_CROSSPROCESS 0x00010000
// Used with a render endpoint in shared mode, to capture what that endpoint is playing.
#define AUDCLNT_STREAMFLAGS_LOOPBACK 0x00020000
#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
#define AUDCLNT_STREAMFLAGS_NOPERSIST 0x00080000

// Flags of a captured packet.
#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1
// Treat the packet as silence whatever its bytes hold, but still count its frames to keep the
// timeline whole.
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4

// Severity 1 with facility 0x889 gives values such as 0x88890004 for code 4, which FAILED
// recognises.
#define AUDCLNT_ERR(n) MAKE_HRESULT(1, 0x889, n)
#define AUDCLNT_SUCCESS(n) MAKE_HRESULT(0, 0x889, n)
#define AUDCLNT_E_NOT_INITIALIZED AUDCLNT_ERR(0x001)
#define AUDCLNT_E_ALREADY_INITIALIZED AUDCLNT_ERR(0x002)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE AUDCLNT_ERR(0x003)
#define AUDCLNT_E_DEVICE_INVALIDATED AUDCLNT_ERR(0x004)
#define AUDCLNT_E_NOT_STOPPED AUDCLNT_ERR(0x005)
#define AUDCLNT_E_BUFFER_TOO_LARGE AUDCLNT_ERR(0x006)
#define AUDCLNT_E_OUT_OF_ORDER AUDCLNT_ERR(0x007)
#define AUDCLNT_E_UNSUPPORTED_FORMAT AUDCLNT_ERR(0x008)
#define AUDCLNT_E_INVALID_SIZE AUDCLNT_ERR(0x009)
#define AUDCLNT_E_DEVICE_IN_USE AUDCLNT_ERR(0x00a)
#define AUDCLNT_E_BUFFER_OPERATION_PENDING AUDCLNT_ERR(0x00b)
#define AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED AUDCLNT_ERR(0x011)
#define AUDCLNT_E_EVENTHANDLE_NOT_SET AUDCLNT_ERR(0x014)
#define AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED AUDCLNT_ERR(0x019)
// Severity 0 makes this 0x08890001, so SUCCEEDED accepts it although GetBuffer had no packet to
// give. Compare with it explicitly before using the data.
#define AUDCLNT_S_BUFFER_EMPTY AUDCLNT_SUCCESS(0x001)

DEFINE_GUID(IID_IAudioClient, 0x1CB9AD4C, 0xDBFA, 0x4c32, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2);
DEFINE_GUID(IID_IAudioCaptureClient, 0xC8ADBD64, 0xE71E, 0x48a0, 0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17);
DEFINE_GUID(IID_IAudioSessionControl, 0xF4B1A599, 0x7266, 0x4319, 0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11, 0xE8, 0xCD);
DEFINE_GUID(IID_IAudioSessionEvents, 0x24918ACC, 0x64B3, 0x37C1, 0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57, 0xA8);

struct IAudioClient : public IUnknown {
  // Must succeed before GetBufferSize, GetService or Start can be used. Times are in 100 ns units,
  // so a 10 ms duration is 100000. With AUDCLNT_STREAMFLAGS_EVENTCALLBACK, SetEventHandle must
  // also come before Start.
  virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags, REFERENCE_TIME duration,
                                               REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                               LPCGUID sessionGuid) = 0;
  // The size is in frames; multiply by nBlockAlign for bytes, so 480 frames of 8 bytes are 3840
  // bytes.
  virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) = 0;
  // S_OK when the format is taken as it stands; in exclusive mode closest is
  // not used and may be NULL.
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                      WAVEFORMATEX** closest) = 0;
  // The shared-mode format in task memory (WAVEFORMATEXTENSIBLE as a rule).
  virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Drops pending data, and only on a stopped stream; a running one answers AUDCLNT_E_NOT_STOPPED.
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) = 0;
};
ZQ_DECLARE_IID(IAudioClient, IID_IAudioClient)

struct IAudioCaptureClient : public IUnknown {
  // One packet. devicePosition counts frames of the stream; qpcPosition is
  // the performance counter at the packet's first frame in 100 ns units.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                              UINT64* qpcPosition) = 0;
  // Pairs with each successful GetBuffer, after which the data pointer is no longer valid. Pass
  // the whole frame count received, or 0 to leave the packet to be read again.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) = 0;
};
ZQ_DECLARE_IID(IAudioCaptureClient, IID_IAudioCaptureClient)

enum AudioSessionState { AudioSessionStateInactive = 0, AudioSessionStateActive = 1, AudioSessionStateExpired = 2 };
enum AudioSessionDisconnectReason {
  DisconnectReasonDeviceRemoval = 0,
  DisconnectReasonServerShutdown = 1,
  DisconnectReasonFormatChanged = 2,
  DisconnectReasonSessionLogoff = 3,
  DisconnectReasonSessionDisconnected = 4,
  DisconnectReasonExclusiveModeOverride = 5
};

struct IAudioSessionEvents : public IUnknown {
  // The context is the GUID given to the call that made the change, so a listener can recognise
  // and ignore its own changes.
  virtual HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR name, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR path, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD channels, float* volumes, DWORD changed,
                                                           LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID grouping, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) = 0;
  // The stream is lost after this; to go on, a client must be activated and initialized anew.
  virtual HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) = 0;
};
ZQ_DECLARE_IID(IAudioSessionEvents, IID_IAudioSessionEvents)

struct IAudioSessionControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) = 0;
  // The string comes in task memory and the caller frees it with CoTaskMemFree, as for
  // GetIconPath. GetGroupingParam instead fills the caller's own GUID.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR name, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR path, LPCGUID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* grouping) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID grouping, LPCGUID context) = 0;
  // Pair with UnregisterAudioSessionNotification, passing the same pointer, before the events
  // object goes away.
  virtual HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* events) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* events) = 0;
};
ZQ_DECLARE_IID(IAudioSessionControl, IID_IAudioSessionControl)
