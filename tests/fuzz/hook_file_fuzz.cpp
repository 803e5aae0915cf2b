// libFuzzer target for the reading of hook.json. Input: the file's bytes.
#include "fuzz_checks.hpp"
#include "tkh/hook_file.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = brindle::fuzz::text_of(data, size);
  auto file = brindle::hook_file_from_text(text);
  if (!file) {
    require(!file.error().empty());
    return 0;
  }
  // Whatever the address, it is one of the names the file gave.
  if (auto address = brindle::hook_address(*file)) {
    if (auto* socket = std::get_if<brindle::SocketAddress>(&*address))
      require(file->socket == socket->path && !socket->path.empty());
    else
      require(file->pipe == std::get<brindle::PipeAddress>(*address).name);
  }
  return 0;
}
