// The caption overlay's property page on the stand-in's dialogs: what it
// shows, the typing rules of its edits, and what it applies, in which order.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capfilter_support.h"
#include "zqsim/com.h"
#include "zqsim/dialog.h"

using namespace captest;
namespace fs = std::filesystem;

namespace {

// Dialog controls of the page.
enum {
  // The numbers have to match the control ids in the page's dialog; the tests reach every control
  // through them.
  kOpen = 1004, kFile = 1005, kWidth = 1007, kHeight = 1008, kCC608Label = 1011, kField = 1017, kField1 = 1018,
  kField2 = 1019, kBackgroundMode = 1020, kFontMode = 1021, kBackgroundR = 1022, kBackgroundG = 1024,
  kBackgroundB = 1026, kBackgroundA = 1028, kFontR = 1029, kFontA = 1035, kFontSize = 1037, kShow708 = 1039,
  kShow608 = 1040, kBackgroundRLabel = 1038,
};

// A minimal site for the page: it counts references, so that a leak shows at TearDown, and records
// each status notification, so that tests can tell whether the page reported a change.
class Site : public IPropertyPageSite {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, because the object is a member of the fixture. The count starts
  // at 1 and must be back at 1 once the page has let go.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
    *locale = 0x0409;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }
  ULONG refs = 1;
  std::vector<DWORD> statuses;
};

