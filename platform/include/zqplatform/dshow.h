// DirectShow of the stand-in: media types and format blocks, the filter and
// pin interfaces, media samples and allocators, the filter graph manager,
// the capture graph builder, the system device enumerator, stream
// configuration and the video proc amp of capture devices.
#pragma once

#include "zqplatform/com.h"
#include "zqplatform/oleauto.h"

// ---------------------------------------------------------------------------
// Result codes

#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103L)
// A success code although the state isn't reached yet: 0x00040237 has the top bit clear, so
// SUCCEEDED() is true for it. A caller that needs the finished state must compare with this value
// or with S_OK.
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270L)
// From here the codes are failures. The top bit of 0x8004xxxx makes the value negative once it is
// cast to HRESULT, which is what FAILED() tests, so the cast has to stay.
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200L)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202L)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204L)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020AL)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_BADALIGN ((HRESULT)0x8004020EL)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210L)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211L)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212L)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207L)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208L)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022AL)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249L)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022EL)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020DL)
#define VFW_E_PREFIX_NOT_ALLOWED ((HRESULT)0x80040265L)
// These two carry facility 7, the Win32 error range, instead of the 0x8004 of the codes above.
// They tell an unknown property id within a known set from a set that the object doesn't know at
// all.
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492L)

// ---------------------------------------------------------------------------
// GUIDs

#define ZQ_FOURCC_GUID(name, fourcc) \
  DEFINE_GUID(name, fourcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)

