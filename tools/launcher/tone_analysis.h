#pragma once

#include <optional>
#include <span>

namespace vn::launcher {

// The level reported for digital silence (and the lowest level reported).
inline constexpr double kLevelFloorDbfs = -120.0;
// Below this level nothing counts as a tone: the dominant frequency is empty.
inline constexpr double kToneThresholdDbfs = -90.0;

// RMS of `samples` in dB relative to a full scale of 1.0 (a full-scale sine
// reads -3.01 dBFS), never below kLevelFloorDbfs; the floor for no samples.
double rms_dbfs(std::span<const float> samples);

// The strongest frequency between `min_hz` and `max_hz` in mono `samples`
// taken at `sample_rate`: a Hann-windowed FFT of the samples (zero-padded to
// a power of two, at most 65536 are used: the latest), its highest bin and a
// parabola through the log magnitudes of that bin and its neighbours. Over one
// second at 48000 Hz that is within about 0.05 Hz of a pure tone. Empty below
// 64 samples, for a level below kToneThresholdDbfs, or for a bad range.
std::optional<double> dominant_frequency_hz(std::span<const float> samples, double sample_rate, double min_hz = 20.0,
                                            double max_hz = 20000.0);

}  // namespace vn::launcher
