// The analogue decoder, PCI Express card and HID families.

#include <functional>

#include "property_fixture.h"
#include "zqsim/debuglog.h"

namespace {

using zqsim::KsRequest;

// A table row whose lambdas take no arguments and capture the test's locals and handle by
// reference, so a row can both prepare the driver and make the call. check may be null.
struct Case {
  const char* name;
  std::function<HRESULT()> call;
  HRESULT expected;
  std::function<void()> check;
};

// Runs the rows in order within the call, so the captured locals are still alive. A failed
// expectation doesn't stop the loop, and since rows build on the state left by earlier ones, one
// failure can bring further failures after it.
void RunCases(const std::vector<Case>& cases) {
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.call());
    if (c.check) c.check();
  }
}

TEST_F(PropertyTest, CvbsFamilyAgainstTheDriverState) {
  auto& dev = AddDevice(kPciVideoPath);
  MakeCvbs(*dev.driver);
  void* h = Open(dev);
  ASSERT_EQ(ZQP_DEVICE_TYPE_CVBS, ZQP_GetDeviceType(h));
  auto& drv = *dev.driver;
  // The id passed beside this set picks the stored value; the getters and setters of one property
  // share it.
  const GUID& S = PROPSETID_ZQ_CVBS;
  int a, b, c, d;
  LONG l1, l2, l3;
  RunCases({
      {"IsSignalPresent", [&] { return ZQPCVBS_IsSignalPresent(h); }, S_OK, nullptr},
      {"IsSignalChanged unchanged", [&] { return ZQPCVBS_IsSignalChanged(h); }, S_FALSE, nullptr},
      {"GetSignalFormat 25 frames", [&] { return ZQPCVBS_GetSignalFormat(h, &a, &b, &c); }, S_OK,
       [&] {
         EXPECT_EQ(720, a);
         EXPECT_EQ(576, b);
         // 10,000,000 / 25: the frame time in units of 100 ns.
         EXPECT_EQ(400000, c);
       }},
      {"IsSquarePixelMode", [&] { return ZQPCVBS_IsSquarePixelMode(h); }, S_FALSE, nullptr},
      {"SetSquarePixelMode", [&] { return ZQPCVBS_SetSquarePixelMode(h, 1); }, S_OK,
       [&] { EXPECT_EQ(1, drv.PropertyValue<int32_t>(S, 5)); }},
      {"GetClip", [&] { return ZQPCVBS_GetClip(h, &a, &b, &c, &d); }, S_OK,
       [&] {
         EXPECT_EQ(8, a);
         EXPECT_EQ(4, b);
         // The driver keeps margins, not sizes. In a frame of 720 by 576, a width of 704 leaves 16
         // for the left and right margins together, and a height of 568 leaves 8 for top and
         // bottom.
         EXPECT_EQ(704, c);
         EXPECT_EQ(568, d);
       }},
      {"SetClip", [&] { return ZQPCVBS_SetClip(h, 128, 0, 512, 320); }, S_OK,
       [&] {
         auto clip = drv.PropertyValue<CVBSClip>(S, 7);
         EXPECT_EQ(128, clip.left);
         // 720 - 512 - 128 leaves a right margin of 80, and 576 - 320 a bottom margin of 256. In
         // the next row a left of 129 would still fit, as 129 + 512 is 641, so its refusal is not
         // about running over the frame.
         EXPECT_EQ(720 - 512 - 128, clip.rightMargin);
         EXPECT_EQ(576 - 320, clip.bottomMargin);
       }},
      {"SetClip left 129", [&] { return ZQPCVBS_SetClip(h, 129, 0, 512, 320); }, E_INVALIDARG, nullptr},
      {"SetClip odd width before any read",
       [&] {
         // Cleared just before the call, so an empty request list proves that the odd width is
         // refused before the driver is asked for anything.
         drv.ClearRequests();
         return ZQPCVBS_SetClip(h, 0, 0, 513, 320);
       },
       E_INVALIDARG, [&] { EXPECT_TRUE(drv.Requests().empty()); }},
      {"GetScaleType", [&] { return ZQPCVBS_GetScaleType(h, &a); }, S_OK, [&] { EXPECT_EQ(2, a); }},
      {"SetScaleType", [&] { return ZQPCVBS_SetScaleType(h, 1); }, S_OK,
       [&] { EXPECT_EQ(1, drv.PropertyValue<int32_t>(S, 6)); }},
      {"GetDeinterlaceType", [&] { return ZQPCVBS_GetDeinterlaceType(h, &a); }, S_OK, [&] { EXPECT_EQ(1, a); }},
      {"SetDeinterlaceType", [&] { return ZQPCVBS_SetDeinterlaceType(h, 3); }, S_OK,
       [&] { EXPECT_EQ(3, drv.PropertyValue<int32_t>(S, 0)); }},
      {"GetVideoProcParamRange 4 refused", [&] { return ZQPCVBS_GetVideoProcParamRange(h, 4, &l1, &l2, &l3); },
       E_INVALIDARG, nullptr},
      {"GetVideoProcParamRange hue", [&] { return ZQPCVBS_GetVideoProcParamRange(h, 2, &l1, &l2, &l3); }, S_OK,
       [&] { EXPECT_EQ(-180, l1); }},
      {"SetVideoProcParam", [&] { return ZQPCVBS_SetVideoProcParam(h, 3, 150); }, S_OK,
       [&] { EXPECT_EQ(150, zqsim::VideoDeviceProcAmpValue(dev.videoId, VideoProcAmp_Saturation)); }},
      {"GetVideoProcParam", [&] { return ZQPCVBS_GetVideoProcParam(h, 3, &l1); }, S_OK, [&] { EXPECT_EQ(150, l1); }},
      {"30-frame standard",
       [&] {
         // A new status in the driver makes the change query return S_OK; the check then reads the
         // format that belongs to it.
         drv.SetPropertyValue(S, 9, CVBSStatus{0, 720, 480});
         return ZQPCVBS_IsSignalChanged(h);
       },
       S_OK, [&] {
         EXPECT_EQ(S_OK, ZQPCVBS_GetSignalFormat(h, &a, &b, &c));
         // 10,000,000 * 1001 / 30000, rounded: the frame time at 29.97 frames a second.
         EXPECT_EQ(333667, c);
       }},
      {"width 0 is no signal",
       [&] {
         // The height stays at 480, so the width of 0 alone has to mean no signal. The format
         // outputs must then all be 0.
         drv.SetPropertyValue(S, 9, CVBSStatus{0, 0, 480});
         return ZQPCVBS_GetSignalFormat(h, &a, &b, &c);
       },
       S_FALSE, [&] {
         EXPECT_EQ(0, a + b + c);
         EXPECT_EQ(S_FALSE, ZQPCVBS_IsSignalPresent(h));
       }},
  });
}

