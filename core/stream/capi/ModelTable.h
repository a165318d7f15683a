// Product model codes by device path.
#pragma once

#include "zqplatform/win32.h"

struct MODEL_TABLE_ROW {
  const WCHAR* pathPart;
  int modelCode;
};

extern const MODEL_TABLE_ROW kModelTable[20];

// The code of the first row whose text occurs in the path (case-sensitive),
// 0 when none does.
int LookupModelCode(const WCHAR* devicePath);
