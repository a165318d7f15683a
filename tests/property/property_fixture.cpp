/*
 * Builds simulated capture devices for the property tests, opens library handles on them and takes
 * everything down again. A test adds a device, fills its driver with the data of one family (or
 * attaches a HID companion), and then opens it, since the driver's contents decide which family
 * the library finds. Devices and handles are kept in two lists shared by all helpers, and TearDown
 * releases them in dependency order. Many numbers set here are expected values in the tests, so
 * they have to change together.
 */
#include "property_fixture.h"

#include "zqplatform/oleauto.h"

const char16_t kUsbVideoPath[] =
    u"\\\\?\\usb#vid_1234&pid_0005&mi_00#7&1a2b3c&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
// The same USB device as kUsbVideoPath, in upper case and with interface 04 instead of 00. Vendor,
// product and the 7&1A2B3C part agree.
const char16_t kUsbHidParent[] = u"USB\\VID_1234&PID_0005&MI_04\\7&1A2B3C&0&0004";
const char16_t kPciVideoPath[] =
    u"\\\\?\\pci#ven_1cd7&dev_0010&subsys_00000000&rev_01#4&2f3e&0&00e0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\x";

// Handles go first because each one holds references on its filter. The filters follow, and the
// simulated devices and drivers are removed last, when nothing opened by the test uses them.
void PropertyTest::TearDown() {
  for (void* h : handles_) ZQP_ClosePropertyHandle(h);
  handles_.clear();
  for (auto& d : devices_)
    if (d->filter) d->filter->Release();
  devices_.clear();
  zqsim::RemoveAllVideoDevices();
  zqsim::DetachAllCaptureDrivers();
  zqsim::RemoveAllHidDevices();
  zqsim::ClearBadPointers();
}

// Registers a device, attaches its driver if asked, and binds the filter through a moniker. The
// list stores unique_ptrs, so the returned reference stays valid when more devices are added.
SimDevice& PropertyTest::AddDevice(const std::u16string& path, bool withDriver) {
  auto d = std::make_unique<SimDevice>();
  d->path = path;
  d->videoId = zqsim::AddVideoDevice(zqsim::StandardVideoDevice(u"Simulated capture", path));
  if (withDriver) d->driver = zqsim::AttachCaptureDriver(path);
  IMoniker* moniker = nullptr;
  IBindCtx* bc = nullptr;
  ULONG eaten = 0;
  // EXPECT is used because the fatal ASSERT macros need a function returning void; the null checks
  // below therefore have to cover a failed step.
  EXPECT_EQ(S_OK, CreateBindCtx(0, &bc));
  EXPECT_EQ(S_OK, MkParseDisplayName(bc, zqsim::VideoDeviceDisplayName(d->videoId).c_str(), &eaten, &moniker));
  if (moniker) {
    EXPECT_EQ(S_OK, moniker->BindToObject(bc, nullptr, IID_IBaseFilter, (void**)&d->filter));
    moniker->Release();
  }
  if (bc) bc->Release();
  devices_.push_back(std::move(d));
  return *devices_.back();
}

// Fields not passed in stay zero. The duration is in units of 100 ns and should agree with the
// rate: 10,000,000 / 60 gives the 166667 that MakeHd passes with 60.
HDCaptureStatus HdStatus(DWORD word, bool present, DWORD lines, DWORD fps, DWORD duration, bool interlaced) {
  HDCaptureStatus s{};
  s.statusWord = word;
  s.present = present;
  s.frameRate = fps;
  s.interlaced = interlaced;
  s.lineCount = lines;
  s.frameDuration = duration;
  return s;
}

void PropertyTest::MakeDeviceInfo(zqsim::CaptureDriver& d, BYTE chipCode, const char* name, BYTE hardwareVersion) {
  DeviceInfoRecord info{};
  info.bFlashValid = 1;
  info.infoWord = 0xA5A5;
  info.dwFirmwareVersion = 0x01020304;
  info.chHardwareVersion = hardwareVersion;
  info.chipCode = chipCode;
  // Copies at most one byte less than the field; the record starts zeroed, so the name is always
  // terminated, unlike the serial.
  memcpy(info.name, name, strnlen(name, sizeof(info.name) - 1));
  memcpy(info.code, "HD01", 4);
  memcpy(info.serial, "SN-0000000000000000000001", 25);  // fills the field: no terminator
  // The record and the instance id are changed under the driver's lock, so code that takes it sees
  // both old or both new.
  std::lock_guard<std::mutex> lk(d.lock);
  d.deviceInfo.assign((BYTE*)&info, (BYTE*)&info + sizeof(info));
  d.instanceId = 0x107;  // the low byte is the id
}

