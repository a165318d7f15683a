// Initialisation and the video device list: own devices against all
// devices, the records the Info functions fill, the model table, and the
// platform start-up that initialisation does and undoes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "capi/ModelTable.h"
#include "capi_fixture.h"
#include "zqsim/gdiplus.h"

using capitest::CApiTest;
using capitest::Narrow;
using capitest::UsbPath;

namespace {

// Checks the device list against simulated devices: a test adds devices, initialises, which takes
// the snapshot, and reads the records by index. Simulated devices and the initialisation count
// belong to the whole process, so each initialisation needs its ZQS_Uninitialize; in the fixture's
// tests TearDown makes the last one. The model table is tested directly through LookupModelCode.
// The default camera tests use no fixture, so the one that installs devices clears them itself
// before and after.
class DeviceLists : public CApiTest {
 protected:
  void TearDown() override {
    ZQS_Uninitialize();
    CApiTest::TearDown();
  }
};

// Only the vid_5a52 device counts as an own one here, so ZQS_Initialize lists one device of the
// three, while ZQS_InitializeCore lists all three in the order they were added.
TEST_F(DeviceLists, InitializeListsOwnDevicesAndInitializeCoreListsAll) {
  zqsim::AddVideoDevice(zqsim::StandardVideoDevice(u"Webcam A", UsbPath("vid_046d&pid_0825", "1")));
  const int own = zqsim::AddVideoDevice(zqsim::StandardVideoDevice(u"Own card", UsbPath("vid_5a52&pid_0003", "2")));
  zqsim::AddVideoDevice(zqsim::StandardVideoDevice(u"Webcam B", UsbPath("vid_0c45&pid_6366", "3")));

  ASSERT_EQ(1, ZQS_Initialize());
  ASSERT_EQ(1, ZQS_GetVideoCaptureCount());
  VIDEO_CAPTURE_INFO info;
  ASSERT_EQ(1, ZQS_GetVideoCaptureInfo(0, &info));
  EXPECT_EQ("Own card", Narrow(info.name));
  EXPECT_EQ(zqsim::VideoDeviceDisplayName(own), std::u16string(info.path));
  EXPECT_EQ(8, info.modelCode) << "vid_5a52&pid_0003";
  EXPECT_EQ(0, info.deviceType) << "a device without a capture driver has no family";
  // Ends the first initialisation, so that the core one starts afresh and TearDown has just one
  // left to undo.
  ZQS_Uninitialize();

  ASSERT_EQ(1, ZQS_InitializeCore());
  ASSERT_EQ(3, ZQS_GetVideoCaptureCount());
  const char* names[] = {"Webcam A", "Own card", "Webcam B"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(1, ZQS_GetVideoCaptureInfo(i, &info));
    EXPECT_EQ(names[i], Narrow(info.name));
  }
  // info still holds the last record the loop read, that of Webcam B.
  EXPECT_EQ(0, info.modelCode) << "a foreign webcam matches no model row";
  EXPECT_EQ(0, ZQS_GetDSoundRendererCount()) << "InitializeCore builds no DirectSound lists";
}

TEST_F(DeviceLists, InfoRejectsIndexesOutsideTheListAndWritesNothing) {
  AddOwnDevice("x");
  ASSERT_EQ(1, ZQS_Initialize());
  VIDEO_CAPTURE_INFO_EX ex;
  // The fill makes a stray write visible: an untouched int reads 0x33333333 and an untouched
  // 16-bit character 0x3333.
  memset(&ex, 0x33, sizeof ex);
  // The list has one entry, so 1 is the first index past its end; -1 and 1000 cover a negative
  // index and one far outside.
  for (int index : {-1, 1, 1000}) {
    EXPECT_EQ(0, ZQS_GetVideoCaptureInfoEx(index, &ex)) << index;
    // The short record has the same leading fields as the extended one and is smaller, so the one
    // filled buffer serves both calls.
    EXPECT_EQ(0, ZQS_GetVideoCaptureInfo(index, reinterpret_cast<VIDEO_CAPTURE_INFO*>(&ex))) << index;
  }
  EXPECT_EQ(0x33333333, ex.modelCode);
  EXPECT_EQ(0x3333, (int)ex.name[0]);
  EXPECT_EQ(0, ZQS_GetVideoCaptureInfoEx(0, nullptr));
}

TEST_F(DeviceLists, InfoExReportsTheFirstEntryRangesAndEveryColourFormat) {
  zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Two formats", UsbPath("vid_5a51&pid_0004", "m"));
  // The standard formats are dropped so that NV12 is surely the first entry and the mask holds
  // nothing but the two formats added here.
  d.formats.clear();
  zqsim::VideoFormat nv12;
  nv12.subtype = MEDIASUBTYPE_NV12;
  nv12.compression = MAKEFOURCC('N', 'V', '1', '2');
  nv12.bitCount = 12;
  nv12.width = 1280;
  nv12.height = 720;
  nv12.minSize = {640, 360};
  nv12.maxSize = {1920, 1080};
  nv12.granularityX = 16;
  nv12.granularityY = 8;
  nv12.frameDuration = 333333;
  nv12.minInterval = 166667;
  nv12.maxInterval = 666667;
  d.formats.push_back(nv12);
  // The second format adds its colour bit to the mask, but the size and duration ranges below are
  // still those of NV12.
  d.formats.push_back(capitest::SmallYuy2());
  zqsim::AddVideoDevice(d);
  ASSERT_EQ(1, ZQS_Initialize());
  VIDEO_CAPTURE_INFO_EX ex;
  memset(&ex, 0, sizeof ex);
  ASSERT_EQ(1, ZQS_GetVideoCaptureInfoEx(0, &ex));
  EXPECT_EQ(4, ex.modelCode);
  EXPECT_EQ(640, ex.minWidth);
  EXPECT_EQ(1920, ex.maxWidth);
  EXPECT_EQ(16, ex.widthStep);
  EXPECT_EQ(360, ex.minHeight);
  EXPECT_EQ(1080, ex.maxHeight);
  EXPECT_EQ(8, ex.heightStep);
  EXPECT_EQ(166667, ex.minFrameDuration);
  EXPECT_EQ(666667, ex.maxFrameDuration);
  // The mask has one bit for each colour format code: 1 << 8 is 0x100 and 1 << 3 is 0x008,
  // together 0x108.
  EXPECT_EQ(0x108u, ex.colorFormatMask) << "NV12 (bit 8) and YUYV (bit 3)";
}

TEST_F(DeviceLists, ADeviceThatCannotBeOpenedStillReportsNameAndModel) {
  const int id = AddOwnDevice("gone");
  ASSERT_EQ(1, ZQS_Initialize());
  // Unplugged after the list was taken: the path no longer opens.
  zqsim::RemoveVideoDevice(id);
  VIDEO_CAPTURE_INFO_EX ex;
  memset(&ex, 0x44, sizeof ex);
  // The call still answers 1, so success alone does not tell a caller that the capability fields
  // were filled. A caller that needs them has to preset them, as the 0x44 fill does here.
  ASSERT_EQ(1, ZQS_GetVideoCaptureInfoEx(0, &ex));
  EXPECT_EQ(0, ex.deviceType);
  EXPECT_EQ(2, ex.modelCode);
  EXPECT_EQ("Own", Narrow(ex.name));
  EXPECT_EQ(0x44444444, ex.minWidth) << "capabilities are left as they were";
  EXPECT_EQ(0x44444444u, ex.colorFormatMask);
}

TEST_F(DeviceLists, LongNamesAreCutTo255CharactersAndTerminated) {
  std::u16string longName(400, u'n');
  zqsim::AddVideoDevice(zqsim::StandardVideoDevice(longName, UsbPath("vid_5a51&pid_0001", "long")));
  ASSERT_EQ(1, ZQS_Initialize());
  VIDEO_CAPTURE_INFO info;
  // The fill is not zero, so a missing terminator would show as 0x6161 in the last character. The
  // name field holds 256 characters, which leaves 255 for text.
  memset(&info, 0x61, sizeof info);
  ASSERT_EQ(1, ZQS_GetVideoCaptureInfo(0, &info));
  EXPECT_EQ(255u, std::u16string(info.name).size());
  EXPECT_EQ(0, info.name[255]);
}

TEST_F(DeviceLists, RefreshSeesDevicesPluggedInLaterAndAFailedListLeavesNone) {
  AddOwnDevice("a");
  ASSERT_EQ(1, ZQS_Initialize());
  EXPECT_EQ(1, ZQS_GetVideoCaptureCount());
  AddOwnDevice("b");
  EXPECT_EQ(1, ZQS_GetVideoCaptureCount()) << "the list is a snapshot";
  ASSERT_EQ(1, ZQS_RefreshDevices());
  EXPECT_EQ(2, ZQS_GetVideoCaptureCount());
  // Without the system device enumerator the refresh fails, and the two entries of the previous
  // list are dropped as well, so index 0 is refused from then on.
  zqsim::SetSystemDeviceEnumAvailable(false);
  EXPECT_EQ(0, ZQS_RefreshDevices());
  EXPECT_EQ(0, ZQS_GetVideoCaptureCount());
  VIDEO_CAPTURE_INFO info;
  EXPECT_EQ(0, ZQS_GetVideoCaptureInfo(0, &info));
  EXPECT_EQ(0, ZQS_InitializeCore());
  EXPECT_EQ(0, ZQS_GetVideoCaptureCount());
  ZQS_Uninitialize();  // matches the InitializeCore; TearDown matches Initialize
}

TEST_F(DeviceLists, ComIsCountedPerInitialisationAndGdiplusStartsOncePerProcess) {
  // The start-up counter runs on for the life of the process and other tests add to it, so the
  // test compares with a reading taken now and not with a fixed number.
  const long startsBefore = ZqSimGdiplusStartupCalls();
  ASSERT_EQ(1, ZQS_Initialize());
  EXPECT_EQ(1, ZqSimComInitializedThreads());
  EXPECT_EQ(1, ZqSimGdiplusActiveStarts());
  ASSERT_EQ(1, ZQS_Initialize());
  EXPECT_EQ(1, ZqSimGdiplusActiveStarts()) << "a second initialisation keeps the running GDI+";
  EXPECT_EQ(startsBefore + 1, ZqSimGdiplusStartupCalls());
  // The two counts part here: the first ZQS_Uninitialize already stops GDI+, while COM stays open
  // on this thread until the second one. The thread counter reads 1 for one open CoInitialize as
  // well as for two.
  ZQS_Uninitialize();
  EXPECT_EQ(0, ZqSimGdiplusActiveStarts());
  EXPECT_EQ(1, ZqSimComInitializedThreads()) << "one CoInitialize is still open";
  ZQS_Uninitialize();
  EXPECT_EQ(0, ZqSimComInitializedThreads());
  ASSERT_EQ(1, ZQS_Initialize());
  EXPECT_EQ(1, ZqSimGdiplusActiveStarts()) << "started again after a shut-down";
}

TEST(ModelTable, EveryCodeOnceAndTheFirstMatchingRowWins) {
  // Codes run from 1 to 20 and index the array directly, so it needs 21 slots and slot 0 stays
  // unused. The range is asserted before the array is touched.
  bool seen[21] = {};
  for (const MODEL_TABLE_ROW& row : kModelTable) {
    ASSERT_GE(row.modelCode, 1);
    ASSERT_LE(row.modelCode, 20);
    EXPECT_FALSE(seen[row.modelCode]) << row.modelCode;
    seen[row.modelCode] = true;
    const std::u16string path = u"\\\\?\\x#" + std::u16string(row.pathPart) + u"#tail";
    // Getting the row's own code back also shows that no earlier row matches this path. A new row
    // whose text contains that of an earlier one would answer the earlier code and fail here.
    EXPECT_EQ(row.modelCode, LookupModelCode(path.c_str()));
  }
  EXPECT_EQ(0, LookupModelCode(u"\\\\?\\usb#VID_5A51&PID_0001#x")) << "the search is case-sensitive";
  EXPECT_EQ(0, LookupModelCode(u""));
  EXPECT_EQ(0, LookupModelCode(nullptr));
  // The PCI part stands first in this path, but the row for vid_5a51&pid_0001 comes earlier in the
  // table, so the answer is 1.
  const std::u16string both = u"pci#ven_5a52&dev_0205&subsys_x#usb#vid_5a51&pid_0001";
  EXPECT_EQ(1, LookupModelCode(both.c_str())) << "rows are tried in table order, not by position in the path";
}

}  // namespace

