// The caption overlay filter in a graph: packets in, ARGB32 overlay frames
// out, and its settings.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <png.h>

#include "capfilter_support.h"
#include "zqsim/com.h"
#include "zqsim/oleauto.h"

using namespace captest;
using capgraph::Frame;
using capgraph::OverlayGraph;

namespace {

// A caption script in the MCC manner: time code, tab, ancillary packet in
// hex. Frame 1 shows the pop-on caption "HI" on row 15 of CC1 (RCL, PAC,
// "HI", EOC, each control code twice); frame 2 carries only padding; frame
// 3 erases the displayed caption (EDM).
const char kScript[] =
    "# time code\tancillary packet (DID 61, SDID 01, caption distribution packet)\n"
    "00:00:01:00\t6101109669104F43000072E1FC80807400009C8E\n"
    "00:00:01:01\t6101229669224F43000172E7FC9420FC9420FC9470FC9470FCC849FC942FFC942F740001937C\n"
    "00:00:01:02\t6101109669104F43000272E1FC8080740002988E\n"
    "00:00:01:03\t6101139669134F43000372E2FC942CFC942C740003168B\n";

// Gives each test a new filter, held through two interfaces: filter_ for the graph and set_ for
// the settings. A test calls Graph() before PlayAll(), which uses graph_ without a check, and
// makes settings that matter at connection time, such as the output size, before Graph(). make_
// keeps its packet counters running for the whole test.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    // Both counts are taken before the filter exists, so TearDown compares against this baseline
    // and not against zero.
    live_ = ZqSimComLiveObjects();
    taskMem_ = ZqSimTaskMemOutstanding();
    ASSERT_EQ(S_OK, CreateFromServer(CLSID_CC708Decoder, IID_IBaseFilter, &filter_));
    ASSERT_EQ(S_OK, filter_->QueryInterface(IID_IIDecoderSet, (void**)&set_));
  }
  // Also runs when an assertion in SetUp has failed, hence the null checks. The graph goes first
  // and both interfaces are released before the counts are compared; anything still held at that
  // point would show up as a leak.
  void TearDown() override {
    graph_.reset();
    if (set_) set_->Release();
    if (filter_) filter_->Release();
    EXPECT_EQ(live_, ZqSimComLiveObjects()) << "every object is gone";
    EXPECT_EQ(taskMem_, ZqSimTaskMemOutstanding()) << "no task memory is left";
    CoUninitialize();
  }
  // Replaces any earlier graph, connects the filter and starts it running. The checks are EXPECTs
  // because gtest's ASSERT macros need a function that returns void.
  OverlayGraph& Graph(bool smallSinkAllocator = false) {
    graph_ = std::make_unique<OverlayGraph>();
    EXPECT_EQ(S_OK, graph_->Build(filter_, smallSinkAllocator));
    EXPECT_EQ(S_OK, graph_->Run());
    return *graph_;
  }
  // Plays packets at 30 frames per second from frame `first` on; returns the frames.
  std::vector<Frame> PlayAll(const std::vector<Bytes>& packets, long long first = 0) {
    // The graph's frame list grows over the whole test, so this remembers where the new frames
    // begin. With 3 frames there already, two packets that each give a frame return entries 3 and
    // 4.
    size_t before = graph_->FrameCount();
    for (size_t i = 0; i < packets.size(); ++i) {
      const long long n = first + (long long)i;
      // Times are in units of 100 ns, so 333333 is a thirtieth of a second. A packet stops exactly
      // where the next one starts: frame 2 runs from 666666 to 999999.
      EXPECT_EQ(S_OK, graph_->Play(packets[i], n * 333333, (n + 1) * 333333)) << "packet " << i;
    }
    std::vector<Frame> all = graph_->Frames();
    return std::vector<Frame>(all.begin() + (long)before, all.end());
  }

  long live_ = 0, taskMem_ = 0;
  IBaseFilter* filter_ = nullptr;
  IIDecoderSet* set_ = nullptr;
  std::unique_ptr<OverlayGraph> graph_;
  PacketMaker make_;
};

