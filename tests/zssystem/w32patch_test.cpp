// Redirecting imports and exports of module images the stand-in loader
// holds: the slots changed, the protection steps taken, and malformed
// images refused without any change.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zs/system/w32assist.h"
#include "zqplatform/libloader.h"
#include "zqplatform/peimage.h"
#include "zqsim/peimage.h"

namespace {

// Layout of the test image (offsets from the base):
//   0x0000 headers, 0x1000 .rdata (import and export tables, names),
//   0x2000 .idata (import address tables), 0x3000 .text (function bodies).
constexpr uint32_t kRdata = 0x1000, kIdata = 0x2000, kText = 0x3000, kImageSize = 0x4000;
// Offset of the NT headers, clear of the 64-byte DOS header whose e_lfanew field points here.
constexpr uint32_t kNtAt = 0x80;

// Offsets inside .rdata.
constexpr uint32_t kImportDir = kRdata;           // 3 descriptors (2 + terminator)
// The lookup tables are 0x40 bytes apart. The first needs at most 4 entries of 8 bytes, its zero
// terminator included, so the two cannot overlap in either format.
constexpr uint32_t kLookup0 = kRdata + 0x100;     // kernel32 lookup table
constexpr uint32_t kLookup1 = kRdata + 0x140;     // user32 lookup table
// Names are appended from here and must end before kExportDir, which leaves 0x600 bytes for them;
// nothing checks this.
constexpr uint32_t kStrings = kRdata + 0x200;     // names
constexpr uint32_t kExportDir = kRdata + 0x800;
constexpr uint32_t kIat0 = kIdata, kIat1 = kIdata + 0x100;

// Builds a small module image, PE32 or PE32+ by the wide flag, laid out as in memory, so an offset
// into bytes is also the offset from the load base. The buffer starts zeroed, and the import
// descriptors, lookup tables and address tables rely on that for their terminators. Tests may
// damage a finished image through Put and Thunk before it is loaded.
struct TestImage {
  bool wide;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kImageSize, 0);
  // The next unused place for names. String and ByName move it on and keep it even, as hint/name
  // entries must start at even offsets.
  uint32_t next = kStrings;
  // Where the fields of the headers lie, for the malformation table.
  uint32_t optAt = 0, dirsAt = 0, countAt = 0, sizeOfOptAt = 0;

  // Copied bytewise because a field may lie at any alignment. The caller keeps at + sizeof v
  // within the image.
  template <typename T>
  void Put(uint32_t at, T v) {
    memcpy(&bytes[at], &v, sizeof v);
  }
  template <typename T>
  T Get(uint32_t at) const {
    T v;
    memcpy(&v, &bytes[at], sizeof v);
    return v;
  }
  // Stores the text with its terminator and returns where it begins. The cursor is then rounded up
  // to even: "ReadFile" takes 9 bytes and moves it by 10.
  uint32_t String(const char* s) {
    uint32_t at = next;
    memcpy(&bytes[at], s, strlen(s) + 1);
    next += (uint32_t)strlen(s) + 1;
    next = (next + 1) & ~1u;
    return at;
  }
  // Makes a hint/name entry, a two-byte hint of 0 with the name directly behind it. The offset
  // returned is that of the hint, because this is what a lookup table entry holds; the name starts
  // 2 bytes later.
  uint32_t ByName(const char* s) {
    uint32_t at = next;
    Put<WORD>(at, 0);
    next += 2;
    String(s);
    return at;
  }
  // Writes one table entry in the width of the format. In a PE32 image the upper half is dropped,
  // so the values used there have to lie below 4 GiB.
  void Thunk(uint32_t at, uint64_t v) {
    if (wide)
      Put<uint64_t>(at, v);
    else
      Put<uint32_t>(at, (uint32_t)v);
  }
  size_t ThunkSize() const { return wide ? 8 : 4; }

  // The values the loader bound into the import address tables.
  static constexpr uint64_t kBoundCreateFile = 0x10001000, kBoundReadFile = 0x10002000,
                            kBoundByOrdinal = 0x10003000, kBoundMessageBox = 0x20001000;