// Opens a simulated PCI Express card. These tests use the same ZQPHD functions as the HD family,
// but the effects are looked up in the driver's card model: card() gives its settings, and Called
// searches the log of calls that reached it.
class CardFamily : public PropertyTest {
 protected:
  void SetUp() override {
    dev_ = &AddDevice(kPciVideoPath);
    MakeCard(*dev_->driver);
    h_ = Open(*dev_);
    ASSERT_EQ(ZQP_DEVICE_TYPE_TORVEX, ZQP_GetDeviceType(h_));
    dev_->driver->ClearRequests();
  }
  zqsim::CaptureDriver::Card& card() { return *dev_->driver->card; }
  // Compares whole strings, arguments included, so "SetVideoTiming 2200" doesn't match a call with
  // another count. The log is held in a local first because both iterators must come from the same
  // container.
  bool Called(const std::string& call) {
    auto calls = dev_->driver->CardCalls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  SimDevice* dev_ = nullptr;
  void* h_ = nullptr;
};

// The public type numbers are translated to the card's own: scale type 2 is stored as mode 1 and
// deinterlace type 3 as mode 2. A type without a counterpart fails, with E_INVALIDARG for scale
// type 7 and E_FAIL for deinterlace type 2. The rows depend on their order, as setters change what
// later getters return.
TEST_F(CardFamily, EveryFunctionAgainstTheDriverState) {
  int a, b, c, d, e, f;
  BYTE p1, p2, p3;
  ZQP_HDMI_INFOFRAME frame;
  RunCases({
      {"GetSupportedInputTypes", [&] { return ZQPHD_GetSupportedInputTypes(h_, &a); }, S_OK,
       [&] { EXPECT_EQ(1 | 2 | 16, a); }},
      {"GetInputType", [&] { return ZQPHD_GetInputType(h_, &a); }, S_OK, [&] { EXPECT_EQ(1, a); }},
      {"SetInputType unsupported 2",
       [&] {
         // The supported mask 1 | 2 | 16 has one bit per type number: 1 << 0, 1 << 1 and 1 << 4.
         // Type 2 would need the bit 1 << 2, which is missing, so the call fails and source 0x801
         // must not reach the card. Types 4 and 1 in the following rows are in the mask and
         // succeed.
         dev_->driver->ClearRequests();
         return ZQPHD_SetInputType(h_, 2);
       },
       E_FAIL, [&] { EXPECT_FALSE(Called("SetInputSource 0x801")); }},
      {"SetInputType 4", [&] { return ZQPHD_SetInputType(h_, 4); }, S_OK,
       [&] { EXPECT_EQ((32u << 8) | 1, card().source); }},
      {"SetInputType 1", [&] { return ZQPHD_SetInputType(h_, 1); }, S_OK,
       [&] { EXPECT_EQ((2u << 8) | 1, card().source); }},
      {"IsAutoDetectInputType", [&] { return ZQPHD_IsAutoDetectInputType(h_); }, S_FALSE, nullptr},
      {"SetAutoDetectInputType", [&] { return ZQPHD_SetAutoDetectInputType(h_, 0x101); }, S_OK,
       [&] { EXPECT_EQ(1, card().scan); }},
      {"IsSignalPresent", [&] { return ZQPHD_IsSignalPresent(h_); }, S_OK, nullptr},
      {"IsSignalChanged first", [&] { return ZQPHD_IsSignalChanged(h_); }, S_OK, nullptr},
      {"IsSignalChanged again", [&] { return ZQPHD_IsSignalChanged(h_); }, S_FALSE, nullptr},
      {"GetSignalFormat", [&] { return ZQPHD_GetSignalFormat(h_, &a, &b, &c); }, S_OK,
       [&] {
         EXPECT_EQ(2200, a);
         // The total line count including blanking, where the HD family reports the 1080 visible
         // lines.
         EXPECT_EQ(1125, b);
         // 10,000,000 * 1001 / 60000, cut to a whole number: the frame time at 59.94 frames a
         // second.
         EXPECT_EQ(166833, c);
       }},
      {"GetDefClip", [&] { return ZQPHD_GetDefClip(h_, &a, &b, &c, &d); }, S_OK, [&] { EXPECT_EQ(1920, c); }},
      {"GetClip", [&] { return ZQPHD_GetClip(h_, &a, &b, &c, &d); }, S_OK,
       [&] {
         EXPECT_EQ(10, a);
         EXPECT_EQ(1920, c);
         EXPECT_EQ(1080, d);
       }},
      {"SetClip", [&] { return ZQPHD_SetClip(h_, 2, 4, 100, 50); }, S_OK,
       [&] {
         // The card stores edges instead of sizes: 2 + 100 gives the right edge 102 and 4 + 50 the
         // bottom edge 54. The unary plus passes a copy of the field, so the assertion doesn't
         // bind to the field itself.
         EXPECT_EQ(102u, +card().settings.clipRight);
         EXPECT_EQ(54u, +card().settings.clipBottom);
       }},
      {"GetScaleType", [&] { return ZQPHD_GetScaleType(h_, &a); }, S_OK, [&] { EXPECT_EQ(1, a); }},
      {"SetScaleType 2", [&] { return ZQPHD_SetScaleType(h_, 2); }, S_OK,
       [&] { EXPECT_EQ(1u, +card().settings.scaleMode); }},
      {"SetScaleType outside the table", [&] { return ZQPHD_SetScaleType(h_, 7); }, E_INVALIDARG,
       [&] { EXPECT_EQ(1u, +card().settings.scaleMode); }},
      {"GetDeinterlaceType", [&] { return ZQPHD_GetDeinterlaceType(h_, &a); }, S_OK, [&] { EXPECT_EQ(4, a); }},
      {"SetDeinterlaceType 2", [&] { return ZQPHD_SetDeinterlaceType(h_, 2); }, E_FAIL, nullptr},
      {"SetDeinterlaceType 3", [&] { return ZQPHD_SetDeinterlaceType(h_, 3); }, S_OK,
       [&] { EXPECT_EQ(2u, +card().settings.deinterlaceMode); }},
      {"GetFlipMode", [&] { return ZQPHD_GetFlipMode(h_, &a, &b); }, S_OK, [&] { EXPECT_EQ(0, a + b); }},
      {"SetFlipMode", [&] { return ZQPHD_SetFlipMode(h_, 1, 0); }, E_NOTIMPL, nullptr},
      {"SetFlipMode none", [&] { return ZQPHD_SetFlipMode(h_, 0, 0); }, S_OK, nullptr},
      {"GetRGBComponentProcParam", [&] { return ZQPHD_GetRGBComponentProcParam(h_, &a, &b, &c, &d, &e, &f); }, S_OK,
       [&] { EXPECT_EQ(0, a + b + c + d + e + f); }},
      {"SetRGBComponentProcParam", [&] { return ZQPHD_SetRGBComponentProcParam(h_, 0, 0, 1, 0, 0, 0); }, E_NOTIMPL,
       nullptr},
      {"GetSamplingPhaseRange", [&] { return ZQPHD_GetSamplingPhaseRange(h_, &p1, &p2, &p3); }, S_OK,
       [&] {
         // 63 is the last valid phase, which is why 64 is refused below and 40 is accepted.
         EXPECT_EQ(63, p2);
         EXPECT_EQ(12, p3);
       }},
      {"GetSamplingPhase", [&] { return ZQPHD_GetSamplingPhase(h_, &p1); }, S_OK, [&] { EXPECT_EQ(12, p1); }},
      {"SetSamplingPhase 64", [&] { return ZQPHD_SetSamplingPhase(h_, 0, 64); }, E_INVALIDARG, nullptr},
      {"SetSamplingPhase 40", [&] { return ZQPHD_SetSamplingPhase(h_, 0, 40); }, S_OK,
       [&] {
         EXPECT_EQ(40, card().phase);
         // Choosing a phase by hand also turns the automatic mode off.
         EXPECT_EQ(0, card().phaseAuto);
       }},
      {"GetSamplingCountRange", [&] { return ZQPHD_GetSamplingCountRange(h_, &a, &b, &c); }, S_OK,
       [&] {
         EXPECT_EQ(512, a);   // 280 + 148, raised to 512
         // The quotient 4083.75 is truncated. This limit makes the count 5000 fail further down
         // while 2000 passes; 2200 equals the current count, so that row succeeds without sending
         // a timing.
         EXPECT_EQ(4083, b);  // 14850 * 165 / 600
         EXPECT_EQ(2200, c);  // 1920 + 88 + 44 + 148
       }},
      {"GetSamplingCount", [&] { return ZQPHD_GetSamplingCount(h_, &a); }, S_OK, [&] { EXPECT_EQ(2200, a); }},
      {"SetSamplingCount same", [&] { return ZQPHD_SetSamplingCount(h_, 2200); }, S_OK,
       [&] { EXPECT_FALSE(Called("SetVideoTiming 2200")); }},
      {"SetSamplingCount too large", [&] { return ZQPHD_SetSamplingCount(h_, 5000); }, E_INVALIDARG, nullptr},
      {"SetSamplingCount", [&] { return ZQPHD_SetSamplingCount(h_, 2000); }, S_OK,
       [&] { EXPECT_EQ(2000, +card().lastTimingSent.samplesPerLine); }},
      {"IsHDMIPropertySupported", [&] { return ZQPHD_IsHDMIPropertySupported(h_); }, S_OK, nullptr},
      {"GetAKSV", [&] { return ZQPHD_GetAKSV(h_, p3 ? &p1 : &p2); }, E_NOTIMPL, nullptr},
      {"SetEDID", [&] {
         BYTE e2[4] = {1, 2, 3, 4};
         // The local array ends with this lambda, so the check looks at the card's own copy.
         return ZQPHD_SetEDID(h_, e2, 4);
       }, S_OK, [&] { EXPECT_EQ(4u, card().edid.size()); }},
      {"GetEDID", [&] {
         BYTE e2[8];
         // a carries the buffer size in and the stored length out: 8 becomes the 4 bytes written
         // by the row above.
         a = 8;
         return ZQPHD_GetEDID(h_, e2, &a);
       }, S_OK, [&] { EXPECT_EQ(4, a); }},
      {"GetHDMIInfoFrame bad checksum",
       [&] {
         auto& p = card().infoFrames[4];  // type 1 reads driver index 4
         p = {};
         p.type = 0x82;
         // Only the low five bits are the length, so 0xE3 must be read as 3.
         p.length = 0xE0 | 3;  // the high bits are not part of the length
         p.payload[0] = 1;
         return ZQPHD_GetHDMIInfoFrame(h_, 1, &frame);
       },
       S_OK,
       [&] {
         EXPECT_EQ(3, frame.length);
         // The checksum byte was left at 0 and doesn't fit the packet. The call still returns S_OK
         // and just marks the frame, so callers have to look at checksumValid themselves.
         EXPECT_EQ(0u, frame.checksumValid);
       }},
      {"GetHDMIInfoFrame good checksum",
       [&] {
         auto& p = card().infoFrames[0];  // type 2
         p = {};
         p.type = 0x81;
         p.version = 1;
         p.length = 2;
         p.payload[0] = 0x10;
         p.payload[1] = 0x20;
         // All bytes of a valid packet add up to 0 modulo 256. Here the others sum to 0xB4, so the
         // checksum is 0x4C.
         p.checksum = (BYTE)(0x100 - (0x81 + 1 + 2 + 0x10 + 0x20));
         return ZQPHD_GetHDMIInfoFrame(h_, 2, &frame);
       },
       S_OK, [&] { EXPECT_EQ(1u, frame.checksumValid); }},
      {"GetHDMIInfoFrame length 31 cut to the packet",
       [&] {
         auto& p = card().infoFrames[2];  // type 3
         memset(&p, 0xFF, sizeof(p));
         // 31 is the largest value that five bits can hold, but a packet carries 27 payload bytes.
         // The length must be cut to 27, and payload[27] must be 0 instead of the 0xFF filling the
         // packet or whatever lies behind it.
         p.length = 31;
         return ZQPHD_GetHDMIInfoFrame(h_, 3, &frame);
       },
       S_OK,
       [&] {
         EXPECT_EQ(27, frame.length);
         EXPECT_EQ(0u, frame.checksumValid);
         EXPECT_EQ(0, frame.payload[27]);
       }},
  });
}

TEST_F(CardFamily, DeviceInfoEventsAndFirmwareRefusal) {
  BYTE hw = 0;
  DWORD fw = 0;
  ASSERT_EQ(S_OK, ZQP_GetFirmwareVerInfo(h_, &hw, &fw, nullptr));
  EXPECT_EQ(2, hw);
  EXPECT_EQ(0x00050001u, fw);
  char serial[32];
  ASSERT_EQ(S_OK, ZQP_GetSerialNo(h_, serial));
  EXPECT_STREQ("CARD000000000001", serial);  // the full field loses its last byte to the terminator
  ZQP_HARDWARE_INFO info{};
  ASSERT_EQ(S_OK, ZQP_GetHardwareInfo(h_, &info));
  // The hardware info text of a card is its device instance id.
  EXPECT_EQ(card().instanceId, std::u16string(info.text));
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(S_OK, ZQPHD_EnableEventNotify(h_, 2, ev));
  EXPECT_EQ(S_OK, ZQPHD_EnableEventNotify(h_, 7, ev));
  ASSERT_EQ(2u, card().registrations.size());
  // Event 2 is translated to bit 34 of the card's event mask. Event 7 has no bit, yet it is
  // registered with an empty mask and reported as S_OK.
  EXPECT_EQ(1ull << 34, card().registrations[0].second);
  EXPECT_EQ(0ull, card().registrations[1].second);
  // No flash chip code: firmware operations are refused at once.
  EXPECT_EQ(E_FAIL, ZQP_BackupFirmware(h_, u"/tmp/never.zfb", nullptr, nullptr));
  auto drv = dev_->driver;
  // Copied before the close, so the comparison doesn't depend on what closing does to the list of
  // registrations.
  auto cookies = card().registrations;
  ZQP_ClosePropertyHandle(h_);
  handles_.clear();
  // Closing the handle has to give back both registrations, in the order in which they were made.
  ASSERT_EQ(2u, drv->card->unregistered.size());
  EXPECT_EQ(cookies[0].first, drv->card->unregistered[0]);
  EXPECT_EQ(cookies[1].first, drv->card->unregistered[1]);
  // The event is closed last because the card's registrations refer to it until the property
  // handle is gone.
  CloseHandle(ev);
}

TEST_F(CardFamily, ZeroDivisorAndListCountsFromTheDriver) {
  TorvexVideoTiming t{};
  t.maxTermA = 100;
  // maxTermB divides in the calculation of the upper limit, so 0 must end in E_UNEXPECTED rather
  // than a division by zero. Setting a count needs the same limit and fails likewise.
  t.maxTermB = 0;
  // The card's status holds the timing in two pieces: bytes 0 to 11 in the head and the next 15 in
  // the tail. Both must be written for the record to be read back whole.
  memcpy(card().inputStatus.timingHead, &t, 12);
  memcpy(card().inputStatus.timingTail, (BYTE*)&t + 12, 15);
  int a, b, c;
  EXPECT_EQ(E_UNEXPECTED, ZQPHD_GetSamplingCountRange(h_, &a, &b, &c));
  EXPECT_EQ(E_UNEXPECTED, ZQPHD_SetSamplingCount(h_, 1000));
  // A driver counting more inputs than its list holds.
  card().inputCount = 1000;
  // 40 entries stand against a claimed count of 1000, so the walk over the list must not trust the
  // count. All entries have 8 in the upper byte, which is type 2, so the mask is 1 << 2, or 4.
  card().sources.assign(40, (8u << 8));
  EXPECT_EQ(S_OK, ZQPHD_GetSupportedInputTypes(h_, &a));
  EXPECT_EQ(4, a);
}

// Adds a USB video device and a HID device with the same vendor and product, then opens the video
// path. The two numbers also decide how the signal is read: vendor 0x1CD7 with product 4 uses
// reports 0x11 and 0x12, the other pairs tested here the single report 0x40.
class HidFamily : public PropertyTest {
 protected:
  void* OpenWith(WORD vendor, WORD product) {
    char16_t path[200];
    char buf[200];
    // %04x prints lower-case hex padded to four digits, so 0x1CD7 and 4 become vid_1cd7&pid_0004.
    snprintf(buf, sizeof(buf),
             "\\\\?\\usb#vid_%04x&pid_%04x&mi_00#7&1a2b3c&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
             vendor, product);
    size_t i = 0;
    // The path is plain ASCII, so widening each char is enough; the loop stops at the terminator,
    // which the next line adds again.
    for (; buf[i]; ++i) path[i] = (char16_t)buf[i];
    path[i] = 0;
    auto& d = AddDevice(path);
    // The companion has to exist before Open, which looks for the HID side of the device.
    hid_ = AddHidCompanion(vendor, product);
    return Open(d);
  }
  int hid_ = 0;
};

TEST_F(HidFamily, SingleReportLayout) {
  void* h = OpenWith(0x1234, 5);
  ASSERT_EQ(ZQP_DEVICE_TYPE_HID, ZQP_GetDeviceType(h));
  int w, hh, dur;
  EXPECT_EQ(S_OK, ZQPHID_IsSignalPresent(h));
  EXPECT_EQ(S_OK, ZQPHID_IsSignalProgressive(h));
  EXPECT_EQ(S_OK, ZQPHID_IsSignalChanged(h));  // the cache starts empty
  EXPECT_EQ(S_FALSE, ZQPHID_IsSignalChanged(h));
  ASSERT_EQ(S_OK, ZQPHID_GetSignalFormat(h, &w, &hh, &dur));
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, hh);
  EXPECT_EQ(333667, dur);
  // The two-report layout must not be tried on this vendor's device.
  EXPECT_EQ(0, zqsim::HidReportReads(hid_, 0x11));
  char serial[200];
  ASSERT_EQ(S_OK, ZQP_GetSerialNo(h, serial));
  // The serial comes back as UTF-8: the last character, U+00E9, takes the two bytes C3 A9.
  EXPECT_STREQ("USB-SERIAL-\xc3\xa9", serial);
  BYTE hw;
  DWORD fw;
  EXPECT_EQ(E_FAIL, ZQP_GetFirmwareVerInfo(h, &hw, &fw, nullptr));
  EXPECT_EQ(E_FAIL, ZQP_BackupFirmware(h, u"/tmp/never.zfb", nullptr, nullptr));
}