// The code is stored low byte first: 0x76, 0x69, 0x64, 0x73 reads 'v', 'i', 'd', 's' in memory.
// Since the other fields are fixed by the macro, Data1 of such a GUID is the FOURCC itself.
ZQ_FOURCC_GUID(MEDIATYPE_Video, 0x73646976);  // 'vids'
ZQ_FOURCC_GUID(MEDIATYPE_Audio, 0x73647561);  // 'auds'
DEFINE_GUID(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// The RGB subtypes aren't built from a FOURCC, so Data1 must not be read as one. These four differ
// from each other only in Data1, from 0xE436EB7B to 0xE436EB7E.
DEFINE_GUID(MEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB555, 0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Shares no fields with the RGB subtypes above, so a test on their common tail doesn't cover the
// format with alpha; it needs its own comparison.
DEFINE_GUID(MEDIASUBTYPE_ARGB32, 0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01);
ZQ_FOURCC_GUID(MEDIASUBTYPE_YUY2, 0x32595559);
// Describes the same byte order as YUY2 under another code. The GUIDs differ, so code that accepts
// one by equality must list the other as well.
ZQ_FOURCC_GUID(MEDIASUBTYPE_YUYV, 0x56595559);
ZQ_FOURCC_GUID(MEDIASUBTYPE_YVYU, 0x55595659);
ZQ_FOURCC_GUID(MEDIASUBTYPE_UYVY, 0x59565955);
ZQ_FOURCC_GUID(MEDIASUBTYPE_VYUY, 0x59555956);
ZQ_FOURCC_GUID(MEDIASUBTYPE_I420, 0x30323449);
// The same plane order as I420 (Y, U, V) under a second code, and again a separate GUID to
// compare.
ZQ_FOURCC_GUID(MEDIASUBTYPE_IYUV, 0x56555949);
// Planar like I420 but with the V plane before the U plane; treating the two alike swaps the
// colour differences.
ZQ_FOURCC_GUID(MEDIASUBTYPE_YV12, 0x32315659);
ZQ_FOURCC_GUID(MEDIASUBTYPE_NV12, 0x3231564E);
ZQ_FOURCC_GUID(MEDIASUBTYPE_MJPG, 0x47504A4D);
DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
// The FORMAT_ GUIDs go in AM_MEDIA_TYPE::formattype and say which structure pbFormat points to:
// this one VIDEOINFOHEADER, the next VIDEOINFOHEADER2. Check the GUID before casting.
DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(FORMAT_DvInfo, 0x05589F84, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(FORMAT_MPEG2Video, 0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
DEFINE_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PIN_CATEGORY_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
// Property set and, below it, the property id to pass to IKsPropertySet::Get on a pin. The data
// returned is a GUID such as PIN_CATEGORY_CAPTURE or PIN_CATEGORY_PREVIEW.
DEFINE_GUID(AMPROPSETID_Pin, 0x9B00F101, 0x1567, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
#define AMPROPERTY_PIN_CATEGORY 0

DEFINE_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
// A category to pass to ICreateDevEnum::CreateClassEnumerator, whereas CLSID_SystemDeviceEnum is
// the class to create first to get that interface.
DEFINE_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
            0x86);
DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);

DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D);
DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);

// ---------------------------------------------------------------------------
// Media types and format blocks

struct AM_MEDIA_TYPE {
  // Major type, subtype and format type are read together: the first two say what the data is,
  // formattype says how the block at pbFormat is laid out.
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Bytes per sample, meaningful when bFixedSizeSamples is set; compressed video has samples of
  // varying size.
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  // Size of the block at pbFormat. Compare it with the size of the expected structure before
  // casting, as formattype alone doesn't prove that the block is long enough.
  ULONG cbFormat;
  BYTE* pbFormat;  // task memory
};
// On 64-bit the fields up to formattype take 60 bytes, 4 bytes of padding align pUnk at 64,
// cbFormat sits at 72 and pbFormat at 80, giving 88. With 4-byte pointers there is no padding: 60
// + 3 * 4 = 72.
static_assert(sizeof(void*) != 8 || sizeof(AM_MEDIA_TYPE) == 88, "AM_MEDIA_TYPE on 64-bit");
static_assert(sizeof(void*) != 4 || sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE on 32-bit");

// Format block for FORMAT_VideoInfo. Colour masks or a palette may follow the structure in the
// same block, so copy cbFormat bytes rather than sizeof(VIDEOINFOHEADER).
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Frame duration in units of 100 ns, not a rate: 30 frames a second is 10000000 / 30 = 333333.
  // Zero has to be handled before dividing by it.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// Two rectangles (32), two DWORDs (8), the 64-bit frame time (8) and the bitmap header (40) make
// 88, with bmiHeader at offset 48.
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER");

// Format block for FORMAT_VideoInfo2. It begins like VIDEOINFOHEADER up to AvgTimePerFrame, but
// six more DWORDs push bmiHeader from offset 48 to 72, so reading one structure as the other
// yields a wrong width, height and compression.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  // Two names for one DWORD; writing either changes both, and the union keeps the following fields
  // in place.
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
// 72 bytes before the bitmap header plus its 40 make 112.
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2");

// Record that IAMStreamConfig::GetStreamCaps writes through its BYTE pointer for video. The caller
// provides the storage, so its size and layout are part of the interface.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  // Output sizes run from the minimum to the maximum in steps of OutputGranularityX and
  // OutputGranularityY. When minimum equals maximum there is just one size, and a granularity of 0
  // must not be used as a divisor.
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // Intervals in units of 100 ns, so the smallest interval is the highest frame rate: 333333 is
  // about 30 frames a second, 2000000 is 5.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
// The fields before MinFrameInterval end at byte 100; 4 bytes of padding align the 64-bit
// intervals at 104, and the two LONGs after them end at 128.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS");

extern "C" {
// Frees the format block (task memory) and the held IUnknown of a media type.
void FreeMediaType(AM_MEDIA_TYPE* mt);
// FreeMediaType, then frees the record itself (task memory).
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into an existing record; E_OUTOFMEMORY leaves dst without format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// Deep copy into a new record in task memory, NULL on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
}

// ---------------------------------------------------------------------------
// Filters and pins

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// IMediaControl::GetState returns these same numbers through an OAFilterState, which is a plain
// LONG, so the values must not change.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
typedef LONG OAFilterState;
// Counts WCHARs including the terminator, so a name holds at most 127 characters; longer names
// must be cut when copied into the info structures.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// Filters, pins and graphs refer to each other in a circle. These declarations let the structures
// and IPin below hold pointers before the interfaces are defined.
struct IBaseFilter;
struct IFilterGraph;
struct IEnumMediaTypes;
struct IMediaSample;

// Filled by IPin::QueryPinInfo. The caller must release pFilter when it isn't NULL, even if it
// wanted only the direction or the name; otherwise the filter leaks.
struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
// Filled by IBaseFilter::QueryFilterInfo. The reference on pGraph is the caller's to release,
// after a check for NULL, since a filter outside a graph has none.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // with a reference, or NULL
};

// Exchanged between an input pin and an allocator: the pin states its needs through
// GetAllocatorRequirements, then SetProperties asks for them. cbBuffer is the usable size and
// doesn't include the cbPrefix bytes in front of it.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES");

// Time is in units of 100 ns. The interface offers only a reading of the clock, so code that must
// wait for a moment needs a timer of its own.
struct IReferenceClock : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
};
ZQ_DECLARE_IID(IReferenceClock, IID_IReferenceClock)

