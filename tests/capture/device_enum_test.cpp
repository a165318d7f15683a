// Listing the video input devices, all of them or the maker's own only.
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "capture/DShowCaptureEnum.h"
#include "capture_fixture.h"

using captest::CaptureTest;

namespace {

// Building a string from a null pointer is undefined, so null becomes a visible marker that also
// reads well in a failure message.
std::u16string U(const WCHAR* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

class DeviceEnum : public CaptureTest {
 protected:
  // Returns the device id, which a test needs to ask for the display name it expects.
  int Add(const char16_t* name, const std::u16string& path) {
    return AddDevice(zqsim::StandardVideoDevice(name, path));
  }
};

TEST_F(DeviceEnum, BothModesListInEnumeratorOrder) {
  Add(u"Other camera", u"\\\\?\\usb#vid_046d&pid_0825#1#{65e8773d}\\global");
  int own = Add(u"Own card", u"\\\\?\\pci#ven_5a52&dev_0001#4&1#{65e8773d}\\global");
  Add(u"Shouting", u"\\\\?\\USB#VID_5A51&PID_0001#2#{65e8773d}\\global");
  int ownUsb = Add(u"Own usb", u"\\\\?\\usb#vid_5a52&pid_0002#3#{65e8773d}\\global");
  CDShowCaptureEnum all;
  // Mode 0 lists all four devices. Mode 1 below keeps only those at positions 1 and 3, which
  // become 0 and 1 in its own list.
  ASSERT_EQ(1, all.Enumerate(0));
  ASSERT_EQ(4, all.GetCount());
  EXPECT_EQ(u"Other camera", U(all.GetName(0)));
  EXPECT_EQ(u"Shouting", U(all.GetName(2))) << "listed when no markers are asked for";
  EXPECT_EQ(zqsim::VideoDeviceDisplayName(own), U(all.GetDevicePath(1)));

  CDShowCaptureEnum mine;
  ASSERT_EQ(1, mine.Enumerate(1));
  ASSERT_EQ(2, mine.GetCount()) << "an upper-case marker does not match";
  EXPECT_EQ(u"Own card", U(mine.GetName(0)));
  EXPECT_EQ(u"Own usb", U(mine.GetName(1)));
  EXPECT_EQ(zqsim::VideoDeviceDisplayName(ownUsb), U(mine.GetDevicePath(1)));
  // Just below the range, exactly the count, and far past it: each must give null rather than read
  // outside the list.
  for (int bad : {-1, 2, 1000}) {
    EXPECT_EQ(nullptr, mine.GetName(bad));
    EXPECT_EQ(nullptr, mine.GetDevicePath(bad));
  }
  // Without Clear, a second pass appends.
  ASSERT_EQ(1, mine.Enumerate(1));
  // Two entries from each pass, so index 2 is the first device again.
  EXPECT_EQ(4, mine.GetCount());
  EXPECT_EQ(u"Own card", U(mine.GetName(2)));
  mine.Clear();
  EXPECT_EQ(0, mine.GetCount());
  // The other list still holds its four entries here, so entries keep neither COM objects nor task
  // memory alive.
  EXPECT_EQ(0, ZqSimComLiveObjects());
  EXPECT_EQ(0, ZqSimTaskMemOutstanding());
}

TEST_F(DeviceEnum, DevicesWhoseDetailsCannotBeReadAreLeftOut) {
  // Each round breaks exactly one lookup: the property bag, the friendly name or the display name.
  // The good device is added last, so the pass has to carry on past all three.
  for (int fault = 0; fault < 3; ++fault) {
    zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Broken", captest::PathFor("broken"));
    d.failPropertyBag = fault == 0;
    d.failFriendlyName = fault == 1;
    d.failDisplayName = fault == 2;
    AddDevice(d);
  }
  Add(u"Fine", captest::PathFor("fine"));
  CDShowCaptureEnum e;
  ASSERT_EQ(1, e.Enumerate(0));
  ASSERT_EQ(1, e.GetCount());
  EXPECT_EQ(u"Fine", U(e.GetName(0)));
  EXPECT_EQ(0, ZqSimComLiveObjects());
  EXPECT_EQ(0, ZqSimTaskMemOutstanding());
}

TEST_F(DeviceEnum, EmptyCategoryAndMissingEnumerator) {
  CDShowCaptureEnum e;
  // No devices is a successful pass with an empty list, unlike the missing enumerator below, which
  // answers 0.
  EXPECT_EQ(1, e.Enumerate(1));
  EXPECT_EQ(0, e.GetCount());
  IDShowCaptureEnumModule* module = nullptr;
  ASSERT_EQ(1, IDShowCaptureEnumModule::Create(module));
  EXPECT_EQ(0, module->GetCount());
  EXPECT_EQ(nullptr, module->GetName(0));
  EXPECT_EQ(nullptr, module->GetName(-1));
  module->Destroy();

  Add(u"Own", captest::PathFor("own"));
  zqsim::SetSystemDeviceEnumAvailable(false);
  EXPECT_EQ(0, e.Enumerate(0));
  EXPECT_EQ(0, e.GetCount());
  module = nullptr;
  // A failed Create leaves the pointer null, so there is nothing to destroy.
  EXPECT_EQ(0, IDShowCaptureEnumModule::Create(module));
  EXPECT_EQ(nullptr, module);
}

TEST_F(DeviceEnum, ModuleListsOwnDevicesOnce) {
  Add(u"Other", u"\\\\?\\usb#vid_046d&pid_0825#1#{65e8773d}\\global");
  Add(u"Own", captest::PathFor("own"));
  IDShowCaptureEnumModule* module = nullptr;
  ASSERT_EQ(1, IDShowCaptureEnumModule::Create(module));
  ASSERT_EQ(1, module->GetCount());
  EXPECT_EQ(u"Own", U(module->GetName(0)));
  EXPECT_EQ(u"@device:pnp:" + captest::PathFor("own"), U(module->GetDevicePath(0)));
  Add(u"Later", captest::PathFor("later"));
  // The list is taken once in Create, so a device added afterwards does not show up in this
  // module.
  EXPECT_EQ(1, module->GetCount()) << "no refresh";
  module->Destroy();
}

// Memory running out at any allocation of a pass: nothing escapes, nothing is
// left behind, and what the list holds is whole (a path and a name for each
// device, in enumerator order). Where the list itself cannot grow, the pass
// answers 0.
TEST_F(DeviceEnum, AllocationFailureAnywhereKeepsWholeEntriesAndLeaksNothing) {
  const struct {
    std::u16string name;
    const char* tail;
  } devices[] = {{u"A", "a"}, {u"B", "b"}, {u"C", "c"}};
  for (auto& d : devices) Add(d.name.c_str(), captest::PathFor(d.tail));
  bool refused = false, completed = false;
  // Each round lets one more allocation succeed before the failure, until a pass ends without
  // reaching it. The bound of 5000 stops the loop if that never happens.
  for (int skip = 0; !completed && skip < 5000; ++skip) {
    CDShowCaptureEnum e;
    // Armed only around the call under test, so that the checks below can allocate freely.
    captest::FailAllocationAfter(skip);
    const int result = e.Enumerate(0);
    const bool fired = captest::StopFailingAllocations();
    completed = !fired;
    if (completed) {
      EXPECT_EQ(1, result);
      EXPECT_EQ(3, e.GetCount());
    }
    refused = refused || result == 0;
    // Devices may be missing but not reordered or repeated. If B was lost, the list is A, C: next
    // goes from 0 to 1 after A, skips B, and finds C at 2. Reaching 3 means a name came out of
    // order.
    size_t next = 0;
    for (int i = 0; i < e.GetCount(); ++i) {
      ASSERT_NE(nullptr, e.GetDevicePath(i)) << "failure at allocation " << skip;
      ASSERT_NE(nullptr, e.GetName(i)) << "failure at allocation " << skip;
      while (next < 3 && devices[next].name != U(e.GetName(i))) ++next;
      ASSERT_LT(next, 3u) << "out of order after a failure at allocation " << skip;
      EXPECT_EQ(u"@device:pnp:" + captest::PathFor(devices[next].tail), U(e.GetDevicePath(i)));
      ++next;
    }
    EXPECT_EQ(nullptr, e.GetName(e.GetCount()));
    // The list gives up its entries first, so anything still counted below was leaked by the pass
    // itself.
    e.Clear();
    EXPECT_EQ(0, ZqSimComLiveObjects()) << "failure at allocation " << skip;
    EXPECT_EQ(0, ZqSimTaskMemOutstanding()) << "failure at allocation " << skip;
  }
  EXPECT_TRUE(completed);
  EXPECT_TRUE(refused) << "some failure hit the growth of the list";

  // The same sweep through the module, whose Create allocates the module as well as its list.
  completed = false;
  for (int skip = 0; !completed && skip < 5000; ++skip) {
    IDShowCaptureEnumModule* module = nullptr;
    captest::FailAllocationAfter(skip);
    const int result = IDShowCaptureEnumModule::Create(module);
    completed = !captest::StopFailingAllocations();
    // A failure may still leave a usable module with fewer devices, so up to three is accepted.
    // When Create answers 0, the pointer must stay null.
    if (result) {
      ASSERT_NE(nullptr, module);
      EXPECT_LE(module->GetCount(), 3);
      module->Destroy();
    } else {
      EXPECT_EQ(nullptr, module) << "failure at allocation " << skip;
    }
    if (completed) {
      EXPECT_EQ(1, result);
    }
    EXPECT_EQ(0, ZqSimComLiveObjects()) << "failure at allocation " << skip;
  }
  EXPECT_TRUE(completed);
}

}  // namespace