TEST_F(OverlayTest, ScriptPlaysIntoTransparentArgbFramesWithTheCaptionDrawnAndTimesCopied) {
  std::vector<capgraph::TimedPacket> script = capgraph::ParseCaptionScript(kScript);
  ASSERT_EQ(4u, script.size());
  OverlayGraph& g = Graph();

  CMediaType type;
  ASSERT_TRUE(g.OutputType(&type));
  EXPECT_EQ(MEDIATYPE_Video, *type.Type());
  EXPECT_EQ(MEDIASUBTYPE_ARGB32, *type.Subtype());
  EXPECT_EQ(FORMAT_VideoInfo, *type.FormatType());
  // This has to hold before the format block is read as a VIDEOINFOHEADER, so it is an ASSERT.
  ASSERT_EQ(1128u, type.FormatLength());
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
  EXPECT_EQ(720, vih->bmiHeader.biWidth);
  EXPECT_EQ(480, vih->bmiHeader.biHeight) << "bottom-up";
  EXPECT_EQ(32, vih->bmiHeader.biBitCount);
  EXPECT_EQ(720u * 480 * 4, vih->bmiHeader.biSizeImage);
  EXPECT_EQ(720u * 480 * 4, type.GetSampleSize());
  EXPECT_TRUE(type.bFixedSizeSamples);
  EXPECT_FALSE(type.bTemporalCompression);
  EXPECT_EQ(0, vih->rcSource.left);
  EXPECT_EQ(0, vih->rcSource.top);
  EXPECT_EQ(720, vih->rcSource.right);
  EXPECT_EQ(480, vih->rcSource.bottom);

  // The first packet keeps the default flags and the others each differ from it in their own way.
  // A flag that was fixed, or carried over from the packet before, would therefore fail the
  // comparison of some frame.
  capgraph::PacketFlags flags[4];
  flags[1].discontinuity = true;
  flags[2].sync = false;
  flags[2].preroll = true;
  flags[3].timed = false;
  for (size_t i = 0; i < script.size(); ++i)
    ASSERT_EQ(S_OK, g.Play(script[i].packet, script[i].start, script[i].stop, flags[i])) << "packet " << i;

  std::vector<Frame> frames = g.Frames();
  ASSERT_EQ(4u, frames.size()) << "one frame per packet";
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    ASSERT_EQ(720u * 480 * 4, f.pixels.size());
    EXPECT_EQ(720 * 480 * 4, f.actualLength);
    EXPECT_EQ(flags[i].sync, f.sync) << i;
    EXPECT_EQ(flags[i].preroll, f.preroll) << i;
    EXPECT_EQ(flags[i].discontinuity, f.discontinuity) << i;
    if (flags[i].timed) {
      EXPECT_EQ(S_OK, f.timeResult) << i;
      EXPECT_EQ(script[i].start, f.start) << i;
      EXPECT_EQ(script[i].stop, f.stop) << i;
    } else {
      EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, f.timeResult) << "an untimed packet gives an untimed frame";
    }
  }
  EXPECT_EQ(10000000, frames[0].start) << "01:00 at 30 frames per second";

  EXPECT_EQ(0, frames[0].OpaquePixels()) << "before any caption the overlay is transparent";
  // Row 15 of 15 rows of 32 pixels: picture rows 448 to 479.
  const Frame& shown = frames[1];
  // Two cells of 22 by 32 pixels make 1408; the test asks for more than half of that, 704, and so
  // does not depend on the exact extent of the drawing.
  EXPECT_GT(shown.OpaquePixels(), 2 * 22 * 32 / 2) << "two cells drawn";
  EXPECT_EQ(0, OpaqueOutsideRows(shown, 448, 480)) << "transparent outside the caption row";
  EXPECT_GT(CountColour(shown, 255, 255, 255, 255), 0) << "white glyphs";
  EXPECT_GT(CountColour(shown, 0, 0, 0, 255), 0) << "black cell background";
  EXPECT_EQ(shown.pixels, frames[2].pixels) << "the caption picture repeats while nothing changes";
  EXPECT_EQ(0, frames[3].OpaquePixels()) << "erased";
  ASSERT_TRUE(capgraph::WriteFramePng(shown, ZQ_CAPFILTER_IMAGE_DIR "/overlay_cc608_hi.png"));
}

// Reads a PNG back with libpng: width, height and the RGBA rows.
bool ReadPng(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba) {
  png_image image;
  // libpng expects the structure zeroed with its version set before the read begins. When opening
  // fails, the outputs are left untouched.
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Asking for RGBA makes libpng convert whatever layout the file has, so the buffer is width *
  // height * 4 bytes and callers can step through it by four.
  image.format = PNG_FORMAT_RGBA;
  rgba->resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
  *w = (int)image.width;
  *h = (int)image.height;
  return ok;
}

TEST_F(OverlayTest, DemoScriptBecomesPicturesThatAnImageReaderReads) {
  const std::string dir = ZQ_CAPFILTER_IMAGE_DIR;
  // The return value is the number of pictures, and the names end in a three-digit index from 000.
  // The test then reads back pictures 0, 1 and 3.
  ASSERT_EQ(5, capgraph::RenderScriptToPngs(filter_, capgraph::DemoCaptionScript(), dir, "demo_"));
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(ReadPng(dir + "/demo_000.png", &w, &h, &rgba));
  EXPECT_EQ(720, w);
  EXPECT_EQ(480, h);
  int opaque = 0;
  // Starts at 3 because alpha is the fourth byte of each RGBA pixel.
  for (size_t i = 3; i < rgba.size(); i += 4) opaque += rgba[i] != 0;
  EXPECT_EQ(0, opaque) << "nothing before the first caption";
  ASSERT_TRUE(ReadPng(dir + "/demo_001.png", &w, &h, &rgba));
  // Two caption rows at the bottom (rows 14 and 15 of 32 pixels), in white
  // and yellow, and nothing above them.
  int yellow = 0, above = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
      // 13 rows of 32 pixels end at 416, so any opaque pixel with a smaller y lies above row 14.
      if (y < 416) above += p[3] != 0;
      yellow += p[0] == 255 && p[1] == 255 && p[2] == 0 && p[3] == 255;
    }
  EXPECT_EQ(0, above);
  EXPECT_GT(yellow, 0);
  ASSERT_TRUE(ReadPng(dir + "/demo_003.png", &w, &h, &rgba));
  int top = 0, glyphs = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
      top += p[3] != 0;
      glyphs += p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
    }
  EXPECT_GT(top, 0) << "the CEA-708 window near the top";
  EXPECT_GT(glyphs, 0) << "with its text in it";
}

