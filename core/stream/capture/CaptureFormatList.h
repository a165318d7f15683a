// The format list of a capture device and the mapping between bitmap headers
// and the colour formats of the public interface.
#pragma once

#include <vector>

#include "ColorFormat.h"
#include "zqplatform/dshow.h"

// One entry of a device's format list; the list's owner frees both blocks.
struct MEDIA_TYPE_INFO {
  VIDEO_STREAM_CONFIG_CAPS* pCaps;  // heap block, or NULL for an entry from the pin's type enumeration
  AM_MEDIA_TYPE* pMediaType;        // task memory (DeleteMediaType)
};

// Entries in the order the device reports them; only video types with a
// VideoInfo or VideoInfo2 block are ever stored.
typedef std::vector<MEDIA_TYPE_INFO> MEDIA_TYPE_LIST;

// The colour format a bitmap header describes, 0 for none. For BI_BITFIELDS
// it reads the three colour masks that follow the 40-byte header, which the
// caller guarantees are there.
_ZQ_COLOR_FORMAT ColorFormatFromBitmapInfo(const BITMAPINFOHEADER* header);
