// The family probe, the results for NULL and wrong-family handles, and the
// functions every family answers.

#include <functional>

#include "property_fixture.h"
#include "zqsim/threads.h"

namespace {

using zqsim::CaptureDriver;

// One probe scenario: the four family flags can be combined, and a row that sets several shows
// which family wins. The expected field is compared with ZQP_GetDeviceType, and any negative value
// means that opening must give NULL.
struct ProbeCase {
  const char* name;
  bool cvbs, hd, card, hid;
  bool propertySet;  // the filter offers IKsPropertySet
  int expected;      // -1: no handle
};

class ProbeTest : public PropertyTest, public ::testing::WithParamInterface<ProbeCase> {};

// Builds one driver from the row's flags, opens it, and checks the type and the HID handle count.
// All setup has to come before Open, because the family is chosen while the handle is being
// opened.
TEST_P(ProbeTest, PicksTheFamilyInProbeOrder) {
  const ProbeCase& c = GetParam();
  auto& d = AddDevice(kUsbVideoPath);
  if (c.cvbs) MakeCvbs(*d.driver);
  // MakeHd runs after MakeCvbs and replaces the device info, so in the CvbsAndHd row the record
  // holds chip code 0x10 and CVBS is still the expected family.
  if (c.hd) MakeHd(*d.driver);
  if (c.card) MakeCard(*d.driver);
  // The companion's parent id shares the instance part 7&1A2B3C with kUsbVideoPath, which is why
  // this test uses the USB path for every row.
  if (c.hid) AddHidCompanion();
  d.driver->offerPropertySet = c.propertySet;
  void* h = Open(d);
  if (c.expected < 0) {
    EXPECT_EQ(nullptr, h);
  } else {
    // ASSERT stops the row here, so the type is not asked of a NULL handle, which would only add a
    // second, misleading failure.
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(c.expected, ZQP_GetDeviceType(h));
  }
  // The probe keeps no HID handle open of its own.
  EXPECT_EQ(c.expected == ZQP_DEVICE_TYPE_HID ? 1 : 0, zqsim::HidOpenHandles());
}

// Rows with several flags fix the order. CvbsAndHd expects CVBS, HdAndCard (with HID also set)
// expects HD, and Card (with HID also set) expects TORVEX, so the order is CVBS, HD, card, HID.
// The last row shows that a HID companion does not help when the filter offers no property set.
// The row name becomes part of the test name, so it must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Families, ProbeTest,
    ::testing::Values(ProbeCase{"Cvbs", true, false, false, false, true, ZQP_DEVICE_TYPE_CVBS},
                      ProbeCase{"CvbsAndHd", true, true, false, false, true, ZQP_DEVICE_TYPE_CVBS},
                      ProbeCase{"Hd", false, true, false, false, true, ZQP_DEVICE_TYPE_HD},
                      ProbeCase{"HdAndCard", false, true, true, true, true, ZQP_DEVICE_TYPE_HD},
                      ProbeCase{"Card", false, false, true, true, true, ZQP_DEVICE_TYPE_TORVEX},
                      ProbeCase{"HidCompanion", false, false, false, true, true, ZQP_DEVICE_TYPE_HID},
                      ProbeCase{"Nothing", false, false, false, false, true, -1},
                      ProbeCase{"NoPropertySetEvenWithHid", false, false, false, true, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a driver d.driver stays null, so no Make function may be called on this device. The
// second check passes a valid path with a NULL filter, which must also give no handle.
TEST_F(PropertyTest, DeviceWithoutDriverGivesNoHandle) {
  auto& d = AddDevice(kPciVideoPath, false);
  EXPECT_EQ(nullptr, Open(d));
  EXPECT_EQ(nullptr, ZQP_OpenPropertyHandle(nullptr, kPciVideoPath));
}

// Compares reference counts while the handle is open and after it is closed, so a reference leaked
// by the probe or by the close shows up as a wrong number.
TEST_F(PropertyTest, HandleHoldsTheFilterFacesUntilClosed) {
  auto& d = AddDevice(kPciVideoPath);
  MakeHd(*d.driver);
  // Taken after the device is set up, so that only handles opened and closed by the library count
  // in the comparison at the end.
  long handles = ZqSimOpenHandleCount();
  // Calls the library directly instead of Open, because Open would put the handle in handles_ and
  // TearDown would close it a second time.
  void* h = ZQP_OpenPropertyHandle(d.filter, d.path.c_str());
  ASSERT_NE(nullptr, h);
  // One face serves the property set and its control interface; the
  // probe's references are gone.
  EXPECT_EQ(1, d.driver->LiveFaces());
  // Release returns the remaining count, so an AddRef and Release pair reads the count without
  // changing it.
  d.filter->AddRef();
  ULONG withHandle = d.filter->Release();
  ZQP_ClosePropertyHandle(h);
  EXPECT_EQ(0, d.driver->LiveFaces());
  d.filter->AddRef();
  EXPECT_EQ(withHandle - 2, d.filter->Release());  // the face and the proc amp
  EXPECT_EQ(handles, ZqSimOpenHandleCount());
}

// With a NULL handle these functions return S_OK and leave their outputs alone, unlike the family
// functions, which return E_INVALIDARG. A caller therefore can't take S_OK as proof that an output
// was filled.
TEST_F(PropertyTest, NullHandleAnswersOfTheCommonFunctions) {
  EXPECT_EQ(ZQP_DEVICE_TYPE_NONE, ZQP_GetDeviceType(nullptr));
  EXPECT_EQ(S_OK, ZQP_IsSignalPresent(nullptr));
  // The same variable is passed for all three outputs, so a write through any of the pointers
  // would normally change the 7 checked below.
  int w = 7;
  EXPECT_EQ(S_OK, ZQP_GetSignalFormat(nullptr, &w, &w, &w));
  EXPECT_EQ(7, w);
  EXPECT_EQ(S_OK, ZQP_GetHardwareInfo(nullptr, nullptr));
  EXPECT_EQ(S_OK, ZQP_GetFirmwareVerInfo(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(S_OK, ZQP_FinishFirmwareOperations(nullptr, 0));
  ZQP_ClosePropertyHandle(nullptr);
}

// Every function of a family with a NULL handle and with the handles of the
// other families.
struct FamilyCall {
  // Used in failure messages, and also compared as text to pick out the three setters that a HID
  // handle ignores; renaming an entry can change what is expected of it.
  const char* name;
  int family;  // the family it serves; 0 = every family
  // The call with every argument but the handle already bound, so one loop can run functions with
  // different signatures.
  std::function<HRESULT(void*)> call;
};

// Lists the functions in three blocks by prefix: 14 ZQPCVBS, 39 ZQPHD and 10 ZQPHID. The arguments
// only need to be acceptable, since the caller looks at the HRESULT and not at the values
// returned.
std::vector<FamilyCall> FamilyCalls() {
  // The variables are static so that the lambdas can use them without a capture and so that they
  // outlive this function, which returns before any call is made. The calls share them, so their
  // contents carry over from one call to the next.
  static int i1, i2, i3, i4, i5, i6;
  // Serves as output buffer and as input. Its 1024 bytes leave room for the largest property block
  // the HD fixture sets, the 647 bytes of repeater data.
  static BYTE b1, b2, b3, buf[1024];
  static LONG l1, l2, l3;
  static ZQP_HDMI_INFOFRAME frame;
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const int C = ZQP_DEVICE_TYPE_CVBS, H = ZQP_DEVICE_TYPE_HD, U = ZQP_DEVICE_TYPE_HID;
  // The family is not always the one in the name: the ZQPHD functions for signal presence,
  // progressive, change and format carry 0, so they are expected to accept CVBS and HID handles
  // too.
  return {
      {"ZQPCVBS_IsSignalPresent", C, [](void* h) { return ZQPCVBS_IsSignalPresent(h); }},
      {"ZQPCVBS_IsSignalChanged", C, [](void* h) { return ZQPCVBS_IsSignalChanged(h); }},
      {"ZQPCVBS_GetSignalFormat", C, [](void* h) { return ZQPCVBS_GetSignalFormat(h, &i1, &i2, &i3); }},
      {"ZQPCVBS_IsSquarePixelMode", C, [](void* h) { return ZQPCVBS_IsSquarePixelMode(h); }},
      {"ZQPCVBS_SetSquarePixelMode", C, [](void* h) { return ZQPCVBS_SetSquarePixelMode(h, 1); }},
      {"ZQPCVBS_GetClip", C, [](void* h) { return ZQPCVBS_GetClip(h, &i1, &i2, &i3, &i4); }},
      {"ZQPCVBS_SetClip", C, [](void* h) { return ZQPCVBS_SetClip(h, 0, 0, 640, 480); }},
      {"ZQPCVBS_GetScaleType", C, [](void* h) { return ZQPCVBS_GetScaleType(h, &i1); }},
      {"ZQPCVBS_SetScaleType", C, [](void* h) { return ZQPCVBS_SetScaleType(h, 1); }},
      {"ZQPCVBS_GetDeinterlaceType", C, [](void* h) { return ZQPCVBS_GetDeinterlaceType(h, &i1); }},
      {"ZQPCVBS_SetDeinterlaceType", C, [](void* h) { return ZQPCVBS_SetDeinterlaceType(h, 1); }},
      {"ZQPCVBS_GetVideoProcParamRange", C,
       [](void* h) { return ZQPCVBS_GetVideoProcParamRange(h, 0, &l1, &l2, &l3); }},
      {"ZQPCVBS_GetVideoProcParam", C, [](void* h) { return ZQPCVBS_GetVideoProcParam(h, 0, &l1); }},
      {"ZQPCVBS_SetVideoProcParam", C, [](void* h) { return ZQPCVBS_SetVideoProcParam(h, 0, 1); }},
      {"ZQPHD_IsAutoDetectInputType", H, [](void* h) { return ZQPHD_IsAutoDetectInputType(h); }},
      {"ZQPHD_SetAutoDetectInputType", H, [](void* h) { return ZQPHD_SetAutoDetectInputType(h, 1); }},
      {"ZQPHD_GetSupportedInputTypes", H, [](void* h) { return ZQPHD_GetSupportedInputTypes(h, &i1); }},
      {"ZQPHD_GetInputType", H, [](void* h) { return ZQPHD_GetInputType(h, &i1); }},
      {"ZQPHD_SetInputType", H, [](void* h) { return ZQPHD_SetInputType(h, 1); }},
      {"ZQPHD_IsSignalPresent", 0, [](void* h) { return ZQPHD_IsSignalPresent(h); }},
      {"ZQPHD_IsSignalProgressive", 0, [](void* h) { return ZQPHD_IsSignalProgressive(h); }},
      {"ZQPHD_IsSignalChanged", 0, [](void* h) { return ZQPHD_IsSignalChanged(h); }},
      {"ZQPHD_GetSignalFormat", 0, [](void* h) { return ZQPHD_GetSignalFormat(h, &i1, &i2, &i3); }},
      {"ZQPHD_GetDefClip", H, [](void* h) { return ZQPHD_GetDefClip(h, &i1, &i2, &i3, &i4); }},
      {"ZQPHD_GetClip", H, [](void* h) { return ZQPHD_GetClip(h, &i1, &i2, &i3, &i4); }},
      {"ZQPHD_SetClip", H, [](void* h) { return ZQPHD_SetClip(h, 0, 0, 640, 480); }},
      {"ZQPHD_GetSamplingPhaseRange", H, [](void* h) { return ZQPHD_GetSamplingPhaseRange(h, &b1, &b2, &b3); }},
      {"ZQPHD_GetSamplingPhase", H, [](void* h) { return ZQPHD_GetSamplingPhase(h, &b1); }},
      {"ZQPHD_SetSamplingPhase", H, [](void* h) { return ZQPHD_SetSamplingPhase(h, 0, 3); }},
      {"ZQPHD_GetSamplingCountRange", H, [](void* h) { return ZQPHD_GetSamplingCountRange(h, &i1, &i2, &i3); }},
      {"ZQPHD_GetSamplingCount", H, [](void* h) { return ZQPHD_GetSamplingCount(h, &i1); }},
      {"ZQPHD_SetSamplingCount", H, [](void* h) { return ZQPHD_SetSamplingCount(h, 2000); }},
      {"ZQPHD_GetScaleType", H, [](void* h) { return ZQPHD_GetScaleType(h, &i1); }},
      {"ZQPHD_SetScaleType", H, [](void* h) { return ZQPHD_SetScaleType(h, 1); }},
      {"ZQPHD_GetDeinterlaceType", H, [](void* h) { return ZQPHD_GetDeinterlaceType(h, &i1); }},
      {"ZQPHD_SetDeinterlaceType", H, [](void* h) { return ZQPHD_SetDeinterlaceType(h, 1); }},
      {"ZQPHD_GetFlipMode", H, [](void* h) { return ZQPHD_GetFlipMode(h, &i1, &i2); }},
      {"ZQPHD_SetFlipMode", H, [](void* h) { return ZQPHD_SetFlipMode(h, 1, 0); }},
      {"ZQPHD_GetVideoProcParamRange", H, [](void* h) { return ZQPHD_GetVideoProcParamRange(h, 0, &l1, &l2, &l3); }},
      {"ZQPHD_GetVideoProcParam", H, [](void* h) { return ZQPHD_GetVideoProcParam(h, 0, &l1); }},
      {"ZQPHD_SetVideoProcParam", H, [](void* h) { return ZQPHD_SetVideoProcParam(h, 0, 1); }},
      {"ZQPHD_GetRGBComponentProcParam", H,
       [](void* h) { return ZQPHD_GetRGBComponentProcParam(h, &i1, &i2, &i3, &i4, &i5, &i6); }},
      {"ZQPHD_SetRGBComponentProcParam", H,
       [](void* h) { return ZQPHD_SetRGBComponentProcParam(h, 0, 0, 0, 0, 0, 0); }},
      {"ZQPHD_IsHDMIPropertySupported", H, [](void* h) { return ZQPHD_IsHDMIPropertySupported(h); }},
      {"ZQPHD_GetHDMIInfoFrame", H, [](void* h) { return ZQPHD_GetHDMIInfoFrame(h, 1, &frame); }},
      {"ZQPHD_GetAKSV", H, [](void* h) { return ZQPHD_GetAKSV(h, buf); }},
      {"ZQPHD_SetRepeaterMode", H, [](void* h) { return ZQPHD_SetRepeaterMode(h, buf); }},
      {"ZQPHD_SetEDID", H, [](void* h) { return ZQPHD_SetEDID(h, buf, 16); }},
      {"ZQPHD_GetEDID", H, [](void* h) { return ZQPHD_GetEDID(h, nullptr, &i1); }},
      {"ZQPHD_EnableEventNotify", H, [](void* h) { return ZQPHD_EnableEventNotify(h, 1, event); }},
      {"ZQPHD_GetHDCPStatus", H, [](void* h) { return ZQPHD_GetHDCPStatus(h, &i1); }},
      {"ZQPHD_SetHDCPContent", H, [](void* h) { return ZQPHD_SetHDCPContent(h, 1); }},
      {"ZQPHD_GetHDCPContent", H, [](void* h) { return ZQPHD_GetHDCPContent(h, &i1); }},
      {"ZQPHID_IsSignalPresent", U, [](void* h) { return ZQPHID_IsSignalPresent(h); }},
      {"ZQPHID_IsSignalChanged", U, [](void* h) { return ZQPHID_IsSignalChanged(h); }},
      {"ZQPHID_IsSignalProgressive", U, [](void* h) { return ZQPHID_IsSignalProgressive(h); }},
      {"ZQPHID_GetSignalFormat", U, [](void* h) { return ZQPHID_GetSignalFormat(h, &i1, &i2, &i3); }},
      {"ZQPHID_GetVideoProcParamRange", U,
       [](void* h) { return ZQPHID_GetVideoProcParamRange(h, 0, &l1, &l2, &l3); }},
      {"ZQPHID_GetVideoProcParam", U, [](void* h) { return ZQPHID_GetVideoProcParam(h, 0, &l1); }},
      {"ZQPHID_SetVideoProcParam", U, [](void* h) { return ZQPHID_SetVideoProcParam(h, 0, 1); }},
      {"ZQPHID_GetVideoOutputFOURCC", U, [](void* h) { return ZQPHID_GetVideoOutputFOURCC(h, buf); }},
      {"ZQPHID_GetVideoOutputFrameInterval", U,
       [](void* h) { return ZQPHID_GetVideoOutputFrameInterval(h, buf); }},
      {"ZQPHID_GetVideoOutputFrameSize", U, [](void* h) { return ZQPHID_GetVideoOutputFrameSize(h, buf); }},
  };
}

// Runs each listed function with NULL and with one handle per device type, and derives the
// expected result from the family in the table, with one exception for HID.
TEST_F(PropertyTest, FamilyFunctionsRefuseNullAndOtherFamilies) {
  auto calls = FamilyCalls();
  // Guards against a row that is dropped or added unnoticed; a new function means changing the
  // number for its block here.
  ASSERT_EQ(14u + 39u + 10u, calls.size());
  // The position in the array is the device type: 1 CVBS, 2 HD, 3 HID, 4 card. The loops below use
  // the index as the type, so the next line checks this before anything relies on it.
  void* handles[5] = {nullptr, OpenCvbs(), OpenHd(), OpenHid(), OpenCard()};
  for (int t = 1; t <= 4; ++t) ASSERT_EQ(t, ZQP_GetDeviceType(handles[t]));
  for (auto& c : calls) {
    EXPECT_EQ(E_INVALIDARG, c.call(nullptr)) << c.name << " with NULL";
    for (int t = 1; t <= 4; ++t) {
      // A card answers the HD functions, so type 4 is treated as HD: ZQPHD_GetClip must accept it
      // and ZQPCVBS_GetClip must refuse it.
      int family = t == ZQP_DEVICE_TYPE_TORVEX ? ZQP_DEVICE_TYPE_HD : t;
      std::string n = c.name;
      // These three HD setters are the exception to the refusal: on a HID handle they report S_OK
      // but do nothing. The std::string makes the comparison go by text, not by pointer.
      bool hidIgnored = t == ZQP_DEVICE_TYPE_HID && (n == "ZQPHD_SetScaleType" || n == "ZQPHD_SetDeinterlaceType" ||
                                                     n == "ZQPHD_SetFlipMode");
      // Cleared on every device before each call, so that the check for no requests below sees
      // only what this call sent, whichever driver it went to.
      for (auto& dev : devices_) dev->driver->ClearRequests();
      HRESULT hr = c.call(handles[t]);
      if (hidIgnored) {
        EXPECT_EQ(S_OK, hr) << c.name << " on a HID handle";
        for (auto& dev : devices_) EXPECT_TRUE(dev->driver->Requests().empty()) << c.name;
      } else if (c.family != 0 && c.family != family) {
        EXPECT_EQ(E_INVALIDARG, hr) << c.name << " on family " << t;
      } else {
        // Only a refusal is ruled out. The bound arguments and the simulated state need not make
        // every call succeed, so other error codes pass. Rows with family 0 come here for all four
        // handles.
        EXPECT_NE(E_INVALIDARG, hr) << c.name << " on family " << t;
      }
    }
  }
}

// The feature memory holds 11 two-byte ids from offset 18 and 11 eight-byte values from offset 40,
// matched by index. The ids end at 18 + 22 = 40 and the values at 40 + 88 = 128, which is the
// whole block.
TEST_F(PropertyTest, FeatureDataTakesTheFirstEntryOfAnId) {
  auto& d = AddDevice(kPciVideoPath);
  MakeHd(*d.driver);
  std::vector<BYTE> mem(128, 0);
  // Id 7 stands at index 1 and again at index 3, so the value returned tells which entry the
  // search took.
  WORD ids[11] = {0xFFFF, 7, 3, 7, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  memcpy(&mem[18], ids, sizeof(ids));
  for (int i = 0; i < 11; ++i) {
    // Repeats the index in every hex digit: index 1 gives 0x1111111111111111 and index 3 gives
    // 0x3333333333333333. The highest index, 10, gives all A digits, so nothing overflows.
    ULONGLONG v = 0x1111111111111111ull * (ULONGLONG)i;
    memcpy(&mem[40 + 8 * i], &v, 8);
  }
  d.driver->deviceMemory = mem;
  void* h = Open(d);
  BYTE value[8];
  ULONGLONG got = 0;
  ASSERT_EQ(S_OK, ZQP_GetFeatureData(h, 7, value));
  memcpy(&got, value, 8);
  EXPECT_EQ(0x1111111111111111ull, got);  // index 1, not 3
  // 0xFFFF marks an unused slot. It is present in the table at index 0, yet asking for it must
  // fail like the absent id 9 below.
  EXPECT_EQ(E_FAIL, ZQP_GetFeatureData(h, 0xFFFF, value));
  EXPECT_EQ(E_FAIL, ZQP_GetFeatureData(h, 9, value));
  EXPECT_EQ(E_FAIL, ZQP_GetFeatureData(OpenCard(), 7, value));  // cards have no feature memory
}

// The expected values come from MakeHd and MakeDeviceInfo, so changing the fixture's record means
// changing them here. The instance is 7 because only the low byte of the stored 0x107 is returned.
TEST_F(PropertyTest, FirmwareVersionAndSerialFromTheDeviceInfo) {
  auto& d = AddDevice(kPciVideoPath);
  MakeHd(*d.driver);
  void* h = Open(d);
  BYTE hw = 0, instance = 0;
  DWORD fw = 0, info = 0;
  ASSERT_EQ(S_OK, ZQP_GetFirmwareVerInfoEx(h, &hw, &fw, &info, &instance));
  EXPECT_EQ(3, hw);
  EXPECT_EQ(0x01020304u, fw);
  EXPECT_EQ(0xA5A5u, info);
  EXPECT_EQ(7, instance);
  // Resets the log so that the count below covers only the plain version call, which must not ask
  // the device for its instance id.
  d.driver->ClearRequests();
  ASSERT_EQ(S_OK, ZQP_GetFirmwareVerInfo(h, &hw, &fw, nullptr));
  EXPECT_EQ(0, d.driver->CountRequests(zqsim::KsRequest::Method, METHODSETID_ZQ_DEVICE, ZQ_METHOD_INSTANCE_ID));
  // The serial field is full: 24 characters and a terminator come back.
  char serial[64];
  // Filled with a non-zero character so that the string can only end where the library writes a
  // terminator.
  memset(serial, 'X', sizeof(serial));
  ASSERT_EQ(S_OK, ZQP_GetSerialNo(h, serial));
  // The device's 25-byte serial ends in 1; that last character is given up for the terminator, so
  // only zeros follow the prefix here.
  EXPECT_STREQ("SN-000000000000000000000", serial);
  // The method records the library sends.
  auto reqs = d.driver->Requests();
  ASSERT_FALSE(reqs.empty());
  // A KSMETHOD identifier is a 16-byte set GUID, a 4-byte id and 4 bytes of flags, 24 in all.
  EXPECT_EQ(24u, reqs.back().identifierBytes);
  EXPECT_EQ((ULONG)KSMETHOD_TYPE_SEND, reqs.back().flags);
  EXPECT_EQ(52u, reqs.back().dataBytes);
}

// The device sends both texts without any terminator. The library must end each within its own
// field, at the cost of the last character, and leave the other fields as they were.
TEST_F(PropertyTest, HardwareInfoTextsAreTerminatedWithinTheirFields) {
  auto& d = AddDevice(kPciVideoPath);
  MakeHd(*d.driver);
  ZQP_HARDWARE_INFO info;
  for (auto& c : info.text) c = u'A';
  for (auto& c : info.text2) c = u'B';
  info.value = 0x12345678;
  info.word1 = 1;
  info.word2 = 2;
  d.driver->hardwareInfo.assign((BYTE*)&info, (BYTE*)&info + sizeof(info));
  void* h = Open(d);
  ZQP_HARDWARE_INFO out{};
  ASSERT_EQ(S_OK, ZQP_GetHardwareInfo(h, &out));
  EXPECT_EQ(255u, zq_wcslen(out.text));
  EXPECT_EQ(31u, zq_wcslen(out.text2));
  EXPECT_EQ(0x12345678u, out.value);
  EXPECT_EQ(2, out.word2);
}

// A handle still opens when the filter offers the property set but no control interface. Calls
// that depend on that interface then fail with E_POINTER, not at open time.
TEST_F(PropertyTest, NoControlInterfaceMakesMethodsFail) {
  auto& d = AddDevice(kPciVideoPath);
  MakeHd(*d.driver);
  d.driver->offerControl = false;
  void* h = Open(d);
  ASSERT_NE(nullptr, h);
  BYTE hw;
  DWORD fw;
  EXPECT_EQ(E_POINTER, ZQP_GetFirmwareVerInfo(h, &hw, &fw, nullptr));
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(E_POINTER, ZQPHD_EnableEventNotify(h, 1, ev));
  CloseHandle(ev);
}

}  // namespace
