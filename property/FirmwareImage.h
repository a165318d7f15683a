// Firmware image files: a 36-byte header with the magic "ZFB1", the hardware
// the image belongs to and a byte sum, followed by the flash image.
#pragma once

#include "zqplatform/win32.h"

// Largest payload an image file may carry: the largest flash a device of
// these families has.
constexpr DWORD kMaxFirmwarePayload = 8388608;

DWORD ComputeByteSum(const BYTE* payload, DWORD length);

// Reads the header, and with payload and length also the payload (length in:
// the buffer's size; out: the payload length, 0 on failure). name receives at
// most 16 bytes and is always terminated within them.
bool ReadFirmwareImageFile(const WCHAR* path, char* name, BYTE* hardwareVersion, BYTE* instanceId,
                           DWORD* firmwareVersion, BYTE* payload, DWORD* length);
bool WriteFirmwareImageFile(const WCHAR* path, const char* name, BYTE hardwareVersion, BYTE instanceId,
                            DWORD firmwareVersion, const BYTE* payload, DWORD length);

// The same reader over bytes already in memory (the file reader's checks,
// without the file).
bool ParseFirmwareImage(const BYTE* data, size_t size, char* name, BYTE* hardwareVersion, BYTE* instanceId,
                        DWORD* firmwareVersion, BYTE* payload, DWORD* length);
