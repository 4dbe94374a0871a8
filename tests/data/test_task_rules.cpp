// The task panes' rules without any window: row states, button modes, the read-time decision, the
// splitting of a stored completion note, the candidate text and the raised task count.

#include <QtTest>

#include "TaskRules.h"

using namespace kiv::tasks;

// Lets the enum be used as a column type with addColumn and QFETCH below. The macro must stand
// outside any namespace, hence the full name.
Q_DECLARE_METATYPE(kiv::tasks::TaskRowState)

class TaskRulesTest : public QObject {
    Q_OBJECT

private slots:
    void rowState_data();
    void rowState();
    void rowColours();
    void buttonModes_data();
    void buttonModes();
    void readStamp_data();
    void readStamp();
    void noteSplitting_data();
    void noteSplitting();
    void taskCount_data();
    void taskCount();
    void privilegedAccounts();
    void timeTexts();
};

// The rows pin down an order of decisions: first whether the name occurs in the candidate list,
// then the flag, and the deadline only for flag 0. Overdue means that the deadline is not later
// than 00:00 of the current day, so a task due today stays open until midnight.
void TaskRulesTest::rowState_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ccList");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("due");
    QTest::addColumn<QString>("now");
    QTest::addColumn<TaskRowState>("state");

    const QString cc = "Avrilna|Bostrel";
    QTest::newRow("due today 18:00, seen at 17:59") << "Bostrel" << cc << "0"
                                                    << "2024-03-10 18:00:00"
                                                    << "2024-03-10 17:59:00" << TaskRowState::OpenNotDue;
    // Five hours past the deadline, yet still not overdue: 18:00 is compared with 00:00 of the
    // same day and not with 23:00.
    QTest::newRow("due today 18:00, seen at 23:00 the same day")
        << "Bostrel" << cc << "0"
        << "2024-03-10 18:00:00"
        << "2024-03-10 23:00:00" << TaskRowState::OpenNotDue;
    QTest::newRow("due yesterday 18:00, seen from 00:00 the next day")
        << "Bostrel" << cc << "0"
        << "2024-03-10 18:00:00"
        << "2024-03-11 00:00:00" << TaskRowState::OpenOverdue;
    // Together with the next row this fixes the limit: a deadline equal to today's 00:00:00
    // already counts as overdue, one second later does not.
    QTest::newRow("due exactly at 00:00 today is overdue")
        << "Bostrel" << cc << "0"
        << "2024-03-11 00:00:00"
        << "2024-03-11 08:00:00" << TaskRowState::OpenOverdue;
    QTest::newRow("due one second after 00:00 today is not")
        << "Bostrel" << cc << "0"
        << "2024-03-11 00:00:01"
        << "2024-03-11 08:00:00" << TaskRowState::OpenNotDue;
    QTest::newRow("flag with blanks is trimmed") << "Avrilna" << cc << " 0 "
                                                 << "2030-01-01 00:00:00"
                                                 << "2024-03-11 08:00:00" << TaskRowState::OpenNotDue;
    // A text that cannot be read as a time must not hide a task among those not yet due.
    QTest::newRow("unreadable deadline stands out as overdue")
        << "Avrilna" << cc << "0"
        << "next week"
        << "2024-03-11 08:00:00" << TaskRowState::OpenOverdue;
    QTest::newRow("flag 1 whatever the deadline") << "Avrilna" << cc << "1"
                                                  << "2000-01-01 00:00:00"
                                                  << "2024-03-11 08:00:00" << TaskRowState::Applied;
    QTest::newRow("flag 2") << "Avrilna" << cc << "2"
                            << "2030-01-01 00:00:00"
                            << "2024-03-11 08:00:00" << TaskRowState::Approved;
    // Everything except 0 and 1 falls through to Approved, including an empty flag; no separate
    // state exists for unknown values.
    QTest::newRow("any other flag") << "Avrilna" << cc << ""
                                    << "2030-01-01 00:00:00"
                                    << "2024-03-11 08:00:00" << TaskRowState::Approved;
    QTest::newRow("not a candidate") << "Gadrey" << cc << "0"
                                     << "2030-01-01 00:00:00"
                                     << "2024-03-11 08:00:00" << TaskRowState::NotMembers;
    QTest::newRow("letter case counts") << "bostrel" << cc << "0"
                                        << "2030-01-01 00:00:00"
                                        << "2024-03-11 08:00:00" << TaskRowState::NotMembers;
    // Needs a check of its own, because QString::contains finds an empty text in every string and
    // would make a nameless user a candidate for each task.
    QTest::newRow("empty name occurs nowhere") << "" << cc << "0"
                                               << "2030-01-01 00:00:00"
                                               << "2024-03-11 08:00:00" << TaskRowState::NotMembers;
    // The name is searched in the joined list as a whole and is not compared with the single
    // names, so "Bost" is found inside "Bostrel".
    QTest::newRow("a substring of the list counts") << "Bost" << cc << "1"
                                                    << "2030-01-01 00:00:00"
                                                    << "2024-03-11 08:00:00" << TaskRowState::Applied;
}