  explicit TestImage(bool w) : wide(w) {
    Put<WORD>(0, IMAGE_DOS_SIGNATURE);
    Put<LONG>(offsetof(IMAGE_DOS_HEADER, e_lfanew), (LONG)kNtAt);
    Put<DWORD>(kNtAt, IMAGE_NT_SIGNATURE);
    IMAGE_FILE_HEADER file{};
    file.Machine = wide ? 0x8664 : 0x14C;
    file.NumberOfSections = 3;
    file.SizeOfOptionalHeader = wide ? sizeof(IMAGE_OPTIONAL_HEADER64) : sizeof(IMAGE_OPTIONAL_HEADER32);
    // The file header follows the 4-byte signature and is 20 bytes long, which puts the optional
    // header at 0x80 + 4 + 20 = 0x98.
    Put(kNtAt + 4, file);
    sizeOfOptAt = kNtAt + 4 + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader);
    optAt = kNtAt + 4 + sizeof(IMAGE_FILE_HEADER);
    Put<WORD>(optAt, wide ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    // The two formats place these fields differently, since PE32+ has wider fields in front of
    // them. The directories begin at 0xF8 in PE32 and at 0x108 in PE32+, which is why the
    // positions are kept for later damage.
    countAt = optAt + (uint32_t)(wide ? offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)
                                      : offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes));
    dirsAt = optAt + (uint32_t)(wide ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                     : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
    Put<DWORD>(optAt + (uint32_t)(wide ? offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage)
                                       : offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage)),
               kImageSize);
    Put<DWORD>(countAt, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
    // Directory entries are 8 bytes each, with exports at index 0 and imports at index 1, so the
    // two lie at dirsAt and dirsAt + 8.
    Put(dirsAt + 8 * IMAGE_DIRECTORY_ENTRY_EXPORT, IMAGE_DATA_DIRECTORY{kExportDir, 0x100});
    // The size covers two descriptors of 20 bytes and the zero one that ends the list.
    Put(dirsAt + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT, IMAGE_DATA_DIRECTORY{kImportDir, 3 * 20});

    // The section table is found through SizeOfOptionalHeader, so it starts right where the
    // optional header ends.
    const uint32_t sections = optAt + file.SizeOfOptionalHeader;
    auto section = [&](int i, const char* name, uint32_t va, DWORD flags) {
      IMAGE_SECTION_HEADER s{};
      memcpy(s.Name, name, strlen(name));
      s.VirtualAddress = va;
      s.VirtualSize = 0x1000;
      s.SizeOfRawData = 0x1000;
      s.Characteristics = flags;
      Put(sections + 40 * i, s);
    };
    section(0, ".rdata", kRdata, IMAGE_SCN_MEM_READ);
    // Read-only, so a slot in here cannot be exchanged without first changing the protection of
    // its page.
    section(1, ".idata", kIdata, IMAGE_SCN_MEM_READ);
    section(2, ".text", kText, IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_EXECUTE);

    // Imports: KERNEL32.dll (two by name, one by ordinal), USER32.dll.
    const uint64_t ordinal = wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
    const uint32_t kernel32 = String("KERNEL32.dll"), user32 = String("USER32.dll");
    // Entry i of the lookup table names the import whose address is in entry i of the address
    // table. ReadFile is entry 1, so its slot is kIat0 + 4 in PE32 and kIat0 + 8 in PE32+.
    Thunk(kLookup0, ByName("CreateFileW"));
    Thunk(kLookup0 + ThunkSize(), ByName("ReadFile"));
    // The top bit marks an import by ordinal. The rest is then a number and not the offset of a
    // name, so a search by name must not follow it.
    Thunk(kLookup0 + 2 * ThunkSize(), ordinal | 5);
    // Made-up addresses that are compared but not called; all fit in 32 bits, so both formats can
    // hold them.
    Thunk(kIat0, kBoundCreateFile);
    Thunk(kIat0 + ThunkSize(), kBoundReadFile);
    Thunk(kIat0 + 2 * ThunkSize(), kBoundByOrdinal);
    Thunk(kLookup1, ByName("MessageBoxW"));
    Thunk(kIat1, kBoundMessageBox);
    // The fields in order are the lookup table, time stamp, forwarder chain, library name and
    // address table.
    IMAGE_IMPORT_DESCRIPTOR d0{kLookup0, 0, 0, kernel32, kIat0};
    IMAGE_IMPORT_DESCRIPTOR d1{kLookup1, 0, 0, user32, kIat1};
    Put(kImportDir, d0);
    Put(kImportDir + 20, d1);

    // Exports, names in order: Alpha, Beta, Gamma.
    const uint32_t functions = kExportDir + 0x40, names = kExportDir + 0x60, ordinals = kExportDir + 0x80;
    IMAGE_EXPORT_DIRECTORY ex{};
    ex.Name = String("test.dll");
    // The ordinal table holds plain indexes into the function table, without this base added.
    ex.Base = 1;
    ex.NumberOfFunctions = 3;
    ex.NumberOfNames = 3;
    ex.AddressOfFunctions = functions;
    ex.AddressOfNames = names;
    ex.AddressOfNameOrdinals = ordinals;
    Put(kExportDir, ex);
    const char* exported[] = {"Alpha", "Beta", "Gamma"};
    // A lookup goes from the name's position to the ordinal table and from there to the function
    // table. "Beta" is name 1, has ordinal 1 and leads to kText + 0x10.
    for (int i = 0; i < 3; ++i) {
      Put<DWORD>(functions + 4 * i, kText + 0x10 * i);
      Put<DWORD>(names + 4 * i, String(exported[i]));
      Put<WORD>(ordinals + 2 * i, (WORD)i);
    }
  }
};

