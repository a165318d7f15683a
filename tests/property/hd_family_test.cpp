// The HD capture family: each function against the simulated driver's
// property sets, with what it reads back and what it leaves in the driver.

#include <functional>

#include "property_fixture.h"

namespace {

using zqsim::KsRequest;

// Opens a simulated HD device. Calls go through h_, while Prop and Sets look straight into the
// simulated driver, so a check sees the bytes that arrived and not what a getter reports about
// them. These two are public because the check lambdas in HdCase use them from outside the class.
class HdFamily : public PropertyTest {
 protected:
  void SetUp() override {
    dev_ = &AddDevice(kPciVideoPath);
    MakeHd(*dev_->driver);
    h_ = Open(*dev_);
    ASSERT_EQ(ZQP_DEVICE_TYPE_HD, ZQP_GetDeviceType(h_));
    // Opening and the type query may send requests of their own; dropping them lets later counts
    // cover only the calls under test.
    dev_->driver->ClearRequests();
  }

 public:
  template <typename T>
  T Prop(ULONG id, const GUID& set = PROPSETID_ZQ_HDCAPTURE) {
    // The set matters as much as the id: 7, 8 and 10 are used in both the capture set and the HDMI
    // set, with different contents.
    return dev_->driver->PropertyValue<T>(set, id);
  }
  int Sets(ULONG id, const GUID& set = PROPSETID_ZQ_HDCAPTURE) {
    return dev_->driver->CountRequests(KsRequest::Set, set, id);
  }
  SimDevice* dev_ = nullptr;
  void* h_ = nullptr;
};

// One row of the table: call gets the open handle, expected is its exact HRESULT, and check, which
// may be null, looks at outputs or driver state afterwards.
struct HdCase {
  const char* name;
  std::function<HRESULT(void*)> call;
  HRESULT expected;
  std::function<void(HdFamily&)> check;
};

TEST_F(HdFamily, EveryFunctionAgainstTheDriverState) {
  // The lambdas capture nothing, so their outputs go into static locals. The rows share these
  // variables and one device and run in order: a getter often reads what a setter above it stored,
  // so moving a row can change what others expect.
  static int a, b, c, d, e, f;
  static BYTE p1, p2, p3;
  static LONG l1, l2, l3;
  static ZQP_HDMI_INFOFRAME frame;
  std::vector<HdCase> cases = {
      {"IsAutoDetectInputType", [](void* h) { return ZQPHD_IsAutoDetectInputType(h); }, S_OK, nullptr},
      {"SetAutoDetectInputType", [](void* h) { return ZQPHD_SetAutoDetectInputType(h, 0); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(0u, t.Prop<DWORD>(13)); }},
      {"IsAutoDetectInputType off", [](void* h) { return ZQPHD_IsAutoDetectInputType(h); }, S_FALSE, nullptr},
      {"GetSupportedInputTypes", [](void* h) { return ZQPHD_GetSupportedInputTypes(h, &a); }, S_OK,
       [](HdFamily&) { EXPECT_EQ(0x0F, a); }},
      {"GetInputType", [](void* h) { return ZQPHD_GetInputType(h, &a); }, S_OK, [](HdFamily&) { EXPECT_EQ(1, a); }},
      {"IsSignalPresent", [](void* h) { return ZQPHD_IsSignalPresent(h); }, S_OK, nullptr},
      {"IsSignalProgressive", [](void* h) { return ZQPHD_IsSignalProgressive(h); }, S_OK, nullptr},
      {"IsSignalChanged unchanged since attach", [](void* h) { return ZQPHD_IsSignalChanged(h); }, S_FALSE, nullptr},
      {"GetSignalFormat", [](void* h) { return ZQPHD_GetSignalFormat(h, &a, &b, &c); }, S_OK,
       [](HdFamily&) {
         EXPECT_EQ(2200, a);  // samples per line of the timing
         EXPECT_EQ(1080, b);
         // 10,000,000 / 60, rounded: the frame time in units of 100 ns.
         EXPECT_EQ(166667, c);
       }},
      {"GetDefClip", [](void* h) { return ZQPHD_GetDefClip(h, &a, &b, &c, &d); }, S_OK,
       [](HdFamily&) {
         EXPECT_EQ(192, a);
         EXPECT_EQ(41, b);
         EXPECT_EQ(1920, c);
         EXPECT_EQ(1080, d);
       }},
      {"GetClip", [](void* h) { return ZQPHD_GetClip(h, &a, &b, &c, &d); }, S_OK,
       [](HdFamily&) {
         EXPECT_EQ(100, a);
         EXPECT_EQ(20, b);
       }},
      {"SetClip", [](void* h) { return ZQPHD_SetClip(h, 4, 6, 1280, 720); }, S_OK,
       [](HdFamily& t) {
         // The driver takes the timing as one record, so setting the clip rewrites all of it. The
         // samples per line are left at 0, which the GetSamplingCount row further down relies on.
         auto tm = t.Prop<HDCaptureTiming>(6);
         EXPECT_EQ(0x11u, tm.statusWord);  // the word seen at attach
         EXPECT_EQ(64u, tm.flags);
         EXPECT_EQ(4u, tm.x);
         EXPECT_EQ(6u, tm.y);
         EXPECT_EQ(1280u, tm.width);
         EXPECT_EQ(720u, tm.height);
       }},
      {"GetSamplingPhaseRange", [](void* h) { return ZQPHD_GetSamplingPhaseRange(h, &p1, &p2, &p3); }, S_OK,
       [](HdFamily&) {
         // The top of this range decides the setter rows below. Phase 3 with the automatic flag is
         // stored as 255, but phase 40 is refused even with that flag and sends nothing, so the
         // range is checked first.
         EXPECT_EQ(0, p1);
         EXPECT_EQ(31, p2);
         EXPECT_EQ(9, p3);
       }},
      {"GetSamplingPhase", [](void* h) { return ZQPHD_GetSamplingPhase(h, &p1); }, S_OK,
       [](HdFamily&) { EXPECT_EQ(5, p1); }},
      {"SetSamplingPhase automatic", [](void* h) { return ZQPHD_SetSamplingPhase(h, 1, 3); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(255, t.Prop<BYTE>(7)); }},
      {"SetSamplingPhase 40 refused", [](void* h) { return ZQPHD_SetSamplingPhase(h, 1, 40); }, E_INVALIDARG,
       [](HdFamily& t) { EXPECT_EQ(0, t.Sets(7)); }},
      {"SetSamplingPhase 17", [](void* h) { return ZQPHD_SetSamplingPhase(h, 0, 17); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(17, t.Prop<BYTE>(7)); }},
      {"GetSamplingCountRange", [](void* h) { return ZQPHD_GetSamplingCountRange(h, &a, &b, &c); }, S_OK,
       [](HdFamily&) {
         EXPECT_EQ(320, a);
         // The quotient is 2623.46 and is truncated, not rounded.
         EXPECT_EQ(2623, b);  // 170,000,000 / 1080 / 60
         EXPECT_EQ(2200, c);
       }},
      {"GetSamplingCount", [](void* h) { return ZQPHD_GetSamplingCount(h, &a); }, S_OK,
       [](HdFamily&) { EXPECT_EQ(0, a) << "the clip just set carries no samples per line"; }},
      {"SetSamplingCount below x", [](void* h) { return ZQPHD_SetSamplingCount(h, 3); }, S_OK,
       [](HdFamily& t) {
         // The record still holds x 4 and width 1280 from the SetClip row. With 3 samples per line
         // the width is cut to 3 and x falls to 0 instead of wrapping below zero.
         auto tm = t.Prop<HDCaptureTiming>(6);
         EXPECT_EQ(3u, tm.samplesPerLine);
         EXPECT_EQ(0u, tm.x);  // 3 - 1280 < 0
         EXPECT_EQ(3u, tm.width);
         EXPECT_EQ(64u, tm.flags);
       }},
      {"GetScaleType", [](void* h) { return ZQPHD_GetScaleType(h, &a); }, S_OK, [](HdFamily&) { EXPECT_EQ(1, a); }},
      {"SetScaleType", [](void* h) { return ZQPHD_SetScaleType(h, 2); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(2u, t.Prop<HDCaptureModeRecord>(9).value); }},
      {"SetDeinterlaceType", [](void* h) { return ZQPHD_SetDeinterlaceType(h, 3); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(3u, t.Prop<HDCaptureModeRecord>(10).value); }},
      {"GetDeinterlaceType", [](void* h) { return ZQPHD_GetDeinterlaceType(h, &a); }, S_OK,
       [](HdFamily&) { EXPECT_EQ(3, a); }},
      {"GetFlipMode", [](void* h) { return ZQPHD_GetFlipMode(h, &a, &b); }, S_OK,
       [](HdFamily&) {
         // One stored mode is split into two flags. In the next row the first flag is passed as 5
         // but the driver receives mode 1, so the argument acts as a yes or no and is not copied.
         EXPECT_EQ(0, a);
         EXPECT_EQ(1, b);
       }},
      {"SetFlipMode", [](void* h) { return ZQPHD_SetFlipMode(h, 5, 0); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(1u, t.Prop<HDCaptureModeRecord>(11).value); }},
      {"GetRGBComponentProcParam", [](void* h) { return ZQPHD_GetRGBComponentProcParam(h, &a, &b, &c, &d, &e, &f); },
       S_OK,
       [](HdFamily&) {
         // The six arguments come in pairs, one value from each of the record's two arrays of
         // three. The driver's 1, 2, 3 therefore land in a, c and e, and its 4, 5, 6 in b, d and
         // f.
         EXPECT_EQ(1, a);
         EXPECT_EQ(4, b);
         EXPECT_EQ(2, c);
         EXPECT_EQ(5, d);
         EXPECT_EQ(3, e);
         EXPECT_EQ(6, f);
       }},
      {"SetRGBComponentProcParam", [](void* h) { return ZQPHD_SetRGBComponentProcParam(h, 10, 40, 20, 50, 30, 60); },
       S_OK,
       [](HdFamily& t) {
         auto cadj = t.Prop<HDCaptureColorAdjust>(12);
         EXPECT_EQ(255u, cadj.mask);
         // The same pairing backwards: 10, 20, 30 fill first and 40, 50, 60 fill second, so
         // first[1] is 20 and second[2] is 60.
         EXPECT_EQ(20u, cadj.first[1]);
         EXPECT_EQ(60u, cadj.second[2]);
       }},
      {"GetVideoProcParamRange colour enable", [](void* h) { return ZQPHD_GetVideoProcParamRange(h, 4, &l1, &l2, &l3); },
       E_PROP_ID_UNSUPPORTED, nullptr},
      {"GetVideoProcParamRange contrast", [](void* h) { return ZQPHD_GetVideoProcParamRange(h, 1, &l1, &l2, &l3); },
       S_OK,
       [](HdFamily&) {
         // Parameter 4 in the row above gets E_PROP_ID_UNSUPPORTED and 5 in the row below
         // E_INVALIDARG, so 4 is still a valid index for this family and 5 is not.
         EXPECT_EQ(0, l1);
         EXPECT_EQ(200, l2);
         EXPECT_EQ(100, l3);
       }},
      {"GetVideoProcParamRange parameter 5 refused", [](void* h) {
         return ZQPHD_GetVideoProcParamRange(h, 5, &l1, &l2, &l3);
       }, E_INVALIDARG, nullptr},
      {"SetVideoProcParam", [](void* h) { return ZQPHD_SetVideoProcParam(h, 0, 42); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(42, zqsim::VideoDeviceProcAmpValue(t.dev_->videoId, VideoProcAmp_Brightness)); }},
      {"GetVideoProcParam", [](void* h) { return ZQPHD_GetVideoProcParam(h, 0, &l1); }, S_OK,
       [](HdFamily&) { EXPECT_EQ(42, l1); }},
      {"IsHDMIPropertySupported", [](void* h) { return ZQPHD_IsHDMIPropertySupported(h); }, S_OK, nullptr},
      {"GetHDMIInfoFrame 1 reads property 5", [](void* h) { return ZQPHD_GetHDMIInfoFrame(h, 1, &frame); }, S_OK,
       [](HdFamily&) { EXPECT_EQ(0x85, frame.type); }},
      {"GetHDMIInfoFrame 4 reads property 2", [](void* h) { return ZQPHD_GetHDMIInfoFrame(h, 4, &frame); }, S_OK,
       [](HdFamily&) { EXPECT_EQ(0x82, frame.type); }},
      {"GetHDMIInfoFrame 6 refused", [](void* h) { return ZQPHD_GetHDMIInfoFrame(h, 6, &frame); }, E_INVALIDARG,
       nullptr},
      {"GetAKSV", [](void* h) {
         static BYTE aksv[5];
         // The row has no check, so the output is tested here: a wrong fifth byte turns success
         // into E_FAIL.
         return ZQPHD_GetAKSV(h, aksv) == S_OK && aksv[4] == 5 ? S_OK : E_FAIL;
       }, S_OK, nullptr},
      {"SetRepeaterMode", [](void* h) {
         static BYTE r[647];
         // Marks the last of the 647 bytes; finding it in the driver proves that the full length
         // was transferred.
         r[646] = 0xEE;
         return ZQPHD_SetRepeaterMode(h, r);
       }, S_OK, [](HdFamily& t) {
         auto v = t.dev_->driver->PropertyBytes(PROPSETID_ZQ_HDMI, 7);
         ASSERT_EQ(647u, v.size());
         EXPECT_EQ(0xEE, v[646]);
       }},
      {"SetEDID", [](void* h) {
         BYTE e2[3] = {9, 8, 7};
         return ZQPHD_SetEDID(h, e2, 3);
       }, S_OK, [](HdFamily& t) {
         auto blk = t.Prop<HDMIEdidBlock>(8, PROPSETID_ZQ_HDMI);
         EXPECT_EQ(3, blk.length);
         EXPECT_EQ(7, blk.data[2]);
         // A 4-byte length followed by 256 data bytes. The whole block is sent even though the
         // EDID has 3 bytes.
         EXPECT_EQ(260u, t.dev_->driver->PropertyBytes(PROPSETID_ZQ_HDMI, 8).size());
       }},
      {"SetEDID over 256 refused", [](void* h) {
         // 300 bytes exceed the 256 that the block can hold, so the call must fail before any set
         // request goes out.
         static BYTE big[300];
         return ZQPHD_SetEDID(h, big, 300);
       }, E_INVALIDARG, [](HdFamily& t) { EXPECT_EQ(0, t.Sets(8, PROPSETID_ZQ_HDMI)); }},
      {"GetEDID length only", [](void* h) {
         // With no buffer the call only reports the length, 3 from the SetEDID row; the 0 passed
         // in doesn't make it fail.
         a = 0;
         return ZQPHD_GetEDID(h, nullptr, &a);
       }, S_OK, [](HdFamily&) { EXPECT_EQ(3, a); }},
      {"GetEDID too small", [](void* h) {
         static BYTE e2[3];
         // Room for 2 bytes against an EDID of 3: the call fails but still writes the needed size
         // to a, so a caller can allocate and try again.
         a = 2;
         return ZQPHD_GetEDID(h, e2, &a);
       }, E_INVALIDARG, [](HdFamily&) { EXPECT_EQ(3, a); }},
      {"GetHDCPStatus", [](void* h) { return ZQPHD_GetHDCPStatus(h, &a); }, S_OK, [](HdFamily&) { EXPECT_EQ(1, a); }},
      {"SetHDCPContent", [](void* h) { return ZQPHD_SetHDCPContent(h, 1); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(1u, t.Prop<DWORD>(10, PROPSETID_ZQ_HDMI)); }},
      {"GetHDCPContent", [](void* h) { return ZQPHD_GetHDCPContent(h, &a); }, S_OK, [](HdFamily&) { EXPECT_EQ(1, a); }},
      {"SetInputType", [](void* h) { return ZQPHD_SetInputType(h, 2); }, S_OK,
       [](HdFamily& t) { EXPECT_EQ(2u, t.Prop<DWORD>(1)); }},
      {"sampling on input type 2", [](void* h) { return ZQPHD_GetSamplingCountRange(h, &a, &b, &c); }, E_UNEXPECTED,
       nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing for each row keeps the "sends nothing" checks from seeing set requests of earlier
    // rows. Within this loop c names the row and hides the static int c that the lambdas use.
    dev_->driver->ClearRequests();
    EXPECT_EQ(c.expected, c.call(h_));
    if (c.check) c.check(*this);
  }
}

TEST_F(HdFamily, SignalChangeCacheAndNoSignal) {
  auto& drv = *dev_->driver;
  EXPECT_EQ(S_FALSE, ZQPHD_IsSignalChanged(h_));
  // The status word goes from the 0x11 seen at attach to 0x22. The first query reports the change
  // and remembers the new word, so the second returns S_FALSE.
  drv.SetPropertyValue(PROPSETID_ZQ_HDCAPTURE, 3, HdStatus(0x22, false, 0, 0, 0));
  EXPECT_EQ(S_OK, ZQPHD_IsSignalChanged(h_));
  EXPECT_EQ(S_FALSE, ZQPHD_IsSignalChanged(h_));
  // Starting from 5 shows that the outputs are really set to 0 when there is no signal, not just
  // left alone.
  int w = 5, hh = 5, dur = 5;
  EXPECT_EQ(S_FALSE, ZQPHD_GetSignalFormat(h_, &w, &hh, &dur));
  EXPECT_EQ(0, w + hh + dur);
  int lo = 9, hi = 9, df = 9;
  // Without a signal this succeeds with an all-zero range, whereas GetSignalFormat above answers
  // S_FALSE.
  EXPECT_EQ(S_OK, ZQPHD_GetSamplingCountRange(h_, &lo, &hi, &df));
  EXPECT_EQ(0, lo + hi + df);
  // A signal reported present with no lines gives no range, not a division by 0.
  drv.SetPropertyValue(PROPSETID_ZQ_HDCAPTURE, 3, HdStatus(0x22, true, 0, 60, 0));
  EXPECT_EQ(E_UNEXPECTED, ZQPHD_GetSamplingCountRange(h_, &lo, &hi, &df));
  // A failed status read leaves the cache alone.
  drv.properties[{PROPSETID_ZQ_HDCAPTURE, 3}].failGet = E_FAIL;
  EXPECT_EQ(E_FAIL, ZQPHD_IsSignalChanged(h_));
}

TEST_F(HdFamily, DeviceLengthsAreCheckedBeforeUse) {
  auto& drv = *dev_->driver;
  HDMIEdidBlock blk{};
  BYTE out[256];
  int size = sizeof(out);
  // The length is signed and comes from the driver: -1 lies below the valid range 0..256, 257 just
  // above it, and 0x7FFFFFFF could overflow a sum. Used unchecked as a copy size, each would run
  // past the block.
  for (int32_t bad : {-1, 257, 0x7FFFFFFF}) {
    blk.length = bad;
    drv.SetPropertyValue(PROPSETID_ZQ_HDMI, 8, blk);
    EXPECT_EQ(E_UNEXPECTED, ZQPHD_GetEDID(h_, out, &size)) << bad;
  }
  // 256 is the largest valid length, so the length check passes and the marked output buffer is
  // what makes the call fail.
  blk.length = 256;
  drv.SetPropertyValue(PROPSETID_ZQ_HDMI, 8, blk);
  zqsim::MarkBadPointer(out, sizeof(out));
  EXPECT_EQ(E_POINTER, ZQPHD_GetEDID(h_, out, &size));
  // An empty timing list gives no range.
  HDCaptureTimingList list{};
  drv.SetPropertyValue(PROPSETID_ZQ_HDCAPTURE, 4, list);
  int a, b, c;
  EXPECT_EQ(E_UNEXPECTED, ZQPHD_GetSamplingCountRange(h_, &a, &b, &c));
}

TEST_F(HdFamily, SupportBitsDecideWhatIsSent) {
  auto& drv = *dev_->driver;
  // The property now supports setting but not getting. The getter must find this out from the
  // support bits and return E_NOTIMPL without sending the get request.
  drv.properties[{PROPSETID_ZQ_HDCAPTURE, 9}].support = KSPROPERTY_SUPPORT_SET;
  int t = 0;
  EXPECT_EQ(E_NOTIMPL, ZQPHD_GetScaleType(h_, &t));
  EXPECT_EQ(0, drv.CountRequests(KsRequest::Get, PROPSETID_ZQ_HDCAPTURE, 9));
  // The reverse case: a property that can be read but not set.
  drv.properties[{PROPSETID_ZQ_HDCAPTURE, 13}].support = KSPROPERTY_SUPPORT_GET;
  EXPECT_EQ(E_NOTIMPL, ZQPHD_SetAutoDetectInputType(h_, 1));
  EXPECT_EQ(0, drv.CountRequests(KsRequest::Set, PROPSETID_ZQ_HDCAPTURE, 13));
}

TEST_F(HdFamily, EventNotificationIsEnabledWithTheCallersEvent) {
  // Manual reset and initially unset, so only a signal from the driver can satisfy the wait below.
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(S_OK, ZQPHD_EnableEventNotify(h_, 3, ev));
  auto reqs = dev_->driver->Requests();
  // Exactly one request, counted from the clear in SetUp.
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(KsRequest::Event, reqs[0].kind);
  EXPECT_TRUE(reqs[0].set == EVENTSETID_ZQ_DEVICE);
  EXPECT_EQ(3u, reqs[0].id);
  // The size of a KS identifier: a 16-byte set GUID, a 4-byte id and 4 bytes of flags.
  EXPECT_EQ(24u, reqs[0].identifierBytes);
  EXPECT_EQ((ULONG)sizeof(KSEVENTDATA), reqs[0].dataBytes);
  EXPECT_EQ(1, dev_->driver->SignalEvent(3));
  // With a timeout of 0 the wait only polls, so the caller's own event must already be set when
  // SignalEvent returns.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 0));
  CloseHandle(ev);
}

}  // namespace
