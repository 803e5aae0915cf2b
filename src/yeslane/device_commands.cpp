/*
 * Enrols this computer with the approvals service, reports its state and revokes it. The three
 * commands at the end read their arguments and the service access, then hand over to enrol_device,
 * device_status or revoke_device. Each of these starts from the stored device record and compares
 * it with the current address and organisation. Enrolling and revoking change the record only
 * after the service has answered, and both finish in device_status, so all three commands answer
 * with the same kind of status object.
 */
#include "yeslane/device_commands.hpp"

#include <system_error>

#include "core/base64.hpp"
#include "core/kept_aside.hpp"
#include "core/system_error_text.hpp"
#include "core/text_cleanup.hpp"
#include "core/try.hpp"
#include "yeslane/decision.hpp"
#include "yeslane/device.hpp"
#include "yeslane/yeslane_access.hpp"
#include "yeslane/yeslane_client.hpp"

namespace brindle {
namespace {

using nlohmann::json;

constexpr std::size_t kLongestName = 80;
constexpr std::string_view kPlatform = "linux";

// A credential that cannot be loaded counts as not signed in, so the status can still be shown.
bool signed_in_with_quibb(const ServiceAccess& access, const Settings& settings) {
  auto stored = load_credential(access.credentials, settings.org);
  return stored && *stored && std::holds_alternative<QuibbCredential>(**stored);
}

// A damaged seed leaves the fingerprint out and does not fail the whole status.
std::optional<std::string> fingerprint_of(const Device& device) {
  auto public_key = device_public_key(device.seed);
  if (!public_key) return std::nullopt;
  return device_fingerprint(*public_key);
}

// The service's status of the device in its list, or why there is none.
void read_listed_status(const json& reply, const std::string& device_id, YeslaneStatus& status) {
  // Set first, so a listed device without a readable status stays "unknown", with no error text.
  // Only a device that is not found in the list reaches the error at the end.
  status.status = "unknown";
  auto devices = reply.is_object() ? reply.find("devices") : reply.end();
  if (reply.is_object() && devices != reply.end() && devices->is_array()) {
    for (const json& listed : *devices) {
      auto id = listed.is_object() ? listed.find("id") : listed.end();
      // An entry that is no object, or whose id is missing or not text, is passed over and the
      // search goes on.
      if (!listed.is_object() || id == listed.end() || *id != device_id) continue;
      if (auto state = listed.find("status"); state != listed.end() && state->is_string()) {
        status.status = state->get<std::string>();
      }
      return;
    }
  }
  status.error = "this server does not list this device for you";
}

// A name of white space alone counts as none and gives the machine's name. The cut counts
// characters, not bytes.
std::string device_name(std::string_view asked) {
  std::string name = trim(asked);
  if (name.empty()) return machine_name();
  return cut_to_chars(name, kLongestName);
}

// A device id in the service's enrol reply, in the one form the service gives ids.
std::optional<std::string> enrolled_id(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto device = reply.find("device");
  if (device == reply.end() || !device->is_object()) return std::nullopt;
  auto id = device->find("id");
  // The form matters later: revoke_device joins the id into a request path, and sign_decision
  // refuses a device id of any other form.
  if (id == device->end() || !id->is_string() || !is_uuid_text(id->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  return id->get<std::string>();
}

// The stored device, or a new key-only one saved at once so that it outlives any failure after.
// A device file that did not read goes aside first: its key may still be trusted.
std::expected<Device, std::string> stored_or_new_device(const CredentialStore& store) {
  auto loaded = load_device(store);
  // Returns before anything is moved or made, so a file that exists but cannot be read stays where
  // it is and keeps its key.
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) return **loaded;
  auto path = device_file_path(store);
  if (!path) return std::unexpected(path.error());
  if (auto kept = keep_aside(*path); !kept) return std::unexpected(kept.error());
  auto seed = new_device_seed();
  if (!seed) return std::unexpected(seed.error());
  // Without a device id this record counts as not enrolled, and a second attempt to enrol finds it
  // and uses the same key again.
  Device device{*std::move(seed), "", "", std::nullopt, ""};
  if (auto saved = save_device(store, device); !saved) return std::unexpected(saved.error());
  return device;
}

std::expected<void, std::string> delete_device_file(const CredentialStore& store) {
  auto path = device_file_path(store);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // A file that is already gone sets no error, so deleting twice succeeds.
  std::filesystem::remove(*path, error);
  if (error) {
    return std::unexpected("cannot remove " + path->filename().string() + ": " +
                           system_error_text(error));
  }
  remove_stale_device_temporaries(store.folder);
  return {};
}

}  // namespace

Answer yeslane_status_json(const YeslaneStatus& status) {
  // Absent texts are written as null, so the answer has the same members in every state.
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Answer(*text) : Answer();
  };
  Answer answer = Answer::object();
  answer["server"] = status.server;
  answer["enrolled"] = status.enrolled;
  answer["device_id"] = text_or_null(status.device_id);
  answer["name"] = status.name;
  answer["fingerprint"] = text_or_null(status.fingerprint);
  answer["status"] = status.status;
  answer["error"] = text_or_null(status.error);
  answer["quibb"] = status.quibb;
  return answer;
}

Task<std::expected<YeslaneStatus, std::string>> device_status(const ServiceAccess& access,
                                                              Settings settings) {
  // `settings` is held by value, so it lives in the coroutine across the wait below. `access` is a
  // reference, and its owner must outlive the task.
  YeslaneStatus status{.server = settings.yeslane_url};
  status.quibb = signed_in_with_quibb(access, settings);
  auto device = load_device(access.credentials);
  if (!device) co_return std::unexpected(device.error());
  if (!*device) co_return status;
  // Set before the enrolment check, so a device that has a key but is not enrolled here still
  // shows its fingerprint.
  status.fingerprint = fingerprint_of(**device);
  auto server = check_yeslane_url(settings.yeslane_url);
  auto device_id = matching_device(**device, server.value_or(""), settings.org);
  // Enrolment with another address or organisation reads as not enrolled, and the service is not
  // asked.
  if (!device_id) co_return status;
  status.enrolled = true;
  status.device_id = device_id;
  status.name = (*device)->name;
  // Named first: g++ 12 mishandles aggregates made inside a coroutine call's arguments.
  YeslaneCall list{Method::Get, "devices", {}, std::nullopt};
  auto listed = co_await yeslane_call(access, settings, std::move(list));
  // A failed call does not fail the status: the record shows enrolment, so the answer keeps that
  // and carries the service's error beside it.
  if (!listed) {
    status.status = "unknown";
    status.error = listed.error().message;
  } else {
    read_listed_status(*listed, *device_id, status);
  }
  co_return status;
}

Task<std::expected<YeslaneStatus, std::string>> enrol_device(
    const ServiceAccess& access, Settings settings, std::string name,
    std::optional<std::string> enrol_code) {
  auto server = check_yeslane_url(settings.yeslane_url);
  if (!server) co_return std::unexpected(server.error());
  auto device = stored_or_new_device(access.credentials);
  if (!device) co_return std::unexpected(device.error());
  // Only an enrolment with this same address and organisation is refused. A device enrolled
  // elsewhere goes on with the same key, and the fields set below replace its former server,
  // organisation and id, since the record has room for one enrolment.
  if (matching_device(*device, *server, settings.org)) {
    co_return std::unexpected(
        "this device is already enrolled with this server; revoke it first to enrol again");
  }
  std::string enrolled_name = device_name(name);
  // Only the public half goes into the request; the seed stays in the record.
  auto public_key = device_public_key(device->seed);
  if (!public_key) co_return std::unexpected(public_key.error());
  json body = {
      {"name", enrolled_name}, {"platform", kPlatform}, {"public_key", base64_encode(*public_key)}};
  // A blank code is left out of the body, not sent as empty text.
  if (std::string code = trim(enrol_code.value_or("")); !code.empty()) body["enrol_code"] = code;

  YeslaneCall enrol{Method::Post, "devices", {}, std::move(body)};
  auto reply = co_await yeslane_call(access, settings, std::move(enrol));
  if (!reply) co_return std::unexpected(reply.error().message);
  auto device_id = enrolled_id(*reply);
  if (!device_id) co_return std::unexpected("Yeslane's answer named no device");
  // Reached only once the service has named a usable id, so every failure above leaves the saved
  // record without a half-made enrolment.
  device->server = *server;
  device->org = settings.org;
  device->device_id = device_id;
  device->name = enrolled_name;
  if (auto saved = save_device(access.credentials, *device); !saved) {
    co_return std::unexpected(saved.error());
  }
  co_return co_await device_status(access, std::move(settings));
}

Task<std::expected<YeslaneStatus, std::string>> revoke_device(const ServiceAccess& access,
                                                              Settings settings) {
  auto device = load_device(access.credentials);
  if (!device) co_return std::unexpected(device.error());
  if (!*device) co_return std::unexpected("this device is not enrolled");
  // The id must belong to the current address and organisation, since the revoke call goes to the
  // service the settings name.
  auto device_id = enrolled_device_id(**device, settings.yeslane_url, settings.org);
  if (!device_id) co_return std::unexpected(device_id.error());
  YeslaneCall revoke{Method::Post, "devices/" + *device_id + "/revoke", {}, std::nullopt};
  auto revoked = co_await yeslane_call(access, settings, std::move(revoke));
  // A device the service no longer knows is as revoked as it gets.
  if (!revoked && revoked.error().status != 404) co_return std::unexpected(revoked.error().message);
  // Deleted only after the service has revoked the device or said it has no such device. Any other
  // failure returned above, with the key and id still stored, so revoking can be tried again.
  if (auto deleted = delete_device_file(access.credentials); !deleted) {
    co_return std::unexpected(deleted.error());
  }
  // The file is gone, so this finds no device and answers without another call to the service.
  co_return co_await device_status(access, std::move(settings));
}

Task<CommandResult> yeslane_status(CommandContext call) {
  BRINDLE_CO_TRY(access, yeslane_access(call));
  BRINDLE_CO_TRY(status, co_await device_status(access->service, access->settings));
  co_return yeslane_status_json(*status);
}

Task<CommandResult> yeslane_enrol(CommandContext call) {
  // Both arguments are read before the access is asked for, and the code may be missing while the
  // name may not.
  BRINDLE_CO_TRY(name, call.args().required("name", read_string));
  BRINDLE_CO_TRY(code, call.args().optional("enrolCode", read_string));
  BRINDLE_CO_TRY(access, yeslane_access(call));
  BRINDLE_CO_TRY(status, co_await enrol_device(access->service, access->settings, *std::move(name),
                                               *std::move(code)));
  co_return yeslane_status_json(*status);
}

Task<CommandResult> yeslane_revoke(CommandContext call) {
  BRINDLE_CO_TRY(access, yeslane_access(call));
  BRINDLE_CO_TRY(status, co_await revoke_device(access->service, access->settings));
  co_return yeslane_status_json(*status);
}

}  // namespace brindle
