/*
 * On Windows, variant text comes from the COM task allocator, which the runtime shares.
 */
#include <objbase.h>

#include "encode/amf_variant.h"

namespace vn::encode::amf {

void* allocate_variant_text(size_t bytes) {
  return CoTaskMemAlloc(bytes);
}
void free_variant_text(void* text) {
  CoTaskMemFree(text);
}

}  // namespace vn::encode::amf
