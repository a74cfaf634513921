#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "core/base/crash_restore.h"
#include "input/injected_input.h"

namespace vn {

// Puts input into the desktop the session streams: SendInput on Windows,
// XTest on the X display named by DISPLAY on Linux.
//
// As a CrashRestorable, restore() releases every key and mouse button this
// injector holds down; the session makes it the active input while it runs,
// so the crash handlers release them too (prepared ahead of time: no
// allocation, no lock).
class InputInjector : public CrashRestorable {
 public:
  // The platform's injector, or null (logged) when it cannot inject here.
  static std::unique_ptr<InputInjector> Create();

  // Injects `inputs` in order as one batch (one SendInput call on Windows).
  // Returns how many were injected. Called from one thread at a time.
  virtual size_t inject(std::span<const InjectedInput> inputs) = 0;
};

}  // namespace vn
