/*
 * Writes an MP4 recording whose index comes last. Create lays down the opening boxes with an
 * unfinished mdat, WriteSample appends data and fills the track tables in memory, and Close adds
 * the moov from BuildMoov before it enters the mdat size. Tracks must be added before their
 * samples. m_position ties the steps together: chunk offsets are taken from it, so it must match
 * where the sample bytes lie. An optional side file logs tracks, parameter sets and sample sizes.
 * For a rebuild, OpenForRecovery replaces Create, and WriteSample without data and SkipData walk
 * over the bytes already there.
 */
#include "MP4File.h"

#include <stdint.h>

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace zqmp4 {

// Failures go to the debugger output, where the rest of the library reports.
void LogError(const char* function, const char* text) {
  // Either argument may be null; a placeholder text takes its place.
  std::string line = "MP4 ";
  line += function ? function : "?";
  line += ": ";
  line += text ? text : "failed";
  OutputDebugStringA(line.c_str());
  OutputDebugStringA("\n");
}

// On false, out may hold the part converted so far, so callers must go by the result. An empty
// name also gives false.
bool PathToUtf8(const WCHAR* name, std::string& out) {
  out.clear();
  if (!name) return false;
  for (size_t i = 0; name[i]; ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // If the high surrogate is the last unit, this reads the terminating 0, which fails the
      // range test and ends the function. The pair D83D DE00 gives 0x1F600.
      uint32_t low = name[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c == '\\') c = '/';
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return !out.empty();
}

// The constant is the number of seconds from 1904 to the Unix epoch of 1970.
uint64_t Mp4Now() { return static_cast<uint64_t>(time(nullptr)) + 2082844800ULL; }

namespace {

// Works byte by byte, so neither the host's byte order nor the alignment of p matters.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t GetU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// On a file opened for update, a seek is also what C requires between reading and writing, as when
// Close writes after ReadAt has read.
bool SeekTo(FILE* f, uint64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0; }

}  // namespace

MP4File::MP4File() = default;

// Writes no index. A recording destroyed without Close keeps its unfinished mdat, which
// OpenForRecovery accepts.
MP4File::~MP4File() {
  CloseRecovery();
  if (m_file) fclose(m_file);
}

// Leaves m_position alone; callers that write sample data or headers keep it themselves.
void MP4File::WriteRaw(const void* data, size_t size) {
  if (size == 0) return;
  if (fwrite(data, 1, size, m_file) != size) throw MP4Error("write failed");
}

void MP4File::Create(const std::string& name, const std::string& recoveryName, uint32_t flags, bool addFtyp,
                     bool addIods, const char* majorBrand, uint32_t minorVersion, char** compatibleBrands,
                     uint32_t compatibleBrandsCount) {
  m_file = fopen(name.c_str(), "wb");
  if (!m_file) throw MP4Error("cannot create " + name);
  try {
    WriteStart(flags, addFtyp, addIods, majorBrand, minorVersion, compatibleBrands, compatibleBrandsCount);
  } catch (...) {
    // A file whose first boxes did not reach the disk is no recording:
    // none is left behind (a device given as the name is never unlinked).
    fclose(m_file);
    m_file = nullptr;
    m_writing = false;
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(name.c_str());
    throw;
  }
  // A side file that cannot be opened leaves m_recovery null, and the recording goes on without
  // one.
  if (!recoveryName.empty()) m_recovery = fopen(recoveryName.c_str(), "wb");
}

void MP4File::WriteStart(uint32_t flags, bool addFtyp, bool addIods, const char* majorBrand, uint32_t minorVersion,
                         char** compatibleBrands, uint32_t compatibleBrandsCount) {
  // Set before the first write, since the Add functions and WriteSample refuse to work without it.
  // Create clears it again if a write here fails.
  m_writing = true;
  m_use64 = (flags & 0x01) != 0;
  m_addIods = addIods;
  m_creationTime = Mp4Now();
  uint64_t position = 0;
  if (addFtyp) {
    // "M4V" becomes "M4V " and a null text becomes four spaces.
    auto brand = [](const char* text, uint8_t* out) {
      // A brand is four characters; shorter ones are padded with spaces.
      for (int i = 0; i < 4; ++i) out[i] = ' ';
      for (int i = 0; i < 4 && text && text[i]; ++i) out[i] = static_cast<uint8_t>(text[i]);
    };
    // Size, type, major brand and minor version take 16 bytes. The size is filled in after the
    // compatible brands are appended; with the two default brands it is 24.
    std::vector<uint8_t> ftyp(16);
    brand(majorBrand ? majorBrand : "mp42", &ftyp[8]);
    PutU32(&ftyp[12], minorVersion);
    memcpy(&ftyp[4], "ftyp", 4);
    if (compatibleBrands && compatibleBrandsCount) {
      for (uint32_t i = 0; i < compatibleBrandsCount && i < 64; ++i) {
        uint8_t b[4];
        brand(compatibleBrands[i], b);
        ftyp.insert(ftyp.end(), b, b + 4);
      }
    } else {
      const uint8_t defaults[] = {'m', 'p', '4', '2', 'i', 's', 'o', 'm'};
      ftyp.insert(ftyp.end(), defaults, defaults + 8);
    }
    PutU32(&ftyp[0], static_cast<uint32_t>(ftyp.size()));
    WriteRaw(ftyp.data(), ftyp.size());
    position = ftyp.size();
  }
  if (m_use64) {
    // Large-size form with the size still 0: the size is known at close.
    const uint8_t mdat[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0};
    WriteRaw(mdat, sizeof mdat);
    m_mdatStart = position;
    m_mdatHeader = 16;
  } else {
    // An 8-byte free box in front of the mdat leaves room to turn the mdat
    // header into the large-size form should the data pass 4 GiB.
    const uint8_t boxes[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
    WriteRaw(boxes, sizeof boxes);
    m_freeBeforeMdat = true;
    // Skips the free box. After a 24-byte ftyp, free lies at 24, mdat at 32 and the first sample
    // at 40.
    m_mdatStart = position + 8;
    m_mdatHeader = 8;
  }
  m_position = m_mdatStart + m_mdatHeader;
  // Hands the opening boxes to the system now, so that a process that dies early still leaves an
  // mdat for OpenForRecovery to find.
  if (fflush(m_file) != 0) throw MP4Error("write failed");
}

// Walks the top-level boxes from the start of the file until it meets an mdat of size 0. It reads
// but does not write, so a refused file stays as it was.
void MP4File::OpenForRecovery(const std::string& name) {
  // Update mode keeps the content; "wb" would empty the recording.
  m_file = fopen(name.c_str(), "r+b");
  if (!m_file) throw MP4Error("cannot open " + name);
  if (fseeko(m_file, 0, SEEK_END) != 0) throw MP4Error("cannot seek");
  const off_t end = ftello(m_file);
  if (end < 0) throw MP4Error("cannot seek");
  m_physicalSize = static_cast<uint64_t>(end);
  uint64_t start = 0;
  bool previousWasEmptyFree = false;
  for (;;) {
    uint8_t header[16];
    if (!ReadAt(start, header, 8)) throw MP4Error("no unfinished mdat in " + name);
    const uint32_t size32 = GetU32(header);
    uint64_t size = size32;
    uint64_t headerSize = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits.
    if (size32 == 1) {
      if (!ReadAt(start + 8, header + 8, 8)) throw MP4Error("truncated box in " + name);
      size = (uint64_t(GetU32(header + 8)) << 32) | GetU32(header + 12);
      headerSize = 16;
    }
    if (memcmp(header + 4, "moov", 4) == 0) throw MP4Error(name + " is already finished");
    if (memcmp(header + 4, "mdat", 4) == 0) {
      // Only an mdat whose size was never written is an unfinished
      // recording; any other file is left as it is.
      if (size != 0) throw MP4Error(name + " is already finished");
      m_mdatStart = start;
      m_mdatHeader = headerSize;
      m_use64 = headerSize == 16;
      // Close may write over the free box, so it must be exactly 8 bytes and directly in front of
      // the mdat.
      m_freeBeforeMdat = previousWasEmptyFree && !m_use64;
      break;
    }
    // Size 0 means that the box runs to the end of the file, so no mdat can follow it.
    if (size == 0) throw MP4Error("no unfinished mdat in " + name);
    // A size below the header's would keep the walk from moving on. Subtracting start, which
    // ReadAt has shown to be inside the file, avoids the overflow that start + size could have.
    if (size < headerSize || size > m_physicalSize - start) throw MP4Error("corrupt box in " + name);
    previousWasEmptyFree = size == 8 && memcmp(header + 4, "free", 4) == 0;
    start += size;
  }
  m_position = m_mdatStart + m_mdatHeader;
  m_writing = true;
  m_creationTime = Mp4Now();
  // The new moov gets its object descriptor, as a recording's has.
  m_addIods = true;
}

bool MP4File::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  // m_physicalSize is set by OpenForRecovery, so on a file from Create it is 0 and no bytes can be
  // read. The size test subtracts so that it cannot wrap.
  if (!m_file || offset > m_physicalSize || size > m_physicalSize - offset) return false;
  if (!SeekTo(m_file, offset)) return false;
  return fread(buffer, 1, size, m_file) == size;
}

void MP4File::SetTimeScale(uint32_t value) {
  if (value == 0) throw MP4Error("time scale 0");
  m_timeScale = value;
}

// The result stays valid when more tracks are added, because the vector holds pointers to the
// tracks, not the tracks themselves.
MP4Track* MP4File::FindTrack(uint32_t trackId) {
  for (auto& t : m_tracks)
    if (t->id == trackId) return t.get();
  return nullptr;
}

uint32_t MP4File::AddH264VideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height,
                                    uint8_t profile, uint8_t compat, uint8_t level, uint8_t lengthSizeMinusOne) {
  if (!m_writing) throw MP4Error("file not open for writing");
  if (timeScale == 0) throw MP4Error("time scale 0");
  // NAL lengths take 1, 2 or 4 bytes, so the value 2, meaning 3 bytes, is refused.
  if (lengthSizeMinusOne > 3 || lengthSizeMinusOne == 2) throw MP4Error("bad NAL length size");
  auto track = std::make_unique<MP4Track>();
  track->id = static_cast<uint32_t>(m_tracks.size() + 1);
  track->video = true;
  track->timeScale = timeScale;
  track->fixedDuration = sampleDuration;
  track->width = width;
  track->height = height;
  track->profile = profile;
  track->profileCompat = compat;
  track->level = level;
  track->lengthSizeMinusOne = lengthSizeMinusOne;
  const uint32_t id = track->id;
  m_tracks.push_back(std::move(track));
  if (m_recovery) {
    // An eleven-byte record: the tag, width and height in two bytes each, the duration in four,
    // and two fixed bytes. The order and widths are the side file's format, so a reader must
    // change with them.
    RecordByte('v');
    RecordNumber(width, 2);
    RecordNumber(height, 2);
    RecordNumber(static_cast<uint32_t>(sampleDuration), 4);
    RecordByte(3);
    RecordByte(0x7F);
    RecordFlush();
  }
  // WriteSample compares against this id to choose the tag of a sample's record; a later video
  // track replaces it.
  m_recoveryVideoTrack = id;
  return id;
}

void MP4File::AddH264ParameterSet(uint32_t trackId, const uint8_t* data, uint16_t length, bool sequence) {
  MP4Track* track = FindTrack(trackId);
  if (!track || !track->video) throw MP4Error("not a video track");
  if (!data || length == 0) throw MP4Error("empty parameter set");
  // Logged ahead of the duplicate check, so the side file holds repeated sets too, while the track
  // keeps each distinct set once.
  if (m_recovery) {
    RecordNumber(length, 2);
    RecordBlock(data, length);
    RecordFlush();
  }
  auto& sets = sequence ? track->sps : track->pps;
  std::vector<uint8_t> set(data, data + length);
  if (std::find(sets.begin(), sets.end(), set) != sets.end()) return;
  // avcC has five bits for the SPS count. The same limit is applied to the PPS list.
  if (sets.size() >= 31) throw MP4Error("too many parameter sets");
  sets.push_back(std::move(set));
}

uint32_t MP4File::AddAudioTrack(uint32_t timeScale, uint64_t sampleDuration, uint8_t audioType) {
  if (!m_writing) throw MP4Error("file not open for writing");
  if (timeScale == 0) throw MP4Error("time scale 0");
  auto track = std::make_unique<MP4Track>();
  track->id = static_cast<uint32_t>(m_tracks.size() + 1);
  track->timeScale = timeScale;
  track->fixedDuration = sampleDuration;
  track->audioType = audioType;
  const uint32_t id = track->id;
  m_tracks.push_back(std::move(track));
  if (m_recovery) {
    RecordByte('a');
    RecordNumber(timeScale, 4);
    RecordNumber(static_cast<uint32_t>(sampleDuration), 4);
    RecordByte(2);
    RecordFlush();
  }
  m_recoveryAudioTrack = id;
  return id;
}

void MP4File::SetTrackESConfiguration(uint32_t trackId, const uint8_t* config, uint32_t size) {
  MP4Track* track = FindTrack(trackId);
  if (!track || track->video) throw MP4Error("not an audio track");
  // Null with size 0 is allowed and clears the configuration; the esds is then written without a
  // decoder-specific part.
  if ((!config && size) || size > 255) throw MP4Error("bad ES configuration");
  track->esConfig.assign(config, config + size);
}

void MP4File::SetTrackIntegerProperty(uint32_t trackId, const char* name, int64_t value) {
  MP4Track* track = FindTrack(trackId);
  if (!track || !name) throw MP4Error("no such track");
  if (strcmp(name, "mdia.minf.stbl.stsd.mp4a.channels") == 0 && !track->video) {
    if (value < 1 || value > 0xFFFF) throw MP4Error("bad channel count");
    track->channels = static_cast<uint16_t>(value);
    return;
  }
  throw MP4Error(std::string("unknown property ") + name);
}

// The bytes go out first and the tables change afterwards, so a failed write leaves the index
// without the sample. All checks come before both.
void MP4File::WriteSample(uint32_t trackId, const uint8_t* data, uint32_t size, uint64_t duration,
                          uint64_t renderingOffset, bool sync) {
  if (!m_writing) throw MP4Error("file not open for writing");
  MP4Track* track = FindTrack(trackId);
  if (!track) throw MP4Error("no such track");
  // All ones asks for the fixed duration given when the track was added.
  if (duration == ~0ULL) duration = track->fixedDuration;
  // A rendering offset is signed: a B-frame shown before the reference
  // decoded ahead of it has one below 0 (the two's complement of the value).
  const int64_t signedOffset = static_cast<int64_t>(renderingOffset);
  if (duration > 0xFFFFFFFFULL || signedOffset < INT32_MIN || signedOffset > INT32_MAX)
    throw MP4Error("duration out of range");
  if (track->sizes.size() >= 0xFFFFFFFFULL) throw MP4Error("too many samples");
  if (data) {
    if (fwrite(data, 1, size, m_file) != size) {
      // Put the position back, so that later samples land where the index
      // will say they are.
      SeekTo(m_file, m_position);
      throw MP4Error("write failed");
    }
  }
  // A new chunk starts on a change of track, after SkipData, or once the chunk holds a second. At
  // scale 90000 with 3000 per frame, 30 frames fill a chunk and the 31st opens the next.
  if (m_chunkTrack != track || track->chunks.empty() || track->chunkDuration >= track->timeScale) {
    track->chunks.push_back({m_position, 0});
    track->chunkDuration = 0;
  }
  m_chunkTrack = track;
  track->chunks.back().samples++;
  track->chunkDuration += duration;
  m_position += size;
  track->sizes.push_back(size);
  const uint32_t delta = static_cast<uint32_t>(duration);
  // Equal durations in a row share one entry: 3000, 3000, 3003 become {2, 3000} and {1, 3003}.
  if (!track->stts.empty() && track->stts.back().second == delta)
    track->stts.back().first++;
  else
    track->stts.push_back({1, delta});
  // Keeps the sign in 32-bit two's complement: -3000 is stored as 0xFFFFF448.
  const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(signedOffset));
  if (offset) track->anyRenderingOffset = true;
  if (signedOffset < 0) track->anyNegativeOffset = true;
  // Zero offsets are recorded as well, so that the table covers every sample if a later one turns
  // out to have an offset.
  if (!track->ctts.empty() && track->ctts.back().second == offset)
    track->ctts.back().first++;
  else
    track->ctts.push_back({1, offset});
  // The size was appended above, so the count is already this sample's 1-based number.
  if (sync) track->syncSamples.push_back(static_cast<uint32_t>(track->sizes.size()));
  track->duration += duration;
  if (m_recovery) {
    // The data goes to the file before its record, so that a record never
    // names bytes that a crash could still lose in our own buffers.
    fflush(m_file);
    // The tag is 1 for the latest audio track, 2 for the latest video track and 0 for any other.
    RecordByte(trackId == m_recoveryAudioTrack ? 1 : trackId == m_recoveryVideoTrack ? 2 : 0);
    RecordNumber(size, 4);
    RecordFlush();
  }
}

