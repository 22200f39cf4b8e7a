/*
 * Finds which variant a tagged value names, as the step before read_variant reads its fields.
 */
#include "commands/strict_record.hpp"

namespace velmiran {

Tagged read_tag(const shell::Json& value, std::string_view enumeration, Names tags) {
  const shell::Json* tag = nullptr;
  if (value.is_object()) {
    const auto found = value.find(tag_key);
    if (found != value.end()) tag = &*found;
  } else if (value.is_array()) {
    if (!value.empty()) tag = &value.front();
  } else {
    shell::wrong_type(value, "internally tagged enum " + std::string(enumeration));
  }
  // Reached by an object without the key and by an empty array alike.
  if (tag == nullptr) missing_field(tag_key);
  if (!tag->is_string()) shell::wrong_type(*tag, "variant identifier");
  // Keeps a reference to `value`, which must outlive the result.
  return {variant_index(tag->get_ref<const std::string&>(), tags), value};
}

}  // namespace velmiran
