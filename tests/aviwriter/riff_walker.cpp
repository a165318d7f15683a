/*
 * Walks an AVI file from RIFF block to list to chunk and gathers headers, indexes and chunk
 * positions in one RiffFile. WalkRiff steps over the RIFF blocks and hands hdrl lists to ParseHdrl
 * and movi lists to ParseMovi, which read through the same Reader. Structural errors are left as
 * text in out.error, which also ends WalkRiff's loops, so whatever was collected before the error
 * stays in the result.
 */
#include "riff_walker.h"

#include <cstring>

namespace {

struct Reader {
  FILE* f = nullptr;
  uint64_t size = 0;
  // Comparing n with size - pos, after pos itself is checked, avoids a sum that could wrap. With
  // size 100 and pos 96, n = 4 passes and n = 5 fails.
  bool Read(uint64_t pos, void* dst, uint64_t n) {
    if (pos > size || n > size - pos) return false;
    if (fseeko(f, (off_t)pos, SEEK_SET) != 0) return false;
    return fread(dst, 1, n, f) == n;
  }
  bool U32(uint64_t pos, uint32_t& v) { return Read(pos, &v, 4); }
};

// The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | ((uint64_t)Le32(p + 4) << 32); }

void ParseHdrl(Reader& r, uint64_t pos, uint64_t end, RiffFile& out) {
  while (pos + 8 <= end) {
    uint32_t fcc, size;
    if (!r.U32(pos, fcc) || !r.U32(pos + 4, size)) {
      out.error = "hdrl cut";
      return;
    }
    // Chunks are padded to an even length and the size field leaves the pad out: size 5 at pos 100
    // gives 100 + 8 + 5 + 1 = 114.
    uint64_t next = pos + 8 + size + (size & 1);
    if (next > end) {
      out.error = "hdrl chunk " + FourCC(fcc) + " runs past its list";
      return;
    }
    if (fcc == MakeFcc("avih")) {
      out.avih.resize(size);
      r.Read(pos + 8, out.avih.data(), size);
    } else if (fcc == MakeFcc("LIST")) {
      uint32_t type;
      r.U32(pos + 8, type);
      if (type == MakeFcc("strl")) {
        // Skips the 8-byte list header and the 4-byte list type. The type is counted in size, so
        // the list ends at pos + 8 + size.
        uint64_t p = pos + 12;
        int k = 0;
        while (p + 8 <= pos + 8 + size) {
          uint32_t cf, cs;
          r.U32(p, cf);
          r.U32(p + 4, cs);
          std::vector<uint8_t> data(cs);
          if (!r.Read(p + 8, data.data(), cs)) {
            out.error = "strl cut";
            return;
          }
          // The place in the list decides here, not the chunk's code: first goes to strh, second
          // to strf, third to strlThird.
          if (k == 0) out.strh.push_back(data);
          if (k == 1) out.strf.push_back(data);
          if (k == 2) {
            out.strlThird.push_back(RiffChunk{p, cf, cs});
            if (cf == MakeFcc("indx") && cs >= 24) {
              RiffSuperIndex si;
              si.pos = p;
              si.size = cs;
              si.longsPerEntry = (uint16_t)(data[0] | (data[1] << 8));
              si.subType = data[2];
              si.type = data[3];
              si.entriesInUse = Le32(&data[4]);
              si.chunkId = Le32(&data[8]);
              // Entries of 16 bytes follow a 24-byte header, so a size of 56 gives two, at 24 and
              // 40. Slots are taken up to the chunk's end, whatever entriesInUse says.
              for (uint32_t o = 24; o + 16 <= cs; o += 16)
                si.entries.push_back({Le64(&data[o]), Le32(&data[o + 8]), Le32(&data[o + 12])});
              out.superIndex.push_back(si);
            }
          }
          ++k;
          p += 8 + cs + (cs & 1);
        }
      } else if (type == MakeFcc("odml")) {
        out.hasOdml = true;
        r.U32(pos + 12 + 8, out.dmlhTotalFrames);
      }
    } else if (fcc == MakeFcc("segm")) {
      out.segm.resize(size);
      r.Read(pos + 8, out.segm.data(), size);
    }
    pos = next;
  }
}

void ParseMovi(Reader& r, uint64_t pos, uint64_t end, RiffBlock& b, RiffFile& out) {
  while (pos + 8 <= end) {
    uint32_t fcc, size;
    r.U32(pos, fcc);
    r.U32(pos + 4, size);
    uint64_t next = pos + 8 + size + (size & 1);
    if (next > end) {
      out.error = "movi chunk at " + std::to_string(pos) + " runs past its list";
      return;
    }
    // The code's low half holds its first two characters, 'i' (0x69) and 'x' (0x78), so any stream
    // number after them matches.
    if ((fcc & 0xFFFF) == 0x7869) {  // "ix"
      RiffStdIndex ix;
      ix.chunk = RiffChunk{pos, fcc, size};
      uint8_t h[24];
      if (size < 24 || !r.Read(pos + 8, h, 24)) {
        out.error = "short ix chunk";
        return;
      }
      ix.longsPerEntry = (uint16_t)(h[0] | (h[1] << 8));
      ix.subType = h[2];
      ix.type = h[3];
      ix.entriesInUse = Le32(h + 4);
      ix.chunkId = Le32(h + 8);
      ix.baseOffset = Le64(h + 12);
      std::vector<uint8_t> e(size - 24);
      r.Read(pos + 32, e.data(), e.size());
      for (size_t o = 0; o + 8 <= e.size(); o += 8) ix.entries.push_back({Le32(&e[o]), Le32(&e[o + 4])});
      b.stdIndexes.push_back(ix);
    } else {
      b.media.push_back(RiffChunk{pos, fcc, size});
    }
    pos = next;
  }
  // The loop stops with fewer than 8 bytes left. If end is 200 and pos 196, four stray bytes
  // remain and are reported here.
  if (pos != end) out.error = "movi list does not end on a chunk boundary";
}

}  // namespace

