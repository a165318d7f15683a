// The caption part of the demo: a short caption stream decoded and drawn by
// the caption overlay filter, created through COM as an application's graph
// would create it, with a few overlay frames written as PNG.
#pragma once

#include <string>

// Returns 0 when the frames were written into `dir`; prints what it did.
int RunCaptionDemo(const std::string& dir);
