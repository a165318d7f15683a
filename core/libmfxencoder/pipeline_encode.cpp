/*
 * Encodes raw frames through an MFX session, resizing them first when source and output sizes
 * differ. Init opens the session, prepares the allocator and parameters, and ends in
 * ResetComponents, which allocates surfaces and opens the encoder, the resizer and the task pool.
 * EncodeFrame then pairs a free task with free surfaces, copies the picture in and submits the
 * work asynchronously; finished tasks are synchronised oldest first when a task is needed or in
 * Flush. Flush empties the resizer, the encoder and the pool in that order. Init must succeed
 * before frames are given, and Close undoes everything.
 */
#include "pipeline_encode.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "common/sample_utils.h"
#include "d3d_allocator.h"
#include "sysmem_allocator.h"

namespace {

const char kSource[] = "core/libmfxencoder/pipeline_encode";

// Returns only on negative codes, so warnings pass. The argument is evaluated once, which matters
// because it may be a call, and the loop form makes the macro a single statement after an if.
#define PIPELINE_CHECK(status)                 \
  do {                                         \
    const mfxStatus s_ = (status);             \
    if (s_ < MFX_ERR_NONE) {                   \
      MSDK_PRINT_RET_MSG(s_, kSource);         \
      return s_;                               \
    }                                          \
  } while (0)

// Rounds up to a multiple of 16: 1080 becomes 1088, while 720 stays.
mfxU16 Align16(mfxU32 v) { return static_cast<mfxU16>((v + 15) & ~15u); }
// Rounds up to a multiple of 32, for interlaced heights: 720 becomes 736.
mfxU16 Align32(mfxU32 v) { return static_cast<mfxU16>((v + 31) & ~31u); }

// The MFX library recognises an extension buffer by the identifier and size in its header, which
// must be set after the memset. T has to begin with a field named Header.
template <typename T>
void InitExt(T& buffer, mfxU32 id) {
  memset(&buffer, 0, sizeof(buffer));
  buffer.Header.BufferId = id;
  buffer.Header.BufferSz = sizeof(buffer);
}

}  // namespace

CEncodingPipeline::CEncodingPipeline()
    : m_session(nullptr),
      m_encoderCreated(false),
      m_encoderOpen(false),
      m_vppCreated(false),
      m_vppOpen(false),
      m_spsBuffer(nullptr),
      m_ppsBuffer(nullptr),
      m_pEncCtrl(nullptr),
      m_pMFXAllocator(nullptr),
      m_pmfxAllocatorParams(nullptr),
      m_bExternalAlloc(false),
      m_pEncSurfaces(nullptr),
      m_pVppSurfaces(nullptr),
      m_nEncSurfaces(0),
      m_nVppSurfaces(0),
      m_pCallback(nullptr),
      m_userValue(0),
      m_memType(0),
      m_deviceManager(nullptr),
      m_multiViewFlags(0),
      m_lowLatency(false),
      m_nAsyncDepth(4),
      m_pluginId(nullptr),
      m_impl(0),
      m_inputFourCC(0),
      m_sourceWidth(0),
      m_sourceHeight(0) {
  memset(&m_mfxEncParams, 0, sizeof(m_mfxEncParams));
  memset(&m_mfxVppParams, 0, sizeof(m_mfxVppParams));
  // These buffers get their headers once, here. The Fill methods later set values in them and
  // choose which ones to attach.
  InitExt(m_MVCSeqDesc, MFX_EXTBUFF_MVC_SEQ_DESC);
  InitExt(m_VppDoNotUse, MFX_EXTBUFF_VPP_DONOTUSE);
  InitExt(m_CodingOption, MFX_EXTBUFF_CODING_OPTION);
  InitExt(m_CodingOption2, MFX_EXTBUFF_CODING_OPTION2);
  InitExt(m_CodingOptionLowLatency, MFX_EXTBUFF_CODING_OPTION);
  InitExt(m_SpsPps, MFX_EXTBUFF_CODING_OPTION_SPSPPS);
  memset(&m_encCtrl, 0, sizeof(m_encCtrl));
  memset(&m_EncResponse, 0, sizeof(m_EncResponse));
  memset(&m_VppResponse, 0, sizeof(m_VppResponse));
  memset(m_extraData, 0, sizeof(m_extraData));
}

CEncodingPipeline::~CEncodingPipeline() { Close(); }

