#include "files/file_errors.h"

namespace {

struct KindNumber {
  HostFailure kind;
  int16_t onDisk;
  int16_t onCharDevice;
};

constexpr KindNumber ANY_STEP_NUMBERS[] = {
    {HostFailure::SHARING_CONFLICT, PERMISSION_DENIED, PERMISSION_DENIED},
    {HostFailure::WRITE_PROTECTED, PERMISSION_DENIED, PERMISSION_DENIED},
    {HostFailure::NOT_READY, DISK_NOT_READY, DEVICE_TIMEOUT},
    {HostFailure::NO_SUCH_UNIT, DEVICE_UNAVAILABLE, DEVICE_UNAVAILABLE},
    {HostFailure::UNRECOGNISED_MEDIUM, DISK_MEDIA_ERROR, DISK_MEDIA_ERROR},
    {HostFailure::WRITE_FAULT, DEVICE_FAULT, DEVICE_FAULT},
};

}  // namespace

int16_t failureNumber(HostFailure kind, bool isCharDevice, int16_t fallback) {
  for (const KindNumber& entry : ANY_STEP_NUMBERS) {
    if (entry.kind == kind) return isCharDevice ? entry.onCharDevice : entry.onDisk;
  }
  return fallback;
}

int16_t writeFailureNumber(HostFailure kind, bool isCharDevice) {
  // The file system took fewer bytes than it was handed.
  if (kind == HostFailure::DISK_FULL) return DISK_FULL;
  return failureNumber(kind, isCharDevice, isCharDevice ? DEVICE_IO_ERROR : PATH_FILE_ACCESS_ERROR);
}
