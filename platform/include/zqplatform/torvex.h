// The COM interface that the PCI Express capture card's driver offers on its
// capture filter, and the packed little-endian records it exchanges. Only the
// slots the property library calls carry names; the others keep their places
// in the table.
#pragma once

#include "zqplatform/com.h"

#pragma pack(push, 1)
// Fixes the byte layout of the capture driver's records and the slot order of its COM interface,
// so that calls and buffers cross into the driver unchanged. A client queries the capture filter
// for the interface, passes a record defined here to a status or settings method, and reads fields
// in place. Reserved arrays hold each named field at its offset, with one-byte packing preventing
// padding, and static assertions stop the build when an offset or size moves. The method table
// works the same way: placeholder slots keep each named call at its position.
struct TorvexDriverInfo {
  BYTE reserved0[2];
  WORD model;
  BYTE hardwareVersion;
  BYTE reserved5;
  DWORD firmwareVersion;
  DWORD infoWord;
  BYTE reserved14[192];
  char serial[17];
  BYTE inputIndex;
};
struct TorvexVideoTiming {
  BYTE reserved0[4];
  DWORD maxTermA;
  BYTE reserved8[2];
  WORD maxTermB;
  BYTE reserved12[4];
  WORD minTermA;
  BYTE reserved18[2];
  WORD minTermB;
  BYTE reserved22[2];
  WORD samplesPerLine;
  BYTE reserved26;
};
// Bytes 5 to 16 followed by bytes 46 to 60 make a TorvexVideoTiming.
struct TorvexInputStatus {
  BYTE signalPresent;
  BYTE reserved1[4];
  // The two pieces are copied end to end into one 27-byte timing record: 12 bytes here, then 15
  // from timingTail. The cut falls just after maxTermB, which ends at byte 11, so minTermA at
  // timing byte 16 comes from timingTail[4], byte 50 of this record.
  BYTE timingHead[12];
  BYTE reserved17[29];
  BYTE timingTail[15];
};
struct TorvexVideoStatus {
  DWORD state;  // 3: signal locked
  // This clip is an origin with a size, while TorvexVideoSettings stores left, top, right and
  // bottom, so the four values cannot be copied across field for field.
  DWORD defClipX, defClipY, defClipWidth, defClipHeight;
  DWORD width;
  DWORD height;
  BYTE interlaced;
  DWORD frameDuration;
  BYTE reserved33[13];
  DWORD changeWord;
  BYTE reserved50[8];
};
struct TorvexAudioStatus {
  BYTE data[33];
};
struct TorvexVideoSettings {
  DWORD reserved0;
  DWORD clipLeft, clipTop, clipRight, clipBottom;
  BYTE reserved20[21];
  // Packing puts this DWORD at the odd offset 41. Read it through the struct, not through a plain
  // DWORD pointer, which would assume four-byte alignment.
  DWORD deinterlaceMode;
  DWORD scaleMode;
};
// Entries lie back to back in the array GetVideoTimings fills, 224 bytes apart, so hActive of
// entry 2 is at byte 460.
struct TorvexTimingEntry {
  DWORD kind;
  BYTE reserved4[8];
  WORD hActive;
  WORD hTerm1;
  WORD hTerm2;
  WORD hTerm3;
  WORD vActive;
  BYTE reserved22[2];
  WORD vTerm1;
  WORD vTerm2;
  BYTE reserved28[196];
};
struct TorvexInfoFramePacket {
  BYTE type;
  BYTE version;
  // Mask with 0x1F before use. Five bits can express up to 31, but the payload holds 27 bytes, so
  // a reader also has to bound the result.
  BYTE length;  // low five bits
  BYTE checksum;
  BYTE payload[27];
};
#pragma pack(pop)

// Without packing, firmwareVersion would move from offset 6 to 8 and shift the fields after it.
static_assert(sizeof(TorvexDriverInfo) == 224 && offsetof(TorvexDriverInfo, model) == 2 &&
                  offsetof(TorvexDriverInfo, firmwareVersion) == 6 && offsetof(TorvexDriverInfo, infoWord) == 10 &&
                  offsetof(TorvexDriverInfo, serial) == 206 && offsetof(TorvexDriverInfo, inputIndex) == 223,
              "TorvexDriverInfo");
