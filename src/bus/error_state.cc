#include "bus/error_state.h"

#include <algorithm>

#include "runtime/reports.h"

namespace {

constexpr TextView ERROR_SOURCE = "HP-IB";

struct Registered {
  float* code = nullptr;
  Text* text = nullptr;
  Text* source = nullptr;
  float* last = nullptr;
} registered;

// Overwrites the characters of a registered text in place, blank-padded,
// never changing its length.
void overwrite(Text& field, TextView value) {
  std::fill(field.begin(), field.end(), ' ');
  std::copy_n(value.begin(), std::min(value.size(), field.size()), field.begin());
}

}  // namespace

void busRegisterErrorState(float& busErrorCode, Text& busErrorText, Text& busErrorSource,
                           float& busLastError) {
  registered = {&busErrorCode, &busErrorText, &busErrorSource, &busLastError};
}

void busComplete(int k) {
  if (registered.code == nullptr) return;
  if (k == BUS_OK) {
    if (registered.text->empty() || (*registered.text)[0] == ' ') return;
    overwrite(*registered.text, "");
    overwrite(*registered.source, "");
    *registered.code = 0;
    return;
  }
  if (k < 1 || k > 8) k = BUS_E_UNKNOWN;
  const float code = static_cast<float>(100000 + k);
  *registered.code = code;
  *registered.last = code;
  overwrite(*registered.text, findReport(ReportKind::HPIB, k)->text);
  overwrite(*registered.source, ERROR_SOURCE);
}
