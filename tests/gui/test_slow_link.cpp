// A window on a slow link: while a call waits, the program's events run (a timer fires, the windows
// repaint) but user input waits under the wait cursor and is delivered after the call; closing the
// window whose handler waits gives the call up, its result dropped.

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QtTest>

#include "CountingRelay.h"
#include "Endpoints.h"
#include "Label.h"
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
        Form1->Edit1->setText(QStringLiteral("，"));
        relay->setDelay(std::chrono::milliseconds(600));
        bool firedDuringCall = false;
        bool cursorShown = false;
        QString typedMeanwhile;
        QTimer::singleShot(TForm1::kCallEventIntervalMs + 200, [&] {
            firedDuringCall = Form1->loadingLists();
            cursorShown =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            typedMeanwhile = Form1->Edit1->text();
        });
        // A key typed while the search waits.
        QTimer::singleShot(TForm1::kCallEventIntervalMs + 100, [] {
            QCoreApplication::postEvent(Form1->Edit1, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, {}, "a"));
        });
        QTest::mouseClick(Form1->nSelect, Qt::LeftButton);
        QVERIFY(firedDuringCall);
        QVERIFY(cursorShown);
        QCOMPARE(typedMeanwhile, QStringLiteral("，"));
        QVERIFY(Form1->ProDataSet->Active());
        QCOMPARE(Form1->ProDataSet->RecordCount(), 1);
        // The key comes once the call is done.
        QTRY_COMPARE(Form1->Edit1->text(), QStringLiteral("，a"));
        QVERIFY(!anyErrorBox());
    }

    // The member closes a window with its close box while its save waits on a link gone quiet after
    // the write reached the server: the wait ends at once, nothing more of the handler runs (no box,
    // no reload), the write is not sent again, and the next call goes over a fresh connection.
    void closingAWindowGivesItsCallUp_data() {
        QTest::addColumn<bool>("dispatch");
        QTest::newRow("the dispatch window in the middle of a dispatch") << true;
        QTest::newRow("the detail window in the middle of adding a process node") << false;
    }
    void closingAWindowGivesItsCallUp() {
        QFETCH(bool, dispatch);
        openProject();
        kiv::toolkit::Form* closing = Form5;
        QPushButton* save = Form5->Button1;
        std::string marker = "ProList=";
        if (dispatch) {
            QTest::mouseClick(Form5->Button3, Qt::LeftButton);
            QVERIFY(QTest::qWaitForWindowExposed(Form6));
            auto* node = Form6->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"));
            QTest::mouseDClick(node->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
            closing = Form6;
            save = Form6->nBok;
            marker = "Insert into Task";
        } else {
            Form5->mPage->setCurrentWidget(Form5->ProSheet);
            Form5->Edit1->setText(QStringLiteral("第二个节点"));
        }
        const int tasksShown = Form5->TaskGurid->RowCount();
        const QString nodesShown = Form5->Memo1->Text();
        const qsizetype boxesBefore = GuiFixture::dialogs().size();
        relay->reset();
        relay->stallAfter(marker);
        // The close box, once the write has gone out and its reply is held.
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (!relay->stalled()) return;
            closer.stop();
            QCoreApplication::postEvent(closing->windowHandle(), new QCloseEvent);
        });
        closer.start();
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(relay->stalled());
        QVERIFY(!closing->isVisible());
        QCOMPARE(GuiFixture::dialogs().size(), boxesBefore);
        QVERIFY((dispatch ? static_cast<QWidget*>(Form5) : Form1)->isEnabled());
        QCOMPARE(Form5->TaskGurid->RowCount(), tasksShown);
        QCOMPARE(Form5->Memo1->Text(), nodesShown);

        // The link comes back: the held reply reaches no one, the next call works on a new connection
        // and finds the write stored once.
        relay->restore();
        relay->drain();
        if (dispatch) {
            QCOMPARE(taskRows().size(), 1);
        } else {
            const PacketResult stored = SelectPro("Select * From Programe Where ProId='" + kProjectId + "'");
            QVERIFY(stored && stored->rows.size() == 1);
            QCOMPARE(stored->rows[0].value(10).count(QStringLiteral("第二个节点")), 1);
        }
        QCOMPARE(relay->counts().connections, 1);
        QVERIFY(!anyErrorBox());
    }

private:
    GuiFixture* fx = nullptr;
    std::unique_ptr<kiv::test::CountingRelay> relay;
};

QTEST_MAIN(SlowLinkTest)
#include "test_slow_link.moc"
