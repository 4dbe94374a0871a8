// The projects' rules without windows or server: the next project number, the stem of a number, the
// process node list and its lines.

#include <QtTest>

#include "ProcessNodes.h"
#include "ProjectNumber.h"
#include "TimeText.h"

using namespace kiv::data;

// QtTest runs the private slots one after another. A slot whose name ends in _data fills a table
// for the slot without that ending, which then runs once for each row; the pairing rests on the
// names alone, so both must be renamed together.
class ProjectRulesTest : public QObject {
    Q_OBJECT

private slots:
    void nextNumber_data();
    void nextNumber();
    void stemOfNumber();
    void nodes_data();
    void nodes();
    void mergedNodes_data();
    void mergedNodes();
    void unreadableTime();
};

// The next number is the highest matching one plus one, written with three digits: with 002 and
// 009 stored the result is 010, and 003 is not reused.
void ProjectRulesTest::nextNumber_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("next");  // empty: used up
    QTest::newRow("none stored") << QStringList{} << "XQ20161101001";
    QTest::newRow("gaps are not filled") << QStringList{"XQ20161101002", "XQ20161101009"} << "XQ20161101010";
    QTest::newRow("blanks around a stored number") << QStringList{" XQ20161101004 "} << "XQ20161101005";
    // None of the four counts: another date, another prefix, a letter among the last three places,
    // and one digit too many. The result is therefore the same as for an empty table.
    QTest::newRow("other stems and forms pass")
        << QStringList{"XQ20161102050", "KF20161101050", "XQ20161101x12", "XQ201611010500"}
        << "XQ20161101001";
    QTest::newRow("000 typed by hand") << QStringList{"XQ20161101000"} << "XQ20161101001";
    QTest::newRow("998 gives 999") << QStringList{"XQ20161101998"} << "XQ20161101999";
    // Three digits end at 999. There is no step to 1000 and no search for a free lower number; the
    // function returns no value.
    QTest::newRow("999 in use: used up") << QStringList{"XQ20161101999"} << "";
}

void ProjectRulesTest::nextNumber() {
    QFETCH(QStringList, stored);
    QFETCH(QString, next);
    const std::optional<QString> number = NextProjectNumber(QStringLiteral("XQ20161101"), stored);
    // No value is turned into an empty text here, which compares equal to the "" in the table.
    QCOMPARE(number.value_or(QString()), next);
}

// A number is a ten-character stem plus three digits. One digit too few, or letters in the last
// three places, gives an empty stem instead of a shortened one.
void ProjectRulesTest::stemOfNumber() {
    QCOMPARE(StemOfNumber("XQ20161101003"), QStringLiteral("XQ20161101"));
    QCOMPARE(StemOfNumber("XQ2016110100"), QString());
    QCOMPARE(StemOfNumber("XQ20161101ab3"), QString());
    // The pattern fixes only the beginning, so the query can also return texts of another form;
    // NextProjectNumber passes over those.
    QCOMPARE(NumbersOfStemQuery("KF20161101"),
             QStringLiteral("Select * From programe Where ProId Like 'KF20161101%'"));
}

// A node is stored as text---name, and nodes are joined by a bar. Blanks at the ends of the list
// and of the node text are trimmed before joining, so "a---Li " plus "b" gives a---Li|b---Li.
void ProjectRulesTest::nodes_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("first node") << ""
                                << " a "
                                << "a---Li" << QStringList{"a---Li"};
    QTest::newRow("blank list counts as empty") << "  "
                                                << "a"
                                                << "a---Li" << QStringList{"a---Li"};
    QTest::newRow("second node") << "a---Li "
                                 << "b"
                                 << "a---Li|b---Li" << QStringList{"a---Li", "b---Li"};
    // The caret stays in the stored text and becomes a blank only when the lines are made for
    // display.
    QTest::newRow("blanks kept, caret shows as a blank") << ""
                                                         << "x y^z"
                                                         << "x y^z---Li" << QStringList{"x y z---Li"};
    QTest::newRow("empty node text") << "a---Li"
                                     << ""
                                     << "a---Li|---Li" << QStringList{"a---Li", "---Li"};
}

void ProjectRulesTest::nodes() {
    QFETCH(QString, list);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QStringList, lines);
    const QString appended = AppendProcessNode(list, text, QStringLiteral("Li"));
    QCOMPARE(appended, stored);
    QCOMPARE(ProcessNodeLines(appended), lines);
    // An empty list must give no lines at all, where a plain split at the bar would give one empty
    // line.
    QCOMPARE(ProcessNodeLines(QString()), QStringList{});
}

// A window's own nodes put on top of the list another member stored meanwhile.
void ProjectRulesTest::mergedNodes_data() {
    // What "mine" has beyond "seen" is the window's own addition, and only that goes behind
    // "stored". With seen a---Li and mine a---Li|c---Li the addition is c---Li, so a---Li|b---Lin
    // becomes a---Li|b---Lin|c---Li.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("merged");
    QTest::newRow("theirs after a list") << "a---Li|b---Lin"
                                         << "a---Li"
                                         << "a---Li|c---Li"
                                         << "a---Li|b---Lin|c---Li";
    QTest::newRow("theirs was the first") << "b---Lin"
                                          << ""
                                          << "c---Li"
                                          << "b---Lin|c---Li";
    // The node a---Li was removed by someone else and must not come back. The single remaining
    // node also gets no bar in front.
    QTest::newRow("list emptied meanwhile") << ""
                                            << "a---Li"
                                            << "a---Li|c---Li"
                                            << "c---Li";
    QTest::newRow("nothing of mine") << "a---Li|b---Lin"
                                     << "a---Li"
                                     << "a---Li"
                                     << "a---Li|b---Lin";
    QTest::newRow("two of mine, blanks trimmed") << " b---Lin "
                                                 << "a---Li"
                                                 << "a---Li|c---Li|d---Li "
                                                 << "b---Lin|c---Li|d---Li";
}

void ProjectRulesTest::mergedNodes() {
    QFETCH(QString, stored);
    QFETCH(QString, seen);
    QFETCH(QString, mine);
    QFETCH(QString, merged);
    QCOMPARE(MergeProcessNodes(stored, seen, mine), merged);
}

// Reading tolerates blanks at the ends, and CutToMinute drops the seconds without rounding, so
// 10:30:45 becomes 10:30.
void ProjectRulesTest::unreadableTime() {
    QCOMPARE(ReadTimeText(" 2016-11-01 10:30:00 ", "t"), QDateTime(QDate(2016, 11, 1), QTime(10, 30)));
    QCOMPARE(CutToMinute(QDateTime(QDate(2016, 11, 1), QTime(10, 30, 45))),
             QDateTime(QDate(2016, 11, 1), QTime(10, 30)));
    try {
        ReadTimeText("2016-13-01 10:00:00", "deadline of X");
        // Reached only if no exception came; without this line the test would pass when the bad
        // month was accepted.
        QFAIL("an impossible month was read");
    } catch (const TimeTextError& e) {
        // The message has to repeat the text as read, the caller's description and the expected
        // format, so that the faulty field can be found.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("'2016-13-01 10:00:00' is not a valid date and time (deadline of X; expected "
                                "yyyy-MM-dd HH:mm:ss)"));
    }
}

// Because the class with Q_OBJECT is defined in this .cpp, its generated moc code must be included
// after it, or the program would not link.
QTEST_MAIN(ProjectRulesTest)
#include "test_project_rules.moc"
