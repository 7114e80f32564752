// A record's JSON object form, described once as a table of its members:
// key, whether a reader must find it, how to read its value into the record
// and how to write it from the record. The writer and the reader both walk
// the table, so a key cannot differ between them. writeFields writes the
// members in table order; readFields visits the object's members in document
// order, ignores unknown keys, lets a later duplicate win, prefixes a failed
// member's error with its key (unless a nested member already named itself)
// and reports the first required member missing, in table order. A table
// holds at most 64 members.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/support/json_read.h"
#include "core/support/json_writer.h"

namespace tq::json {

enum class Presence : bool { optional, required };
inline constexpr Presence kRequired = Presence::required;
inline constexpr Presence kOptional = Presence::optional;

// One member of the record `T`. `write` writes the member through
// `w.key(key)` and its value, or nothing when the record has none (an
// absent optional); `Extra` lets a writer take what its caller hands on
// (a flush between the elements of a long array). A record that is only
// ever read has no `write`.
template <class T, class... Extra>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Value v, T& out, std::string& err);
  void (*write)(JsonWriter& w, std::string_view key, const T& record, Extra... extra);
};

namespace detail {

template <class M>
struct MemberPointer;
template <class T, class V>
struct MemberPointer<V T::*> {
  using Record = T;
  using Type = V;
};

template <auto Member>
bool readPlain(Value v, typename MemberPointer<decltype(Member)>::Record& out, std::string& err) {
  using V = typename MemberPointer<decltype(Member)>::Type;
  if constexpr (std::is_same_v<V, int64_t>) return readInt64(v, out.*Member, err);
  if constexpr (std::is_same_v<V, uint64_t>) return readUInt64(v, out.*Member, err);
  if constexpr (std::is_same_v<V, double>) return readDouble(v, out.*Member, err);
  if constexpr (std::is_same_v<V, bool>) return readBool(v, out.*Member, err);
}

template <auto Member, class... Extra>
void writePlain(JsonWriter& w, std::string_view key, const typename MemberPointer<decltype(Member)>::Record& record,
                Extra...) {
  using V = typename MemberPointer<decltype(Member)>::Type;
  if constexpr (std::is_same_v<V, int64_t>) w.key(key).integer(record.*Member);
  if constexpr (std::is_same_v<V, uint64_t>) w.key(key).unsignedInteger(record.*Member);
  if constexpr (std::is_same_v<V, double>) w.key(key).number(record.*Member);
  if constexpr (std::is_same_v<V, bool>) w.key(key).boolean(record.*Member);
}

}  // namespace detail

// The field of a required member that is a plain int64_t, uint64_t, double
// or bool, read and written as it stands: `plainField<&Tokens::input>("input")`.
template <auto Member, class... Extra>
constexpr Field<typename detail::MemberPointer<decltype(Member)>::Record, Extra...> plainField(std::string_view key) {
  using V = typename detail::MemberPointer<decltype(Member)>::Type;
  static_assert(std::is_same_v<V, int64_t> || std::is_same_v<V, uint64_t> || std::is_same_v<V, double> ||
                    std::is_same_v<V, bool>,
                "a plain member is an int64_t, uint64_t, double or bool");
  return {key, kRequired, &detail::readPlain<Member>, &detail::writePlain<Member, Extra...>};
}

// Writes the members of `record` into the object open in `w`.
template <class T, size_t N, class... Extra>
void writeMembers(JsonWriter& w, const Field<T, Extra...> (&fields)[N], const T& record,
                  std::type_identity_t<Extra>... extra) {
  // Unrolled, the loop calls each member's writer directly instead of
  // through the table, as the hand-written writers did.
#pragma GCC unroll 64
  for (const auto& field : fields) field.write(w, field.key, record, extra...);
}

// Writes `record` as an object of its members.
template <class T, size_t N, class... Extra>
void writeFields(JsonWriter& w, const Field<T, Extra...> (&fields)[N], const T& record,
                 std::type_identity_t<Extra>... extra) {
  w.beginObject();
  writeMembers(w, fields, record, extra...);
  w.endObject();
}

// Reads the object `v` into `out` member by member: on failure `out` may
// hold part of it, so callers that must not see that read into a fresh one.
template <class T, size_t N, class... Extra>
bool readFields(Value v, const Field<T, Extra...> (&fields)[N], T& out, std::string& err) {
  static_assert(N <= 64, "one bit per member");
  uint64_t seen = 0;
  size_t next = 0;
  const bool ok = forEachMember(v, err, [&](std::string_view key, Value value) {
    // Members mostly come in the order they were written: look there first.
    size_t found = N;
    for (size_t tried = 0; tried < N; ++tried) {
      const size_t i = next + tried < N ? next + tried : next + tried - N;
      if (fields[i].key == key) {
        found = i;
        break;
      }
    }
    if (found == N) return true;
    seen |= uint64_t{1} << found;
    next = found + 1;
    return inMember(fields[found].read(value, out, err), key, err);
  });
  if (!ok) return false;
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].presence == kRequired && !(seen & (uint64_t{1} << i))) {
      err = "missing key \"" + std::string(fields[i].key) + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace tq::json