// Runs each test in both formats, with the parameter as the wide flag of TestImage. Modules
// obtained through Load are unloaded in TearDown, so the tests do not unload them themselves.
class PatchTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    for (HMODULE m : loaded_) ZqSimPeImageUnload(m);
  }
  HMODULE Load(const TestImage& image) { return Load(image.bytes.data(), image.bytes.size()); }
  HMODULE Load(const void* bytes, size_t size) {
    HMODULE m = ZqSimPeImageLoad(bytes, size);
    EXPECT_NE(nullptr, m);
    loaded_.push_back(m);
    // Clearing the record here lets the tests count just the protection changes that the
    // replacement functions make.
    ZqSimPeImageClearProtectCalls();
    return m;
  }
  // Reads a slot in the image's own width and widens it to 64 bits, so both formats compare alike.
  static uint64_t Slot(HMODULE m, uint32_t offset, bool wide) {
    const uint8_t* p = (const uint8_t*)m + offset;
    if (wide) {
      uint64_t v;
      memcpy(&v, p, 8);
      return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  // Bytes of the image as it lies now.
  static std::vector<uint8_t> Snapshot(HMODULE m, size_t size) {
    return std::vector<uint8_t>((const uint8_t*)m, (const uint8_t*)m + size);
  }
  std::vector<HMODULE> loaded_;
};

int g_called = 0;
int Replacement() { return ++g_called; }

TEST_P(PatchTest, ImportSlotIsExchangedWithTheProtectionRestored) {
  const bool wide = GetParam();
  TestImage image(wide);
  HMODULE m = Load(image);
  // Checked up front because the test of the restored protection would mean nothing if the page
  // had been writable from the start.
  ASSERT_EQ((DWORD)PAGE_READONLY, ZqSimPeImageProtection(m, kIat0));
  // A 32-bit image's slots take only addresses below 4 GiB.
  void* replacement = wide ? (void*)&Replacement : (void*)(uintptr_t)0x30004000;
  const std::vector<uint8_t> before = Snapshot(m, kImageSize);

  void* previous = nullptr;
  // The library name matches in another case. A null expected value accepts whatever the slot
  // holds, and the former content comes back through previous.
  ASSERT_TRUE(ReplaceImportedFunction(m, "kernel32.DLL", "ReadFile", nullptr, replacement, &previous));
  EXPECT_EQ((uintptr_t)TestImage::kBoundReadFile, (uintptr_t)previous);
  const size_t width = image.ThunkSize();
  const uint32_t slot = kIat0 + (uint32_t)width;
  EXPECT_EQ((uint64_t)(uintptr_t)replacement, Slot(m, slot, wide));
  // Nothing else changed.
  std::vector<uint8_t> after = Snapshot(m, kImageSize);
  // Putting the old slot bytes into the later copy must make both copies equal, which proves that
  // no byte outside the slot was touched.
  memcpy(&after[slot], &before[slot], width);
  EXPECT_EQ(before, after);

  // The slot was made writable for the exchange and given back its
  // read-only protection.
  ASSERT_EQ(2, ZqSimPeImageProtectCallCount());
  // Call 0 is the one that opens the page and call 1 the one that closes it. Both name the slot's
  // exact address, and the size asked for is one slot, 4 or 8 bytes.
  ZqSimProtectCall open{}, close{};
  ZqSimPeImageProtectCall(0, &open);
  ZqSimPeImageProtectCall(1, &close);
  EXPECT_EQ((uintptr_t)m + slot, open.address);
  EXPECT_EQ(width, open.size);
  EXPECT_EQ((DWORD)PAGE_READWRITE, open.newProtect);
  EXPECT_EQ((DWORD)PAGE_READONLY, open.oldProtect);
  EXPECT_TRUE(open.result);
  EXPECT_EQ((uintptr_t)m + slot, close.address);
  EXPECT_EQ((DWORD)PAGE_READONLY, close.newProtect);
  EXPECT_TRUE(close.result);
  EXPECT_EQ((DWORD)PAGE_READONLY, ZqSimPeImageProtection(m, slot));

  // The second descriptor's import is found too, without a previous pointer.
  EXPECT_TRUE(ReplaceImportedFunction(m, "user32.dll", "MessageBoxW", nullptr, replacement, nullptr));
  EXPECT_EQ((uint64_t)(uintptr_t)replacement, Slot(m, kIat1, wide));
}

TEST_P(PatchTest, ImportExchangeHonoursTheExpectedValue) {
  const bool wide = GetParam();
  HMODULE m = Load(TestImage(wide));
  // Both values are below 4 GiB, so they fit the slots of either format.
  void* a = (void*)(uintptr_t)0x30001000;
  void* b = (void*)(uintptr_t)0x30002000;
  // A marker that no slot contains: if it is still there after a refusal, the output was left
  // alone.
  void* previous = (void*)1;
  // The slot holds something else: no change, nothing reported.
  EXPECT_FALSE(ReplaceImportedFunction(m, "KERNEL32.dll", "CreateFileW", a, b, &previous));
  EXPECT_EQ((void*)1, previous);
  EXPECT_EQ(TestImage::kBoundCreateFile, Slot(m, kIat0, wide));
  // The protection is given back on that path as well.
  EXPECT_EQ((DWORD)PAGE_READONLY, ZqSimPeImageProtection(m, kIat0));
  // Holding what is expected, it is exchanged; a second exchange from the
  // old value then fails.
  void* bound = (void*)(uintptr_t)TestImage::kBoundCreateFile;
  // The slot goes from bound to a. The next call still expects bound, finds a and is refused; the
  // one after expects a and succeeds. The caller thus learns of a change made in between instead
  // of overwriting it.
  EXPECT_TRUE(ReplaceImportedFunction(m, "KERNEL32.dll", "CreateFileW", bound, a, &previous));
  EXPECT_EQ(bound, previous);
  EXPECT_FALSE(ReplaceImportedFunction(m, "KERNEL32.dll", "CreateFileW", bound, b, &previous));
  EXPECT_TRUE(ReplaceImportedFunction(m, "KERNEL32.dll", "CreateFileW", a, b, &previous));
  EXPECT_EQ(a, previous);
  EXPECT_EQ((uint64_t)(uintptr_t)b, Slot(m, kIat0, wide));
}

TEST_P(PatchTest, ImportsThatAreNotThereAreRefused) {
  const bool wide = GetParam();
  HMODULE m = Load(TestImage(wide));
  const std::vector<uint8_t> before = Snapshot(m, kImageSize);
  void* r = (void*)(uintptr_t)0x30001000;
  const struct {
    const char* dll;
    const char* function;
  } cases[] = {
      {"KERNEL32.dll", "readfile"},     // function names keep their case
      {"KERNEL32", "ReadFile"},         // the library's name is compared whole
      {"GDI32.dll", "ReadFile"},        // not imported from there
      {"USER32.dll", "ReadFile"},       // imported, but from the other library
      {"KERNEL32.dll", "ReadFileEx"},   // a longer name
      {"KERNEL32.dll", "Read"},         // a shorter one
      {"KERNEL32.dll", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dll) + "!" + c.function);
    EXPECT_FALSE(ReplaceImportedFunction(m, c.dll, c.function, nullptr, r, nullptr));
  }
  EXPECT_FALSE(ReplaceImportedFunction(m, nullptr, "ReadFile", nullptr, r, nullptr));
  EXPECT_FALSE(ReplaceImportedFunction(m, "KERNEL32.dll", nullptr, nullptr, r, nullptr));
  EXPECT_EQ(before, Snapshot(m, kImageSize));
  // A count of zero shows that the names are matched before any page is opened, so a failed search
  // has nothing to restore.
  EXPECT_EQ(0, ZqSimPeImageProtectCallCount());  // nothing was made writable
}

