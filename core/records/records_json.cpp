/*
 * Converts usage records to JSON and back through one table per record type, where an entry pairs
 * a key with its reader and its writer. The public writeJson and readJson overloads hand their
 * table to the shared field functions, and entries for nested records call those overloads again,
 * so a draft leads to its samples and they to their tokens. Small adapters cover texts, instants,
 * boxed values, arrays and enumerations. Reading fills a fresh record that replaces the caller's
 * only when the whole read succeeds.
 */
#include "core/records/records_json.h"

#include "core/support/json_fields.h"

namespace tq {

namespace {

using json::Value;

// Reader for a nested record, usable with json::readOptional.
template <class T>
bool readRecord(Value v, T& out, std::string& err) {
  // The type of `out` picks the readJson overload. The overloaded name alone could not be passed
  // as a template argument's function without a cast; readRecord<T> names exactly one.
  return readJson(v, out, err);
}

// A nested record, or null for none, kept behind a pointer.
template <class T>
bool readBoxed(Value v, Boxed<T>& out, std::string& err) {
  // The value goes through a std::optional because that is the form readOptional fills; Boxed then
  // moves it to the heap, or stays empty for null. A failed read returns before `out` is touched.
  std::optional<T> value;
  if (!json::readOptional(v, value, err, readRecord<T>)) return false;
  out = std::move(value);
  return true;
}

// An unknown raw value is an error rather than Billing::unknown, so a misspelt word cannot pass
// for a receipt whose billing is not known. `out` changes only on success.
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

// Follows readBilling, with its own error text so that a message tells which of the two members
// was wrong.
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

// `write` is a callable because writeJson is an overload set, which a template parameter cannot
// deduce; callers wrap the overload they need in a lambda. An empty list still writes its
// brackets.
template <class T, class Write>
void writeArray(JsonWriter& w, const std::vector<T>& items, Write write) {
  w.beginArray();
  for (const T& item : items) write(w, item);
  w.endArray();
}

// Stops at the first element that fails. If the third of four fails, `out` is left holding two,
// which does no harm here because readRecordFields drops the unfinished record around it.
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

// Matching is exact: "codex" reads, "Codex" fails. It has external linkage, unlike the billing
// readers above, because the header offers it to other callers.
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

namespace {

// Each record's members, in the order they are written. The short names keep
// a member's reader and writer to a line or two each.

using W = JsonWriter;
using E = std::string;
using json::kOptional;
using json::kRequired;

// The keys are the stored format: after a rename, JSON written under the old key no longer reads.
// A member added to any of these tables has to be kOptional if JSON written before it must still
// load.
constexpr json::Field<Tokens> kTokens[] = {
    json::plainField<&Tokens::input>("input"),
    json::plainField<&Tokens::cacheRead>("cacheRead"),
    json::plainField<&Tokens::cacheWrite>("cacheWrite"),
    json::plainField<&Tokens::output>("output"),
    json::plainField<&Tokens::reasoning>("reasoning"),
};

// One table serves both Receipt and Draft, whose quotaChange entries read it through
// readRecord<QuotaChange>.
constexpr json::Field<QuotaChange> kQuotaChange[] = {
    json::plainField<&QuotaChange::windowMinutes>("windowMinutes"),
    json::plainField<&QuotaChange::percentagePoints>("percentagePoints"),
};

// An instant, or null for none.
bool readOptionalInstant(Value v, OptionalInstant& out, std::string& err) {
  // readOptional works on std::optional, while the records keep an OptionalInstant; the assignment
  // converts after the read has succeeded.
  std::optional<Instant> instant;
  if (!json::readOptional(v, instant, err, json::readDouble)) return false;
  out = instant;
  return true;
}

// A text (never null), kept as `Text`: CompactText or RepeatedText.
template <class Text>
bool readText(Value v, Text& out, std::string& err) {
  // The text is read as a view first, so `out` is assigned only once the value is known to be a
  // string.
  std::string_view text;
  if (!json::readStringView(v, text, err)) return false;
  out = Text(text);
  return true;
}

// A text, or null for none, kept as `Text`: OptionalText or SharedText.
template <class Text>
bool readNullableText(Value v, Text& out, std::string& err) {
  // Only null clears the text here. An empty string goes on to readText, unlike in
  // readWorkplaceText, where "" and null mean the same.
  if (json::isNull(v)) {
    out.reset();
    return true;
  }
  return readText(v, out, err);
}

// The optional members "project" and "branch" of Receipt and Draft, the
// two halves of its Workplace, written only when known; null and "" read
// as not known. Either may come first.
bool readWorkplaceText(Value v, std::string_view& out, std::string& err) {
  // Cleared first, so null leaves an empty view, which Workplace takes as not known.
  out = {};
  if (json::isNull(v)) return true;
  return json::readStringView(v, out, err);
}
// Sets the folder and carries over the branch read so far. If "branch" comes first, the workplace
// goes from ("", "main") to ("/w/app", "main"). The new Workplace is complete before the
// assignment replaces the text that the branch view points into.
template <class T>
constexpr json::Field<T> projectField() {
  return {"project", kOptional,
          [](Value v, T& t, E& e) {
            std::string_view folder;
            if (!readWorkplaceText(v, folder, e)) return false;
            t.workplace = Workplace(folder, t.workplace.branch());
            return true;
          },
          [](W& w, std::string_view k, const T& t) {
            if (!t.workplace.folder().empty()) w.key(k).string(t.workplace.folder());
          }};
}
// The mirror of projectField: it must pass on the folder already read, or a "branch" key after
// "project" would erase it. A workplace with only a branch writes "branch" and no "project".
template <class T>
constexpr json::Field<T> branchField() {
  return {"branch", kOptional,
          [](Value v, T& t, E& e) {
            std::string_view branch;
            if (!readWorkplaceText(v, branch, e)) return false;
            t.workplace = Workplace(t.workplace.folder(), branch);
            return true;
          },
          [](W& w, std::string_view k, const T& t) {
            if (!t.workplace.branch().empty()) w.key(k).string(t.workplace.branch());
          }};
}

// The optional members keep absent apart from a plain value: a missing equivalentUSD means no
// public rate was found, which is not the same as a cost of zero.
constexpr json::Field<ModelUsage> kModelUsage[] = {
    {"model", kOptional, [](Value v, ModelUsage& u, E& e) { return readNullableText(v, u.model, e); },
     [](W& w, std::string_view k, const ModelUsage& u) {
       if (u.model) w.key(k).string(*u.model);
     }},
    {"tokens", kRequired, [](Value v, ModelUsage& u, E& e) { return readJson(v, u.tokens, e); },
     [](W& w, std::string_view k, const ModelUsage& u) {
       // The key goes first, since the nested writeJson emits only the value.
       w.key(k);
       writeJson(w, u.tokens);
     }},
    json::plainField<&ModelUsage::estimated>("estimated"),
    json::plainField<&ModelUsage::priceEstimated>("priceEstimated"),
    {"equivalentUSD", kOptional,
     [](Value v, ModelUsage& u, E& e) { return json::readOptional(v, u.equivalentUSD, e, json::readDecimal); },
     [](W& w, std::string_view k, const ModelUsage& u) {
       if (u.equivalentUSD) w.key(k).decimal(*u.equivalentUSD);
     }},
    {"rateVersion", kOptional, [](Value v, ModelUsage& u, E& e) { return readNullableText(v, u.rateVersion, e); },
     [](W& w, std::string_view k, const ModelUsage& u) {
       if (u.rateVersion) w.key(k).string(*u.rateVersion);
     }},
    {"tokenCountInferred", kOptional,
     [](Value v, ModelUsage& u, E& e) { return json::readOptional(v, u.tokenCountInferred, e, json::readBool); },
     [](W& w, std::string_view k, const ModelUsage& u) {
       // Absent must not be written as false. With estimated true, an absent flag makes
       // hasInferredTokenCount() return true, while a stored false would make it return false.
       if (u.tokenCountInferred) w.key(k).boolean(*u.tokenCountInferred);
     }},
    {"promptAttributionEstimated", kOptional,
     [](Value v, ModelUsage& u, E& e) {
       return json::readOptional(v, u.promptAttributionEstimated, e, json::readBool);
     },
     [](W& w, std::string_view k, const ModelUsage& u) {
       // Absent and false read alike through hasApproximatePromptMatch(), yet they compare as
       // different, so the distinction is kept for a record that is written and read back.
       if (u.promptAttributionEstimated) w.key(k).boolean(*u.promptAttributionEstimated);
     }},
};

// An estimate is whole or not there: its model and price are required, and a receipt without one
// leaves out the entire "repeatedInputEstimate" member.
constexpr json::Field<InputEstimate> kInputEstimate[] = {
    {"model", kRequired, [](Value v, InputEstimate& i, E& e) { return json::readString(v, i.model, e); },
     [](W& w, std::string_view k, const InputEstimate& i) { w.key(k).string(i.model); }},
    json::plainField<&InputEstimate::tokens>("tokens"),
    {"equivalentUSD", kRequired,
     [](Value v, InputEstimate& i, E& e) { return json::readDecimal(v, i.equivalentUSD, e); },
     [](W& w, std::string_view k, const InputEstimate& i) { w.key(k).decimal(i.equivalentUSD); }},
};

// The order here sets the order in the JSON and is independent of the order in the struct, which
// is arranged for size. "project" and "branch" are two entries that fill the one workplace member.
constexpr json::Field<Receipt> kReceipt[] = {
    {"id", kRequired, [](Value v, Receipt& r, E& e) { return readText(v, r.id, e); },
     [](W& w, std::string_view k, const Receipt& r) { w.key(k).string(r.id); }},
    {"provider", kRequired, [](Value v, Receipt& r, E& e) { return readJson(v, r.provider, e); },
     [](W& w, std::string_view k, const Receipt& r) { w.key(k).string(rawValue(r.provider)); }},
    {"sessionID", kRequired, [](Value v, Receipt& r, E& e) { return readText(v, r.sessionID, e); },
     [](W& w, std::string_view k, const Receipt& r) { w.key(k).string(r.sessionID); }},
    projectField<Receipt>(),
    branchField<Receipt>(),
    json::plainField<&Receipt::date>("date"),
    {"prompt", kOptional, [](Value v, Receipt& r, E& e) { return readNullableText(v, r.prompt, e); },
     [](W& w, std::string_view k, const Receipt& r) {
       if (r.prompt) w.key(k).string(*r.prompt);
     }},
    {"models", kRequired, [](Value v, Receipt& r, E& e) { return readArray(v, r.models, e); },
     [](W& w, std::string_view k, const Receipt& r) {
       w.key(k);
       // The lambda selects the ModelUsage overload of writeJson for writeArray.
       writeArray(w, r.models, [](JsonWriter& into, const ModelUsage& u) { writeJson(into, u); });
     }},
    {"billing", kRequired, [](Value v, Receipt& r, E& e) { return readBilling(v, r.billing, e); },
     [](W& w, std::string_view k, const Receipt& r) { w.key(k).string(rawValue(r.billing)); }},
    {"billingEvidence", kRequired, [](Value v, Receipt& r, E& e) { return readEvidence(v, r.billingEvidence, e); },
     [](W& w, std::string_view k, const Receipt& r) { w.key(k).string(rawValue(r.billingEvidence)); }},
    {"quotaChange", kOptional,
     [](Value v, Receipt& r, E& e) { return json::readOptional(v, r.quotaChange, e, readRecord<QuotaChange>); },
     [](W& w, std::string_view k, const Receipt& r) {
       // Returning before the key matters: a key written without a value would break the object.
       if (!r.quotaChange) return;
       w.key(k);
       writeJson(w, *r.quotaChange);
     }},
    {"repeatedInputEstimate", kOptional,
     [](Value v, Receipt& r, E& e) { return readBoxed(v, r.repeatedInputEstimate, e); },
     [](W& w, std::string_view k, const Receipt& r) {
       // Tested before the dereference as well, since Boxed may only be dereferenced when it holds
       // a value.
       if (!r.repeatedInputEstimate) return;
       w.key(k);
       writeJson(w, *r.repeatedInputEstimate);
     }},
    json::plainField<&Receipt::approximateAttribution>("approximateAttribution"),
    json::plainField<&Receipt::incomplete>("incomplete"),
};

// rateVersion is stored although parsers never set it, so a version set by the receipt store
// survives writing and reading.
constexpr json::Field<Sample> kSample[] = {
    {"id", kRequired, [](Value v, Sample& s, E& e) { return readText(v, s.id, e); },
     [](W& w, std::string_view k, const Sample& s) { w.key(k).string(s.id); }},
    {"model", kOptional, [](Value v, Sample& s, E& e) { return readNullableText(v, s.model, e); },
     [](W& w, std::string_view k, const Sample& s) {
       if (s.model) w.key(k).string(*s.model);
     }},
    {"tokens", kRequired, [](Value v, Sample& s, E& e) { return readJson(v, s.tokens, e); },
     [](W& w, std::string_view k, const Sample& s) {
       w.key(k);
       writeJson(w, s.tokens);
     }},
    json::plainField<&Sample::estimated>("estimated"),
    json::plainField<&Sample::hourCacheWrite>("hourCacheWrite"),
    {"cacheDurationUnknown", kOptional,
     [](Value v, Sample& s, E& e) { return json::readOptional(v, s.cacheDurationUnknown, e, json::readBool); },
     [](W& w, std::string_view k, const Sample& s) {
       // Three states are kept: absent when the format has no lifetimes, otherwise true or false
       // as recorded.
       if (s.cacheDurationUnknown) w.key(k).boolean(*s.cacheDurationUnknown);
     }},
    {"observedAt", kOptional, [](Value v, Sample& s, E& e) { return readOptionalInstant(v, s.observedAt, e); },
     [](W& w, std::string_view k, const Sample& s) {
       if (s.observedAt) w.key(k).number(*s.observedAt);
     }},
    {"rateVersion", kOptional, [](Value v, Sample& s, E& e) { return readNullableText(v, s.rateVersion, e); },
     [](W& w, std::string_view k, const Sample& s) {
       if (s.rateVersion) w.key(k).string(*s.rateVersion);
     }},
};

// parentKey and linkKey are stored as plain texts; nothing here checks that a parentKey matches
// some draft's linkKey. One sample that fails to read fails the whole draft.
constexpr json::Field<Draft> kDraft[] = {
    {"id", kRequired, [](Value v, Draft& d, E& e) { return readText(v, d.id, e); },
     [](W& w, std::string_view k, const Draft& d) { w.key(k).string(d.id); }},
    {"sessionID", kRequired, [](Value v, Draft& d, E& e) { return readText(v, d.sessionID, e); },
     [](W& w, std::string_view k, const Draft& d) { w.key(k).string(d.sessionID); }},
    projectField<Draft>(),
    branchField<Draft>(),
    json::plainField<&Draft::date>("date"),
    {"prompt", kOptional, [](Value v, Draft& d, E& e) { return readNullableText(v, d.prompt, e); },
     [](W& w, std::string_view k, const Draft& d) {
       if (d.prompt) w.key(k).string(*d.prompt);
     }},
    {"parentKey", kOptional, [](Value v, Draft& d, E& e) { return readNullableText(v, d.parentKey, e); },
     [](W& w, std::string_view k, const Draft& d) {
       if (d.parentKey) w.key(k).string(*d.parentKey);
     }},
    {"linkKey", kOptional, [](Value v, Draft& d, E& e) { return readNullableText(v, d.linkKey, e); },
     [](W& w, std::string_view k, const Draft& d) {
       if (d.linkKey) w.key(k).string(*d.linkKey);
     }},
    json::plainField<&Draft::approximate>("approximate"),
    json::plainField<&Draft::incomplete>("incomplete"),
    {"quotaChange", kOptional,
     [](Value v, Draft& d, E& e) { return json::readOptional(v, d.quotaChange, e, readRecord<QuotaChange>); },
     [](W& w, std::string_view k, const Draft& d) {
       if (!d.quotaChange) return;
       w.key(k);
       writeJson(w, *d.quotaChange);
     }},
    {"samples", kRequired, [](Value v, Draft& d, E& e) { return readArray(v, d.samples, e); },
     [](W& w, std::string_view k, const Draft& d) {
       w.key(k);
       // A draft without samples still writes an empty array, because "samples" is required on
       // reading.
       writeArray(w, d.samples, [](JsonWriter& into, const Sample& s) { writeJson(into, s); });
     }},
};

// Reads a whole record into a fresh value, so that `out` stays as it was
// when any member fails.
template <class T, size_t N>
bool readRecordFields(Value v, const json::Field<T> (&fields)[N], T& out, std::string& err) {
  // Starting from defaults also stops old values from showing through: if `out` had the branch
  // "main" and the JSON has no "branch", the result has an empty branch. The array size N is
  // deduced from the table.
  T record;
  if (!json::readFields(v, fields, record, err)) return false;
  out = std::move(record);
  return true;
}

}  // namespace

// The table entries above call these overloads for nested records through their declarations in
// the header, so they can be defined after the tables.
void writeJson(JsonWriter& w, const Tokens& t) { json::writeFields(w, kTokens, t); }
void writeJson(JsonWriter& w, const QuotaChange& q) { json::writeFields(w, kQuotaChange, q); }
void writeJson(JsonWriter& w, const ModelUsage& u) { json::writeFields(w, kModelUsage, u); }
void writeJson(JsonWriter& w, const InputEstimate& e) { json::writeFields(w, kInputEstimate, e); }
void writeJson(JsonWriter& w, const Receipt& r) { json::writeFields(w, kReceipt, r); }
void writeJson(JsonWriter& w, const Sample& s) { json::writeFields(w, kSample, s); }
void writeJson(JsonWriter& w, const Draft& d) { json::writeFields(w, kDraft, d); }

// Each reader must be given the table of its own type; the Field<T> parameter makes a mismatch a
// compile error. Reading a Draft descends through kDraft, readArray, kSample and kTokens, and a
// failure at any depth returns false up to the outermost call.
bool readJson(Value v, Tokens& out, std::string& err) { return readRecordFields(v, kTokens, out, err); }
bool readJson(Value v, QuotaChange& out, std::string& err) { return readRecordFields(v, kQuotaChange, out, err); }
bool readJson(Value v, ModelUsage& out, std::string& err) { return readRecordFields(v, kModelUsage, out, err); }
bool readJson(Value v, InputEstimate& out, std::string& err) {
  return readRecordFields(v, kInputEstimate, out, err);
}
bool readJson(Value v, Receipt& out, std::string& err) { return readRecordFields(v, kReceipt, out, err); }
bool readJson(Value v, Sample& out, std::string& err) { return readRecordFields(v, kSample, out, err); }
bool readJson(Value v, Draft& out, std::string& err) { return readRecordFields(v, kDraft, out, err); }

}  // namespace tq
