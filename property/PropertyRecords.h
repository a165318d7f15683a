// The capture driver's kernel-streaming sets and the packed little-endian
// records the library exchanges with the driver, the HID device and image
// files. Their sizes and offsets are the interface with the driver; this
// header is also compiled for 32-bit to check that they hold on both widths.
#pragma once

#include <cstddef>

#include "ZQProperty.h"
#include "zqplatform/ks.h"
#include "zqplatform/torvex.h"

// Fixes the identifiers and byte layouts used to talk to the capture driver and the HID device. A
// request names a set by GUID and an item by number, and passes one of the records below as its
// buffer. The records are packed to one byte, so fields follow each other without gaps and may sit
// at odd offsets. The assertions at the end stop the build if an edit moves a checked field or
// changes a size.
DEFINE_GUID(PROPSETID_ZQ_CVBS, 0x50251411, 0x6CC4, 0x4B5C, 0xA2, 0x3B, 0xE0, 0x20, 0x27, 0x5F, 0x5A, 0xB0);
DEFINE_GUID(PROPSETID_ZQ_HDCAPTURE, 0xB445B920, 0xFF5C, 0x42AA, 0xA5, 0xA2, 0x43, 0x77, 0x1B, 0x93, 0xEB, 0xEF);
DEFINE_GUID(PROPSETID_ZQ_HDMI, 0x15A8EF54, 0xD6BD, 0x4579, 0xB6, 0x55, 0xB7, 0xA5, 0x2A, 0x07, 0x9D, 0x82);
DEFINE_GUID(METHODSETID_ZQ_DEVICE, 0x0896F6D8, 0xB21E, 0x41AF, 0xA6, 0x4F, 0x4F, 0xF2, 0xE2, 0xEC, 0x90, 0x60);
// Differs from the device method set only in the last digit of the first group, F6D7 against F6D8.
DEFINE_GUID(METHODSETID_ZQ_MEMORY, 0x0896F6D7, 0xB21E, 0x41AF, 0xA6, 0x4F, 0x4F, 0xF2, 0xE2, 0xEC, 0x90, 0x60);
DEFINE_GUID(EVENTSETID_ZQ_DEVICE, 0xF2038BB5, 0x4F21, 0x48AE, 0x81, 0xE4, 0x78, 0xF1, 0x7F, 0x2D, 0xF3, 0x93);

// Items of the device method set.
enum {
  ZQ_METHOD_DEVICE_INFO = 0,
  ZQ_METHOD_ERASE_FLASH = 1,
  ZQ_METHOD_READ_FLASH = 2,
  ZQ_METHOD_WRITE_FLASH = 3,
  ZQ_METHOD_INSTANCE_ID = 4,
  ZQ_METHOD_HARDWARE_INFO = 5,
  // Item numbers have meaning only within their set: 1 reads feature memory here, but sent with
  // METHODSETID_ZQ_DEVICE it is the erase item.
  ZQ_METHOD_READ_FEATURE_MEMORY = 1,  // of the memory method set
};

#pragma pack(push, 1)
// The texts start at offsets 14, 23 and 27 and need not be terminated, so copy them with a bound.
struct DeviceInfoRecord {
  DWORD bFlashValid;
  DWORD infoWord;
  DWORD dwFirmwareVersion;
  BYTE chHardwareVersion;
  BYTE chipCode;
  char name[9];
  char code[4];
  char serial[25];
};
// Packing puts length at offset 2 and data at 6; natural alignment would move them to 4 and 8.
struct FeatureMemoryRecord {
  WORD offset;
  DWORD length;
  BYTE data[256];
};
// One record carries at most 1024 bytes, so a transfer of 2500 bytes takes three.
struct FlashAccessRecord {
  DWORD address;
  DWORD length;
  BYTE data[1024];
};
struct HDCaptureModeRecord {
  DWORD first;
  DWORD value;
};
// The numbers in the unused names are byte offsets: 16 and 32. These fields must stay, because
// they hold lineCount at 28 and frameDuration at 44.
struct HDCaptureStatus {
  DWORD statusWord;
  DWORD present;
  DWORD frameRate;
  DWORD interlaced;
  DWORD unused16[3];
  DWORD lineCount;
  DWORD unused32[3];
  DWORD frameDuration;
};
struct HDCaptureTiming {
  DWORD statusWord;
  DWORD flags;
  DWORD samplesPerLine;
  DWORD width;
  DWORD height;
  DWORD x;
  DWORD y;
};
// The last five fields match HDCaptureTiming in order, but the phase byte shifts them to start at
// 9 instead of 8. Copy them one by one, not as a block.
struct HDCaptureDefaultTiming {
  DWORD first;
  BYTE phase;
  DWORD inputType;
  DWORD samplesPerLine;
  DWORD width;
  DWORD height;
  DWORD x;
  DWORD y;
};
// Only the first 16 bytes are named; rest fills the record to 248.
struct HDCaptureTimingList {
  DWORD unused0;
  DWORD count;
  DWORD unused8;
  DWORD defaultSamplesPerLine;
  BYTE rest[232];
};
// The values are grouped by triple, not interleaved: first starts at offset 4 and second at 16.
struct HDCaptureColorAdjust {
  DWORD mask;
  DWORD first[3];
  DWORD second[3];
};
struct HDMIEdidBlock {
  int32_t length;
  BYTE data[256];
};
struct CVBSStatus {
  DWORD flags;
  DWORD width;
  DWORD height;
};
// Both horizontal values come before the vertical ones, unlike RECT, so the two cannot be copied
// onto each other.
struct CVBSClip {
  int32_t left;
  int32_t rightMargin;
  int32_t top;
  int32_t bottomMargin;
};
// Filled by copying an 18-byte report straight over it and compared with memcmp, so it must have
// no padding. Packing keeps duration at offset 6 instead of 8.
struct HidSignalStatus {
  BYTE reportId;
  BYTE present;
  BYTE locked;
  BYTE converted;
  BYTE zero;
  BYTE interlaced;
  DWORD duration;
  WORD width;
  WORD height;
  DWORD word;
};
// The two zero bytes bring firmwareVersion to offset 24, so the DWORD fields are aligned even
// though the record is packed.
struct FirmwareImageHeader {
  char magic[4];
  char name[16];
  BYTE hardwareVersion;
  BYTE instanceId;
  BYTE zero[2];
  DWORD firmwareVersion;
  DWORD payloadLength;
  DWORD byteSum;
};
#pragma pack(pop)