TEST_F(OverlayTest, CeaSevenOhEightWindowIsDrawnAndGoesWhenItsWindowIsDeleted) {
  Graph();
  // DF0: visible, anchor (70, 10), 2 rows of 32 columns; text and a return.
  const Bytes define = {0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x00};
  // Padding follows both the drawing and the deleting packet. Frames 1 and 3 thus show whether
  // each state lasts when a packet brings nothing new.
  std::vector<Frame> f =
      PlayAll({make_.Service(cctest::Cat({define, {'H', 'E', 'L', 'L', 'O', 0x0D}})), make_.Padding(),
               make_.Service({0x8C, 0x01}),  // DLW window 0
               make_.Padding()});
  ASSERT_EQ(4u, f.size());
  EXPECT_GT(f[0].OpaquePixels(), 0) << "the window is drawn";
  EXPECT_EQ(f[0].pixels, f[1].pixels);
  ASSERT_TRUE(capgraph::WriteFramePng(f[0], ZQ_CAPFILTER_IMAGE_DIR "/overlay_cc708_hello.png"));
  // Deleting the last window leaves a screen without windows: the overlay
  // clears, and the old caption does not come back from the cache.
  EXPECT_EQ(0, f[2].OpaquePixels());
  EXPECT_EQ(0, f[3].OpaquePixels());
}

TEST_F(OverlayTest, PacketsThatAreNoCaptionDistributionPacketFailAndDeliverNothing) {
  OverlayGraph& g = Graph();
  // The first three bytes of a packet are DID, SDID and data count. The cases sit on both sides of
  // the limit: a count of 2 is refused, 3 is accepted. The last one claims 255 bytes with four
  // present and still gives a frame.
  struct Case {
    const char* what;
    Bytes packet;
    HRESULT want;
  } cases[] = {
      {"data count 2", {0x61, 0x01, 0x02, 0x96, 0x69}, E_INVALIDARG},
      {"wrong DID", {0x60, 0x01, 0x03, 0x96, 0x69, 0x03}, E_INVALIDARG},
      {"CEA-608 packet (SDID 2)", {0x61, 0x02, 0x03, 0x80, 0x94, 0x20}, E_INVALIDARG},
      {"two bytes only", {0x61, 0x01}, E_INVALIDARG},
      {"empty sample", {}, E_INVALIDARG},
      {"data count 3", {0x61, 0x01, 0x03, 0x96, 0x69, 0x06}, S_OK},
      {"data count past the sample's end", {0x61, 0x01, 0xFF, 0x96, 0x69, 0x30, 0x4F}, S_OK},
  };
  // A running total, compared after each packet, so a frame delivered for a refused packet is
  // reported at that very case. It ends at 2.
  size_t delivered = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, g.Play(c.packet, 0, 333333)) << c.what;
    if (c.want == S_OK) ++delivered;
    EXPECT_EQ(delivered, g.FrameCount()) << c.what;
  }
  for (const Frame& f : g.Frames()) EXPECT_EQ(0, f.OpaquePixels());
}

