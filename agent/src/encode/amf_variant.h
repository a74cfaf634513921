#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/amf_interfaces.h"

// Building, reading and clearing AMF variants. The runtime ships these as
// inline header code, not as exports, so the agent has its own.
namespace vn::encode::amf {

// All 24 bytes zero: the empty variant GetProperty expects.
Variant empty_variant();
Variant int64_variant(int64_t value);
Variant bool_variant(bool value);
Variant rate_variant(uint32_t num, uint32_t den);

// The variant as an integer: INT64 as it is, BOOL as 0 or 1, DOUBLE and FLOAT
// truncated toward zero when in range. False for every other type.
bool variant_to_int64(const Variant& variant, int64_t& value);

// Frees what a variant received from the runtime owns (its text, its interface
// reference) and leaves it empty. Harmless on an empty variant.
void clear_variant(Variant& variant);

// The allocator of the text in STRING and WSTRING variants, shared with the
// runtime: CoTaskMemAlloc/CoTaskMemFree on Windows, malloc/free elsewhere.
void* allocate_variant_text(size_t bytes);
void free_variant_text(void* text);

}  // namespace vn::encode::amf