TEST(PatchImport, AddressAboveFourGigabytesDoesNotFitAThirtyTwoBitSlot) {
  HMODULE m = ZqSimPeImageLoad(TestImage(false).bytes.data(), kImageSize);
  ASSERT_NE(nullptr, m);
  // Cut to 32 bits this would be 0x23456789, another address altogether, so the exchange has to be
  // refused and the slot keep its value.
  void* far = (void*)(uintptr_t)0x123456789ull;
  EXPECT_FALSE(ReplaceImportedFunction(m, "KERNEL32.dll", "ReadFile", nullptr, far, nullptr));
  uint32_t v;
  memcpy(&v, (const uint8_t*)m + kIat0 + 4, 4);
  EXPECT_EQ((uint32_t)TestImage::kBoundReadFile, v);
  ZqSimPeImageUnload(m);
}

TEST_P(PatchTest, ExportSlotLeadsGetProcAddressToTheReplacement) {
  const bool wide = GetParam();
  HMODULE m = Load(TestImage(wide));
  const uintptr_t base = (uintptr_t)m;
  // An export slot holds an offset from the base, here 0x3010, and GetProcAddress adds the base to
  // it.
  ASSERT_EQ(base + kText + 0x10, (uintptr_t)GetProcAddress(m, "Beta"));
  // Lies inside the image, so its distance from the base, 0x3080, fits the 32-bit slot.
  void* replacement = (void*)(base + kText + 0x80);
  void* previous = nullptr;
  ASSERT_TRUE(ReplaceExportedFunction(m, "Beta", nullptr, replacement, &previous));
  EXPECT_EQ((void*)(base + kText + 0x10), previous);  // reported as an address
  EXPECT_EQ((uintptr_t)replacement, (uintptr_t)GetProcAddress(m, "Beta"));
  // The neighbouring slots must still lead to their own functions.
  EXPECT_EQ(base + kText, (uintptr_t)GetProcAddress(m, "Alpha"));
  EXPECT_EQ(base + kText + 0x20, (uintptr_t)GetProcAddress(m, "Gamma"));
  // The export table is read-only again.
  ASSERT_EQ(2, ZqSimPeImageProtectCallCount());
  EXPECT_EQ((DWORD)PAGE_READONLY, ZqSimPeImageProtection(m, kExportDir + 0x40));

  // Expected must match what the slot leads to.
  EXPECT_FALSE(ReplaceExportedFunction(m, "Beta", (void*)(base + kText + 0x10), (void*)(base + kText), nullptr));
  // The expected value is given as a full address, like the one reported in previous, although the
  // slot itself stores the offset.
  EXPECT_TRUE(ReplaceExportedFunction(m, "Beta", replacement, (void*)(base + kText), &previous));
  EXPECT_EQ(replacement, previous);
  EXPECT_EQ(base + kText, (uintptr_t)GetProcAddress(m, "Beta"));
}

