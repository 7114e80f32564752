#include "core/records/records_json.h"

namespace tq {

namespace {

using json::Value;

// Reader for a nested record, usable with json::readOptional.
template <class T>
bool readRecord(Value v, T& out, std::string& err) {
  return readJson(v, out, err);
}

// A nested record, or null for none, kept behind a pointer.
template <class T>
bool readBoxed(Value v, Boxed<T>& out, std::string& err) {
  std::optional<T> value;
  if (!json::readOptional(v, value, err, readRecord<T>)) return false;
  out = std::move(value);
  return true;
}

bool readBilling(Value v, Billing& out, std::string& err) {
  std::string raw;
  if (!json::readString(v, raw, err)) return false;
  auto b = billingFromRawValue(raw);
  if (!b) {
    err = "unknown billing \"" + raw + "\"";
    return false;
  }
  out = *b;
  return true;
}

bool readEvidence(Value v, BillingEvidence& out, std::string& err) {
  std::string raw;
  if (!json::readString(v, raw, err)) return false;
  auto e = billingEvidenceFromRawValue(raw);
  if (!e) {
    err = "unknown billing evidence \"" + raw + "\"";
    return false;
  }
  out = *e;
  return true;
}

template <class T, class Write>
void writeArray(JsonWriter& w, const std::vector<T>& items, Write write) {
  w.beginArray();
  for (const T& item : items) write(w, item);
  w.endArray();
}

template <class T>
bool readArray(Value v, std::vector<T>& out, std::string& err) {
  out.clear();
  return json::forEachElement(v, err, [&](Value element) {
    T item;
    if (!readJson(element, item, err)) return false;
    out.push_back(std::move(item));
    return true;
  });
}

}  // namespace

bool readJson(Value v, Provider& out, std::string& err) {
  std::string raw;
  if (!json::readString(v, raw, err)) return false;
  auto p = providerFromRawValue(raw);
  if (!p) {
    err = "unknown provider \"" + raw + "\"";
    return false;
  }
  out = *p;
  return true;
}

// Tokens

void writeJson(JsonWriter& w, const Tokens& t) {
  w.beginObject();
  w.key("input").integer(t.input);
  w.key("cacheRead").integer(t.cacheRead);
  w.key("cacheWrite").integer(t.cacheWrite);
  w.key("output").integer(t.output);
  w.key("reasoning").integer(t.reasoning);
  w.endObject();
}

bool readJson(Value v, Tokens& out, std::string& err) {
  json::RequiredKeys required{"input", "cacheRead", "cacheWrite", "output", "reasoning"};
  Tokens t;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    int64_t* field = nullptr;
    if (key == "input") field = &t.input;
    else if (key == "cacheRead") field = &t.cacheRead;
    else if (key == "cacheWrite") field = &t.cacheWrite;
    else if (key == "output") field = &t.output;
    else if (key == "reasoning") field = &t.reasoning;
    if (!field) return true;
    return json::inMember(json::readInt64(value, *field, err), key, err);
  });
  if (!ok || !required.check(err)) return false;
  out = t;
  return true;
}

// QuotaChange

void writeJson(JsonWriter& w, const QuotaChange& q) {
  w.beginObject();
  w.key("windowMinutes").integer(q.windowMinutes);
  w.key("percentagePoints").number(q.percentagePoints);
  w.endObject();
}

bool readJson(Value v, QuotaChange& out, std::string& err) {
  json::RequiredKeys required{"windowMinutes", "percentagePoints"};
  QuotaChange q;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    if (key == "windowMinutes") return json::inMember(json::readInt64(value, q.windowMinutes, err), key, err);
    if (key == "percentagePoints") return json::inMember(json::readDouble(value, q.percentagePoints, err), key, err);
    return true;
  });
  if (!ok || !required.check(err)) return false;
  out = q;
  return true;
}

// ModelUsage

// An instant, or null for none.
bool readOptionalInstant(Value v, OptionalInstant& out, std::string& err) {
  std::optional<Instant> instant;
  if (!json::readOptional(v, instant, err, json::readDouble)) return false;
  out = instant;
  return true;
}

// A text (never null), kept as `Text`: CompactText or RepeatedText.
template <class Text>
bool readText(Value v, Text& out, std::string& err) {
  std::string_view text;
  if (!json::readStringView(v, text, err)) return false;
  out = Text(text);
  return true;
}

