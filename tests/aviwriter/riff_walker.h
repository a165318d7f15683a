// A small reader of our own for the RIFF structure of AVI files: it walks
// every block, list and chunk with bounds checks and collects the indexes,
// so tests can check byte layouts that players would tolerate when wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct RiffChunk {
  uint64_t pos;  // of the chunk header
  uint32_t fcc;
  uint32_t size;
};

struct RiffIdx1Entry {
  uint32_t ckid, flags, offset, size;
};

struct RiffStdIndex {
  RiffChunk chunk;
  uint16_t longsPerEntry;
  uint8_t subType, type;
  uint32_t entriesInUse, chunkId;
  uint64_t baseOffset;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // offset, size word
};

struct RiffSuperIndex {
  uint64_t pos;
  uint32_t size;
  uint16_t longsPerEntry;
  uint8_t subType, type;
  uint32_t entriesInUse, chunkId;
  struct Entry {
    uint64_t offset;
    uint32_t size, duration;
  };
  std::vector<Entry> entries;  // all slots
};

struct RiffBlock {
  uint64_t pos;
  uint32_t size;
  uint32_t type;  // "AVI " or "AVIX"
  uint64_t moviPos;
  uint32_t moviSize;
  std::vector<RiffChunk> media;  // chunks inside movi, JUNK included
  std::vector<RiffStdIndex> stdIndexes;
};

struct RiffFile {
  std::string error;  // empty when the structure is sound
  uint64_t fileSize = 0;
  std::vector<RiffBlock> blocks;
  std::vector<uint8_t> avih;
  std::vector<std::vector<uint8_t>> strh, strf;
  std::vector<RiffChunk> strlThird;       // the chunk after strf in each strl (JUNK or indx)
  std::vector<RiffSuperIndex> superIndex;  // parsed when it is "indx"
  bool hasOdml = false;
  uint32_t dmlhTotalFrames = 0;
  std::vector<uint8_t> segm;
  uint64_t hdrlEnd = 0;
  std::vector<RiffIdx1Entry> idx1;
  bool hasIdx1 = false;
  std::vector<std::pair<uint32_t, std::string>> info;
};

std::string FourCC(uint32_t v);
uint32_t MakeFcc(const char* s);
RiffFile WalkRiff(const std::string& path);
// Reads size bytes at pos; empty when out of range.
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t pos, uint32_t size);
