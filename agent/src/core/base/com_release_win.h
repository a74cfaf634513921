#pragma once

// Drops the caller's reference to a COM object (a Direct3D device, context or
// texture) and clears the pointer; harmless on null, so that release paths
// may run twice.
namespace vn {

template <typename T>
void release_com(T*& ptr) {
  if (ptr != nullptr) {
    ptr->Release();
    ptr = nullptr;
  }
}

}  // namespace vn
