/*
 * Converts the user's billing records between maps in memory, JSON documents stored as byte arrays
 * in QSettings, and variant maps for the views. encodeMap and decodeMap serve both maps; the map's
 * value type selects the writeJson and readJson overloads. The constructor loads what is stored,
 * and each setter updates its map, stores the whole document, syncs and then emits, so a slot run
 * by the signal already sees the new map.
 */
#include "app/billing_records.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "core/support/json_fields.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"

namespace tq {

namespace {

using json::Value;

using E = std::string;

// One table drives both directions, so a member's name is the same when written and when read.
// Renaming one makes amounts already stored unreadable.
constexpr json::Field<BillingAmount> kAmount[] = {
    {"value", json::kRequired, [](Value v, BillingAmount& a, E& e) { return json::readDecimal(v, a.value, e); },
     [](JsonWriter& w, std::string_view k, const BillingAmount& a) { w.key(k).decimal(a.value); }},
    {"currency", json::kRequired, [](Value v, BillingAmount& a, E& e) { return json::readString(v, a.currency, e); },
     [](JsonWriter& w, std::string_view k, const BillingAmount& a) { w.key(k).string(a.currency); }},
};

void writeJson(JsonWriter& w, const BillingAmount& amount) { json::writeFields(w, kAmount, amount); }

bool readJson(Value v, BillingAmount& out, std::string& err) { return json::readFields(v, kAmount, out, err); }

// A prompt outcome is an object of one member, named for its case; the
// extra case holds its amount in a member of its own.
constexpr const char* kIncludedKey = "included";
constexpr const char* kExtraKey = "extra";
// Part of the stored format, like the two case names: an outcome saved under another name no
// longer reads, and one such entry fails the whole map.
constexpr const char* kPayloadKey = "_0";

// Any kind other than included is written as extra with its amount. The included case still gets
// an empty object, because readJson refuses any other type there.
void writeJson(JsonWriter& w, const PromptOutcome& outcome) {
  w.beginObject();
  if (outcome.kind == PromptOutcome::Kind::included) {
    w.key(kIncludedKey).beginObject();
    w.endObject();
  } else {
    w.key(kExtraKey).beginObject();
    w.key(kPayloadKey);
    writeJson(w, outcome.amount);
    w.endObject();
  }
  w.endObject();
}

// Assigns out only on the two successful returns, so a failed read leaves the caller's value as it
// was.
bool readJson(Value v, PromptOutcome& out, std::string& err) {
  simdjson::ondemand::object object;
  // simdjson's get() returns an error code that is zero on success, so a true condition is the
  // failure branch, here and below.
  if (v.get_object().get(object)) {
    err = "expected an object";
    return false;
  }
  // The member count is checked before any member is read, so an object with
  // two cases fails the same way whatever they hold.
  size_t count = 0;
  if (object.count_fields().get(count)) {
    err = "invalid JSON";
    return false;
  }
  if (count != 1) {
    err = "Invalid number of keys found, expected one.";
    return false;
  }
  for (auto member : object) {
    simdjson::ondemand::field field;
    std::string_view key;
    // The key is compared unescaped, so a name spelled with JSON escapes still matches its case.
    if (std::move(member).get(field) || field.unescaped_key().get(key)) {
      err = "invalid JSON";
      return false;
    }
    // Only the type is checked: {"included":{"x":1}} also reads as included, and the inner member
    // is dropped.
    if (key == kIncludedKey) {
      simdjson::ondemand::object ignored;
      if (field.value().get_object().get(ignored)) {
        err = "\"included\": expected an object";
        return false;
      }
      out = PromptOutcome::included();
      return true;
    }
    if (key == kExtraKey) {
      json::RequiredKeys required{kPayloadKey};
      BillingAmount amount;
      const bool ok = json::forEachMember(field.value(), err, [&](std::string_view name, Value payload) {
        required.saw(name);
        // Returning true skips an unknown member and carries on, so extra members beside the
        // amount do no harm.
        if (name != kPayloadKey) return true;
        return json::inMember(readJson(payload, amount, err), name, err);
      });
      // check() runs only when the members were read without error, so a missing payload is not
      // reported over an earlier problem in err.
      if (!json::inMember(ok && required.check(err), kExtraKey, err)) return false;
      out = PromptOutcome::extra(std::move(amount));
      return true;
    }
    err = "unknown prompt outcome \"" + std::string(key) + "\"";
    return false;
  }
  // The count was one and each path through the loop body returns, so control gets here only if
  // the iteration yields no member after all.
  err = "invalid JSON";
  return false;
}

// Walks the std::map in key order, so equal maps give the same text whatever order their entries
// were added in. An empty map becomes an empty object.
template <class Map>
std::string encodeMap(const Map& map) {
  JsonWriter w;
  w.beginObject();
  for (const auto& [key, value] : map) {
    w.key(key);
    writeJson(w, value);
  }
  w.endObject();
  return w.take();
}

// Later duplicates of a member name win, as a re-save would keep only one.
template <class Map>
Expected<Map> decodeMap(std::string_view text) {
  return json::decodeDocument<Map>(text, [](Value root, Map& out, std::string& err) {
    return json::forEachMember(root, err, [&](std::string_view key, Value member) {
      // A fresh value for each member, so nothing carries over from the entry before. The first
      // member that fails ends the walk and the decoding.
      typename Map::mapped_type value;
      if (!json::inMember(readJson(member, value, err), key, err)) return false;
      out.insert_or_assign(std::string(key), std::move(value));
      return true;
    });
  });
}

// Only a byte array counts as stored data; any other type is as good as absent.
std::optional<std::string> storedData(QSettings& defaults, const char* key) {
  const QVariant value = defaults.value(QString::fromLatin1(key));
  // The type is tested first because toByteArray() would also convert a string or a number.
  if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
  return value.toByteArray().toStdString();
}

// The amount goes out as text because a number in QML is a double, which cannot hold every decimal
// exactly.
QVariantMap amountForViews(const BillingAmount& amount) {
  return {{"value", QString::fromStdString(amount.value.toString())},
          {"currency", QString::fromStdString(amount.currency)}};
}

}  // namespace

std::string encodeMonthlyCosts(const MonthlyCosts& monthly) { return encodeMap(monthly); }
std::string encodePromptOutcomes(const PromptOutcomes& prompts) { return encodeMap(prompts); }
Expected<MonthlyCosts> decodeMonthlyCosts(std::string_view json) { return decodeMap<MonthlyCosts>(json); }
Expected<PromptOutcomes> decodePromptOutcomes(std::string_view json) { return decodeMap<PromptOutcomes>(json); }

// The two maps load independently: a monthly document that does not decode leaves monthly_ empty
// but does not keep the prompts from loading.
BillingRecords::BillingRecords(QSettings* defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
  // Undecodable data is left in place: a later version may read it, and
  // setPrompt and setMonthly replace their map anyway.
  if (auto data = storedData(*defaults_, kMonthlyKey)) {
    if (auto decoded = decodeMonthlyCosts(*data)) monthly_ = std::move(decoded.value());
  }
  if (auto data = storedData(*defaults_, kPromptsKey)) {
    if (auto decoded = decodePromptOutcomes(*data)) prompts_ = std::move(decoded.value());
  }
}

void BillingRecords::setPrompt(std::optional<PromptOutcome> outcome, const std::string& receiptID) {
  if (outcome) {
    prompts_.insert_or_assign(receiptID, std::move(*outcome));
  } else {
    prompts_.erase(receiptID);
  }
  // One settings value holds all outcomes, so changing a single record encodes and rewrites the
  // full map.
  defaults_->setValue(QString::fromLatin1(kPromptsKey), QByteArray::fromStdString(encodePromptOutcomes(prompts_)));
  // Written through at once: a record the user just made must survive a crash.
  defaults_->sync();
  emit promptsChanged();
}

// Nothing is merged: a plan missing from the argument loses its cost, so a caller changing one
// plan passes the others along too.
void BillingRecords::setMonthly(MonthlyCosts monthly) {
  monthly_ = std::move(monthly);
  defaults_->setValue(QString::fromLatin1(kMonthlyKey), QByteArray::fromStdString(encodeMonthlyCosts(monthly_)));
  defaults_->sync();
  emit monthlyChanged();
}

// The provider prefix keeps plans of the same name apart. These keys are stored, so with another
// layout, costs saved earlier would no longer be found under the new keys.
std::string BillingRecords::monthlyKey(Provider provider, const std::string& subscription) {
  return std::string(rawValue(provider)) + ":" + subscription;
}

QVariantMap BillingRecords::monthlyForViews() const {
  QVariantMap out;
  for (const auto& [key, amount] : monthly_) out.insert(QString::fromStdString(key), amountForViews(amount));
  return out;
}

QVariantMap BillingRecords::promptsForViews() const {
  QVariantMap out;
  for (const auto& [id, outcome] : prompts_) {
    QVariantMap entry;
    if (outcome.kind == PromptOutcome::Kind::included) {
      entry.insert("kind", QStringLiteral("included"));
    } else {
      // The assignment replaces the whole entry, so "kind" has to be inserted after it; set
      // earlier, it would be lost.
      entry = amountForViews(outcome.amount);
      entry.insert("kind", QStringLiteral("extra"));
    }
    out.insert(QString::fromStdString(id), entry);
  }
  return out;
}

}  // namespace tq
