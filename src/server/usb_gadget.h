// A USB gadget of one configuration and one FunctionFS function, made in
// configfs (/sys/kernel/config/usb_gadget) and bound to a USB device
// controller, for qvx-sim-server --usb.
//
// make() checks what it needs first and says in words what is missing and
// how to mend it: configfs mounted, the libcomposite module (the
// usb_gadget folder), the usb_f_fs module (the ffs function and the
// functionfs file system), a controller in /sys/class/udc (the only one,
// or the one named) that no gadget is bound to. It loads no module itself.
// The gadget is qvx-sim-server.PID, its function ffs.qvxPID, mounted on a
// fresh folder under $TMPDIR (else /tmp); bind() binds it once the
// function has written its descriptors. remove() unbinds it, unmounts the
// function and removes every entry it made, whatever state make() left;
// the destructor does it too.
#pragma once

#include <memory>
#include <string>

struct GadgetIdentity {
  unsigned vendor, product;
  std::string manufacturer, productName, serial;
};

class UsbGadget {
 public:
  // The gadget made (not bound), or nullptr and the problem in one line.
  // udc empty: the only controller there is.
  static std::unique_ptr<UsbGadget> make(const std::string& udc, const GadgetIdentity& identity,
                                         std::string& problem);
  ~UsbGadget() { remove(); }
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  // Where the function's functionfs is mounted.
  const std::string& mountDir() const { return mount_; }
  const std::string& udc() const { return udc_; }
  bool bind(std::string& problem);
  void remove();

 private:
  UsbGadget() = default;
  bool create(const GadgetIdentity& identity, std::string& problem);

  std::string udc_, dir_, function_, instance_, mount_;
  bool mounted_ = false, linked_ = false, bound_ = false;
};
