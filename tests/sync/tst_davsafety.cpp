// What a hostile or broken server cannot make the client do: send the password to
// another server, take an href outside the collection, expand a document type.

#include "sync/davclient.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QUrl kCards(u"http://127.0.0.1:5232/dav/u/cards/"_s);

QByteArray multistatus(const QString& href)
{
    return (u"<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"_s +
            href +
            u"</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>"_s)
        .toUtf8();
}

} // namespace

class tst_davsafety : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An href as a server writes it in a listing, and whether it is taken as a member.
    void onlyMembersOfTheCollection_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("member");
        QTest::newRow("member") << u"/dav/u/cards/a.vcf"_s << true;
        QTest::newRow("whole URL, same server")
            << u"http://127.0.0.1:5232/dav/u/cards/b.vcf"_s << true;
        QTest::newRow("encoded name") << u"/dav/u/cards/%E5%BC%A0.vcf"_s << true;
        QTest::newRow("the collection") << u"/dav/u/cards/"_s << false;
        QTest::newRow("deeper") << u"/dav/u/cards/sub/a.vcf"_s << false;
        QTest::newRow("another collection") << u"/dav/u/other/a.vcf"_s << false;
        QTest::newRow("a prefix only") << u"/dav/u/cards2/a.vcf"_s << false;
        QTest::newRow("climbing out") << u"/dav/u/cards/../../../etc/a.vcf"_s << false;
        QTest::newRow("encoded dots") << u"/dav/u/cards/%2E%2E"_s << false;
        QTest::newRow("encoded slash") << u"/dav/u/cards/..%2Fother%2Fa.vcf"_s << false;
        QTest::newRow("another host") << u"http://evil.example/dav/u/cards/a.vcf"_s << false;
        QTest::newRow("another port") << u"http://127.0.0.1:1/dav/u/cards/a.vcf"_s << false;
        QTest::newRow("another scheme") << u"https://127.0.0.1:5232/dav/u/cards/a.vcf"_s << false;
    }
    void onlyMembersOfTheCollection()
    {
        QFETCH(QString, href);
        QFETCH(bool, member);
        const dav::Multistatus m = dav::parseMultistatus(multistatus(href), kCards);
        QCOMPARE(m.responses.size(), std::size_t(1));
        QCOMPARE(dav::isMemberOf(kCards, m.responses.front().href), member);
    }

    // A document type could define entities (billion laughs, external files): refused.
    void documentTypeRefused()
    {
        const QByteArray body =
            "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY a \"aaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><d:multistatus xmlns:d=\"DAV:\">"
            "<d:response><d:href>/dav/u/cards/&b;</d:href></d:response></d:multistatus>";
        try {
            dav::parseMultistatus(body, kCards);
            QFAIL("a document type was read");
        } catch (const dav::Error& e) {
            QCOMPARE(e.fault(), dav::Fault::Protocol);
        }
    }

    // A request to another server (a redirect, a home set elsewhere) is not sent: the
    // credentials go to the account's server only, and never into a message.
    void credentialsStayWithTheServer_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("words");
        QTest::newRow("another host")
            << u"http://127.0.0.1:1/dav/"_s << u"http://evil.example/dav/"_s << u"evil.example"_s;
        QTest::newRow("another port")
            << u"http://127.0.0.1:1/dav/"_s << u"http://127.0.0.1:2/dav/"_s << u"127.0.0.1:2"_s;
        QTest::newRow("down to http")
            << u"https://dav.example/dav/"_s << u"http://dav.example/dav/"_s << u"http://"_s;
        QTest::newRow("user in the base")
            << u"http://u:secret@127.0.0.1:1/dav/"_s << u"http://127.0.0.2:1/"_s << u"127.0.0.2"_s;
    }
    void credentialsStayWithTheServer()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(QString, words);
        dav::Options o;
        o.user = u"u"_s;
        o.password = u"secret"_s;
        dav::Client c(QUrl(base), o);
        const dav::Reply r = c.send({"PROPFIND", QUrl(target), {}, {}});
        QCOMPARE(r.fault, dav::Fault::Foreign);
        QVERIFY2(r.message.contains(words), qPrintable(r.message));
        QVERIFY(!r.message.contains(u"secret"_s));
        QVERIFY(!c.base().toString().contains(u"secret"_s));
    }
};

QTEST_GUILESS_MAIN(tst_davsafety)
#include "tst_davsafety.moc"