void TaskRulesTest::rowState() {
    QFETCH(QString, name);
    QFETCH(QString, ccList);
    QFETCH(QString, flag);
    QFETCH(QString, due);
    QFETCH(QString, now);
    QFETCH(TaskRowState, state);
    // The current time is passed in as an argument, so the result does not depend on the clock of
    // the machine that runs the test.
    QCOMPARE(classifyTaskRow(name, ccList, flag, due, readTimeText(now)), state);
}

// The second argument matters only for NotMembers, where the main pane uses 250 and the detail
// pane 255 for each channel. The extra parentheses keep the commas in the braces from being taken
// as separators of macro arguments.
void TaskRulesTest::rowColours() {
    QCOMPARE(rowColour(TaskRowState::NotMembers, kMainNeutral), (Rgb{250, 250, 250}));
    QCOMPARE(rowColour(TaskRowState::NotMembers, kDetailNeutral), (Rgb{255, 255, 255}));
    QCOMPARE(rowColour(TaskRowState::OpenNotDue, kMainNeutral), (Rgb{200, 100, 50}));
    QCOMPARE(rowColour(TaskRowState::OpenOverdue, kMainNeutral), (Rgb{255, 50, 50}));
    QCOMPARE(rowColour(TaskRowState::Applied, kMainNeutral), (Rgb{100, 200, 50}));
    QCOMPARE(rowColour(TaskRowState::Approved, kDetailNeutral), (Rgb{50, 100, 200}));
}

// Only "0" and "1" leave the buttons enabled, each with its own pair of captions. Any other text,
// the empty one included, gives the captions of a finished task and disables them.
void TaskRulesTest::buttonModes_data() {
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("apply");
    QTest::addColumn<QString>("complete");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("open") << "0"
                          << "申请完成"
                          << "领取任务" << true;
    QTest::newRow("applied") << "1"
                             << "重新完成"
                             << "同意完成" << true;
    QTest::newRow("approved") << "2"
                              << "已完成任务"
                              << "已完成任务" << false;
    QTest::newRow("empty") << ""
                           << "已完成任务"
                           << "已完成任务" << false;
    QTest::newRow("other text") << "done"
                                << "已完成任务"
                                << "已完成任务" << false;
    // The flag is not trimmed here, unlike in classifyTaskRow, where " 0 " counts as open.
    QTest::newRow("compared exactly") << " 0"
                                      << "已完成任务"
                                      << "已完成任务" << false;
}

void TaskRulesTest::buttonModes() {
    QFETCH(QString, flag);
    const ButtonMode mode = buttonModeForFlag(flag);
    // QTEST fetches the expected value itself by column name, so the names here must match those
    // of the data slot and the types must be the same.
    QTEST(mode.applyCaption, "apply");
    QTEST(mode.completeCaption, "complete");
    QTEST(mode.enabled, "enabled");
}

