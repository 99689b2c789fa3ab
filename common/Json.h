#pragma once
// A small JSON value with a strict parser and a writer: enough for the records kept beside the
// recordings. Objects keep their members in the order written; readers look members up by
// name and ignore those they do not know, so a record can grow.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  JsonValue() = default;
  JsonValue(bool b) : kind_(Kind::Bool), bool_(b) {}  // NOLINT: literal-like
  JsonValue(double n) : kind_(Kind::Number), number_(n) {}
  JsonValue(int n) : kind_(Kind::Number), number_(n) {}
  JsonValue(int64_t n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
  JsonValue(uint64_t n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
  JsonValue(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  JsonValue(const char* s) : kind_(Kind::String), string_(s) {}
  static JsonValue Array() { return JsonValue(Kind::Array); }
  static JsonValue Object() { return JsonValue(Kind::Object); }

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsObject() const { return kind_ == Kind::Object; }

  bool AsBool(bool fallback = false) const { return IsBool() ? bool_ : fallback; }
  double AsNumber(double fallback = 0) const { return IsNumber() ? number_ : fallback; }
  const std::string& AsString() const;
  const std::vector<JsonValue>& Items() const { return items_; }
  const std::vector<std::pair<std::string, JsonValue>>& Members() const { return members_; }

  // Object member by name; a null value when absent or not an object.
  const JsonValue& operator[](const std::string& name) const;
  bool Has(const std::string& name) const;
  // Sets (or replaces) an object member; appends to an array.
  JsonValue& Set(const std::string& name, JsonValue value);
  JsonValue& Append(JsonValue value);

  // Indented (0: one line), UTF-8, members in order; whole numbers without a point, others
  // with at most six decimals.
  std::string Write(int indent = 2) const;

 private:
  explicit JsonValue(Kind k) : kind_(k) {}
  void WriteTo(std::string& out, int indent, int depth) const;

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

// Parses a whole document; false with a message naming the byte where it went wrong.
bool ParseJson(const std::string& text, JsonValue& out, std::string& error);
