// Frames per second of every conversion-table entry at 1920x1080: the form
// this processor selects, the plain form, and libyuv for the conversions it
// also has (a yardstick only). A summary with the time ratios to libyuv is
// printed after the run, then one line per family with its worst ratio.
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ColorSpaceConverter.h"
#include "Kernels.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Takes the code apart from its low byte up, the reverse of Code, so Name(Code("NV12")) gives
// "NV12" again. The benchmark names and the lookups in the summary both rest on this round trip.
std::string Name(DWORD c) {
  return std::string{(char)(c & 0xff), (char)((c >> 8) & 0xff), (char)((c >> 16) & 0xff), (char)(c >> 24)};
}
// Reads s[0] to s[3], so the string must have four characters.
DWORD Code(const std::string& s) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

struct Buffer {
  // The memory comes from aligned_alloc, so it has to go back through free and not through delete.
  std::unique_ptr<BYTE, void (*)(void*)> p{nullptr, free};
  int pitch = 0;
  Buffer(DWORD code) {
    // The pitch belongs to the format at width kW, and the plane offsets below are derived from
    // it.
    pitch = GetImageStride(code, kW);
    size_t size = (size_t)GetImageSize(code, pitch, kH) + 64;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
    // bytes would become (100 + 63) / 64 * 64 = 128. The 64 bytes added above leave room behind
    // the picture.
    p.reset(static_cast<BYTE*>(aligned_alloc(64, (size + 63) / 64 * 64)));
    // Seeding with the format code gives the same bytes in each run, so the selected, plain and
    // libyuv forms of a pair read identical input. The fill also touches the memory before timing
    // starts, which keeps first-touch page faults out of the loop.
    std::mt19937 rng(code);
    for (size_t i = 0; i < size; ++i) p.get()[i] = (BYTE)rng();
  }
  BYTE* Y() { return p.get(); }
  // Chroma starts behind kH full rows of luma. For NV12 this is the interleaved plane; for I420 it
  // is U and for YV12 it is V.
  BYTE* First() { return p.get() + (size_t)pitch * kH; }               // first chroma plane
  // The first chroma plane has half the pitch and half the rows, a quarter of the luma size, so
  // the second starts at 5/4 of it. With a pitch of 1920 the offsets are 2073600 and 2592000. This
  // holds for the three-plane 4:2:0 formats, not for NV12.
  BYTE* Second() { return p.get() + (size_t)pitch * kH * 5 / 4; }      // second chroma plane
};

// Puts the plain forms in place for the duration of a measurement.
struct PlainForms {
  // The member initialisers copy the four global tables before the constructor body overwrites
  // them; the destructor needs these copies to put the selected forms back.
  RGBToRGBKernels a = g_RGBToRGB;
  RGBToYUVKernels b = g_RGBToYUV;
  YUVToRGBKernels c = g_YUVToRGB;
  YUVToYUVKernels d = g_YUVToYUV;
  PlainForms() {
    SelectRGBToRGBKernels(0, &g_RGBToRGB);
    SelectRGBToYUVKernels(0, &g_RGBToYUV);
    SelectYUVToRGBKernels(0, &g_YUVToRGB);
    SelectYUVToYUVKernels(0, &g_YUVToYUV);
  }
  // The tables are global, so without this step the benchmarks that run later would measure the
  // plain forms under the name "selected".
  ~PlainForms() { g_RGBToRGB = a, g_RGBToYUV = b, g_YUVToRGB = c, g_YUVToYUV = d; }
};

