#include "core/base/crash_restore.h"

namespace vn {
namespace {

std::atomic<CrashRestorable*> g_active_isolation{nullptr};
std::atomic<CrashRestorable*> g_active_input{nullptr};
// The crash handlers use these from a signal handler, where a lock could be held by the crashed code.
static_assert(std::atomic<CrashRestorable*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

void set_active_isolation(CrashRestorable* isolation) { g_active_isolation.store(isolation); }

CrashRestorable* active_isolation() { return g_active_isolation.load(); }

void set_active_input(CrashRestorable* input) { g_active_input.store(input); }

CrashRestorable* active_input() { return g_active_input.load(); }

namespace {

void restore_after_crash(std::atomic<CrashRestorable*>& slot) {
  CrashRestorable* restorable = slot.exchange(nullptr);
  if (restorable == nullptr) return;
  restorable->mark_crashed();
  restorable->restore_once();
}

}  // namespace

void restore_desktop_after_crash() {
  restore_after_crash(g_active_isolation);
  restore_after_crash(g_active_input);
}

}  // namespace vn
