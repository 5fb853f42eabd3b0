/*
 * Checks how consent is read from its file and how it governs analytics logging. The file tests
 * write real files into a temporary directory and compare the loaded state; the logging test
 * drives one Telemetry object through changing consent and sign-in, and looks at what reached a
 * recording sink. The violation texts are compared word for word, so changing their wording breaks
 * these tests.
 */
#include "tl_telemetry/consent.h"
#include "tl_telemetry/telemetry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using D = ConsentDecision;
using P = TelemetryPurpose;

// One preference file and the state it should load as.
struct ConsentCase {
    const char *json;
    // nullopt: the file reads as the default state.
    std::optional<std::array<D, 3>> decisions; // analytics, crash, aiHelp
    // Compared only when decisions is set; otherwise the expectation is the default state with its
    // own version.
    int version = 1;
};

TEST(UserConsent, ReadsThePreferenceFileLeniently)
{
    // The cases separate two kinds of damage. A bad decision costs only that purpose, which
    // becomes unknown; a bad version, a top-level array or broken JSON costs the whole file, even
    // where "crash" is "granted".
    const ConsentCase cases[] = {
        {R"({"analytics": "granted"})", {{D::granted, D::unknown, D::unknown}}, 1},
        {R"({"version": 2.9, "crash": "granted"})", {{D::unknown, D::granted, D::unknown}}, 2},
        {R"({"analytics": true, "crash": "GRANTED", "aiHelp": "denied"})",
            {{D::unknown, D::unknown, D::denied}}, 1},
        {R"({"version": 1, "analytics": "granted", "crash": "denied", "aiHelp": "unknown"})",
            {{D::granted, D::denied, D::unknown}}, 1},
        {R"({"version": "2", "crash": "granted"})", std::nullopt}, // version not a number: whole read refused
        {R"({"version": 1e10, "crash": "granted"})", std::nullopt}, // no version an int holds: refused too
        {R"(["crash", "granted"])", std::nullopt},
        {"{not json", std::nullopt},
        {"", std::nullopt},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("telemetry_consent.json"));
    for (const ConsentCase &c : cases) {
        QFile file(path);
        // The cases share one path, so Truncate is needed: without it the tail of a longer earlier
        // case could stay behind a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.json);
        // Closing flushes the text to disk before load opens the file by its path.
        file.close();

        UserConsent consent(path);
        consent.load();
        const ConsentState want = c.decisions
            ? ConsentState {{{P::analytics, (*c.decisions)[0]}, {P::crash, (*c.decisions)[1]},
                                {P::aiHelp, (*c.decisions)[2]}},
                c.version}
            : ConsentState {};
        EXPECT_EQ(consent.state(), want) << c.json;
    }
}

TEST(UserConsent, MissingFileDeniesEverythingAndTheSourceFollowsReloads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("telemetry_consent.json"));
    UserConsent consent(path);
    // Taken before the first load on purpose: the same source must show the state after both
    // loads.
    const ConsentSource source = consent.source();
    consent.load();
    for (const P p : {P::analytics, P::crash, P::aiHelp}) {
        // With no file the default stands, and that is denied; a readable file that lacks a
        // purpose gives unknown instead. Neither is granted.
        EXPECT_EQ(source().of(p), D::denied);
        EXPECT_FALSE(source().isGranted(p));
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"crash": "granted"})");
    file.close();
    consent.load();
    EXPECT_TRUE(source().isGranted(P::crash));
    // Analytics is not in the file, so the earlier denied has become unknown, which still does not
    // grant it.
    EXPECT_FALSE(source().isGranted(P::analytics));
}

TEST(ConsentState, JsonRoundTripAndUnknownForMissingPurposes)
{
    // Version 3 differs from the 1 that a missing version reads as, so a version lost on the way
    // would show.
    const ConsentState state {
        {{P::analytics, D::granted}, {P::crash, D::denied}, {P::aiHelp, D::unknown}}, 3};
    EXPECT_EQ(ConsentState::fromJson(state.toJson()), state);
    // The inner braces replace the default decisions with an empty map, which makes of() take its
    // fallback.
    EXPECT_EQ(ConsentState {{}}.of(P::crash), D::unknown);
}