// Fills the HD capture and HDMI property sets, then the device info. Calling it after MakeCvbs
// keeps the CVBS properties but replaces the device info.
void PropertyTest::MakeHd(zqsim::CaptureDriver& d) {
  const GUID& S = PROPSETID_ZQ_HDCAPTURE;
  d.SetPropertyValue(S, 0, HDCaptureModeRecord{0, 0x0F});
  d.SetPropertyValue(S, 1, (DWORD)1);
  d.SetPropertyValue(S, 3, HdStatus(0x11, true, 1080, 60, 166667));
  HDCaptureTimingList list{};
  list.count = 3;
  list.defaultSamplesPerLine = 2200;
  d.SetPropertyValue(S, 4, list);
  d.SetPropertyValue(S, 6, HDCaptureTiming{0x11, 64, 2200, 1920, 1080, 100, 20});
  d.SetPropertyValue(S, 7, (BYTE)5);
  d.SetPropertyValue(S, 9, HDCaptureModeRecord{7, 1});
  d.SetPropertyValue(S, 10, HDCaptureModeRecord{7, 2});
  d.SetPropertyValue(S, 11, HDCaptureModeRecord{7, 2});
  d.SetPropertyValue(S, 12, HDCaptureColorAdjust{255, {1, 2, 3}, {4, 5, 6}});
  d.SetPropertyValue(S, 13, (DWORD)1);
  HDCaptureDefaultTiming def{};
  def.phase = 9;
  def.samplesPerLine = 2200;
  def.width = 1920;
  def.height = 1080;
  def.x = 192;
  def.y = 41;
  d.SetPropertyValue(S, 14, def);
  const GUID& H = PROPSETID_ZQ_HDMI;
  d.SetPropertyValue(H, 0, (ULONGLONG)1);
  for (ULONG id = 1; id <= 5; ++id) {
    ZQP_HDMI_INFOFRAME f{};
    f.checksumValid = 1;
    // Each block gets its own type byte, 0x81 for id 1 up to 0x85 for id 5, so a mix-up of ids can
    // be seen in the data.
    f.type = (BYTE)(0x80 + id);
    f.length = 13;
    d.SetPropertyValue(H, id, f);
  }
  BYTE aksv[5] = {1, 2, 3, 4, 5};
  d.SetProperty(H, 6, aksv, 5);
  std::vector<BYTE> repeater(647, 0);
  d.SetProperty(H, 7, repeater.data(), repeater.size());
  HDMIEdidBlock edid{};
  edid.length = 128;
  // Every byte equals its offset, so a shifted or shortened copy shows.
  for (int i = 0; i < 128; ++i) edid.data[i] = (BYTE)i;
  d.SetPropertyValue(H, 8, edid);
  d.SetPropertyValue(H, 9, (DWORD)1);
  d.SetPropertyValue(H, 10, (DWORD)0);
  MakeDeviceInfo(d, 0x10, "HDCap", 3);
}

void PropertyTest::MakeCvbs(zqsim::CaptureDriver& d) {
  const GUID& S = PROPSETID_ZQ_CVBS;
  d.SetPropertyValue(S, 0, (int32_t)1);
  d.SetPropertyValue(S, 5, (int32_t)0);
  d.SetPropertyValue(S, 6, (int32_t)2);
  d.SetPropertyValue(S, 7, CVBSClip{8, 8, 4, 4});
  d.SetPropertyValue(S, 9, CVBSStatus{32, 720, 576});
  MakeDeviceInfo(d, 0x80, "CVBS", 1);
}

