#pragma once

// Reading a large JSON file as a stream of events, building ordinary values only for the parts a
// reader asks for, so that a file of any size costs about one of those parts in memory.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::sources::exports {

// One step from the top of a document to a value: a member name or an array position.
struct JsonStep {
  bool is_index = false;
  std::size_t index = 0;
  std::string key;

  bool is(std::string_view name) const { return !is_index && key == name; }
};
using JsonPath = std::vector<JsonStep>;

// What kind of value starts at a place.
enum class JsonKind { Scalar, Object, Array };

// Walks one JSON document. A subclass says, for each value as it starts, whether it wants that value
// whole; wanted values are built and handed over when they end, everything else is passed by.
class JsonWalk {
 public:
  virtual ~JsonWalk() = default;

  // Walks the file; false when it is not one well-formed JSON document (values handed over before the
  // fault stay handed over). Throws OpenError when the file cannot be opened; exceptions from the
  // subclass pass through.
  bool walk(const std::filesystem::path& file);

  // The event interface of nlohmann's SAX parser.
  using json = nlohmann::json;
  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool v) { return scalar(json(v)); }
  bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return scalar(json(v)); }
  bool string(json::string_t& v) { return scalar(json(std::move(v))); }
  bool binary(json::binary_t&) { return scalar(json(nullptr)); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool key(json::string_t& k);
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 protected:
  // Called as each value starts no deeper than max_depth(); true asks for the whole value.
  virtual bool wants(const JsonPath& path, JsonKind kind) = 0;
  // Receives a value asked for, once it has ended.
  virtual void take(const JsonPath& path, json&& value) = 0;
  // How deep wants() is asked; deeper values are only passed by.
  virtual std::size_t max_depth() const = 0;

 private:
  struct Frame {
    bool is_array = false;
    std::size_t count = 0;  // values seen so far in this container
    std::string key;        // the member name of the value about to start
  };

  bool scalar(json&& value);
  bool open(bool is_array);
  bool close();
  // Asks wants() about the value now starting; on yes, capture begins with it.
  bool ask(JsonKind kind);
  // Adds a value to what is being built and returns where it now lives.
  json* add(json&& value);
  void finish_value();

  std::vector<Frame> frames_;
  JsonPath path_;
  bool capturing_ = false;
  std::size_t capture_depth_ = 0;  // frames_.size() when capture began
  JsonPath capture_path_;
  std::string pending_key_;  // member name of the next value inside what is being built
  json root_;
  std::vector<json*> building_;
};

}  // namespace ferrowin::sources::exports