TEST_F(OverlayTest, DefaultsAndRefusedSettings) {
  WCHAR path[256];
  ASSERT_EQ(S_OK, set_->GetFontPath(path));
  EXPECT_EQ(std::u16string(u"Default"), std::u16string(path));
  // The start values differ from the expected defaults, here and in the flags below, so a getter
  // that returned S_OK without writing its result would be noticed.
  int size = 0, w = 0, h = 0, field = -1, channels[3] = {-1, -1, -1};
  EXPECT_EQ(S_OK, set_->GetFontSize(&size));
  EXPECT_EQ(100, size);
  EXPECT_EQ(S_OK, set_->GetOutputSize(&w, &h));
  EXPECT_EQ(720, w);
  EXPECT_EQ(480, h);
  bool d608 = false, d708 = false, custom = true, connected = true;
  EXPECT_EQ(S_OK, set_->GetDecodeType(&d608, &d708));
  EXPECT_TRUE(d608 && d708);
  EXPECT_EQ(S_OK, set_->IsOutputConnected(&connected));
  EXPECT_FALSE(connected);
  int r, g, b, a;
  EXPECT_EQ(S_OK, set_->GetBackgroundColor(&custom, &r, &g, &b, &a));
  EXPECT_FALSE(custom);
  EXPECT_EQ(0, r + g + b);
  EXPECT_EQ(255, a);
  EXPECT_EQ(S_OK, set_->GetFontColor(&custom, &r, &g, &b, &a));
  EXPECT_FALSE(custom);
  // With components of at most 255, the sum 1020 is reached only when all four are 255.
  EXPECT_EQ(255 * 4, r + g + b + a);
  EXPECT_EQ(S_OK, set_->GetCC608Channel(&field, channels));
  EXPECT_EQ(0, field);
  EXPECT_EQ(0, channels[0] + channels[1] + channels[2]);

  // Each size kept only within its range, on its own.
  EXPECT_EQ(S_OK, set_->SetOutputSize(100, 720));
  set_->GetOutputSize(&w, &h);
  EXPECT_EQ(720, w);
  EXPECT_EQ(720, h);
  // The width is taken and the height is not, which leaves the 720 of the call before. The result
  // is S_OK even so, so a caller learns what was kept only by reading the size back.
  EXPECT_EQ(S_OK, set_->SetOutputSize(1920, 1081));
  set_->GetOutputSize(&w, &h);
  EXPECT_EQ(1920, w);
  EXPECT_EQ(720, h);

  // Values that would index out of range or break the glyph arithmetic.
  for (int bad : {0, 49, 101, -5}) EXPECT_EQ(E_INVALIDARG, set_->SetFontSize(bad)) << bad;
  // Each pair has one value out of range: the field must be 0 to 2 and the channel 0 or 1. Field 0
  // does not excuse a bad channel, as {0, 5} shows.
  const int badChannels[][2] = {{3, 0}, {-1, 0}, {1, 2}, {2, -1}, {0, 5}};
  for (const auto& c : badChannels) EXPECT_EQ(E_INVALIDARG, set_->SetCC608Channel(c[0], c[1])) << c[0] << "," << c[1];
  set_->GetCC608Channel(&field, channels);
  EXPECT_EQ(0, field);
  // A path whose ANSI form does not fit the font record is refused whole.
  std::u16string longPath = u"/" + std::u16string(140, u'a') + u".ttf";
  // The path has 1 + 140 + 4 = 145 characters. The read-back below shows that a refused path
  // leaves the old setting in place and is not cut to fit.
  EXPECT_EQ(E_INVALIDARG, set_->SetFontPath(longPath.c_str()));
  set_->GetFontPath(path);
  EXPECT_EQ(std::u16string(u"Default"), std::u16string(path));
  // Null arguments.
  EXPECT_EQ(E_POINTER, set_->GetFontPath(nullptr));
  EXPECT_EQ(E_POINTER, set_->GetFontSize(nullptr));
  EXPECT_EQ(E_POINTER, set_->GetDecodeType(nullptr, &d708));
  EXPECT_EQ(E_POINTER, set_->GetOutputSize(&w, nullptr));
  EXPECT_EQ(E_POINTER, set_->GetBackgroundColor(&custom, &r, nullptr, &b, &a));
  EXPECT_EQ(E_POINTER, set_->GetFontColor(nullptr, &r, &g, &b, &a));
  EXPECT_EQ(E_POINTER, set_->GetCC608Channel(&field, nullptr));
  EXPECT_EQ(E_POINTER, set_->IsOutputConnected(nullptr));
}

TEST_F(OverlayTest, FontPathIsReadBackAndChangesTheGlyphs) {
  const std::string dejavu = DejaVuPath();
  ASSERT_FALSE(dejavu.empty()) << "fontconfig finds DejaVu Sans";
  Graph();
  // The same text is played three times with the same settings apart from the font, so a
  // difference between the pictures comes from the glyphs.
  std::vector<Frame> builtIn = PlayAll({make_.PopOn("Wg")});
  ASSERT_EQ(S_OK, set_->SetFontPath(Wide(dejavu).c_str()));
  WCHAR path[256];
  set_->GetFontPath(path);
  EXPECT_EQ(Wide(dejavu), std::u16string(path));
  std::vector<Frame> file = PlayAll({make_.PopOn("Wg")}, 1);
  EXPECT_NE(builtIn[0].pixels, file[0].pixels) << "another font draws other glyphs";
  EXPECT_GT(CountColour(file[0], 255, 255, 255, 255), 0);
  // A null path selects the built-in font again and reads back as "Default". The last picture must
  // then match the first one byte for byte, so glyphs of the file font may not linger.
  ASSERT_EQ(S_OK, set_->SetFontPath(nullptr));
  set_->GetFontPath(path);
  EXPECT_EQ(std::u16string(u"Default"), std::u16string(path));
  std::vector<Frame> again = PlayAll({make_.PopOn("Wg")}, 2);
  EXPECT_EQ(builtIn[0].pixels, again[0].pixels) << "back to the built-in font";
}

