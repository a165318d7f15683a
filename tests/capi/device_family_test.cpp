// The device family of every listed device comes from the device property
// library, and a capture hands out a property handle of that family.

#include "../property/property_fixture.h"
#include "capi_fixture.h"

namespace {

using capitest::CApiTest;

// Runs one test body over four cases, three with a capture driver and one without. The case's make
// function prepares the simulated driver, then the device is listed, opened and asked for a
// property handle, and the list record and the handle have to name the same family. The driver is
// attached before the initialisation, and TearDown detaches it again.
struct FamilyCase {
  const char* name;
  void (*make)(zqsim::CaptureDriver&);
  int expected;
};

// Makes the fixture's makers public so that the table below can take their addresses. A plain
// function pointer holds them, so they have to stay static.
class FamilyProbe : public PropertyTest {
 public:
  using PropertyTest::MakeCard;
  using PropertyTest::MakeCvbs;
  using PropertyTest::MakeHd;
};

class DeviceFamily : public CApiTest, public ::testing::WithParamInterface<FamilyCase> {
 protected:
  void TearDown() override {
    zqsim::DetachAllCaptureDrivers();
    CApiTest::TearDown();
  }
};

TEST_P(DeviceFamily, ListAndCaptureReportTheFamilyOfTheDriver) {
  const FamilyCase& c = GetParam();
  const std::u16string path = kPciVideoPath;
  zqsim::AddVideoDevice(zqsim::StandardVideoDevice(u"Family", path));
  // The NoDriver case has a null make: no driver is attached, and the test then expects family
  // NONE and a null property handle.
  if (c.make) c.make(*zqsim::AttachCaptureDriver(path));

  ASSERT_EQ(1, ZQS_InitializeCore());
  ASSERT_EQ(1, ZQS_GetVideoCaptureCount());
  VIDEO_CAPTURE_INFO info;
  ASSERT_EQ(1, ZQS_GetVideoCaptureInfo(0, &info));
  EXPECT_EQ(c.expected, info.deviceType);

  void* capture = ZQS_OpenVideoCapture(info.path);
  ASSERT_NE(nullptr, capture);
  void* property = ZQS_OpenVideoCapturePropertyHandle(capture);
  if (c.expected == ZQP_DEVICE_TYPE_NONE) {
    EXPECT_EQ(nullptr, property);
  } else {
    ASSERT_NE(nullptr, property);
    EXPECT_EQ(c.expected, ZQP_GetDeviceType(property));
    ZQP_ClosePropertyHandle(property);
  }
  ZQS_CloseVideoCapture(capture);
  ZQS_Uninitialize();
}

INSTANTIATE_TEST_SUITE_P(
    Families, DeviceFamily,
    ::testing::Values(FamilyCase{"Cvbs", &FamilyProbe::MakeCvbs, ZQP_DEVICE_TYPE_CVBS},
                      FamilyCase{"Hd", &FamilyProbe::MakeHd, ZQP_DEVICE_TYPE_HD},
                      FamilyCase{"Card", &FamilyProbe::MakeCard, ZQP_DEVICE_TYPE_TORVEX},
                      FamilyCase{"NoDriver", nullptr, ZQP_DEVICE_TYPE_NONE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
