// Placeholder until the adapter lands: no interface answers.
#include "bus/adapter.h"
#include "bus/error_state.h"

void busReset(int32_t) { busComplete(BUS_E_SELECT); }
void busClear(int32_t) { busComplete(BUS_E_SELECT); }
void busSetMatch(int32_t, const Text&, int16_t) { busComplete(BUS_E_SELECT); }
void busSetEoi(int32_t, int16_t) { busComplete(BUS_E_SELECT); }
void busOutputString(int32_t, const Text&, int16_t) { busComplete(BUS_E_SELECT); }
void busEnterString(int32_t, Text&, int16_t, int16_t&) { busComplete(BUS_E_SELECT); }
void busTerminationReason(int32_t, int16_t& r) { r = 0; busComplete(BUS_E_SELECT); }
