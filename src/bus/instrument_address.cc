#include "bus/instrument_address.h"

#include <utility>

namespace {

constexpr DeviceAddress PROGRAM_DEVICE = {1, -1};

class InstrumentAddress final : public BusBackend {
 public:
  InstrumentAddress(std::unique_ptr<BusBackend> inner, DeviceAddress instrument)
      : inner_(std::move(inner)), instrument_(instrument) {}

  BusOutcome reset() override { return inner_->reset(); }
  BusOutcome clearAll() override { return inner_->clearAll(); }
  BusOutcome clearDevice(DeviceAddress device) override {
    return inner_->clearDevice(moved(device));
  }
  BusOutcome output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override {
    return inner_->output(moved(device), bytes, eoiOnLast);
  }
  EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                    const EnterRules& rules) override {
    return inner_->enter(moved(device), buffer, count, rules);
  }

  DeviceAddress instrumentOf(DeviceAddress device) const { return moved(device); }

 private:
  DeviceAddress moved(DeviceAddress device) const {
    const bool program = device.primary == PROGRAM_DEVICE.primary &&
                         device.secondary == PROGRAM_DEVICE.secondary;
    return program ? instrument_ : device;
  }
  std::optional<DeviceAddress> moved(std::optional<DeviceAddress> device) const {
    return device ? std::optional(moved(*device)) : std::nullopt;
  }

  std::unique_ptr<BusBackend> inner_;
  DeviceAddress instrument_;
};

}  // namespace

std::unique_ptr<BusBackend> atInstrumentAddress(std::unique_ptr<BusBackend> backend,
                                                DeviceAddress instrument) {
  return std::make_unique<InstrumentAddress>(std::move(backend), instrument);
}

DeviceAddress instrumentAddressOf(const BusBackend& backend, DeviceAddress device) {
  const auto* moving = dynamic_cast<const InstrumentAddress*>(&backend);
  return moving != nullptr ? moving->instrumentOf(device) : device;
}
