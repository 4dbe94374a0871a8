// How failures read for the member: a short Chinese text in the box, the technical text under its
// details, for each failure a member can meet; a window's own error box after a failed write carries
// the server's reason; a box in a later handler does not carry an earlier failure.
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "CSupports.h"
#include "ClientClassess.h"
#include "Dialogs.h"
#include "FailureMessages.h"
#include "Guard.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "Message.h"
#include "ProAddF.h"
#include "SaveOutcome.h"
#include "Startup.h"

using namespace kiv::toolkit;
using kiv::client::RemoteError;
using kiv::guitest::GuiFixture;
using kiv::protocol::ErrorCode;

class FailureMessagesTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

private slots:
    void init() { KIV_NEW_GUI_FIXTURE(fx); }
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    void eachFailureHasItsChineseText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("details");
        const int server = int(RemoteError::Kind::Server);
        QTest::newRow("unreachable") << 0 << int(RemoteError::Kind::Connection)
                                     << kiv::app::kServerUnreachableText
                                     << "Cannot connect to the server 127.0.0.1:1: Connection refused";
        QTest::newRow("no answer") << 0 << int(RemoteError::Kind::NoAnswer) << kiv::app::kNoAnswerText
                                   << "The server did not answer within 2000 ms";
        QTest::newRow("session ended")
            << int(ErrorCode::SessionEnded) << server << kiv::app::kSessionEndedText
            << "session ended (16): the session could not be restored: log in again";
        QTest::newRow("rule") << int(ErrorCode::RuleRefused) << server << kiv::app::kRuleRefusedText
                              << "refused by a rule (14): a task's flag moves only 0 to 1 to 2";
        QTest::newRow("duplicate") << int(ErrorCode::DuplicateKey) << server << kiv::app::kDuplicateKeyText
                                   << "duplicate key (15): project number XQ20261218001 is taken";
        QTest::newRow("too large") << int(ErrorCode::TooLarge) << server << kiv::app::kTooLargeText
                                   << "too large (17): TaskList holds at most 4000 characters";
        QTest::newRow("time-out") << int(ErrorCode::TimedOut) << server << kiv::app::kTimedOutText
                                  << "timed out (18): the statement ran past 10 s";
        QTest::newRow("member's share")
            << int(ErrorCode::MemberShare) << server << kiv::app::kMemberShareText
            << "member's share in use (23): all 16 connections of this member are running a request";
        QTest::newRow("logins waiting")
            << int(ErrorCode::LoginsWaiting) << server << kiv::app::kLoginsWaitingText
            << "too many logins waiting (24): 4 login attempts from this address wait for a password check";
        QTest::newRow("too many notices")
            << int(ErrorCode::TooManyNotices) << server << kiv::app::kTooManyNoticesText
            << "too many notices (19): a member sends at most 120 notices a minute";
        QTest::newRow("future time") << int(ErrorCode::FutureTime) << server << kiv::app::kFutureTimeText
                                     << "time in the future (21): Notice.CreateTime is more than a day after "
                                        "the server's clock";
    }

    // Thrown out of a handler, each failure shows its Chinese text; its own text goes to the details.
    void eachFailureHasItsChineseText() {
        QFETCH(int, code);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, details);
        const QString message =
            details.contains(QStringLiteral("): ")) ? details.section(QStringLiteral("): "), 1) : details;
        QVERIFY(!runGuarded([&] { throw RemoteError(code, message, RemoteError::Kind(kind)); }));
        QCOMPARE(GuiFixture::dialogs().size(), 1);
        QCOMPARE(GuiFixture::dialogs().first().kind, DialogKind::Error);
        QCOMPARE(GuiFixture::dialogs().first().text, text);
        QCOMPARE(GuiFixture::dialogs().first().details, details);
    }

    // A grid whose query failed: the box names why (the server went away), not the dataset.
    void failedLoadNamesTheCallThatFailed() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        fx->stopServer();
        QVERIFY(!runGuarded([] { MainWindow()->FormInit(); }));
        QCOMPARE(GuiFixture::dialogTexts(), QStringList{kiv::app::kServerUnreachableText});
        const QString details = GuiFixture::dialogs().first().details;
        QVERIFY2(details.contains("ProDataSet") && details.contains("Cannot connect to the server"),
                 qPrintable(details));
    }

    // A window's own error box after a write the server refused carries the reason; a box of a later
    // handler that made no failed call carries none.
    void windowsOwnErrorBoxCarriesTheReason() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        QVERIFY(runGuarded([] {
            // A plain member may not add members: the server refuses.
            QVERIFY(
                !AddNewLogin({QStringLiteral("mallory"), QStringLiteral("pw"), QStringLiteral("Mallory")}));
            MessageDlg(QStringLiteral("添加"), QStringLiteral("添加出错！"), MsgIcon::Error, MsgButton::Ok);
        }));
        QCOMPARE(GuiFixture::dialogs().size(), 1);
        QVERIFY2(GuiFixture::dialogs().first().details.startsWith(kiv::app::kNotPermittedText),
                 qPrintable(GuiFixture::dialogs().first().details));
        QVERIFY(GuiFixture::dialogs().first().details.contains("not permitted (13)"));
        QVERIFY(runGuarded([] {
            MessageDlg(QStringLiteral("添加"), QStringLiteral("请先输入"), MsgIcon::Error, MsgButton::Ok);
        }));
        QCOMPARE(GuiFixture::dialogs().last().details, QString());
    }

    // A notice the server refuses after a stored change: the member is told why in Chinese, with the
    // server's reason under the details, so that they tell the members concerned themselves.
    void refusedNoticeIsTold() {
        // Two a minute: the one dated ahead takes the first (every notice counts), the stored one the second.
        fx->server().setServeArguments({QStringLiteral("--notices-per-minute"), QStringLiteral("2")});
        fx->stopServer();
        fx->startServer();
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        const QDateTime now = QDateTime::currentDateTime();
        const auto notice = [](const QString& content, const QDateTime& at) {
            return TNoticeinf{content, QStringLiteral("Avrilna"), QStringLiteral("Bostrel"),
                              at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
        };
        struct Case {
            const char* what;
            TNoticeinf notice;
            QString text;     // the box; empty: stored, no box
            QString details;  // what the details name
        } cases[] = {
            {"a day ahead by this machine's clock", notice(QStringLiteral("ahead"), now.addDays(2)),
             kiv::app::kNoticeFutureTimeText, QStringLiteral("time in the future (21)")},
            {"too long", notice(QString(4097, u'长'), now), kiv::app::kNoticeTooLongText,
             QStringLiteral("too large (17)")},
            {"the minute's one notice", notice(QStringLiteral("first"), now), QString(), QString()},
            {"a second within the minute", notice(QStringLiteral("second"), now),
             kiv::app::kNoticeTooFrequentText, QStringLiteral("too many notices (19)")},
        };
        for (const Case& c : cases) {
            const qsizetype before = GuiFixture::dialogs().size();
            bool stored = false;
            QVERIFY(runGuarded([&] { stored = kiv::app::WriteNotice(c.notice); }));
            QCOMPARE(stored, c.text.isEmpty());
            if (c.text.isEmpty()) {
                QCOMPARE(GuiFixture::dialogs().size(), before);
                continue;
            }
            QCOMPARE(GuiFixture::dialogs().size(), before + 1);
            const kiv::toolkit::DialogRecord& box = GuiFixture::dialogs().last();
            QVERIFY2(box.text == c.text, c.what);
            QVERIFY2(box.details.contains(c.details), qPrintable(box.details));
        }
    }

    // A project whose creation time the member set two days ahead: the window's own box, and the
    // reason in Chinese under its details.
    void projectDatedAheadIsRefusedWithTheReason() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        QVERIFY(runGuarded([] {
            MainWindow()->N1Click();
            ProjectWindow()->mProCreateTime->setDateTimeValue(QDateTime::currentDateTime().addDays(2));
            ProjectWindow()->RadioButton1->click();
            ProjectWindow()->mAdd->click();
        }));
        QCOMPARE(GuiFixture::dialogTexts(), QStringList{QStringLiteral("添加项目出错！")});
        QVERIFY2(GuiFixture::dialogs().first().details.startsWith(kiv::app::kFutureTimeText),
                 qPrintable(GuiFixture::dialogs().first().details));
    }
};

QTEST_MAIN(FailureMessagesTest)
#include "test_failure_messages.moc"
