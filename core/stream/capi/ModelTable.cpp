#include "capi/ModelTable.h"

// Device and subsystem identifiers of the maker's own hardware. Rows are
// searched in order, so the longer identifiers (a product with an interface
// number) come before the shorter ones they contain.
const MODEL_TABLE_ROW kModelTable[20] = {
    {u"vid_5a51&pid_0001", 1},  {u"vid_5a51&pid_0002", 2},  {u"vid_5a51&pid_0003", 3},
    {u"vid_5a51&pid_0004", 4},  {u"vid_5a51&pid_0005", 5},  {u"vid_5a52&pid_0001", 6},
    {u"vid_5a52&pid_0002", 7},  {u"vid_5a52&pid_0003", 8},  {u"vid_5a52&pid_0004", 9},
    {u"vid_5a52&pid_0005", 10}, {u"ven_5a51&dev_0101", 11}, {u"ven_5a51&dev_0102", 12},
    {u"ven_5a51&dev_0103", 13}, {u"ven_5a51&dev_0104", 14}, {u"ven_5a51&dev_0105", 15},
    {u"ven_5a52&dev_0201", 16}, {u"ven_5a52&dev_0202", 17}, {u"ven_5a52&dev_0203", 18},
    {u"ven_5a52&dev_0204", 19}, {u"ven_5a52&dev_0205", 20},
};

int LookupModelCode(const WCHAR* devicePath) {
  if (!devicePath) return 0;
  for (const MODEL_TABLE_ROW& row : kModelTable)
    if (zq_wcsstr(devicePath, row.pathPart)) return row.modelCode;
  return 0;
}
