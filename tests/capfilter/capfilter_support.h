// Shared pieces of the caption overlay tests: creating the filter through
// its class factory, caption packets, and pixel counts of frames.
#ifndef ZQ_TESTS_CAPFILTER_SUPPORT_H
#define ZQ_TESTS_CAPFILTER_SUPPORT_H

#include <cstdio>
#include <string>

#include "caption_packets.h"
#include "overlay_graph.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

namespace captest {

using capgraph::Bytes;

// An object of the overlay library through its own class factory.
template <typename T>
HRESULT CreateFromServer(REFCLSID clsid, REFIID iid, T** out) {
  *out = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = DllGetClassObject(clsid, IID_IClassFactory, (void**)&factory);
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, (void**)out);
  factory->Release();
  return hr;
}

inline std::string DejaVuPath() {
  std::string path;
  if (FILE* p = popen("fc-match -f '%{file}' DejaVuSans", "r")) {
    char buf[512];
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    buf[n] = 0;
    path = buf;
    pclose(p);
  }
  return path;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A control pair sent twice, as captions send them.
inline Bytes Ctl(uint8_t marker, uint8_t b1, uint8_t b2) { return cctest::Triplets608(marker, {{b1, b2}, {b1, b2}}); }

// Caption packets with a running counter, as a caption source sends them.
class PacketMaker {
 public:
  // A pop-on caption on row 15 of CC1 (field 1) or of another channel:
  // channel 2 and 4 use the second control code set, 3 and 4 field 2.
  Bytes PopOn(const std::string& text, int channel = 1) {
    const uint8_t marker = channel >= 3 ? cctest::kField2 : cctest::kField1;
    const uint8_t c = channel % 2 == 0 ? 0x1C : 0x14;
    return Next(cctest::Cat({Ctl(marker, c, 0x20), Ctl(marker, c, 0x70), cctest::TextTriplets(marker, text),
                             Ctl(marker, c, 0x2F)}));
  }
  // Erases the displayed caption of CC1.
  Bytes Erase() { return Next(Ctl(cctest::kField1, 0x14, 0x2C)); }
  // Nothing but padding.
  Bytes Padding() { return Next({0xFA, 0x00, 0x00}); }
  // One CEA-708 service block of service 1.
  Bytes Service(const Bytes& block) {
    Bytes packet = cctest::DtvccPacket(dtvcc_, block, 1);
    dtvcc_ = (dtvcc_ + 1) & 3;
    return Next(cctest::DtvccTriplets(packet));
  }
  Bytes Next(const Bytes& triplets) { return cctest::Cdp(counter_++, triplets); }

 private:
  uint16_t counter_ = 100;
  int dtvcc_ = 0;
};

// Pixels of a frame with exactly this colour (B, G, R, A order in memory).
inline int CountColour(const capgraph::Frame& f, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  int n = 0;
  for (size_t i = 0; i + 3 < f.pixels.size(); i += 4)
    n += f.pixels[i] == b && f.pixels[i + 1] == g && f.pixels[i + 2] == r && f.pixels[i + 3] == a;
  return n;
}

// Opaque pixels of a frame outside picture rows [top, bottom).
inline int OpaqueOutsideRows(const capgraph::Frame& f, int top, int bottom) {
  int n = 0;
  const int rows = f.height < 0 ? -f.height : f.height;
  for (int y = 0; y < rows; ++y) {
    if (y >= top && y < bottom) continue;
    for (int x = 0; x < f.width; ++x) n += f.Pixel(x, y)[3] != 0;
  }
  return n;
}

}  // namespace captest

#endif  // ZQ_TESTS_CAPFILTER_SUPPORT_H
