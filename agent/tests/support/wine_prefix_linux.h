#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vn::test {

// A fresh Wine prefix in a temporary folder, for running Windows builds of
// the project as real processes beside Linux ones. Nothing outside the folder
// changes: no settings of the machine's own prefixes, no menu entries, no
// Mono or Gecko installs. Stopped (its wineserver ended) and removed with the
// object.
//
// Wine ties a prefix's server and desktop process to the X display of the
// first program that starts; end_session() ends them, so that the next test's
// first program may bring another display.
class WinePrefix {
 public:
  WinePrefix() = default;
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  // Whether Wine (64-bit) is installed; boot() needs it.
  static bool available();

  // Creates and initialises the prefix (wineboot) on the X display `display`
  // (":N"); takes ten seconds or more. False, with the reason in error(), when
  // Wine is missing or the boot failed.
  bool boot(const std::string& display);
  // Ends the prefix's wineserver and every Wine process of the prefix, and
  // waits for them. Harmless when none runs.
  void end_session() const;
  // end_session() and removes the folder. Harmless twice.
  void stop();

  // The Wine loader to start a Windows program with: {wine, program, args...}.
  const std::string& wine() const { return wine_; }
  // "NAME=value" entries for such a program: the prefix, quiet Wine, no
  // Mono/Gecko/menu helpers, and DISPLAY=`display`.
  std::vector<std::string> environment(const std::string& display) const;
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<TempDir> folder_;
  std::string prefix_;
  std::string wine_;
  std::string wineserver_;
  std::string error_;
};

}  // namespace vn::test
