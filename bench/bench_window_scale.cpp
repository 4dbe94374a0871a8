// The main window at a department's largest sizes, against a real kivserver on loopback (SQLite):
//
//   FormInit at N projects + N tasks of the member (N = 100,000 and 1,000,000 by default): its wall
//   time and the longest the window's event loop went without running (a 2 ms timer on the window's
//   thread records its worst gap), beside the same two loads made the way they were made before
//   (each call blocking the thread until the whole result is in), and beside the two queries alone
//   (the server and the wire, no window).
//   Memory: the bytes the client holds per loaded row (counted allocation, glibc's mallinfo2) beyond
//   the size of the rows' CBOR on the wire, beside the same rows held as QList<QStringList>.
//   The notice board at M notices (500,000 by default): FormNotice's time, longest stall and memory,
//   beside filling a board the way it was filled before.
//
// Prints the figures, their ratios and the number of CPUs.
//
//   bench_window_scale [--rows 100000,1000000] [--notices 500000]

#include <malloc.h>

#include <QApplication>
#include <QCborStreamWriter>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "BenchCpus.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "DataGrid.h"
#include "DatabaseUrl.h"
#include "KivServerProcess.h"
#include "LineBoard.h"
#include "MainF.h"
#include "Parser.h"
#include "Reminders.h"
#include "RichEdit.h"
#include "Startup.h"
#include "Storage.h"

namespace storage = kiv::server::storage;

namespace {

const kiv::test::Member kMember{"avrilna", "pw-avrilna", "Avrilna"};

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

qint64 allocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The rows' size on the wire: their CBOR as the server writes it.
qint64 wireBytes(const kiv::protocol::DataPacket& packet) {
    QByteArray out;
    QCborStreamWriter w(&out);
    kiv::protocol::writeDataPacket(w, packet);
    return out.size();
}

// The longest time the thread's event loop did not run, between start() and stop().
class StallWatch {
public:
    StallWatch() {
        mTimer.setInterval(2);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        mClock.start();
        mLast = 0;
        mWorst = 0;
        mTimer.start();
    }
    // Worst gap in milliseconds.
    qint64 stop() {
        tick();
        mTimer.stop();
        return mWorst;
    }
    qint64 elapsed() const { return mClock.elapsed(); }

private:
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLast = 0;
    qint64 mWorst = 0;

