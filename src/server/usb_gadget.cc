/*
 * Builds a USB gadget as folders, attribute files and a link in configfs, mounts its FunctionFS
 * function, and takes it all down again. make() checks the kernel's side and the controller, then
 * create() builds step by step and stops at the first failure with a problem line. bind() comes
 * last, once the function's descriptors are written to the mount. The object's paths and flags
 * record how far the work got, and remove() reads them to undo just that much.
 */
#include "server/usb_gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/outside_text.h"

namespace {

constexpr const char* GADGETS = "/sys/kernel/config/usb_gadget";
constexpr const char* CONTROLLERS = "/sys/class/udc";
constexpr const char* OUR_PREFIX = "qvx-sim-server.";
constexpr const char* LANGUAGE = "/strings/0x409";
constexpr const char* CONFIGURATION = "/configs/c.1";

bool exists(const std::string& path) {
  struct stat status{};
  return ::lstat(path.c_str(), &status) == 0;
}

// A folder that is missing or unreadable gives an empty list, the same as an empty one. Dot names
// are skipped, and the order is readdir's.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(listing);
  }
  return names;
}

// Empty when the file cannot be read. An unbound gadget's UDC attribute reads as empty too, so it
// does not equal the non-empty name that boundTo() looks for.
std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Writes text to a configfs attribute; false with errno set.
bool put(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() may change errno, and the callers build their problem line from it.
  const int error = errno;
  ::close(fd);
  errno = error;
  return written;
}

// Names and paths from outside (the command line, configfs, the
// environment) reach the problem line neutralised.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + neutralised(name);
  return text;
}

bool configfsMounted() {
  std::ifstream mounts("/proc/mounts");
  std::string line;
  // A line reads like "configfs /sys/kernel/config configfs rw"; the spaces match the type field,
  // not the source name at the line's start.
  while (std::getline(mounts, line))
    if (line.find(" configfs ") != std::string::npos) return true;
  return false;
}

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

// The controller to bind to: the one named, or the only one there is.
bool chooseController(std::string& udc, std::string& problem) {
  const std::vector<std::string> there = entries(CONTROLLERS);
  if (there.empty()) {
    problem = "no USB device controller in /sys/class/udc: a board needs its controller's "
              "driver in peripheral (gadget) mode; for a test, modprobe dummy_hcd";
    return false;
  }
  if (!udc.empty()) {
    for (const std::string& name : there)
      if (name == udc) return true;
    problem = "no USB device controller " + neutralised(udc) + " in /sys/class/udc (there: " +
              joined(there) + ")";
    return false;
  }
  if (there.size() > 1) {
    problem = std::to_string(there.size()) + " USB device controllers in /sys/class/udc (" +
              joined(there) + "): name one with --usb=UDC";
    return false;
  }
  udc = there.front();
  return true;
}

// The gadget bound to udc, if one is.
std::string boundTo(const std::string& udc) {
  for (const std::string& gadget : entries(GADGETS))
    if (firstLine(std::string(GADGETS) + "/" + gadget + "/UDC") == udc) return gadget;
  return {};
}

std::string busyWords(const std::string& udc, const std::string& gadget) {
  std::string words = "the USB device controller " + neutralised(udc) + " is busy: gadget " +
                      neutralised(gadget) + " is bound to it";
  if (gadget.rfind(OUR_PREFIX, 0) == 0)
    words += " (another qvx-sim-server's, pid " + neutralised(gadget.substr(std::strlen(OUR_PREFIX))) + ")";
  return words;
}

std::string temporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvx-sim-server-ffs.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

std::unique_ptr<UsbGadget> UsbGadget::make(const std::string& udc, const GadgetIdentity& identity,
                                           std::string& problem) {
  if (!exists(GADGETS)) {
    problem = configfsMounted()
                  ? "the libcomposite module is not loaded (no /sys/kernel/config/usb_gadget): "
                    "modprobe -a libcomposite usb_f_fs"
                  : "configfs is not mounted on /sys/kernel/config: modprobe -a libcomposite "
                    "usb_f_fs, then mount -t configfs none /sys/kernel/config";
    return nullptr;
  }
  // The object exists before the checks, so each early return below destroys it and runs remove():
  // that does nothing while dir_ is empty, and otherwise takes down whatever create() had made.
  std::unique_ptr<UsbGadget> gadget(new UsbGadget);
  gadget->udc_ = udc;
  if (!chooseController(gadget->udc_, problem)) return nullptr;
  // An early check for a clear message: another gadget can still take the controller before
  // bind(), which handles that itself.
  if (const std::string other = boundTo(gadget->udc_); !other.empty()) {
    problem = busyWords(gadget->udc_, other);
    return nullptr;
  }
  if (!gadget->create(identity, problem)) return nullptr;
  return gadget;
}