// Writes to a vector owned by the test, because Telemetry takes the sink itself over. The pointer
// must be set before the first send.
struct RecordingSink : TelemetrySink {
    std::vector<std::pair<TelemetryEvent, TelemetryEnvelope>> *sent;
    void send(const TelemetryEvent &e, const TelemetryEnvelope &env) override { sent->push_back({e, env}); }
};

TEST(TelemetryViolations, ForbiddenKeysAndValueTypes)
{
    // Keys are matched without regard to case, but the texts quote them as given: "Account_Name"
    // keeps its capitals. A list of an integer and a text passes, while the same list with a
    // boolean does not, although a lone boolean does.
    const struct {
        QVariantMap params;
        QStringList want;
    } cases[] = {
        {{{QStringLiteral("screen"), QStringLiteral("register")}}, {}},
        {{{QStringLiteral("Account_Name"), 1}}, {QStringLiteral("forbidden key \"Account_Name\"")}},
        {{{QStringLiteral("ratio"), 0.5}},
            {QStringLiteral(
                "disallowed value type for \"ratio\": double (params must be int/bool/enum/bucket)")}},
        // One parameter can break both rules.
        {{{QStringLiteral("PATH"), 1.5}},
            {QStringLiteral("forbidden key \"PATH\""),
                QStringLiteral(
                    "disallowed value type for \"PATH\": double (params must be int/bool/enum/bucket)")}},
        {{{QStringLiteral("tags"), QVariantList {1, QStringLiteral("a")}}, {QStringLiteral("flag"), true},
             {QStringLiteral("none"), QVariant()}, {QStringLiteral("empty"), QVariantList {}}},
            {}},
        {{{QStringLiteral("mixed"), QVariantList {1, true}}},
            {QStringLiteral(
                "disallowed value type for \"mixed\": QVariantList (params must be int/bool/enum/bucket)")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(telemetryViolations({QStringLiteral("e"), c.params}), c.want);
    // The application's own event has to pass the rules, or log would drop it without a sign.
    EXPECT_TRUE(telemetryViolations(events::screenView(QStringLiteral("any.key"))).isEmpty());
}

TEST(Telemetry, LogsOnlyWithAnalyticsConsentAndWithinTheRules)
{
    std::vector<std::pair<TelemetryEvent, TelemetryEnvelope>> sent;
    auto sink = std::make_unique<RecordingSink>();
    sink->sent = &sent;
    ConsentState consent;
    std::optional<QString> user;
    // Both lambdas capture by reference, so the changes to consent and user below reach telemetry
    // without building it anew.
    Telemetry telemetry(
        std::move(sink), [&] { return consent; }, [&] { return telemetryEnvelopeFor(consent, user); });

    // The default consent grants nothing, so a well-formed event is dropped.
    telemetry.log(events::screenView(QStringLiteral("home")));
    EXPECT_TRUE(sent.empty());

    consent.decisions[P::analytics] = D::granted;
    // Consent is now granted, so only the forbidden key "memo" can be what stops this event.
    telemetry.log({QStringLiteral("x"), {{QStringLiteral("memo"), 1}}});
    EXPECT_TRUE(sent.empty());

    telemetry.log(events::screenView(QStringLiteral("home")));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first.name, QStringLiteral("screen_view"));
    // A missing user does not stop the event; it goes out without an id.
    EXPECT_EQ(sent[0].second.userId, std::nullopt); // nobody signed in

    user = QStringLiteral("u1");
    telemetry.log(events::screenView(QStringLiteral("home")));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].second.userId, QStringLiteral("u1"));

    // The user is still "u1", so the missing id can only come from the consent, for which unknown
    // is not enough.
    consent.decisions[P::analytics] = D::unknown;
    EXPECT_EQ(telemetryEnvelopeFor(consent, user).userId, std::nullopt);
}

} // namespace
} // namespace tl
