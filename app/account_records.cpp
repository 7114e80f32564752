/*
 * Turns the service's JSON replies into plain structs, writes the JSON that goes back, and derives
 * the hashes, tokens and sums used along the way. The JSON decoders share decodeObject, which
 * walks the root object once, lets a lambda fill one field per known name, and then checks that
 * the required names were seen. The digest takes two steps: summarizeDigest folds receipts into
 * one summary per provider, and encodeDigest writes those summaries out by array position. The
 * functions keep no state between calls.
 */
#include "app/account_records.h"

#include <cmath>
#include <limits>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "core/receipts/usage_totals.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"

namespace tq {

namespace {

using json::Value;

// Members this client does not know are skipped, as the service may add some.
template <class T, class OnMember>
Expected<T> decodeObject(std::string_view text, json::RequiredKeys required, OnMember onMember) {
  // A name is marked as seen before its value is read. The check for missing names runs only after
  // a successful walk, so it cannot replace the error text of a member that failed.
  return json::decodeDocument<T>(text, [&](Value root, T& out, std::string& err) {
    const bool ok = json::forEachMember(root, err, [&](std::string_view key, Value value) {
      required.saw(key);
      return json::inMember(onMember(key, value, out, err), key, err);
    });
    return ok && required.check(err);
  });
}

// Appends to `out` without clearing it, and elements read before a bad one stay there. The
// signature lets decodeAccountStatus hand it to readOptional.
bool readStrings(Value v, std::vector<std::string>& out, std::string& err) {
  return json::forEachElement(v, err, [&](Value element) {
    std::string text;
    if (!json::readString(element, text, err)) return false;
    out.push_back(std::move(text));
    return true;
  });
}

// Both options are needed: the URL alphabet has - and _ where plain base64 has + and /, and
// dropping the padding makes 32 bytes 43 characters instead of 44.
QByteArray base64url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

std::optional<AccountConfiguration> decodeConfiguration(std::string_view text, const AccountSettings& settings) {
  struct Texts {
    std::string auth, api, macClient;
  };
  auto texts = decodeObject<Texts>(text, {"auth", "api", "macClient"},
                                   [](std::string_view key, Value value, Texts& out, std::string& err) {
                                     if (key == "auth") return json::readString(value, out.auth, err);
                                     if (key == "api") return json::readString(value, out.api, err);
                                     if (key == "macClient") return json::readString(value, out.macClient, err);
                                     return true;
                                   });
  if (!texts.ok()) return std::nullopt;
  AccountConfiguration config;
  // Strict mode turns a malformed address into an invalid QUrl, which `inside` refuses below. The
  // default tolerant mode would try to repair it.
  config.auth = QUrl(QString::fromStdString(texts->auth), QUrl::StrictMode);
  config.api = QUrl(QString::fromStdString(texts->api), QUrl::StrictMode);
  config.macClient = QString::fromStdString(texts->macClient);
  // The exact scheme comparison is enough because QUrl lower-cases schemes. With the suffix
  // example.com, the host login.example.com passes over https but not over http. An empty suffix
  // matches no host, so no configuration is accepted without both suffixes.
  const auto inside = [](const QUrl& url, const QString& suffix) {
    return url.isValid() && url.scheme() == QLatin1String("https") && hostHasSuffix(url.host(), suffix);
  };
  if (!inside(config.auth, settings.identityHostSuffix) || !inside(config.api, settings.apiHostSuffix)) {
    return std::nullopt;
  }
  return config;
}

Expected<OAuthToken> decodeToken(std::string_view text) {
  return decodeObject<OAuthToken>(
      text, {"access_token", "expires_in"}, [](std::string_view key, Value value, OAuthToken& out, std::string& err) {
        if (key == "access_token") return json::readString(value, out.accessToken, err);
        // Not among the required names, so a reply without it still decodes and leaves
        // refreshToken empty.
        if (key == "refresh_token") return json::readOptional(value, out.refreshToken, err, json::readString);
        if (key == "expires_in") return json::readDouble(value, out.expiresIn, err);
        return true;
      });
}

Expected<AccountStatus> decodeAccountStatus(std::string_view text) {
  return decodeObject<AccountStatus>(
      text, {"accountID", "onboarded", "totalPrompts", "freeRemaining", "paid"},
      [](std::string_view key, Value value, AccountStatus& out, std::string& err) {
        if (key == "accountID") return json::readString(value, out.accountID, err);
        if (key == "onboarded") return json::readBool(value, out.onboarded, err);
        if (key == "onboardedAt") return json::readOptional(value, out.onboardedAt, err, json::readString);
        if (key == "totalPrompts") return json::readInt64(value, out.totalPrompts, err);
        if (key == "freeRemaining") return json::readInt64(value, out.freeRemaining, err);
        if (key == "paid") return json::readBool(value, out.paid, err);
        // An absent list stays nullopt, which callers can tell apart from a list that is present
        // but empty.
        if (key == "acknowledged") return json::readOptional(value, out.acknowledged, err, readStrings);
        if (key == "inviteCode") return json::readOptional(value, out.inviteCode, err, json::readString);
        if (key == "dailyEmailDue") return json::readOptional(value, out.dailyEmailDue, err, json::readInt64);
        return true;
      });
}

Expected<bool> decodeSnapshotResponse(std::string_view text) {
  // A reply of false is a successful decode that holds false, so callers must test both the
  // Expected and the value inside it.
  return decodeObject<bool>(text, {"accepted"}, [](std::string_view key, Value value, bool& out, std::string& err) {
    return key == "accepted" ? json::readBool(value, out, err) : true;
  });
}

std::optional<Instant> parseOnboardedAt(std::string_view text) {
  // The service writes milliseconds; a value without any fraction is not
  // its format and starts no counting.
  const size_t time = text.find('T');
  // The dot is searched from the T onward, so one in the date part does not count: a time of
  // 03:04:05Z gives none, while 03:04:05.678Z goes on to the parser.
  if (time == std::string_view::npos || text.find('.', time) == std::string_view::npos) return std::nullopt;
  return parseIso8601(text);
}

DigestSummaries summarizeDigest(const std::vector<Receipt>& receipts, int64_t due, bool partial) {
  DigestSummaries summaries;
  for (DigestSummary& summary : summaries) summary.partial = partial;
  // With `due` at 172800 the period runs from second 86400 through 172799. A receipt at exactly
  // `due` belongs to the next one, so consecutive periods never count it twice.
  const int64_t start = due - 86400;
  for (const Receipt& receipt : receipts) {
    // Skipped before the partial test below, so an incomplete receipt without a prompt does not
    // mark the summary.
    if (!receipt.prompt) continue;
    const double unix = unixFromInstant(receipt.date);
    // Casting a NaN or an out-of-range double to int64_t is undefined, so such dates are dropped
    // first. The bound 9.2e18 lies just under the largest 64-bit value, about 9.223e18.
    if (!std::isfinite(unix) || unix < -9.2e18 || unix > 9.2e18) continue;
    const int64_t second = static_cast<int64_t>(unix);  // toward zero, like the service's own clients
    if (second < start || second >= due) continue;
    // These positions must agree with the order of kAllProviders, by which encodeDigest names
    // them.
    DigestSummary& summary = summaries[receipt.provider == Provider::codex ? 0 : 1];
    ++summary.prompts;
    const UsageTotals sums = totals(receipt);
    // The flag is only ever raised here, so a caller's `partial` or an earlier receipt's mark is
    // kept.
    if (receipt.incomplete || sums.unpriced) summary.partial = true;
    if (sums.equivalentUSD) {
      ++summary.priced;
      // Truncating each receipt before adding affects the sum: two receipts of 0.0000015 dollars
      // give 1 + 1 = 2, not 3.
      const int64_t micros = truncatedMicros(*sums.equivalentUSD);
      // Signed overflow is undefined, so the room left is compared before adding. With the sum 5
      // below the maximum and `micros` at 10, the test holds and the sum stays at the maximum.
      // Requiring `micros` to be positive keeps the subtraction itself in range.
      summary.micros = micros > 0 && summary.micros > std::numeric_limits<int64_t>::max() - micros
                           ? std::numeric_limits<int64_t>::max()
                           : summary.micros + micros;
    }
  }
  return summaries;
}

std::string encodeDigest(int64_t due, const std::string& device, int64_t collectedAt,
                         const DigestSummaries& providers) {
  JsonWriter w;
  w.beginObject();
  w.key("due").integer(due);
  w.key("device").string(device);
  w.key("collectedAt").integer(collectedAt);
  w.key("providers").beginObject();
  for (size_t i = 0; i < kAllProviders.size(); ++i) {
    // Summary and name are paired by index alone. A further entry in kAllProviders needs a larger
    // DigestSummaries, or this reads past the array.
    const DigestSummary& summary = providers[i];
    w.key(rawValue(kAllProviders[i])).beginObject();
    w.key("prompts").integer(summary.prompts);
    w.key("priced").integer(summary.priced);
    w.key("micros").integer(summary.micros);
    w.key("partial").boolean(summary.partial);
    w.endObject();
  }
  w.endObject();
  w.endObject();
  return w.take();
}

std::string encodeUsage(const std::vector<std::string>& hashes) {
  JsonWriter w;
  w.beginObject();
  w.key("ids").beginArray();
  // Order and duplicates are kept as given, and an empty vector yields an empty "ids" array.
  for (const std::string& hash : hashes) w.string(hash);
  w.endArray();
  w.endObject();
  return w.take();
}

int64_t truncatedMicros(const Decimal& dollars) {
  const Decimal scaled = dollars * Decimal(1000000);
  // rounded(0) may have rounded away from zero; step back toward it.
  Decimal whole = scaled.rounded(0);
  // For 1.2345678 dollars the scaled value is 1234567.8; if that became 1234568, this gives
  // 1234567. The next line mirrors it for negatives, taking -1234568 back to -1234567.
  if (!scaled.isNegative() && whole > scaled) whole = whole - Decimal(1);
  if (scaled.isNegative() && whole < scaled) whole = whole + Decimal(1);
  // Both limits must be applied before std::stoll, which throws when the text does not fit.
  if (whole > Decimal(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  if (whole < Decimal(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  // Within range, an integral Decimal prints as plain digits.
  return std::stoll(whole.toString());
}

QByteArray formBody(const std::map<std::string, std::string>& fields) {
  static constexpr std::string_view kUnreserved =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  QByteArray body;
  for (const auto& [name, value] : fields) {  // std::map: ascending byte order
    // A non-empty body means a field came before, since each field adds at least its equals sign.
    if (!body.isEmpty()) body += '&';
    body += QByteArray::fromStdString(name);
    body += '=';
    // Bytes are taken as unsigned so that the shift below gives an index from 0 to 15; a negative
    // char would index outside kHex. The two UTF-8 bytes of é become %C3%A9, and a space becomes
    // %20, not a plus sign.
    for (const unsigned char c : value) {
      if (kUnreserved.find(static_cast<char>(c)) != std::string_view::npos) {
        body += static_cast<char>(c);
      } else {
        body += '%';
        body += kHex[c >> 4];
        body += kHex[c & 0xF];
      }
    }
  }
  return body;
}

std::string randomToken() {
  // The system generator reads the kernel's entropy (getrandom) and has no
  // failure to report.
  QByteArray bytes(32, Qt::Uninitialized);
  // fillRange counts 32-bit words, so 32 bytes are 8 words. A length that is not a multiple of 4
  // would leave its last bytes uninitialized.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  return base64url(bytes).toStdString();
}

std::string codeChallenge(std::string_view verifier) {
  // Hashes the verifier's characters as they stand, not the random bytes they may encode. The
  // explicit length means a zero byte does not end the input.
  const QByteArray digest = QCryptographicHash::hash(QByteArrayView(verifier.data(), qsizetype(verifier.size())),
                                                     QCryptographicHash::Sha256);
  return base64url(digest).toStdString();
}

// Depends on nothing but the id's bytes: ids that differ in letter case hash differently, and an
// empty id still gives 64 digits.
std::string receiptHash(std::string_view receiptID) {
  return QCryptographicHash::hash(QByteArrayView(receiptID.data(), qsizetype(receiptID.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

}  // namespace tq
