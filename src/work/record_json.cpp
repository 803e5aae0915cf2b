/*
 * Tells whether a field's key stood twice, by looking up the record's JSON pointer among the
 * repeated keys.
 */
#include "work/record_json.hpp"

#include <algorithm>

namespace brindle {

bool RecordOrigin::repeated(std::string_view key) const {
  if (repeated_ == nullptr) return false;
  auto found = repeated_->find(pointer_.to_string());
  return found != repeated_->end() && std::ranges::find(found->second, key) != found->second.end();
}

}  // namespace brindle