TEST_P(PatchTest, ExportsThatCannotBeRedirectedAreRefused) {
  HMODULE m = Load(TestImage(GetParam()));
  const uintptr_t base = (uintptr_t)m;
  const std::vector<uint8_t> before = Snapshot(m, kImageSize);
  EXPECT_FALSE(ReplaceExportedFunction(m, "Delta", nullptr, (void*)(base + kText), nullptr));
  EXPECT_FALSE(ReplaceExportedFunction(m, "beta", nullptr, (void*)(base + kText), nullptr));
  EXPECT_FALSE(ReplaceExportedFunction(m, nullptr, nullptr, (void*)(base + kText), nullptr));
  // A slot holds a 32-bit offset from the base: nothing below the base nor
  // 4 GiB or more above it.
  EXPECT_FALSE(ReplaceExportedFunction(m, "Beta", nullptr, (void*)(base - 0x10), nullptr));
  // The distance of exactly 4 GiB would be cut to 0 and make the slot point at the base itself. In
  // the same way, 0x10 below the base would wrap to 0xFFFFFFF0.
  EXPECT_FALSE(ReplaceExportedFunction(m, "Beta", nullptr, (void*)(base + 0x100000000ull), nullptr));
  EXPECT_EQ(before, Snapshot(m, kImageSize));
}

