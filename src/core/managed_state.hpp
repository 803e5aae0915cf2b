#pragma once
// The objects the setup hook registers, through which every command reaches shared data. Each is
// found by its type; each type names itself (`kManagedName`) for the message a command gives
// while it is missing.

#include <map>
#include <memory>
#include <typeindex>

namespace brindle {

class ManagedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_.insert_or_assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)));
  }

  // None while no state of that type is managed.
  template <class T>
  std::shared_ptr<T> find() const {
    auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace brindle
