// AVI writer with OpenDML extensions: chunks are written as they arrive and
// the file is completed in place when it is finalized.
#pragma once

#include <map>
#include <vector>

#include "MediaWriter.h"
#include "zs/system/AsyncFileWriter.h"
#include "zs/system/ZSString.h"

class AVIOutputFile : public IAVIMediaWriter {
 public:
  AVIOutputFile();
  ~AVIOutputFile() override;

  void* GetInterface(uint32_t id) override { return id == kTypeID ? this : nullptr; }
  bool Open(const WCHAR* path) override;
  void Finalize() override;
  IMediaWriterStream* CreateAudioStream() override;
  IMediaWriterStream* CreateVideoStream() override;
  IMediaWriterStream* GetAudioStream() override { return mpFirstAudioStream; }
  IMediaWriterStream* GetVideoStream() override { return mpFirstVideoStream; }
  void DisableCaching() override { mbCaching = false; }
  void DisableOpenDML() override { mbOpenDML = false; }
  void LimitFirstRIFF() override { mFirstBlockLimit = 0x3F000000; }
  void SetCaptureMode(bool enable) override { mbCaptureMode = enable; }
  void SetStreamAlignment(int stream, uint32_t alignment) override;
  void SetInterleaved(bool enable) override { mbInterleaved = enable; }
  void SetBuffering(int bufferSize, int chunkSize) override;
  void SetSegmentHint(bool flag, const char* text, int size) override;
  void SetPaddingTag(const char* text) override;
  void SetIndexLimits(int superEntries, int standardEntries) override;
  void SetCharacterSet(int a, int b, int c, int d) override;
  void SetInfoText(uint32_t fcc, const char* text) override;
  int ReservedQuery(int) override { return 0; }

  // Called by the stream writers.
  void BeginChunk(int stream, uint32_t flags, uint32_t size);
  void WriteChunkData(int stream, const void* data, uint32_t size);
  void EndChunk(int stream);
  void WriteChunk(int stream, uint32_t flags, const void* data, uint32_t size);
  uint64_t GetFileSize();

  // For tests: blocks of a few megabytes instead of 2 GiB, so that block
  // changes can be exercised without writing gigabytes. Not part of the
  // writer interface.
  void SetBlockLimitsForTesting(uint32_t firstBlock, uint32_t laterBlocks) {
    mFirstBlockLimit = firstBlock;
    mLaterBlockLimit = laterBlocks;
  }

  struct IndexEntry {
    uint64_t pos;
    uint32_t ckid;
    uint32_t sizeWord;  // bit 31: not a key frame
  };
  struct IndexEntryBlock {
    IndexEntry entries[1024];
  };
  struct AVIBlock {
    uint64_t riffPos;
    uint64_t moviPos;
    uint32_t riffSize;
    uint32_t moviSize;
  };
  struct StreamInfo {
    AVIFileStreamWriter* writer;
    uint64_t largestGap;
    uint64_t firstChunkPos;
    uint64_t lastChunkPos;
    uint32_t chunkCount;
    uint32_t chunkId;
    int32_t strhPos;
    int32_t strfPos;
    int32_t placeholderPos;
    uint32_t alignment;
    bool video;
  };

 private:
  // Header area in memory.
  void HeaderWrite(const void* data, size_t n);
  void HeaderWrite32(uint32_t v) { HeaderWrite(&v, 4); }
  int HeaderBeginList(uint32_t type);
  void HeaderEndList(int pos);
  int HeaderWriteChunk(uint32_t fcc, const void* data, uint32_t size);
  void HeaderPatch(int pos, const void* data, size_t n);

  // File output.
  void FileWrite(const void* data, uint32_t n);
  void FileWrite32(uint32_t v) { FileWrite(&v, 4); }
  void FileWriteAt(uint64_t pos, const void* data, uint32_t n);

  bool OpenFile(const WCHAR* path);
  void FinalizeFile();

  // Makes sure the file has room up to end (rounded up to whole sectors,
  // the unit the file writer's last flush writes in); false when the disk
  // has not.
  bool Reserve(uint64_t end);
  // Room the file needs after its last chunk for what finalizing still
  // writes with entries index entries: the indexes, the INFO list and
  // block headers.
  uint64_t FinalizeRoom(uint32_t entries, bool firstBlockOnly) const;

  int32_t MeasureInfoList() const;
  void BeginBlock();
  void CloseBlock();
  void NextBlock();
  void BuildIndexes(int stream, std::vector<uint8_t>& superEntries, uint8_t superHeader[32]);
  uint32_t BlockLimit() const { return mCurrentBlock == 0 ? mFirstBlockLimit : mLaterBlockLimit; }

  // A chunk whose writing failed leaves its unit [start, ...) to be turned
  // into a JUNK chunk before anything else is written.
  void FailChunk();
  void RepairFailedChunk();

  IAsyncFileWriter* mpFile;
  uint64_t mFilePosition;
  int32_t mBlockProjection;
  std::vector<AVIBlock> mBlocks;
  int32_t mCurrentBlock;
  int32_t mHeaderPos;
  int32_t mAvihPos, mDmlhPos, mSegmPos;
  uint32_t mSuperIndexLimit;
  uint32_t mSuperIndexSlots;  // entries of each placeholder, as sized at Open
  uint32_t mStandardIndexLimit;
  std::vector<IndexEntryBlock*> mIndexBlocks;
  uint32_t mIndexEntryCount;
  ZSPodVector<char> mHeaderArea;
  ZSPodVector<char> mPaddingTag;
  AVIMainHeader mMainHeader;
  int32_t mBufferSize, mChunkSize;
  uint32_t mFirstBlockLimit, mLaterBlockLimit;
  bool mbCaching, mbOpenDML, mbCaptureMode, mbInitialized, mbInterleaved;
  ZSPodVector<char> mSegmentHint;
  int32_t mSegmentHintSizeAtOpen;
  uint64_t mFurthestPosition;
  std::vector<StreamInfo> mStreams;
  AVIFileStreamWriter* mpFirstVideoStream;
  AVIFileStreamWriter* mpFirstAudioStream;
  int32_t mProjectedIndexSize;
  bool mbOnFATVolume;
  int32_t mInfoListSize;
  int32_t mCharacterSet[4];
  std::map<uint32_t, ZSStringA> mInfoTexts;
  size_t mHeaderStreams;  // streams laid out in the header area at Open

  // The chunk being written, and chunk units to patch into JUNK chunks.
  struct OpenChunk {
    bool open;
    bool indexed;
    int stream;
    uint32_t size;
    uint64_t unitStart;
    int32_t projectionBefore;
  } mChunk;
  bool mbRepairPending;
  uint64_t mFailedUnitStart;
  std::vector<std::pair<uint64_t, uint32_t>> mJunkPatches;
  uint32_t mFirstBlockVideoLength;
  // The end of file the writer has set aside: every byte accepted so far,
  // and what finalizing them needs, lies below it.
  uint64_t mReserved;
};