    void tick() {
        const qint64 now = mClock.elapsed();
        mWorst = std::max(mWorst, now - mLast);
        mLast = now;
    }
};

kiv::server::sql::Statement parsed(const QString& sql) {
    kiv::server::sql::ParseResult r = kiv::server::sql::parseStatement(sql);
    if (!r.ok()) throw std::runtime_error("statement does not parse: " + sql.toStdString());
    return std::move(*r.statement);
}

QString day(int i) {
    return QStringLiteral("2026-%1-%2")
        .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
}

// Rows [from, to) of each kind written straight into the database, ten thousand to a transaction.
// Every project and task is in the member's lists; the notices are of the last three days.
void seed(const QString& dbUrl, const char* kind, int from, int to) {
    QString error;
    const std::unique_ptr<storage::Database> db =
        storage::openDatabase(storage::parseDatabaseUrl(dbUrl), &error);
    std::unique_ptr<storage::Storage> s = db ? db->connect(&error) : nullptr;
    if (!s) throw std::runtime_error("cannot open the database: " + error.toStdString());
    const QString what = QString::fromLatin1(kind);
    auto insert = [&what](int i) {
        const QString n = QString::number(i).rightJustified(7, QLatin1Char('0'));
        if (what == QLatin1String("project"))
            return QStringLiteral(
                       "Insert into Programe values('XQ2026%1','来源','目标','内容 %1','%2',"
                       "'Bostrel|Avrilna','%3 09:00:00','%3 18:00:00','%4','0','')")
                .arg(n, i % 5 ? QStringLiteral("Bostrel") : QStringLiteral("Avrilna"), day(i),
                     i % 5 ? QStringLiteral("No") : QStringLiteral("Yes"));
        if (what == QLatin1String("task"))
            return QStringLiteral(
                       "Insert into Task values('XQ2026%1','任务 %1','Bostrel','Avrilna',"
                       "'2026-03-01 09:00:00','%2 18:00:00','%3','','','Avrilna')")
                .arg(n, day(i), QString::number(i % 3));
        return QStringLiteral(
                   "Insert into Notice values('项目编号:XQ2026%1 添加了派发任务，请以下执行人选注意查收',"
                   "'','%2','2026-03-0%3 %4:%5:00')")
            .arg(n, i % 3 ? QStringLiteral("Bostrel") : QStringLiteral("Avrilna|Bostrel"))
            .arg(2 + i % 3)
            .arg(10 + i % 12)
            .arg(i % 60, 2, 10, QLatin1Char('0'));
    };
    for (int start = from; start < to; start += 10000) {
        const int end = std::min(to, start + 10000);
        std::optional<storage::StorageError> failed;
        const auto e = s->runWriteUnit([&](storage::WriteTransaction& tx) {
            for (int i = start; i < end; ++i) {
                qint64 rows = 0;
                if ((failed = tx.execute(parsed(insert(i)), &rows))) return storage::UnitEnd::RollBack;
            }
            return storage::UnitEnd::Commit;
        });
        if (e || failed)
            throw std::runtime_error("seeding failed: " + (e ? e : failed)->message.toStdString());
    }
}

void emptyDataSets() {
    for (kiv::toolkit::ClientDataSet* ds :
         {MainWindow()->ProDataSet, MainWindow()->TaskDataSet, MainWindow()->NoticeDataSet})
        ds->setData(kiv::protocol::DataPacket{});
    QApplication::processEvents();
}

void measureFormInit(int n) {
    const QString& name = MainWindow()->mLogininf.Remark;
    StallWatch watch;

    // The queries alone: the server and the wire.
    emptyDataSets();
    QElapsedTimer wire;
    wire.start();
    const std::optional<kiv::protocol::DataPacket> pro = SelectPro(name, name);
    const std::optional<kiv::protocol::DataPacket> tasks = SelectTask(name, name);
    const qint64 wireMs = wire.elapsed();
    require(pro && tasks && pro->rows.size() == n && tasks->rows.size() == n, "the queries lost rows");
    const qint64 wireSize = wireBytes(*pro) + wireBytes(*tasks);
    const qint64 rows = pro->rows.size() + tasks->rows.size();

    // The same rows held as they were before: a QList<QStringList> a packet.
    const qint64 beforeList = allocatedBytes();
    qint64 listBytes = 0;
    {
        const QList<QStringList> proList = pro->rows.toList();
        const QList<QStringList> taskList = tasks->rows.toList();
        listBytes = allocatedBytes() - beforeList;
    }

    // Before: each load blocks the thread until its whole result is in.
    emptyDataSets();
    watch.start();
    MainWindow()->ProDataSet->setData(SelectPro(name, name));
    MainWindow()->TaskDataSet->setData(SelectTask(name, name));
    const qint64 blockingMs = watch.elapsed();
    const qint64 blockingStall = watch.stop();

    // Now.
    emptyDataSets();
    const qint64 beforeLoad = allocatedBytes();
    watch.start();
    MainWindow()->FormInit();
    const qint64 initMs = watch.elapsed();
    const qint64 initStall = watch.stop();
    QApplication::processEvents();  // the grids paint their first rows
    const qint64 heldBytes = allocatedBytes() - beforeLoad;
    require(MainWindow()->ProGrid->RowCount() == n && MainWindow()->TaskGurid->RowCount() == n,
            "FormInit lost rows");

    std::printf("FormInit, %d projects + %d tasks (%lld rows, %.1f MB on the wire):\n", n, n,
                static_cast<long long>(rows), double(wireSize) / 1e6);
    std::printf("  longest stall of the window: %lld ms now, %lld ms loading as before (%.2fx)\n",
                static_cast<long long>(initStall), static_cast<long long>(blockingStall),
                double(initStall) / double(std::max<qint64>(1, blockingStall)));
    std::printf(
        "  wall time: %lld ms now, %lld ms as before, %lld ms the two queries alone (%.2fx of them)\n",
        static_cast<long long>(initMs), static_cast<long long>(blockingMs), static_cast<long long>(wireMs),
        double(initMs) / double(std::max<qint64>(1, wireMs)));
    std::printf(
        "  client memory per row: %.0f B (wire %.0f B/row, %.0f B/row beyond it, %.2fx the wire);"
        " as QList<QStringList> %.0f B/row (%.0f B/row beyond the wire)\n",
        double(heldBytes) / double(rows), double(wireSize) / double(rows),
        double(heldBytes - wireSize) / double(rows), double(heldBytes) / double(wireSize),
        double(listBytes) / double(rows), double(listBytes - wireSize) / double(rows));
    std::fflush(stdout);
}

void measureNoticeBoard(int m) {
    StallWatch watch;
    emptyDataSets();
    MainWindow()->NoticeEdit->Clear();
    QApplication::processEvents();

    // Before: one text line a notice in a rich text board.
    qint64 oldMs = 0;
    qint64 oldStall = 0;
    qint64 oldBytes = 0;
    {
        const qint64 before = allocatedBytes();
        watch.start();
        MainWindow()->NoticeDataSet->setData(
            MainWindow()->mClient->OpenSQL(kiv::app::noticeBoardQuery(kiv::toolkit::Clock::now())));
        QList<kiv::toolkit::RichEdit::ColouredLine> lines;
        lines.reserve(MainWindow()->NoticeDataSet->RecordCount());
        for (MainWindow()->NoticeDataSet->First(); !MainWindow()->NoticeDataSet->Eof();
             MainWindow()->NoticeDataSet->Next()) {
            const QString performer = MainWindow()->NoticeDataSet->FieldByName(QStringLiteral("Performer"));
            lines.append({kiv::app::noticeLine(
                              MainWindow()->NoticeDataSet->FieldByName(QStringLiteral("Content")), performer,
                              MainWindow()->NoticeDataSet->FieldByName(QStringLiteral("CreateTime"))),
                          kiv::app::noticeConcerns(performer, MainWindow()->mLogininf.Remark)
                              ? kiv::app::kConcerningNoticeColour
                              : QColor()});
        }
        kiv::toolkit::RichEdit board;
        board.setGeometry(0, 0, 906, 134);
        board.show();
        board.AddLines(lines);
        lines.clear();
        lines.squeeze();
        oldMs = watch.elapsed();
        oldStall = watch.stop();
        QApplication::processEvents();
        oldBytes = allocatedBytes() - before;
        require(board.Lines().size() == m, "the board as before lost notices");
    }
    emptyDataSets();
    QApplication::processEvents();

    const qint64 before = allocatedBytes();
    watch.start();
    MainWindow()->FormNotice();
    const qint64 ms = watch.elapsed();
    const qint64 stall = watch.stop();
    QApplication::processEvents();
    const qint64 bytes = allocatedBytes() - before;
    require(MainWindow()->NoticeEdit->Lines().size() == m, "FormNotice lost notices");

    std::printf("notice board, %d notices:\n", m);
    std::printf(
        "  FormNotice: %lld ms now, %lld ms as before (%.2fx); longest stall %lld ms now, %lld ms before\n",
        static_cast<long long>(ms), static_cast<long long>(oldMs),
        double(ms) / double(std::max<qint64>(1, oldMs)), static_cast<long long>(stall),
        static_cast<long long>(oldStall));
    std::printf("  memory: %.0f MB now, %.0f MB as before (%.2fx); %.0f B a notice now\n",
                double(bytes) / 1e6, double(oldBytes) / 1e6,
                double(bytes) / double(std::max<qint64>(1, oldBytes)), double(bytes) / double(m));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({"rows", "project and task counts to measure, ascending", "n,n", "100000,1000000"});
    options.addOption({"notices", "notices on the board", "n", "500000"});
    options.process(app);
    QList<int> sizes;
    for (const QString& n : options.value("rows").split(QLatin1Char(','))) sizes.append(n.toInt());
    const int notices = options.value("notices").toInt();

    PrepareApplication();
    // The notices are dated in the three days before this moment.
    kiv::toolkit::Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(12, 0)));
    std::printf("%s\n", kiv::bench::describeCpus().c_str());

    kiv::test::KivServerProcess server;
    server.addMembers({kMember, {"bostrel", "pw-bostrel", "Bostrel"}});
    server.start();

    CreateForms();
    MainWindow()->mSQLCon.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    MainWindow()->mSQLCon.Params[QStringLiteral("Port")] = QString::number(server.port());
    MainWindow()->mSQLCon.CallTimeoutMs = 120000;
    MainWindow()->FormInit();
    require(
        SelectLogin(kMember.login, kMember.password).value_or(kiv::protocol::DataPacket{}).rows.size() == 1,
        "the member could not log in");
    MainWindow()->mLogininf = {kMember.login, kMember.password, kMember.display};
    MainWindow()->show();

    int seeded = 0;
    for (int n : sizes) {
        QElapsedTimer t;
        t.start();
        seed(server.dbUrl(), "project", seeded, n);
        seed(server.dbUrl(), "task", seeded, n);
        seeded = n;
        std::printf("seeded %d projects and tasks in %.1f s\n", n, double(t.elapsed()) / 1000);
        measureFormInit(n);
    }
    if (notices > 0) {
        emptyDataSets();
        seed(server.dbUrl(), "notice", 0, notices);
        measureNoticeBoard(notices);
    }

    DestroyForms();
    return 0;
}