std::string FourCC(uint32_t v) {
  std::string s(4, ' ');
  // Lowest byte first, the inverse of MakeFcc.
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (8 * i));
  return s;
}

uint32_t MakeFcc(const char* s) {
  return (uint8_t)s[0] | ((uint8_t)s[1] << 8) | ((uint8_t)s[2] << 16) | ((uint32_t)(uint8_t)s[3] << 24);
}

// A file that cannot be opened also gives an empty result, as does a size of 0, so callers cannot
// tell these cases apart.
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t pos, uint32_t size) {
  std::vector<uint8_t> out;
  if (path.empty()) return out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  Reader r{f, 0};
  fseeko(f, 0, SEEK_END);
  r.size = (uint64_t)ftello(f);
  out.resize(size);
  if (!r.Read(pos, out.data(), size)) out.clear();
  fclose(f);
  return out;
}

RiffFile WalkRiff(const std::string& path) {
  RiffFile out;
  Reader r;
  r.f = fopen(path.c_str(), "rb");
  if (!r.f) {
    out.error = "cannot open";
    return out;
  }
  fseeko(r.f, 0, SEEK_END);
  r.size = out.fileSize = (uint64_t)ftello(r.f);
  uint64_t pos = 0;
  while (pos < r.size && out.error.empty()) {
    uint32_t riff, size, type;
    if (!r.U32(pos, riff) || !r.U32(pos + 4, size) || !r.U32(pos + 8, type) || riff != MakeFcc("RIFF")) {
      out.error = "no RIFF block at " + std::to_string(pos);
      break;
    }
    uint64_t end = pos + 8 + size;
    if (end > r.size) {
      out.error = "RIFF block at " + std::to_string(pos) + " runs past the file";
      break;
    }
    RiffBlock b{pos, size, type, 0, 0, {}, {}};
    uint64_t p = pos + 12;
    while (p + 8 <= end && out.error.empty()) {
      uint32_t fcc, cs;
      r.U32(p, fcc);
      r.U32(p + 4, cs);
      uint64_t next = p + 8 + cs + (cs & 1);
      if (next > end) {
        out.error = FourCC(fcc) + " at " + std::to_string(p) + " runs past its RIFF block";
        break;
      }
      if (fcc == MakeFcc("LIST")) {
        uint32_t lt;
        r.U32(p + 8, lt);
        if (lt == MakeFcc("hdrl")) {
          ParseHdrl(r, p + 12, p + 8 + cs, out);
          out.hdrlEnd = p + 8 + cs;
        } else if (lt == MakeFcc("movi")) {
          b.moviPos = p;
          b.moviSize = cs;
          ParseMovi(r, p + 12, p + 8 + cs, b, out);
        } else if (lt == MakeFcc("INFO")) {
          uint64_t q = p + 12;
          while (q + 8 <= p + 8 + cs) {
            uint32_t f2, s2;
            r.U32(q, f2);
            r.U32(q + 4, s2);
            std::string text(s2, '\0');
            r.Read(q + 8, &text[0], s2);
            out.info.push_back({f2, text});
            q += 8 + s2 + (s2 & 1);
          }
        }
      } else if (fcc == MakeFcc("idx1")) {
        out.hasIdx1 = true;
        std::vector<uint8_t> d(cs);
        r.Read(p + 8, d.data(), cs);
        for (uint32_t o = 0; o + 16 <= cs; o += 16)
          out.idx1.push_back({Le32(&d[o]), Le32(&d[o + 4]), Le32(&d[o + 8]), Le32(&d[o + 12])});
      }
      p = next;
    }
    // A block whose chunks set an error is still added, with what was read of it.
    out.blocks.push_back(b);
    pos = end + (size & 1);
  }
  fclose(r.f);
  return out;
}
