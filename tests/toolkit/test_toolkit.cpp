// The toolkit layer against real Qt widgets (offscreen): datasets, the grid, the dialog seam and the
// error report, window placement, input-method clearing, key preview, modal runs and the controls.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "Application.h"
#include "CheckListBox.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "ComboBox.h"
#include "DataGrid.h"
#include "DateTimePicker.h"
#include "Dialogs.h"
#include "Edit.h"
#include "Form.h"
#include "Guard.h"
#include "HandlerWindows.h"
#include "ImeNames.h"
#include "LineBoard.h"
#include "Memo.h"
#include "RichEdit.h"
#include "RowColourDelegate.h"
#include "WindowPlacement.h"

using namespace kiv::toolkit;
using kiv::protocol::DataPacket;

namespace {

// Each test drives a toolkit class with a small packet or a few typed values and checks what a
// window of the program would see. Most dialogs go to DialogSeam, which records them and answers
// at once; the test of the real message box switches the seam off first. Code that blocks in a
// nested event loop, such as a modal run, is steered by a timer started beforehand. The seam, the
// clock and the application state are shared by the whole process, so init and cleanup set them up
// and back around each test. Tests that need painting, focus or a layout wait until their window
// is exposed.
DataPacket members() {
    DataPacket p;
    p.columns = {"UseName", "PassWord", "Remark"};
    // The second row's PassWord is a null QString and the others are empty ones, so the tests can
    // check that a reader of the dataset sees no difference.
    p.rows = {{"qm47", "", "Quentin"}, {"vqe", QString(), "Vera"}, {"tav", "", "O'Neil"}};
    return p;
}

// Records the order in which its ImeName is written.
class ImeRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    ImeRecorder(const QString& name, QObject* parent, QStringList* log) : QObject(parent), mLog(log) {
        setObjectName(name);
        // Written directly and not through the setter, so that construction leaves no entry in the
        // log.
        mIme = "Chinese (Simplified) - Microsoft Pinyin";
    }
    QString ImeName() const { return mIme; }
    // The property system writes through this setter, so the log gains one name per write, in the
    // order of the writes.
    void setImeName(const QString& v) {
        mIme = v;
        *mLog << objectName();
    }

private:
    // Not owned: the list must outlive the recorder.
    QStringList* mLog;
    QString mIme;
};

// Has a property of the expected name but of a number type, for the case where the name matches
// and an empty text cannot be converted.
class NumberIme : public QObject {
    Q_OBJECT
    Q_PROPERTY(int ImeName READ ImeName WRITE setImeName)
public:
    using QObject::QObject;
    int ImeName() const { return mValue; }
    void setImeName(int v) { mValue = v; }
    // Starts at something other than 0, so that an empty text taken as the number 0 would show.
    int mValue = 7;
};

class KeyForm : public Form {
public:
    QList<int> keys;
    bool swallow = true;

protected:
    // Key comes by reference: setting it to 0 keeps the key from the focused control. It is logged
    // before that, so swallowed keys are in the list too.
    void FormKeyDown(int& Key, Qt::KeyboardModifiers) override {
        keys << Key;
        if (Key == VK_RETURN && swallow) Key = 0;
    }
};

// A window whose button's handler closes the window itself or not, then waits as a call to the server
// does (the program's events run, user input aside) and fails.
class WaitingForm : public Form {
public:
    QPushButton* button = new QPushButton(client());
    bool closesItself = false;
    // Copied from WaitAbandoned() inside the handler, because that state no longer holds once the
    // handler has returned.
    bool abandonedWhileWaiting = false;

    // The button already exists here, since member initialisers run before the constructor's body.
    WaitingForm() {
        connect(button, &QPushButton::clicked, this, guarded([this] {
                    if (closesItself) Close();
                    QElapsedTimer waited;
                    waited.start();
                    // Leaves early once the wait is abandoned, otherwise after 300 ms. Timers and
                    // posted events still run in between, and that is how a close event can arrive
                    // while the handler is on the stack.
                    while (waited.elapsed() < 300 && !WaitAbandoned())
                        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
                    abandonedWhileWaiting = WaitAbandoned();
                    // Thrown in both cases, so whether a message appears depends only on the
                    // guard's view of the wait.
                    throw std::runtime_error("the call failed");
                }));
    }
};

}  // namespace

class ToolkitTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after each test function, once per data row, and
    // cleanup also runs when a check has failed.
    void init() { DialogSeam::begin(); }
    void cleanup() {
        DialogSeam::end();
        Clock::reset();
        // The modal-run test leaves the application terminated, and in that state no modal run
        // starts; the reset keeps this from reaching later tests.
        Application::resetForTests();
    }

    void dataSetWalksRowsAndReadsFieldsByName() {
        ClientDataSet ds("LoginDataSet");
        ds.setData(members());
        QVERIFY(ds.Active());
        QCOMPARE(ds.RecordCount(), 3);
        QStringList remarks;
        // The column is called "Remark": the lookup by name ignores case.
        for (ds.First(); !ds.Eof(); ds.Next()) remarks << ds.FieldByName("remark");
        QCOMPARE(remarks, QStringList({"Quentin", "Vera", "O'Neil"}));
        // At the end the current row stays the last one.
        QCOMPARE(ds.Fields(0), QString("tav"));
        // Record numbers count from 0, so this is the second row, the one with the null PassWord.
        ds.setRecNo(1);
        QCOMPARE(ds.FieldByName("PassWord"), QString(""));  // a null cell reads as the empty text
        // QString compares null and empty as equal, so the comparison above would pass for a null
        // text too; this line tells them apart.
        QVERIFY(!ds.FieldByName("PassWord").isNull());
    }

    void dataSetRefusesWhatCannotBeRead() {
        ClientDataSet ds("ProDataSet");
        ds.setData(members());
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.FieldByName("Nope"));
        // Three columns have the indexes 0 to 2, so 3 is the first one out of range.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.Fields(3));
        try {
            // An absent packet stands for a query without a result. The dataset refuses it and
            // also gives up the rows it held, as the checks below show.
            ds.setData(std::optional<DataPacket>());
            QFAIL("opening the empty result must fail");
        } catch (const DataSetError& e) {
            // The message starts with the dataset's name, which tells a reader which query failed.
            QVERIFY(QString::fromUtf8(e.what()).startsWith("ProDataSet: "));
        }
        QVERIFY(!ds.Active());
        // A closed dataset throws here, while an open one without rows answers 0.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.RecordCount());
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.Open());  // nothing loaded any more
        // Never given a packet, so Open has nothing to show and fails just as it does after a
        // failed load.
        ClientDataSet never("NoticeDataSet");
        QVERIFY_THROWS_EXCEPTION(DataSetError, never.Open());
    }

    void dataSetWithoutRowsIsEmptyNotClosed() {
        ClientDataSet ds("LoginDataSet");
        DataPacket none;
        none.columns = {"UseName", "PassWord", "Remark"};
        ds.setData(none);
        QCOMPARE(ds.RecordCount(), 0);
        QVERIFY(ds.Eof());
        // -1 means there is no current row; 0 would already be the first one.
        QCOMPARE(ds.RecNo(), -1);
        // A known column of a dataset without rows reads as empty text, while an unknown name is
        // an error.
        QCOMPARE(ds.FieldByName("Remark"), QString());
    }

    void gridFollowsThePacketAndTheWindowSetsItsLook() {
        ClientDataSet ds("LoginDataSet");
        DataGrid grid;
        grid.setDataSet(&ds);
        int loads = 0;
        // The grid emits this after taking over a packet. Titles, widths and colours belong to the
        // packet shown, so the window sets them in this handler and not once at start-up.
        connect(&grid, &DataGrid::packetLoaded, &grid, [&] {
            ++loads;
            // Without columns there is nothing to lay out, and column 0 would not exist.
            if (grid.ColumnCount() == 0) return;
            grid.setColumnTitle(0, "用户名");
            grid.setColumnWidth(0, 100);
            // The second packet below has one column only and also comes through here, so a text
            // for the missing column 1 must do no harm.
            grid.setColumnFixedText(1, "******");
            for (int r = 0; r < grid.RowCount(); ++r) grid.setRowBackground(r, r == 1 ? Qt::red : Qt::green);
        });
        ds.setData(members());
        QCOMPARE(loads, 1);
        QCOMPARE(grid.ColumnCount(), 3);
        QCOMPARE(grid.RowCount(), 3);
        QCOMPARE(grid.columnTitle(0), QString("用户名"));
        QCOMPARE(grid.columnTitle(2), QString("Remark"));  // not set: the field name
        QCOMPARE(grid.columnWidth(0), 100);
        // The fixed text replaces what the cell shows, whatever the packet holds there.
        QCOMPARE(grid.cellText(0, 1), QString("******"));
        QCOMPARE(ds.FieldByName("UseName"), QString("qm47"));  // the value stays in the dataset
        QCOMPARE(grid.rowBackground(1), QColor(Qt::red));
        QCOMPARE(grid.model()->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignCenter));

        DataPacket two;
        two.columns = {"Remark"};
        two.rows = {{"A"}};
        // The dataset is the same object, so the grid must drop the old three columns by itself.
        ds.setData(two);
        QCOMPARE(loads, 2);
        QCOMPARE(grid.ColumnCount(), 1);
        QCOMPARE(grid.columnTitle(0), QString("用户名"));  // set again by the handler for the new packet
        QCOMPARE(grid.cellText(0, 0), QString("A"));

        // A failed query closes the dataset: the grid shows nothing.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.setData(std::optional<DataPacket>()));
        QCOMPARE(grid.RowCount(), 0);
        QCOMPARE(grid.ColumnCount(), 0);
    }

    // A window that holds its dataset as a member destroys it before ~QWidget deletes the window's
    // grid: the grid forgets the dataset as it goes and is empty, never reading the dead dataset, and
    // the window's handlers are not asked to lay out a grid that is going.
    void gridOutlivesItsDataSet() {
        struct Window : QWidget {
            ClientDataSet TaskDataSet{QStringLiteral("TaskDataSet")};
            DataGrid* grid = new DataGrid(this);
        };
        // Held by pointer so that the test chooses the moment of destruction and can look at the
        // results afterwards.
        auto window = std::make_unique<Window>();
        DataGrid* grid = window->grid;
        grid->resize(400, 200);
        grid->setDataSet(&window->TaskDataSet);
        window->TaskDataSet.setData(members());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(grid->RowCount(), 3);
        // Connected after the packet was loaded, so it counts only signals sent during the
        // destruction.
        int loads = 0;
        connect(grid, &DataGrid::packetLoaded, grid, [&] { ++loads; });
        // Runs after the grid's own handler of the dataset going, while the grid is still there.
        bool sawDataSetGoing = false;
        // This and `rowsThen` start with values the checks below reject, so a handler that never
        // ran or a grid that still held the dataset cannot pass for success.
        const ClientDataSet* shownThen = &window->TaskDataSet;
        int rowsThen = -1;
        connect(&window->TaskDataSet, &QObject::destroyed, [&] {
            sawDataSetGoing = true;
            shownThen = grid->dataSet();
            // The model is asked directly, and the sum is 0 only if both the rows and the columns
            // are gone.
            if (!shownThen) rowsThen = grid->model()->rowCount() + grid->model()->columnCount();
        });
        window.reset();
        QVERIFY(sawDataSetGoing);
        // From here on only local copies are read, since the grid went with its window.
        QCOMPARE(shownThen, nullptr);
        QCOMPARE(rowsThen, 0);
        QCOMPARE(loads, 0);
    }

    void gridCurrentRowIsTheDataSetRow() {
        ClientDataSet ds("ProDataSet");
        DataGrid grid;
        grid.resize(400, 200);
        grid.setDataSet(&ds);
        ds.setData(members());
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.currentRow(), 0);
        // Moving in the dataset moves the grid; the setCurrentRow below goes the other way, from
        // the grid to the dataset.
        ds.Next();
        QCOMPARE(grid.currentRow(), 1);
        grid.setCurrentRow(2);
        QCOMPARE(ds.FieldByName("Remark"), QString("O'Neil"));

        QSignalSpy dbl(&grid, &DataGrid::DblClick);
        // The cell has a usable rectangle only after the grid has been laid out, hence the wait
        // for the window above.
        const QRect cell = grid.visualRect(grid.model()->index(1, 0));
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(dbl.count(), 1);
        // The current row was 2 before the double click, so "Vera" can only come from the click on
        // row 1.
        QCOMPARE(ds.FieldByName("Remark"), QString("Vera"));  // the row double-clicked became current
    }

    void rowColoursHoldOnTheSelectedAndTheCurrentCell() {
        ClientDataSet ds("TaskDataSet");
        DataGrid grid;
        grid.resize(400, 200);
        grid.setDataSet(&ds);
        const QColor rowColour(200, 100, 50);
        // The colour function gives one colour for every row, so any other shade in the image
        // comes from selection, focus or the outline. The delegate is a child of the grid, which
        // deletes it.
        grid.setItemDelegate(new RowColourDelegate([&](int) { return rowColour; }, &grid));
        ds.setData(members());
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.setFocus();
        grid.setCurrentRow(1);
        // The row is made current and selected at once, the state in which a style's highlight
        // would normally cover the row's colour.
        grid.selectRow(1);
        // The viewport is grabbed and not the whole grid, because visualRect gives viewport
        // coordinates; the headers would shift each point.
        const QImage shot = grid.viewport()->grab().toImage();
        for (int column = 0; column < 2; ++column) {
            const QRect cell = grid.visualRect(grid.model()->index(1, column));
            // A point away from the text and the cell's edges.
            const QColor painted = shot.pixelColor(cell.left() + cell.width() - 3, cell.center().y());
            QCOMPARE(painted.rgb(), rowColour.rgb());
        }
        // The current row's outline stands out on the row's colour: a dark frame two pixels wide with
        // a light line inside, on every cell's top and bottom and on the row's two ends. Another row
        // has none.
        const QColor dark = grid.palette().color(QPalette::Active, QPalette::Text);
        // Both colours are read from the grid's palette, so the test holds under another colour
        // scheme.
        const QColor light = grid.palette().color(QPalette::Active, QPalette::Base);
        const int lastColumn = grid.ColumnCount() - 1;
        const QRect firstCell = grid.visualRect(grid.model()->index(1, 0));
        const QRect lastCell = grid.visualRect(grid.model()->index(1, lastColumn));
        const int x = firstCell.center().x() + 20;
        // The grid lines take the last pixel of each cell's rectangle.
        const int gridLine = grid.showGrid() ? 1 : 0;
        // The last pixel row inside the grid line. A cell with top 30 and height 30 covers 30 to
        // 59; the grid line takes 59, so the outline ends at 58.
        const int bottom = firstCell.top() + firstCell.height() - 1 - gridLine;
        const int right = lastCell.left() + lastCell.width() - 1 - gridLine;
        // Counted inwards from an edge, pixels 0 and 1 are dark and pixel 2 is light. The left and
        // right ends are probed at 1 and 2 only, on the first and the last cell, because the
        // outline surrounds the row and not the single cell.
        for (const auto& [at, colour] : {std::pair{QPoint(x, firstCell.top()), dark},
                                         {QPoint(x, firstCell.top() + 1), dark},
                                         {QPoint(x, firstCell.top() + 2), light},
                                         {QPoint(x, bottom), dark},
                                         {QPoint(x, bottom - 1), dark},
                                         {QPoint(x, bottom - 2), light},
                                         {QPoint(firstCell.left() + 1, firstCell.center().y()), dark},
                                         {QPoint(firstCell.left() + 2, firstCell.center().y()), light},
                                         {QPoint(right - 1, lastCell.center().y()), dark},
                                         {QPoint(right - 2, lastCell.center().y()), light}})
            QVERIFY2(
                shot.pixelColor(at).rgb() == colour.rgb(),
                qPrintable(
                    QStringLiteral("(%1,%2): %3").arg(at.x()).arg(at.y()).arg(shot.pixelColor(at).name())));
        // The same height, one pixel below the top, is dark in the current row; here it must show
        // the plain row colour.
        const QRect other = grid.visualRect(grid.model()->index(0, 0));
        QCOMPARE(shot.pixelColor(x, other.top() + 1).rgb(), rowColour.rgb());
    }

    void dialogSeamRecordsAndAnswers() {
        Application::setTitle("KivProject");
        ShowMessage("请输入用户级及密码！");
        // Queued after ShowMessage, so the next dialog, the first MessageDlg, takes it; the second
        // one finds the queue empty.
        DialogSeam::queueAnswer(MsgButton::Cancel);
        const MsgButton first = MessageDlg("项目完成", "确认该项目提交完成？", MsgIcon::Information,
                                           MsgButton::Ok | MsgButton::Cancel);
        const MsgButton second =
            MessageDlg("删除", "sure?", MsgIcon::Information, MsgButton::Yes | MsgButton::No);
        QCOMPARE(first, MsgButton::Cancel);
        QCOMPARE(second, MsgButton::Yes);  // nothing queued: the default button
        const auto& r = DialogSeam::records();
        QCOMPARE(r.size(), 3);
        QCOMPARE(r[0].kind, DialogKind::Plain);
        // ShowMessage has no title of its own and shows the application's.
        QCOMPARE(r[0].title, QString("KivProject"));
        QCOMPARE(r[0].buttons, MsgButtons(MsgButton::Ok));
        QCOMPARE(r[1].title, QString("项目完成"));
        QCOMPARE(r[1].icon, MsgIcon::Information);
        QCOMPARE(r[1].answer, MsgButton::Cancel);
        // The responder chooses by the text of the dialog, so this answer is No although the
        // default would be Yes.
        DialogSeam::setResponder(
            [](const DialogRecord& rec) { return rec.text == "no" ? MsgButton::No : MsgButton::None; });
        QCOMPARE(MessageDlg("t", "no", MsgIcon::Warning, MsgButton::Yes | MsgButton::No), MsgButton::No);
    }

    void realMessageBoxIsModalCentredAndAnswered() {
        // Without the seam MessageDlg opens a real box. cleanup calls end() again, so a second
        // call has to be harmless.
        DialogSeam::end();
        QString title;
        QString text;
        QPoint centreOffset;
        // MessageDlg blocks until it is answered, so this must be scheduled first; it fires in the
        // box's own event loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            const QRect screen = box->screen()->geometry();
            // The wanted left edge minus the real one; the vertical part is left at 0 and so not
            // checked. On a screen 800 wide a box of 300 belongs at 250, and the difference is
            // then 0.
            centreOffset = QPoint((screen.width() - box->frameGeometry().width()) / 2, 0) -
                           QPoint(box->frameGeometry().x(), 0);
            // Comes last because the click closes the box, whose title, text and position have
            // been read by then.
            box->button(QMessageBox::No)->click();
        });
        const MsgButton answer =
            MessageDlg("删除项目", "第一行\r第二行", MsgIcon::Information, MsgButton::Yes | MsgButton::No);
        QCOMPARE(answer, MsgButton::No);
        QCOMPARE(title, QString("删除项目"));
        // A lone carriage return in the given text becomes a line feed in the box.
        QCOMPARE(text, QString("第一行\n第二行"));
        QCOMPARE(centreOffset, QPoint(0, 0));
    }

    void guardShowsTheFailuresOwnText() {
        QPushButton button;
        bool after = false;
        // The guard passes the signal's argument on to a handler that takes one; the handler
        // connected next takes none and works as well.
        connect(&button, &QPushButton::clicked, &button, guarded([&](bool) {
            throw std::runtime_error("Cannot connect to the server 127.0.0.1:1: Connection refused");
            after = true;
        }));
        // One click runs both handlers in the order they were connected. The first one's exception
        // stays in its guard, so the second still runs, and its thrown int has no text to show.
        connect(&button, &QPushButton::clicked, &button, guarded([] { throw 42; }));
        button.click();
        // The guard does not resume a handler: what follows the throw is skipped.
        QVERIFY(!after);
        QCOMPARE(DialogSeam::texts(),
                 QStringList({"Cannot connect to the server 127.0.0.1:1: Connection refused",
                              "The operation failed with an unknown error"}));
        QCOMPARE(DialogSeam::records()[0].kind, DialogKind::Error);
        QCOMPARE(DialogSeam::records()[0].icon, MsgIcon::Error);
        // runGuarded tells its caller whether the work went through: true here, false once it has
        // caught and reported a failure.
        QVERIFY(runGuarded([] {}));
        QVERIFY(!runGuarded([] { throw DataSetError("LoginDataSet: field 'X' not found"); }));
        QCOMPARE(DialogSeam::texts().last(), QString("LoginDataSet: field 'X' not found"));
    }

    // The close box while a window's handler waits abandons that handler: its failure is told to no
    // one. A Close() of the handler's own code does not, nor does anything outlive the handler.
    void closeBoxAbandonsTheWaitingHandler_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("the member's close box") << true;
        QTest::newRow("the handler closes its own window") << false;
    }
    void closeBoxAbandonsTheWaitingHandler() {
        QFETCH(bool, closeBox);
        WaitingForm window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The two rows differ only in who closes the window, the handler itself or an event from
        // outside.
        window.closesItself = !closeBox;
        // The event is posted to the native window 50 ms into the 300 ms wait, the way a window
        // system reports its close box, and is delivered by the handler's own processEvents loop.
        if (closeBox)
            QTimer::singleShot(50, &window,
                               [&] { QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent); });
        // click() calls the handler directly and returns only after the wait and the failure are
        // over.
        window.button->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.abandonedWhileWaiting, closeBox);
        // The same exception is thrown in both rows; it is silent only when the wait was
        // abandoned.
        QCOMPARE(DialogSeam::texts(), closeBox ? QStringList() : QStringList{"the call failed"});
        QVERIFY(!WaitAbandoned());
    }

    void centringDropsTheFraction_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("even difference") << 600 << 376;
        QTest::newRow("odd difference") << 601 << 375;
        QTest::newRow("wider than the screen") << 2001 << 1501;
    }
    void centringDropsTheFraction() {
        QFETCH(int, width);
        QFETCH(int, height);
        QWidget window;
        // Without a frame the outer size equals the widget's own size, so the expected position
        // needs no allowance for borders.
        window.setWindowFlag(Qt::FramelessWindowHint);
        // The size is fixed before centring, because the position is worked out from it.
        setFixedOuterSize(&window, width, height);
        centerOnScreen(&window);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Integer division drops the fraction towards zero. On a screen 800 wide, a width of 601
        // gives 199 / 2 = 99, and a width of 2001 gives -1201 / 2 = -600, so a window that is too
        // wide starts left of the screen.
        QCOMPARE(window.x(), (screen.width() - width) / 2);
        QCOMPARE(window.y(), (screen.height() - height) / 2);
        QCOMPARE(outerSize(&window), QSize(width, height));
        QCOMPARE(window.minimumSize(), window.maximumSize());  // cannot be resized
    }

    void imeNamesClearedInOwnershipOrder() {
        QStringList log;
        QWidget form;
        auto* a = new ImeRecorder("a", &form, &log);
        auto* panel = new QWidget(&form);
        // `b` lies inside the panel, which was made before `c`. The expected order a, b, c means
        // that a container's children come before its next sibling; a walk level by level would
        // give a, c, b.
        new ImeRecorder("b", panel, &log);
        new ImeRecorder("c", &form, &log);
        auto* plain = new QObject(&form);
        auto* dynamic = new QObject(&form);
        // A property added at run time and not declared by the class; it must be found and cleared
        // too.
        dynamic->setProperty("ImeName", "Microsoft Pinyin");
        auto* number = new NumberIme(&form);
        auto* edit = new Edit(&form);
        edit->setImeName("Microsoft Pinyin");
        // Six objects carry the property: a, b, c, dynamic, number and edit. The count includes
        // `number`, whose value does not change, and leaves out `plain`.
        QCOMPARE(ClearImeNames(&form), 6);
        QCOMPARE(log, QStringList({"a", "b", "c"}));
        QCOMPARE(a->ImeName(), QString());
        QCOMPARE(dynamic->property("ImeName").toString(), QString());
        QVERIFY(!plain->property("ImeName").isValid());  // passed over, given nothing
        QCOMPARE(number->mValue, 7);                     // cannot take a text: left as it was
        QCOMPARE(edit->ImeName(), QString());
    }

    void clockSeam() {
        const QDateTime fixed(QDate(2016, 11, 4), QTime(15, 30));
        Clock::setFixed(fixed);
        QCOMPARE(Clock::now(), fixed);
        // The step is in seconds and moves the fixed time: 15:30:00 becomes 15:31:30.
        Clock::advance(90);
        QCOMPARE(Clock::now(), fixed.addSecs(90));
        Clock::reset();
        // The real time moves on between the two readings, so they are compared with a few seconds
        // of slack.
        QVERIFY(qAbs(Clock::now().secsTo(QDateTime::currentDateTime())) < 5);
    }

    void keyPreviewSeesKeysBeforeTheControls() {
        KeyForm form;
        auto* edit = new Edit(form.client());
        form.setKeyPreview(true);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Keys go to the edit and not to the form, so the form sees them only through its preview.
        edit->setFocus();
        QSignalSpy returned(edit, &QLineEdit::returnPressed);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "ab");
        QTest::keyClick(edit, Qt::Key_Escape);
        // Letters arrive as virtual-key codes, which are upper case although "ab" was typed; the
        // edit still receives the text as typed.
        QCOMPARE(form.keys, QList<int>({VK_RETURN, 'A', 'B', VK_ESCAPE}));  // each key once
        QCOMPARE(returned.count(), 0);                                      // swallowed
        QCOMPARE(edit->text(), QString("ab"));                              // others reach the control
        form.swallow = false;
        // QLineEdit reports the keypad's Enter as returnPressed too, so the signal appears as soon
        // as the form stops clearing the key.
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(returned.count(), 1);
    }

    void modalRunEndsOnCloseAndOnTerminate() {
        Form form;
        // Scheduled before ShowModal, which blocks; the timer fires inside its event loop.
        QTimer::singleShot(0, &form, [&] {
            QVERIFY(form.inModalRun());
            QCOMPARE(QApplication::activeModalWidget(), &form);
            // The result is set before closing, and Close must leave it alone: ShowModal returns
            // mrOk and not a cancel.
            form.setModalResult(mrOk);
            form.Close();
        });
        QCOMPARE(form.ShowModal(), int(mrOk));
        QVERIFY(!form.isVisible());

        QTimer::singleShot(0, &form, [] { Application::Terminate(); });
        // The form is reused after a run that gave mrOk, so this also shows that an old result is
        // not carried into the next run.
        QCOMPARE(form.ShowModal(), int(mrCancel));
        QVERIFY(Application::Terminated());
        QCOMPARE(Application::Run(nullptr), 0);     // terminated: returns at once
        QCOMPARE(form.ShowModal(), int(mrCancel));  // and no modal run starts
        QVERIFY(!form.isVisible());
    }

    void comboDropDownCanBeIntercepted() {
        ComboBox combo;
        combo.addItem("x");
        // Blocking holds back only the combo's own list. DropDown is still emitted, so a window
        // can show something else in its place.
        combo.setOwnListBlocked(true);
        QSignalSpy drop(&combo, &ComboBox::DropDown);
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo));
        // F4 is a key that opens a combo box, so the block is tried on the user's way in as well
        // as on a direct showPopup below.
        QTest::keyClick(&combo, Qt::Key_F4);
        QCOMPARE(drop.count(), 1);
        QVERIFY(!combo.view()->isVisible());
        combo.setOwnListBlocked(false);
        combo.showPopup();
        QCOMPARE(drop.count(), 2);
        QTRY_VERIFY(combo.view()->isVisible());
        combo.hidePopup();
        // The text is not among the items, whose only entry is "x", and the combo must take it all
        // the same.
        combo.setText("Avrilna|Bostrel");
        QCOMPARE(combo.Text(), QString("Avrilna|Bostrel"));
    }

    void multiLineTextKeepsItsLines_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CRLF") << "业务需求\r\n了解项目" << QStringList{"业务需求", "了解项目"};
        QTest::newRow("lone CR") << "任务完成\r情况说明:" << QStringList{"任务完成", "情况说明:"};
        QTest::newRow("LF with an empty line") << "a\n\nb" << QStringList{"a", "", "b"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void multiLineTextKeepsItsLines() {
        QFETCH(QString, given);
        QFETCH(QStringList, lines);
        Memo memo;
        memo.setText(given);
        QCOMPARE(memo.Lines(), lines);
        // Whatever line break came in, Text() joins the lines with CR LF.
        QCOMPARE(memo.Text(), lines.join("\r\n"));
        Memo added;
        added.AddLine(given);
        // AddLine splits at line breaks as setText does. They differ for an empty text: setText
        // leaves no line, while AddLine adds one empty line.
        QCOMPARE(added.Lines(), lines.isEmpty() ? QStringList{""} : lines);
    }

    void richEditColoursItsLines() {
        RichEdit board;
        board.AddLine("通告内容:a", QColor(255, 0, 0));
        board.AddLine("通告内容:b");
        QCOMPARE(board.Lines(), QStringList({"通告内容:a", "通告内容:b"}));
        QCOMPARE(board.lineColour(0), QColor(255, 0, 0));
        // A line added without a colour reports an invalid one, which keeps it apart from a line
        // that was set to black.
        QVERIFY(!board.lineColour(1).isValid());
        board.Clear();
        // A cleared text document still holds one empty block, which must not be counted as a
        // line.
        QCOMPARE(board.Lines(), QStringList());
    }

    // The line board asks its source only for the lines it shows, keeps a reader's place when it is
    // refilled, and copies the selected lines.
    void lineBoardReadsOnlyTheLinesItShows() {
        LineBoard board;
        board.resize(300, 100);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        int reads = 0;
        // Builds a source of `count` lines whose callback counts its calls in `reads`; lines with
        // an odd number are red, the others have no colour.
        auto lines = [&reads](qsizetype count) {
            return LineBoard::Source{count, [&reads](qsizetype i) {
                                         ++reads;
                                         return LineBoard::Line{QStringLiteral("通告内容:%1").arg(i),
                                                                i % 2 ? QColor(255, 0, 0) : QColor()};
                                     }};
        };
        board.showLines(lines(1000000));
        // Painting is what makes the board read lines, so a repaint is asked for and then waited
        // for.
        board.viewport()->update();
        QTRY_VERIFY(reads > 0);
        // The limit leaves ample room for repeated paints of a board 100 pixels high, yet is far
        // below the million lines that reading everything would take.
        QVERIFY2(reads < 1000, qPrintable(QString::number(reads)));
        QCOMPARE(board.lineCount(), 1000000);
        // Asked only after the count was checked, since these lookups may read from the source
        // themselves.
        QCOMPARE(board.lineColour(1), QColor(255, 0, 0));
        QVERIFY(!board.lineColour(0).isValid());

        board.verticalScrollBar()->setValue(5000);
        // One more line at the end leaves the lines above unchanged, so the scroll position must
        // be exactly the same.
        board.showLines(lines(1000001));
        QCOMPARE(board.verticalScrollBar()->value(), 5000);
        board.verticalScrollBar()->setValue(0);
        board.showLines(lines(3));
        QCOMPARE(board.verticalScrollBar()->value(), 0);
        QCOMPARE(board.Lines(), QStringList({"通告内容:0", "通告内容:1", "通告内容:2"}));

        // Selected from the bottom up on purpose: the copied text must follow the order of the
        // lines, not of the selection. The lines are joined with CR LF, with none after the last.
        board.selectionModel()->select(board.model()->index(2, 0), QItemSelectionModel::Select);
        board.selectionModel()->select(board.model()->index(0, 0), QItemSelectionModel::Select);
        QTest::keySequence(&board, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("通告内容:0\r\n通告内容:2"));
        board.Clear();
        QCOMPARE(board.Lines(), QStringList());
    }

    // A refill with new lines on top (the notice board, newest first): a reader further down keeps
    // the line they read where it was, to the pixel; a reader at the top sees the new lines; a line
    // that is gone leaves the view where it was.
    void lineBoardKeepsTheLineReadInPlace() {
        LineBoard board;
        board.resize(300, 100);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        // `fresh` new lines on top of notices 0..999, newest first, the `dropped` oldest left out.
        auto lines = [](int fresh, int dropped = 0) {
            return LineBoard::Source{
                1000 + fresh - dropped, [fresh](qsizetype i) {
                    // With 3 fresh lines, rows 0 to 2 are notices 2000 to 2002, row 3 is notice
                    // 999 and row 43 is 999 - (43 - 3) = 959. The callback copies `fresh`, because
                    // the board keeps using it after the lambda that made it has returned.
                    const qsizetype notice = i < fresh ? 2000 + i : 999 - (i - fresh);
                    return LineBoard::Line{QStringLiteral("通告内容:%1").arg(notice), {}};
                }};
        };
        auto topLine = [&] { return board.indexAt(QPoint(1, 1)).data().toString(); };
        // How many pixels of the top line are scrolled out of view: a line whose rectangle starts
        // at -2 gives 2.
        auto intoTop = [&] { return -board.visualRect(board.indexAt(QPoint(1, 1))).top(); };

        board.showLines(lines(0));
        const int lineHeight = board.visualRect(board.model()->index(0, 0)).height();
        // The scroll offset used below is 2 pixels into a line, so a line must be higher than
        // that.
        QVERIFY(lineHeight > 2);
        // The scroll bar counts pixels. Forty whole lines are passed, so row 40 is on top, which
        // is notice 999 - 40 = 959, cut by 2 pixels.
        board.verticalScrollBar()->setValue(40 * lineHeight + 2);
        QCOMPARE(topLine(), QString("通告内容:959"));
        QCOMPARE(intoTop(), 2);

        board.showLines(lines(3));
        // Notice 959 has moved from row 40 to row 43, so the board must have scrolled by three
        // line heights to keep it in place.
        QCOMPARE(topLine(), QString("通告内容:959"));
        QCOMPARE(intoTop(), 2);

        // The oldest lines drop off the end and one more comes on top: still in place.
        board.showLines(lines(4, 100));
        // Now 1000 + 4 - 100 = 904 lines: notices 0 to 99 are gone, and 959 sits in row 44.
        QCOMPARE(topLine(), QString("通告内容:959"));
        QCOMPARE(intoTop(), 2);

        // The line read is gone: the view keeps its position.
        const int position = board.verticalScrollBar()->value();
        // None of these texts matches the line being read. There are 2000 of them, so the old
        // position still lies within the scroll range.
        board.showLines({2000, [](qsizetype i) {
                             return LineBoard::Line{QStringLiteral("other %1").arg(i), {}};
                         }});
        QCOMPARE(board.verticalScrollBar()->value(), position);

        board.verticalScrollBar()->setValue(0);
        board.showLines(lines(5));
        QCOMPARE(board.verticalScrollBar()->value(), 0);
        QCOMPARE(topLine(), QString("通告内容:2000"));
    }

    void checkListBoxTicks() {
        CheckListBox list;
        list.setItems({"Avrilna", "Bostrel", "Caddow"});
        QSignalSpy clicks(&list, &CheckListBox::ClickCheck);
        // Connected before the tick set by code, so that a signal from setChecked would be caught.
        list.setChecked(2, true);
        QCOMPARE(clicks.count(), 0);  // only the user's ticks are reported
        // Changing the item itself is what a click by the user does, and goes past setChecked.
        list.item(0)->setCheckState(Qt::Checked);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clicks.at(0).at(0).toInt(), 0);
        QCOMPARE(list.CheckedItems(), QStringList({"Avrilna", "Caddow"}));
        // Three lines have the indexes 0 to 2, so 3 is refused and not read as unticked.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.Checked(3));
    }

    void pickerShowsItsDisplayFormat() {
        DateTimePicker picker;
        picker.setFormat("yyyy-MM-dd HH:mm:ss");
        picker.setDateTimeValue(QDateTime(QDate(2016, 11, 1), QTime(9, 5, 0)));
        // Text() and text() are two different methods and must agree. The hour 9 shows as 09
        // because HH pads to two digits.
        QCOMPARE(picker.Text(), QString("2016-11-01 09:05:00"));
        QCOMPARE(picker.text(), QString("2016-11-01 09:05:00"));
    }

    void passwordEditShowsStars() {
        Edit edit;
        edit.setPasswordChar('*');
        edit.setText("secret");
        QCOMPARE(edit.echoMode(), QLineEdit::Password);
        // QLineEdit takes its mask character from the style, so the style is asked on behalf of
        // this edit; without passing the widget, a character set for one edit could not be told
        // apart.
        QCOMPARE(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit), int('*'));
    }
};

// Creates a full QApplication, which widgets need before the first of them is built.
QTEST_MAIN(ToolkitTest)
#include "test_toolkit.moc"