// The names show the format in the test output: false is Pe32 and true is Pe32Plus.
INSTANTIATE_TEST_SUITE_P(Formats, PatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Pe32Plus" : "Pe32");
                         });

// Each damage to a sound image, and which of the two functions it defeats.
struct Damage {
  const char* what;
  // Changes the finished bytes before they are loaded.
  std::function<void(TestImage&)> apply;
  // True means that the replacement must return false. False means that it must still succeed,
  // because the damage lies in a part it does not need.
  bool breaksImports;
  bool breaksExports;
  // 0 is no size but asks the test to work out a cut in the middle of a name.
  size_t size = kImageSize;  // bytes handed to the loader
};

// Header fields lie at different places in the two formats, so those entries take the offsets from
// the image they are given. The tables have fixed places and mostly go through dword.
std::vector<Damage> Damages() {
  // The inner lambda copies at and v, since it is called after dword has returned.
  auto dword = [](uint32_t at, uint32_t v) { return [=](TestImage& t) { t.Put<DWORD>(at, v); }; };
  const uint32_t impDesc = kImportDir, expDir = kExportDir;
  // Several entries sit right at a limit. An optional header of dirsAt - optAt + 7 bytes lacks the
  // last byte of the 8-byte export entry; with + 8 that entry is whole and just the import entry
  // is missing. An address table at kImageSize - 4 has room for one PE32 slot, but ReadFile is the
  // second and would start at the very end. Ordinal 3 is one too many for three functions, whose
  // indexes are 0 to 2.
  return {
      {"no MZ", dword(0, 0x00004D5A), true, true},
      {"NT headers past the end", [](TestImage& t) { t.Put<LONG>(60, (LONG)kImageSize - 2); }, true, true},
      {"NT headers at a negative offset", [](TestImage& t) { t.Put<LONG>(60, -8); }, true, true},
      {"NT headers far away", [](TestImage& t) { t.Put<LONG>(60, 0x7FFFFFF0); }, true, true},
      {"no PE signature", dword(kNtAt, 0x00004550 ^ 0x100), true, true},
      {"unknown optional header magic", [](TestImage& t) { t.Put<WORD>(t.optAt, 0x107); }, true, true},
      {"optional header shorter than the export directory",
       [](TestImage& t) { t.Put<WORD>(t.sizeOfOptAt, (WORD)(t.dirsAt - t.optAt + 7)); }, true, true},
      {"optional header ends before the import directory",
       [](TestImage& t) { t.Put<WORD>(t.sizeOfOptAt, (WORD)(t.dirsAt - t.optAt + 8)); }, true, false},
      {"no data directories", [](TestImage& t) { t.Put<DWORD>(t.countAt, 0); }, true, true},
      {"only the export directory", [](TestImage& t) { t.Put<DWORD>(t.countAt, 1); }, true, false},
      {"import directory past the end", [](TestImage& t) { t.Put<DWORD>(t.dirsAt + 8, kImageSize - 8); }, true,
       false},
      {"no import directory", [](TestImage& t) { t.Put<DWORD>(t.dirsAt + 8, 0); }, true, false},
      {"library name past the end", dword(impDesc + 12, 0xFFFFFFF0), true, false},
      {"lookup table past the end", dword(impDesc, kImageSize - 2), true, false},
      {"import name past the end",
       [](TestImage& t) { t.Thunk(kLookup0 + t.ThunkSize(), 0x7FFFFFF0); }, true, false},
      {"address table past the end", dword(impDesc + 16, kImageSize - 4), true, false},
      {"address table misaligned", dword(impDesc + 16, kIat0 + 2), true, false},
      {"export directory past the end", [](TestImage& t) { t.Put<DWORD>(t.dirsAt, kImageSize - 20); }, false,
       true},
      {"name table past the end", dword(expDir + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames), 0xFFFFFFFC),
       false, true},
      {"name past the end", [](TestImage& t) { t.Put<DWORD>(kExportDir + 0x60 + 4, kImageSize); }, false, true},
      {"ordinal table past the end",
       dword(expDir + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals), kImageSize - 1), false, true},
      {"ordinal beyond the functions", [](TestImage& t) { t.Put<WORD>(kExportDir + 0x80 + 2, 3); }, false, true},
      {"function table past the end",
       dword(expDir + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), 0xFFFFFFF8), false, true},
      {"more names than the table holds, none matching",
       [](TestImage& t) {
         // The claimed count reaches far beyond the image, and Beta's entry is given another name,
         // so no match ends the search early. It has to stop by itself when the table leaves the
         // image.
         t.Put<DWORD>(kExportDir + offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), 0xFFFFFFFF);
         t.Put<DWORD>(kExportDir + 0x60 + 4, t.String("Other"));
       },
       false, true},
      // Cut short inside .rdata: the tables beyond are gone.
      {"image cut short", [](TestImage&) {}, true, true, kRdata + 0x180},
      // Cut in the middle of the names: "ReadFile" runs into the end.
      {"name runs into the end", [](TestImage&) {}, true, true, 0},
  };
}

