#include "bus/visa_name.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "backends/host_port.h"
#include "runtime/decimal_number.h"

namespace {

using Fields = std::vector<TextView>;

struct VisaForm {
  TextView type;     // the interface type, before its board number
  TextView written;  // the form, as the problem lines show it
  TextView example;
  std::optional<VisaTarget> (*parse)(TextView board, const Fields& fields, std::string& why);
};

bool sameText(TextView a, TextView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

bool startsWithText(TextView text, TextView start) {
  return text.size() >= start.size() && sameText(text.substr(0, start.size()), start);
}

std::string quoted(TextView part) { return "\"" + std::string(part) + "\""; }

std::optional<uint64_t> numberUpTo(TextView text, uint64_t highest) {
  const auto value = parseWholeNumber(text);
  if (!value || *value > highest) return std::nullopt;
  return value;
}

// "0x0957" or "2391", up to 0xFFFF.
std::optional<uint64_t> usbId(TextView text) {
  if (startsWithText(text, "0x")) {
    text.remove_prefix(2);
    if (text.empty() || text.size() > 4) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
  }
  return numberUpTo(text, 0xFFFF);
}

std::string hex4(uint64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(value));
  return text;
}

// The fields between "::", an IPv6 host's brackets kept whole.
Fields splitFields(TextView name) {
  Fields fields;
  size_t start = 0;
  size_t at = 0;
  while (at <= name.size()) {
    if (at < name.size() && name[at] == '[') {
      const size_t close = name.find(']', at);
      at = close == TextView::npos ? name.size() : close + 1;
      continue;
    }
    if (at == name.size() || name.substr(at, 2) == "::") {
      fields.push_back(name.substr(start, at - start));
      at += 2;
      start = at;
      continue;
    }
    ++at;
  }
  return fields;
}

std::optional<DeviceAddress> primaryIn(TextView text, std::string& why) {
  const auto primary = numberUpTo(text, 29);
  if (!primary) {
    why = quoted(text) + " is not a primary address (0 to 29; 30 is the interface's own)";
    return std::nullopt;
  }
  return DeviceAddress{static_cast<int>(*primary), -1};
}

std::optional<VisaTarget> parseGpib(TextView board, const Fields& fields, std::string& why) {
  if (fields.empty() || fields.size() > 2) {
    why = "a GPIB name has a primary address and at most a secondary one";
    return std::nullopt;
  }
  if (!board.empty() && !numberUpTo(board, 15)) {
    why = quoted(board) + " is not a board number (0 to 15)";
    return std::nullopt;
  }
  std::optional<DeviceAddress> device = primaryIn(fields[0], why);
  if (!device) return std::nullopt;
  if (fields.size() == 2) {
    const auto secondary = numberUpTo(fields[1], 30);
    if (!secondary) {
      why = quoted(fields[1]) + " is not a secondary address (0 to 30)";
      return std::nullopt;
    }
    device->secondary = static_cast<int>(*secondary);
  }
  const auto number = board.empty() ? 0 : *parseWholeNumber(board);
  return VisaTarget{"gpib:" + std::to_string(number), device};
}

// "gpibK,PAD", "hislipK[,PORT]" or another link name, after the host.
std::optional<VisaTarget> tcpipDevice(const std::string& host, TextView device, std::string& why) {
  const size_t comma = device.find(',');
  const TextView name = device.substr(0, comma);
  const TextView after = comma == TextView::npos ? TextView{} : device.substr(comma + 1);
  if (startsWithText(name, "hislip")) {
    Text setting = "hislip://" + host;
    if (comma != TextView::npos) {
      if (!parsePort(after)) {
        why = quoted(after) + " is not a port (1 to 65535)";
        return std::nullopt;
      }
      setting += ":" + std::string(after);
    }
    return VisaTarget{setting + "/" + std::string(name), std::nullopt};
  }
  if (startsWithText(name, "gpib") && comma != TextView::npos) {
    const std::optional<DeviceAddress> primary = primaryIn(after, why);
    if (!primary) return std::nullopt;
    return VisaTarget{"vxi11://" + host + "/" + std::string(name), primary};
  }
  if (!isPlainName(device) || device.empty()) {
    why = quoted(device) + " is not a device name";
    return std::nullopt;
  }
  return VisaTarget{"vxi11://" + host + "/" + std::string(device), std::nullopt};
}

std::optional<VisaTarget> parseTcpip(TextView board, const Fields& fields, std::string& why) {
  if (!board.empty() && !parseWholeNumber(board)) {
    why = quoted(board) + " is not a board number";
    return std::nullopt;
  }
  if (fields.empty() || fields.size() > 2) {
    why = "a TCPIP name has a host and at most a device name";
    return std::nullopt;
  }
  if (fields[0].empty() || !isPlainName(fields[0])) {
    why = quoted(fields[0]) + " is not a host";
    return std::nullopt;
  }
  return tcpipDevice(std::string(fields[0]), fields.size() == 2 ? fields[1] : "inst0", why);
}

std::optional<VisaTarget> parseUsb(TextView board, const Fields& fields, std::string& why) {
  if (!board.empty() && !parseWholeNumber(board)) {
    why = quoted(board) + " is not a board number";
    return std::nullopt;
  }
  if (fields.size() < 3 || fields.size() > 4) {
    why = "a USB name has a vendor id, a product id, a serial number and maybe an interface";
    return std::nullopt;
  }
  const auto vendor = usbId(fields[0]);
  const auto product = usbId(fields[1]);
  const TextView serial = fields[2];
  if (!vendor || !product) {
    why = quoted(vendor ? fields[1] : fields[0]) + " is not a USB id (such as 0x0957)";
    return std::nullopt;
  }
  if (serial.empty() || !isPlainName(serial)) {
    why = quoted(serial) + " is not a serial number";
    return std::nullopt;
  }
  Text setting = "usbtmc:" + hex4(*vendor) + "::" + hex4(*product) + "::" + std::string(serial);
  if (fields.size() == 4) {
    const auto interface = numberUpTo(fields[3], 255);
    if (!interface) {
      why = quoted(fields[3]) + " is not an interface number (0 to 255)";
      return std::nullopt;
    }
    setting += "::" + std::to_string(*interface);
  }
  return VisaTarget{setting, std::nullopt};
}

constexpr VisaForm FORMS[] = {
    {"GPIB", "GPIB[N]::PAD[::SAD]::INSTR", "GPIB0::5::INSTR", parseGpib},
    {"TCPIP", "TCPIP[N]::HOST[::inst0 or ::gpib0,PAD or ::hislip0[,PORT]]::INSTR",
     "TCPIP0::192.168.0.20::hislip0::INSTR", parseTcpip},
    {"USB", "USB[N]::VID::PID::SERIAL[::IFACE]::INSTR", "USB0::0x0957::0x1755::MY12345678::INSTR",
     parseUsb},
};

const VisaForm* formFor(TextView type) {
  for (const VisaForm& form : FORMS)
    if (startsWithText(type, form.type)) return &form;
  return nullptr;
}

std::string refused(const std::string& why, TextView mend) {
  return why + "; " + std::string(mend);
}

std::string formsList() {
  std::string list;
  for (const VisaForm& form : FORMS) list += (list.empty() ? "" : ", ") + std::string(form.written);
  return list;
}

}  // namespace

