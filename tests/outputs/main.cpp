#include <QCoreApplication>
#include <QStandardPaths>

int RunPostgresTests(int argc, char **argv);
int RunMqttTests(int argc, char **argv);
int RunWiringTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    int failures = 0;
    for (auto run : {RunPostgresTests, RunMqttTests, RunWiringTests})
        failures += run(argc, argv);
    return failures;
}