namespace {

// Looks through the display names of ids 1 to 63 for the camera's hardware id, so it works without
// knowing which id the camera was given.
bool DefaultCameraInstalled() {
  for (int id = 1; id < 64; ++id)
    if (zqsim::VideoDeviceDisplayName(id).find(u"vid_5a51&pid_0001&mi_00") != std::u16string::npos) return true;
  return false;
}

// Taken while the test program starts, after the stand-in has loaded and
// before any test removes devices.
const bool g_defaultCameraAtLoad = DefaultCameraInstalled();

// Runs twice: once as it is, once with ZQSIM_DEVICES=default (see the
// CMakeLists), so both sides of the switch are checked.
TEST(DefaultDevices, TheStandardCameraIsInstalledAtLoadExactlyWhenAsked) {
  // An unset variable gives a null pointer, which is tested before the string is built; unset and
  // any value other than "default" both count as not asked.
  const char* set = getenv("ZQSIM_DEVICES");
  const bool asked = set && std::string(set) == "default";
  EXPECT_EQ(asked, g_defaultCameraAtLoad);
}

TEST(DefaultDevices, TheStandardCameraIsAnOwnDeviceWithItsFormatsAndOnlyOnce) {
  // The camera may already be there from program start, so the list is emptied first; the second
  // install then has to answer the id of the first.
  zqsim::RemoveAllVideoDevices();
  const int id = zqsim::InstallDefaultVideoDevice();
  EXPECT_EQ(id, zqsim::InstallDefaultVideoDevice());
  // The initialisation also lists DirectSound devices and needs both kinds.
  zqsim::RemoveAllAudioEndpoints();
  zqsim::AudioEndpoint mic;
  zqsim::AddAudioEndpoint(mic);
  // The same record is added twice, first as a capture endpoint and then, with the flag cleared,
  // as a playback one.
  mic.capture = false;
  zqsim::AddAudioEndpoint(mic);
  ASSERT_EQ(1, ZQS_Initialize());
  ASSERT_EQ(1, ZQS_GetVideoCaptureCount());
  VIDEO_CAPTURE_INFO_EX ex;
  memset(&ex, 0, sizeof ex);
  ASSERT_EQ(1, ZQS_GetVideoCaptureInfoEx(0, &ex));
  EXPECT_EQ(std::u16string(zqsim::kDefaultVideoDeviceName), std::u16string(ex.name));
  EXPECT_EQ(1, ex.modelCode);
  EXPECT_EQ((1u << ZQ_COLOR_FORMAT_YUYV) | (1u << ZQ_COLOR_FORMAT_NV12) | (1u << ZQ_COLOR_FORMAT_I420) |
                (1u << ZQ_COLOR_FORMAT_RG24),
            ex.colorFormatMask);
  void* h = ZQS_OpenVideoCapture(ex.path);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(1, ZQS_SetVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 1280, 720, 333333));
  ZQS_CloseVideoCapture(h);
  ZQS_Uninitialize();
  zqsim::RemoveAllVideoDevices();
  zqsim::RemoveAllAudioEndpoints();
  // Checked last, after the capture is closed, the library shut down and the devices removed, so
  // any COM object still alive here was leaked.
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

}  // namespace
