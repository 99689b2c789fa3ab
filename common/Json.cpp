/*
 * Turns JsonValue trees into text and back. Writing walks the value recursively through WriteTo,
 * with WriteString and WriteNumber producing the leaf text. Parsing runs a one-pass
 * recursive-descent Parser over the whole text: each Value call dispatches on the first non-blank
 * byte and advances a shared position. The Parser keeps only the first failure message, and
 * Document appends the byte offset where parsing stopped. ParseJson parses into a fresh value and
 * touches the caller's output only on success.
 */
#include "common/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// One shared null, so a missing member can be returned by const reference.
const JsonValue& NullValue() {
  static const JsonValue null;
  return null;
}

void WriteString(std::string& out, const std::string& s) {
  out += '"';
  for (const char ch : s) {
    // Compared as unsigned so bytes of 0x80 and above, as in UTF-8 sequences, are not taken for
    // control characters and are copied through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void WriteNumber(std::string& out, double n) {
  // NaN and the infinities have no JSON form, so they are written as null and read back as a null
  // value.
  if (!std::isfinite(n)) {
    out += "null";
    return;
  }
  char buf[40];
  // Whole numbers below 9e15 in magnitude print exactly with no point, e.g. 42.0 gives 42; the
  // limit keeps them within the range where a double holds every integer.
  if (n == std::trunc(n) && std::fabs(n) < 9e15) {
    std::snprintf(buf, sizeof buf, "%.0f", n);
  } else {
    // Other values get six decimals, then lose trailing zeros and a bare point: 2.5 gives 2.500000
    // and then 2.5, while 0.0000001 gives 0.000000 and is trimmed to 0, so smaller fractions are
    // lost.
    std::snprintf(buf, sizeof buf, "%.6f", n);
    // Trailing zeros say nothing.
    std::string t = buf;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    out += t;
    return;
  }
  out += buf;
}

class Parser {
 public:
  // Holds a reference to the text, so the text must outlive the parser; pos_ only moves forward.
  explicit Parser(const std::string& t) : t_(t) {}

  bool Document(JsonValue& out, std::string& error) {
    // The comma expression skips trailing blanks only after a successful value; any byte left over
    // then counts as an error, and when no earlier failure was recorded the leftover-text message
    // is used.
    if (!Value(out, 0) || (Skip(), pos_ != t_.size())) {
      error = (error_.empty() ? std::string("texto a mais depois do valor") : error_) + " (byte " +
              std::to_string(pos_) + ")";
      return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void Skip() {
    while (pos_ < t_.size() &&
           (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\r' || t_[pos_] == '\t'))
      ++pos_;
  }
  // Keeps the first message only, so the innermost failure survives any later Fail calls made
  // while the recursion unwinds.
  bool Fail(const char* what) {
    if (error_.empty()) error_ = what;
    return false;
  }
  // Matches the whole keyword at pos_; compare is bounded by the end of the text, so a truncated
  // keyword such as tru fails instead of reading past it.
  bool Literal(const char* word) {
    const std::string w = word;
    if (t_.compare(pos_, w.size(), w) != 0) return Fail("valor inválido");
    pos_ += w.size();
    return true;
  }

  bool Value(JsonValue& out, int depth) {
    // Depth counts containers from the root at 0; a value at depth 65 is refused, which bounds the
    // recursion for deeply nested input.
    if (depth > kMaxDepth) return Fail("aninhamento fundo demais");
    Skip();
    if (pos_ >= t_.size()) return Fail("fim inesperado");
    const char c = t_[pos_];
    if (c == '{') return ObjectValue(out, depth);
    if (c == '[') return ArrayValue(out, depth);
    if (c == '"') {
      std::string s;
      if (!String(s)) return false;
      out = JsonValue(std::move(s));
      return true;
    }
    if (c == 't') return Literal("true") && (out = JsonValue(true), true);
    if (c == 'f') return Literal("false") && (out = JsonValue(false), true);
    if (c == 'n') return Literal("null") && (out = JsonValue(), true);
    // Anything else is tried as a number, so stray bytes such as a lone comma or a closing bracket
    // are reported as an invalid number.
    return Number(out);
  }

  // Checks the JSON number shape first (optional minus, digits, optional fraction, optional
  // exponent), then converts exactly that slice with strtod, e.g. -1.5e3 gives -1500.
  bool Number(JsonValue& out) {
    const size_t start = pos_;
    if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
    const size_t digits = pos_;
    while (pos_ < t_.size() && isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    // Each part needs at least one digit, so inputs such as 1. or 1e fail here.
    if (pos_ == digits) return Fail("número inválido");
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      const size_t frac = pos_;
      while (pos_ < t_.size() && isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
      if (pos_ == frac) return Fail("número inválido");
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      const size_t exp = pos_;
      while (pos_ < t_.size() && isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
      if (pos_ == exp) return Fail("número inválido");
    }
    out = JsonValue(std::strtod(t_.substr(start, pos_ - start).c_str(), nullptr));
    return true;
  }

  // Encodes a code point as one to four UTF-8 bytes by its range, e.g. 0xE9 gives 0xC3 0xA9.
  static void PutUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits of either case, moving pos_ past each digit it reads.
  bool Hex4(uint32_t& v) {
    if (pos_ + 4 > t_.size()) return Fail("escape inválido");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = t_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<uint32_t>(h - 'A' + 10);
      else
        return Fail("escape inválido");
    }
    return true;
  }

  bool String(std::string& s) {
    ++pos_;  // opening quote
    while (pos_ < t_.size()) {
      const char c = t_[pos_++];
      if (c == '"') return true;
      // Raw control bytes inside a string are rejected, since JSON requires them escaped.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("caractere de controle em texto");
      if (c != '\\') {
        s += c;
        continue;
      }
      if (pos_ >= t_.size()) break;
      const char e = t_[pos_++];
      switch (e) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t lo = 0;
            if (t_.compare(pos_, 2, "\\u") != 0) return Fail("escape inválido");
            pos_ += 2;
            if (!Hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return Fail("escape inválido");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return Fail("escape inválido");
          }
          PutUtf8(s, cp);
          break;
        }
        default:
          return Fail("escape inválido");
      }
    }
    // Reached when the text ends inside a string, including right after a backslash.
    return Fail("texto sem fim");
  }

  bool ArrayValue(JsonValue& out, int depth) {
    ++pos_;
    out = JsonValue::Array();
    Skip();
    // An empty array closes at once; otherwise items alternate with commas, and a trailing comma
    // fails because the next Value finds ] where it expects a value.
    if (pos_ < t_.size() && t_[pos_] == ']') return ++pos_, true;
    for (;;) {
      JsonValue item;
      if (!Value(item, depth + 1)) return false;
      out.Append(std::move(item));
      Skip();
      if (pos_ >= t_.size()) return Fail("fim inesperado");
      const char c = t_[pos_++];
      if (c == ']') return true;
      if (c != ',') return Fail("esperava , ou ]");
    }
  }

  bool ObjectValue(JsonValue& out, int depth) {
    ++pos_;
    out = JsonValue::Object();
    Skip();
    if (pos_ < t_.size() && t_[pos_] == '}') return ++pos_, true;
    for (;;) {
      Skip();
      if (pos_ >= t_.size() || t_[pos_] != '"') return Fail("esperava um nome entre aspas");
      std::string name;
      if (!String(name)) return false;
      Skip();
      if (pos_ >= t_.size() || t_[pos_++] != ':') return Fail("esperava :");
      JsonValue v;
      if (!Value(v, depth + 1)) return false;
      // Set replaces an existing name in place, so a repeated member keeps its first position and
      // its last value.
      out.Set(name, std::move(v));
      Skip();
      if (pos_ >= t_.size()) return Fail("fim inesperado");
      const char c = t_[pos_++];
      if (c == '}') return true;
      if (c != ',') return Fail("esperava , ou }");
    }
  }

  const std::string& t_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// A non-string yields a reference to a shared empty string instead of failing.
const std::string& JsonValue::AsString() const {
  static const std::string empty;
  return IsString() ? string_ : empty;
}

// Linear scan that returns the first member with the name; an absent name gives the shared null.
const JsonValue& JsonValue::operator[](const std::string& name) const {
  for (const auto& m : members_)
    if (m.first == name) return m.second;
  return NullValue();
}

bool JsonValue::Has(const std::string& name) const {
  for (const auto& m : members_)
    if (m.first == name) return true;
  return false;
}

// Makes the value an object whatever it was before; an earlier array's items stay in items_ but
// are no longer written.
JsonValue& JsonValue::Set(const std::string& name, JsonValue value) {
  kind_ = Kind::Object;
  for (auto& m : members_)
    if (m.first == name) return m.second = std::move(value);
  members_.emplace_back(name, std::move(value));
  return members_.back().second;
}

// Likewise makes the value an array; the returned reference is to the stored item and can be
// invalidated when a later Append grows the vector.
JsonValue& JsonValue::Append(JsonValue value) {
  kind_ = Kind::Array;
  items_.push_back(std::move(value));
  return items_.back();
}

// With indent 0 the newline helper writes nothing, giving one line; an empty container prints as
// [] or {} with no line break.
void JsonValue::WriteTo(std::string& out, int indent, int depth) const {
  const auto newline = [&](int d) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (kind_) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += bool_ ? "true" : "false";
      break;
    case Kind::Number:
      WriteNumber(out, number_);
      break;
    case Kind::String:
      WriteString(out, string_);
      break;
    case Kind::Array:
      out += '[';
      for (size_t k = 0; k < items_.size(); ++k) {
        if (k) out += ',';
        newline(depth + 1);
        items_[k].WriteTo(out, indent, depth + 1);
      }
      if (!items_.empty()) newline(depth);
      out += ']';
      break;
    // With indent 2, {"a":[1]} becomes { then "a": [ on a line indented two spaces, 1 indented
    // four, ] indented two, and } on its own line.
    case Kind::Object:
      out += '{';
      for (size_t k = 0; k < members_.size(); ++k) {
        if (k) out += ',';
        newline(depth + 1);
        WriteString(out, members_[k].first);
        out += indent > 0 ? ": " : ":";
        members_[k].second.WriteTo(out, indent, depth + 1);
      }
      if (!members_.empty()) newline(depth);
      out += '}';
      break;
  }
}

std::string JsonValue::Write(int indent) const {
  std::string out;
  WriteTo(out, indent, 0);
  // Indented output ends with a newline; one-line output does not.
  if (indent > 0) out += '\n';
  return out;
}

bool ParseJson(const std::string& text, JsonValue& out, std::string& error) {
  Parser p(text);
  JsonValue v;
  // Parses into a local so that out keeps its old value when parsing fails.
  if (!p.Document(v, error)) return false;
  out = std::move(v);
  return true;
}