// Each setting changes the picture of the same caption as it says.
TEST_F(OverlayTest, SettingsChangeTheOverlay) {
  Graph();
  const Frame base = PlayAll({make_.PopOn("Caption")})[0];
  // These two counts are the reference for the recolouring checks: a new colour must cover exactly
  // as many pixels as the old one did, which holds only if the glyph shapes stay the same.
  const int white = CountColour(base, 255, 255, 255, 255);
  const int black = CountColour(base, 0, 0, 0, 255);
  ASSERT_GT(white, 0);
  ASSERT_GT(black, 0);
  // Frame number of the next packet. The base picture used frame 0, so sample times keep rising
  // through the test.
  long long t = 1;

  ASSERT_EQ(S_OK, set_->SetFontColor(true, 255, 0, 0, 255));
  Frame red = PlayAll({make_.PopOn("Caption")}, t++)[0];
  EXPECT_EQ(white, CountColour(red, 255, 0, 0, 255)) << "the glyphs turn red";
  EXPECT_EQ(0, CountColour(red, 255, 255, 255, 255));
  // With false as the first argument the four numbers do not count. The default white returns
  // although zeros are passed, as the comparison with base further down confirms.
  ASSERT_EQ(S_OK, set_->SetFontColor(false, 0, 0, 0, 0));

  ASSERT_EQ(S_OK, set_->SetBackgroundColor(true, 0, 0, 255, 128));
  Frame blue = PlayAll({make_.PopOn("Caption")}, t++)[0];
  // The match is exact, so a translucent pixel holds the full blue value 255 beside alpha 128 and
  // is not scaled by its alpha.
  EXPECT_EQ(black, CountColour(blue, 0, 0, 255, 128)) << "the cells turn translucent blue";
  EXPECT_EQ(0, CountColour(blue, 0, 0, 0, 255));
  bool custom = false;
  int r, g, b, a;
  set_->GetBackgroundColor(&custom, &r, &g, &b, &a);
  EXPECT_TRUE(custom);
  EXPECT_EQ(255, b);
  EXPECT_EQ(128, a);
  ASSERT_EQ(S_OK, set_->SetBackgroundColor(false, 0, 0, 0, 255));

  ASSERT_EQ(S_OK, set_->SetFontSize(50));
  Frame small = PlayAll({make_.PopOn("Caption")}, t++)[0];
  // Halving both dimensions leaves about a quarter of the area. The limit of two thirds is loose
  // on purpose, since thin strokes do not shrink in exact proportion.
  EXPECT_LT(CountColour(small, 255, 255, 255, 255), white * 2 / 3) << "half-size glyphs";
  int size = 0;
  set_->GetFontSize(&size);
  EXPECT_EQ(50, size);
  ASSERT_EQ(S_OK, set_->SetFontSize(100));
  EXPECT_EQ(base.pixels, PlayAll({make_.PopOn("Caption")}, t++)[0].pixels) << "every setting is back";

  // Decoding: without CEA-608 the caption does not appear.
  PlayAll({make_.Erase()}, t++);
  // The caption was erased just before. Otherwise the old picture would go on repeating and the
  // count of zero opaque pixels below could not hold.
  ASSERT_EQ(S_OK, set_->SetDecodeType(false, true));
  bool d608 = true, d708 = false;
  set_->GetDecodeType(&d608, &d708);
  EXPECT_FALSE(d608);
  EXPECT_TRUE(d708);
  EXPECT_EQ(0, PlayAll({make_.PopOn("Gone")}, t++)[0].OpaquePixels()) << "the screen stays as it was";
  ASSERT_EQ(S_OK, set_->SetDecodeType(true, true));
}

TEST_F(OverlayTest, CeaSixOhEightChannelSelection) {
  Graph();
  // Field 0 shows all four channels. Otherwise the one shown is CC((field - 1) * 2 + channel + 1):
  // {2, 1} gives CC4 and {1, 0} gives CC1.
  struct Case {
    int field, channel;
    bool shown[4];  // CC1..CC4
  } cases[] = {
      {2, 1, {false, false, false, true}},
      {1, 0, {true, false, false, false}},
      {1, 1, {false, true, false, false}},
      {2, 0, {false, false, true, false}},
      {0, 0, {true, true, true, true}},
  };
  long long t = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(S_OK, set_->SetCC608Channel(c.field, c.channel));
    int field = -1, channels[3];
    set_->GetCC608Channel(&field, channels);
    EXPECT_EQ(c.field, field);
    // The channel is stored per field, so it is read back at the field's own index: for {2, 1},
    // channels[2] is 1.
    EXPECT_EQ(c.channel, channels[c.field]);
    for (int cc = 1; cc <= 4; ++cc) {
      // Each channel gets a text of its own: a caption not shown leaves the
      // previous picture repeating.
      Frame before = graph_->Frames().empty() ? Frame() : graph_->Frames().back();
      // The packet number t is part of the text, which makes each caption differ from the one on
      // screen. If the filter decodes it, the picture must change.
      Frame f = PlayAll({make_.PopOn("CC" + std::to_string(cc) + " case " + std::to_string(t), cc)}, t)[0];
      ++t;
      // Before the very first packet there is no frame to compare with, so any opaque pixel counts
      // as a change.
      const bool changed = before.pixels.empty() ? f.OpaquePixels() > 0 : f.pixels != before.pixels;
      EXPECT_EQ(c.shown[cc - 1], changed) << "field " << c.field << " channel " << c.channel << ": CC" << cc;
    }
  }
}

