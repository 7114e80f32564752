/*
 * Checks the account code that works on plain values: building form bodies and tokens, choosing
 * endpoints and keyring names, screening callback URLs and hosts, decoding the service's JSON, and
 * summing receipts for the daily digest. The settings feed the decoding, since their host suffixes
 * decide which configuration documents are accepted. Receipts are reduced to one summary per
 * provider, and such summaries are then encoded as upload bodies, compared as exact text. The
 * tests share no state, so they can run in any order, and the table-driven ones print the input
 * that failed.
 */
#include "app/account_records.h"

#include <gtest/gtest.h>

#include <set>

#include <QSettings>

#include "app/account_settings.h"
#include "app/app_config.h"
#include "tests/temp_dir.h"

namespace tq {
namespace {

// The fields go in unsorted and come out ordered by name, with "code" before "code_verifier". A
// space becomes %20 rather than +, a literal + becomes %2B, and the accented letter is escaped as
// its two UTF-8 bytes.
TEST(AccountForm, SortsFieldsAndEscapesAllButUnreservedCharacters) {
  const QByteArray body = formBody({
      {"redirect_uri", "app.example://oauth/callback"},
      {"grant_type", "authorization_code"},
      {"code_verifier", "a-b.c_d~e"},
      {"code", "one two+three"},
      {"client_id", "caf\xC3\xA9"},
  });
  EXPECT_EQ(body.toStdString(),
            "client_id=caf%C3%A9&code=one%20two%2Bthree&code_verifier=a-b.c_d~e&grant_type=authorization_code"
            "&redirect_uri=app.example%3A%2F%2Foauth%2Fcallback");
}

TEST(AccountTokens, RandomTokensAreBase64urlOf32Bytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string token = randomToken();
    // 32 bytes are 256 bits; at 6 bits a character that takes 42 full characters and a 43rd for
    // the last 4 bits, with no = padding.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(AccountTokens, ChallengeIsBase64urlSha256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Unlike the challenge, a receipt hash is SHA-256 written as 64 lower-case hex digits, not
  // base64url.
  EXPECT_EQ(receiptHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AccountSettings, KeyringItemAndCallbackFollowTheBuild) {
  AccountSettings settings;
  settings.applicationId = QStringLiteral("app.Example.tool");
  // The callback scheme is the application id in lower case, while the keyring service keeps the
  // id's capitals. URL schemes ignore case; a keyring lookup by text need not.
  EXPECT_EQ(settings.callbackUrl().toString(), QStringLiteral("app.example.tool://oauth/callback"));
  EXPECT_EQ(settings.keyringService(), QStringLiteral("app.Example.tool.oauth"));
  EXPECT_EQ(settings.keyringAccount(), QStringLiteral("refresh-token-preview-local"));
  settings.buildNumber = QStringLiteral("42");
  EXPECT_EQ(settings.keyringAccount(), QStringLiteral("refresh-token-preview-42"));
  // A release build drops the build number from the keyring account even though it is still set to
  // 42, so the name stays the same from one release to the next. Preview builds get a name for
  // each number, or "local" without one.
  settings.releaseBuild = true;
  EXPECT_EQ(settings.keyringAccount(), QStringLiteral("refresh-token-release"));
}

TEST(AccountSettings, SettingsOverrideTheEndpointsButNotTheIdentity) {
  // Declared before the settings so that it is destroyed after them: QSettings writes pending
  // changes to its file when it goes away, and the directory must still exist then.
  testing_files::TempDir dir;
  QSettings settings(QString::fromStdString((dir.path() / "settings.ini").string()), QSettings::IniFormat);
  // Nothing has been written yet, so this load shows the values compiled into the build, which
  // later serve as the baseline.
  const AccountSettings build = AccountSettings::load(&settings);
  EXPECT_EQ(build.serviceUrl, QString::fromUtf8(build::kAccountServiceURL));
  EXPECT_EQ(build.identityHostSuffix, QString::fromUtf8(build::kIdentityHostSuffix));
  EXPECT_EQ(build.apiHostSuffix, QString::fromUtf8(build::kApiHostSuffix));
  EXPECT_EQ(build.callbackScheme(), QString::fromUtf8(build::kApplicationId).toLower());

  settings.setValue("account.serviceURL", "https://accounts.example/account/");
  settings.setValue("account.identityHostSuffix", "id.example");
  settings.setValue("account.apiHostSuffix", "api.example");
  const AccountSettings overridden = AccountSettings::load(&settings);
  EXPECT_EQ(overridden.serviceBase(), QUrl(QStringLiteral("https://accounts.example/account/")));
  EXPECT_EQ(overridden.identityHostSuffix, QStringLiteral("id.example"));
  EXPECT_EQ(overridden.apiHostSuffix, QStringLiteral("api.example"));
  // Pointing the program at another service must not change where its token is kept, so both
  // keyring names still equal the build's.
  EXPECT_EQ(overridden.keyringService(), build.keyringService());
  EXPECT_EQ(overridden.keyringAccount(), build.keyringAccount());

  // An empty setting turns accounts off even in a build that has a service.
  settings.setValue("account.serviceURL", "");
  EXPECT_TRUE(AccountSettings::load(&settings).serviceBase().isEmpty());
}

// A URL that is not https, has no host or does not parse gives an empty service base, the same
// result as having no service configured.
TEST(AccountSettings, OnlyAnHttpsServiceUrlCounts) {
  const struct {
    const char* url;
    bool configured;
  } cases[] = {
      {"https://service.example/account/", true},
      {"http://service.example/account/", false},
      {"https:///account/", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    AccountSettings settings;
    settings.serviceUrl = QString::fromUtf8(c.url);
    EXPECT_EQ(!settings.serviceBase().isEmpty(), c.configured) << c.url;
  }
  // The joining slash is added only where the base lacks one: "account/" does not end up with two,
  // and "id" is kept as a path segment instead of being replaced.
  EXPECT_EQ(appendingPath(QUrl(QStringLiteral("https://a.example/account/")), QStringLiteral("config.json")),
            QUrl(QStringLiteral("https://a.example/account/config.json")));
  EXPECT_EQ(appendingPath(QUrl(QStringLiteral("https://a.example/id")), QStringLiteral("oauth2/token")),
            QUrl(QStringLiteral("https://a.example/id/oauth2/token")));
}

// A suffix matches the host itself or whatever ends in a dot plus the suffix, ignoring case and an
// optional leading dot. "evilexample.com" ends in the right letters but not at a label boundary.
// An empty suffix matches nothing, so a missing setting admits no host.
TEST(AccountSettings, HostSuffixMatchesWholeLabelsOnly) {
  const struct {
    const char* host;
    const char* suffix;
    bool inside;
  } cases[] = {
      {"auth.example.com", "example.com", true},
      {"auth.example.com", ".example.com", true},
      {"example.com", "example.com", true},
      {"AUTH.Example.COM", "example.com", true},
      {"evilexample.com", "example.com", false},
      {"example.com.evil.org", "example.com", false},
      {"auth.example.com", "", false},
      {"", "example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostHasSuffix(QString::fromUtf8(c.host), QString::fromUtf8(c.suffix)), c.inside)
        << c.host << " in " << c.suffix;
  }
}

// Scheme, host and path must all match, with the scheme compared without case. A query is
// required, and a user, port or fragment rules the URL out.
TEST(AccountSettings, CallbackUrlsAreCheckedStrictly) {
  const QString scheme = QStringLiteral("app.example.tool");
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"app.example.tool://oauth/callback?code=c&state=s", true},
      {"APP.Example.Tool://oauth/callback?code=c&state=s", true},
      {"app.example.tool://oauth/callback?state=s", true},  // the sign-in decides what is missing
      {"app.example.tool://oauth/callback", false},
      {"app.example.tool://oauth/other?code=c", false},
      {"app.example.tool://evil/callback?code=c", false},
      {"app.example.tool://user@oauth/callback?code=c", false},
      {"app.example.tool://oauth:99/callback?code=c", false},
      {"app.example.tool://oauth/callback?code=c#frag", false},
      {"https://oauth/callback?code=c", false},
      {"--help", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCallbackUrl(QString::fromUtf8(c.text), scheme), c.accepted) << c.text;
  }
  // Well formed but 9039 characters long, so only its length can be the reason for refusal.
  const QString longUrl = QStringLiteral("app.example.tool://oauth/callback?code=") + QString(9000, QLatin1Char('a'));
  EXPECT_FALSE(isCallbackUrl(longUrl, scheme));
}

// Each URL must be https and inside its own suffix, so swapping two otherwise valid hosts fails.
// The client must be present and a string; unknown fields such as "extra" are ignored.
TEST(AccountDocuments, ConfigurationNeedsHttpsHostsInsideTheirDomains) {
  AccountSettings settings;
  settings.identityHostSuffix = QStringLiteral("auth.example");
  settings.apiHostSuffix = QStringLiteral("api.example");
  const struct {
    const char* json;
    bool accepted;
  } cases[] = {
      {R"({"auth":"https://id.auth.example/","api":"https://x.api.example/v1/","macClient":"c","extra":1})", true},
      {R"({"auth":"http://id.auth.example/","api":"https://x.api.example/","macClient":"c"})", false},
      {R"({"auth":"https://id.auth.example/","api":"ftp://x.api.example/","macClient":"c"})", false},
      {R"({"auth":"https://id.evilauth.example/","api":"https://x.api.example/","macClient":"c"})", false},
      {R"({"auth":"https://x.api.example/","api":"https://id.auth.example/","macClient":"c"})", false},
      {R"({"auth":"https://id.auth.example/","api":"https://x.api.example/"})", false},
      {R"({"auth":"https://id.auth.example/","api":"https://x.api.example/","macClient":7})", false},
      {R"(<html>not json</html>)", false},
  };
  for (const auto& c : cases) {
    const auto config = decodeConfiguration(c.json, settings);
    EXPECT_EQ(config.has_value(), c.accepted) << c.json;
    // These values belong to the single accepted row; another accepted row with a different host
    // or client would need its own expectations.
    if (config) {
      EXPECT_EQ(config->auth, QUrl(QStringLiteral("https://id.auth.example/")));
      EXPECT_EQ(config->macClient, QStringLiteral("c"));
    }
  }
}

TEST(AccountDocuments, TokenAndStatusReplies) {
  auto token = decodeToken(R"({"access_token":"a","expires_in":3600,"token_type":"Bearer","id_token":"x"})");
  ASSERT_TRUE(token.ok()) << token.error().message;
  EXPECT_EQ(token->accessToken, "a");
  // The refresh token is optional in a reply; the access token and lifetime are not, as the two
  // refusals below show.
  EXPECT_FALSE(token->refreshToken);
  EXPECT_EQ(token->expiresIn, 3600);
  EXPECT_FALSE(decodeToken(R"({"access_token":"a"})").ok());
  EXPECT_FALSE(decodeToken(R"({"access_token":null,"expires_in":1})").ok());

  auto full = decodeAccountStatus(
      R"({"accountID":"acc","onboarded":true,"onboardedAt":"2025-01-02T03:04:05.678Z","totalPrompts":12,)"
      R"("freeRemaining":3,"paid":false,"acknowledged":["h1","h2"],"inviteCode":"I","dailyEmailDue":1735790400,)"
      R"("somethingNew":{"a":[1]}})");
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->accountID, "acc");
  EXPECT_EQ(full->acknowledged, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(full->dailyEmailDue, 1735790400);

  // A null onboardedAt reads the same as no date, and leaving out the optional fields is not an
  // error.
  auto bare = decodeAccountStatus(
      R"({"accountID":"acc","onboarded":false,"onboardedAt":null,"totalPrompts":0,"freeRemaining":0,"paid":true})");
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_FALSE(bare->onboardedAt);
  EXPECT_FALSE(bare->acknowledged);

  // Each object has one defect: a missing count, text for a boolean, a fractional count, or a
  // number among the hashes. The last is valid JSON but not an object.
  for (const char* broken : {
           R"({"accountID":"acc","onboarded":true,"freeRemaining":0,"paid":true})",
           R"({"accountID":"acc","onboarded":"yes","totalPrompts":0,"freeRemaining":0,"paid":true})",
           R"({"accountID":"acc","onboarded":true,"totalPrompts":1.5,"freeRemaining":0,"paid":true})",
           R"({"accountID":"acc","onboarded":true,"totalPrompts":0,"freeRemaining":0,"paid":true,"acknowledged":[1]})",
           R"([])",
       }) {
    EXPECT_FALSE(decodeAccountStatus(broken).ok()) << broken;
  }
  // A refusal by the service is a successfully decoded false, kept apart from a reply that cannot
  // be decoded.
  EXPECT_EQ(decodeSnapshotResponse(R"({"accepted":false})").value(), false);
  EXPECT_FALSE(decodeSnapshotResponse(R"({})").ok());
}

TEST(AccountDocuments, OnboardedAtNeedsFractionalSeconds) {
  const auto withFraction = parseOnboardedAt("2025-01-02T03:04:05.678Z");
  ASSERT_TRUE(withFraction);
  EXPECT_DOUBLE_EQ(unixFromInstant(*withFraction), 1735787045.678);
  EXPECT_FALSE(parseOnboardedAt("2025-01-02T03:04:05Z"));
  EXPECT_FALSE(parseOnboardedAt("2025-01-02"));
  // The dot alone is not enough; the text must also be a date.
  EXPECT_FALSE(parseOnboardedAt("soon.ish"));
}

// Builds a receipt with one model row. Passing no price leaves the row unpriced, which the digest
// treats differently from a price of zero.
Receipt receipt(const std::string& id, Provider provider, double unixSeconds, bool prompt,
                std::optional<const char*> usd, bool incomplete = false) {
  Receipt r;
  r.id = id;
  r.provider = provider;
  r.date = instantFromUnix(unixSeconds);
  if (prompt) r.prompt = "a prompt";
  ModelUsage row;
  row.model = "model";
  row.tokens.input = 100;
  if (usd) row.equivalentUSD = Decimal::parse(*usd);
  r.models.push_back(row);
  r.incomplete = incomplete;
  return r;
}

TEST(AccountDigest, CountsPromptsOfTheDayBeforeDue) {
  const int64_t due = 1'735'790'400;
  const std::vector<Receipt> receipts = {
      receipt("codex:a", Provider::codex, due - 86400, true, "0.0123456"),   // first second of the period
      receipt("codex:b", Provider::codex, due - 0.5, true, "1.9999999"),     // last second
      receipt("codex:c", Provider::codex, due, true, "5"),                   // due itself is outside
      receipt("codex:d", Provider::codex, due - 86401, true, "5"),           // before the period
      receipt("codex:e", Provider::codex, due - 100, false, "5"),            // no prompt: never counted
      receipt("claude:f", Provider::claude, due - 100, true, std::nullopt),  // unpriced
  };
  const DigestSummaries summaries = summarizeDigest(receipts, due, false);
  // The period runs from due - 86400 inclusive to due exclusive, leaving a and b. Each amount is
  // truncated before adding, giving 2012344 micros; adding the dollars first would give 2.0123455
  // and so 2012345.
  EXPECT_EQ(summaries[0], (DigestSummary{2, 2, 12345 + 1999999, false}));
  // An unpriced prompt still counts as a prompt, but not as priced, and marks the provider's
  // summary partial.
  EXPECT_EQ(summaries[1], (DigestSummary{1, 0, 0, true}));

  const std::vector<Receipt> incomplete = {receipt("codex:g", Provider::codex, due - 10, true, "0.5", true)};
  // An incomplete receipt keeps its price in the total, yet also makes the summary partial.
  EXPECT_EQ(summarizeDigest(incomplete, due, false)[0], (DigestSummary{1, 1, 500000, true}));

  // With no receipts the caller's partial flag passes straight through to both providers.
  for (const bool partial : {false, true}) {
    const DigestSummaries empty = summarizeDigest({}, due, partial);
    EXPECT_EQ(empty[0], (DigestSummary{0, 0, 0, partial}));
    EXPECT_EQ(empty[1], (DigestSummary{0, 0, 0, partial}));
  }
}

// Truncation is toward zero, so -1.9 micros becomes -1, not -2. 1e30 dollars would be 1e36 micros,
// far beyond 64 bits, and is held at the largest value instead of wrapping.
TEST(AccountDigest, MicrosDropTheFraction) {
  const struct {
    const char* usd;
    int64_t micros;
  } cases[] = {
      {"0.0123456", 12345}, {"0.0000009", 0}, {"1.9999999", 1999999}, {"3", 3000000},
      {"0", 0},             {"-0.0000019", -1}, {"1e30", INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(truncatedMicros(*Decimal::parse(c.usd)), c.micros) << c.usd;
}

TEST(AccountDigest, UploadBodies) {
  DigestSummaries summaries;
  summaries[0] = {2, 1, 12345, false};
  summaries[1] = {0, 0, 0, true};
  // Field and provider order are part of the expectation because the text is compared whole. A
  // provider without prompts is still sent, which lets its partial flag through.
  EXPECT_EQ(encodeDigest(100, "dev-1", 90, summaries),
            R"({"due":100,"device":"dev-1","collectedAt":90,"providers":{"codex":{"prompts":2,"priced":1,)"
            R"("micros":12345,"partial":false},"claude":{"prompts":0,"priced":0,"micros":0,"partial":true}}})");
  // No hashes still gives an empty array rather than a missing field.
  EXPECT_EQ(encodeUsage({}), R"({"ids":[]})");
  EXPECT_EQ(encodeUsage({"a", "b"}), R"({"ids":["a","b"]})");
}

}  // namespace
}  // namespace tq
