// Hints that once told the operator something other than what happened: a
// name too long before its dot, a missing directory typed with "/", a
// directory that this user may not write, linux-gpib that is not there; and
// a directory with no room for another entry, which only a full file system
// gives. Each through the whole program, as the operator meets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"

namespace {

// How the run is made to meet the fault.
enum class Setting {
  PLAIN,
  AS_NOBODY,     // as a user without the right to write the directory
  READ_ONLY_MOUNT,  // the directory bind-mounted read-only in a mount namespace of its own
  NO_INODE_LEFT,    // a file system on the directory that has no inode left for an entry
};

struct WrongHint {
  const char* what;
  std::string interface;
  std::string typed;
  std::vector<std::string> words;  // in order; @D is the run's working directory
  Setting setting = Setting::PLAIN;
  std::string more;  // another NAME=VALUE of the environment
};

constexpr const char* NOBODY = "65534";

const WrongHint CASES[] = {
    {"more than 8 characters before the dot", "sim:image=10", "abcdefghij.bmp\n",
     {"its component \"ABCDEFGHIJ.BMP\" has more than 8 characters before its dot: the ninth "
      "begins the extension (\"ABCDEFGH.IJ\"), so the dot typed after it is a second dot",
      "type a DOS name"}},
    {"a name held to its first 11 letters", "sim:image=10", "abcdefghijklmn.b\n",
     {"(\"ABCDEFGH.IJK\"), so the dot typed after it is a second dot"}},
    {"a second dot that is typed", "sim:image=10", "a.b.c\n",
     {"its component \"A.B.C\" has a second dot;"}},
    {"a missing directory typed with /", "sim:image=10", "/nonexist/x.bmp\n",
     {"C:\\NONEXIST\\X.BMP (host file /NONEXIST/X.BMP): the directory C:\\NONEXIST (/NONEXIST) "
      "does not exist; create the directory"}},
    {"a missing directory typed with \\", "sim:image=10", "\\nonexist\\x.bmp\n",
     {"C:\\NONEXIST\\X.BMP (host file /NONEXIST/X.BMP): the directory C:\\NONEXIST (/NONEXIST) "
      "does not exist"}},
    {"a missing directory among / and \\", "sim:image=10", "sub/nodir\\x.bmp\n",
     {"\\SUB\\NODIR\\X.BMP (host file @D/sub/NODIR/X.BMP): the directory C:\\",
      "\\SUB\\NODIR (@D/sub/NODIR) does not exist"}},
    {"a directory this user may not write", "sim:image=10", "x.bmp\n",
     {"(host file @D/X.BMP): the directory C:\\", "(@D) does not let a file be created in it "
      "(Permission denied); make the directory writable or choose another one"},
     Setting::AS_NOBODY},
    {"a directory on a read-only mount", "sim:image=10", "x.bmp\n",
     {"(host file @D/X.BMP): the directory C:\\", "(@D) does not let a file be created in it "
      "(Read-only file system); make the directory writable or choose another one"},
     Setting::READ_ONLY_MOUNT},
    {"a directory with no room for another entry", "sim:image=10", "x.bmp\n",
     {"cpy-qvx: BASIC error 67: ", "(host file @D/X.BMP): its directory has no room for another "
      "entry (No space left on device)"},
     Setting::NO_INODE_LEFT},
    {"linux-gpib not there", "gpib:0", "x\n",
     {"/nonexistent/libgpib.so.0 cannot be loaded",
      "; build linux-gpib from its source (its kernel modules and libgpib.so.0), configure "
      "board 0 in gpib.conf and run gpib_config, or choose another QVX_INTERFACE"},
     Setting::PLAIN, "QVX_GPIB_LIBRARY=/nonexistent/libgpib.so.0"},
};

std::string withDirectory(std::string text, const std::string& directory) {
  for (size_t at = text.find("@D"); at != std::string::npos; at = text.find("@D", at + 1))
    text.replace(at, 2, directory);
  return text;
}

// The program as the case runs it, in directory; "" in skip when the case
// cannot be made here.
ChildProgram programFor(const WrongHint& c, const std::string& directory, std::string& skip) {
  ChildProgram program{QVX_BINARY, {}, {"QVX_INTERFACE=" + c.interface, "QVX_TIMEOUT=1"}, directory};
  if (!c.more.empty()) program.env.push_back(c.more);
  if (c.setting == Setting::AS_NOBODY) {
    // Root writes wherever the mode bits say no; another user does not.
    chmod(directory.c_str(), 0555);
    if (geteuid() != 0) return program;
    program.args = {std::string("--reuid=") + NOBODY, std::string("--regid=") + NOBODY,
                    "--clear-groups", QVX_BINARY};
    program.path = "/usr/bin/setpriv";
    if (access(program.path.c_str(), X_OK) != 0) skip = "setpriv is missing";
  } else if (c.setting == Setting::READ_ONLY_MOUNT) {
    if (system("unshare -m true 2>/dev/null") != 0) skip = "no mount namespace can be made here";
    program.args = {"-m", "sh", "-c", "mount --bind -o ro . . && cd . && exec \"$0\"", QVX_BINARY};
    program.path = "/usr/bin/unshare";
  } else if (c.setting == Setting::NO_INODE_LEFT) {
    // Its one inode is the file system's root: no entry can be made in it.
    if (system("unshare -m true 2>/dev/null") != 0) skip = "no mount namespace can be made here";
    program.args = {"-m", "sh", "-c",
                    "mount -t tmpfs -o nr_inodes=1,size=64k none . && cd . && exec \"$0\"",
                    QVX_BINARY};
    program.path = "/usr/bin/unshare";
  }
  return program;
}

TEST(WrongHints, EachSaysWhatHappened) {
  for (const WrongHint& c : CASES) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    // The scratch directory is the caller's own; the run's is inside it, so
    // that another user can reach it.
    chmod(scratch.path.c_str(), 0755);
    const std::string directory = scratch.path + "/run";
    std::filesystem::create_directories(directory + "/sub");
    std::string skip;
    const ChildProgram program = programFor(c, directory, skip);
    if (!skip.empty()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << skip << "\n";
      continue;
    }
    const RedirectedRun run = runRedirected(program, c.typed);
    chmod(directory.c_str(), 0755);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    size_t at = 0;
    for (const std::string& part : c.words) {
      const size_t found = run.err.find(withDirectory(part, directory), at);
      EXPECT_NE(found, std::string::npos) << withDirectory(part, directory) << "\n" << run.err;
      at = found == std::string::npos ? at : found;
    }
  }
}

}  // namespace
