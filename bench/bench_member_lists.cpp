// The member list benchmark alone (bench_server runs it too, after its other sections):
//
//   bench_member_lists [--sizes N,...] [--trips N] [--db postgresql://user@host:port]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "MemberListBench.h"

// The options are turned into a list of sizes, a trip count and a database URL and passed to
// runMemberListBench in one call; its bool result becomes the exit status, 0 for true and 1 for
// false.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Measures a member's lists and reminder queries."));
    cli.addHelpOption();
    QCommandLineOption sizes(QStringLiteral("sizes"),
                             QStringLiteral("Rows per table, comma-separated, ascending."),
                             QStringLiteral("N,..."), QStringLiteral("100000,1000000"));
    QCommandLineOption trips(QStringLiteral("trips"),
                             QStringLiteral("Round trips per statement at 1,000 rows."), QStringLiteral("N"),
                             QStringLiteral("3000"));
    QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("A PostgreSQL cluster, postgres://user@host:port, to run on (a fresh "
                       "database there); default: a temporary SQLite file."),
        QStringLiteral("URL"));
    cli.addOption(db);
    cli.addOption(sizes);
    cli.addOption(trips);
    cli.process(app);
    QList<int> sizeList;
    // toInt() gives 0 for text it cannot read, so the test for a positive number drops words as
    // well as zeros: "1000,,x,5000" gives 1000 and 5000. The order typed is kept; nothing here
    // sorts the sizes into the ascending order that the option asks for.
    for (const QString& size : cli.value(sizes).split(u',', Qt::SkipEmptyParts))
        if (size.toInt() > 0) sizeList.append(size.toInt());
    const bool ok = kiv::bench::runMemberListBench(sizeList, cli.value(trips).toInt(), cli.value(db));
    std::fflush(stdout);
    return ok ? 0 : 1;
}
