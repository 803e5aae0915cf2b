#include "shell/folder_owner.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/open_file.hpp"
#include "core/read_whole_file.hpp"
#include "core/system_error_text.hpp"
#include "platform/glib_handle.hpp"

namespace brindle::shell {

namespace fs = std::filesystem;

namespace {

// How long a second start waits for the owner to answer; the owner may be busy starting up.
constexpr guint kAnswerSeconds = 10;
constexpr std::string_view kShown = "shown\n";

// The owner listens on an abstract socket named after the lock file itself, so that every path to
// the folder meets the same owner, and nothing of it outlives the owner on the disk.
std::string owner_address(std::string_view identifier, const OpenFile& lock) {
  struct stat status {};
  ::fstat(lock.fd(), &status);
  return std::string(identifier) + "/" + std::to_string(status.st_dev) + "-" +
         std::to_string(status.st_ino);
}

GObjectPtr<GSocketAddress> abstract_address(const std::string& name) {
  return GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new_with_type(
      name.data(), static_cast<gint>(name.size()), G_UNIX_SOCKET_ADDRESS_ABSTRACT));
}

// Anyone on this computer may reach an abstract socket; only our own user counts.
bool is_our_user(GSocketConnection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  auto credentials = GObjectPtr<GCredentials>::adopt(g_socket_get_credentials(socket, nullptr));
  return credentials && g_credentials_get_unix_user(credentials.get(), nullptr) == ::getuid();
}

gboolean on_second_start(GSocketService*, GSocketConnection* connection, GObject*, gpointer show) {
  if (!is_our_user(connection)) return TRUE;
  (*static_cast<std::function<void()>*>(show))();
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), kShown.data(),
                            kShown.size(), nullptr, nullptr, nullptr);
  return TRUE;
}

// Asks the owner listening at `name` to show its window; the error says why it did not.
std::expected<void, std::string> ask_owner_to_show(const std::string& name) {
  auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), kAnswerSeconds);
  auto address = abstract_address(name);
  GError* raw = nullptr;
  auto connection = GObjectPtr<GSocketConnection>::adopt(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &raw));
  ErrorHandle error(raw);
  if (!connection) return std::unexpected(error_text(error, "it cannot be reached"));
  if (!is_our_user(connection.get()))
    return std::unexpected(std::string("another user's program answers in its place"));
  std::array<char, kShown.size()> answer{};
  gsize got = 0;
  g_input_stream_read_all(g_io_stream_get_input_stream(G_IO_STREAM(connection.get())),
                          answer.data(), answer.size(), &got, nullptr, &raw);
  error.reset(raw);
  if (error) return std::unexpected(error_text(error, "it did not answer"));
  if (std::string_view(answer.data(), got) != kShown)
    return std::unexpected(std::string("it did not answer"));
  return {};
}

}  // namespace

struct FolderOwner::Parts {
  std::unique_ptr<OpenFile> lock;
  std::function<void()> show;
  // Last, so that it stops listening before `show` goes.
  GObjectPtr<GSocketService> listener;

  ~Parts() {
    if (listener) g_socket_listener_close(G_SOCKET_LISTENER(listener.get()));
  }
};

FolderOwner::FolderOwner() = default;
FolderOwner::FolderOwner(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FolderOwner::FolderOwner(FolderOwner&&) noexcept = default;
FolderOwner& FolderOwner::operator=(FolderOwner&&) noexcept = default;
FolderOwner::~FolderOwner() = default;

std::expected<FolderOwner, NotOwned> own_data_folder(const fs::path& folder,
                                                     std::string_view identifier,
                                                     std::function<void()> show) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path path = folder / "instance.lock";
  // Opened as the other files of the folder are: a FIFO in its place must not hold the start.
  auto opened = open_regular_file(path, O_RDWR | O_CREAT, 0600);
  if (!opened) {
    // A lock on no file guards nothing, and a later start would not meet this one.
    if (opened.error() == std::errc::is_a_directory || opened.error() == not_a_regular_file())
      return std::unexpected("cannot open " + path.string() + ": " +
                             system_error_text(opened.error()));
    // A folder that cannot hold the lock file cannot hold the other files either: the start
    // goes on as it would without the lock, and each save reports its own failure.
    return FolderOwner();
  }
  auto lock = std::make_unique<OpenFile>(*std::move(opened));
  const std::string name = owner_address(identifier, *lock);
  if (::flock(lock->fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return FolderOwner();
    auto shown = ask_owner_to_show(name);
    if (shown) return std::unexpected(OwnedElsewhere{});
    return std::unexpected(
        OwnedElsewhere{"Brindlewick is already running with the data folder " + folder.string() +
                       " and could not be asked to show its window: " + shown.error()});
  }

  auto parts = std::make_unique<FolderOwner::Parts>();
  parts->lock = std::move(lock);
  parts->show = std::move(show);
  parts->listener = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
  auto address = abstract_address(name);
  // Without the listener the folder is still owned; a later start then says it cannot hand over.
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(parts->listener.get()), address.get(),
                                    G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                    nullptr, nullptr)) {
    g_signal_connect(parts->listener.get(), "incoming", G_CALLBACK(on_second_start), &parts->show);
  }
  return FolderOwner(std::move(parts));
}

}  // namespace brindle::shell
