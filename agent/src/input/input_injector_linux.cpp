#include "input/input_injector.h"

namespace vn {

std::unique_ptr<InputInjector> InputInjector::Create() { return nullptr; }

}  // namespace vn
