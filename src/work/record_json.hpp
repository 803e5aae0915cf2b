#pragma once
// One set of rules for reading the work records, from a parsed value and from text alike: an
// object whose keys match the fields exactly (an unknown key is passed over, a field's key given
// twice fails), or an array of the values in field order. A missing field keeps the value the
// record starts with, unless the record requires it. Written, a record is an object of its fields
// in their order.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/strict_json.hpp"

namespace brindle {

// Where a record sits in a parsed text, so that a field's key that stood twice in it is found. A
// value that arrives already parsed holds each key once and has no such list.
class RecordOrigin {
 public:
  using RepeatedKeys = std::map<std::string, std::vector<std::string>>;

  RecordOrigin() = default;
  explicit RecordOrigin(const RepeatedKeys& repeated) : repeated_(&repeated) {}

  RecordOrigin at(std::string_view key) const { return {repeated_, pointer_ / std::string(key)}; }
  RecordOrigin at(std::size_t index) const { return {repeated_, pointer_ / index}; }
  bool repeated(std::string_view key) const;

 private:
  RecordOrigin(const RepeatedKeys* repeated, json::json_pointer pointer)
      : repeated_(repeated), pointer_(std::move(pointer)) {}

  const RepeatedKeys* repeated_ = nullptr;
  json::json_pointer pointer_;
};

using FieldRead = std::expected<void, std::string>;

template <class Record>
struct RecordField {
  std::string_view key;
  std::function<FieldRead(const json&, const RecordOrigin&, Record&)> read;
  std::function<void(const Record&, nlohmann::ordered_json&)> write;
  bool required = false;
};

template <class Record>
struct RecordShape {
  std::string_view name;  // as the messages name it: "struct <name>"
  std::vector<RecordField<Record>> fields;
};

template <class Record>
JsonRead<Record> read_record(const json& value, const RecordOrigin& origin,
                             const RecordShape<Record>& shape, Record record = {}) {
  const std::string expected = "struct " + std::string(shape.name);
  if (value.is_object()) {
    for (const auto& field : shape.fields) {
      if (origin.repeated(field.key)) return std::unexpected(duplicate_field(field.key));
    }
    for (const auto& field : shape.fields) {
      auto entry = value.find(field.key);
      if (entry == value.end()) {
        if (field.required) return std::unexpected(missing_field(field.key));
        continue;
      }
      if (auto read = field.read(*entry, origin.at(field.key), record); !read)
        return std::unexpected(read.error());
    }
    return record;
  }
  if (value.is_array()) {
    if (value.size() > shape.fields.size())
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      const auto& field = shape.fields[i];
      if (i >= value.size()) {
        if (field.required)
          return std::unexpected(invalid_length(
              value.size(),
              expected + " with " + std::to_string(shape.fields.size()) + " elements"));
        continue;
      }
      if (auto read = field.read(value[i], origin.at(i), record); !read)
        return std::unexpected(read.error());
    }
    return record;
  }
  return std::unexpected(invalid_type(value, expected));
}

template <class Record>
nlohmann::ordered_json write_record(const Record& record, const RecordShape<Record>& shape) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& field : shape.fields) field.write(record, object);
  return object;
}

// A sequence of records of one shape.
template <class Record>
JsonRead<std::vector<Record>> read_records(const json& value, const RecordOrigin& origin,
                                           const RecordShape<Record>& shape) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<Record> records;
  records.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto record = read_record(value[i], origin.at(i), shape);
    if (!record) return std::unexpected(std::move(record).error());
    records.push_back(*std::move(record));
  }
  return records;
}

template <class Record>
nlohmann::ordered_json write_records(const std::vector<Record>& records,
                                     const RecordShape<Record>& shape) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& record : records) list.push_back(write_record(record, shape));
  return list;
}

// Reads a member with `read` (value -> JsonRead<T>) and writes it with `write` (T -> JSON).
template <class Record, class T, class Reader, class Writer>
RecordField<Record> field(std::string_view key, T Record::*member, Reader read, Writer write,
                          bool required = false) {
  return {
      key,
      [member, read](const json& value, const RecordOrigin& origin, Record& record) -> FieldRead {
        JsonRead<T> read_value;
        if constexpr (std::is_invocable_v<Reader, const json&, const RecordOrigin&>) {
          read_value = read(value, origin);
        } else {
          read_value = read(value);
        }
        if (!read_value) return std::unexpected(std::move(read_value).error());
        record.*member = *std::move(read_value);
        return {};
      },
      [key, member, write](const Record& record, nlohmann::ordered_json& object) {
        object[std::string(key)] = write(record.*member);
      },
      required};
}

}  // namespace brindle
