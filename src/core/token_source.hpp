#pragma once
// Where a request to the backlog service gets its Authorization value, without the request
// knowing how the sign-in is kept.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "core/settings.hpp"

namespace brindle {

// "Bearer " and the token, or the message that says why there is none.
using BearerResult = std::expected<std::string, std::string>;

class TokenSource {
 public:
  static constexpr std::string_view kManagedName = "tokens";
  virtual ~TokenSource() = default;
  // The Authorization value for settings.org; with `force`, a renewable sign-in is renewed even
  // when it is not due.
  virtual Task<BearerResult> bearer(const Settings& settings, bool force) const = 0;
  // The same value when it is at hand without blocking (no renewal, no read of a file or of the
  // keyring; a look at a file's metadata at most); none sends the caller to bearer().
  virtual std::optional<std::string> bearer_at_hand(const Settings&) const { return std::nullopt; }
  // Whether settings.org holds a sign-in that a forced renewal may replace.
  virtual bool renewable(const Settings& settings) const = 0;
  // Whether settings.org holds a stored, readable sign-in of any kind, due or not. Reads the
  // credential store: call it where blocking is allowed.
  virtual bool signed_in(const Settings& settings) const = 0;
};

}  // namespace brindle