bool UsbGadget::create(const GadgetIdentity& identity, std::string& problem) {
  const std::string pid = std::to_string(::getpid());
  dir_ = std::string(GADGETS) + "/" + OUR_PREFIX + pid;
  instance_ = "qvx" + pid;
  function_ = dir_ + "/functions/ffs." + instance_;
  if (::mkdir(dir_.c_str(), 0755) != 0) {
    problem = "cannot make the gadget " + dir_ + ": " + std::strerror(errno) +
              (errno == EACCES || errno == EPERM ? " (configfs needs root)" : "");
    // An empty dir_ keeps remove() away from a folder that this object did not make, such as one
    // already there under the same name.
    dir_.clear();
    return false;
  }
  // The order matters: each mkdir makes the kernel fill the folder with the attributes written
  // after it. The chain stops at the first step that fails, and the problem line names that step's
  // errno.
  const bool described =
      put(dir_ + "/idVendor", hex(identity.vendor)) && put(dir_ + "/idProduct", hex(identity.product)) &&
      put(dir_ + "/bcdDevice", "0x0100") && put(dir_ + "/bcdUSB", "0x0200") &&
      ::mkdir((dir_ + LANGUAGE).c_str(), 0755) == 0 &&
      put(dir_ + LANGUAGE + "/manufacturer", identity.manufacturer) &&
      put(dir_ + LANGUAGE + "/product", identity.productName) &&
      put(dir_ + LANGUAGE + "/serialnumber", identity.serial) &&
      ::mkdir((dir_ + CONFIGURATION).c_str(), 0755) == 0 &&
      ::mkdir((dir_ + CONFIGURATION + LANGUAGE).c_str(), 0755) == 0 &&
      put(dir_ + CONFIGURATION + LANGUAGE + "/configuration", "USBTMC") &&
      put(dir_ + CONFIGURATION + "/MaxPower", "100");
  if (!described) {
    problem = "cannot describe the gadget " + dir_ + ": " + std::strerror(errno);
    return false;
  }
  if (::mkdir(function_.c_str(), 0755) != 0) {
    problem = errno == ENOENT || errno == ENODEV
                  ? "the usb_f_fs module is not loaded (configfs knows no ffs function): "
                    "modprobe usb_f_fs"
                  : "cannot make the function " + function_ + ": " + std::strerror(errno);
    function_.clear();
    return false;
  }
  linked_ = ::symlink(function_.c_str(), (dir_ + CONFIGURATION + "/ffs." + instance_).c_str()) == 0;
  if (!linked_) {
    problem = "cannot put the function in the configuration: " + std::string(std::strerror(errno));
    return false;
  }
  mount_ = temporaryFolder();
  if (mount_.empty()) {
    problem = "cannot make a folder for functionfs under $TMPDIR or /tmp: " +
              std::string(std::strerror(errno));
    return false;
  }
  // functionfs finds its function by the mount's source, which must be the name after "ffs.";
  // hence the function's folder is made first.
  mounted_ = ::mount(instance_.c_str(), mount_.c_str(), "functionfs", 0, nullptr) == 0;
  if (!mounted_) {
    problem = errno == ENODEV ? "the usb_f_fs module is not loaded (no functionfs file system): "
                                "modprobe usb_f_fs"
                              : "cannot mount functionfs on " + neutralised(mount_) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool UsbGadget::bind(std::string& problem) {
  bound_ = put(dir_ + "/UDC", udc_);
  if (bound_) return true;
  // boundTo() opens files and may change errno, so the error is kept first.
  const int error = errno;
  const std::string other = boundTo(udc_);
  problem = error == EBUSY && !other.empty()
                ? busyWords(udc_, other)
                : "cannot bind the gadget to " + neutralised(udc_) + ": " + std::strerror(error);
  return false;
}

// Undoes bind() and create() in reverse, each step only if its flag or path says so. The empty
// dir_ at the end makes a second call, such as the destructor's, do nothing.
void UsbGadget::remove() {
  if (dir_.empty()) return;
  // Writing a bare newline in place of a controller's name unbinds the gadget, which comes before
  // its parts are taken away.
  if (bound_) put(dir_ + "/UDC", "\n");
  bound_ = false;
  if (linked_) ::unlink((dir_ + CONFIGURATION + "/ffs." + instance_).c_str());
  linked_ = false;
  // The mount is busy while a thread still has endpoints open; MNT_DETACH then takes it out of the
  // tree at once and finishes when the last file closes.
  if (mounted_ && ::umount(mount_.c_str()) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
  mounted_ = false;
  if (!mount_.empty()) ::rmdir(mount_.c_str());
  // Inner folders come before those that hold them, as rmdir needs. The attribute files are the
  // kernel's and go with their folder.
  for (const std::string& entry : {dir_ + CONFIGURATION + LANGUAGE, dir_ + CONFIGURATION,
                                   function_, dir_ + LANGUAGE, dir_})
    if (!entry.empty() && exists(entry)) ::rmdir(entry.c_str());
  dir_.clear();
}
