// Simulated devices for the property library tests: a video device with a
// simulated capture driver set up as one of the four families.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PropertyRecords.h"
#include "ZQProperty.h"
#include "zqsim/property_devices.h"
#include "zqsim/video_devices.h"

struct SimDevice {
  int videoId = 0;
  std::u16string path;
  std::shared_ptr<zqsim::CaptureDriver> driver;
  IBaseFilter* filter = nullptr;
};

// Paths of a composite USB device: the video interface and, for the HID
// companion, the parent id of its HID interface.
extern const char16_t kUsbVideoPath[];
extern const char16_t kUsbHidParent[];
extern const char16_t kPciVideoPath[];

class PropertyTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // A video device with a driver attached (no sets yet) and its filter.
  SimDevice& AddDevice(const std::u16string& path, bool withDriver = true);
  // Fills a driver with the family's sets and records.
  static void MakeHd(zqsim::CaptureDriver& d);
  static void MakeCvbs(zqsim::CaptureDriver& d);
  static void MakeCard(zqsim::CaptureDriver& d);
  static void MakeDeviceInfo(zqsim::CaptureDriver& d, BYTE chipCode, const char* name, BYTE hardwareVersion);
  // A HID interface whose parent is the USB interface of kUsbVideoPath.
  int AddHidCompanion(WORD vendor = 0x1234, WORD product = 5);
  void* Open(SimDevice& d);
  void* OpenHd();
  void* OpenCvbs();
  void* OpenCard();
  void* OpenHid();

  std::vector<std::unique_ptr<SimDevice>> devices_;
  std::vector<void*> handles_;
};

HDCaptureStatus HdStatus(DWORD word, bool present, DWORD lines, DWORD fps, DWORD duration, bool interlaced = false);
std::u16string Lowered(const std::u16string& s);
