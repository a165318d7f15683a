// Sizes and offsets of the records exchanged with the capture driver, the
// card driver, HID devices and image files. Compiled into the tests (64-bit)
// and on its own with -m32: the static assertions in the record headers and
// these must hold on both pointer widths.
#include <stddef.h>

#include "PropertyRecords.h"
#include "zqplatform/setupapi.h"

static_assert(sizeof(ZQP_HARDWARE_INFO) == 584, "hardware info");
static_assert(offsetof(ZQP_HARDWARE_INFO, text2) == 512 && offsetof(ZQP_HARDWARE_INFO, value) == 576, "hardware info");
static_assert(sizeof(DeviceInfoRecord) == 52 && offsetof(DeviceInfoRecord, serial) == 27, "device info");
static_assert(sizeof(FeatureMemoryRecord) == 262, "feature memory");
static_assert(sizeof(FlashAccessRecord) == 1032 && offsetof(FlashAccessRecord, data) == 8, "flash access");
static_assert(sizeof(HDCaptureStatus) == 48 && sizeof(HDCaptureTiming) == 28, "HD status and timing");
static_assert(sizeof(HDCaptureDefaultTiming) == 29 && offsetof(HDCaptureDefaultTiming, samplesPerLine) == 9,
              "default timing");
static_assert(sizeof(HDCaptureTimingList) == 248 && sizeof(HDCaptureColorAdjust) == 28, "list and colour");
static_assert(sizeof(HDMIEdidBlock) == 260 && sizeof(ZQP_HDMI_INFOFRAME) == 72, "HDMI records");
static_assert(sizeof(CVBSStatus) == 12 && sizeof(CVBSClip) == 16, "CVBS records");
static_assert(sizeof(HidSignalStatus) == 18 && offsetof(HidSignalStatus, word) == 14, "HID status");
static_assert(sizeof(FirmwareImageHeader) == 36 && offsetof(FirmwareImageHeader, byteSum) == 32, "image header");
static_assert(sizeof(TorvexDriverInfo) == 224 && offsetof(TorvexDriverInfo, inputIndex) == 223, "card info");
static_assert(sizeof(TorvexInputStatus) == 61 && sizeof(TorvexVideoStatus) == 58, "card status");
static_assert(sizeof(TorvexAudioStatus) == 33 && sizeof(TorvexVideoSettings) == 49, "card records");
static_assert(sizeof(TorvexTimingEntry) == 224 && sizeof(TorvexVideoTiming) == 27, "card timing");
static_assert(sizeof(TorvexInfoFramePacket) == 31, "card InfoFrame");
static_assert(sizeof(KSMETHOD) == 24 && sizeof(KSEVENT) == 24, "KS identifiers");
static_assert(sizeof(KSEVENTDATA) == (sizeof(void*) == 8 ? 32 : 16), "KS event data");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == (sizeof(void*) == 8 ? 8 : 6), "interface detail");
