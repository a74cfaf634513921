/*
 * Builds, reads and clears AMF variants. Each builder starts from an all-zero variant and sets one
 * tag and one union member. variant_to_int64 converts the numeric tags, and clear_variant releases
 * what string and interface variants own before zeroing.
 */
#include "encode/amf_variant.h"

#include <cmath>
#include <cstring>

namespace vn::encode::amf {

Variant empty_variant() {
  Variant variant;
  // Zeroing all 24 bytes gives the tag kEmpty (0), and the padding and unused union bytes hold no
  // stale bits.
  std::memset(&variant, 0, sizeof(variant));
  return variant;
}

Variant int64_variant(int64_t value) {
  Variant variant = empty_variant();
  variant.type = VariantType::kInt64;
  variant.int64_value = value;
  return variant;
}

Variant bool_variant(bool value) {
  Variant variant = empty_variant();
  variant.type = VariantType::kBool;
  variant.bool_value = value;
  return variant;
}

Variant rate_variant(uint32_t num, uint32_t den) {
  Variant variant = empty_variant();
  variant.type = VariantType::kRate;
  variant.rate_value = {num, den};
  return variant;
}

namespace {

bool truncate_to_int64(double value, int64_t& out) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // This rejects NaN, infinities and values the cast would overflow. For example, 3.9 becomes 3
  // and -3.9 becomes -3.
  if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return false;
  out = static_cast<int64_t>(value);
  return true;
}

}  // namespace

bool variant_to_int64(const Variant& variant, int64_t& value) {
  switch (variant.type) {
    case VariantType::kInt64: value = variant.int64_value; return true;
    case VariantType::kBool: value = variant.bool_value ? 1 : 0; return true;
    case VariantType::kDouble: return truncate_to_int64(variant.double_value, value);
    case VariantType::kFloat: return truncate_to_int64(variant.float_value, value);
    default: return false;
  }
}

void clear_variant(Variant& variant) {
  switch (variant.type) {
    case VariantType::kString: free_variant_text(variant.string_value); break;
    case VariantType::kWString: free_variant_text(variant.wstring_value); break;
    case VariantType::kInterface:
      if (variant.interface_value != nullptr) variant.interface_value->Release();
      break;
    default: break;
  }
  // Resetting after the free keeps a second clear from freeing or releasing the same pointer
  // again.
  variant = empty_variant();
}

}  // namespace vn::encode::amf
