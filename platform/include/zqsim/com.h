// COM observation for tests only.
#pragma once

extern "C" {
// Stand-in COM objects alive right now (every object the stand-in made and
// has not yet destroyed). Tests compare it before and after a scenario.
long ZqSimComLiveObjects(void);
// Task-memory blocks handed out and not yet freed.
long ZqSimTaskMemOutstanding(void);
// Threads that hold a CoInitialize without its CoUninitialize.
long ZqSimComInitializedThreads(void);
}
