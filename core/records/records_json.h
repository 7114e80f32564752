// The JSON form of the usage records: field names as keys, absent optionals
// not written, a missing or null optional read as absent, every other key
// required, enumerations as their raw values, decimals with their exact
// digits, instants as seconds since 2001-01-01 UTC. A missing required key,
// a wrong type or an unknown raw value fails the whole value being read.
#pragma once

#include <string>
#include <string_view>

#include "core/records/draft.h"
#include "core/records/receipt.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"
#include "core/support/result.h"

namespace tq {

void writeJson(JsonWriter& w, const Tokens& tokens);
void writeJson(JsonWriter& w, const QuotaChange& change);
void writeJson(JsonWriter& w, const ModelUsage& usage);
void writeJson(JsonWriter& w, const InputEstimate& estimate);
void writeJson(JsonWriter& w, const Receipt& receipt);
void writeJson(JsonWriter& w, const Sample& sample);
void writeJson(JsonWriter& w, const Draft& draft);

// Readers of one value inside a larger document; false with `err` on failure.
bool readJson(json::Value v, Tokens& out, std::string& err);
bool readJson(json::Value v, QuotaChange& out, std::string& err);
bool readJson(json::Value v, ModelUsage& out, std::string& err);
bool readJson(json::Value v, InputEstimate& out, std::string& err);
bool readJson(json::Value v, Receipt& out, std::string& err);
bool readJson(json::Value v, Sample& out, std::string& err);
bool readJson(json::Value v, Draft& out, std::string& err);
bool readJson(json::Value v, Provider& out, std::string& err);

// Whole documents holding one record.
template <class T>
std::string toJson(const T& value) {
  JsonWriter w;
  writeJson(w, value);
  return w.take();
}

template <class T>
Expected<T> fromJson(std::string_view text) {
  return json::decodeDocument<T>(text, [](json::Value v, T& out, std::string& err) { return readJson(v, out, err); });
}

}  // namespace tq
