/*
 * Measures the RMS level of float samples in dBFS and finds the dominant frequency of a mono
 * signal. dominant_frequency_hz keeps at most the latest 65536 samples and returns empty for short
 * input, a bad range or a level below the tone threshold (via rms_dbfs). It then removes the mean,
 * applies a Hann window, zero-pads to a power of two and runs the local radix-2 FFT. The strongest
 * bin in range is refined with a parabola through log magnitudes.
 */
#include "tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace vn::launcher {
namespace {

constexpr size_t kMinSamples = 64;
constexpr size_t kMaxFftSize = size_t{1} << 16;

// In-place iterative radix-2 FFT; the size is a power of two.
void fft(std::vector<std::complex<double>>& data) {
  const size_t n = data.size();
  // Bit-reversal permutation: j is kept as i with its bits reversed, incremented from the top bit
  // down. Each pair is swapped once (only when i < j); for n = 8, i = 1 pairs with j = 4.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  // Butterfly stages: the block length doubles each pass, and the twiddle factor advances by
  // e^(-2πi/length) for each k within a block.
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t start = 0; start < n; start += length) {
      std::complex<double> twiddle(1.0, 0.0);
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> even = data[start + k];
        const std::complex<double> odd = data[start + k + length / 2] * twiddle;
        data[start + k] = even + odd;
        data[start + k + length / 2] = even - odd;
        twiddle *= step;
      }
    }
  }
}

}  // namespace

double rms_dbfs(std::span<const float> samples) {
  if (samples.empty()) return kLevelFloorDbfs;
  double sum = 0;
  for (const float s : samples) sum += double(s) * double(s);
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // The negated test also turns a NaN from non-finite samples into the floor.
  if (!(rms > 0)) return kLevelFloorDbfs;
  // Example: an RMS of 0.5 gives 20·log10(0.5) ≈ -6.02 dBFS.
  return std::max(kLevelFloorDbfs, 20.0 * std::log10(rms));
}

std::optional<double> dominant_frequency_hz(std::span<const float> samples, double sample_rate, double min_hz,
                                            double max_hz) {
  if (samples.size() > kMaxFftSize) samples = samples.last(kMaxFftSize);
  // The negated comparisons also reject NaN arguments.
  if (samples.size() < kMinSamples || !(sample_rate > 0) || !(min_hz >= 0) || !(max_hz > min_hz)) return std::nullopt;
  if (rms_dbfs(samples) < kToneThresholdDbfs) return std::nullopt;

  // Removing the mean keeps a DC offset out of bin 0 and, through the window's lobe, out of the
  // low bins.
  double mean = 0;
  for (const float s : samples) mean += s;
  mean /= static_cast<double>(samples.size());
  // The next power of two at or above the count: 48000 samples become 65536. The value-initialized
  // vector supplies zeros for the padding.
  size_t size = 1;
  while (size < samples.size()) size <<= 1;
  std::vector<std::complex<double>> spectrum(size);
  // Dividing by n-1 makes the window 0 at both ends. n ≥ 64 here, so the divisor is never 0.
  const double last = static_cast<double>(samples.size() - 1);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / last);
    spectrum[i] = (samples[i] - mean) * hann;
  }
  fft(spectrum);

  // Example: 48000 Hz over 65536 points gives bins about 0.732 Hz wide.
  const double bin_hz = sample_rate / static_cast<double>(size);
  // Start at least at bin 1 to skip DC, and round up so the first bin is not below min_hz.
  const size_t first = std::max<size_t>(1, static_cast<size_t>(std::ceil(min_hz / bin_hz)));
  // The end is exclusive and capped at size/2, so only bins up to Nyquist are searched.
  const size_t end = std::min(size / 2, static_cast<size_t>(std::floor(max_hz / bin_hz)) + 1);
  // The range is narrower than one bin, or it lies above Nyquist.
  if (first >= end) return std::nullopt;
  size_t peak = first;
  for (size_t k = first; k < end; ++k) {
    if (std::norm(spectrum[k]) > std::norm(spectrum[peak])) peak = k;
  }
  // Every bin in range is zero, so there is no peak to report.
  if (!(std::norm(spectrum[peak]) > 0)) return std::nullopt;

  // A Hann window's main lobe is close to a Gaussian: a parabola through the
  // log magnitudes locates its centre between bins.
  double offset = 0;
  // Interpolation needs both neighbours inside the searched half of the spectrum; a peak on the
  // edge stays at its bin.
  if (peak > 0 && peak + 1 < size / 2) {
    // The 1e-300 floor keeps log away from zero magnitudes.
    const auto log_magnitude = [&](size_t k) { return std::log(std::max(std::abs(spectrum[k]), 1e-300)); };
    const double left = log_magnitude(peak - 1), centre = log_magnitude(peak), right = log_magnitude(peak + 1);
    const double curvature = left - 2.0 * centre + right;
    // Only a downward curvature is a maximum. The vertex offset is clamped to half a bin either
    // side.
    if (curvature < 0) offset = std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
  }
  return (static_cast<double>(peak) + offset) * bin_hz;
}

}  // namespace vn::launcher
