/*
 * Converts the settings record between C++ values and JSON, and loads and saves its file. Each
 * record type has a shape, a table that pairs a key with a reader and a writer; read_record and
 * write_record walk that table and descend into nested records. Reading starts from defaults and
 * stops at the first error. Saving first runs the existing file through the same reader, so what
 * settings_from_text accepts also decides what may be overwritten without a copy.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/atomic_file.hpp"
#include "core/kept_aside.hpp"
#include "core/read_whole_file.hpp"
#include "core/strict_json.hpp"
#include "core/system_error_text.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;
using ReadResult = std::expected<void, std::string>;

// Where a record's object sits in a parsed text, so that a key that stood twice in it is
// refused. A value that arrives already parsed holds each key once and has no such list.
class Origin {
 public:
  Origin() = default;
  explicit Origin(const std::map<std::string, std::vector<std::string>>& repeated_keys)
      : repeated_keys_(&repeated_keys) {}

  // Each step down returns a new Origin with a longer JSON pointer: from the root, at("autopilot")
  // gives "/autopilot", the form in which repeated_keys_ is searched.
  Origin at(std::string_view key) const { return {repeated_keys_, pointer_ / std::string(key)}; }
  Origin at(std::size_t index) const { return {repeated_keys_, pointer_ / index}; }

  // Null means nothing to refuse, either because the value came without a list or because this
  // object has no entry in it. An entry must hold at least one key, since the first is taken
  // unchecked.
  const std::string* repeated_key() const {
    if (repeated_keys_ == nullptr) return nullptr;
    auto found = repeated_keys_->find(pointer_.to_string());
    return found == repeated_keys_->end() ? nullptr : &found->second.front();
  }

 private:
  Origin(const std::map<std::string, std::vector<std::string>>* repeated_keys,
         json::json_pointer pointer)
      : repeated_keys_(repeated_keys), pointer_(std::move(pointer)) {}

  // Borrowed from the parse result, which must outlive every Origin made from it;
  // settings_from_text keeps it in a local for the whole read.
  const std::map<std::string, std::vector<std::string>>* repeated_keys_ = nullptr;
  json::json_pointer pointer_;
};

// One key of a record. The two functions hide the member's own type, so that fields of different
// types fit in one vector.
template <class Record>
struct Field {
  std::string_view key;
  std::function<ReadResult(const json&, const Origin&, Record&)> read;
  std::function<void(const Record&, ordered_json&)> write;
};

// The order of `fields` is both the order of the written keys and the meaning of positions in the
// array form, so moving or inserting a field changes how arrays are read.
template <class Record>
struct RecordShape {
  std::string_view name;
  std::vector<Field<Record>> fields;
};

// Fills `record`, which arrives holding the defaults, from an object by key or from an array by
// position. In an object an absent key keeps its default and an unknown key is ignored. The record
// is taken by value, so an error part way through leaves nothing half-read with the caller.
template <class Record>
std::expected<Record, std::string> read_record(const json& value, const Origin& origin,
                                               const RecordShape<Record>& shape, Record record) {
  if (value.is_object()) {
    // Checked before any field is read, so a repeated key is reported ahead of a wrong value in
    // the same object.
    if (const std::string* key = origin.repeated_key())
      return std::unexpected(duplicate_field(*key));
    for (const Field<Record>& field : shape.fields) {
      auto entry = value.find(std::string(field.key));
      if (entry == value.end()) continue;
      if (auto read = field.read(*entry, origin.at(field.key), record); !read)
        return std::unexpected(read.error());
    }
    return record;
  }
  if (value.is_array()) {
    // A short array is accepted and the remaining fields keep their defaults: for Autopilot,
    // ["on", 10] sets mode and idle_minutes and leaves the other three.
    std::size_t given = std::min(value.size(), shape.fields.size());
    for (std::size_t i = 0; i < given; ++i) {
      if (auto read = shape.fields[i].read(value[i], origin.at(i), record); !read)
        return std::unexpected(read.error());
    }
    // The excess is refused only after the known positions were read, so a wrong value among them
    // is the error reported. Autopilot has five fields; a sixth element ends here.
    if (value.size() > shape.fields.size())
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return record;
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(shape.name)));
}

template <class Record>
ordered_json write_record(const Record& record, const RecordShape<Record>& shape) {
  // ordered_json keeps insertion order, where plain json would sort the keys, so the output
  // follows the shape.
  ordered_json object = ordered_json::object();
  for (const Field<Record>& field : shape.fields) field.write(record, object);
  return object;
}

// Adapts a reader of plain values to a field's `read`. The Origin is ignored because such a value
// holds no record whose keys need checking, and the member is assigned only after the reader
// succeeded.
template <class Record, class T, class Reader>
auto read_into(T Record::*member, Reader read) {
  return [member, read](const json& value, const Origin&, Record& record) -> ReadResult {
    auto read_value = read(value);
    if (!read_value) return std::unexpected(std::move(read_value).error());
    record.*member = *std::move(read_value);
    return {};
  };
}

template <class Record, class T, class Reader>
Field<Record> plain(std::string_view key, T Record::*member, Reader read) {
  return {key, read_into(member, read), [key, member](const Record& record, ordered_json& object) {
            object[std::string(key)] = record.*member;
          }};
}

// An optional text leaves its key out when absent.
template <class Record>
Field<Record> omitted_when_absent(std::string_view key,
                                  std::optional<std::string> Record::*member) {
  return {key,
          read_into(member, [](const json& value) { return read_optional(value, read_string); }),
          [key, member](const Record& record, ordered_json& object) {
            if (record.*member) object[std::string(key)] = *(record.*member);
          }};
}

// An optional number is written as null when absent.
template <class Record>
Field<Record> null_when_absent(std::string_view key, std::optional<std::uint64_t> Record::*member) {
  return {key, read_into(member, [](const json& value) { return read_optional(value, read_u64); }),
          [key, member](const Record& record, ordered_json& object) {
            const auto& number = record.*member;
            // Both branches are made ordered_json so that the conditional has one type; a bare
            // number and nullptr would not combine.
            object[std::string(key)] = number ? ordered_json(*number) : ordered_json(nullptr);
          }};
}

template <class Record, class Nested>
Field<Record> nested(std::string_view key, Nested Record::*member,
                     const RecordShape<Nested>& shape) {
  // The closures keep a reference to the shape, so it must outlive the field. The shapes passed
  // here are function-local statics, which last until the program ends; a temporary would dangle.
  return {key,
          [member, &shape](const json& value, const Origin& origin, Record& record) -> ReadResult {
            // Starts from Nested{}, not from the member's present value, so a nested object that
            // gives only "mode" gets the type's defaults for the rest.
            auto read = read_record(value, origin, shape, Nested{});
            if (!read) return std::unexpected(std::move(read).error());
            record.*member = *std::move(read);
            return {};
          },
          [key, member, &shape](const Record& record, ordered_json& object) {
            object[std::string(key)] = write_record(record.*member, shape);
          }};
}

JsonRead<std::map<std::string, std::string>> read_text_map(const json& value) {
  return read_map(value, read_string);
}

JsonRead<std::map<std::string, std::vector<std::string>>> read_folder_lists(const json& value) {
  return read_map(value, [](const json& list) { return read_list(list, read_string); });
}

const RecordShape<TicketWork>& ticket_work_shape() {
  // Built once, on the first call, and shared from then on; the language makes that first
  // initialisation thread-safe.
  static const RecordShape<TicketWork> shape{
      "TicketWork",
      {plain("agent", &TicketWork::agent, read_string),
       plain("reliance", &TicketWork::reliance, read_i64),
       plain("model", &TicketWork::model, read_string),
       plain("effort", &TicketWork::effort, read_string),
       plain("claudeLead", &TicketWork::claudeLead, read_bool)}};
  return shape;
}

const RecordShape<Autopilot>& autopilot_shape() {
  static const RecordShape<Autopilot> shape{
      "Autopilot",
      {plain("mode", &Autopilot::mode, read_string),
       plain("idle_minutes", &Autopilot::idle_minutes, read_u32),
       plain("max_runs", &Autopilot::max_runs, read_u32),
       plain("finish_running", &Autopilot::finish_running, read_bool),
       null_when_absent("board", &Autopilot::board)}};
  return shape;
}

const RecordShape<Settings>& settings_shape() {
  // A new setting needs its member in Settings and a line here; without the line it is neither
  // read nor written. The nested shapes are obtained while this one is being built, so they exist
  // before it refers to them.
  static const RecordShape<Settings> shape{
      "Settings",
      {plain("org", &Settings::org, read_string),
       plain("org_name", &Settings::org_name, read_string),
       plain("known_orgs", &Settings::known_orgs, read_text_map),
       plain("quibb_domain", &Settings::quibb_domain, read_string),
       plain("vrel_base_url", &Settings::vrel_base_url, read_string),
       plain("quibb_issuer", &Settings::quibb_issuer, read_string),
       plain("quibb_client_id", &Settings::quibb_client_id, read_string),
       plain("poll_seconds", &Settings::poll_seconds, read_u64),
       plain("codebases", &Settings::codebases, read_folder_lists),
       omitted_when_absent("tkh_path", &Settings::tkh_path),
       plain("desk_label", &Settings::desk_label, read_string),
       plain("work_agent_default", &Settings::work_agent_default, read_string),
       plain("work_agents", &Settings::work_agents, read_text_map),
       plain("notify_needs_you", &Settings::notify_needs_you, read_bool),
       plain("notify_finished", &Settings::notify_finished, read_bool),
       plain("notify_failed", &Settings::notify_failed, read_bool),
       plain("accept_work_requests", &Settings::accept_work_requests, read_bool),
       plain("share_desk_with_org", &Settings::share_desk_with_org, read_bool),
       nested("ticket_work", &Settings::ticket_work, ticket_work_shape()),
       nested("autopilot", &Settings::autopilot, autopilot_shape()),
       plain("yeslane_url", &Settings::yeslane_url, read_string)}};
  return shape;
}

std::string dump(const Settings& settings, int indent) {
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default
  // handler would throw. An indent of -1 gives one compact line.
  return write_record(settings, settings_shape())
      .dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// The first of COMPUTERNAME and HOSTNAME that is set decides; a blank one gives nothing.
std::optional<std::string> name_from_environment() {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(variable);
    // A value that is not valid UTF-8 counts as unset, so HOSTNAME still gets its turn after a
    // malformed COMPUTERNAME. A blank value does not: it ends the search, and machine_name goes on
    // to the file.
    if (value == nullptr || !is_valid_utf8(value)) continue;
    std::string name = trim(value);
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> name_from_file(const std::filesystem::path& hostname_file) {
  auto text = read_outside_file(hostname_file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string name = trim(*text);
  if (name.empty()) return std::nullopt;
  return name;
}

// A file that would not load is kept, so that the save that replaces it destroys nothing.
std::expected<void, std::string> keep_unreadable_file(const std::filesystem::path& path) {
  auto bytes = read_outside_file(path);
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return {};
  // A file that loads may be replaced without a copy, as its content is a valid record.
  if (bytes && settings_from_text(*bytes)) return {};
  return keep_aside(path);
}

}  // namespace

Settings default_settings() {
  Settings settings;
  settings.desk_label = machine_name();
  return settings;
}

std::string machine_name() { return machine_name("/etc/hostname"); }

std::string machine_name(const std::filesystem::path& hostname_file) {
  // Each source is asked only when the one before gave nothing, so the file is not opened when the
  // environment names the machine.
  if (auto name = name_from_environment()) return *name;
  if (auto name = name_from_file(hostname_file)) return *name;
  return "this computer";
}

std::expected<Settings, std::string> settings_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  // The defaults are made afresh for each read, so a text without "desk_label" gets the machine's
  // present name, not an empty one.
  return read_record(parsed->value, Origin(parsed->repeated_keys), settings_shape(),
                     default_settings());
}

std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value) {
  // A parsed json object cannot hold a key twice, so the empty Origin turns that check off; all
  // other rules are those of the text form.
  return read_record(value, Origin(), settings_shape(), default_settings());
}

std::string settings_to_json(const Settings& settings) { return dump(settings, -1); }

std::string settings_to_pretty_json(const Settings& settings) { return dump(settings, 2); }

Settings load_settings(const std::filesystem::path& path) {
  auto bytes = read_outside_file(path);
  if (!bytes) return default_settings();
  auto settings = settings_from_text(*bytes);
  return settings ? *std::move(settings) : default_settings();
}

std::expected<void, std::string> save_settings(const std::filesystem::path& path,
                                               const Settings& settings) {
  std::filesystem::path folder = path.parent_path();
  std::error_code error;
  // A bare file name has an empty parent path, and there is no folder to create; `error` then
  // stays clear and the next check passes.
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error)
    return std::unexpected("cannot create " + folder.string() + ": " + system_error_text(error));
  // This must come before the write, which replaces the file. When the copy cannot be kept, the
  // save ends here with that message and nothing is written.
  if (auto kept = keep_unreadable_file(path); !kept) return kept;
  // Here a true value means failure, since an error code is returned, the reverse of the expected
  // tested just above.
  if (auto error = write_file_atomically(path, settings_to_pretty_json(settings)))
    return std::unexpected("cannot write " + path.string() + ": " + system_error_text(error));
  return {};
}

}  // namespace brindle
