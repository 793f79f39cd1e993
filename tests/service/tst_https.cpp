#include "numbers/NumberListBox.h"
#include "numbers/ResultTableModel.h"
#include "numbers/ResultTableView.h"
#include "support/MainWindowFixture.h"
#include "support/ServiceProcess.h"

#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

bool openssl(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

} // namespace

// A private CA, a service certificate it signed for 127.0.0.1, and lumivo-service on HTTPS.
class TestHttps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lookupTrustsThePrivateCa_data();
    void lookupTrustsThePrivateCa();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ServiceProcess> m_service;
};

void TestHttps::initTestCase()
{
    const QString f = m_folder.path();
    QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     "/CN=Lumivo Test CA", "-keyout", "ca.key", "-out", "ca.pem"},
                    f));
    QVERIFY(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                     "service.key", "-out", "service.csr"},
                    f));
    QFile extensions(m_folder.filePath("san.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\n");
    extensions.close();
    QVERIFY(openssl({"x509", "-req", "-in", "service.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "service.pem"},
                    f));
    m_service = std::make_unique<ServiceProcess>(
        QStringList{"--quiet", "--tls-cert", m_folder.filePath("service.pem"), "--tls-key",
                    m_folder.filePath("service.key")});
    QVERIFY2(m_service->started(), m_service->errors().constData());
    QCOMPARE(m_service->baseUrl().scheme(), QStringLiteral("https"));
}

void TestHttps::lookupTrustsThePrivateCa_data()
{
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<QStringList>("cells");

    QTest::newRow("with --ca-file") << true << QStringList{"北京", "北京", "中国移动"};
    QTest::newRow("without: the certificate is refused") << false << QStringList(4, "查询失败");
}

void TestHttps::lookupTrustsThePrivateCa()
{
    QFETCH(bool, withCa);
    QFETCH(QStringList, cells);

    AppOptions options;
    options.lookupUrl = m_service->baseUrl();
    if (withCa)
        options.caFile = m_folder.filePath("ca.pem");
    MainWindowFixture f(options);
    f.ready();
    f.find<NumberListBox>("List1")->setEntries({"13800138000"});
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);

    ResultTableModel* results = f.find<ResultTableView>("ListView1")->results();
    QTRY_COMPARE_WITH_TIMEOUT(results->rowCount(), 1, 20000);
    QCOMPARE(results->row(0).mid(2, 3), cells.mid(0, 3));
    QCOMPARE(results->cell(0, 5).isEmpty(), false);
}

QTEST_MAIN(TestHttps)
#include "tst_https.moc"