TEST_F(HidFamily, TwoReportLayoutOfTheMakersDevices) {
  void* h = OpenWith(0x1CD7, 4);
  // Byte 0 of a report is its id, so a field at offset n of the data sits at index 1 + n. Several
  // fields are unaligned, hence the memcpy calls.
  std::vector<BYTE> r11(59, 0), r12(34, 0);
  r11[0] = 0x11;
  DWORD state = 3, dur = 333667, word = 0xCAFE;
  WORD w = 1920, hh = 1080;
  memcpy(&r11[1], &state, 4);
  memcpy(&r11[1 + 12], &w, 2);
  memcpy(&r11[1 + 16], &hh, 2);
  // Marks the signal as interlaced: IsSignalProgressive answers S_FALSE and the duration is
  // handled per field.
  r11[1 + 28] = 1;
  memcpy(&r11[1 + 29], &dur, 4);
  r12[0] = 0x12;
  memcpy(&r12[1 + 4], &word, 4);
  zqsim::SetHidReport(hid_, 0x11, r11);
  zqsim::SetHidReport(hid_, 0x12, r12);
  int fw, fh, fd;
  ASSERT_EQ(S_OK, ZQPHID_GetSignalFormat(h, &fw, &fh, &fd));
  EXPECT_EQ(1920, fw);
  // Halving 333667 in whole numbers gives 166833 and doubling that gives 333666, so the odd unit
  // is lost.
  EXPECT_EQ(333666, fd);  // the field duration, doubled
  EXPECT_EQ(S_FALSE, ZQPHID_IsSignalProgressive(h));
  state = 1;
  memcpy(&r11[1], &state, 4);
  // The report is installed again after the state has been changed from 3 to 1; a signal counts as
  // present here too.
  zqsim::SetHidReport(hid_, 0x11, r11);
  EXPECT_EQ(S_OK, ZQPHID_IsSignalPresent(h));
  EXPECT_EQ(0, zqsim::HidReportReads(hid_, 0x40));
  // Report 0x11 still works, so this shows that the layout needs both reports. GetSignalFormat
  // passes the failure on, while IsSignalPresent turns it into S_FALSE, which callers can't tell
  // from a missing signal.
  zqsim::SetHidFailReports(hid_, {0x12});
  EXPECT_EQ(E_FAIL, ZQPHID_GetSignalFormat(h, &fw, &fh, &fd));
  EXPECT_EQ(S_FALSE, ZQPHID_IsSignalPresent(h));
}

