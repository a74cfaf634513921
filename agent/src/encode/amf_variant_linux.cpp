/*
 * On Linux, variant text uses malloc and free, as the runtime does there.
 */
#include <cstdlib>

#include "encode/amf_variant.h"

namespace vn::encode::amf {

void* allocate_variant_text(size_t bytes) {
  return std::malloc(bytes);
}
void free_variant_text(void* text) {
  std::free(text);
}

}  // namespace vn::encode::amf