TEST(PatchDamagedImage, EveryDamageIsRefusedWithoutAChange) {
  for (bool wide : {false, true}) {
    for (const Damage& d : Damages()) {
      SCOPED_TRACE(std::string(wide ? "PE32+: " : "PE32: ") + d.what);
      TestImage image(wide);
      d.apply(image);
      size_t size = d.size;
      if (size == 0) {
        // End the image in the middle of "ReadFile" of the hint/name entry.
        const uint32_t entry = (uint32_t)image.Get<DWORD>(kLookup0 + (uint32_t)image.ThunkSize());
        // Two bytes of hint and the four of "Read" remain, so the image ends before the name does
        // and there is no terminator to find.
        size = entry + 2 + 4;  // the export tables lie beyond as well
      }
      // The loader takes damaged images as they are, which lets the damage reach the functions
      // under test.
      HMODULE m = ZqSimPeImageLoad(image.bytes.data(), size);
      ASSERT_NE(nullptr, m);
      const std::vector<uint8_t> before((const uint8_t*)m, (const uint8_t*)m + size);
      // A marker that must survive when both replacements are refused.
      void* previous = (void*)7;
      void* r = (void*)(uintptr_t)0x30001000;
      // Both directions matter: a damaged table must be refused, and a sound one must still work
      // beside it. Imports are tried first, on the same loaded module as the exports.
      EXPECT_EQ(!d.breaksImports, ReplaceImportedFunction(m, "KERNEL32.dll", "ReadFile", nullptr, r, &previous));
      EXPECT_EQ(!d.breaksExports,
                ReplaceExportedFunction(m, "Beta", nullptr, (void*)((uintptr_t)m + kText), &previous));
      // Image and marker are compared just where both calls had to fail; otherwise one of them has
      // rightly changed a slot and stored the previous value.
      if (d.breaksImports && d.breaksExports) {
        EXPECT_EQ((void*)7, previous);
        EXPECT_EQ(before, std::vector<uint8_t>((const uint8_t*)m, (const uint8_t*)m + size));
      }
      ZqSimPeImageUnload(m);
    }
  }
}

