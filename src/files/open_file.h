// The table of open files, every record in static storage.
#pragma once

#include <cstdint>

#include "files/files.h"
#include "files/host_files.h"

enum class FileMode : unsigned char { APPEND, OUTPUT };

struct OpenFile {
  int16_t fileNumber = 0;  // 0: the record is free
  int handle = -1;
  bool isCharDevice = false;
  FileMode mode = FileMode::APPEND;
  char buffer[FILE_BUFFER_SIZE];
  uint16_t bufferFill = 0;
  char resolvedPath[MAX_PATH_CHARS];
  uint8_t resolvedPathLength = 0;
  // How a terminal wrote before it was switched to raw transfer.
  DeviceSetting deviceSetting;
  uint64_t bytesTaken = 0;  // by the host, since the open
  uint64_t device = 0;      // the file opened, as fstat found it
  uint64_t inode = 0;
};

constexpr int16_t MAX_FILE_NUMBER = 255;

// The record open under fileNumber, or nullptr.
OpenFile* findOpenFile(int16_t fileNumber);
// Enters a record for a file that is open on the host at hostPath, under a
// number from 1 to MAX_FILE_NUMBER that is not in use.
void enterOpenFile(const OpenFile& record, const Text& hostPath);
