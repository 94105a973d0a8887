// The error numbers that the file operations raise, and the numbers that
// host failures give.
#pragma once

#include <cstdint>

#include "files/host_files.h"

constexpr int16_t DEVICE_TIMEOUT = 24;
constexpr int16_t DEVICE_FAULT = 25;
constexpr int16_t BAD_FILE_NAME_OR_NUMBER = 52;
constexpr int16_t FILE_NOT_FOUND = 53;
constexpr int16_t DEVICE_IO_ERROR = 57;
constexpr int16_t DISK_FULL = 61;
constexpr int16_t BAD_RECORD_NUMBER = 63;
constexpr int16_t BAD_FILE_NAME = 64;
constexpr int16_t TOO_MANY_FILES = 67;
constexpr int16_t DEVICE_UNAVAILABLE = 68;
constexpr int16_t PERMISSION_DENIED = 70;
constexpr int16_t DISK_NOT_READY = 71;
constexpr int16_t DISK_MEDIA_ERROR = 72;
constexpr int16_t PATH_FILE_ACCESS_ERROR = 75;
constexpr int16_t PATH_NOT_FOUND = 76;

// The number that a kind of failure gives at whatever step meets it (the
// storage device's own failures and sharing conflicts), or fallback for the
// kinds whose number depends on the step.
int16_t failureNumber(HostFailure kind, bool isCharDevice, int16_t fallback);
// The number of a failed write, read or close. Safe in a signal handler.
int16_t writeFailureNumber(HostFailure kind, bool isCharDevice);
