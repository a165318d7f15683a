// Control of the stand-in's windows and monitors, for tests and the demo:
// make windows, lay out monitors, read back what was presented into a
// window and write it as PNG. The stand-ins that show pictures (DirectDraw,
// Direct3D) present into a window through PresentToWindow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zqplatform/window.h"

namespace zqsim {

// ---- Monitors
// One primary display of 1920 x 1080 at (0, 0) again; the displays added
// before are gone (their handles no longer answer).
void ResetMonitors();
HMONITOR PrimaryMonitor();
// The primary display's new rectangle; it stays at (0, 0), only its size counts.
void SetPrimaryMonitorSize(int width, int height);
// A further display at a rectangle of the virtual screen. Its name is
// "\\\\.\\DISPLAY<n>" with n counting from 1 for the primary.
HMONITOR AddMonitor(const RECT& rect);
std::vector<HMONITOR> Monitors();  // the primary first
bool MonitorRect(HMONITOR monitor, RECT* rect);

// ---- Windows
// A visible window whose client area is width x height at (x, y) of the
// screen, or of the parent's client area for a child window.
HWND CreateTestWindow(int x, int y, int width, int height, HWND parent = nullptr);

// What a window shows: width x height pixels (the client size at the time
// of reading), rows top-down, each pixel 0x00RRGGBB. Pixels nothing was
// presented to are black.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
};
// false for a handle that is no window.
bool ReadWindowPicture(HWND window, WindowPicture* picture);
// How many presents reached the window since it was made.
uint64_t WindowPresentCount(HWND window);

// Copies a picture of 32-bit pixels (bytes blue, green, red, unused; rows
// top-down, pitch in bytes) into the window's client area with its top-left
// corner at (x, y) of the client area, clipped to the client area; counts
// one present. false for a handle that is no window or a bad picture.
bool PresentToWindow(HWND window, const void* pixels, int pitch, int width, int height, int x = 0, int y = 0);

// Writes a picture as an 8-bit RGB PNG; false (and no file) when it cannot.
bool WritePng(const WindowPicture& picture, const std::string& path);
bool WriteWindowPng(HWND window, const std::string& path);

}  // namespace zqsim