// Here the named fields are naturally aligned, so only the size shows lost packing: it would be 28
// instead of 27.
static_assert(sizeof(TorvexVideoTiming) == 27 && offsetof(TorvexVideoTiming, maxTermA) == 4 &&
                  offsetof(TorvexVideoTiming, maxTermB) == 10 && offsetof(TorvexVideoTiming, minTermA) == 16 &&
                  offsetof(TorvexVideoTiming, minTermB) == 20 && offsetof(TorvexVideoTiming, samplesPerLine) == 24,
              "TorvexVideoTiming");
static_assert(sizeof(TorvexInputStatus) == 61 && offsetof(TorvexInputStatus, timingHead) == 5 &&
                  offsetof(TorvexInputStatus, timingTail) == 46,
              "TorvexInputStatus");
static_assert(sizeof(TorvexVideoStatus) == 58 && offsetof(TorvexVideoStatus, width) == 20 &&
                  offsetof(TorvexVideoStatus, interlaced) == 28 && offsetof(TorvexVideoStatus, frameDuration) == 29 &&
                  offsetof(TorvexVideoStatus, changeWord) == 46,
              "TorvexVideoStatus");
static_assert(sizeof(TorvexAudioStatus) == 33, "TorvexAudioStatus");
static_assert(sizeof(TorvexVideoSettings) == 49 && offsetof(TorvexVideoSettings, clipLeft) == 4 &&
                  offsetof(TorvexVideoSettings, deinterlaceMode) == 41 && offsetof(TorvexVideoSettings, scaleMode) == 45,
              "TorvexVideoSettings");
static_assert(sizeof(TorvexTimingEntry) == 224 && offsetof(TorvexTimingEntry, hActive) == 12 &&
                  offsetof(TorvexTimingEntry, vActive) == 20 && offsetof(TorvexTimingEntry, vTerm1) == 24 &&
                  offsetof(TorvexTimingEntry, vTerm2) == 26,
              "TorvexTimingEntry");
static_assert(sizeof(TorvexInfoFramePacket) == 31, "TorvexInfoFramePacket");

DEFINE_GUID(IID_ITorvexDeviceControl, 0x3A45B930, 0xFF5C, 0x42AA, 0xA5, 0xA2, 0x43, 0x77, 0x1B, 0x93, 0xEB, 0xEF);

// Pastes the slot number into the method name, so slot 4 becomes Unused4. The names must differ,
// because two identical declarations in one class do not compile.
#define ZQ_TORVEX_SLOT(n) virtual HRESULT STDMETHODCALLTYPE Unused##n() = 0