TEST(PatchNotAnImage, ModulesWithoutAnImageAndStrayAddressesGiveFalse) {
  int local = 0;
  void* r = (void*)&Replacement;
  // The program itself is a shared object, not a portable-executable image.
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(nullptr, program);
  MODULEINFO info{};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), program, &info, sizeof info));
  // The program has a base and a size like any module, so it is the check of the headers that has
  // to turn it away.
  EXPECT_EQ((LPVOID)program, info.lpBaseOfDll);
  EXPECT_GT(info.SizeOfImage, 0u);
  EXPECT_FALSE(ReplaceImportedFunction(program, "KERNEL32.dll", "ReadFile", nullptr, r, nullptr));
  EXPECT_FALSE(ReplaceExportedFunction(program, "main", nullptr, r, nullptr));
  EXPECT_FALSE(ReplaceImportedFunction(nullptr, "KERNEL32.dll", "ReadFile", nullptr, r, nullptr));
  // The address of a local variable is the base of no module, so the call must return false for
  // it.
  EXPECT_FALSE(ReplaceImportedFunction((HMODULE)&local, "KERNEL32.dll", "ReadFile", nullptr, r, nullptr));
  EXPECT_FALSE(ReplaceExportedFunction((HMODULE)&local, "Beta", nullptr, r, nullptr));
  // An image the loader no longer holds is not looked at.
  HMODULE m = ZqSimPeImageLoad(TestImage(true).bytes.data(), kImageSize);
  ZqSimPeImageUnload(m);
  // After unloading, the handle is no longer known, so its base and size cannot be had any more.
  EXPECT_FALSE(GetModuleInformation(GetCurrentProcess(), m, &info, sizeof info));
}

TEST(PeImageLoader, PagesCarryTheirSectionsProtection) {
  HMODULE m = ZqSimPeImageLoad(TestImage(true).bytes.data(), kImageSize);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ((DWORD)PAGE_READONLY, ZqSimPeImageProtection(m, 0));
  EXPECT_EQ((DWORD)PAGE_READONLY, ZqSimPeImageProtection(m, kIdata + 8));
  EXPECT_EQ((DWORD)PAGE_EXECUTE_READ, ZqSimPeImageProtection(m, kText));
  // The offset just past the image belongs to no page and gives 0.
  EXPECT_EQ(0u, ZqSimPeImageProtection(m, kImageSize));
  // Protection is changed page by page and reported as it was.
  DWORD old = 0;
  // The 8 bytes run from 0x2FFC to 0x3003 and so touch two pages. Both become writable, but old
  // receives the protection of the first page, read-only, and not the execute-read of the second.
  EXPECT_TRUE(VirtualProtect((uint8_t*)m + kIdata + 0xFFC, 8, PAGE_READWRITE, &old));
  EXPECT_EQ((DWORD)PAGE_READONLY, old);
  EXPECT_EQ((DWORD)PAGE_READWRITE, ZqSimPeImageProtection(m, kIdata));
  EXPECT_EQ((DWORD)PAGE_READWRITE, ZqSimPeImageProtection(m, kText));
  // The range begins 4 bytes before the end of the image and would reach 4 bytes beyond it.
  EXPECT_FALSE(VirtualProtect((uint8_t*)m + kImageSize - 4, 8, PAGE_READWRITE, &old));  // past the end
  EXPECT_FALSE(VirtualProtect((uint8_t*)m, 4, 0x1234, &old));
  // The place for the former protection is required; without it the call fails.
  EXPECT_FALSE(VirtualProtect((uint8_t*)m, 4, PAGE_READWRITE, nullptr));
  int local = 0;
  // A valid address, but outside the images the loader holds, so it is refused with an error code
  // of its own.
  EXPECT_FALSE(VirtualProtect(&local, 4, PAGE_READWRITE, &old));
  EXPECT_EQ((DWORD)ERROR_INVALID_ADDRESS, GetLastError());
  ZqSimPeImageUnload(m);
}

}  // namespace
