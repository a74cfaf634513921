/*
 * Delegates to the structured-exception guard, which supplies the result and exception code.
 */
#include "core/base/driver_guard.h"

#include "core/base/seh_guard_win.h"

namespace vn {

bool run_driver_guarded(void (*fn)(void*), void* context, uint32_t* code) { return run_seh_guarded(fn, context, code); }

}  // namespace vn