// A failed step returns at once and leaves what was made so far to Close or the destructor.
// EncodeFrame refuses to work in that state, because m_encoderOpen is set only by ResetComponents.
mfxStatus CEncodingPipeline::Init(const EncoderInputParams* params, IMfxEncoderCallback* callback) {
  if (!params) return MFX_ERR_NULL_PTR;
  m_pCallback = callback;
  m_userValue = params->userValue;
  m_multiViewFlags = params->multiViewFlags;
  m_inputFourCC = params->fourcc;
  m_sourceWidth = params->sourceWidth;
  m_sourceHeight = params->sourceHeight;

  mfxVersion version;
  // Asks for at least 1.0, so that older 1.x libraries are accepted too; the real version is read
  // below and decides which features are allowed.
  version.Major = 1;
  version.Minor = 0;
  mfxStatus status;
  if (params->useHardware) {
    mfxIMPL impl = MFX_IMPL_HARDWARE_ANY;
    if (params->memoryType == 2) impl |= MFX_IMPL_VIA_D3D11;
    status = MFXInit(impl, &version, &m_session);
    // The second try is more general: it also drops the Direct3D 11 flag that memory type 2 added.
    if (status != MFX_ERR_NONE) status = MFXInit(MFX_IMPL_HARDWARE, &version, &m_session);
  } else {
    status = MFXInit(MFX_IMPL_SOFTWARE, &version, &m_session);
  }
  PIPELINE_CHECK(status);

  // Read before CreateFrameAllocator, which uses it to decide whether the device manager is handed
  // to the session.
  m_impl = 0;
  MFXQueryIMPL(m_session, &m_impl);
  status = MFXQueryVersion(m_session, &version);
  PIPELINE_CHECK(status);

  if ((m_multiViewFlags & 1) && !CheckApiFeature(version, MSDK_FEATURE_MVC)) {
    printf("error: MVC is not supported in the %d.%d API version\n", version.Major, version.Minor);
    return MFX_ERR_UNSUPPORTED;
  }
  if ((m_multiViewFlags & 2) && !CheckApiFeature(version, MSDK_FEATURE_MVC_VIEWOUTPUT)) {
    printf("error: MVC Viewoutput is not supported in the %d.%d API version\n", version.Major, version.Minor);
    return MFX_ERR_UNSUPPORTED;
  }
  if (params->codecId == MFX_CODEC_JPEG && !CheckApiFeature(version, MSDK_FEATURE_JPEG_ENCODE)) {
    printf("error: Jpeg is not supported in the %d.%d API version\n", version.Major, version.Minor);
    return MFX_ERR_UNSUPPORTED;
  }
  // A depth alone is enough to need the feature, since FillEncodeParams turns on look-ahead rate
  // control for either setting.
  if ((params->lookAheadRateControl || params->lookAheadDepth) && !CheckApiFeature(version, MSDK_FEATURE_LOOK_AHEAD)) {
    printf("error: Look ahead is not supported in the %d.%d API version\n", version.Major, version.Minor);
    return MFX_ERR_UNSUPPORTED;
  }

  if (CheckApiFeature(version, MSDK_FEATURE_PLUGIN_API)) {
    const mfxPluginUID* uid = nullptr;
    // A hardware plug-in that is absent or fails to load falls back to the software one, whose
    // failure ends Init. Finding no plug-in at all is no error: the library's own codec is used.
    if (params->useHardware) {
      uid = FindPluginId(MSDK_VENCODE | MSDK_IMPL_HW, params->codecId);
      if (uid && LoadPlugin(m_session, uid) < MFX_ERR_NONE) uid = nullptr;
    }
    if (!uid) {
      uid = FindPluginId(MSDK_VENCODE | MSDK_IMPL_SW, params->codecId);
      if (uid) {
        status = LoadPlugin(m_session, uid);
        PIPELINE_CHECK(status);
      }
    }
    // Points into the constant plug-in table, so it stays valid until Close unloads the plug-in.
    m_pluginId = uid;
  }

  m_memType = params->memoryType;
  m_deviceManager = params->deviceManager;
  // Has to come before ResetComponents, which takes its surfaces from this allocator.
  status = CreateFrameAllocator();
  PIPELINE_CHECK(status);

  status = FillEncodeParams(params);
  PIPELINE_CHECK(status);
  status = FillVppParams(params);
  PIPELINE_CHECK(status);
  if (m_multiViewFlags & 1) {
    status = InitMultiViewDesc();
    PIPELINE_CHECK(status);
  }

  // Set before the components exist, because ResetComponents and AllocateSurfaces refuse to run
  // without it. m_encoderOpen is what tells that the encoder is really open.
  m_encoderCreated = true;
  // 1920x1080 to 1280x720 goes through the resizer; with equal sizes the frame is loaded straight
  // into an encoder surface.
  m_vppCreated = params->sourceWidth != params->outputWidth || params->sourceHeight != params->outputHeight;
  m_nAsyncDepth = 4;
  return ResetComponents();
}

