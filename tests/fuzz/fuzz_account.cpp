// The account service's replies from arbitrary bytes, each read by every
// decoder the account connection has for them (config.json, the token
// endpoint, the account status, the digest upload's answer), and the same
// bytes as a sign-in callback URL. Besides not crashing: a configuration
// read points only at https hosts inside the allowed domains, an account
// status or token written again as JSON reads back the same, and an
// onboarding time reads as the date-time reader reads it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <QString>

#include "app/account_records.h"
#include "app/account_settings.h"
#include "core/support/instant.h"
#include "core/support/json_writer.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void optionalString(tq::JsonWriter& w, const char* key, const std::optional<std::string>& value) {
  if (value) w.key(key).string(*value);
  else w.key(key).null();
}

std::string encode(const tq::AccountStatus& s) {
  tq::JsonWriter w;
  w.beginObject();
  w.key("accountID").string(s.accountID);
  w.key("onboarded").boolean(s.onboarded);
  optionalString(w, "onboardedAt", s.onboardedAt);
  w.key("totalPrompts").integer(s.totalPrompts);
  w.key("freeRemaining").integer(s.freeRemaining);
  w.key("paid").boolean(s.paid);
  if (s.acknowledged) {
    w.key("acknowledged").beginArray();
    for (const std::string& hash : *s.acknowledged) w.string(hash);
    w.endArray();
  }
  optionalString(w, "inviteCode", s.inviteCode);
  if (s.dailyEmailDue) w.key("dailyEmailDue").integer(*s.dailyEmailDue);
  w.endObject();
  return w.take();
}

std::string encode(const tq::OAuthToken& t) {
  tq::JsonWriter w;
  w.beginObject();
  w.key("access_token").string(t.accessToken);
  optionalString(w, "refresh_token", t.refreshToken);
  w.key("expires_in").number(t.expiresIn);
  w.endObject();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const tq::AccountSettings settings = [] {
    tq::AccountSettings s;
    s.identityHostSuffix = QStringLiteral("auth.example");
    s.apiHostSuffix = QStringLiteral(".api.example");
    return s;
  }();

  if (auto config = tq::decodeConfiguration(bytes, settings)) {
    check(config->auth.scheme() == QLatin1String("https") && tq::hostHasSuffix(config->auth.host(), QStringLiteral("auth.example")));
    check(config->api.scheme() == QLatin1String("https") && tq::hostHasSuffix(config->api.host(), QStringLiteral("api.example")));
  }

  if (auto token = tq::decodeToken(bytes); token.ok()) {
    auto again = tq::decodeToken(encode(*token));
    check(again.ok() && again->accessToken == token->accessToken && again->refreshToken == token->refreshToken &&
          again->expiresIn == token->expiresIn);
  }

  if (auto status = tq::decodeAccountStatus(bytes); status.ok()) {
    auto again = tq::decodeAccountStatus(encode(*status));
    check(again.ok() && *again == *status);
    if (status->onboardedAt) {
      const auto onboarded = tq::parseOnboardedAt(*status->onboardedAt);
      check(!onboarded || onboarded == tq::parseIso8601(*status->onboardedAt));
    }
  }

  static_cast<void>(tq::decodeSnapshotResponse(bytes));

  const auto onboarded = tq::parseOnboardedAt(bytes);
  check(!onboarded || (bytes.find('.') != std::string_view::npos && onboarded == tq::parseIso8601(bytes)));

  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(size));
  if (tq::isCallbackUrl(text, QStringLiteral("app.tallyquill.tallyquill"))) {
    check(text.size() <= 8192 && text.startsWith(QStringLiteral("app.tallyquill.tallyquill:"), Qt::CaseInsensitive));
  }
  return 0;
}