bool isVisaName(TextView setting) {
  return setting.find("::") != TextView::npos && setting.find("://") == TextView::npos;
}

std::optional<VisaTarget> parseVisaName(TextView name, std::string& problem) {
  Fields fields = splitFields(name);
  const VisaForm* form = formFor(fields.front());
  if (form == nullptr) {
    problem = refused(quoted(fields.front()) + " is not a VISA interface type",
                      "write one of " + formsList());
    return std::nullopt;
  }
  const std::string mend =
      "write " + std::string(form->written) + ", for example " + std::string(form->example);
  const TextView last = fields.back();
  if (sameText(last, "SOCKET")) {
    problem = refused("a ::SOCKET name is a plain socket, which cannot mark the end of a "
                      "message, so the end of the image could not be known",
                      "name the instrument's VXI-11 or HiSLIP resource instead, for example "
                      "TCPIP0::HOST::hislip0::INSTR");
    return std::nullopt;
  }
  if (!sameText(last, "INSTR") || fields.size() < 2) {
    problem = refused(quoted(last) + " is not INSTR at the end", mend);
    return std::nullopt;
  }
  const TextView board = fields.front().substr(form->type.size());
  std::string why;
  std::optional<VisaTarget> target =
      form->parse(board, Fields(fields.begin() + 1, fields.end() - 1), why);
  if (!target) problem = refused(why, mend);
  return target;
}