mfxStatus CEncodingPipeline::FillEncodeParams(const EncoderInputParams* p) {
  mfxInfoMFX& m = m_mfxEncParams.mfx;
  m.CodecId = p->codecId;
  m.TargetUsage = p->targetUsage;
  m.TargetKbps = p->bitrateKbps;
  // Later choices win: look-ahead replaces constant bitrate, and low latency further down replaces
  // either with variable bitrate.
  m.RateControlMethod = MFX_RATECONTROL_CBR;
  if (p->lookAheadRateControl || p->lookAheadDepth) m.RateControlMethod = MFX_RATECONTROL_LA;
  mfxU32 n = 0, d = 0;
  FrameRateToRatio(p->frameRate, &n, &d);
  m.FrameInfo.FrameRateExtN = n;
  m.FrameInfo.FrameRateExtD = d;
  m.EncodedOrder = 0;
  // Has to agree with the allocator that CreateFrameAllocator picks from the same memory type.
  m_mfxEncParams.IOPattern =
      (p->memoryType == 1 || p->memoryType == 2) ? MFX_IOPATTERN_IN_VIDEO_MEMORY : MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  m.FrameInfo.FourCC = p->fourcc;
  m.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  m.FrameInfo.PicStruct = p->pictureStructure;
  // The frame is padded to the encoder's block size and the crop below keeps the real picture:
  // 1920x1080 is held in 1920x1088 with a crop of 1920x1080. Interlaced heights need multiples of
  // 32.
  m.FrameInfo.Width = Align16(p->outputWidth);
  m.FrameInfo.Height = p->pictureStructure == MFX_PICSTRUCT_PROGRESSIVE ? Align16(p->outputHeight)
                                                                        : Align32(p->outputHeight);
  m.FrameInfo.CropX = 0;
  m.FrameInfo.CropY = 0;
  m.FrameInfo.CropW = p->outputWidth;
  m.FrameInfo.CropH = p->outputHeight;
  if (p->multiViewFlags & 1) m.CodecProfile = MFX_PROFILE_AVC_STEREO_HIGH;
  // An explicit profile overrides the stereo one chosen above.
  if (p->codecProfile) m.CodecProfile = static_cast<mfxU16>(p->codecProfile);
  // With both values zero the fields are left alone and the encoder chooses its own picture group.
  if (p->gopSize || p->gopRefDistance) {
    m.GopOptFlag = MFX_GOP_STRICT;
    m.GopPicSize = static_cast<mfxU16>(p->gopSize);
    m.GopRefDist = static_cast<mfxU16>(p->gopRefDistance);
  }
  // The list is rebuilt from scratch and holds pointers to member buffers, which therefore have to
  // live as long as the parameters are used.
  m_EncExtParams.clear();
  if (p->multiViewFlags & 1) m_EncExtParams.push_back(&m_MVCSeqDesc.Header);
  if (p->multiViewFlags & 2) {
    m_CodingOption.ViewOutput = MFX_CODINGOPTION_ON;
    m_EncExtParams.push_back(&m_CodingOption.Header);
  }
  if (p->lookAheadDepth) {
    m_CodingOption2.LookAheadDepth = p->lookAheadDepth;
    m_EncExtParams.push_back(&m_CodingOption2.Header);
  }
  // In the MFX headers these fields share a union with the video rate and picture group fields, so
  // they have to be written after them.
  if (p->codecId == MFX_CODEC_JPEG) {
    m.Interleaved = 1;
    m.Quality = p->jpegQuality;
    m.RestartInterval = 0;
  }
  // The value is more than a switch: it also becomes the decoder's buffering limit. m_lowLatency
  // later cuts the surfaces and the task pool down to one.
  if (p->lowLatency) {
    m_mfxEncParams.AsyncDepth = 1;
    m.NumRefFrame = 5;
    m.RateControlMethod = MFX_RATECONTROL_VBR;
    m_CodingOptionLowLatency.MaxDecFrameBuffering = p->lowLatency;
    m_CodingOptionLowLatency.RefPicMarkRep = p->refPicMarkRepetition;
    m_EncExtParams.push_back(&m_CodingOptionLowLatency.Header);
    m_lowLatency = true;
  }
  // Taken only after the last push_back, since growing the vector may move its storage.
  m_mfxEncParams.ExtParam = m_EncExtParams.empty() ? nullptr : m_EncExtParams.data();
  m_mfxEncParams.NumExtParam = static_cast<mfxU16>(m_EncExtParams.size());
  return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::FillVppParams(const EncoderInputParams* p) {
  m_mfxVppParams.IOPattern = (p->memoryType == 1 || p->memoryType == 2)
                                 ? (MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY)
                                 : (MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY);
  mfxFrameInfo& in = m_mfxVppParams.vpp.In;
  in.FourCC = p->fourcc;
  in.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  in.PicStruct = p->pictureStructure;
  mfxU32 n = 0, d = 0;
  FrameRateToRatio(p->frameRate, &n, &d);
  in.FrameRateExtN = n;
  in.FrameRateExtD = d;
  const bool progressive = p->pictureStructure == MFX_PICSTRUCT_PROGRESSIVE;
  // The same padding rule as in FillEncodeParams, applied to the source size.
  in.Width = Align16(p->sourceWidth);
  in.Height = progressive ? Align16(p->sourceHeight) : Align32(p->sourceHeight);
  in.CropX = 0;
  in.CropY = 0;
  in.CropW = p->sourceWidth;
  in.CropH = p->sourceHeight;
  mfxFrameInfo& out = m_mfxVppParams.vpp.Out;
  // Format, rate and picture structure carry over, so the step changes nothing but the size.
  out = in;
  out.Width = Align16(p->outputWidth);
  out.Height = progressive ? Align16(p->outputHeight) : Align32(p->outputHeight);
  // The output picture is the output size: a crop carried over from the
  // input would lie outside a smaller output frame.
  out.CropW = p->outputWidth;
  out.CropH = p->outputHeight;
  m_VppExtParams.clear();
  mfxStatus status = InitVppExclusions();
  if (status != MFX_ERR_NONE) return status;
  m_VppExtParams.push_back(&m_VppDoNotUse.Header);
  if (p->multiViewFlags & 1) m_VppExtParams.push_back(&m_MVCSeqDesc.Header);
  // Never empty, as the exclusion list is always attached; the pointer is taken after the last
  // push_back.
  m_mfxVppParams.ExtParam = m_VppExtParams.data();
  m_mfxVppParams.NumExtParam = static_cast<mfxU16>(m_VppExtParams.size());
  return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::SetUpFileWriters(const void* names) { return names ? MFX_ERR_NONE : MFX_ERR_NULL_PTR; }

void CEncodingPipeline::ReleaseFileWriters() {}

mfxStatus CEncodingPipeline::OpenFileWriter(const char*) { return MFX_ERR_UNSUPPORTED; }

mfxStatus CEncodingPipeline::InitVppExclusions() {
  // Lets the method run again without leaking the earlier list. The list belongs to this object
  // and is freed only by FreeVppExclusions.
  FreeVppExclusions();
  m_VppDoNotUse.NumAlg = 4;
  m_VppDoNotUse.AlgList = new (std::nothrow) mfxU32[4];
  if (!m_VppDoNotUse.AlgList) return MFX_ERR_MEMORY_ALLOC;
  m_VppDoNotUse.AlgList[0] = MFX_EXTBUFF_VPP_DENOISE;
  m_VppDoNotUse.AlgList[1] = MFX_EXTBUFF_VPP_SCENE_ANALYSIS;
  m_VppDoNotUse.AlgList[2] = MFX_EXTBUFF_VPP_DETAIL;
  m_VppDoNotUse.AlgList[3] = MFX_EXTBUFF_VPP_PROCAMP;
  return MFX_ERR_NONE;
}

void CEncodingPipeline::FreeVppExclusions() {
  delete[] m_VppDoNotUse.AlgList;
  m_VppDoNotUse.AlgList = nullptr;
  m_VppDoNotUse.NumAlg = 0;
}

// Multi-view coding is never asked for by any owner: the view count the
// description needs is not among the parameters.
mfxStatus CEncodingPipeline::InitMultiViewDesc() { return MFX_ERR_UNSUPPORTED; }

void CEncodingPipeline::FreeMultiViewDesc() {}

mfxStatus CEncodingPipeline::CreateFrameAllocator() {
  if (m_memType == 1 || m_memType == 2) {
    // Video memory: surfaces of the owner's Direct3D 9 device, made through
    // its device manager. A hardware implementation is told the manager
    // too; Direct3D 11 sessions take this same path.
    mfxStatus status;
    if (MFX_IMPL_BASETYPE(m_impl) != MFX_IMPL_SOFTWARE) {
      // The session gets the device manager before the frame allocator that makes surfaces on the
      // same device.
      status = MFXVideoCORE_SetHandle(m_session, MFX_HANDLE_D3D9_DEVICE_MANAGER, m_deviceManager);
      PIPELINE_CHECK(status);
    }
    D3DAllocatorParams* params = new (std::nothrow) D3DAllocatorParams();
    if (!params) return MFX_ERR_MEMORY_ALLOC;
    params->pManager = m_deviceManager;
    params->surfaceUsage = 0;
    // Stored in the member at once, so DestroyFrameAllocator frees it even if a later step fails.
    m_pmfxAllocatorParams = params;
    m_pMFXAllocator = new (std::nothrow) D3DFrameAllocator();
    if (!m_pMFXAllocator) return MFX_ERR_MEMORY_ALLOC;
    status = MFXVideoCORE_SetFrameAllocator(m_session, m_pMFXAllocator);
    PIPELINE_CHECK(status);
    // Tells AllocateSurfaces to fill in memory identifiers, which the library resolves through the
    // registered allocator.
    m_bExternalAlloc = true;
  } else {
    // This allocator is not registered with the session. AllocateSurfaces locks its frames instead
    // and gives the library plain pointers.
    m_pMFXAllocator = new (std::nothrow) SysMemFrameAllocator();
    if (!m_pMFXAllocator) return MFX_ERR_MEMORY_ALLOC;
    m_bExternalAlloc = false;
  }
  return m_pMFXAllocator->Init(m_pmfxAllocatorParams);
}

void CEncodingPipeline::DestroyFrameAllocator() {
  // FreeSurfaces has to run first, since it returns the frames through this allocator.
  delete m_pMFXAllocator;
  m_pMFXAllocator = nullptr;
  delete m_pmfxAllocatorParams;
  m_pmfxAllocatorParams = nullptr;
}

mfxStatus CEncodingPipeline::CreateDevice() { return MFX_ERR_NONE; }

void CEncodingPipeline::DestroyDevice() {}

mfxStatus CEncodingPipeline::RecreateDevice() { return MFX_ERR_NONE; }

void CEncodingPipeline::PrintSettings() {}

mfxStatus CEncodingPipeline::AllocateSurfaces() {
  if (!m_encoderCreated) return MFX_ERR_NOT_INITIALIZED;
  if (!m_pMFXAllocator) return MFX_ERR_NOT_INITIALIZED;
  mfxFrameAllocRequest encRequest;
  memset(&encRequest, 0, sizeof(encRequest));
  mfxFrameAllocRequest vppRequest[2];
  memset(vppRequest, 0, sizeof(vppRequest));
  mfxStatus status = MFXVideoENCODE_QueryIOSurf(m_session, &m_mfxEncParams, &encRequest);
  PIPELINE_CHECK(status);
  // Entry 0 describes the resizer's input and entry 1 its output. Without a resizer both stay
  // zero, which the count below relies on.
  if (m_vppCreated) {
    status = MFXVideoVPP_QueryIOSurf(m_session, &m_mfxVppParams, vppRequest);
    PIPELINE_CHECK(status);
  }
  mfxU16 encCount, vppCount;
  // One frame is in flight at a time, so one surface per stage is enough.
  if (m_lowLatency) {
    encCount = 1;
    vppCount = 1;
  } else {
    const mfxU16 vppOut = vppRequest[1].NumFrameSuggested > 1 ? vppRequest[1].NumFrameSuggested : 1;
    // The resizer writes into the encoder's surfaces, so both needs are added, less the one
    // surface that they share, plus one for each further frame in flight. With suggestions of 5
    // and 2 and a depth of 4 that is 5 + 2 - 1 + 3 = 9; without a resizer it is 5 + 1 - 1 + 3 = 8.
    encCount = static_cast<mfxU16>(encRequest.NumFrameSuggested + vppOut - 1 + (m_nAsyncDepth - 1));
    vppCount = static_cast<mfxU16>(vppRequest[0].NumFrameSuggested + (m_nAsyncDepth - 1));
  }

  encRequest.NumFrameMin = encRequest.NumFrameSuggested = encCount;
  // The allocation uses the configured frame description, the same one that every surface header
  // gets below.
  encRequest.Info = m_mfxEncParams.mfx.FrameInfo;
  // Marks the frames as resizer output too, so that the allocator can take it into account.
  if (m_vppCreated) encRequest.Type |= MFX_MEMTYPE_FROM_VPPOUT;
  status = m_pMFXAllocator->Alloc(&encRequest, &m_EncResponse);
  PIPELINE_CHECK(status);
  if (m_vppCreated) {
    vppRequest[0].NumFrameMin = vppRequest[0].NumFrameSuggested = vppCount;
    vppRequest[0].Info = m_mfxVppParams.vpp.In;
    status = m_pMFXAllocator->Alloc(&vppRequest[0], &m_VppResponse);
    PIPELINE_CHECK(status);
  }

  // The count the allocator delivered governs the array, not the one asked for.
  m_nEncSurfaces = m_EncResponse.NumFrameActual;
  m_pEncSurfaces = new (std::nothrow) mfxFrameSurface1[m_nEncSurfaces];
  if (!m_pEncSurfaces) return MFX_ERR_MEMORY_ALLOC;
  for (mfxU16 i = 0; i < m_nEncSurfaces; ++i) {
    memset(&m_pEncSurfaces[i], 0, sizeof(mfxFrameSurface1));
    m_pEncSurfaces[i].Info = m_mfxEncParams.mfx.FrameInfo;
    // With the registered allocator only the identifier is set. Otherwise each frame is locked
    // once here and its pointers are kept in the header.
    if (m_bExternalAlloc) {
      m_pEncSurfaces[i].Data.MemId = m_EncResponse.mids[i];
    } else {
      status = m_pMFXAllocator->Lock(m_EncResponse.mids[i], &m_pEncSurfaces[i].Data);
      PIPELINE_CHECK(status);
    }
  }
  if (m_vppCreated) {
    m_nVppSurfaces = m_VppResponse.NumFrameActual;
    m_pVppSurfaces = new (std::nothrow) mfxFrameSurface1[m_nVppSurfaces];
    if (!m_pVppSurfaces) return MFX_ERR_MEMORY_ALLOC;
    for (mfxU16 i = 0; i < m_nVppSurfaces; ++i) {
      memset(&m_pVppSurfaces[i], 0, sizeof(mfxFrameSurface1));
      // These surfaces have the source size, not the output size, since the caller's picture is
      // loaded into them.
      m_pVppSurfaces[i].Info = m_mfxVppParams.vpp.In;
      if (m_bExternalAlloc) {
        m_pVppSurfaces[i].Data.MemId = m_VppResponse.mids[i];
      } else {
        status = m_pMFXAllocator->Lock(m_VppResponse.mids[i], &m_pVppSurfaces[i].Data);
        PIPELINE_CHECK(status);
      }
    }
  }
  return MFX_ERR_NONE;
}

// The encoder and the resizer must be closed before this, because they may still be using the
// surfaces. The headers go first, then the frames behind them.
void CEncodingPipeline::FreeSurfaces() {
  delete[] m_pEncSurfaces;
  m_pEncSurfaces = nullptr;
  m_nEncSurfaces = 0;
  delete[] m_pVppSurfaces;
  m_pVppSurfaces = nullptr;
  m_nVppSurfaces = 0;
  if (m_pMFXAllocator) {
    if (m_EncResponse.mids) m_pMFXAllocator->Free(&m_EncResponse);
    if (m_VppResponse.mids) m_pMFXAllocator->Free(&m_VppResponse);
  }
  // Cleared so that a repeated call finds no identifiers and frees nothing twice.
  memset(&m_EncResponse, 0, sizeof(m_EncResponse));
  memset(&m_VppResponse, 0, sizeof(m_VppResponse));
}

// Tears down and rebuilds in a fixed order: the components are closed, then their surfaces and
// tasks go, and new surfaces exist before the encoder is opened again. Init uses it for the first
// opening as well.
mfxStatus CEncodingPipeline::ResetComponents() {
  if (!m_session) return MFX_ERR_NULL_PTR;
  if (!m_encoderCreated) return MFX_ERR_NOT_INITIALIZED;
  mfxStatus status = MFXVideoENCODE_Close(m_session);
  // The normal answer on the first call, when nothing is open yet.
  if (status == MFX_ERR_NOT_INITIALIZED) status = MFX_ERR_NONE;
  PIPELINE_CHECK(status);
  m_encoderOpen = false;
  if (m_vppCreated) {
    status = MFXVideoVPP_Close(m_session);
    if (status == MFX_ERR_NOT_INITIALIZED) status = MFX_ERR_NONE;
    PIPELINE_CHECK(status);
    m_vppOpen = false;
  }
  FreeSurfaces();
  m_TaskPool.Close();
  status = AllocateSurfaces();
  PIPELINE_CHECK(status);

  status = MFXVideoENCODE_Init(m_session, &m_mfxEncParams);
  // Part of the work runs in software. That is reported but accepted.
  if (status == MFX_WRN_PARTIAL_ACCELERATION) {
    printf("WARNING: partial acceleration\n");
    status = MFX_ERR_NONE;
  }
  PIPELINE_CHECK(status);
  m_encoderOpen = true;
  if (m_vppCreated) {
    status = MFXVideoVPP_Init(m_session, &m_mfxVppParams);
    if (status == MFX_WRN_PARTIAL_ACCELERATION) {
      printf("WARNING: partial acceleration\n");
      status = MFX_ERR_NONE;
    }
    PIPELINE_CHECK(status);
    m_vppOpen = true;
  }

  // Receive the encoder's parameter sets for GetExtraData. They are replaced on each reset, as the
  // stream headers may have changed.
  delete[] m_spsBuffer;
  delete[] m_ppsBuffer;
  m_spsBuffer = new (std::nothrow) mfxU8[128];
  m_ppsBuffer = new (std::nothrow) mfxU8[128];
  if (!m_spsBuffer || !m_ppsBuffer) return MFX_ERR_MEMORY_ALLOC;
  m_SpsPps.SPSBuffer = m_spsBuffer;
  m_SpsPps.PPSBuffer = m_ppsBuffer;
  // Capacity on the way in; the encoder replaces it with the length it wrote, so it has to be set
  // again before each query.
  m_SpsPps.SPSBufSize = 128;
  m_SpsPps.PPSBufSize = 128;
  mfxExtBuffer* sets[1] = {&m_SpsPps.Header};
  mfxVideoParam current;
  memset(&current, 0, sizeof(current));
  current.ExtParam = sets;
  current.NumExtParam = 1;
  status = MFXVideoENCODE_GetVideoParam(m_session, &current);
  PIPELINE_CHECK(status);

  // Twice the asynchronous depth, 8 tasks at a depth of 4, so that frames can be submitted while
  // earlier ones are still running.
  const mfxU32 poolSize = m_lowLatency ? 1 : 2u * m_nAsyncDepth;
  // Four bytes per padded pixel, 8355840 for 1920x1088, is well above a raw 4:2:0 picture.
  // EncodeInto grows a buffer that is still too small.
  const mfxU32 bufferSize =
      static_cast<mfxU32>(m_mfxEncParams.mfx.FrameInfo.Width) * m_mfxEncParams.mfx.FrameInfo.Height * 4;
  status = m_TaskPool.Init(m_session, m_pCallback, m_userValue, poolSize, bufferSize);
  PIPELINE_CHECK(status);
  return MFX_ERR_NONE;
}

// Asks the encoder what it now needs and enlarges the task's buffer to that: 9000 in
// BufferSizeInKB becomes 9000000 bytes.
mfxStatus CEncodingPipeline::GrowBitstream(EncodeTask* task) {
  if (!task) return MFX_ERR_NULL_PTR;
  if (!m_encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  mfxVideoParam current;
  memset(&current, 0, sizeof(current));
  mfxStatus status = MFXVideoENCODE_GetVideoParam(m_session, &current);
  PIPELINE_CHECK(status);
  status = GrowBitstreamBuffer(&task->mfxBS, static_cast<mfxU32>(current.mfx.BufferSizeInKB) * 1000);
  // Also reached when the encoder asks for no more than the buffer already has. The buffer is
  // given up, and its capacity is zeroed because FreeBitstreamBuffer leaves it.
  if (status != MFX_ERR_NONE) {
    FreeBitstreamBuffer(&task->mfxBS);
    task->mfxBS.MaxLength = 0;
    MSDK_PRINT_RET_MSG(status, kSource);
  }
  return status;
}

mfxStatus CEncodingPipeline::SyncFirstTask() { return m_TaskPool.SyncFirstTask(); }

// With no free task, waits for the oldest one and looks once more. A result other than success can
// be a positive warning, so callers must compare with MFX_ERR_NONE rather than test for negative
// values.
mfxStatus CEncodingPipeline::TakeFreeTask(EncodeTask** task) {
  mfxStatus status = m_TaskPool.FindFreeTask(task);
  if (status != MFX_ERR_NOT_FOUND) return status;
  status = SyncFirstTask();
  // A task whose operation failed was given up and is free again: the
  // error is printed (by the pool) and the new frame still gets its task.
  if (status != MFX_ERR_NONE && status != MFX_WRN_IN_EXECUTION) status = MFX_ERR_NONE;
  // Only the still-running warning can get here: the oldest task did not finish in time and no
  // slot was gained.
  if (status != MFX_ERR_NONE) return status;
  return m_TaskPool.FindFreeTask(task);
}

mfxStatus CEncodingPipeline::RunVpp(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* syncp) {
  for (;;) {
    const mfxStatus status = MFXVideoVPP_RunFrameVPPAsync(m_session, in, out, nullptr, syncp);
    // A warning without a sync point means nothing was submitted, so the same call is repeated,
    // after a pause if the device is busy. The caller has to pass in a null sync point for this
    // test to work.
    if (status > MFX_ERR_NONE && !*syncp) {
      if (status == MFX_WRN_DEVICE_BUSY) Sleep(1);
      continue;
    }
    // With a sync point the work was accepted despite the warning. Requests for more data or
    // another surface are negative and go back to the caller.
    if (status > MFX_ERR_NONE && *syncp) return MFX_ERR_NONE;
    return status;
  }
}

mfxStatus CEncodingPipeline::EncodeInto(EncodeTask* task, mfxFrameSurface1* surface) {
  for (;;) {
    // A null surface drains frames the encoder still holds. The control block, which carries a
    // forced key frame, goes only with a real picture.
    mfxStatus status = MFXVideoENCODE_EncodeFrameAsync(m_session, surface ? m_pEncCtrl : nullptr, surface,
                                                       &task->mfxBS, &task->EncSyncP);
    if (status > MFX_ERR_NONE && !task->EncSyncP) {
      if (status == MFX_WRN_DEVICE_BUSY) Sleep(1);
      continue;
    }
    if (status > MFX_ERR_NONE && task->EncSyncP) return MFX_ERR_NONE;
    // The picture was not taken, so after the buffer has grown the same surface is submitted
    // again. A failed growth ends the loop.
    if (status == MFX_ERR_NOT_ENOUGH_BUFFER) {
      status = GrowBitstream(task);
      if (status != MFX_ERR_NONE) return status;
      continue;
    }
    if (status == MFX_ERR_MORE_BITSTREAM) return MFX_ERR_NONE;
    return status;
  }
}

mfxStatus CEncodingPipeline::LoadFrame(const mfxU8* bytes, mfxFrameSurface1* target) {
  switch (m_inputFourCC) {
    case MFX_FOURCC_NV12: return LoadFrameNV12(bytes, target);
    case MFX_FOURCC_YV12: return LoadFrameYV12(bytes, target);
    // The crop is the source size in either case: the resizer's input has it by definition, and
    // without a resizer source and output are equal. EncodeFrame checked the length for that size.
    case MFX_FOURCC_RGB4: return LoadFrameRGB4(bytes, target, target->Info.CropW, target->Info.CropH);
    case MFX_FOURCC_YUY2: return LoadFrameYUY2(bytes, target, target->Info.CropW, target->Info.CropH);
    default: return MFX_ERR_UNSUPPORTED;
  }
}

// In system memory `frame` points to packed bytes and `length` is checked; in video memory it is a
// Direct3D 9 surface and `length` is not used.
mfxStatus CEncodingPipeline::EncodeFrame(void* frame, int length) {
  if (!m_encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  if (!UsesVideoMemory()) {
    // A frame shorter than its layout would be read past its end.
    const uint64_t needed = FrameBytes(m_inputFourCC, m_sourceWidth, m_sourceHeight);
    // A negative length is caught before the cast makes it huge. An unknown layout needs 0 bytes
    // and passes here, and LoadFrame then rejects it.
    if (!frame || length < 0 || static_cast<uint64_t>(length) < needed) {
      MSDK_PRINT_RET_MSG(MFX_ERR_UNDEFINED_BEHAVIOR, kSource);
      return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
  } else if (!frame) {
    MSDK_PRINT_RET_MSG(MFX_ERR_NULL_PTR, kSource);
    return MFX_ERR_NULL_PTR;
  }

  EncodeTask* task = nullptr;
  // Taken before any surface is looked for, so the wait for an older operation is already over by
  // then.
  mfxStatus status = TakeFreeTask(&task);
  if (status != MFX_ERR_NONE) {  // a warning too: the oldest task is still running
    MSDK_PRINT_RET_MSG(status, kSource);
    return status;
  }

  const mfxU16 encIndex = WaitFreeSurface(m_pEncSurfaces, m_nEncSurfaces);
  if (encIndex == MSDK_INVALID_SURF_IDX) {
    MSDK_PRINT_RET_MSG(MFX_ERR_MEMORY_ALLOC, kSource);
    return MFX_ERR_MEMORY_ALLOC;
  }
  mfxFrameSurface1* encSurface = &m_pEncSurfaces[encIndex];
  mfxFrameSurface1* target = encSurface;
  // With a resizer the picture goes into one of its input surfaces, and encSurface receives the
  // resized result.
  if (m_vppCreated) {
    const mfxU16 vppIndex = WaitFreeSurface(m_pVppSurfaces, m_nVppSurfaces);
    if (vppIndex == MSDK_INVALID_SURF_IDX) {
      MSDK_PRINT_RET_MSG(MFX_ERR_MEMORY_ALLOC, kSource);
      return MFX_ERR_MEMORY_ALLOC;
    }
    target = &m_pVppSurfaces[vppIndex];
  }

  if (UsesVideoMemory()) {
    // The device copies the whole surface into the encoder's own; the
    // caller may reuse it as soon as this returns.
    IDirect3DSurface9* source = static_cast<IDirect3DSurface9*>(frame);
    // GetDevice adds a reference, which is released below before the copy's result is examined, so
    // the error path drops it too.
    IDirect3DDevice9* device = nullptr;
    if (FAILED(source->GetDevice(&device)) || !device) {
      MSDK_PRINT_RET_MSG(MFX_ERR_UNKNOWN, kSource);
      return MFX_ERR_UNKNOWN;
    }
    // The allocator's identifier is the surface itself. Null rectangles copy the entire area, and
    // both surfaces have to belong to the same device.
    const HRESULT hr = device->StretchRect(source, nullptr, static_cast<IDirect3DSurface9*>(target->Data.MemId),
                                           nullptr, D3DTEXF_NONE);
    device->Release();
    if (FAILED(hr)) {
      MSDK_PRINT_RET_MSG(MFX_ERR_UNKNOWN, kSource);
      return MFX_ERR_UNKNOWN;
    }
  } else {
    status = LoadFrame(static_cast<const mfxU8*>(frame), target);
    PIPELINE_CHECK(status);
  }

  if (m_vppCreated) {
    mfxSyncPoint vppSync = nullptr;
    status = RunVpp(target, encSurface, &vppSync);
    // The resizer kept the picture but has no output yet. Nothing goes to the encoder, and a
    // pending key frame request stays for a later picture.
    if (status == MFX_ERR_MORE_DATA) return MFX_ERR_NONE;
    // An output picture is ready here and the resizer could produce another, so encoding goes on
    // with this one.
    if (status == MFX_ERR_MORE_SURFACE) status = MFX_ERR_NONE;
    PIPELINE_CHECK(status);
    if (vppSync) task->DependentVppTasks.push_back(vppSync);
  }

  status = EncodeInto(task, encSurface);
  // The encoder buffered the picture without starting output, so the task must not carry this sync
  // point over to its next use.
  if (!task->EncSyncP) task->DependentVppTasks.clear();
  if (status == MFX_ERR_MORE_DATA) status = MFX_ERR_NONE;
  PIPELINE_CHECK(status);
  // A key frame request serves one picture. It is dropped only after a submission that succeeded,
  // so an earlier error return leaves it in force.
  m_encCtrl.FrameType = 0;
  m_pEncCtrl = nullptr;
  return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::Flush() {
  if (!m_encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  mfxStatus status = MFX_ERR_NONE;
  if (m_vppCreated) {
    // The encoder's wish for more data must not end this loop, since the resizer may hold further
    // pictures. Only the resizer's own request for data does, through the break below.
    while (status == MFX_ERR_NONE || status == MFX_ERR_MORE_DATA || status == MFX_ERR_MORE_SURFACE) {
      const mfxU16 index = WaitFreeSurface(m_pEncSurfaces, m_nEncSurfaces);
      if (index == MSDK_INVALID_SURF_IDX) {
        MSDK_PRINT_RET_MSG(MFX_ERR_MEMORY_ALLOC, kSource);
        return MFX_ERR_MEMORY_ALLOC;
      }
      mfxSyncPoint vppSync = nullptr;
      status = RunVpp(nullptr, &m_pEncSurfaces[index], &vppSync);
      // Another output surface is wanted, so the loop picks one and asks again.
      if (status == MFX_ERR_MORE_SURFACE) continue;
      if (status != MFX_ERR_NONE) break;
      // Taken only once the resizer has delivered a picture, so an empty resizer uses up no task.
      EncodeTask* task = nullptr;
      status = TakeFreeTask(&task);
      if (status != MFX_ERR_NONE) {
        MSDK_PRINT_RET_MSG(status, kSource);
        return status;
      }
      if (vppSync) task->DependentVppTasks.push_back(vppSync);
      status = EncodeInto(task, &m_pEncSurfaces[index]);
      if (!task->EncSyncP) task->DependentVppTasks.clear();
    }
    if (status == MFX_ERR_MORE_DATA) status = MFX_ERR_NONE;
    PIPELINE_CHECK(status);
  }

  // Begins only after the resizer is empty, since its last pictures had to reach the encoder
  // first. Each success is one more packet, and the request for more data says that none are left.
  while (status == MFX_ERR_NONE) {
    EncodeTask* task = nullptr;
    status = TakeFreeTask(&task);
    if (status != MFX_ERR_NONE) {
      MSDK_PRINT_RET_MSG(status, kSource);
      return status;
    }
    status = EncodeInto(task, nullptr);
  }
  if (status == MFX_ERR_MORE_DATA) status = MFX_ERR_NONE;
  PIPELINE_CHECK(status);

  // Deliver what is left, oldest first. A task whose operation failed is
  // given up by the pool; the rest are still delivered.
  mfxStatus firstError = MFX_ERR_NONE;
  for (;;) {
    status = SyncFirstTask();
    // The pool has nothing left to deliver, which is the normal end.
    if (status == MFX_ERR_NOT_FOUND) break;
    // The oldest operation outlasted the wait. The warning is returned instead of looping on the
    // same task.
    if (status == MFX_WRN_IN_EXECUTION) {
      MSDK_PRINT_RET_MSG(status, kSource);
      return status;
    }
    // Later errors do not replace the first one, which is reported once the pool is empty.
    if (status < MFX_ERR_NONE && firstError == MFX_ERR_NONE) firstError = status;
  }
  return firstError;
}

// Joins the two parameter sets: an SPS of 30 bytes and a PPS of 8 give 38, with the PPS at offset
// 30. The result points into this object, so the caller must not free it and the next call
// overwrites it. On 0 `out` is left untouched.
int CEncodingPipeline::GetExtraData(BYTE** out) {
  const mfxU32 sps = m_SpsPps.SPSBufSize, pps = m_SpsPps.PPSBufSize;
  if (!out || !m_spsBuffer || !m_ppsBuffer || sps + pps > sizeof(m_extraData)) return 0;
  memcpy(m_extraData, m_spsBuffer, sps);
  memcpy(m_extraData + sps, m_ppsBuffer, pps);
  *out = m_extraData;
  return static_cast<int>(sps + pps);
}

// Only notes the request; the next picture that reaches the encoder carries it. Several calls
// before that still give one key frame.
mfxStatus CEncodingPipeline::ForceKeyFrame() {
  m_encCtrl.FrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
  m_pEncCtrl = &m_encCtrl;
  return MFX_ERR_NONE;
}

// The components close while their surfaces still exist, the surfaces are returned while the
// allocator still exists, and the session goes after everything that uses it. Each member is
// reset, so a second call, such as the destructor's, finds nothing to do.
void CEncodingPipeline::Close() {
  if (m_session) {
    if (m_encoderCreated) MFXVideoENCODE_Close(m_session);
    if (m_vppCreated) MFXVideoVPP_Close(m_session);
    // Has to happen while the session is still open and after the encoder using the plug-in has
    // closed.
    if (m_pluginId) MFXVideoUSER_UnLoad(m_session, m_pluginId);
  }
  m_encoderCreated = m_encoderOpen = false;
  m_vppCreated = m_vppOpen = false;
  m_pluginId = nullptr;
  FreeMultiViewDesc();
  FreeVppExclusions();
  FreeSurfaces();
  DestroyFrameAllocator();
  // The pool was given this session in ResetComponents, so it is closed before the session is.
  m_TaskPool.Close();
  if (m_session) MFXClose(m_session);
  m_session = nullptr;
  ReleaseFileWriters();
  delete[] m_spsBuffer;
  m_spsBuffer = nullptr;
  delete[] m_ppsBuffer;
  m_ppsBuffer = nullptr;
  // The descriptor held copies of the freed pointers. With its sizes at zero too, nothing refers
  // to the old buffers.
  m_SpsPps.SPSBuffer = m_SpsPps.PPSBuffer = nullptr;
  m_SpsPps.SPSBufSize = m_SpsPps.PPSBufSize = 0;
}
