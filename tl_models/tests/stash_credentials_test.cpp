/*
 * Checks that the payload kept from a legacy import has its credential values blanked while the
 * rest stays usable. A document and its source text go into legacyStashPayload together: the text
 * survives byte for byte if no credential key is in it, otherwise the document is encoded again
 * with blanks. The key scan over raw text is tested by itself, and the last test follows XML and
 * JSON through mapLegacyDocument to the planner that reads import rules back out of the payload.
 */
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/legacy_xml.h"
#include "tl_models/legacy_import/payee_tidy.h"
#include "tl_models/legacy_import/stash_credentials.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Parses the text and passes the same text along as the source, so a case can tell untouched text
// from a re-encoded document.
QString keptOf(const QString &json)
{
    return legacyStashPayload(readLegacyJson(json), json);
}

TEST(KeptPayload, CredentialValuesAreBlankedAndTheRestReencoded)
{
    struct Case {
        const char *what;
        const char *json;
        const char *kept; // nullptr: kept byte for byte
    };
    // Re-encoding shows in the lost spaces and in 1.50 turning into 1.5, so a case with nullptr
    // proves that no re-encoding took place. Blanking keeps the JSON kind: text becomes "", a
    // number 0, a list [], a boolean false, an object {}, and null stays null. Readers that expect
    // a certain kind under a key therefore still find it.
    const Case cases[] = {
        {"password", R"({ "UserSettings": {"Password":"hunter2","Amount":1.50}, "Accounts":[] })",
            R"({"UserSettings":{"Password":"","Amount":1.5},"Accounts":[]})"},
        {"empty login still re-encoded", R"({"Banks": [ {"OnlineLogin":""} ]})",
            R"({"Banks":[{"OnlineLogin":""}]})"},
        {"no credential", R"({ "Accounts": [ {"ID": 1.50, "Name": "pass\u0077ord"} ] })", nullptr},
        {"escaped key", R"({"\u0070assword":"x","b":1})", R"({"password":"","b":1})"},
        {"kinds",
            R"({"a":[{"UserID":1234},{"TloFlags":[1,2]},{"tloGuid":true},{"FinnhubApiKey":{"k":1}},{"TloLastSyncTime":2.5}]})",
            R"({"a":[{"UserID":0},{"TloFlags":[]},{"tloGuid":false},{"FinnhubApiKey":{}},{"TloLastSyncTime":0}]})"},
        {"mixed case", R"({"x":{"OnlinePassword":"a","ONLINEPASSWORD":"b","onlinePassword":""}})",
            R"({"x":{"OnlinePassword":"","ONLINEPASSWORD":"","onlinePassword":""}})"},
        {"null credential", R"({"AlphaVantageApiKey":null})", R"({"AlphaVantageApiKey":null})"},
    };
    for (const Case &c : cases) {
        const QString json = QString::fromUtf8(c.json);
        EXPECT_EQ(keptOf(json), c.kept ? QString::fromUtf8(c.kept) : json) << c.what;
    }
}

TEST(KeptPayload, CredentialKeysAreFoundInTheText)
{
    struct Case {
        const char *text;
        bool found;
    };
    // Keys count after their escapes are decoded and whatever their case, and must match as a
    // whole: "passwords" is no hit, and neither is "password" standing as a value.
    const Case cases[] = {
        {R"({"Password" : 1})", true},
        {R"({"pa\u0073sword":1})", true},
        {R"({"pa\ssword":1, "UserId":1})", true}, // a key that does not decode is skipped, not fatal
        {R"({"x":"password"})", false},
        {R"({"x":"pa\"password":1})", true}, // every quote may open a key, as a pattern search tries it
        {R"({"passwords":1})", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(textHasCredentialKey(QString::fromUtf8(c.text)), c.found) << c.text;
    // A long run of escaped quotes is scanned once.
    EXPECT_FALSE(textHasCredentialKey(QStringLiteral("\"") + QStringLiteral("\\\"").repeated(200000)));
}

TEST(KeptPayload, EveryReadersJsonFormIsBlankedToo)
{
    // An XML export's form holds no credential key, yet whatever builds the
    // form, no credential value reaches the kept payload.
    LegacyMap settings;
    // The document is built by hand, so its credential has no counterpart in the text passed along
    // with it. Blanking must then go by the document itself, not by a scan of the source.
    settings.insert(QStringLiteral("UserId"), LegacyValue::text(QStringLiteral("me")));
    LegacyMap top;
    top.insert(QStringLiteral("UserSettings"), LegacyValue::map(settings));
    const LegacyDocument doc = LegacyDocument::fromJson(top);
    EXPECT_EQ(legacyStashPayload(doc, QStringLiteral("<TilloraDocument/>")),
        QStringLiteral(R"({"UserSettings":{"UserId":""}})"));
    // An empty source text gives the same result as the XML one.
    EXPECT_EQ(legacyStashPayload(doc, QString()), QStringLiteral(R"({"UserSettings":{"UserId":""}})"));

    const QString xml = QStringLiteral(
        R"(<TilloraDocument><ImportRule SearchString="netflix" Payee="Netflix"/></TilloraDocument>)");
    // For XML the payload is the document's JSON form, not the markup, which is why it opens with
    // a Currencies list that the source never mentions.
    const ImportPlan plan = mapLegacyDocument(readLegacyXml(xml), {}, xml);
    EXPECT_TRUE(plan.rawPayload.startsWith(QStringLiteral(R"({"Currencies":[],)")));
    EXPECT_EQ(plan.report.stashed.value(QStringLiteral("importRules")), 1);
    // The payee tidy planner still reads the kept import rules.
    const QList<TidyRule> rules = tidyRulesFromPayload(plan.rawPayload);
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].payee, QStringLiteral("Netflix"));

    const QString json
        = QStringLiteral(R"({"ImportRules":[{"SearchString":"shell","Payee":"Shell"}],"Password":"p"})");
    // Here a credential sits beside the rules: the password is blanked, and the rule must still
    // come through for the planner.
    const ImportPlan fromJson = mapLegacyDocument(readLegacyJson(json), {}, json);
    EXPECT_EQ(fromJson.rawPayload,
        QStringLiteral(R"({"ImportRules":[{"SearchString":"shell","Payee":"Shell"}],"Password":""})"));
    EXPECT_EQ(tidyRulesFromPayload(fromJson.rawPayload).size(), 1);
}

} // namespace
} // namespace tl
