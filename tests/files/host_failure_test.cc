// Host failures to report numbers: each errno value the host gives, the
// kind it counts as, and the number it gives at an open and at a write, on
// a disk file and on a character device.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "files/file_errors.h"

namespace {

struct HostCase {
  int errnoValue;
  HostFailure kind;
  int16_t atOpen;        // failureNumber(kind, false, PATH_FILE_ACCESS_ERROR)
  int16_t writeOnDisk;   // writeFailureNumber(kind, false)
  int16_t writeOnDevice; // writeFailureNumber(kind, true)
};

constexpr HostCase CASES[] = {
    {ENOENT, HostFailure::NOT_FOUND, 75, 75, 57},
    {ENOTDIR, HostFailure::NOT_FOUND, 75, 75, 57},
    {ENAMETOOLONG, HostFailure::NOT_FOUND, 75, 75, 57},
    {EACCES, HostFailure::ACCESS_DENIED, 75, 75, 57},
    {EPERM, HostFailure::ACCESS_DENIED, 75, 75, 57},
    {ELOOP, HostFailure::ACCESS_DENIED, 75, 75, 57},
    {ETXTBSY, HostFailure::SHARING_CONFLICT, 70, 70, 70},
    {EBUSY, HostFailure::SHARING_CONFLICT, 70, 70, 70},
    {ENOSPC, HostFailure::DISK_FULL, 75, 61, 61},
    {EDQUOT, HostFailure::DISK_FULL, 75, 61, 61},
    {EFBIG, HostFailure::DISK_FULL, 75, 61, 61},
    {EROFS, HostFailure::WRITE_PROTECTED, 70, 70, 70},
    {ENOMEDIUM, HostFailure::NOT_READY, 71, 71, 24},
    {ENXIO, HostFailure::NO_SUCH_UNIT, 68, 68, 68},
    {EMEDIUMTYPE, HostFailure::UNRECOGNISED_MEDIUM, 72, 72, 72},
    {EIO, HostFailure::WRITE_FAULT, 25, 25, 25},
    {EINVAL, HostFailure::OTHER, 75, 75, 57},
    {EPIPE, HostFailure::OTHER, 75, 75, 57},
};

TEST(HostFailures, EachErrnoIsItsKindAndGivesItsNumberAtEachStep) {
  for (const HostCase& c : CASES) {
    SCOPED_TRACE(std::strerror(c.errnoValue));
    EXPECT_EQ(hostFailureOf(c.errnoValue), c.kind);
    EXPECT_EQ(failureNumber(c.kind, false, PATH_FILE_ACCESS_ERROR), c.atOpen);
    EXPECT_EQ(writeFailureNumber(c.kind, false), c.writeOnDisk);
    EXPECT_EQ(writeFailureNumber(c.kind, true), c.writeOnDevice);
  }
}

// The kinds whose number depends on the step keep the step's own number.
TEST(HostFailures, AStepsOwnNumberStandsForTheKindsThatDependOnIt) {
  for (const HostFailure kind : {HostFailure::NOT_FOUND, HostFailure::ACCESS_DENIED,
                                 HostFailure::DISK_FULL, HostFailure::OTHER}) {
    EXPECT_EQ(failureNumber(kind, false, FILE_NOT_FOUND), FILE_NOT_FOUND);
    EXPECT_EQ(failureNumber(kind, true, TOO_MANY_FILES), TOO_MANY_FILES);
  }
}

}  // namespace