TEST_F(OverlayTest, OutputSizeIsUsedForTheNextConnection) {
  // Has to come before Graph(), because the size is fixed when the output connects.
  ASSERT_EQ(S_OK, set_->SetOutputSize(360, 240));
  Graph();
  CMediaType type;
  ASSERT_TRUE(graph_->OutputType(&type));
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
  EXPECT_EQ(360, vih->bmiHeader.biWidth);
  EXPECT_EQ(240, vih->bmiHeader.biHeight);
  bool connected = false;
  set_->IsOutputConnected(&connected);
  EXPECT_TRUE(connected);
  Frame f = PlayAll({make_.PopOn("Small")})[0];
  ASSERT_EQ(360u * 240 * 4, f.pixels.size());
  // Rows of 240 / 15 = 16 pixels: the caption sits in the last one.
  EXPECT_GT(f.OpaquePixels(), 0);
  // The last of 15 rows starts at 14 * 16 = 224.
  EXPECT_EQ(0, OpaqueOutsideRows(f, 224, 240));
}

TEST_F(OverlayTest, OutputTypeIsOfferedOnlyOnceTheInputIsConnected) {
  IPin* out = nullptr;
  // FindPin hands over a reference, which is released at the end of the test; the leak counts in
  // TearDown would notice it otherwise.
  ASSERT_EQ(S_OK, filter_->FindPin(u"XForm Out", &out));
  // Takes a new enumerator on each call, so the count reflects the pin's state at that moment. The
  // caller owns each type it receives and frees it with its format block.
  auto countTypes = [&] {
    IEnumMediaTypes* e = nullptr;
    EXPECT_EQ(S_OK, out->EnumMediaTypes(&e));
    int n = 0;
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    while (e->Next(1, &t, &got) == S_OK && got == 1) {
      EXPECT_EQ(MEDIASUBTYPE_ARGB32, t->subtype);
      DeleteMediaType(t);
      ++n;
    }
    e->Release();
    return n;
  };
  EXPECT_EQ(0, countTypes()) << "no output type without an input";
  graph_ = std::make_unique<OverlayGraph>();
  ASSERT_EQ(S_OK, graph_->BuildInputOnly(filter_));
  EXPECT_EQ(1, countTypes()) << "exactly one output type";
  // Downstream may ask for another picture size, never for another layout.
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_ARGB32);
  type.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 1280;
  // A negative height means top-down rows, so this type differs from the default in size and in
  // row order and must still be accepted.
  vih.bmiHeader.biHeight = -720;
  vih.bmiHeader.biBitCount = 32;
  type.SetFormat((const BYTE*)&vih, sizeof(vih));
  EXPECT_EQ(S_OK, out->QueryAccept(&type)) << "ARGB32 of another size";
  type.SetSubtype(&MEDIASUBTYPE_RGB24);
  EXPECT_EQ(S_FALSE, out->QueryAccept(&type)) << "RGB24 would mislabel the frames";
  type.SetSubtype(&MEDIASUBTYPE_ARGB32);
  // The subtype is put back to ARGB32 first, so the length is the one reason left to refuse: 40
  // bytes against the 88 of a VIDEOINFOHEADER.
  type.SetFormat((const BYTE*)&vih, 40);
  EXPECT_EQ(S_FALSE, out->QueryAccept(&type)) << "a format block too short for its header";
  out->Release();
}

TEST_F(OverlayTest, SinkAllocatorGrantingLessIsNotUsed) {
  // The sink's allocator grants less than a frame needs. Whole frames of 720 * 480 * 4 = 1382400
  // bytes show that another allocator was used.
  Graph(/*smallSinkAllocator=*/true);
  Frame f = PlayAll({make_.PopOn("Full")})[0];
  EXPECT_EQ(720u * 480 * 4, f.pixels.size()) << "the filter's own allocator gives whole frames";
  EXPECT_GT(f.OpaquePixels(), 0);
}