// A reading is stamped only if three things hold: no read time is stored yet, the trimmed name is
// not empty, and it occurs in the candidate list. The first reader's stamp is thus never replaced
// by a later one.
void TaskRulesTest::readStamp_data() {
    QTest::addColumn<QString>("readTime");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ccList");
    QTest::addColumn<bool>("stamps");
    QTest::newRow("first reading by a candidate") << ""
                                                  << "Bostrel"
                                                  << "Avrilna|Bostrel" << true;
    QTest::newRow("name is trimmed first") << ""
                                           << " Bostrel "
                                           << "Avrilna|Bostrel" << true;
    QTest::newRow("already read") << "2024-03-10 09:00:00--Avrilna"
                                  << "Bostrel"
                                  << "Avrilna|Bostrel" << false;
    QTest::newRow("dispatcher not among the candidates") << ""
                                                         << "Gadrey"
                                                         << "Avrilna|Bostrel" << false;
    // After trimming nothing is left of the name. As an empty text is contained in any list, this
    // case has to be refused explicitly.
    QTest::newRow("blank name") << ""
                                << "  "
                                << "Avrilna|Bostrel" << false;
}

void TaskRulesTest::readStamp() {
    QFETCH(QString, readTime);
    QFETCH(QString, name);
    QFETCH(QString, ccList);
    QTEST(readingStampsReadTime(readTime, name, ccList), "stamps");
}

// Bars, line breaks and tabs separate pieces, but an ordinary space does not. A piece that begins
// with a double quote runs to its closing quote and may contain separators.
void TaskRulesTest::noteSplitting_data() {
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("one line with spaces") << "done and tested" << QStringList{"done and tested"};
    // Several line breaks in a row count as one separator, so a blank line gives no empty piece.
    // Adjacent bars do give one, as the row "a||b" shows.
    QTest::newRow("two lines with a blank line between")
        << "first\r\n\r\nsecond" << QStringList{"first", "second"};
    QTest::newRow("two words joined by a bar") << "alpha|beta" << QStringList{"alpha", "beta"};
    QTest::newRow("stored caret shows as a space") << "a^b" << QStringList{"a b"};
    QTest::newRow("adjacent bars give an empty piece") << "a||b" << QStringList{"a", "", "b"};
    // A bar announces a further piece even when nothing follows it, whereas a line break at the
    // end is simply dropped.
    QTest::newRow("final bar ends with an empty piece") << "a|" << QStringList{"a", ""};
    // The line break after the bar belongs to the same separation: "a|\r\nb" gives two pieces and
    // not a, empty, b. The next row shows the same for the reverse order.
    QTest::newRow("bar then line break gives no extra piece") << "a|\r\nb" << QStringList{"a", "b"};
    QTest::newRow("line break then bar") << "a\r\n|b" << QStringList{"a", "b"};
    QTest::newRow("tabs separate too") << "a\tb" << QStringList{"a", "b"};
    // Only the breaks are dropped; the spaces on both sides of the text belong to the piece.
    QTest::newRow("leading and trailing breaks dropped") << "\r\n  a  \r\n" << QStringList{"  a  "};
    QTest::newRow("quoted piece keeps bar and spaces") << "\"x | y\"|z" << QStringList{"x | y", "z"};
    // Without the C++ escapes the note reads "say ""hi""". The first quote opens the piece, each
    // doubled one stands for a single quote, and the last one closes it, which leaves say "hi".
    QTest::newRow("doubled quote inside stands for one") << "\"say \"\"hi\"\"\"" << QStringList{"say \"hi\""};
    // The closing quote ends the piece even without a separator, so cd starts a new one that runs
    // to the bar.
    QTest::newRow("text after the closing quote is a piece of its own")
        << "\"ab\"cd|e" << QStringList{"ab", "cd", "e"};
    // A quote has its special meaning only at the start of a piece.
    QTest::newRow("quote in the middle is plain text") << "a\"b" << QStringList{"a\"b"};
    QTest::newRow("unclosed quote runs to the end") << "\"ab|cd" << QStringList{"ab|cd"};
}

