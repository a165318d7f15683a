// Which form each kernel pointer gets for a given processor feature word.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Kernels.h"

namespace {

// Every form by its address, so that a pointer can be told by name.
std::map<const void*, std::string> FormNames() {
  std::map<const void*, std::string> m;
// Keys on the address and stringizes the name, so N(RG32ToRG16_C) stores "RG32ToRG16_C" under that
// function's address. Registering an address a second time would replace its earlier name.
#define N(f) m[(const void*)&f] = #f;
// Registers the _C, _MMX, _ISSE and _3Dnow tiers of a kernel. _SSE2 and _AVX2 forms are added
// through their own lists below, because only some kernels have the former.
#define ALL5(k) N(k##_C) N(k##_MMX) N(k##_ISSE) N(k##_3DNow)
#define RGB_C_MMX(k) N(k##_C) N(k##_MMX)
  // Each ZQ_ list applies the macro passed to it to every kernel name it holds, so a form missing
  // here would be reported as "?" by the lookups.
  ZQ_RGB2RGB_KERNELS(RGB_C_MMX)
#define ISSE_(k) N(k##_ISSE)
#define SSE2_(k) N(k##_SSE2)
  ZQ_RGB2RGB_ISSE(ISSE_)
  ZQ_RGB2RGB_SSE2(SSE2_)
  ZQ_RGB2YUV_PLANAR(ALL5)
  ZQ_RGB2YUV_GRAY(ALL5)
#define C_(k) N(k##_C)
  ZQ_RGB2YUV_PACKED(C_)
  ZQ_YUV2RGB_PLANAR(ALL5)
  ZQ_YUV2RGB_PACKED(ALL5)
  ZQ_YUV2YUV_TOPACKED(RGB_C_MMX)
  ZQ_YUV2YUV_TOPLANAR(ALL5)
  ZQ_YUV2YUV_SSE2_PLANAR(SSE2_)
  ZQ_YUV2YUV_PACKED(RGB_C_MMX)
  ZQ_YUV2YUV_PACKED(SSE2_)
#define AVX2_(k) N(k##_AVX2)
  ZQ_RGB2RGB_KERNELS(AVX2_)
  ZQ_RGB2YUV_PLANAR(AVX2_)
  ZQ_RGB2YUV_GRAY(AVX2_)
  ZQ_RGB2YUV_PACKED(AVX2_)
  ZQ_YUV2RGB_PLANAR(AVX2_)
  ZQ_YUV2RGB_PACKED(AVX2_)
  ZQ_YUV2YUV_TOPACKED(AVX2_)
  ZQ_YUV2YUV_TOPLANAR(AVX2_)
  ZQ_YUV2YUV_PACKED(AVX2_)
  return m;
}

const DWORD MMX = CPU_MMX, ISSE = CPU_ISSE, SSE = CPU_SSE, SSE2 = CPU_SSE2, NOW = CPU_3DNOW;

struct Selected {
  std::map<std::string, std::string> of;  // kernel pointer -> form name
};

// Runs the four selectors on one feature word and merges their tables into a single map. Kernel
// names differ between the families, so no entry overwrites another.
Selected Select(DWORD word) {
  static const auto names = FormNames();
  Selected s;
  RGBToRGBKernels a;
  RGBToYUVKernels b;
  YUVToRGBKernels c;
  YUVToYUVKernels d;
  SelectRGBToRGBKernels(word, &a);
  SelectRGBToYUVKernels(word, &b);
  SelectYUVToRGBKernels(word, &c);
  SelectYUVToYUVKernels(word, &d);
// An address that is not in the table becomes "?", which equals no expected name. The comparison
// then fails with a message, where a bare at() would throw.
#define GET(set, k) s.of[#k] = names.count((const void*)set.k) ? names.at((const void*)set.k) : "?";
#define GA(k) GET(a, k)
#define GB(k) GET(b, k)
#define GC(k) GET(c, k)
#define GD(k) GET(d, k)
  ZQ_RGB2RGB_KERNELS(GA)
  ZQ_RGB2YUV_PLANAR(GB) ZQ_RGB2YUV_GRAY(GB) ZQ_RGB2YUV_PACKED(GB)
  ZQ_YUV2RGB_PLANAR(GC) ZQ_YUV2RGB_PACKED(GC)
  ZQ_YUV2YUV_TOPACKED(GD) ZQ_YUV2YUV_TOPLANAR(GD) ZQ_YUV2YUV_PACKED(GD)
  GD(YVYUToGRAY) GD(VYUYToGRAY)
  return s;
}

// The tier rules: the first three families overwrite in
// order (MMX, ISSE, SSE2); RGB to YUV and YUV to RGB take the first of ISSE,
// 3DNow!, MMX; YUV to YUV overwrites in the order MMX, 3DNow!, ISSE, SSE2.
std::string Expected(DWORD w, const std::string& k) {
  auto in = [&](std::initializer_list<const char*> l) {
    for (const char* x : l)
      if (k == x) return true;
    return false;
  };
  std::string form = "_C";
  if (in({"RG24ToRG32", "RG32ToRG24", "RG15ToRG16", "RG16ToRG15", "RG32ToRG16", "RG32ToRG15", "RG24ToRG16",
          "RG24ToRG15", "RG16ToRG32", "RG15ToRG32", "RG16ToRG24", "RG15ToRG24"})) {
    // Later tests overwrite earlier ones. With MMX, ISSE and SSE2 set, RG32ToRG16 goes _MMX,
    // _ISSE, _SSE2; RG24ToRG32 stops at _ISSE; RG16ToRG32 goes from _MMX straight to _SSE2.
    if (w & MMX) form = "_MMX";
    if ((w & ISSE) && in({"RG24ToRG32", "RG32ToRG24", "RG32ToRG16", "RG32ToRG15", "RG24ToRG16", "RG24ToRG15",
                          "RG16ToRG24", "RG15ToRG24"}))
      form = "_ISSE";
    // SSE2 is tested without MMX, so the word SSE2 alone already gives RG15ToRG16_SSE2.
    if ((w & SSE2) && in({"RG15ToRG16", "RG16ToRG15", "RG32ToRG16", "RG32ToRG15", "RG16ToRG32", "RG15ToRG32"}))
      form = "_SSE2";
    return k + form;
  }
  // These four must return before the prefix test below, which would otherwise expect an _ISSE,
  // _3DNow or _MMX form for them.
  if (in({"RG32ToYUY2", "RG24ToYUY2", "RG32ToUYVY", "RG24ToUYVY"})) return k + "_C";
  // rfind at position 0 is a prefix test and catches RGB to YUV; "ToRG" catches YUV to RGB. RGB to
  // RGB names would match too, but have returned above.
  if (k.rfind("RG", 0) == 0 || k.find("ToRG") != std::string::npos) {
    // The first bit found wins: MMX | NOW gives _3DNow, MMX | ISSE | NOW gives _ISSE.
    form = w & ISSE ? "_ISSE" : w & NOW ? "_3DNow" : w & MMX ? "_MMX" : "_C";
    return k + form;
  }
  // YVYU has its luma at the same bytes as YUY2, and VYUY at the same bytes as UYVY, so the grey
  // pointers share one function and the expected name is that of the shared kernel.
  std::string fn = k == "YVYUToGRAY" ? "YUY2ToGRAY" : k == "VYUYToGRAY" ? "UYVYToGRAY" : k;
  // Only these six have _3DNow and _ISSE forms in this family. With every bit set, UYVYToNV12 ends
  // at _ISSE, YUY2ToNV12 at _SSE2 and YUV420ToUYVY stays at _MMX.
  bool six = in({"YUY2ToYUV420", "YVYUToYUV420", "UYVYToYUV420", "VYUYToYUV420", "YUY2ToNV12", "UYVYToNV12"});
  if (w & MMX) form = "_MMX";
  if ((w & NOW) && six) form = "_3DNow";
  if ((w & ISSE) && six) form = "_ISSE";
  if ((w & SSE2) && in({"YUY2ToYUV420", "YVYUToYUV420", "YUY2ToNV12", "YUY2ToGRAY", "YVYUToGRAY", "UYVYToGRAY",
                        "VYUYToGRAY", "YUY2ToUYVY"}))
    form = "_SSE2";
  return fn + form;
}

TEST(KernelDispatch, FormsFollowTheTierRulesForForcedFeatureWords) {
  // The words SSE2 and ISSE alone show that a bit does not imply the tiers below it: with SSE2
  // alone, RG24ToRG32 must stay at _C.
  for (DWORD w : {0u, MMX, MMX | ISSE | SSE, MMX | ISSE | SSE | SSE2, MMX | NOW, MMX | ISSE, MMX | ISSE | NOW,
                  MMX | ISSE | SSE | SSE2 | NOW, SSE2, ISSE}) {
    Selected s = Select(w);
    // 12 RGB to RGB, 12 RGB to YUV, 8 YUV to RGB and 17 YUV to YUV pointers. The loop below visits
    // only what the map holds, so a kernel dropped from a list would go unnoticed without this
    // count.
    ASSERT_EQ(49u, s.of.size());
    for (const auto& [kernel, form] : s.of) EXPECT_EQ(Expected(w, kernel), form) << "feature word 0x" << std::hex << w;
  }
}

// The names are written out as literals, so this check does not depend on Expected().
TEST(KernelDispatch, ThisProcessorsFullSSE2Tier) {
  Selected s = Select(MMX | ISSE | SSE | SSE2);
  EXPECT_EQ("RG32ToRG16_SSE2", s.of["RG32ToRG16"]);
  EXPECT_EQ("RG24ToRG32_ISSE", s.of["RG24ToRG32"]);
  EXPECT_EQ("RG32ToYUV420_ISSE", s.of["RG32ToYUV420"]);
  EXPECT_EQ("RG32ToYUY2_C", s.of["RG32ToYUY2"]);
  EXPECT_EQ("YUV420ToRG32_ISSE", s.of["YUV420ToRG32"]);
  EXPECT_EQ("YUY2ToRG32_ISSE", s.of["YUY2ToRG32"]);
  EXPECT_EQ("YUY2ToYUV420_SSE2", s.of["YUY2ToYUV420"]);
  EXPECT_EQ("UYVYToNV12_ISSE", s.of["UYVYToNV12"]);
  EXPECT_EQ("YUV420ToUYVY_MMX", s.of["YUV420ToUYVY"]);
  EXPECT_EQ("NV12ToYUY2_MMX", s.of["NV12ToYUY2"]);
  EXPECT_EQ("YUY2ToGRAY_SSE2", s.of["YVYUToGRAY"]);
  // A processor without 3DNow! never gets a 3DNow! form.
  for (const auto& [kernel, form] : Select(GetCPUFeatures().GetFlags() & ~NOW).of)
    EXPECT_EQ(std::string::npos, form.find("3DNow")) << kernel;
}

TEST(KernelDispatch, InitialisedPointersMatchThisProcessor) {
  // The global tables are compared below, so they have to be initialised first.
  InitRGBToRGBKernels();
  InitRGBToYUVKernels();
  InitYUVToRGBKernels();
  InitYUVToYUVKernels();
  // The tier rules of the feature word, then the wide-vector forms over them.
  RGBToRGBKernels a;
  SelectRGBToRGBKernels(GetCPUFeatures().GetFlags(), &a);
  // The wide selection must follow the feature-word selection on the same table, since it replaces
  // pointers already chosen there.
  SelectWideRGBToRGBKernels(GetWideVectorFeatures(), &a);
  EXPECT_EQ(a.RG32ToRG16, g_RGBToRGB.RG32ToRG16);
  RGBToYUVKernels b;
  SelectRGBToYUVKernels(GetCPUFeatures().GetFlags(), &b);
  SelectWideRGBToYUVKernels(GetWideVectorFeatures(), &b);
  EXPECT_EQ(b.RG32ToYUV420, g_RGBToYUV.RG32ToYUV420);
  YUVToRGBKernels c;
  SelectYUVToRGBKernels(GetCPUFeatures().GetFlags(), &c);
  SelectWideYUVToRGBKernels(GetWideVectorFeatures(), &c);
  EXPECT_EQ(c.UYVYToRG32, g_YUVToRGB.UYVYToRG32);
  YUVToYUVKernels d;
  SelectYUVToYUVKernels(GetCPUFeatures().GetFlags(), &d);
  SelectWideYUVToYUVKernels(GetWideVectorFeatures(), &d);
  EXPECT_EQ(d.UYVYToYUV420, g_YUVToYUV.UYVYToYUV420);
  EXPECT_EQ(d.VYUYToGRAY, g_YUVToYUV.VYUYToGRAY);
}

// The AVX2 forms go over whatever the feature word chose, for every kernel
// that has one; without the wide bit nothing changes.
TEST(KernelDispatch, WideVectorFormsGoOverTheTierForms) {
  static const auto names = FormNames();
  // Starts once from the plain forms and once from the SSE2 tier, so the result is shown not to
  // depend on what was there before.
  for (DWORD w : {0u, MMX | ISSE | SSE | SSE2}) {
    RGBToRGBKernels a;
    RGBToYUVKernels b;
    YUVToRGBKernels c;
    YUVToYUVKernels d;
    SelectRGBToRGBKernels(w, &a);
    SelectRGBToYUVKernels(w, &b);
    SelectYUVToRGBKernels(w, &c);
    SelectYUVToYUVKernels(w, &d);
    // Snapshots taken before the call with no wide bit; comparing whole tables afterwards covers
    // every pointer at once.
    RGBToRGBKernels a0 = a;
    RGBToYUVKernels b0 = b;
    YUVToRGBKernels c0 = c;
    YUVToYUVKernels d0 = d;
    SelectWideRGBToRGBKernels(0, &a);
    SelectWideRGBToYUVKernels(0, &b);
    SelectWideYUVToRGBKernels(0, &c);
    SelectWideYUVToYUVKernels(0, &d);
    EXPECT_EQ(0, memcmp(&a, &a0, sizeof a));
    EXPECT_EQ(0, memcmp(&b, &b0, sizeof b));
    EXPECT_EQ(0, memcmp(&c, &c0, sizeof c));
    EXPECT_EQ(0, memcmp(&d, &d0, sizeof d));
    SelectWideRGBToRGBKernels(CPU_WIDE_AVX2, &a);
    SelectWideRGBToYUVKernels(CPU_WIDE_AVX2, &b);
    SelectWideYUVToRGBKernels(CPU_WIDE_AVX2, &c);
    SelectWideYUVToYUVKernels(CPU_WIDE_AVX2, &d);
// The callers paste k##_AVX2 before this macro stringizes it, so #form yields a full name such as
// "RG32ToRG16_AVX2". The form is a separate argument because the YVYU and VYUY grey pointers
// expect the name of another kernel.
#define IS(set, k, form) EXPECT_EQ(std::string(#form), names.count((const void*)set.k) ? names.at((const void*)set.k) : "?");
#define A2(k) IS(a, k, k##_AVX2)
    ZQ_RGB2RGB_KERNELS(A2)
#undef A2
#define B2(k) IS(b, k, k##_AVX2)
    ZQ_RGB2YUV_PLANAR(B2) ZQ_RGB2YUV_GRAY(B2) ZQ_RGB2YUV_PACKED(B2)
#undef B2
#define C2(k) IS(c, k, k##_AVX2)
    ZQ_YUV2RGB_PLANAR(C2) ZQ_YUV2RGB_PACKED(C2)
#undef C2
#define D2(k) IS(d, k, k##_AVX2)
    ZQ_YUV2YUV_TOPACKED(D2) ZQ_YUV2YUV_TOPLANAR(D2) ZQ_YUV2YUV_PACKED(D2)
#undef D2
    IS(d, YVYUToGRAY, YUY2ToGRAY_AVX2)
    IS(d, VYUYToGRAY, UYVYToGRAY_AVX2)
  }
}

}  // namespace