// A text, or null for none, kept as `Text`: OptionalText or SharedText.
template <class Text>
bool readNullableText(Value v, Text& out, std::string& err) {
  if (json::isNull(v)) {
    out.reset();
    return true;
  }
  return readText(v, out, err);
}

void writeJson(JsonWriter& w, const ModelUsage& u) {
  w.beginObject();
  if (u.model) w.key("model").string(*u.model);
  w.key("tokens");
  writeJson(w, u.tokens);
  w.key("estimated").boolean(u.estimated);
  w.key("priceEstimated").boolean(u.priceEstimated);
  if (u.equivalentUSD) w.key("equivalentUSD").decimal(*u.equivalentUSD);
  if (u.rateVersion) w.key("rateVersion").string(*u.rateVersion);
  if (u.tokenCountInferred) w.key("tokenCountInferred").boolean(*u.tokenCountInferred);
  if (u.promptAttributionEstimated) w.key("promptAttributionEstimated").boolean(*u.promptAttributionEstimated);
  w.endObject();
}

bool readJson(Value v, ModelUsage& out, std::string& err) {
  json::RequiredKeys required{"tokens", "estimated", "priceEstimated"};
  ModelUsage u;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "model") r = readNullableText(value, u.model, err);
    else if (key == "tokens") r = readJson(value, u.tokens, err);
    else if (key == "estimated") r = json::readBool(value, u.estimated, err);
    else if (key == "priceEstimated") r = json::readBool(value, u.priceEstimated, err);
    else if (key == "equivalentUSD") r = json::readOptional(value, u.equivalentUSD, err, json::readDecimal);
    else if (key == "rateVersion") r = readNullableText(value, u.rateVersion, err);
    else if (key == "tokenCountInferred") r = json::readOptional(value, u.tokenCountInferred, err, json::readBool);
    else if (key == "promptAttributionEstimated")
      r = json::readOptional(value, u.promptAttributionEstimated, err, json::readBool);
    return json::inMember(r, key, err);
  });
  if (!ok || !required.check(err)) return false;
  out = std::move(u);
  return true;
}

// InputEstimate

void writeJson(JsonWriter& w, const InputEstimate& e) {
  w.beginObject();
  w.key("model").string(e.model);
  w.key("tokens").integer(e.tokens);
  w.key("equivalentUSD").decimal(e.equivalentUSD);
  w.endObject();
}

bool readJson(Value v, InputEstimate& out, std::string& err) {
  json::RequiredKeys required{"model", "tokens", "equivalentUSD"};
  InputEstimate e;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "model") r = json::readString(value, e.model, err);
    else if (key == "tokens") r = json::readInt64(value, e.tokens, err);
    else if (key == "equivalentUSD") r = json::readDecimal(value, e.equivalentUSD, err);
    return json::inMember(r, key, err);
  });
  if (!ok || !required.check(err)) return false;
  out = std::move(e);
  return true;
}

// Receipt

void writeJson(JsonWriter& w, const Receipt& r) {
  w.beginObject();
  w.key("id").string(r.id);
  w.key("provider").string(rawValue(r.provider));
  w.key("sessionID").string(r.sessionID);
  w.key("date").number(r.date);
  if (r.prompt) w.key("prompt").string(*r.prompt);
  w.key("models");
  writeArray(w, r.models, [](JsonWriter& into, const ModelUsage& u) { writeJson(into, u); });
  w.key("billing").string(rawValue(r.billing));
  w.key("billingEvidence").string(rawValue(r.billingEvidence));
  if (r.quotaChange) {
    w.key("quotaChange");
    writeJson(w, *r.quotaChange);
  }
  if (r.repeatedInputEstimate) {
    w.key("repeatedInputEstimate");
    writeJson(w, *r.repeatedInputEstimate);
  }
  w.key("approximateAttribution").boolean(r.approximateAttribution);
  w.key("incomplete").boolean(r.incomplete);
  w.endObject();
}

