// GDI+ observation for tests only.
#pragma once

extern "C" {
// GDI+ starts that have not been shut down yet.
long ZqSimGdiplusActiveStarts(void);
// GdiplusStartup calls since the process began, failed ones included.
long ZqSimGdiplusStartupCalls(void);
}