void Frames(benchmark::State& state) {
  // kIsRate makes the library divide the count by the measured time, so this has to run after the
  // loop, when the iteration count is final.
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state, DWORD s, DWORD t, bool plain) {
  CColorSpaceConverter conv;
  // A pair that is refused reports an error and no "fps" counter, so the summary treats it as not
  // measured.
  if (!conv.SetFormats(s, t)) {
    state.SkipWithError("pair not in the table");
    return;
  }
  Buffer src(s), dst(t);
  // The guard lives until the function returns, so the whole loop runs on the plain tables. For
  // the selected form the pointer is null and the tables stay untouched.
  std::unique_ptr<PlainForms> forms(plain ? new PlainForms() : nullptr);
  for (auto _ : state) {
    conv.Convert(src.Y(), src.pitch, kW, kH, 0, 0, dst.Y(), dst.pitch, kW, kH, 0, 0, kW, kH, 0);
    // Makes the compiler assume that the written picture is read, so the stores can't be dropped
    // as dead.
    benchmark::ClobberMemory();
  }
  Frames(state);
}

using Yardstick = std::function<void(Buffer&, Buffer&)>;

// libyuv's counterpart of a table entry, where it has one. libyuv's ARGB is
// the B, G, R, A byte order of RG32, RGB24 is RG24, RGB565 RG16, ARGB1555 RG15.
Yardstick LibyuvFor(const std::string& s, const std::string& t) {
  using namespace libyuv;
  // The closures returned below capture the strings and these helpers by value. They run long
  // after LibyuvFor has returned, when the strings passed to it no longer exist.
  auto is420 = [](const std::string& c) { return c == "I420" || c == "IYUV" || c == "YV12"; };
  // U and V planes of a 4:2:0 buffer in the order of its code.
  auto U = [](Buffer& b, const std::string& c) { return c == "YV12" ? b.Second() : b.First(); };
  auto V = [](Buffer& b, const std::string& c) { return c == "YV12" ? b.First() : b.Second(); };
  bool rgbSrc = s == "RG32" || s == "ARGB";
  // Formats with one plane need one plane copy when source and target match, and YUY2 and YUYV are
  // treated as the same layout. The 4:2:0 formats and NV12 are left out because they have further
  // planes, which the branches at the end copy.
  if ((s == t && !is420(s) && s != "NV12") || (s == "YUY2" && t == "YUYV")) {
    // Bytes per pixel give the row length to copy: 1920 * 4 = 7680 for RG32, 5760 for RG24 and
    // 3840 for the two-byte formats.
    int bpp = s == "RG32" || s == "ARGB" ? 4 : s == "RG24" ? 3 : 2;
    return [bpp](Buffer& a, Buffer& b) { CopyPlane(a.Y(), a.pitch, b.Y(), b.pitch, kW * bpp, kH); };
  }
  if (rgbSrc) {
    if (t == "RG24") return [](Buffer& a, Buffer& b) { ARGBToRGB24(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
    if (t == "RG16") return [](Buffer& a, Buffer& b) { ARGBToRGB565(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
    if (t == "RG15") return [](Buffer& a, Buffer& b) { ARGBToARGB1555(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
    if (t == "YUY2" || t == "YUYV") return [](Buffer& a, Buffer& b) { ARGBToYUY2(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
    if (t == "UYVY") return [](Buffer& a, Buffer& b) { ARGBToUYVY(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
    if (t == "GRAY") return [](Buffer& a, Buffer& b) { ARGBToI400(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
    // The chroma planes have half the luma pitch. U and V pick the plane by the target's code, so
    // one libyuv call serves I420, IYUV and YV12.
    if (is420(t))
      return [=](Buffer& a, Buffer& b) {
        ARGBToI420(a.Y(), a.pitch, b.Y(), b.pitch, U(b, t), b.pitch / 2, V(b, t), b.pitch / 2, kW, kH);
      };
  }
  if (s == "RG24" && t == "RG32") return [](Buffer& a, Buffer& b) { RGB24ToARGB(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
  if (s == "RG16" && t == "RG32") return [](Buffer& a, Buffer& b) { RGB565ToARGB(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
  if (s == "RG15" && t == "RG32") return [](Buffer& a, Buffer& b) { ARGB1555ToARGB(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
  if (is420(t) && (s == "RG24" || s == "RG16" || s == "RG15"))
    return [=](Buffer& a, Buffer& b) {
      // The three functions share one signature, so the choice by source format yields a plain
      // function pointer.
      auto f = s == "RG24" ? RGB24ToI420 : s == "RG16" ? RGB565ToI420 : ARGB1555ToI420;
      f(a.Y(), a.pitch, b.Y(), b.pitch, U(b, t), b.pitch / 2, V(b, t), b.pitch / 2, kW, kH);
    };
  if (s == "YUY2" || s == "UYVY") {
    bool y = s == "YUY2";
    // NV12 chroma takes the full pitch and not half of it: 960 U and V pairs of two bytes fill
    // 1920 bytes.
    if (t == "NV12")
      return [y](Buffer& a, Buffer& b) {
        (y ? YUY2ToNV12 : UYVYToNV12)(a.Y(), a.pitch, b.Y(), b.pitch, b.First(), b.pitch, kW, kH);
      };
    if (is420(t))
      return [=](Buffer& a, Buffer& b) {
        (y ? YUY2ToI420 : UYVYToI420)(a.Y(), a.pitch, b.Y(), b.pitch, U(b, t), b.pitch / 2, V(b, t), b.pitch / 2,
                                      kW, kH);
      };
    if (t == "GRAY") return [y](Buffer& a, Buffer& b) { (y ? YUY2ToY : UYVYToY)(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
    if (t == "RG32") return [y](Buffer& a, Buffer& b) { (y ? YUY2ToARGB : UYVYToARGB)(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
  }
  if (is420(s)) {
    // Wraps a libyuv function that reads three planes and writes one packed picture. The functions
    // passed in must have the signature of I420ToARGB.
    auto planar = [=](decltype(&I420ToARGB) f) {
      return [=](Buffer& a, Buffer& b) {
        f(a.Y(), a.pitch, U(a, s), a.pitch / 2, V(a, s), a.pitch / 2, b.Y(), b.pitch, kW, kH);
      };
    };
    // Also covers I420 to YV12: the planes are copied unchanged, but U and V land in swapped
    // places because each side looks them up by its own code.
    if (is420(t))
      return [=](Buffer& a, Buffer& b) {
        I420Copy(a.Y(), a.pitch, U(a, s), a.pitch / 2, V(a, s), a.pitch / 2, b.Y(), b.pitch, U(b, t), b.pitch / 2,
                 V(b, t), b.pitch / 2, kW, kH);
      };
    if (t == "YUY2" || t == "YUYV") return planar(I420ToYUY2);
    if (t == "UYVY") return planar(I420ToUYVY);
    if (t == "RG32") return planar(I420ToARGB);
    if (t == "RG24") return planar(I420ToRGB24);
    if (t == "RG16") return planar(I420ToRGB565);
    if (t == "RG15") return planar(I420ToARGB1555);
    // The luma plane already is the grey picture, so the chroma planes aren't read.
    if (t == "GRAY") return [](Buffer& a, Buffer& b) { CopyPlane(a.Y(), a.pitch, b.Y(), b.pitch, kW, kH); };
  }
  if (s == "NV12" && t == "NV12")
    return [](Buffer& a, Buffer& b) { NV12Copy(a.Y(), a.pitch, a.First(), a.pitch, b.Y(), b.pitch, b.First(), b.pitch, kW, kH); };
  // An empty function tells main to register no libyuv run for the pair; the summary then prints
  // "-" for it.
  return nullptr;
}

void Libyuv(benchmark::State& state, DWORD s, DWORD t, Yardstick f) {
  // Buffers built from the same codes as in Ours hold the same bytes, so both sides convert the
  // same picture.
  Buffer src(s), dst(t);
  for (auto _ : state) {
    f(src, dst);
    benchmark::ClobberMemory();
  }
  Frames(state);
}

// Collects the frame rates for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  // Keyed by the registered name, such as "YUY2_to_NV12/selected". The function_name part is used
  // because settings like the minimum time aren't in it.
  std::map<std::string, double> fps;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Runs that ended in an error carry no "fps" counter and leave no entry. The RT_Iteration
      // test below keeps out the mean, median and deviation rows that the library adds for
      // repetitions.
      auto it = r.counters.find("fps");
      // The best of the repetitions: the machine's other load only ever
      // slows a run down.
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration) {
        // A new key starts at 0, so the first repetition sets the value and later ones can only
        // raise it.
        double& best = fps[r.run_name.function_name];
        best = std::max(best, (double)it->second);
      }
    }
    // The base class still prints the usual console lines.
    ConsoleReporter::ReportRuns(runs);
  }
};

std::vector<std::pair<std::string, std::string>> g_pairs;

}  // namespace

int main(int argc, char** argv) {
  CColorSpaceConverter warm;  // fills the kernel tables once
  for (const char* src : {"ARGB", "RG32", "RG24", "RG16", "RG15", "YUY2", "YVYU", "UYVY", "VYUY", "YV12", "I420", "NV12"}) {
    // If the call leaves the count at 0, the source registers nothing.
    DWORD count = 0;
    const DWORD* targets = nullptr;
    GetOutputColorSpaces(Code(src), &count, &targets);
    for (DWORD i = 0; i < count; ++i) {
      DWORD s = Code(src), t = targets[i];
      std::string name = std::string(src) + "_to_" + Name(t);
      g_pairs.push_back({src, Name(t)});
      // The suffixes "/selected", "/plain" and "/libyuv" must match the keys that the two
      // summaries look up below.
      benchmark::RegisterBenchmark((name + "/selected").c_str(), Ours, s, t, false)->Unit(benchmark::kMillisecond)->MinTime(0.1);
      benchmark::RegisterBenchmark((name + "/plain").c_str(), Ours, s, t, true)->Unit(benchmark::kMillisecond)->MinTime(0.1);
      if (Yardstick y = LibyuvFor(src, Name(t)))
        benchmark::RegisterBenchmark((name + "/libyuv").c_str(), Libyuv, s, t, y)->Unit(benchmark::kMillisecond)->MinTime(0.1);
    }
  }
  // Unless told otherwise: three repetitions in random order, so that a
  // burst of load on a shared machine hits one repetition of a pair and not
  // all forms of it; the summary takes the best of each.
  std::vector<char*> args(argv, argv + argc);
  bool repetitions = false, interleave = false;
  for (int i = 1; i < argc; ++i) {
    // Compares the 23 characters of the flag's name, and 38 for the next one, so the flag is
    // recognised with whatever value follows it.
    repetitions = repetitions || strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    interleave = interleave || strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  // The argument list holds char pointers, so the defaults are writable arrays; being static, they
  // outlive the list.
  static char kRepetitions[] = "--benchmark_repetitions=3", kInterleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) args.push_back(kRepetitions);
  if (!interleave) args.push_back(kInterleave);
  // Taken before the null pointer is added, because argv ends with a null that argc doesn't count.
  int count = (int)args.size();
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  printf("\n%-14s %10s %10s %10s %8s\n", "pair", "selected", "plain", "libyuv", "ratio");
  for (auto& [s, t] : g_pairs) {
    std::string n = s + "_to_" + t;
    // Gives 0 for a benchmark without a result, for example one left out by a filter on the
    // command line.
    auto get = [&](const char* k) {
      auto it = summary.fps.find(n + "/" + k);
      return it == summary.fps.end() ? 0.0 : it->second;
    };
    double sel = get("selected"), pl = get("plain"), ly = get("libyuv");
    if (sel == 0 && pl == 0) continue;
    if (ly > 0)
      printf("%-14s %10.1f %10.1f %10.1f %8.2f\n", n.c_str(), sel, pl, ly, ly / sel);
    else
      printf("%-14s %10.1f %10.1f %10s %8s\n", n.c_str(), sel, pl, "-", "-");
  }
  printf("(frames per second at %dx%d; ratio = our time / libyuv's time)\n", kW, kH);

  // One line per family: the worst ratio to libyuv against the family's
  // target, and the worst time of a selected form against its plain form.
  struct Family {
    double target = 0;  // 0: none set
    // Ratios are positive, so starting at 0 lets the first measured pair become the worst so far.
    double worstLibyuv = 0, worstPlain = 0;
    std::string atLibyuv, atPlain;
    int pairs = 0, withLibyuv = 0;
  };
  auto isRGB = [](const std::string& c) { return c == "RG32" || c == "ARGB" || c == "RG24" || c == "RG16" || c == "RG15"; };
  auto is420 = [](const std::string& c) { return c == "I420" || c == "IYUV" || c == "YV12"; };
  auto familyOf = [&](const std::string& s, const std::string& t) -> std::string {
    // Copies are tested first. Otherwise RG32 to RG32 would count as RGB to RGB, and I420 to YV12
    // as a YUV shuffle.
    if (s == t || (is420(s) && is420(t)) || (s == "YUY2" && t == "YUYV") || (is420(s) && t == "GRAY")) return "copies";
    if (isRGB(s) && isRGB(t)) return "RGB to RGB";
    if (isRGB(s)) return "RGB to YUV";
    if (isRGB(t)) return "YUV to RGB";
    return "YUV shuffles";
  };
  std::map<std::string, Family> families;
  // A target of 0 prints as "-" and takes the family out of the libyuv check; the check against
  // the plain form still applies.
  for (auto [name, target] : {std::pair<const char*, double>{"copies", 1.1}, {"YUV shuffles", 1.1}, {"RGB to YUV", 1.5},
                              {"YUV to RGB", 1.5}, {"RGB to RGB", 0}})
    families[name].target = target;
  for (auto& [s, t] : g_pairs) {
    std::string n = s + "_to_" + t;
    auto get = [&](const char* k) {
      auto it = summary.fps.find(n + "/" + k);
      return it == summary.fps.end() ? 0.0 : it->second;
    };
    double sel = get("selected"), pl = get("plain"), ly = get("libyuv");
    // Also guards the divisions by sel below.
    if (sel <= 0) continue;
    const std::string family = familyOf(s, t);
    Family& f = families[family];
    f.pairs += 1;
    // Copies have no forms: selected and plain run the same copy.
    if (family != "copies" && pl > 0 && pl / sel > f.worstPlain) f.worstPlain = pl / sel, f.atPlain = n;
    // Times are the inverse of frame rates, so libyuv's rate over ours is our time over libyuv's:
    // 500 against 400 frames per second is 2.0 ms against 2.5 ms, a ratio of 1.25.
    if (ly > 0) {
      f.withLibyuv += 1;
      if (ly / sel > f.worstLibyuv) f.worstLibyuv = ly / sel, f.atLibyuv = n;
    }
  }
  printf("\n%-13s %5s %22s %7s %6s %22s %9s\n", "family", "pairs", "worst vs libyuv", "ratio", "target", "worst vs plain",
         "sel/plain");
  // The map is ordered by name with capitals first, so "copies" comes last. The verdict is
  // "MISSED" when the worst libyuv ratio exceeds a set target, say 1.15 against 1.1, or when a
  // selected form is slower than its plain form.
  for (auto& [name, f] : families) {
    if (!f.pairs) continue;
    char target[16] = "-";
    if (f.target > 0) snprintf(target, sizeof target, "%.2f", f.target);
    char plain[16] = "-";
    if (!f.atPlain.empty()) snprintf(plain, sizeof plain, "%.2f", f.worstPlain);
    printf("%-13s %5d %22s %7.2f %6s %22s %9s %s\n", name.c_str(), f.pairs, f.withLibyuv ? f.atLibyuv.c_str() : "-",
           f.worstLibyuv, target, f.atPlain.empty() ? "-" : f.atPlain.c_str(), plain,
           (f.target > 0 && f.worstLibyuv > f.target) || f.worstPlain > 1.0 ? "MISSED" : "met");
  }
  printf("(ratio: time of the selected form / libyuv's time; sel/plain: selected time / plain time, at most 1)\n");
  benchmark::Shutdown();
  // A missed target shows in the table alone and doesn't change the exit status.
  return 0;
}