// The same vendor as in the test above but product 3: the vendor alone doesn't select the
// two-report layout.
TEST_F(HidFamily, MakersProductThreeUsesTheSingleReport) {
  void* h = OpenWith(0x1CD7, 3);
  EXPECT_EQ(S_OK, ZQPHID_IsSignalPresent(h));
  // Exactly one read, so opening the handle must not fetch this report by itself.
  EXPECT_EQ(1, zqsim::HidReportReads(hid_, 0x40));
  EXPECT_EQ(0, zqsim::HidReportReads(hid_, 0x11));
}

TEST_F(HidFamily, OutputReportsCheckedBuffersAndFailures) {
  void* h = OpenWith(0x1234, 5);
  std::vector<BYTE> r25(99);
  // Neighbouring bytes differ, so a copy shifted by one would be noticed. Byte 0 is then
  // overwritten with the report id.
  for (size_t i = 0; i < r25.size(); ++i) r25[i] = (BYTE)(i + 1);
  r25[0] = 25;
  zqsim::SetHidReport(hid_, 25, r25);
  BYTE out[98];
  ASSERT_EQ(S_OK, ZQPHID_GetVideoOutputFrameSize(h, out));
  // The caller gets the 98 data bytes without the leading id byte.
  EXPECT_EQ(0, memcmp(out, &r25[1], 98));
  zqsim::MarkBadPointer(out, sizeof(out));
  // The count is taken before the call with the bad buffer and must not move, because the buffer
  // is checked before the device is read.
  int reads = zqsim::HidReportReads(hid_, 25);
  EXPECT_EQ(E_POINTER, ZQPHID_GetVideoOutputFrameSize(h, out));
  EXPECT_EQ(reads, zqsim::HidReportReads(hid_, 25));
  zqsim::ClearBadPointers();
  zqsim::DebugLogClear();
  BYTE fourcc[13];
  EXPECT_EQ(E_FAIL, ZQPHID_GetVideoOutputFOURCC(h, fourcc));  // no report 24
  // 31 is ERROR_GEN_FAILURE. The log was cleared just before, so the message comes from this call.
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("HidD_GetInputReport error - 31\n"));
  // Closing gives the HID handle back.
  EXPECT_EQ(1, zqsim::HidOpenHandles());
  ZQP_ClosePropertyHandle(h);
  handles_.clear();
  EXPECT_EQ(0, zqsim::HidOpenHandles());
}

TEST_F(HidFamily, LongSerialIsCutToTheDocumentedBound) {
  auto& d = AddDevice(kUsbVideoPath);
  zqsim::HidDevice hd;
  // The parent id ties this HID device to the video device added above, as no companion helper is
  // used here.
  hd.parentId = kUsbHidParent;
  hd.interfacePath = u"\\\\?\\hid#long";
  hd.serial.assign(300, u'7');  // fills the class driver's whole buffer, unterminated
  zqsim::AddHidDevice(hd);
  void* h = Open(d);
  ASSERT_EQ(ZQP_DEVICE_TYPE_HID, ZQP_GetDeviceType(h));
  char serial[200];
  // Filling with X makes a missing terminator visible, since strlen would then run on past the 127
  // characters.
  memset(serial, 'X', sizeof(serial));
  ASSERT_EQ(S_OK, ZQP_GetSerialNo(h, serial));
  EXPECT_EQ(127u, strlen(serial));  // the documented bound
}

}  // namespace
