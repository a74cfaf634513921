#pragma once

#include <string>

// A vendor runtime loaded at run time (a DLL on Windows, a shared object on
// Linux) instead of being linked, so that the agent starts on machines that
// lack it. Owns the handle: the library is unloaded on close() or
// destruction, after which symbols taken from it must not be used.
namespace vn {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }

  // Loads `name` (UTF-8) through the system's search order; an already loaded
  // library is closed first. False when it cannot be loaded; `error` (when
  // given) receives the system's reason.
  bool open(const std::string& name, std::string* error = nullptr);

  // The address of the exported `symbol`, or null when the library is not
  // open or does not export it.
  void* symbol(const char* symbol) const;

  template <typename Function>
  Function function(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

  bool is_open() const { return handle_ != nullptr; }

  // Unloads the library. Harmless twice.
  void close();

 private:
  void* handle_ = nullptr;
};

}  // namespace vn