// IUnknown takes slots 0 to 2, so GetInfo is slot 3 and the table ends at 64. Adding, removing or
// reordering a method here sends later calls to the wrong driver function. An implementing class
// has to define the placeholders too, or it stays abstract.
struct ITorvexDeviceControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInfo(TorvexDriverInfo* info) = 0;  // 3
  ZQ_TORVEX_SLOT(4);
  ZQ_TORVEX_SLOT(5);
  ZQ_TORVEX_SLOT(6);
  virtual HRESULT STDMETHODCALLTYPE GetInstanceId(WCHAR* text, DWORD* length) = 0;  // 7
  // Slot 8. The cookie it returns is what UnregisterNotify, slot 9, takes to end the registration,
  // so the caller keeps it along with the event.
  virtual HRESULT STDMETHODCALLTYPE RegisterNotify(HANDLE event, ULONGLONG mask, ULONGLONG* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterNotify(ULONGLONG cookie) = 0;
  ZQ_TORVEX_SLOT(10);
  virtual HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* count) = 0;                  // 11
  virtual HRESULT STDMETHODCALLTYPE GetInputSources(DWORD* sources, DWORD* count) = 0;  // 12
  ZQ_TORVEX_SLOT(13);
  ZQ_TORVEX_SLOT(14);
  virtual HRESULT STDMETHODCALLTYPE SetInputSourceScan(BYTE enable) = 0;   // 15
  virtual HRESULT STDMETHODCALLTYPE GetInputSourceScan(BYTE* enable) = 0;  // 16
  ZQ_TORVEX_SLOT(17);
  ZQ_TORVEX_SLOT(18);
  ZQ_TORVEX_SLOT(19);
  virtual HRESULT STDMETHODCALLTYPE SetInputSource(DWORD source) = 0;   // 20
  virtual HRESULT STDMETHODCALLTYPE GetInputSource(DWORD* source) = 0;  // 21
  ZQ_TORVEX_SLOT(22);
  ZQ_TORVEX_SLOT(23);
  virtual HRESULT STDMETHODCALLTYPE SetEDID(const BYTE* data, DWORD size) = 0;                   // 24
  virtual HRESULT STDMETHODCALLTYPE GetEDID(BYTE* data, DWORD* size) = 0;                        // 25
  virtual HRESULT STDMETHODCALLTYPE GetInputSpecificStatus(TorvexInputStatus* status) = 0;       // 26
  virtual HRESULT STDMETHODCALLTYPE GetVideoSignalStatus(TorvexVideoStatus* status) = 0;         // 27
  virtual HRESULT STDMETHODCALLTYPE GetAudioSignalStatus(TorvexAudioStatus* status) = 0;         // 28
  virtual HRESULT STDMETHODCALLTYPE GetHDMIValidFlags(DWORD* valid) = 0;                         // 29
  virtual HRESULT STDMETHODCALLTYPE GetInfoFramePacket(DWORD index, TorvexInfoFramePacket* p) = 0;  // 30
  ZQ_TORVEX_SLOT(31);
  ZQ_TORVEX_SLOT(32);
  ZQ_TORVEX_SLOT(33);
  ZQ_TORVEX_SLOT(34);
  ZQ_TORVEX_SLOT(35);
  ZQ_TORVEX_SLOT(36);
  ZQ_TORVEX_SLOT(37);
  ZQ_TORVEX_SLOT(38);
  ZQ_TORVEX_SLOT(39);
  virtual HRESULT STDMETHODCALLTYPE SetVideoSettings(const TorvexVideoSettings* settings) = 0;  // 40
  virtual HRESULT STDMETHODCALLTYPE GetVideoSettings(TorvexVideoSettings* settings) = 0;        // 41
  ZQ_TORVEX_SLOT(42);
  ZQ_TORVEX_SLOT(43);
  ZQ_TORVEX_SLOT(44);
  ZQ_TORVEX_SLOT(45);
  ZQ_TORVEX_SLOT(46);
  ZQ_TORVEX_SLOT(47);
  ZQ_TORVEX_SLOT(48);
  ZQ_TORVEX_SLOT(49);
  ZQ_TORVEX_SLOT(50);
  ZQ_TORVEX_SLOT(51);
  ZQ_TORVEX_SLOT(52);
  ZQ_TORVEX_SLOT(53);
  ZQ_TORVEX_SLOT(54);
  ZQ_TORVEX_SLOT(55);
  ZQ_TORVEX_SLOT(56);
  ZQ_TORVEX_SLOT(57);
  virtual HRESULT STDMETHODCALLTYPE SetSamplingPhase(BYTE phase) = 0;         // 58
  virtual HRESULT STDMETHODCALLTYPE GetSamplingPhase(BYTE* phase) = 0;        // 59
  virtual HRESULT STDMETHODCALLTYPE SetSamplingPhaseAuto(BYTE automatic) = 0;  // 60
  ZQ_TORVEX_SLOT(61);
  ZQ_TORVEX_SLOT(62);
  virtual HRESULT STDMETHODCALLTYPE GetVideoTimings(TorvexTimingEntry* entries, DWORD* count) = 0;  // 63
  virtual HRESULT STDMETHODCALLTYPE SetVideoTiming(const TorvexVideoTiming* timing) = 0;           // 64
};
ZQ_DECLARE_IID(ITorvexDeviceControl, IID_ITorvexDeviceControl)

#undef ZQ_TORVEX_SLOT
