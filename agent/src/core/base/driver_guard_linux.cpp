/*
 * Runs the call unguarded: a fault crashes, and the result is always true.
 */
#include "core/base/driver_guard.h"

namespace vn {

bool run_driver_guarded(void (*fn)(void*), void* context, uint32_t*) {
  fn(context);
  return true;
}

}  // namespace vn