void MP4File::SkipData(uint64_t size) {
  // The skipped bytes would break a chunk, whose samples must lie back to back, so the next sample
  // is made to open a new one.
  m_position += size;
  m_chunkTrack = nullptr;
}

void MP4File::RecordByte(uint8_t value) { fputc(value, m_recovery); }

void MP4File::RecordNumber(uint32_t value, int bytes) {
  // Most significant byte first: 1920 in two bytes is 07 80. m_scratch limits bytes to 4.
  for (int i = 0; i < bytes; ++i) m_scratch[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  fwrite(m_scratch, 1, static_cast<size_t>(bytes), m_recovery);
}

void MP4File::RecordBlock(const uint8_t* data, size_t size) { fwrite(data, 1, size, m_recovery); }

// Every record is handed to the system at once: what stays in our buffer is
// lost when the process dies, and the rebuild can only index what the side
// file names. Write errors on the side file do not affect the recording.
void MP4File::RecordFlush() { fflush(m_recovery); }

// Close and the destructor both come here; the null pointer makes the second call do nothing.
void MP4File::CloseRecovery() {
  if (m_recovery) {
    fclose(m_recovery);
    m_recovery = nullptr;
  }
}

// A second call finds m_file null and returns. After any failure the file is closed as well, so
// Close cannot be retried on the same object.
void MP4File::Close() {
  CloseRecovery();
  if (!m_file) return;
  // Reached when OpenForRecovery threw after opening the file: it is closed with nothing written.
  if (!m_writing) {
    fclose(m_file);
    m_file = nullptr;
    return;
  }
  try {
    // A reopened file may hold bytes beyond the last indexed sample. The index goes behind them,
    // not over them. For a created file m_physicalSize is 0 and m_position decides.
    const uint64_t moovPosition = std::max(m_position, m_physicalSize);
    const std::vector<uint8_t> moov = BuildMoov();
    if (!SeekTo(m_file, moovPosition)) throw MP4Error("seek failed");
    WriteRaw(moov.data(), moov.size());
    // The mdat size is written last: a file whose close was cut short still
    // reads as unfinished and can be rebuilt.
    if (fflush(m_file) != 0) throw MP4Error("write failed");
    // The mdat reaches up to the moov, so unindexed bytes at its end count as part of it.
    const uint64_t mdatSize = moovPosition - m_mdatStart;
    uint8_t bytes[16];
    if (m_mdatHeader == 16) {
      PutU32(bytes, static_cast<uint32_t>(mdatSize >> 32));
      PutU32(bytes + 4, static_cast<uint32_t>(mdatSize));
      // Skips the size field of 1 and the type; the 64-bit size comes after them.
      if (!SeekTo(m_file, m_mdatStart + 8)) throw MP4Error("seek failed");
      WriteRaw(bytes, 8);
    } else if (mdatSize <= 0xFFFFFFFFULL) {
      PutU32(bytes, static_cast<uint32_t>(mdatSize));
      if (!SeekTo(m_file, m_mdatStart)) throw MP4Error("seek failed");
      WriteRaw(bytes, 4);
    } else if (m_freeBeforeMdat) {
      // The free box in front becomes the start of a large-size header.
      PutU32(bytes, 1);
      memcpy(bytes + 4, "mdat", 4);
      // The box now starts 8 bytes earlier, at the old free box, so its size grows by 8. The
      // sample data does not move and the chunk offsets stay right.
      PutU32(bytes + 8, static_cast<uint32_t>((mdatSize + 8) >> 32));
      PutU32(bytes + 12, static_cast<uint32_t>(mdatSize + 8));
      if (!SeekTo(m_file, m_mdatStart - 8)) throw MP4Error("seek failed");
      WriteRaw(bytes, 16);
    } else {
      throw MP4Error("mdat too large for its header");
    }
    // fflush empties our buffer into the system and fsync asks the system to store it, so a full
    // disk can still be reported here.
    if (fflush(m_file) != 0 || fsync(fileno(m_file)) != 0) throw MP4Error("write failed");
  } catch (...) {
    fclose(m_file);
    m_file = nullptr;
    throw;
  }
  const int closed = fclose(m_file);
  // Cleared before the result is tested: the stream is gone even when fclose fails, and the
  // destructor must not close it again.
  m_file = nullptr;
  if (closed != 0) throw MP4Error("close failed");
}

}  // namespace zqmp4