void TaskRulesTest::noteSplitting() {
    QFETCH(QString, note);
    QTEST(splitCompletionNote(note), "lines");
}

// The count is stored as text: it is trimmed, read as a whole number and raised by one, so " 4 "
// gives 5. Text that is no whole number gives no value and is not counted as zero.
void TaskRulesTest::taskCount_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("raised");  // null: not a whole number
    QTest::newRow("zero") << "0"
                          << "1";
    QTest::newRow("twelve") << "12"
                            << "13";
    QTest::newRow("blanks around") << " 4 "
                                   << "5";
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("words") << "三" << QString();
    QTest::newRow("fraction") << "1.5" << QString();
}

void TaskRulesTest::taskCount() {
    QFETCH(QString, stored);
    QFETCH(QString, raised);
    const std::optional<QString> result = raisedTaskCount(stored);
    // Relies on isNull, which is true for QString() but not for "", so the rows without a result
    // must use QString().
    QCOMPARE(result.has_value(), !raised.isNull());
    // The value may be read only if there is one; for the rows without a result the check above is
    // the whole test.
    if (result) QCOMPARE(*result, raised);
}

// The whole name has to match: "qm4" is the beginning of a listed account and is still refused, as
// is an empty name.
void TaskRulesTest::privilegedAccounts() {
    QVERIFY(isPrivilegedAccount("qm47"));
    QVERIFY(isPrivilegedAccount("VQE"));
    QVERIFY(isPrivilegedAccount("TavRenko"));
    QVERIFY(!isPrivilegedAccount("qm4"));
    QVERIFY(!isPrivilegedAccount(""));
}

// Accepted are a date alone, which means 00:00, and a date with hours and minutes, with or without
// seconds. Blanks at the ends do not matter.
void TaskRulesTest::timeTexts() {
    QCOMPARE(readTimeText(" 2024-03-10 18:05:07 "), QDateTime(QDate(2024, 3, 10), QTime(18, 5, 7)));
    QCOMPARE(readTimeText("2024-03-10"), QDateTime(QDate(2024, 3, 10), QTime(0, 0)));
    QVERIFY(!readTimeText("10.03.2024").isValid());
    QCOMPARE(readTimeText("2024-03-10 18:05"), QDateTime(QDate(2024, 3, 10), QTime(18, 5)));
    // Near misses, each wrong in one respect: a day that February lacks, hour 24, a T between date
    // and time, a one-digit month, a letter in the seconds, no text, and full-width digits in the
    // year. Each must give an invalid time and not a corrected one.
    for (const char* bad : {"2024-02-30 10:00:00", "2024-03-10 24:00:00", "2024-03-10T18:05:07", "2024-3-10",
                            "2024-03-10 18:05:0x", "", "２０２４-03-10"})
        QVERIFY2(!readTimeText(QString::fromUtf8(bad)).isValid(), bad);
    // Hours, minutes and seconds are padded to two digits, and two hyphens separate the time from
    // the reader's name.
    QCOMPARE(composeReadTime(QDateTime(QDate(2024, 3, 10), QTime(9, 1, 2)), "Bostrel"),
             QString("2024-03-10 09:01:02--Bostrel"));
    QCOMPARE(joinCandidates({"Avrilna", "Gadrey"}), QString("Avrilna|Gadrey"));
    // No candidates give an empty text without a bar.
    QCOMPARE(joinCandidates({}), QString());
}

// Starts the tests with a core application only, so they also run on a machine without a display.
QTEST_GUILESS_MAIN(TaskRulesTest)
#include "test_task_rules.moc"