bool readJson(Value v, Receipt& out, std::string& err) {
  json::RequiredKeys required{"id",      "provider",        "sessionID",
                              "date",    "models",          "billing",
                              "billingEvidence", "approximateAttribution", "incomplete"};
  Receipt rc;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "id") r = readText(value, rc.id, err);
    else if (key == "provider") r = readJson(value, rc.provider, err);
    else if (key == "sessionID") r = readText(value, rc.sessionID, err);
    else if (key == "date") r = json::readDouble(value, rc.date, err);
    else if (key == "prompt") r = readNullableText(value, rc.prompt, err);
    else if (key == "models") r = readArray(value, rc.models, err);
    else if (key == "billing") r = readBilling(value, rc.billing, err);
    else if (key == "billingEvidence") r = readEvidence(value, rc.billingEvidence, err);
    else if (key == "quotaChange") r = json::readOptional(value, rc.quotaChange, err, readRecord<QuotaChange>);
    else if (key == "repeatedInputEstimate") r = readBoxed(value, rc.repeatedInputEstimate, err);
    else if (key == "approximateAttribution") r = json::readBool(value, rc.approximateAttribution, err);
    else if (key == "incomplete") r = json::readBool(value, rc.incomplete, err);
    return json::inMember(r, key, err);
  });
  if (!ok || !required.check(err)) return false;
  out = std::move(rc);
  return true;
}

// Sample

void writeJson(JsonWriter& w, const Sample& s) {
  w.beginObject();
  w.key("id").string(s.id);
  if (s.model) w.key("model").string(*s.model);
  w.key("tokens");
  writeJson(w, s.tokens);
  w.key("estimated").boolean(s.estimated);
  w.key("hourCacheWrite").integer(s.hourCacheWrite);
  if (s.cacheDurationUnknown) w.key("cacheDurationUnknown").boolean(*s.cacheDurationUnknown);
  if (s.observedAt) w.key("observedAt").number(*s.observedAt);
  if (s.rateVersion) w.key("rateVersion").string(*s.rateVersion);
  w.endObject();
}

bool readJson(Value v, Sample& out, std::string& err) {
  json::RequiredKeys required{"id", "tokens", "estimated", "hourCacheWrite"};
  Sample s;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "id") r = readText(value, s.id, err);
    else if (key == "model") r = readNullableText(value, s.model, err);
    else if (key == "tokens") r = readJson(value, s.tokens, err);
    else if (key == "estimated") r = json::readBool(value, s.estimated, err);
    else if (key == "hourCacheWrite") r = json::readInt64(value, s.hourCacheWrite, err);
    else if (key == "cacheDurationUnknown") r = json::readOptional(value, s.cacheDurationUnknown, err, json::readBool);
    else if (key == "observedAt") r = readOptionalInstant(value, s.observedAt, err);
    else if (key == "rateVersion") r = readNullableText(value, s.rateVersion, err);
    return json::inMember(r, key, err);
  });
  if (!ok || !required.check(err)) return false;
  out = std::move(s);
  return true;
}

// Draft

void writeJson(JsonWriter& w, const Draft& d) {
  w.beginObject();
  w.key("id").string(d.id);
  w.key("sessionID").string(d.sessionID);
  w.key("date").number(d.date);
  if (d.prompt) w.key("prompt").string(*d.prompt);
  if (d.parentKey) w.key("parentKey").string(*d.parentKey);
  if (d.linkKey) w.key("linkKey").string(*d.linkKey);
  w.key("approximate").boolean(d.approximate);
  w.key("incomplete").boolean(d.incomplete);
  if (d.quotaChange) {
    w.key("quotaChange");
    writeJson(w, *d.quotaChange);
  }
  w.key("samples");
  writeArray(w, d.samples, [](JsonWriter& into, const Sample& s) { writeJson(into, s); });
  w.endObject();
}

bool readJson(Value v, Draft& out, std::string& err) {
  json::RequiredKeys required{"id", "sessionID", "date", "approximate", "incomplete", "samples"};
  Draft d;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "id") r = readText(value, d.id, err);
    else if (key == "sessionID") r = readText(value, d.sessionID, err);
    else if (key == "date") r = json::readDouble(value, d.date, err);
    else if (key == "prompt") r = readNullableText(value, d.prompt, err);
    else if (key == "parentKey") r = readNullableText(value, d.parentKey, err);
    else if (key == "linkKey") r = readNullableText(value, d.linkKey, err);
    else if (key == "approximate") r = json::readBool(value, d.approximate, err);
    else if (key == "incomplete") r = json::readBool(value, d.incomplete, err);
    else if (key == "quotaChange") r = json::readOptional(value, d.quotaChange, err, readRecord<QuotaChange>);
    else if (key == "samples") r = readArray(value, d.samples, err);
    return json::inMember(r, key, err);
  });
  if (!ok || !required.check(err)) return false;
  out = std::move(d);
  return true;
}

}  // namespace tq
