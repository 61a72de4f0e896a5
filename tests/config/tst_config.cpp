/*
 * Checks that a slot newly appended to an empty connection list has the default IP address.
 */
#include "CConnectionList.h"

#include <QTest>

class TestConfig : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
};

void TestConfig::defaults()
{
    CConnectionList list;
    QVERIFY(list.Append());
    QCOMPARE(list.GetIpAddress(), 0xC0A8FE01u);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