TEST_F(OverlayTest, MediaTypeAttachedToAnOutputSampleChangesTheRowOrder) {
  OverlayGraph& g = Graph();
  Frame bottomUp = PlayAll({make_.PopOn("Flip")})[0];
  EXPECT_EQ(0, OpaqueOutsideRows(bottomUp, 448, 480));

  CMediaType type;
  ASSERT_TRUE(g.OutputType(&type));
  reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->bmiHeader.biHeight = -480;
  // Must be called before the packet whose output is to carry the type.
  g.AttachTypeToNextOutput(type);
  Frame topDown = PlayAll({make_.PopOn("Flip")}, 1)[0];
  // The rows are addressed by the sign of the height, so it has to be right before the row checks
  // mean anything.
  ASSERT_EQ(-480, topDown.height);
  EXPECT_GT(topDown.OpaquePixels(), 0);
  EXPECT_EQ(0, OpaqueOutsideRows(topDown, 448, 480)) << "the caption stays at the picture's bottom";
  // In memory the caption moved from the first rows to the last ones.
  auto opaqueInFirstRows = [](const Frame& f) {
    int n = 0;
    // Looks at the alpha bytes of the first 32 rows in memory. In a bottom-up frame these are
    // picture rows 479 down to 448, where the caption is; in a top-down frame they are the top of
    // the picture.
    for (size_t i = 3; i < 720u * 32 * 4; i += 4) n += f.pixels[i] != 0;
    return n;
  };
  EXPECT_GT(opaqueInFirstRows(bottomUp), 0);
  EXPECT_EQ(0, opaqueInFirstRows(topDown));

  // A type too short to hold a video header is not read.
  CMediaType cut;
  cut.SetType(&MEDIATYPE_Video);
  cut.SetSubtype(&MEDIASUBTYPE_ARGB32);
  cut.SetFormatType(&FORMAT_VideoInfo);
  // 16 bytes, where a VIDEOINFOHEADER takes 88. The sink's refusal comes back as the result of
  // Play.
  BYTE bytes[16] = {0};
  cut.SetFormat(bytes, sizeof(bytes));
  g.AttachTypeToNextOutput(cut);
  EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, g.Play(make_.PopOn("Cut"), 0, 1)) << "the sink refuses it";
}

TEST_F(OverlayTest, PropertyPagesAndPropertyFrame) {
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(S_OK, filter_->QueryInterface(IID_ISpecifyPropertyPages, (void**)&pages));
  // Taken after QueryInterface, so the one extra block counted below is the page list alone. The
  // caller has to free it.
  const long mem = ZqSimTaskMemOutstanding();
  CAUUID list = {0, nullptr};
  ASSERT_EQ(S_OK, pages->GetPages(&list));
  ASSERT_EQ(1u, list.cElems);
  EXPECT_EQ(CLSID_CC708DecoderProp, list.pElems[0]);
  EXPECT_EQ(mem + 1, ZqSimTaskMemOutstanding()) << "the list is task memory";
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
  pages->Release();
  CLSID clsid;
  filter_->GetClassID(&clsid);
  EXPECT_EQ(CLSID_CC708Decoder, clsid);
}

// Settings changes arrive on another thread while packets stream; every
// packet still gives one whole frame. Run under ThreadSanitizer as well.
TEST_F(OverlayTest, SettingsDuringStreamingAreSafe) {
  const std::string dejavu = DejaVuPath();
  ASSERT_EQ(S_OK, set_->SetOutputSize(320, 180));  // small frames keep the test light
  OverlayGraph& g = Graph();
  // The packets are built before the thread starts, so make_ is not used by two threads. One in
  // three is a caption: 40 captions and 80 paddings.
  std::vector<Bytes> packets;
  for (int i = 0; i < 120; ++i) packets.push_back(i % 3 == 0 ? make_.PopOn("Line " + std::to_string(i % 10)) : make_.Padding());
  std::atomic<bool> done{false};
  // The streaming thread counts its failures here and the main thread checks them after the join.
  std::atomic<int> failures{0};
  std::thread stream([&] {
    for (size_t i = 0; i < packets.size(); ++i)
      if (g.Play(packets[i], (long long)i * 333333, (long long)(i + 1) * 333333) != S_OK) ++failures;
    done = true;
  });
  const std::u16string font = Wide(dejavu);
  int round = 0;
  while (!done) {
    ++round;
    EXPECT_EQ(S_OK, set_->SetFontPath(round % 2 ? font.c_str() : nullptr));
    EXPECT_EQ(S_OK, set_->SetFontColor(round % 2 == 0, 255, round & 255, 0, 255));
    EXPECT_EQ(S_OK, set_->SetBackgroundColor(round % 3 == 0, 0, 0, 255, 128));
    // Runs through 50 to 100, the accepted range. The settings repeat at different periods, so
    // their combinations keep changing from round to round.
    EXPECT_EQ(S_OK, set_->SetFontSize(50 + round % 51));
    EXPECT_EQ(S_OK, set_->SetCC608Channel(round % 3, round % 2));
    EXPECT_EQ(S_OK, set_->SetDecodeType(true, round % 2 == 0));
    // Asks for 640 or 641 by 360, never the connected 320 by 180, so a frame that followed the
    // setting in the middle of a run would have the wrong length below.
    EXPECT_EQ(S_OK, set_->SetOutputSize(640 + round % 2, 360));
    WCHAR path[256];
    set_->GetFontPath(path);
  }
  stream.join();
  EXPECT_EQ(0, failures.load());
  std::vector<Frame> frames = g.Frames();
  ASSERT_EQ(packets.size(), frames.size());
  for (const Frame& f : frames) EXPECT_EQ(320u * 180 * 4, f.pixels.size()) << "the connected size holds";
  // The loop could end without a single round if streaming finished first; the test would then
  // have proved nothing.
  EXPECT_GT(round, 0);
}

