// The main window's notice board reads only what it has not shown yet, through a relay that counts
// the bytes of every reply: after the first load a refresh costs the bytes of the new notices, not of
// the board; the board then shows what the whole board's read would (two notices of one second both,
// once; one dated by a clock that lags, in its place; those that leave the three days gone), and after
// notices were removed on the server it reads the whole board once, then only what is new again.

#include <QProcess>
#include <QtTest>

#include "Clock.h"
#include "CountingRelay.h"
#include "Endpoints.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "MainWindowSeeds.h"

using namespace kiv::toolkit;
using namespace kiv::guitest;

namespace {

QString line(const QString& content, const QString& performer, const QString& time) {
    return "通告内容:" + content + "/   关联人:" + performer + "--通告时间:" + time;
}

QString noticeTime(int minute) {
    return QStringLiteral("2026-03-04 %1:%2:00")
        .arg(minute / 60 + 8, 2, 10, QLatin1Char('0'))
        .arg(minute % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

class NoticeBoardReadsTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;
    std::unique_ptr<kiv::test::CountingRelay> relay;

    // The bytes the server answered to one refresh of the board.
    qint64 bytesOfRefresh() {
        relay->reset();
        Form1->FormNotice();
        return relay->counts().bytesDown;
    }
    // What the whole board's read shows, from a window that holds nothing yet.
    QStringList wholeBoard() {
        kiv::app::NoticeBoardFeed fresh;
        const kiv::protocol::DataPacket all = Form1->mClient->OpenSQL(fresh.nextRead(Clock::now()));
        QStringList lines;
        for (qsizetype row = 0; row < all.rows.size(); ++row)
            lines << line(all.rows.cell(row, all.columnIndex("Content")),
                          all.rows.cell(row, all.columnIndex("Performer")),
                          all.rows.cell(row, all.columnIndex("CreateTime")));
        return lines;
    }

private slots:
    void init() {
        fx = new GuiFixture;
        fx->fixClock(QDateTime(QDate(2026, 3, 4), QTime(23, 50, 0)));
        relay = std::make_unique<kiv::test::CountingRelay>(fx->server().port());
        setServerEndpointsForTests({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"),
                                    QString::number(relay->port()), false, QString()});
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
        relay.reset();
    }

    void aRefreshCostsTheNewNoticesNotTheBoard() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        QStringList board;  // more than a member's share of notices a minute: stored directly
        for (int i = 0; i < 300; ++i)
            board << QStringLiteral(
                         "Insert into Notice values('项目编号:XQ20260304%1 "
                         "添加了派发任务，请以下执行人选注意查收',"
                         "'Bostrel','Bostrel|Avrilna','%2')")
                         .arg(i, 3, 10, QLatin1Char('0'))
                         .arg(noticeTime(i));
        fx->server().writeDirectly(board);
        const qint64 first = bytesOfRefresh();
        QCOMPARE(Form1->NoticeEdit->lineCount(), 300);
        const qint64 none = bytesOfRefresh();
        addNotice("项目编号:XQ20260304901 one more", "Bostrel", noticeTime(400));
        const qint64 one = bytesOfRefresh();
        for (int i = 0; i < 5; ++i)
            addNotice(QStringLiteral("项目编号:XQ2026030495%1 five more").arg(i), "Bostrel",
                      noticeTime(410 + i));
        const qint64 five = bytesOfRefresh();
        qInfo("board of 300: %lld bytes; refresh with none new %lld, one new %lld, five new %lld", first,
              none, one, five);
        QVERIFY(one < first / 20);
        QVERIFY(none < one && one < five);
        QCOMPARE(Form1->NoticeEdit->lineCount(), 306);
        QCOMPARE(Form1->NoticeEdit->Lines(), wholeBoard());
    }

    void theBoardShowsWhatTheWholeReadWould() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addNotice("项目编号:XQ20260302001 early", "Bostrel", "2026-03-02 09:00:00");
        addNotice("项目编号:XQ20260304001 first", "Avrilna", "2026-03-04 10:00:00");
        Form1->FormNotice();
        QCOMPARE(Form1->NoticeEdit->lineCount(), 2);
        // Two in one second, and one from a member whose clock lags an hour behind the last one.
        addNotice("项目编号:XQ20260304002 same second a", "Bostrel", "2026-03-04 11:00:00");
        addNotice("项目编号:XQ20260304003 same second b", "Avrilna", "2026-03-04 11:00:00");
        addNotice("项目编号:XQ20260304004 clock behind", "Avrilna", "2026-03-04 09:00:00");
        Form1->FormNotice();
        const QStringList expected{
            line("项目编号:XQ20260304002 same second a", "Bostrel", "2026-03-04 11:00:00"),
            line("项目编号:XQ20260304003 same second b", "Avrilna", "2026-03-04 11:00:00"),
            line("项目编号:XQ20260304001 first", "Avrilna", "2026-03-04 10:00:00"),
            line("项目编号:XQ20260304004 clock behind", "Avrilna", "2026-03-04 09:00:00"),
            line("项目编号:XQ20260302001 early", "Bostrel", "2026-03-02 09:00:00")};
        QCOMPARE(Form1->NoticeEdit->Lines(), expected);
        QCOMPARE(Form1->NoticeEdit->lineColour(1), QColor(255, 0, 0));
        QCOMPARE(Form1->NoticeEdit->lineColour(0), QColor());
        QCOMPARE(Form1->NoticeEdit->Lines(), wholeBoard());

        // Two days on, the notice of the 2nd has left the three days.
        Clock::advance(2 * 24 * 3600);
        addNotice("项目编号:XQ20260306001 later", "Bostrel", "2026-03-06 08:00:00");
        Form1->FormNotice();
        QCOMPARE(Form1->NoticeEdit->Lines().first(),
                 line("项目编号:XQ20260306001 later", "Bostrel", "2026-03-06 08:00:00"));
        QVERIFY(!Form1->NoticeEdit->Lines().contains(expected.last()));
        QCOMPARE(Form1->NoticeEdit->Lines(), wholeBoard());
    }

    void removedNoticesSendTheBoardBackToAWholeRead() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        // Dated two days past the server's clock, so that prune-future takes it away.
        const QString ahead = QDateTime::currentDateTime().addDays(2).toString("yyyy-MM-dd HH:mm:ss");
        fx->server().writeDirectly(
            QStringLiteral("Insert into Notice values('项目编号:XQ ahead','','Bostrel','%1')").arg(ahead));
        addNotice("项目编号:XQ20260304001 kept", "Avrilna", "2026-03-04 10:00:00");
        Form1->FormNotice();
        QCOMPARE(Form1->NoticeEdit->lineCount(), 2);

        QProcess prune;
        prune.start(kiv::test::KivServerProcess::serverPath(),
                    {"notice", "prune-future", "--db", fx->server().dbUrl()});
        QVERIFY(prune.waitForFinished(60000));
        QCOMPARE(prune.exitCode(), 0);
        relay->reset();
        Form1->FormNotice();
        QCOMPARE(relay->counts().requests, 2);  // the read of what is new, refused; the whole board
        QCOMPARE(Form1->NoticeEdit->Lines(),
                 QStringList{line("项目编号:XQ20260304001 kept", "Avrilna", "2026-03-04 10:00:00")});
        // Then the board reads only what is new again.
        relay->reset();
        Form1->FormNotice();
        QCOMPARE(relay->counts().requests, 1);
        QVERIFY(relay->counts().bytesDown < 400);
        QVERIFY(fx->dialogTexts().isEmpty());
    }
};

QTEST_MAIN(NoticeBoardReadsTest)
#include "test_notice_board_reads.moc"
