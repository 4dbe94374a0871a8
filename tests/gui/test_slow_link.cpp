// A window on a slow link: while a call waits, the program's events run (a timer fires, the windows
// repaint) but user input waits under the wait cursor and is delivered after the call.

#include <QKeyEvent>
#include <QPushButton>
#include <QtTest>

#include "CountingRelay.h"
#include "Endpoints.h"
#include "Label.h"
#include "Session.h"
#include "Startup.h"
#include "test_task_support.h"

using namespace tasktest;

class SlowLinkTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fx = new GuiFixture(members());
        relay = std::make_unique<kiv::test::CountingRelay>(fx->server().port());
        setServerEndpointsForTests({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"),
                                    QString::number(relay->port()), false, QString()});
        seedProject();
        logInAs(*fx, GuiFixture::qm47());
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
        relay.reset();
    }

    void eventsRunWhileACallWaitsAndInputWaitsForIt() {
        MainWindow()->Edit1->setText(QStringLiteral("，"));
        relay->setDelay(std::chrono::milliseconds(600));
        bool firedDuringCall = false;
        bool cursorShown = false;
        QString typedMeanwhile;
        QTimer::singleShot(kiv::app::Session::kCallEventIntervalMs + 200, [&] {
            firedDuringCall = MainWindow()->loadingLists();
            cursorShown =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            typedMeanwhile = MainWindow()->Edit1->text();
        });
        // A key typed while the search waits.
        QTimer::singleShot(kiv::app::Session::kCallEventIntervalMs + 100, [] {
            QCoreApplication::postEvent(MainWindow()->Edit1,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_A, {}, "a"));
        });
        QTest::mouseClick(MainWindow()->nSelect, Qt::LeftButton);
        QVERIFY(firedDuringCall);
        QVERIFY(cursorShown);
        QCOMPARE(typedMeanwhile, QStringLiteral("，"));
        QVERIFY(MainWindow()->ProDataSet->Active());
        QCOMPARE(MainWindow()->ProDataSet->RecordCount(), 1);
        // The key comes once the call is done.
        QTRY_COMPARE(MainWindow()->Edit1->text(), QStringLiteral("，a"));
        QVERIFY(!anyErrorBox());
    }

private:
    GuiFixture* fx = nullptr;
    std::unique_ptr<kiv::test::CountingRelay> relay;
};

QTEST_MAIN(SlowLinkTest)
#include "test_slow_link.moc"