// Describes a card through the driver's card object alone; no property values and no device info
// are set, which keeps it distinct from the HD and CVBS devices.
void PropertyTest::MakeCard(zqsim::CaptureDriver& d) {
  auto c = std::make_unique<zqsim::CaptureDriver::Card>();
  c->info.model = 0x1a;
  c->info.hardwareVersion = 2;
  c->info.firmwareVersion = 0x00050001;
  c->info.infoWord = 0x77;
  memcpy(c->info.serial, "CARD0000000000017", 17);  // fills its field
  c->info.inputIndex = 1;
  c->instanceId = u"PCI\\VEN_1CD7&DEV_0010\\4&2F3E&0&00E0";
  c->inputCount = 3;
  c->sources = {(1u << 8) | 1, (2u << 8) | 1, (32u << 8) | 1};  // types 0, 1 and 4
  // The selected source is the second entry of the list above, so the current input is also a
  // supported one.
  c->source = (2u << 8) | 1;
  c->videoStatus.state = 3;
  c->videoStatus.defClipX = 1;
  c->videoStatus.defClipY = 2;
  c->videoStatus.defClipWidth = 1920;
  c->videoStatus.defClipHeight = 1080;
  c->videoStatus.width = 2200;
  c->videoStatus.height = 1125;
  c->videoStatus.frameDuration = 166833;
  c->videoStatus.changeWord = 9;
  c->inputStatus.signalPresent = 1;
  TorvexVideoTiming t{};
  t.maxTermA = 14850;
  t.maxTermB = 60;
  t.minTermA = 280;
  t.minTermB = 148;
  t.samplesPerLine = 2200;
  // The timing record is stored in two pieces, its first 12 bytes in the head and the next 15 in
  // the tail; a reader has to join them to get the fields back.
  memcpy(c->inputStatus.timingHead, &t, 12);
  memcpy(c->inputStatus.timingTail, (BYTE*)&t + 12, 15);
  // These are edges, not sizes: 1930 - 10 gives a width of 1920 and 1100 - 20 a height of 1080.
  c->settings.clipLeft = 10;
  c->settings.clipTop = 20;
  c->settings.clipRight = 1930;
  c->settings.clipBottom = 1100;
  c->settings.scaleMode = 2;
  c->settings.deinterlaceMode = 3;
  c->phase = 12;
  c->timing.kind = 8192;
  c->timing.hActive = 1920;
  c->timing.hTerm1 = 88;
  c->timing.hTerm2 = 44;
  c->timing.hTerm3 = 148;
  c->timing.vActive = 1080;
  c->timing.vTerm1 = 5;
  c->timing.vTerm2 = 36;
  c->hdmiValid = 1;
  c->edid.assign(256, 0x5A);
  // The card is built completely first and only moved in under the lock, so a half-filled card is
  // never visible.
  std::lock_guard<std::mutex> lk(d.lock);
  d.card = std::move(c);
}

// Only the parent id follows the arguments; the device id and interface path stay fixed. Passing
// another vendor or product thus gives a companion whose parent does not match the video device.
int PropertyTest::AddHidCompanion(WORD vendor, WORD product) {
  char buf[200];
  snprintf(buf, sizeof(buf), "USB\\VID_%04X&PID_%04X&MI_04\\7&1A2B3C&0&0004", vendor, product);
  zqsim::HidDevice h;
  for (char* p = buf; *p; ++p) h.parentId.push_back((char16_t)*p);
  h.deviceId = u"HID\\VID_1234&PID_0005&MI_04\\8&3C&0&0000";
  h.interfacePath = u"\\\\?\\hid#vid_1234&pid_0005&mi_04#8&3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  h.serial = u"USB-SERIAL-\u00e9";
  // Report 0x40 starts with its own id. The frame duration sits at bytes 6 to 9, the width at 10
  // and 11, and the height at 12 and 13.
  std::vector<BYTE> r40(18, 0);
  r40[0] = 0x40;
  r40[1] = 1;
  r40[2] = 1;
  DWORD dur = 333667;
  memcpy(&r40[6], &dur, 4);
  WORD w = 1280, hh = 720;
  memcpy(&r40[10], &w, 2);
  memcpy(&r40[12], &hh, 2);
  h.reports[0x40] = r40;
  return zqsim::AddHidDevice(h);
}

// Stores the handle for TearDown, so a test must not close it itself. A failed open returns null
// and stores nothing.
void* PropertyTest::Open(SimDevice& d) {
  void* h = ZQP_OpenPropertyHandle(d.filter, d.path.c_str());
  if (h) handles_.push_back(h);
  return h;
}

void* PropertyTest::OpenHd() {
  auto& d = AddDevice(kPciVideoPath);
  MakeHd(*d.driver);
  return Open(d);
}
void* PropertyTest::OpenCvbs() {
  auto& d = AddDevice(kPciVideoPath);
  MakeCvbs(*d.driver);
  return Open(d);
}
void* PropertyTest::OpenCard() {
  auto& d = AddDevice(kPciVideoPath);
  MakeCard(*d.driver);
  return Open(d);
}
// No family data is set on the video driver, so the companion alone makes this a HID device. It
// has to exist before Open.
void* PropertyTest::OpenHid() {
  auto& d = AddDevice(kUsbVideoPath);
  AddHidCompanion();
  return Open(d);
}

// Converts one UTF-16 unit at a time, so the length never changes.
std::u16string Lowered(const std::u16string& s) {
  std::u16string r = s;
  for (auto& c : r) c = zq_towlower(c);
  return r;
}
