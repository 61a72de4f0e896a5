/*
 * Hands the PostgreSQL, MQTT and wiring tests to one runner, with a QCoreApplication created
 * before they start.
 */
#include "TestMain.h"

#include <QCoreApplication>

int RunPostgresTests(int argc, char **argv);
int RunMqttTests(int argc, char **argv);
int RunWiringTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return RunTestClasses(argc, argv, {RunPostgresTests, RunMqttTests, RunWiringTests});
}
