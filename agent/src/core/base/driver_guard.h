#pragma once

#include <cstdint>
#include <type_traits>

// Calls into vendor drivers from portable code. On Windows the call runs
// under a structured-exception guard (seh_guard_win.h): a hardware exception
// raised inside the driver becomes a false result with its code. Elsewhere a
// fault inside a driver is a crash like any other and the call simply runs.
//
// The guarded call must be a thin wrapper around the foreign call: on a fault
// its own local objects are not destroyed.
namespace vn {

// Runs fn(context). True when it returned normally; false with `*code` set to
// the exception code when a hardware exception ended it.
bool run_driver_guarded(void (*fn)(void*), void* context, uint32_t* code);

template <typename Call>
bool driver_guarded(Call&& call, uint32_t* code) {
  auto trampoline = [](void* context) { (*static_cast<std::remove_reference_t<Call>*>(context))(); };
  return run_driver_guarded(trampoline, const_cast<void*>(static_cast<const void*>(&call)), code);
}

}  // namespace vn