struct IPin : public IUnknown {
  // Called on the output pin, which agrees a type and then calls ReceiveConnection on the other
  // pin. A NULL mt leaves the choice of type to the pins.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  // Breaks this pin's side only. The peer keeps its pointer until its own Disconnect is called, so
  // both ends must be disconnected.
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
  // Fills a record owned by the caller with a copy that has its own format block. Release it with
  // FreeMediaType; DeleteMediaType would also free the record, which may be on the stack.
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) = 0;
  // The string is task memory that the caller frees. The id is the one that IBaseFilter::FindPin
  // accepts, and needn't equal the name in PIN_INFO.
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
  // Refusal is S_FALSE, itself a success code, so compare with S_OK instead of using SUCCEEDED().
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** e) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  // Flushing runs from BeginFlush to EndFlush. In between the pin refuses samples, which lets a
  // streaming thread blocked downstream return; each call must have its partner or the stream
  // stays refused.
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};
ZQ_DECLARE_IID(IPin, IID_IPin)

struct IEnumPins : public IUnknown {
  // S_FALSE means fewer pins than asked for, so a loop must test for S_OK. Each returned pin
  // carries a reference to release; fetched may be NULL only when count is 1.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) = 0;
};
ZQ_DECLARE_IID(IEnumPins, IID_IEnumPins)

struct IEnumMediaTypes : public IUnknown {
  // Each returned type is a new record in task memory (DeleteMediaType).
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) = 0;
};
ZQ_DECLARE_IID(IEnumMediaTypes, IID_IEnumMediaTypes)

struct IPersist : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};
ZQ_DECLARE_IID(IPersist, IID_IPersist)

struct IMediaFilter : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // start is the clock time at which stream time is zero. With start 10000000 and a clock at
  // 15000000, the sample stamped 5000000 is due now.
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
  // A NULL clock is valid and makes the filter run without timing, as fast as data arrives.
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;
};
ZQ_DECLARE_IID(IMediaFilter, IID_IMediaFilter)

struct IBaseFilter : public IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** e) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
  // The graph is not referenced by its filters.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) = 0;
};
ZQ_DECLARE_IID(IBaseFilter, IID_IBaseFilter)

struct IEnumFilters : public IUnknown {
  // Follows the same rules as IEnumPins::Next: each filter returned holds a reference that the
  // caller releases.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** out) = 0;
};
ZQ_DECLARE_IID(IEnumFilters, IID_IEnumFilters)

// ---------------------------------------------------------------------------
// Samples and allocators

struct IMediaSample : public IUnknown {
  // The pointer belongs to the sample and is valid only while the caller holds a reference on it.
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
  // Capacity of the buffer, returned directly and not as an HRESULT. The bytes actually filled are
  // given by GetActualDataLength, which is the length a reader must use.
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  // Three outcomes matter: both times set, VFW_S_NO_STOP_TIME when only the start is known, and
  // VFW_E_SAMPLE_TIME_NOT_SET when there is none and the outputs mean nothing.
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // Answers yes with S_OK and no with S_FALSE; SUCCEEDED() would take both as yes. IsPreroll and
  // IsDiscontinuity follow the same rule.
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  // The length may not exceed GetSize. Samples are reused by the allocator, so set it on each fill
  // instead of relying on the former value.
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  // S_FALSE and NULL when the sample carries no new type.
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};
ZQ_DECLARE_IID(IMediaSample, IID_IMediaSample)

#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4

struct IMemAllocator : public IUnknown {
  // Must come before Commit and while no buffer is out. The allocator may settle on other values
  // than requested, so check actual, above all cbBuffer, before using it.
  virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  // Makes GetBuffer fail, including calls already waiting in it. Samples still held elsewhere stay
  // valid, and their memory can be freed only when they come back.
  virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
  // Waits for a free sample unless AM_GBF_NOWAIT is given, so a caller that holds all cBuffers
  // samples itself would wait forever.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                              DWORD flags) = 0;
  // Meant for the sample, which hands itself back when its last reference goes. Users of a sample
  // call Release on it instead.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) = 0;
};
ZQ_DECLARE_IID(IMemAllocator, IID_IMemAllocator)

