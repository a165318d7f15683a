// AVI writer with OpenDML extensions.

#include "AVIOutputFile.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "zs/system/Error.h"
#include "zs/system/math.h"
#include "zs/system/w32assist.h"

namespace {

// Packs the first character into the lowest byte, so on a little-endian machine the value lies in
// memory in reading order: "RIFF" gives 0x46464952 and is written as R, I, F, F.
constexpr uint32_t FCC(const char (&s)[5]) {
  return (uint32_t)(uint8_t)s[0] | ((uint32_t)(uint8_t)s[1] << 8) | ((uint32_t)(uint8_t)s[2] << 16) |
         ((uint32_t)(uint8_t)s[3] << 24);
}

// Zero source for padding and filler. Loops that write longer runs split them into pieces of
// sizeof(kZeros).
const uint8_t kZeros[4096] = {};

// The standard containers report memory running out as std::bad_alloc;
// this writer's callers catch the MyError family.
template <class F>
void OrMemoryError(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw MyMemoryError();
  }
}

// Goes through memcpy because the format blocks are plain bytes and the field may not be aligned
// for a uint32_t.
uint32_t ReadLE32(const void* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Reports failure as a null pointer. The nothrow form covers just the object's own allocation, so
// exceptions thrown inside the constructor are caught separately.
IAVIMediaWriter* CreateAVIOutputFile() {
  // The constructor reserves the header area, which can fail as well.
  try {
    return new (std::nothrow) AVIOutputFile();
  } catch (const MyError&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

AVIOutputFile::AVIOutputFile()
    : mpFile(nullptr),
      mFilePosition(0),
      mBlockProjection(0),
      mCurrentBlock(0),
      mHeaderPos(0),
      mAvihPos(0),
      mDmlhPos(0),
      mSegmPos(0),
      mSuperIndexLimit(256),
      mSuperIndexSlots(0),
      mStandardIndexLimit(8192),
      mIndexEntryCount(0),
      mBufferSize(1048576),
      mChunkSize(262144),
      mFirstBlockLimit(0x7F000000),
      mLaterBlockLimit(0x7F000000),
      mbCaching(true),
      mbOpenDML(true),
      mbCaptureMode(false),
      mbInitialized(false),
      mbInterleaved(true),
      mSegmentHintSizeAtOpen(0),
      mFurthestPosition(0),
      mpFirstVideoStream(nullptr),
      mpFirstAudioStream(nullptr),
      mProjectedIndexSize(0),
      mbOnFATVolume(false),
      mInfoListSize(0),
      mCharacterSet{0, 0, 0, 0},
      mHeaderStreams(0),
      mChunk{false, false, 0, 0, 0, 0},
      mbRepairPending(false),
      mFailedUnitStart(0),
      mFirstBlockVideoLength(0),
      mReserved(0) {
  memset(&mMainHeader, 0, sizeof(mMainHeader));
  mHeaderArea.reserve(16384);
}

// The file is cut at the furthest byte written, which drops the space Reserve added ahead. Errors
// of the MyError family are swallowed here, since an exception must not leave a destructor.
AVIOutputFile::~AVIOutputFile() {
  for (IndexEntryBlock* b : mIndexBlocks) delete b;
  mIndexBlocks.clear();
  if (mpFile) {
    try {
      mpFile->TruncateAndClose(mFurthestPosition);
    } catch (const MyError&) {
    }
  }
  for (StreamInfo& s : mStreams) delete s.writer;
  delete mpFile;
}

// ---------------------------------------------------------------------------
// Options and streams

IMediaWriterStream* AVIOutputFile::CreateAudioStream() {
  // The stream's number is its index in mStreams, taken before the push. Chunk ids and the calls
  // coming back from the stream writer rely on the two staying equal.
  AVIFileStreamWriter* w = new (std::nothrow) AVIFileStreamWriter(this, (int)mStreams.size());
  if (!w) throw MyMemoryError();
  try {
    mStreams.push_back(StreamInfo{w, 0, 0, 0, 0, 0, 0, 0, 0, 0, false});
  } catch (const std::bad_alloc&) {
    // The list did not take the pointer, so the writer still belongs to this method.
    delete w;
    throw MyMemoryError();
  }
  if (!mpFirstAudioStream) mpFirstAudioStream = w;
  return w;
}

IMediaWriterStream* AVIOutputFile::CreateVideoStream() {
  AVIFileStreamWriter* w = new (std::nothrow) AVIFileStreamWriter(this, (int)mStreams.size());
  if (!w) throw MyMemoryError();
  try {
    mStreams.push_back(StreamInfo{w, 0, 0, 0, 0, 0, 0, 0, 0, 0, true});
  } catch (const std::bad_alloc&) {
    delete w;
    throw MyMemoryError();
  }
  // The first video stream supplies the frame period, picture size and frame totals of the file's
  // headers; later ones do not replace it.
  if (!mpFirstVideoStream) mpFirstVideoStream = w;
  return w;
}

void AVIOutputFile::SetStreamAlignment(int stream, uint32_t alignment) {
  if (stream >= 0 && (size_t)stream < mStreams.size()) mStreams[stream].alignment = alignment;
}

// With powers of two and bufferSize at least chunkSize, the division in OpenFile is exact. The
// defaults give 1048576 / 262144 = 4 blocks.
void AVIOutputFile::SetBuffering(int bufferSize, int chunkSize) {
  ZS_ASSERT(bufferSize > 0 && !(bufferSize & (bufferSize - 1)));
  ZS_ASSERT(chunkSize > 0 && !(chunkSize & (chunkSize - 1)));
  ZS_ASSERT(chunkSize >= 4096);
  ZS_ASSERT(bufferSize >= chunkSize);
  mBufferSize = bufferSize;
  mChunkSize = chunkSize;
}

// Byte 0 holds the inverted flag and the text follows from byte 1. With size 8 and a ten-character
// text, n is min(10, 6) = 6, so the text fills bytes 1 to 6 and the terminator goes to byte 7. A
// size of 1 stores the flag alone.
void AVIOutputFile::SetSegmentHint(bool flag, const char* text, int size) {
  if (size < 0) size = 0;
  uint32_t old = mSegmentHint.size();
  mSegmentHint.resize((uint32_t)size);
  for (uint32_t i = old; i < (uint32_t)size; ++i) mSegmentHint[i] = 0;
  if (size == 0) return;
  mSegmentHint[0] = flag ? 0 : 1;
  if (text && size > 1) {
    // The text is cut to fit, always with its terminator.
    size_t n = std::min(strlen(text), (size_t)size - 2);
    memcpy(mSegmentHint.data() + 1, text, n);
    mSegmentHint[(uint32_t)(n + 1)] = 0;
  }
}

// Stored without a terminator, because OpenFile copies it as raw bytes into the padding chunk. A
// null pointer clears it.
void AVIOutputFile::SetPaddingTag(const char* text) {
  mPaddingTag.clear();
  if (text) mPaddingTag.insert(mPaddingTag.end(), text, text + strlen(text));
}

// The super index limit is copied at Open and fixed for that file, while the standard limit is
// read afresh by the projection in BeginChunk and by BuildIndexes.
void AVIOutputFile::SetIndexLimits(int superEntries, int standardEntries) {
  mSuperIndexLimit = (uint32_t)superEntries;
  mStandardIndexLimit = (uint32_t)standardEntries;
}

// Four zeros mean that no CSET chunk is written; otherwise the values are narrowed to 16 bits on
// output.
void AVIOutputFile::SetCharacterSet(int a, int b, int c, int d) {
  mCharacterSet[0] = a;
  mCharacterSet[1] = b;
  mCharacterSet[2] = c;
  mCharacterSet[3] = d;
}

// A second call with the same code replaces the text. A null pointer stores an empty string, which
// still produces a chunk holding just its terminator.
void AVIOutputFile::SetInfoText(uint32_t fcc, const char* text) {
  OrMemoryError([&] { mInfoTexts[fcc] = ZSStringA(text ? text : ""); });
}

uint64_t AVIOutputFile::GetFileSize() { return mpFile ? mpFile->GetSize() : 0; }

// ---------------------------------------------------------------------------
// Header area

void AVIOutputFile::HeaderWrite(const void* data, size_t n) {
  // Writes at mHeaderPos and enlarges the area when needed. Null data is copied from kZeros, so in
  // that case n must not exceed 4096; HeaderWriteChunk splits its data for this reason.
  size_t end = (size_t)mHeaderPos + n;
  if (end > mHeaderArea.size()) mHeaderArea.resize((uint32_t)end);
  if (n) memcpy(mHeaderArea.data() + mHeaderPos, data ? data : kZeros, n);
  mHeaderPos = (int32_t)end;
}

// Overwrites bytes already laid down and leaves mHeaderPos alone. A patch reaching past the end of
// the area is not copied, so the header's size stays fixed.
void AVIOutputFile::HeaderPatch(int pos, const void* data, size_t n) {
  ZS_ASSERT((size_t)pos + n <= mHeaderArea.size());
  if ((size_t)pos + n <= mHeaderArea.size()) memcpy(mHeaderArea.data() + pos, data, n);
}

// Returns the position just after the list type, which is the value HeaderEndList expects back.
int AVIOutputFile::HeaderBeginList(uint32_t type) {
  HeaderWrite32(FCC("LIST"));
  HeaderWrite32(0);
  HeaderWrite32(type);
  return mHeaderPos;
}

// The size field sits 8 bytes before pos, and the size includes the 4-byte type. A list with pos
// 24 that ends at 88 gets 88 - 24 + 4 = 68, stored at 16.
void AVIOutputFile::HeaderEndList(int pos) {
  uint32_t size = (uint32_t)(mHeaderPos - pos + 4);
  HeaderPatch(pos - 8, &size, 4);
}

// Returns where the chunk's id starts, so later patches address the payload at that position plus
// 8. Null data produces a zero-filled payload.
int AVIOutputFile::HeaderWriteChunk(uint32_t fcc, const void* data, uint32_t size) {
  int pos = mHeaderPos;
  HeaderWrite32(fcc);
  HeaderWrite32(size);
  for (uint32_t done = 0; done < size;) {
    uint32_t n = std::min<uint32_t>(size - done, sizeof(kZeros));
    HeaderWrite(data ? (const char*)data + done : nullptr, n);
    done += n;
  }
  // RIFF chunks start at even offsets; the pad byte is not counted in the size field.
  if (size & 1) HeaderWrite(kZeros, 1);
  return pos;
}

// ---------------------------------------------------------------------------
// File output

void AVIOutputFile::FileWrite(const void* data, uint32_t n) {
  OrMemoryError([&] { mpFile->Write(data, n); });
  // Reached only when the write did not throw. After a failure mFilePosition may lag behind what
  // the file writer took, and RepairFailedChunk asks it for the real position.
  mFilePosition += n;
  if (mFilePosition > mFurthestPosition) mFurthestPosition = mFilePosition;
}

// Moves mFilePosition to the end of the patch, so a caller that patches earlier bytes has to save
// the stream's end first.
void AVIOutputFile::FileWriteAt(uint64_t pos, const void* data, uint32_t n) {
  OrMemoryError([&] { mpFile->WriteAt(pos, data, n); });
  mFilePosition = pos + n;
  if (mFilePosition > mFurthestPosition) mFurthestPosition = mFilePosition;
}

// ---------------------------------------------------------------------------
// Open

bool AVIOutputFile::Open(const WCHAR* path) {
  // Memory running out in the platform's calls as well as in our own
  // containers reaches the caller as the MyError family.
  try {
    return OpenFile(path);
  } catch (const std::bad_alloc&) {
    throw MyMemoryError();
  }
}

bool AVIOutputFile::OpenFile(const WCHAR* path) {
  ZS_ASSERT(!mStreams.empty());
  // Remembered for BeginChunk, which refuses chunks that would take a file on such a volume to 4
  // GB.
  mbOnFATVolume = IsPathOnFATVolume(path);

  mIndexEntryCount = 0;
  memset(&mMainHeader, 0, sizeof(mMainHeader));
  mMainHeader.dwFlags = AVIF_HASINDEX | (mbInterleaved ? AVIF_ISINTERLEAVED : 0) |
                        (mbCaptureMode ? AVIF_WASCAPTUREFILE : 0);
  mMainHeader.dwStreams = (DWORD)mStreams.size();
  if (mpFirstVideoStream) {
    const AVIStreamHeader* h = mpFirstVideoStream->GetHeader();
    // A rate of 0 would divide by zero; such a stream has no frame period.
    mMainHeader.dwMicroSecPerFrame = h->dwRate ? (DWORD)((uint64_t)h->dwScale * 1000000 / h->dwRate) : 0;
    const char* fmt = (const char*)mpFirstVideoStream->GetFormat();
    // Width and height are the 32-bit fields at offsets 4 and 8 of a BITMAPINFOHEADER, so 12 bytes
    // are enough to read both.
    if (mpFirstVideoStream->GetFormatSize() >= 12) {
      mMainHeader.dwWidth = ReadLE32(fmt + 4);
      mMainHeader.dwHeight = ReadLE32(fmt + 8);
    }
  }

  // A repeated open replaces the earlier file writer.
  delete mpFile;
  mpFile = nullptr;
  OrMemoryError([&] { mpFile = CreateAsyncFileWriter(2); });
  if (!mpFile) throw MyMemoryError();
  mpFile->SetExtendAhead(true);
  try {
    mpFile->Open(path, (uint32_t)(mBufferSize / mChunkSize), (uint32_t)mChunkSize);
  } catch (const std::bad_alloc&) {
    mpFile->Close();
    throw MyMemoryError();
  }
  mFilePosition = 0;

  mHeaderPos = 0;
  mHeaderArea.clear();
  HeaderWrite32(FCC("RIFF"));
  // The RIFF size is unknown until the end; FinalizeFile patches it from the first block's record.
  HeaderWrite32(0);
  HeaderWrite32(FCC("AVI "));
  int hdrl = HeaderBeginList(FCC("hdrl"));
  mAvihPos = HeaderWriteChunk(FCC("avih"), &mMainHeader, sizeof(mMainHeader));

  // The placeholders fix the size of every super index: a limit changed
  // later must not make one larger or smaller than the room it replaces.
  mSuperIndexSlots = mSuperIndexLimit;
  // Streams created after this point have no header in the file. BeginChunk rejects them and
  // FinalizeFile's loops stop at this count.
  mHeaderStreams = mStreams.size();
  for (size_t n = 0; n < mStreams.size(); ++n) {
    StreamInfo& s = mStreams[n];
    char id[8];
    const char* kind = "wb";
    if (s.video) {
      const char* fmt = (const char*)s.writer->GetFormat();
      // Offset 16 is the compression field of the bitmap header. Zero means plain RGB and gives
      // "db"; other values give "dc". A format under 20 bytes has no such field and counts as
      // uncompressed.
      bool compressed = s.writer->GetFormatSize() >= 20 && ReadLE32(fmt + 16) != 0;
      kind = compressed ? "dc" : "db";
    }
    // Two hex digits of the stream number and the kind make the four-character chunk id, for
    // example "01wb" for an audio stream with index 1.
    snprintf(id, sizeof(id), "%02x%s", (unsigned)(n & 0xFF), kind);
    s.chunkId = (uint32_t)(uint8_t)id[0] | ((uint32_t)(uint8_t)id[1] << 8) | ((uint32_t)(uint8_t)id[2] << 16) |
                ((uint32_t)(uint8_t)id[3] << 24);
    int strl = HeaderBeginList(FCC("strl"));
    s.strhPos = HeaderWriteChunk(FCC("strh"), s.writer->GetHeader(), sizeof(AVIStreamHeader));
    s.strfPos = HeaderWriteChunk(FCC("strf"), s.writer->GetFormat(), (uint32_t)s.writer->GetFormatSize());
    if (mbOpenDML) {
      s.placeholderPos = mHeaderPos;
      // With 256 slots the payload is 4120 bytes and the whole chunk 4128, which equals the
      // 32-byte super index header plus 256 entries of 16 bytes. FinalizeFile can therefore lay
      // the "indx" chunk exactly over it.
      HeaderWriteChunk(FCC("JUNK"), nullptr, 16 * mSuperIndexSlots + 24);
    }
    HeaderEndList(strl);
  }

  if (mbOpenDML) {
    int odml = HeaderBeginList(FCC("odml"));
    // Zero-filled for now; the first four bytes receive the video stream's total length in
    // FinalizeFile.
    mDmlhPos = HeaderWriteChunk(FCC("dmlh"), nullptr, 248);
    HeaderEndList(odml);
  }

  // The chunk's room is fixed here, so FinalizeFile limits its later rewrite to this size.
  mSegmentHintSizeAtOpen = (int32_t)mSegmentHint.size();
  if (!mSegmentHint.empty()) mSegmPos = HeaderWriteChunk(FCC("segm"), mSegmentHint.data(), mSegmentHint.size());

  HeaderEndList(hdrl);
  int32_t h = mHeaderPos;
  if (h < 8192 || (h & 2047)) {
    // Pads so that the "movi" list starts on a 2048-byte boundary, at 8192 or beyond. The sum 2055
    // is 2047 for rounding up plus 8 for the JUNK header. A header of 9000 bytes gives 11055,
    // rounded down to 10240, and a junk payload of 10240 - 9000 - 8 = 1232.
    int32_t target = std::max<int32_t>(8192, (h + 2055) & ~2047);
    uint32_t junk = (uint32_t)(target - h - 8);
    int pos = HeaderWriteChunk(FCC("JUNK"), nullptr, junk);
    uint32_t tag = std::min<uint32_t>(junk, mPaddingTag.size());
    if (tag) HeaderPatch(pos + 8, mPaddingTag.data(), tag);
  }

  // The header is accepted only with room for it and for an empty
  // recording's end: a disk that cannot take them fails the open.
  mReserved = 0;
  // The 12 bytes are the "movi" list header that BeginBlock writes next; FinalizeRoom adds the
  // empty legacy index and the INFO list.
  if (!Reserve((uint64_t)mHeaderArea.size() + 12 + FinalizeRoom(0, true))) {
    mpFile->Close();
    delete mpFile;
    mpFile = nullptr;
    throw MyError("Not enough space to write additional data.");
  }
  FileWrite(mHeaderArea.data(), mHeaderArea.size());

  BeginBlock();

  if (!mInfoTexts.empty()) {
    mInfoListSize = MeasureInfoList();
    // The INFO list ends up in the first block, so its size and 8-byte header count against that
    // block's limit from the start.
    mBlockProjection += mInfoListSize + 8;
  }

  mbInitialized = true;
  return true;
}

int32_t AVIOutputFile::MeasureInfoList() const {
  // Starts with the 4 bytes of the "INFO" type. The CSET chunk adds an 8-byte header and 8 bytes
  // of data.
  int32_t size = 4;
  if (mCharacterSet[0] || mCharacterSet[1] || mCharacterSet[2] || mCharacterSet[3]) size += 16;
  // The 10 stands for the chunk header (8), the terminator (1) and rounding up to even (1). A
  // five-character text gives 15, rounded down to 14: 8 header bytes and 6 of text. CloseBlock
  // must write the texts in this same layout.
  for (auto& t : mInfoTexts) size += (int32_t)((t.second.size() + 10) & ~1u);
  return size;
}

// ---------------------------------------------------------------------------
// Blocks

void AVIOutputFile::BeginBlock() {
  // The sizes stay 0 in the record until CloseBlock fills them in, and the large sizes written
  // below are provisional until FinalizeFile patches them.
  OrMemoryError([&] { mBlocks.push_back(AVIBlock{0, 0, 0, 0}); });
  ZS_ASSERT((int)mBlocks.size() == mCurrentBlock + 1);
  AVIBlock& b = mBlocks.back();
  if (mCurrentBlock == 0) {
    // The first block's RIFF header is already part of the header area at offset 0, so just the
    // "movi" list is opened here.
    b.riffPos = 0;
    b.moviPos = mFilePosition;
    uint32_t hdr[3] = {FCC("LIST"), 0x7FFFFFFF, FCC("movi")};
    FileWrite(hdr, sizeof(hdr));
  } else {
    b.riffPos = mFilePosition;
    uint32_t hdr[6] = {FCC("RIFF"), 0x7F000000, FCC("AVIX"), FCC("LIST"), 0x7F000000, FCC("movi")};
    FileWrite(hdr, sizeof(hdr));
    // Points at the list's "LIST" id, as in the first block, so the same +4 and +8 offsets work
    // for both kinds.
    b.moviPos = mFilePosition - 12;
  }
}

void AVIOutputFile::CloseBlock() {
  AVIBlock& b = mBlocks[mCurrentBlock];
  // Counted from behind the size field, so it includes the "movi" type. It has to be taken before
  // the legacy index is written, since that lies outside the list.
  b.moviSize = (uint32_t)(mFilePosition - (b.moviPos + 8));
  if (mCurrentBlock == 0) {
    // The frames of the chunks completed in this block: a chunk that starts
    // the next block has already counted itself in the stream's length.
    if (mpFirstVideoStream) mMainHeader.dwTotalFrames = mFirstBlockVideoLength;
    // Only the first block carries this index. It can use the whole entry list because a chunk
    // that moves to the next block is counted after the first has been closed.
    FileWrite32(FCC("idx1"));
    FileWrite32(16 * mIndexEntryCount);
    uint32_t batch[1024 * 4];
    uint32_t n = 0;
    for (uint32_t k = 0; k < mIndexEntryCount; ++k) {
      // Entries live in blocks of 1024: entry 1500 is slot 476 of block 1.
      const IndexEntry& e = mIndexBlocks[k / 1024]->entries[k % 1024];
      batch[n * 4 + 0] = e.ckid;
      // The high bit of sizeWord marks a chunk that is not a key frame, while the legacy index
      // flags the key frames, so the sense is turned round.
      batch[n * 4 + 1] = (e.sizeWord & 0x80000000u) ? 0 : AVIIF_KEYFRAME;
      // Offsets count from the "movi" type itself, so a chunk directly behind it has offset 4.
      batch[n * 4 + 2] = (uint32_t)(e.pos - (mBlocks[0].moviPos + 8));
      batch[n * 4 + 3] = e.sizeWord & 0x7FFFFFFFu;
      if (++n == 1024) {
        FileWrite(batch, n * 16);
        n = 0;
      }
    }
    if (n) FileWrite(batch, n * 16);
    if (!mInfoTexts.empty()) {
      // Texts or character sets may have changed since Open measured them:
      // the list's size is that of what is written now.
      mInfoListSize = MeasureInfoList();
      FileWrite32(FCC("LIST"));
      FileWrite32((uint32_t)mInfoListSize);
      FileWrite32(FCC("INFO"));
      if (mCharacterSet[0] || mCharacterSet[1] || mCharacterSet[2] || mCharacterSet[3]) {
        FileWrite32(FCC("CSET"));
        FileWrite32(8);
        uint16_t cs[4] = {(uint16_t)mCharacterSet[0], (uint16_t)mCharacterSet[1], (uint16_t)mCharacterSet[2],
                          (uint16_t)mCharacterSet[3]};
        FileWrite(cs, 8);
      }
      for (auto& t : mInfoTexts) {
        // The length includes the terminator, and an odd length is followed by a pad byte, in step
        // with MeasureInfoList.
        uint32_t len = t.second.size() + 1;
        FileWrite32(t.first);
        FileWrite32(len);
        FileWrite(t.second.c_str(), len);
        if (len & 1) FileWrite(kZeros, 1);
      }
    }
  }
  b.riffSize = (uint32_t)(mFilePosition - (b.riffPos + 8));
  // Now one past the closed block. BeginBlock expects its new record at exactly this index.
  ++mCurrentBlock;
  mBlockProjection = 0;
}

// Closes the current block and begins the next. When the file writer fails
// part way (the legacy index, the INFO list or the next block's headers), the
// block stays open as it was and what reached the stream of this attempt
// becomes a JUNK chunk inside its "movi" list, like a failed chunk: the next
// chunk tries the move again, and no block record or size describes bytes
// that were never written.
void AVIOutputFile::NextBlock() {
  // CloseBlock advances mCurrentBlock and overwrites the block's sizes, so whatever the rollback
  // needs is copied before it runs.
  const int32_t current = mCurrentBlock;
  const size_t blockCount = mBlocks.size();
  const AVIBlock before = mBlocks[(size_t)current];
  const int32_t projection = mBlockProjection;
  const uint32_t totalFrames = mMainHeader.dwTotalFrames;
  const uint64_t start = mFilePosition;
  try {
    CloseBlock();
    BeginBlock();
  } catch (const MyError&) {
    // Drops the record BeginBlock may already have added before its header write failed.
    mBlocks.resize(blockCount);
    mBlocks[(size_t)current] = before;
    mCurrentBlock = current;
    mBlockProjection = projection;
    mMainHeader.dwTotalFrames = totalFrames;
    mbRepairPending = true;
    // The repair starts where the legacy index or next RIFF header would have begun, so chunks
    // already in the block are untouched.
    mFailedUnitStart = start;
    throw;
  }
}

// ---------------------------------------------------------------------------
// Room on the disk

uint64_t AVIOutputFile::FinalizeRoom(uint32_t entries, bool firstBlockOnly) const {
  uint64_t room = 0;
  // The index takes an 8-byte header and 16 bytes an entry: 1000 entries need 16008 bytes.
  if (mCurrentBlock == 0) {
    // The first block still ends with its legacy index and the INFO list.
    room += 8 + 16 * (uint64_t)entries;
    if (!mInfoTexts.empty()) room += 8 + (uint64_t)std::max<int32_t>(MeasureInfoList(), 0);
  }
  if (!firstBlockOnly) {
    // Standard indexes, bounded by the projection (which counts the chunk
    // being begun), and the headers of blocks they may open.
    room += (uint64_t)std::max<int32_t>(mProjectedIndexSize, 0) + 24 * (mStreams.size() + 1);
  }
  return room;
}

// Makes sure the file extends to at least end, rounded up to 4096, and returns false when the disk
// cannot give even that. mReserved holds the size already secured, so most calls need not ask the
// file writer.
bool AVIOutputFile::Reserve(uint64_t end) {
  end = (end + 4095) & ~(uint64_t)4095;
  if (end <= mReserved) return true;
  // The file writer may have moved the end further itself.
  uint64_t size = 0;
  try {
    // If the size cannot be read it stays 0, and the code goes on to extend the file.
    size = mpFile->GetSize();
  } catch (const MyError&) {
  } catch (const std::bad_alloc&) {
  }
  if (size >= end) {
    mReserved = size;
    return true;
  }
  // A buffer's length ahead where the disk allows it, to keep the number of
  // size changes small; else exactly what is needed.
  uint64_t ahead = (end + (uint64_t)std::max(mBufferSize, 0) + 4095) & ~(uint64_t)4095;
  bool extended = false;
  // With a 1 MB buffer, an end of 10000 is rounded to 12288 and this first attempt asks for
  // 1060864. A refusal is not an error yet, as the exact size is tried next.
  OrMemoryError([&] { extended = mpFile->Extend(ahead); });
  if (extended) {
    mReserved = ahead;
    return true;
  }
  OrMemoryError([&] { extended = mpFile->Extend(end); });
  if (extended) mReserved = end;
  return extended;
}

// ---------------------------------------------------------------------------
// Chunks

void AVIOutputFile::BeginChunk(int stream, uint32_t flags, uint32_t size) {
  ZS_ASSERT(mbInitialized);
  // A stream created after Open has no header in the file: it takes no chunks.
  if (!mbInitialized || stream < 0 || (size_t)stream >= mHeaderStreams)
    throw MyError("AVIOutputFile: chunk written to a stream that is not open.");
  // Has to come first: the repair moves mFilePosition and mBlockProjection, and the calculations
  // below start from both.
  RepairFailedChunk();

  StreamInfo& s = mStreams[stream];
  // Covers the padded data, the 8-byte chunk header and 8 bytes more: a size of 1001 counts as
  // 1001 + 1 + 16 = 1018.
  int32_t growth = (int32_t)(size + (size & 1) + 16);
  bool newBlock = mbOpenDML && BlockLimit() < (uint32_t)(mBlockProjection + growth);
  uint64_t p = mFilePosition + (newBlock ? 24 : 0);
  if (s.firstChunkPos == 0) s.firstChunkPos = p;
  // Tracks the widest distance between successive chunk starts of this stream. The projection
  // below uses it to estimate how many entries fit before a 32-bit offset runs out. The first
  // chunk is measured from the start of the file, as lastChunkPos begins at 0.
  if (p - s.lastChunkPos > s.largestGap) s.largestGap = p - s.lastChunkPos;

  int64_t indexSize = 8;
  for (size_t i = 0; i < mStreams.size(); ++i) {
    const StreamInfo& t = mStreams[i];
    // The chunk being begun is not in chunkCount yet, so its own stream is counted one higher.
    uint64_t count = (uint64_t)t.chunkCount + ((int)i == stream ? 1 : 0);
    if (mbOpenDML && t.largestGap) {
      // With a largest gap of 0x40000000 the quotient is 3, so e is 4 entries per standard index.
      // Ten chunks then need 3 indexes of 8 * 4 + 32 = 64 bytes, 192 in total; the further 8 and
      // 16 bytes per chunk add 80 and 160, making 432 for the stream.
      uint64_t e = std::min<uint64_t>(mStandardIndexLimit, 0xFFFFFFFFull / t.largestGap + 1);
      if (e == 0) e = 1;
      indexSize += (int64_t)(((count + e - 1) / e) * (8 * e + 32) + 8 * count);
    }
    indexSize += (int64_t)(16 * count);
  }
  // Clamped because the member is a 32-bit signed value, while the sum is built in 64 bits.
  mProjectedIndexSize = (int32_t)std::min<int64_t>(indexSize, 0x7FFFFFFF);
  uint64_t maxPoint = (p + size + (uint64_t)mProjectedIndexSize + 6166) & ~(uint64_t)2047;

  // Tested before the chunk writes anything, using the projected index size too, so that
  // finalizing still fits below the limit.
  if (mbOnFATVolume && maxPoint >= 0x100000000ull) {
    DebugPrintf("AVIOutputFile: overflow detected!  maxpoint=%lld\n", (long long)maxPoint);
    DebugPrintf("AVIOutputFile: mIndexSize = %08lx\n", (unsigned long)mProjectedIndexSize);
    throw MyError("Out of file space: Files cannot exceed 4 gigabytes on a FAT32 partition.");
  }
  // The chunk is accepted only once the file has room for it and for
  // everything finalizing adds: the file writer's own extending runs later,
  // on its thread, and cannot refuse a chunk that was already accepted.
  uint64_t chunkEnd = p + (s.alignment ? s.alignment + 8 : 0) + 8 + size + (size & 1);
  // A file that stays in its first block needs its legacy index only; the
  // standard indexes come with the second block.
  bool firstBlockOnly = !mbOpenDML || (mCurrentBlock == 0 && !newBlock);
  // The entry count includes this chunk, whose legacy index entry also has to fit.
  if (!Reserve(chunkEnd + FinalizeRoom(mIndexEntryCount + 1, firstBlockOnly)))
    throw MyError("Not enough space to write additional data.");

  uint64_t gapBefore = s.largestGap, firstBefore = s.firstChunkPos, lastBefore = s.lastChunkPos;
  s.lastChunkPos = p;
  if (newBlock) {
    try {
      NextBlock();
    } catch (const MyError&) {
      s.largestGap = gapBefore;
      s.firstChunkPos = firstBefore;
      s.lastChunkPos = lastBefore;
      throw;
    }
  }

  // Taken after a block change, which alters both position and projection, and before the
  // alignment junk. If the chunk fails, FailChunk rolls back to this point and the junk becomes
  // part of the repaired area.
  mChunk = OpenChunk{true, false, stream, size, mFilePosition, mBlockProjection};
  try {
    // Aligns the chunk's data, not its header; the first indexed chunk of the file is not padded.
    if (s.alignment && mIndexEntryCount) {
      uint32_t d = (uint32_t)((mFilePosition + 8) % s.alignment);
      if (d) {
        // Position 1000 with alignment 512 gives d = 1008 % 512 = 496 and junk = 8. The JUNK chunk
        // takes 16 bytes, the real chunk starts at 1016 and its data at 1024. The wrapping
        // subtraction relies on the alignment being a power of two.
        uint32_t junk = (uint32_t)((0u - 8u - d) % s.alignment);
        FileWrite32(FCC("JUNK"));
        FileWrite32(junk);
        for (uint32_t done = 0; done < junk;) {
          uint32_t n = std::min<uint32_t>(junk - done, sizeof(kZeros));
          FileWrite(kZeros, n);
          done += n;
        }
      }
    }
    // The previous block is full, or there is none yet. Blocks are added one at a time, so
    // existing entries are not moved.
    if (mIndexEntryCount % 1024 == 0) {
      IndexEntryBlock* b = new (std::nothrow) IndexEntryBlock;
      if (!b) throw MyMemoryError();
      try {
        mIndexBlocks.push_back(b);
      } catch (const std::bad_alloc&) {
        delete b;
        throw MyMemoryError();
      }
    }
    IndexEntry& e = mIndexBlocks[mIndexEntryCount / 1024]->entries[mIndexEntryCount % 1024];
    // This is the position of the chunk's header, after any alignment junk; BuildIndexes adds 8 to
    // reach the data.
    e.pos = mFilePosition;
    e.ckid = s.chunkId;
    e.sizeWord = size | ((flags & AVIIF_KEYFRAME) ? 0 : 0x80000000u);
    ++s.chunkCount;
    ++mIndexEntryCount;
    // Set directly after both counters rise and before the header is written, so FailChunk takes
    // back exactly what was counted.
    mChunk.indexed = true;
    uint32_t hdr[2] = {s.chunkId, size};
    FileWrite(hdr, 8);
    mBlockProjection += growth;
  } catch (const MyError&) {
    FailChunk();
    throw;
  }
}

// The size is already in the chunk header and the index, so the calls between BeginChunk and
// EndChunk must add up to the size declared there.
void AVIOutputFile::WriteChunkData(int, const void* data, uint32_t size) {
  try {
    FileWrite(data, size);
  } catch (const MyError&) {
    FailChunk();
    throw;
  }
}

void AVIOutputFile::EndChunk(int stream) {
  try {
    // The pad depends on the declared size. After a failure the chunk is no longer open, so
    // nothing is appended to it.
    if (mChunk.open && (mChunk.size & 1)) FileWrite(kZeros, 1);
  } catch (const MyError&) {
    FailChunk();
    throw;
  }
  mChunk.open = false;
  // The stream writer raises dwLength before BeginChunk, so this value already includes the chunk
  // just ended. Chunks in later blocks leave it unchanged, and CloseBlock uses it as the first
  // block's frame count.
  if (mCurrentBlock == 0 && stream >= 0 && (size_t)stream < mStreams.size() &&
      mStreams[stream].writer == mpFirstVideoStream)
    mFirstBlockVideoLength = mpFirstVideoStream->GetHeader()->dwLength;
}

void AVIOutputFile::WriteChunk(int stream, uint32_t flags, const void* data, uint32_t size) {
  BeginChunk(stream, flags, size);
  WriteChunkData(stream, data, size);
  EndChunk(stream);
}

// A chunk that could not be written completely must not be indexed: its
// entry goes, and the bytes it left in the stream become a JUNK chunk (the
// header is patched once the stream has been flushed), so that every index
// entry points at a whole chunk and the RIFF structure stays walkable.
void AVIOutputFile::FailChunk() {
  // Makes a second call for the same chunk harmless, so the counters are taken back once.
  if (!mChunk.open) return;
  mChunk.open = false;
  if (mChunk.indexed) {
    StreamInfo& s = mStreams[mChunk.stream];
    --s.chunkCount;
    --mIndexEntryCount;
    // Undoes the allocation made for this entry. When the count falls from 1025 to 1024, the
    // second block is empty and is deleted; BeginChunk would otherwise append another at the same
    // multiple of 1024.
    if (mIndexEntryCount % 1024 == 0 && mIndexBlocks.size() > mIndexEntryCount / 1024) {
      delete mIndexBlocks.back();
      mIndexBlocks.pop_back();
    }
  }
  mBlockProjection = mChunk.projectionBefore;
  mbRepairPending = true;
  // The bytes stay in the stream for now. The next BeginChunk or FinalizeFile turns them into
  // junk.
  mFailedUnitStart = mChunk.unitStart;
}

void AVIOutputFile::RepairFailedChunk() {
  if (!mbRepairPending) return;
  // Room for the patch first: nothing is written when it cannot be kept.
  OrMemoryError([&] { mJunkPatches.reserve(mJunkPatches.size() + 1); });
  // The file writer's own position shows how much of the failed unit it took, which mFilePosition
  // may not reflect.
  uint64_t accepted = mpFile->GetPosition();
  // A JUNK chunk needs at least its 8-byte header and an even length. For a unit at 1000, 1005
  // accepted bytes are filled up to 1008 with payload 0, and 1013 up to 1014 with payload 6.
  uint64_t end = std::max(accepted, mFailedUnitStart + 8);
  if ((end - mFailedUnitStart) & 1) ++end;
  mFilePosition = accepted;
  for (uint64_t left = end - accepted; left > 0;) {
    uint32_t n = (uint32_t)std::min<uint64_t>(left, sizeof(kZeros));
    FileWrite(kZeros, n);
    left -= n;
  }
  mJunkPatches.push_back({mFailedUnitStart, (uint32_t)(end - mFailedUnitStart - 8)});
  // The junk stays inside the block's "movi" list, so it counts against the block limit.
  mBlockProjection += (int32_t)(end - mFailedUnitStart);
  // Cleared last: if the filler cannot be written either, the repair stays pending and is tried
  // again.
  mbRepairPending = false;
}

// ---------------------------------------------------------------------------
// Indexes

void AVIOutputFile::BuildIndexes(int stream, std::vector<uint8_t>& superEntries, uint8_t superHeader[32]) {
  StreamInfo& s = mStreams[stream];
  uint32_t n = s.chunkCount;
  if (n == 0) return;

  std::vector<IndexEntry> entries;
  OrMemoryError([&] { entries.reserve(n); });
  // The entries of the streams are mixed in file order, so this stream's are picked by chunk id.
  // The scan stops once the expected number is found.
  for (uint32_t k = 0; k < mIndexEntryCount && entries.size() < n; ++k) {
    const IndexEntry& e = mIndexBlocks[k / 1024]->entries[k % 1024];
    if (e.ckid == s.chunkId) entries.push_back(e);
  }
  ZS_ASSERT(entries.size() == n);
  n = (uint32_t)entries.size();
  if (n == 0) return;

  uint32_t groupSize = std::max<uint32_t>(mStandardIndexLimit, 1);
  // Offsets inside a standard index have 32 bits, so a group must span less than 4 GB. The size
  // shrinks by one until every group fits; a group of one entry needs no test.
  while (groupSize >= 2) {
    bool ok = true;
    for (uint32_t g = 0; g < n && ok; g += groupSize) {
      uint32_t last = std::min(n, g + groupSize);
      for (uint32_t k = g + 1; k < last; ++k) {
        if (entries[k].pos - entries[g].pos >= 0x100000000ull) {
          ok = false;
          break;
        }
      }
    }
    if (ok) break;
    --groupSize;
  }

  // Rounds up: 20000 chunks in groups of 8192 give 3 groups, the last with 3616 entries. They must
  // fit the slots set aside at Open, because the header cannot grow now.
  uint32_t groups = (n - 1) / groupSize + 1;
  if (groups > mSuperIndexSlots)
    throw MyError(
        "AVIOutput: Not enough superindex entries to index AVI file.  (%d slots required, %d slots preallocated)",
        (int)groups, (int)mSuperIndexSlots);

  // The buffer is shared by the streams in turn, so entries left from the previous one must not
  // show up in this one's unused slots.
  std::fill(superEntries.begin(), superEntries.end(), 0);
  const AVIStreamHeader* hdr = s.writer->GetHeader();
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t first = g * groupSize;
    uint32_t count = std::min(groupSize, n - first);
    ZS_ASSERT(count > 0);
    // The indexes lie inside the "movi" list like chunks do, so they too can fill a block and open
    // another.
    if (BlockLimit() < (uint32_t)(mBlockProjection + 8 * count + 32)) {
      CloseBlock();
      BeginBlock();
    }
    // Read after a possible block change, so that it points at the index really written below.
    uint64_t qwOffset = mFilePosition;
    uint32_t dwSize = 8 * count + 32;
    uint32_t duration = count;
    // Without a fixed sample size each chunk counts as one unit. Otherwise the duration is data
    // bytes divided by sample size: 4096 bytes at 4 per sample give 1024.
    if (hdr->dwSampleSize) {
      uint64_t bytes = 0;
      for (uint32_t k = 0; k < count; ++k) bytes += entries[first + k].sizeWord & 0x7FFFFFFFu;
      duration = (uint32_t)(bytes / hdr->dwSampleSize);
    }
    uint8_t* se = superEntries.data() + 16 * g;
    memcpy(se, &qwOffset, 8);
    memcpy(se + 8, &dwSize, 4);
    memcpy(se + 12, &duration, 4);

    uint8_t ix[32];
    // 0x7869 is "ix" in file order, and the shift keeps the two stream digits of the chunk id:
    // "01wb" becomes "ix01".
    uint32_t fcc = 0x7869 + (s.chunkId << 16);
    // The chunk's own size field leaves out its 8-byte header, while dwSize in the super index
    // entry includes it.
    uint32_t ixSize = 8 * count + 24;
    uint16_t longsPerEntry = 2;
    // The base is the first chunk's data. Differences between header positions therefore serve as
    // data offsets, since each header is 8 bytes long.
    uint64_t base = entries[first].pos + 8;
    uint32_t zero = 0;
    memcpy(ix, &fcc, 4);
    memcpy(ix + 4, &ixSize, 4);
    memcpy(ix + 8, &longsPerEntry, 2);
    ix[10] = 0;
    ix[11] = 1;
    memcpy(ix + 12, &count, 4);
    memcpy(ix + 16, &s.chunkId, 4);
    memcpy(ix + 20, &base, 8);
    memcpy(ix + 28, &zero, 4);
    FileWrite(ix, 32);
    uint32_t batch[64 * 2];
    uint32_t b = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const IndexEntry& e = entries[first + k];
      batch[b * 2] = (uint32_t)(e.pos - entries[first].pos);
      // Copied unchanged: OpenDML also uses the high bit to mark a chunk that is not a key frame.
      batch[b * 2 + 1] = e.sizeWord;
      if (++b == 64) {
        FileWrite(batch, b * 8);
        b = 0;
      }
    }
    if (b) FileWrite(batch, b * 8);
    mBlockProjection += (int32_t)dwSize;
  }

  // Gives the size of the whole reserved area, while the count stored at offset 12 says how many
  // slots are in use.
  uint32_t indxSize = 16 * mSuperIndexSlots + 24;
  uint16_t longsPerEntry = 4;
  memset(superHeader, 0, 32);
  memcpy(superHeader, "indx", 4);
  memcpy(superHeader + 4, &indxSize, 4);
  memcpy(superHeader + 8, &longsPerEntry, 2);
  superHeader[10] = 0;
  superHeader[11] = 0;
  memcpy(superHeader + 12, &groups, 4);
  memcpy(superHeader + 16, &s.chunkId, 4);
}

// ---------------------------------------------------------------------------
// Finalize

void AVIOutputFile::Finalize() {
  try {
    FinalizeFile();
  } catch (const std::bad_alloc&) {
    throw MyMemoryError();
  }
}

void AVIOutputFile::FinalizeFile() {
  DebugPrintf("AVIOutputFile: Beginning finalize.\n");
  // Without a successful Open there is nothing to complete.
  if (!mbInitialized) return;
  // A failure in the last chunk has no later BeginChunk to repair it, so it is done here, before
  // positions go into the indexes.
  RepairFailedChunk();

  if (mbOpenDML) {
    if (mpFirstVideoStream) {
      uint32_t total = mpFirstVideoStream->GetHeader()->dwLength;
      HeaderPatch(mDmlhPos + 8, &total, 4);
    }
    // A file that stayed in one block relies on its legacy index, and its placeholders remain
    // JUNK.
    if (mCurrentBlock > 0) {
      std::vector<uint8_t> superEntries;
      OrMemoryError([&] { superEntries.resize((size_t)mSuperIndexSlots * 16); });
      for (size_t i = 0; i < mHeaderStreams; ++i) {
        if (mStreams[i].chunkCount == 0) continue;
        uint8_t superHeader[32];
        BuildIndexes((int)i, superEntries, superHeader);
        // The 32 bytes replace the placeholder's JUNK header and the start of its payload; the
        // entries follow directly and fill the rest.
        HeaderPatch(mStreams[i].placeholderPos, superHeader, 32);
        HeaderPatch(mStreams[i].placeholderPos + 32, superEntries.data(), superEntries.size());
      }
    }
  }

  // Comes after BuildIndexes, because the standard indexes belong to the last block and count in
  // its sizes.
  CloseBlock();

  mpFile->FlushAll();
  // Removes the space Reserve added beyond the real end.
  mpFile->Truncate(mFilePosition);

  for (size_t i = 0; i < mHeaderStreams; ++i) {
    const StreamInfo& s = mStreams[i];
    const AVIStreamHeader* h = s.writer->GetHeader();
    if (h->fccType != FCC("vids")) continue;
    if (s.chunkCount && h->dwScale) {
      // Average chunk size times chunks per second: 10,000,000 bytes in 1000 chunks at rate 25 and
      // scale 1 give 250,000. The file size includes the other streams and the indexes.
      double x = (double)h->dwRate * ((double)mFilePosition / s.chunkCount) / h->dwScale;
      int64_t v = ZSRoundHalfUpToInt64(x);
      mMainHeader.dwMaxBytesPerSec = v < 0 ? 0 : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)v;
    }
    // The first "vids" stream decides, even when it has no chunks and the value stays as it was.
    break;
  }

  HeaderPatch(mAvihPos + 8, &mMainHeader, sizeof(mMainHeader));
  for (size_t i = 0; i < mHeaderStreams; ++i) {
    StreamInfo& s = mStreams[i];
    // Brings in the final length and buffer size, which grew with the chunks since Open.
    HeaderPatch(s.strhPos + 8, s.writer->GetHeader(), sizeof(AVIStreamHeader));
    if (!s.video) {
      // The format goes back into the room its chunk got at Open, even
      // when the owner has changed its size since.
      uint32_t room = ReadLE32(mHeaderArea.data() + s.strfPos + 4);
      HeaderPatch(s.strfPos + 8, s.writer->GetFormat(),
                  std::min<size_t>(room, (size_t)std::max(0, s.writer->GetFormatSize())));
    }
  }
  if (mSegmentHintSizeAtOpen > 0)
    HeaderPatch(mSegmPos + 8, mSegmentHint.data(), std::min<size_t>(mSegmentHint.size(), mSegmentHintSizeAtOpen));

  // The patches below move mFilePosition, so the real end is kept and put back afterwards.
  uint64_t end = mFilePosition;
  // Must precede the block sizes: the header area still holds 0 as RIFF size and would overwrite
  // the first block's patched value.
  FileWriteAt(0, mHeaderArea.data(), mHeaderArea.size());
  for (const AVIBlock& b : mBlocks) {
    FileWriteAt(b.riffPos + 4, &b.riffSize, 4);
    FileWriteAt(b.moviPos + 4, &b.moviSize, 4);
  }
  // These headers go over the start of the failed bytes, which have reached the file by now thanks
  // to the flush above.
  for (auto& patch : mJunkPatches) {
    uint32_t hdr[2] = {FCC("JUNK"), patch.second};
    FileWriteAt(patch.first, hdr, 8);
  }
  mFilePosition = end;
  mpFile->Close();
  DebugPrintf("AVIOutputFile: Finalize was successful.\n");
}