// Settings that log every setter call, for the apply order.
class LoggingSettings : public IIDecoderSet {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IIDecoderSet) {
      *ppv = static_cast<IIDecoderSet*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetFontPath(WCHAR path[256]) override {
    // 512 bytes are the 256 two-byte characters of the array.
    memset(path, 0, 512);
    // 16 bytes are the seven letters of "Default" and the terminator, two bytes each.
    memcpy(path, u"Default", 16);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFontPath(const WCHAR* path) override {
    // Logs whether a path was given and not the path itself, so the expected lists do not depend
    // on the directory the fonts are in.
    return Log("SetFontPath(" + std::string(path ? "file" : "NULL") + ")");
  }
  HRESULT STDMETHODCALLTYPE GetFontSize(int* p) override {
    *p = 100;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFontSize(int p) override { return Log("SetFontSize(" + std::to_string(p) + ")"); }
  HRESULT STDMETHODCALLTYPE GetDecodeType(bool* a, bool* b) override {
    *a = *b = true;
    return S_OK;
  }
  // The first flag is for CEA-608 and the second for CEA-708; to_string prints them as 1 and 0, so
  // switching 608 off logs "SetDecodeType(0,1)".
  HRESULT STDMETHODCALLTYPE SetDecodeType(bool a, bool b) override {
    return Log("SetDecodeType(" + std::to_string(a) + "," + std::to_string(b) + ")");
  }
  HRESULT STDMETHODCALLTYPE IsOutputConnected(bool* c) override {
    *c = connected;
    return S_OK;
  }
  // The getters answer with fixed values and do not follow the setters. A test that types just a
  // width of 800 therefore expects "SetOutputSize(800,480)".
  HRESULT STDMETHODCALLTYPE GetOutputSize(int* w, int* h) override {
    *w = 720;
    *h = 480;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOutputSize(int w, int h) override {
    return Log("SetOutputSize(" + std::to_string(w) + "," + std::to_string(h) + ")");
  }
  HRESULT STDMETHODCALLTYPE GetBackgroundColor(bool* c, int* r, int* g, int* b, int* a) override {
    *c = false;
    *r = *g = *b = 0;
    *a = 255;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBackgroundColor(bool c, int r, int g, int b, int a) override {
    return Log("SetBackgroundColor(" + std::to_string(c) + "," + std::to_string(r) + "," + std::to_string(g) + "," +
               std::to_string(b) + "," + std::to_string(a) + ")");
  }
  HRESULT STDMETHODCALLTYPE GetFontColor(bool* c, int* r, int* g, int* b, int* a) override {
    *c = false;
    *r = *g = *b = *a = 255;
    return S_OK;
  }
  // Only the custom flag is logged, so the expected lists say nothing of the font's colour values.
  HRESULT STDMETHODCALLTYPE SetFontColor(bool c, int, int, int, int) override {
    return Log("SetFontColor(" + std::to_string(c) + ")");
  }
  HRESULT STDMETHODCALLTYPE GetCC608Channel(int* f, int ch[3]) override {
    *f = 0;
    ch[0] = ch[1] = ch[2] = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCC608Channel(int f, int c) override {
    return Log("SetCC608Channel(" + std::to_string(f) + "," + std::to_string(c) + ")");
  }
  // Records the call before deciding its result, so failed calls show in the log too. rfind at
  // position 0 is a starts-with test: "SetFontSize" matches "SetFontSize(70)". An empty prefix
  // would match every call, hence the second condition.
  HRESULT Log(const std::string& call) {
    calls.push_back(call);
    return call.rfind(failing, 0) == 0 && !failing.empty() ? E_FAIL : S_OK;
  }
  ULONG refs = 1;
  // Tells the page whether the output is connected; this decides the order of its calls and
  // whether the size edits are enabled.
  bool connected = false;
  std::string failing;  // calls starting with this fail
  std::vector<std::string> calls;
};

// Runs the page against the filter, both created through the server, or against a LoggingSettings
// passed to Open. SetUp notes the count of live COM objects, and TearDown lets everything go and
// compares, so each test checks for leaked references as well.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    // The baseline has to be taken before anything is created, or TearDown's comparison would
    // include the fixture's own objects.
    live_ = ZqSimComLiveObjects();
    // The scripted answers and recorded calls of the open dialog outlive a test, so they are
    // cleared on both sides of it.
    zqsim::ResetOpenFileCalls();
    ASSERT_EQ(S_OK, CreateFromServer(CLSID_CC708Decoder, IID_IBaseFilter, &filter_));
    ASSERT_EQ(S_OK, filter_->QueryInterface(IID_IIDecoderSet, (void**)&set_));
    ASSERT_EQ(S_OK, CreateFromServer(CLSID_CC708DecoderProp, IID_IPropertyPage, &page_));
    ASSERT_EQ(S_OK, page_->SetPageSite(&site_));
    fonts_ = fs::path(ZQ_CAPFILTER_IMAGE_DIR).parent_path() / "fonts";
    fs::create_directories(fonts_);
    dejavu_ = DejaVuPath();
    ASSERT_FALSE(dejavu_.empty());
  }
  void TearDown() override {
    // A test that deactivates the page itself sets dialog_ to null, so that this is not done
    // twice.
    if (dialog_) page_->Deactivate();
    page_->SetObjects(0, nullptr);
    page_->SetPageSite(nullptr);
    page_->Release();
    // The graph holds references to the filter and has to go before the live objects are counted.
    graph_.reset();
    set_->Release();
    filter_->Release();
    // 1 is the count the site started with; anything higher means that the page still holds a
    // reference.
    EXPECT_EQ(1u, site_.refs) << "the page gave its site back";
    EXPECT_EQ(live_, ZqSimComLiveObjects());
    zqsim::ResetOpenFileCalls();
    CoUninitialize();
  }
  // Connects the page to an object and activates it.
  void Open(IUnknown* object) {
    // The object comes first, since the page fills its controls from it when it is activated. The
    // assertions in this helper end just the helper and not the calling test.
    ASSERT_EQ(S_OK, page_->SetObjects(1, &object));
    RECT rect = {0, 0, 400, 500};
    ASSERT_EQ(S_OK, page_->Activate(nullptr, &rect, FALSE));
    // The page does not hand out its window, so the most recently created dialog is taken; this
    // must directly follow Activate.
    dialog_ = zqsim::LastDialog();
    ASSERT_NE(nullptr, dialog_);
  }
  void OpenOnFilter() { Open(filter_); }
  // IsPageDirty answers "no" with S_FALSE, which is a success code, so the comparison is with
  // S_OK.
  bool Dirty() { return page_->IsPageDirty() == S_OK; }
  // Gives a test a valid font under another path, which the page should see as a change of file.
  // Overwriting lets the tests run again in the same directory.
  std::string CopyFont(const std::string& name) {
    fs::path p = fonts_ / name;
    fs::copy_file(dejavu_, p, fs::copy_options::overwrite_existing);
    return p.string();
  }

  long live_ = 0;
  IBaseFilter* filter_ = nullptr;
  IIDecoderSet* set_ = nullptr;
  IPropertyPage* page_ = nullptr;
  Site site_;
  // Null while no page is active; TearDown relies on that.
  HWND dialog_ = nullptr;
  fs::path fonts_;
  std::string dejavu_;
  // Kept in the fixture, not in the test, so that TearDown settles when it goes in relation to the
  // filter.
  std::unique_ptr<capgraph::OverlayGraph> graph_;
};

TEST_F(PageTest, ShowsTheFilterSettings) {
  // Set before the page opens, so these values must turn up in its controls: custom font colours,
  // and field 2 with its second channel.
  ASSERT_EQ(S_OK, set_->SetFontColor(true, 10, 20, 30, 40));
  ASSERT_EQ(S_OK, set_->SetCC608Channel(2, 1));
  OpenOnFilter();
  EXPECT_EQ("MS Shell Dlg", zqsim::DialogFont(dialog_));
  int cx = 0, cy = 0;
  zqsim::DialogSize(dialog_, &cx, &cy);
  EXPECT_EQ(271, cx);
  EXPECT_EQ(336, cy);
  PROPPAGEINFO info;
  ASSERT_EQ(S_OK, page_->GetPageInfo(&info));
  EXPECT_EQ(std::u16string(u"CC708DecoderSet"), std::u16string(info.pszTitle));
  EXPECT_GT(info.size.cx, 0);
  // GetPageInfo returns the title in task memory, which the caller has to free.
  CoTaskMemFree(info.pszTitle);

  EXPECT_EQ("Default", zqsim::ControlText(dialog_, kFile));
  EXPECT_EQ("720", zqsim::ControlText(dialog_, kWidth));
  EXPECT_EQ("480", zqsim::ControlText(dialog_, kHeight));
  EXPECT_EQ("100", zqsim::ControlText(dialog_, kFontSize));
  EXPECT_EQ((std::vector<std::string>{"DEFAULT", "CUSTOM"}), zqsim::ComboItems(dialog_, kBackgroundMode));
  EXPECT_EQ(0, zqsim::ComboSelection(dialog_, kBackgroundMode));
  // Nothing was set for the background, so its mode is DEFAULT and the edits and labels are
  // hidden; the font, set to custom above, shows the opposite case.
  EXPECT_FALSE(zqsim::ControlVisible(dialog_, kBackgroundR)) << "default colours hide their edits";
  EXPECT_FALSE(zqsim::ControlVisible(dialog_, kBackgroundRLabel));
  EXPECT_EQ(1, zqsim::ComboSelection(dialog_, kFontMode));
  EXPECT_TRUE(zqsim::ControlVisible(dialog_, kFontR));
  EXPECT_EQ("10", zqsim::ControlText(dialog_, kFontR));
  EXPECT_EQ("40", zqsim::ControlText(dialog_, kFontA));
  EXPECT_EQ((std::vector<std::string>{"ALL", "Field 1", "Field 2"}), zqsim::ComboItems(dialog_, kField));
  // Item 2 of the list is "Field 2", matching the 2 passed to SetCC608Channel. Its channel
  // argument 1 is likewise the index of "CC4" in the list of field 2.
  EXPECT_EQ(2, zqsim::ComboSelection(dialog_, kField));
  EXPECT_EQ((std::vector<std::string>{"CC3", "CC4"}), zqsim::ComboItems(dialog_, kField2));
  EXPECT_EQ(1, zqsim::ComboSelection(dialog_, kField2));
  EXPECT_TRUE(zqsim::ControlVisible(dialog_, kField2));
  EXPECT_FALSE(zqsim::ControlVisible(dialog_, kField1));
  EXPECT_EQ(BST_CHECKED, zqsim::ButtonCheck(dialog_, kShow708));
  EXPECT_EQ(BST_CHECKED, zqsim::ButtonCheck(dialog_, kShow608));
  EXPECT_TRUE(zqsim::ControlEnabled(dialog_, kWidth)) << "the output is not connected";
  EXPECT_FALSE(Dirty());
  // Filling edits and lists raises the same notifications as typing; the page must not report them
  // as changes by the user.
  EXPECT_TRUE(site_.statuses.empty()) << "filling the controls changes nothing";
}

// Text is typed digit by digit, and a digit that would make the value invalid is dropped while the
// rest stays. Width "1930" keeps 193, because 1930 is over 1920; "150" keeps 15, while 160 is
// accepted. Font size "120" keeps 1, because both 12 and then 10 are refused.
TEST_F(PageTest, EditsDropTheDigitThatGoesTooFar) {
  OpenOnFilter();
  struct Case {
    int id;
    const char* typed;
    const char* shown;
  } cases[] = {
      {kWidth, "1930", "193"}, {kWidth, "150", "15"},  {kWidth, "1920", "1920"}, {kWidth, "160", "160"},
      {kHeight, "1100", "110"}, {kHeight, "1080", "1080"}, {kFontSize, "30", "3"}, {kFontSize, "120", "1"},
      {kFontSize, "75", "75"}, {kFontR, "300", "30"},   {kFontR, "255", "255"},
  };
  // Several cases use the same control in turn; each typed text replaces what the case before left
  // there.
  for (const Case& c : cases) {
    ASSERT_TRUE(zqsim::TypeText(dialog_, c.id, c.typed)) << c.typed;
    EXPECT_EQ(c.shown, zqsim::ControlText(dialog_, c.id)) << c.id << " typed " << c.typed;
  }
  // A false result means that the control did not take the text: a letter in a number edit, or any
  // typing in a read-only one.
  EXPECT_FALSE(zqsim::TypeText(dialog_, kWidth, "12a")) << "digits only";
  EXPECT_FALSE(zqsim::TypeText(dialog_, kFile, "x.ttf")) << "the file name is read-only";
  EXPECT_TRUE(Dirty());
  ASSERT_FALSE(site_.statuses.empty());
  EXPECT_EQ((DWORD)PROPPAGESTATUS_DIRTY, site_.statuses.back());
}

TEST_F(PageTest, FontFileFromTheOpenDialog) {
  // The filter already uses this file, so choosing it again in the dialog must not count as a
  // change.
  ASSERT_EQ(S_OK, set_->SetFontPath(Wide(dejavu_).c_str()));
  OpenOnFilter();
  EXPECT_EQ(dejavu_, zqsim::ControlText(dialog_, kFile));

  // Sets the file that the next open dialog returns; the click then runs the page's handler to its
  // end before returning.
  zqsim::SetOpenFileAnswer(dejavu_);
  ASSERT_TRUE(zqsim::ClickButton(dialog_, kOpen));
  ASSERT_EQ(1, zqsim::OpenFileCallCount());
  zqsim::OpenFileCall call = zqsim::LastOpenFileCall();
  EXPECT_EQ((std::vector<std::string>{"Font Files (*.ttf)", "*.ttf"}), call.filter);
  EXPECT_EQ((DWORD)(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY), call.flags);
  EXPECT_EQ(260u, call.maxFile);
  EXPECT_EQ("ttf", call.defaultExtension);
  EXPECT_EQ(".\\", call.initialDir);
  EXPECT_EQ(dialog_, call.owner);
  EXPECT_FALSE(Dirty()) << "the file already in use is no change";
  EXPECT_TRUE(site_.statuses.empty());

  zqsim::SetOpenFileAnswer("");
  ASSERT_TRUE(zqsim::ClickButton(dialog_, kOpen));
  EXPECT_FALSE(Dirty()) << "a cancelled dialog changes nothing";

  const std::string other = CopyFont("Other Font.ttf");
  zqsim::SetOpenFileAnswer(other);
  ASSERT_TRUE(zqsim::ClickButton(dialog_, kOpen));
  EXPECT_EQ(other, zqsim::ControlText(dialog_, kFile));
  EXPECT_TRUE(Dirty());
  // Apply must both clear the dirty state and reach the filter, so the path is read back from the
  // filter itself.
  ASSERT_EQ(S_OK, page_->Apply());
  EXPECT_FALSE(Dirty());
  WCHAR path[256];
  set_->GetFontPath(path);
  EXPECT_EQ(Wide(other), std::u16string(path));
}

// Two limits meet here: the dialog's buffer holds 259 characters and a terminator, the path array
// of the settings 255 and a terminator. Paths of 256 to 259 characters pass the first and not the
// second, and the page must refuse them without becoming dirty.
TEST_F(PageTest, PathLongerThanThePageKeepsIsRefused) {
  // The long names lie in nested directories because a single path component is limited to about
  // 255 characters on common file systems.
  fs::path dir = fonts_ / std::string(100, 'd') / std::string(100, 'e');
  fs::create_directories(dir);
  fs::path file = dir / (std::string(40, 'f') + ".ttf");
  fs::copy_file(dejavu_, file, fs::copy_options::overwrite_existing);
  ASSERT_GT(file.string().size(), 255u);
  ASSERT_LT(file.string().size(), 260u + 40u);
  OpenOnFilter();
  // The total length depends on where the fonts directory lies, so this part runs just when the
  // path is really too long for the dialog.
  if (file.string().size() >= 260) {
    // The dialog itself refuses a path longer than its buffer.
    zqsim::SetOpenFileAnswer(file.string());
    ASSERT_TRUE(zqsim::ClickButton(dialog_, kOpen));
    EXPECT_EQ((DWORD)FNERR_BUFFERTOOSMALL, CommDlgExtendedError());
  }
  // One of 256 to 259 characters fits the dialog's buffer but not the page.
  fs::path fits = dir / (std::string(255 - dir.string().size() + 2, 'g'));
  fs::copy_file(dejavu_, fits, fs::copy_options::overwrite_existing);
  ASSERT_GE(fits.string().size(), 256u);
  ASSERT_LE(fits.string().size(), 259u);
  zqsim::SetOpenFileAnswer(fits.string());
  ASSERT_TRUE(zqsim::ClickButton(dialog_, kOpen));
  // The edit still shows the earlier name, so the refused path was not taken over even for
  // display.
  EXPECT_EQ("Default", zqsim::ControlText(dialog_, kFile));
  EXPECT_FALSE(Dirty());
}

TEST_F(PageTest, FieldTwoChannelFourAppliedShowsOnlyCC4) {
  graph_ = std::make_unique<capgraph::OverlayGraph>();
  // The graph is built before the page opens, so that the page finds the output connected and
  // disables the size edits.
  ASSERT_EQ(S_OK, graph_->Build(filter_));
  ASSERT_EQ(S_OK, graph_->Run());
  OpenOnFilter();
  EXPECT_FALSE(zqsim::ControlEnabled(dialog_, kWidth)) << "no size change while the output is connected";
  EXPECT_FALSE(zqsim::ControlEnabled(dialog_, kHeight));
  EXPECT_FALSE(zqsim::TypeText(dialog_, kWidth, "800"));

  ASSERT_TRUE(zqsim::SelectComboItem(dialog_, kField, 2));
  EXPECT_TRUE(zqsim::ControlVisible(dialog_, kField2));
  EXPECT_FALSE(zqsim::ControlVisible(dialog_, kField1));
  // Index 1 in the list of field 2 is CC4.
  ASSERT_TRUE(zqsim::SelectComboItem(dialog_, kField2, 1));
  EXPECT_TRUE(Dirty());
  ASSERT_EQ(S_OK, page_->Apply());
  int field = -1, channels[3];
  set_->GetCC608Channel(&field, channels);
  EXPECT_EQ(2, field);
  // The array is indexed by the field number, so entry 2 belongs to field 2; the value is the
  // index of the chosen channel.
  EXPECT_EQ(1, channels[2]);

  PacketMaker make;
  for (int cc = 1; cc <= 4; ++cc) {
    // Emptied each time, so that Frames()[0] below is the frame of this packet and not of an
    // earlier channel.
    graph_->ClearFrames();
    ASSERT_EQ(S_OK, graph_->Play(make.PopOn("CC", cc), 0, 1));
    // CC1 to CC3 must still yield a frame, but one that is transparent throughout; opaque pixels
    // are expected for CC4 alone.
    EXPECT_EQ(cc == 4, graph_->Frames()[0].OpaquePixels() > 0) << "CC" << cc;
  }
}

TEST_F(PageTest, AppliesColoursSizesAndDecodingAndRefusesAFontSizeOutOfRange) {
  OpenOnFilter();
  ASSERT_TRUE(zqsim::SelectComboItem(dialog_, kBackgroundMode, 1));
  EXPECT_TRUE(zqsim::ControlVisible(dialog_, kBackgroundR));
  EXPECT_TRUE(zqsim::ControlVisible(dialog_, kBackgroundRLabel));
  // The last digit is dropped, as 300 is over 255, so 30 is what Apply must send.
  ASSERT_TRUE(zqsim::TypeText(dialog_, kBackgroundR, "300"));
  ASSERT_TRUE(zqsim::TypeText(dialog_, kBackgroundG, "40"));
  ASSERT_TRUE(zqsim::TypeText(dialog_, kBackgroundB, "200"));
  ASSERT_TRUE(zqsim::TypeText(dialog_, kBackgroundA, "128"));
  // Leaves 3 in the edit: too small to be valid, but typing has to allow it on the way to
  // something like 75. Apply must then skip the size, still return S_OK and apply the other
  // values.
  ASSERT_TRUE(zqsim::TypeText(dialog_, kFontSize, "30"));
  EXPECT_EQ("3", zqsim::ControlText(dialog_, kFontSize));
  ASSERT_TRUE(zqsim::TypeText(dialog_, kWidth, "1280"));
  ASSERT_TRUE(zqsim::TypeText(dialog_, kHeight, "720"));
  // The box starts checked, so one click switches CEA-608 off and hides its controls.
  ASSERT_TRUE(zqsim::ClickButton(dialog_, kShow608));
  EXPECT_FALSE(zqsim::ControlVisible(dialog_, kCC608Label));
  EXPECT_FALSE(zqsim::ControlVisible(dialog_, kField));
  ASSERT_EQ(S_OK, page_->Apply());

  bool custom = false;
  int r, g, b, a;
  set_->GetBackgroundColor(&custom, &r, &g, &b, &a);
  EXPECT_TRUE(custom);
  EXPECT_EQ(30, r);
  EXPECT_EQ(40, g);
  EXPECT_EQ(200, b);
  EXPECT_EQ(128, a);
  int size = 0, w = 0, h = 0;
  set_->GetFontSize(&size);
  EXPECT_EQ(100, size) << "a size of 3 percent is not applied";
  set_->GetOutputSize(&w, &h);
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
  // Both start as the opposite of what is expected, so a call that left them untouched would fail
  // the test.
  bool d608 = true, d708 = false;
  set_->GetDecodeType(&d608, &d708);
  EXPECT_FALSE(d608);
  EXPECT_TRUE(d708);
}

TEST_F(PageTest, ApplyOrderFollowsTheOutputConnection) {
  const std::string other = CopyFont("Order.ttf");
  // Runs the same edits in both states on a fresh settings object, so each log holds the calls of
  // a single Apply.
  for (bool connected : {false, true}) {
    LoggingSettings settings;
    settings.connected = connected;
    Open(&settings);
    // With the output connected the width edit is disabled and would refuse the text, which is
    // also why the connected list has no SetOutputSize.
    if (!connected) {
      ASSERT_TRUE(zqsim::TypeText(dialog_, kWidth, "800"));
    }
    zqsim::SetOpenFileAnswer(other);
    ASSERT_TRUE(zqsim::ClickButton(dialog_, kOpen));
    ASSERT_TRUE(zqsim::SelectComboItem(dialog_, kField, 1));
    ASSERT_TRUE(zqsim::SelectComboItem(dialog_, kFontMode, 1));
    ASSERT_TRUE(zqsim::SelectComboItem(dialog_, kBackgroundMode, 1));
    ASSERT_TRUE(zqsim::TypeText(dialog_, kFontSize, "60"));
    ASSERT_TRUE(zqsim::ClickButton(dialog_, kShow608));
    ASSERT_EQ(S_OK, page_->Apply());
    // Unconnected, the output size goes first and the font path before the channel; connected, the
    // channel comes before the font path. From the background colour on, both orders agree. The
    // colour values 0,0,0,255 are those GetBackgroundColor gave, as just the mode was changed.
    const std::vector<std::string> unconnected = {
        "SetOutputSize(800,480)", "SetFontPath(file)",  "SetCC608Channel(1,0)", "SetBackgroundColor(1,0,0,0,255)",
        "SetFontColor(1)",        "SetFontSize(60)",    "SetDecodeType(0,1)"};
    const std::vector<std::string> whileConnected = {"SetCC608Channel(1,0)", "SetFontPath(file)",
                                                     "SetBackgroundColor(1,0,0,0,255)", "SetFontColor(1)",
                                                     "SetFontSize(60)", "SetDecodeType(0,1)"};
    EXPECT_EQ(connected ? whileConnected : unconnected, settings.calls) << "connected " << connected;
    // The settings object ends with this pass of the loop, so the page has to let go of it here
    // and not in TearDown.
    page_->Deactivate();
    dialog_ = nullptr;
    page_->SetObjects(0, nullptr);
    EXPECT_EQ(1u, settings.refs) << "the page let go of the object";
  }
}

TEST_F(PageTest, AFailedCallKeepsTheOldValue) {
  LoggingSettings settings;
  settings.failing = "SetFontSize";
  Open(&settings);
  ASSERT_TRUE(zqsim::TypeText(dialog_, kFontSize, "70"));
  // A setter that fails does not make Apply fail.
  ASSERT_EQ(S_OK, page_->Apply());
  EXPECT_EQ(std::vector<std::string>{"SetFontSize(70)"}, settings.calls);
  // Cleared so that the next comparison sees the calls of the second Apply alone.
  settings.calls.clear();
  ASSERT_TRUE(zqsim::ClickButton(dialog_, kShow708));
  ASSERT_EQ(S_OK, page_->Apply());
  EXPECT_EQ(std::vector<std::string>{"SetDecodeType(1,0)"}, settings.calls) << "the failed size is not sent again";
  // As settings is a local variable, the page must drop it before the test returns; TearDown would
  // be too late.
  page_->Deactivate();
  dialog_ = nullptr;
  page_->SetObjects(0, nullptr);
}

TEST_F(PageTest, ConnectAndApplyRules) {
  EXPECT_EQ(E_POINTER, page_->SetObjects(1, nullptr));
  EXPECT_EQ(E_UNEXPECTED, page_->Apply()) << "no object yet";
  // The site serves as an object of the wrong kind: its QueryInterface knows IUnknown and
  // IPropertyPageSite but not the settings interface.
  IUnknown* site = &site_;
  EXPECT_EQ(E_NOINTERFACE, page_->SetObjects(1, &site)) << "an object without the settings interface";
  // Puts the page back to having no object before the filter is connected.
  page_->SetObjects(0, nullptr);
  OpenOnFilter();
  EXPECT_EQ(S_OK, page_->Apply()) << "nothing to apply";
  RECT rect = {0, 0, 1, 1};
  // A second Activate must be refused and leave the first dialog in place, as the Show call below
  // still acts on it.
  EXPECT_EQ(E_UNEXPECTED, page_->Activate(nullptr, &rect, FALSE)) << "already active";
  EXPECT_EQ(S_OK, page_->Show(SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(dialog_));
}

}  // namespace