// The graph stops while the source's thread keeps delivering: the stop
// waits for the packet in progress, later packets are refused, and a new
// run streams again.
TEST_F(OverlayTest, StopWhileStreamingRefusesLaterPacketsAndRunsAgain) {
  OverlayGraph& g = Graph();
  std::atomic<bool> quit{false};
  std::atomic<int> delivered{0}, refused{0};
  std::thread stream([&] {
    // The thread has a PacketMaker of its own, so it shares no counters with the fixture.
    PacketMaker make;
    for (long long i = 0; !quit; ++i) {
      HRESULT hr = g.Play(i % 4 ? make.Padding() : make.PopOn("Stop"), i * 333333, (i + 1) * 333333);
      if (hr == S_OK) {
        ++delivered;
      } else {
        ++refused;
        std::this_thread::yield();
      }
    }
  });
  while (delivered < 20) std::this_thread::yield();
  // At least 20 packets have been accepted by now, so the stop falls into a running stream.
  ASSERT_EQ(S_OK, g.Stop());
  const size_t atStop = g.FrameCount();
  while (refused < 5) std::this_thread::yield();
  // Five refusals were waited for first. The source has thus really tried to deliver after the
  // stop, and the unchanged count is not just a matter of timing.
  EXPECT_EQ(atStop, g.FrameCount()) << "nothing is delivered once stopped";
  ASSERT_EQ(S_OK, g.Run());
  // The count goes on from before the stop, so ten more show that packets are accepted again in
  // the new run.
  const int before = delivered;
  while (delivered < before + 10) std::this_thread::yield();
  quit = true;
  stream.join();
  EXPECT_GT(g.FrameCount(), atStop);
}

// Damaged packets: bytes flipped, cut short or run past their data count.
// Each gives E_INVALIDARG or a frame, never a read or write out of bounds
// (the sanitizer builds watch that).
TEST_F(OverlayTest, DamagedPacketsNeverReachPastTheirSample) {
  ASSERT_EQ(S_OK, set_->SetOutputSize(160, 90));
  OverlayGraph& g = Graph();
  const Bytes define = {0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x00};
  std::vector<Bytes> seeds = {make_.PopOn("Seed caption"), make_.Service(cctest::Cat({define, {'A', 'B', 0x0D}})),
                              make_.Erase(), make_.Padding()};
  // The fixed start value gives the same damaged packets in each run, so a failure can be
  // repeated.
  uint32_t state = 12345;
  auto rnd = [&] {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short period, and the small moduli below
    // would depend on them, so the lowest eight are dropped.
    return state >> 8;
  };
  int frames = 0, refused = 0;
  for (int i = 0; i < 1500; ++i) {
    Bytes p = seeds[rnd() % seeds.size()];
    switch (rnd() % 4) {
      case 0: p[rnd() % p.size()] ^= (uint8_t)(1u << (rnd() % 8)); break;
      // The new length is 0 to size - 1, so the packet always gets shorter and may become empty.
      case 1: p.resize(rnd() % p.size()); break;
      // Byte 2 is the data count, which now disagrees with the real length in either direction.
      case 2: if (p.size() > 2) p[2] = (uint8_t)rnd(); break;
      default:
        // Leaves DID, SDID and data count alone, so the damage gets past the header checks and
        // into the caption data. It needs a packet longer than three bytes, which holds for the
        // seeds because each round starts from an undamaged copy.
        for (int k = 0; k < 4; ++k) p[3 + rnd() % (p.size() - 3)] = (uint8_t)rnd();
    }
    HRESULT hr = g.Play(p, i, i + 1);
    if (hr == S_OK) {
      ++frames;
    } else {
      EXPECT_EQ(E_INVALIDARG, hr);
      ++refused;
    }
    // Keeps memory small, at 57600 bytes a frame. The last clearing is at i = 1400, so the size
    // check at the end sees at most 99 frames.
    if (i % 100 == 0) g.ClearFrames();
  }
  // Both outcomes must occur; if the damage were always refused, or never, one side of the test
  // would go unexercised.
  EXPECT_GT(frames, 0);
  EXPECT_GT(refused, 0);
  for (const Frame& f : g.Frames()) EXPECT_EQ(160u * 90 * 4, f.pixels.size());
}

}  // namespace