// ---------------------------------------------------------------------------
// Stream writers

void AVIFileStreamWriter::Write(uint32_t flags, const void* data, uint32_t size, uint32_t samples) {
  BeginChunk(flags, size, samples);
  WriteChunkData(data, size);
  EndChunk();
}

// A chunk that fails is not part of the stream: the header changes it made
// are taken back, so the header counts exactly the chunks in the file.
void AVIFileStreamWriter::BeginChunk(uint32_t flags, uint32_t size, uint32_t samples) {
  // Kept until the chunk ends, because a failure in any of the three steps goes back to this
  // state.
  mBefore = mHeader;
  if (size > mHeader.dwSuggestedBufferSize) mHeader.dwSuggestedBufferSize = size;
  uint64_t length = (uint64_t)mHeader.dwLength + samples;
  // Raised before the owner is called, since AVIOutputFile::EndChunk reads it for the first
  // block's frame count. The sum is limited to 0xFFFFFFFF instead of wrapping.
  mHeader.dwLength = length > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)length;
  try {
    mpOwner->BeginChunk(mStream, flags, size);
  } catch (...) {
    Restore();
    throw;
  }
}

void AVIFileStreamWriter::WriteChunkData(const void* data, uint32_t size) {
  try {
    mpOwner->WriteChunkData(mStream, data, size);
  } catch (...) {
    Restore();
    throw;
  }
}

void AVIFileStreamWriter::EndChunk() {
  try {
    mpOwner->EndChunk(mStream);
  } catch (...) {
    Restore();
    throw;
  }
}

// Puts back just the two fields BeginChunk changes, so other header edits made in the meantime
// survive.
void AVIFileStreamWriter::Restore() {
  mHeader.dwLength = mBefore.dwLength;
  mHeader.dwSuggestedBufferSize = mBefore.dwSuggestedBufferSize;
}

IMediaWriterStream* NullMediaWriter::CreateVideoStream() {
  NullMediaWriterStream* s = new (std::nothrow) NullMediaWriterStream();
  if (!s) throw MyMemoryError();
  // One video stream is kept at a time, and a new one makes the earlier pointer invalid. Deleting
  // after the allocation succeeded keeps the old stream usable on failure.
  delete mpVideo;
  mpVideo = s;
  return s;
}
