// Images of portable-executable modules as they lie in memory, module
// information and page protection (winnt, psapi and memoryapi parts of the
// platform).
//
// Modules of this stand-in are shared objects; a test can in addition make
// the loader hold a portable-executable image of its own building
// (zqsim/peimage.h). Its handle is the address of its first byte, its pages
// carry the protection of the sections that hold them, and VirtualProtect
// changes that protection for real, so a write into a read-only page faults
// as it would on Windows.
#pragma once

#include <cstdint>

#include "zqplatform/win32.h"

#define IMAGE_DOS_SIGNATURE 0x5A4D     // "MZ"
#define IMAGE_NT_SIGNATURE 0x00004550  // "PE\0\0"
#define IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x10B
#define IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x20B
#define IMAGE_NUMBEROF_DIRECTORY_ENTRIES 16
#define IMAGE_DIRECTORY_ENTRY_EXPORT 0
#define IMAGE_DIRECTORY_ENTRY_IMPORT 1
#define IMAGE_ORDINAL_FLAG32 0x80000000u
#define IMAGE_ORDINAL_FLAG64 0x8000000000000000ull
#define IMAGE_SIZEOF_SHORT_NAME 8
#define IMAGE_SCN_MEM_EXECUTE 0x20000000u
#define IMAGE_SCN_MEM_READ 0x40000000u
#define IMAGE_SCN_MEM_WRITE 0x80000000u

#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998L
#endif

#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_EXECUTE_WRITECOPY 0x80

#pragma pack(push, 1)
struct IMAGE_DOS_HEADER {
  WORD e_magic;
  WORD e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc, e_ovno;
  WORD e_res[4];
  WORD e_oemid, e_oeminfo;
  WORD e_res2[10];
  LONG e_lfanew;  // offset of the NT headers
};
struct IMAGE_FILE_HEADER {
  WORD Machine;
  WORD NumberOfSections;
  DWORD TimeDateStamp;
  DWORD PointerToSymbolTable;
  DWORD NumberOfSymbols;
  WORD SizeOfOptionalHeader;
  WORD Characteristics;
};
struct IMAGE_DATA_DIRECTORY {
  DWORD VirtualAddress;
  DWORD Size;
};
struct IMAGE_OPTIONAL_HEADER32 {
  WORD Magic;
  BYTE MajorLinkerVersion, MinorLinkerVersion;
  DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  DWORD AddressOfEntryPoint, BaseOfCode, BaseOfData;
  DWORD ImageBase, SectionAlignment, FileAlignment;
  WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  WORD MajorImageVersion, MinorImageVersion;
  WORD MajorSubsystemVersion, MinorSubsystemVersion;
  DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  WORD Subsystem, DllCharacteristics;
  DWORD SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  DWORD LoaderFlags, NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
struct IMAGE_OPTIONAL_HEADER64 {
  WORD Magic;
  BYTE MajorLinkerVersion, MinorLinkerVersion;
  DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  DWORD AddressOfEntryPoint, BaseOfCode;
  ULONGLONG ImageBase;
  DWORD SectionAlignment, FileAlignment;
  WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  WORD MajorImageVersion, MinorImageVersion;
  WORD MajorSubsystemVersion, MinorSubsystemVersion;
  DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  WORD Subsystem, DllCharacteristics;
  ULONGLONG SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  DWORD LoaderFlags, NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
struct IMAGE_NT_HEADERS32 {
  DWORD Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
struct IMAGE_NT_HEADERS64 {
  DWORD Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
struct IMAGE_SECTION_HEADER {
  BYTE Name[IMAGE_SIZEOF_SHORT_NAME];
  DWORD VirtualSize;
  DWORD VirtualAddress;
  DWORD SizeOfRawData;
  DWORD PointerToRawData;
  DWORD PointerToRelocations;
  DWORD PointerToLinenumbers;
  WORD NumberOfRelocations;
  WORD NumberOfLinenumbers;
  DWORD Characteristics;
};
struct IMAGE_IMPORT_DESCRIPTOR {
  DWORD OriginalFirstThunk;  // the lookup table: names or ordinals
  DWORD TimeDateStamp;
  DWORD ForwarderChain;
  DWORD Name;        // the library's name
  DWORD FirstThunk;  // the address table the loader fills
};
struct IMAGE_IMPORT_BY_NAME {
  WORD Hint;
  char Name[1];
};
struct IMAGE_EXPORT_DIRECTORY {
  DWORD Characteristics;
  DWORD TimeDateStamp;
  WORD MajorVersion, MinorVersion;
  DWORD Name;
  DWORD Base;
  DWORD NumberOfFunctions;
  DWORD NumberOfNames;
  DWORD AddressOfFunctions;     // function offsets from the module base
  DWORD AddressOfNames;         // offsets of the names, in name order
  DWORD AddressOfNameOrdinals;  // 16-bit index into the functions per name
};
#pragma pack(pop)

static_assert(sizeof(IMAGE_DOS_HEADER) == 64, "DOS header");
static_assert(sizeof(IMAGE_FILE_HEADER) == 20, "file header");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224, "optional header (32-bit)");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240, "optional header (64-bit)");
static_assert(sizeof(IMAGE_NT_HEADERS32) == 248, "NT headers (32-bit)");
static_assert(sizeof(IMAGE_NT_HEADERS64) == 264, "NT headers (64-bit)");
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40, "section header");
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20, "import descriptor");
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40, "export directory");

struct MODULEINFO {
  LPVOID lpBaseOfDll;
  DWORD SizeOfImage;  // the bytes mapped from lpBaseOfDll on
  LPVOID EntryPoint;
};

extern "C" {
// The extent of a loaded module: a portable-executable image held by the
// loader, or a shared object (from its first to its last mapped byte).
// FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size);
// Changes the protection of the pages of a module image that the range
// touches and reports the protection of its first page before. Only pages
// of portable-executable images are managed here: other addresses give
// FALSE with ERROR_INVALID_ADDRESS.
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, LPDWORD oldProtect);
}
