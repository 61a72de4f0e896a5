#include "DataString.h"

#include <QTest>

class TestParsing : public QObject
{
    Q_OBJECT
private slots:
    void weight();
};

void TestParsing::weight()
{
    QCOMPARE(ParseWeight("  12.34 lb GR\r\n"), QByteArray("  12.34 "));
}

QTEST_GUILESS_MAIN(TestParsing)
#include "tst_parsing.moc"