struct IMemInputPin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) = 0;
  // Tells the input pin which allocator was chosen. With readOnly TRUE the pin must not change the
  // sample data in place, because others may still read it.
  virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  // The sample is lent for the length of the call; a pin that keeps it longer must add a
  // reference. S_FALSE tells the sender to stop sending, so it must not be treated like S_OK.
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
};
ZQ_DECLARE_IID(IMemInputPin, IID_IMemInputPin)

// ---------------------------------------------------------------------------
// Graph manager, capture graph builder, device enumerator

struct IFilterGraph : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** e) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // A NULL mt lets the pins pick the type. Both filters must already be in the graph.
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
  // Acts on the given pin only, so breaking a connection takes one call for each end.
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};
ZQ_DECLARE_IID(IFilterGraph, IID_IFilterGraph)

struct IGraphBuilder : public IFilterGraph {
  // Connects two pins of the graph directly (no intermediate filters here).
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) = 0;
};
ZQ_DECLARE_IID(IGraphBuilder, IID_IGraphBuilder)

struct IMediaControl : public IUnknown {
  // S_FALSE while some filter has not yet completed the transition.
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // VFW_S_STATE_INTERMEDIATE when the transition did not finish in time.
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* state) = 0;
  // Goes through the paused state before stopping, so that filters can take in data and a renderer
  // can show the current frame.
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};
ZQ_DECLARE_IID(IMediaControl, IID_IMediaControl)

struct ICaptureGraphBuilder2 : public IUnknown {
  // Must be called before FindInterface or FindPin, which search within this graph.
  virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** graph) = 0;
  // Looks for the interface on the filter, then on its pins, then on the
  // filters connected to it downstream and upstream.
  virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                                  REFIID riid, void** ppv) = 0;
  // The num-th pin of the filter with the direction, pin category (read
  // through the pin's IKsPropertySet) and a media type of the major type.
  virtual HRESULT STDMETHODCALLTYPE FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category,
                                            const GUID* type, BOOL unconnected, int num, IPin** pin) = 0;
};
ZQ_DECLARE_IID(ICaptureGraphBuilder2, IID_ICaptureGraphBuilder2)

struct ICreateDevEnum : public IUnknown {
  // S_FALSE with no enumerator when the category holds no device.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** e, DWORD flags) = 0;
};
ZQ_DECLARE_IID(ICreateDevEnum, IID_ICreateDevEnum)

// ---------------------------------------------------------------------------
// Capture device interfaces

struct IAMStreamConfig : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* mt) = 0;
  // Returns a new record that the caller frees with DeleteMediaType. The usual way to change a
  // format is to get it, edit the block and pass it to SetFormat.
  virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** mt) = 0;
  // size is the byte size of one capability record. Check that it equals
  // sizeof(VIDEO_STREAM_CONFIG_CAPS), 128, before passing such a record to GetStreamCaps.
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) = 0;
  // Valid indexes run from 0 to count - 1. caps has no length argument, so the buffer must hold
  // the full size reported above; mt is a new record for the caller to delete.
  virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;
};
ZQ_DECLARE_IID(IAMStreamConfig, IID_IAMStreamConfig)

enum VideoProcAmpProperty {
  // The values are passed as plain LONGs to IAMVideoProcAmp, so they are fixed and must not be
  // renumbered.
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9,
};
// Bits, not alternatives: a capsFlags of 3 from GetRange means that the property supports both
// automatic and manual control.
enum VideoProcAmpFlags { VideoProcAmp_Flags_Auto = 0x1, VideoProcAmp_Flags_Manual = 0x2 };

struct IAMVideoProcAmp : public IUnknown {
  // Call it before Set: a device may lack a property, and a failure here shows that. Valid values
  // are min plus whole steps up to max; with min 0 and step 5, 12 has to become 10 or 15.
  virtual HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                                             LONG* capsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) = 0;
};
ZQ_DECLARE_IID(IAMVideoProcAmp, IID_IAMVideoProcAmp)

#ifndef ZQ_IKSPROPERTYSET_DEFINED
#define ZQ_IKSPROPERTYSET_DEFINED
struct IKsPropertySet : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, LPVOID instanceData, DWORD instanceLength,
                                        LPVOID propertyData, DWORD dataLength) = 0;
  // dataLength is the room at propertyData and returned the bytes written. For the pin category
  // both are the size of a GUID, 16.
  virtual HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID instanceData, DWORD instanceLength,
                                        LPVOID propertyData, DWORD dataLength, DWORD* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
};
ZQ_DECLARE_IID(IKsPropertySet, IID_IKsPropertySet)
#endif
