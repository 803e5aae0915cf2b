#pragma once
// A sign-in that is always there: the fake backlog's personal key, for programs that reach the
// fake without credential files or a keyring.

#include "core/token_source.hpp"
#include "fakes/fake_backlog.hpp"

namespace brindle::fakes {

class FixedKeyTokens final : public TokenSource {
 public:
  Task<BearerResult> bearer(const Settings&, bool) const override {
    co_return "Bearer " + std::string(kFakePersonalKey);
  }
  bool renewable(const Settings&) const override { return false; }
  bool signed_in(const Settings&) const override { return true; }
};

}  // namespace brindle::fakes
