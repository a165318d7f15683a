// Device paths to instance ids, and the HID companion search.

#include "DevicePath.h"
#include "property_fixture.h"

namespace {

// Checks how a device path is reduced to a comparable instance id and how that id leads to a
// matching HID device. Parse yields the bus (1 for PCI, 2 for USB, 0 for a path it does not
// accept), the vendor and product ids, and for USB a lower-case instance id with its interface
// digits zeroed. The companion tests register simulated HID devices with a parent id and search
// them for the one that belongs to a video path.
TEST(DevicePath, ParsesUsbAndPciPaths) {
  DeviceInstanceId id;
  id.Parse(u"\\\\?\\USB#VID_1CD7&PID_0014&MI_01#7&1A2B3C&0&0001#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  EXPECT_EQ(2u, id.bus);
  EXPECT_EQ(0x1CD7, id.vendorId);
  EXPECT_EQ(0x14, id.productId);
  EXPECT_EQ(1, id.interfaceNumber);
  // Both the interface number and the final 0001 become zeros, and the class GUID is dropped.
  // Different interfaces of one physical device thus get the same id; the real number survives in
  // interfaceNumber.
  EXPECT_EQ(std::u16string(u"usb\\vid_1cd7&pid_0014&mi_00\\7&1a2b3c&0&0000"), std::u16string(id.instanceId));
  DeviceInstanceId lower;
  lower.Parse(u"\\\\?\\usb#vid_1cd7&pid_0014&mi_01#7&1a2b3c&0&0001#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  EXPECT_EQ(std::u16string(id.instanceId), std::u16string(lower.instanceId));
  id.Parse(kPciVideoPath);
  EXPECT_EQ(1u, id.bus);
  EXPECT_EQ(0x1CD7, id.vendorId);
  EXPECT_EQ(0x10, id.productId);
  // The same object is parsed again on purpose: an unknown bus must clear what the PCI path before
  // it left behind.
  id.Parse(u"\\\\?\\root#media#0000#{65e8773d}");
  EXPECT_EQ(0u, id.bus);
  EXPECT_EQ(0u, zq_wcslen(id.instanceId));
  // The instance part alone is 300 characters. Such a path is refused as a whole rather than cut,
  // since a shortened id could match the wrong device.
  std::u16string huge = u"\\\\?\\usb#vid_1234&pid_0005#" + std::u16string(300, u'1') + u"#{x}";
  id.Parse(huge.c_str());
  EXPECT_EQ(0u, id.bus);
}

TEST(DevicePath, KeysAndMatching) {
  EXPECT_EQ(nullptr, FindIdKey(u"usb\\rapid_12", u"pid"));  // inside a longer word
  EXPECT_EQ(0x12u, HexAfterKey(u"pid_12", u"pid"));        // at the very start
  // The key inside "xpid" is passed over, and the search goes on to the one after the ampersand
  // instead of giving up.
  EXPECT_EQ(0x12u, HexAfterKey(u"usb\\xpid_99&pid_12", u"pid"));
  EXPECT_EQ(0xABu, ParseHexDigits(u"ab&"));
  // Letter case and the interface digits may differ: MI_04 with 0004 matches mi_00 with 0000.
  EXPECT_TRUE(InstanceIdsMatch(u"USB\\VID_1234&PID_0005&MI_04\\7&1A2B3C&0&0004",
                               u"usb\\vid_1234&pid_0005&mi_00\\7&1a2b3c&0&0000"));
  // One more digit at the end makes it a different id, although the added text is only a zero.
  EXPECT_FALSE(InstanceIdsMatch(u"USB\\VID_1234&PID_0005&MI_04\\7&1A2B3C&0&00004",
                                u"usb\\vid_1234&pid_0005&mi_00\\7&1a2b3c&0&0000"));
  EXPECT_FALSE(InstanceIdsMatch(u"USB\\VID_1234&PID_0006&MI_04\\7&1A2B3C&0&0004",
                                u"usb\\vid_1234&pid_0005&mi_00\\7&1a2b3c&0&0000"));
}

class Companion : public PropertyTest {};

TEST_F(Companion, FirstMatchingInterfaceEndsTheSearch) {
  zqsim::HidDevice other;
  other.parentId = u"USB\\VID_9999&PID_0001&MI_02\\5&AA&0&0002";
  other.interfacePath = u"\\\\?\\hid#other";
  zqsim::AddHidDevice(other);
  zqsim::HidDevice broken;
  broken.parentId = kUsbHidParent;
  broken.interfacePath = u"\\\\?\\hid#broken";
  broken.failParent = true;  // skipped
  zqsim::AddHidDevice(broken);
  // Has the right parent but cannot be opened. It is registered before the good device, so
  // reaching that one would mean that the search went on.
  zqsim::HidDevice failing;
  failing.parentId = kUsbHidParent;
  failing.interfacePath = u"\\\\?\\hid#failing";
  failing.failOpen = true;
  zqsim::AddHidDevice(failing);
  zqsim::HidDevice good;
  good.parentId = kUsbHidParent;
  good.interfacePath = u"\\\\?\\hid#good";
  zqsim::AddHidDevice(good);
  // The failing open of the first match ends the search.
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindHidCompanionDevice(kUsbVideoPath));
  // The result reads the other way round from the name: 1 means that no companion could be opened,
  // 0 that there is one.
  EXPECT_EQ(1, HasHidCompanionDevice(kUsbVideoPath));
  zqsim::RemoveAllHidDevices();
  // The unrelated device comes first again, so the search has to pass over it to reach the match.
  zqsim::AddHidDevice(other);
  zqsim::AddHidDevice(good);
  HANDLE h = FindHidCompanionDevice(kUsbVideoPath);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The open handle belongs to the caller, who has to close it.
  EXPECT_EQ(1, zqsim::HidOpenHandles());
  CloseIfValid(h);
  EXPECT_EQ(0, zqsim::HidOpenHandles());
  EXPECT_EQ(0, HasHidCompanionDevice(kUsbVideoPath));
  // The yes-or-no query opens the device too, but must close it again by itself.
  EXPECT_EQ(0, zqsim::HidOpenHandles());
  // The matching device is still registered; without the HID class the search cannot get to it.
  zqsim::SetHidClassAvailable(false);
  EXPECT_EQ(1, HasHidCompanionDevice(kUsbVideoPath));
}

}  // namespace