// This public structure lies outside the packed region but is checked too, because GetHardwareInfo
// passes one directly to the driver.
static_assert(sizeof(ZQP_HARDWARE_INFO) == 584 && offsetof(ZQP_HARDWARE_INFO, text2) == 512 &&
                  offsetof(ZQP_HARDWARE_INFO, value) == 576 && offsetof(ZQP_HARDWARE_INFO, word1) == 580 &&
                  offsetof(ZQP_HARDWARE_INFO, word2) == 582,
              "ZQP_HARDWARE_INFO");
static_assert(sizeof(ZQP_HDMI_INFOFRAME) == 72 && offsetof(ZQP_HDMI_INFOFRAME, type) == 4 &&
                  offsetof(ZQP_HDMI_INFOFRAME, payload) == 8,
              "ZQP_HDMI_INFOFRAME");
static_assert(sizeof(DeviceInfoRecord) == 52 && offsetof(DeviceInfoRecord, chHardwareVersion) == 12 &&
                  offsetof(DeviceInfoRecord, chipCode) == 13 && offsetof(DeviceInfoRecord, name) == 14 &&
                  offsetof(DeviceInfoRecord, code) == 23 && offsetof(DeviceInfoRecord, serial) == 27,
              "DeviceInfoRecord");
static_assert(sizeof(FeatureMemoryRecord) == 262 && offsetof(FeatureMemoryRecord, data) == 6, "FeatureMemoryRecord");
static_assert(sizeof(FlashAccessRecord) == 1032, "FlashAccessRecord");
static_assert(sizeof(HDCaptureModeRecord) == 8, "HDCaptureModeRecord");
static_assert(sizeof(HDCaptureStatus) == 48 && offsetof(HDCaptureStatus, lineCount) == 28 &&
                  offsetof(HDCaptureStatus, frameDuration) == 44,
              "HDCaptureStatus");
static_assert(sizeof(HDCaptureTiming) == 28 && offsetof(HDCaptureTiming, y) == 24, "HDCaptureTiming");
static_assert(sizeof(HDCaptureDefaultTiming) == 29 && offsetof(HDCaptureDefaultTiming, phase) == 4 &&
                  offsetof(HDCaptureDefaultTiming, inputType) == 5 &&
                  offsetof(HDCaptureDefaultTiming, samplesPerLine) == 9 && offsetof(HDCaptureDefaultTiming, y) == 25,
              "HDCaptureDefaultTiming");
static_assert(sizeof(HDCaptureTimingList) == 248 && offsetof(HDCaptureTimingList, count) == 4 &&
                  offsetof(HDCaptureTimingList, defaultSamplesPerLine) == 12,
              "HDCaptureTimingList");
static_assert(sizeof(HDCaptureColorAdjust) == 28, "HDCaptureColorAdjust");
static_assert(sizeof(HDMIEdidBlock) == 260, "HDMIEdidBlock");
static_assert(sizeof(CVBSStatus) == 12 && sizeof(CVBSClip) == 16, "CVBS records");
static_assert(sizeof(HidSignalStatus) == 18 && offsetof(HidSignalStatus, duration) == 6 &&
                  offsetof(HidSignalStatus, width) == 10 && offsetof(HidSignalStatus, word) == 14,
              "HidSignalStatus");
static_assert(sizeof(FirmwareImageHeader) == 36 && offsetof(FirmwareImageHeader, hardwareVersion) == 20 &&
                  offsetof(FirmwareImageHeader, firmwareVersion) == 24 &&
                  offsetof(FirmwareImageHeader, payloadLength) == 28 && offsetof(FirmwareImageHeader, byteSum) == 32,
              "FirmwareImageHeader");
// KSEVENTDATA holds a handle, so its size follows the pointer width, 32 or 16 bytes. KSMETHOD is a
// 16-byte GUID and two 4-byte fields on both.
static_assert(sizeof(KSEVENTDATA) == (sizeof(void*) == 8 ? 32 : 16) && sizeof(KSMETHOD) == 24, "KS records");
