// Renders every window, in a realistic state, to a PNG for review (in the build's snapshots/ folder),
// and checks that the Chinese captions are drawn with real glyphs: a missing CJK font would draw each
// as a box.
//
//   TForm2-login               remembered login
//   TForm1-projects            projects in their three state colours, the notice board with red lines
//   TForm1-task-taken          the task page with a task taken: pane filled, note line by line
//   TForm3-members-add         the member window in "Add" mode, a new member typed in
//   TForm4-create-checklist    the creation window, a kind chosen, the member check list open
//   TForm5-project / -tasks / -progress   the detail window's three pages with data
//   TForm6-diagram / -form     the dispatch window's workflow diagram, and its form after a node
#include <QDir>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>
#include <memory>

#include "CheckListBox.h"
#include "ComboBox.h"
#include "DataGrid.h"
#include "GuiFixture.h"
#include "LoginF.h"
#include "MainF.h"
#include "MainWindowSeeds.h"
#include "Memo.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "RichEdit.h"
#include "Startup.h"
#include "TaskF.h"
#include "UserF.h"

using kiv::guitest::GuiFixture;
using kiv::test::Member;

namespace {

const QDateTime kNow(QDate(2024, 3, 14), QTime(10, 0, 0));
const QString kProjectId = QStringLiteral("XQ20240314001");

// The characters of `text` that the font (with its fallbacks) has no glyph for.
QString missingGlyphs(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QString missing;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) missing += QStringLiteral("?");
    return missing;
}

// Every label, button, tab and window caption of the window has its glyphs.
QStringList textsWithoutGlyphs(QWidget* window) {
    QStringList bad;
    auto check = [&](const QFont& font, const QString& text) {
        if (!text.isEmpty() && !missingGlyphs(font, text).isEmpty()) bad << text;
    };
    check(window->font(), window->windowTitle());
    for (QLabel* label : window->findChildren<QLabel*>()) check(label->font(), label->text());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        check(button->font(), button->text());
    for (QTabWidget* pages : window->findChildren<QTabWidget*>())
        for (int i = 0; i < pages->count(); ++i) check(pages->font(), pages->tabText(i));
    return bad;
}

void saveSnapshot(QWidget* window, const QString& name) {
    QCoreApplication::processEvents();
    QVERIFY2(textsWithoutGlyphs(window).isEmpty(),
             qPrintable(name + ": " + textsWithoutGlyphs(window).join(" / ")));
    const QString dir = QStringLiteral(KIV_SNAPSHOT_DIR);
    QVERIFY(QDir().mkpath(dir));
    const QPixmap shot = window->grab();
    QVERIFY(!shot.isNull());
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    QVERIFY(shot.save(path, "PNG"));
    const QImage back(path);
    QCOMPARE(back.size(), window->size() * window->devicePixelRatio());
    qInfo("%s: %s", qPrintable(name), qPrintable(path));
}

// A real double-click on the grid row whose cell in `column` starts with `text`.
void doubleClickRow(kiv::toolkit::DataGrid* grid, int column, const QString& text) {
    for (int row = 0; row < grid->RowCount(); ++row)
        if (grid->cellText(row, column).startsWith(text)) {
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                               grid->visualRect(grid->model()->index(row, column)).center());
            QTest::mouseMove(grid->window(), QPoint(1, 1));
            return;
        }
    throw std::runtime_error("no grid row shows " + text.toStdString());
}

QList<Member> members() {
    return {GuiFixture::qm47(),
            GuiFixture::avrilna(),
            GuiFixture::bostrel(),
            {"hanweina", "pw-hanweina", "韩薇娜"},
            {"gadrey", "pw-gadrey", "Gadrey"}};
}

// A department's morning: three projects (open, overdue, completed), tasks in every state, notices of
// the last days, some concerning Quentin.
void seedDepartment() {
    using namespace kiv::guitest;
    addProjects({{kProjectId, "展会客户", "展厅大屏", "LCD拼接屏方案", "Quentin", "Quentin|Avrilna|韩薇娜",
                  "2024-03-14 09:00:00", "2024-03-31 18:00:00", "No", "3",
                  "现场勘察完成---Quentin|方案初稿已提交---韩薇娜"},
                 {"KF20240310001", "研发部", "新品样机", "55寸透明屏样机", "Quentin", "Quentin|Bostrel",
                  "2024-03-10 14:30:00", "2024-03-12 18:00:00", "No", "0", ""},
                 {"SW20240301001", "行政部", "日常维护", "展厅设备巡检", "韩薇娜", "Quentin",
                  "2024-03-01 08:30:00", "2024-03-05 17:00:00", "Yes", "0", ""}});
    addTasks(
        {{kProjectId, "业务需求\r\n了解项目基本信息，如联系人、安装地址、规格、尺寸、现场照片等", "Quentin",
          "Avrilna", "2024-03-14 09:10:00", "2024-03-20 18:00:00", "1",
          "第一行：现场已勘察\r\n第二行：照片已上传", "2024-03-14 09:20:00--Avrilna", "Avrilna|Bostrel"},
         {kProjectId, "技术评估结构、施工\r\n根据业务员给予的信息设计结构、施工方案", "Quentin", "Quentin",
          "2024-03-14 09:12:00", "2024-03-13 18:00:00", "0", "", "2024-03-14 09:30:00--Quentin",
          "Quentin|Gadrey"},
         {kProjectId, "商务评估\r\n形成价格预算，上报部门领导", "Quentin", "韩薇娜", "2024-03-14 09:15:00",
          "2024-03-25 18:00:00", "2", "预算已上报", "2024-03-14 09:40:00--韩薇娜", "韩薇娜"}});
    addNotice("项目编号:" + kProjectId + "项目内容:LCD拼接屏方案已成功创建", "Quentin|Avrilna|韩薇娜",
              "2024-03-14 09:00:00");
    addNotice("项目编号:" + kProjectId + " 添加了派发任务，请以下执行人选注意查收", "Avrilna|Bostrel",
              "2024-03-14 09:10:00");
    addNotice("项目编号:" + kProjectId + " 下派发任务已被Avrilna查阅", "Avrilna", "2024-03-14 09:20:00");
    addNotice("项目编号:" + kProjectId + " 下的派发任务已申请完成任务，请相关派发人查看！", "Quentin",
              "2024-03-14 09:45:00");
    addNotice("项目编号:KF20240310001 添加了新的节点信息！", "Quentin|Bostrel", "2024-03-13 16:05:00");
    addNotice("项目编号:SW20240301001 已成功完成！", "韩薇娜", "2024-03-12 11:00:00");
}

}  // namespace

class SnapshotTest : public QObject {
    Q_OBJECT
private slots:
    void everyWindow() {
        GuiFixture* created = nullptr;
        KIV_NEW_GUI_FIXTURE(created, members());
        const std::unique_ptr<GuiFixture> owner(created);
        GuiFixture& fx = *created;
        GuiFixture::fixClock(kNow);
        try {
            snapshotLogin(fx);
            QVERIFY(fx.logIn(GuiFixture::qm47()));
            seedDepartment();
            MainWindow()->FormInit();
            MainWindow()->FormNotice();
            snapshotMainWindow();
            snapshotMembers();
            snapshotCreation();
            snapshotDetail();
            snapshotDispatch();
        } catch (const std::exception& failure) {
            QFAIL(failure.what());
        }
        // A window that failed to fill itself would be a snapshot of the failure.
        for (const kiv::toolkit::DialogRecord& box : GuiFixture::dialogs())
            QVERIFY2(box.kind != kiv::toolkit::DialogKind::Error, qPrintable(box.text));
    }

private:
    void snapshotLogin(GuiFixture& fx) {
        fx.writeServerIni("qm47", "pw-qm47");
        fx.createForms();
        LoginWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(LoginWindow()));
        saveSnapshot(LoginWindow(), QStringLiteral("TForm2-login"));
    }

    void snapshotMainWindow() {
        QCOMPARE(MainWindow()->ProGrid->RowCount(), 2);  // the completed project is not Quentin's own
        // Searching by name lists all three, in their three colours.
        MainWindow()->Edit1->setText(QStringLiteral("Quentin,"));
        QTest::mouseClick(MainWindow()->nSelect, Qt::LeftButton);
        QCOMPARE(MainWindow()->ProGrid->RowCount(), 3);
        QVERIFY(MainWindow()->NoticeEdit->lineColour(0).isValid());  // concerning Quentin: red
        saveSnapshot(MainWindow(), QStringLiteral("TForm1-projects"));

        MainWindow()->mPage->setCurrentWidget(MainWindow()->TaskTab);
        doubleClickRow(MainWindow()->TaskGurid, 1, QStringLiteral("业务需求"));
        QCOMPARE(MainWindow()->nApply->text(), QStringLiteral("重新完成"));
        saveSnapshot(MainWindow(), QStringLiteral("TForm1-task-taken"));
        MainWindow()->mPage->setCurrentWidget(MainWindow()->ProTab);
    }

    void snapshotMembers() {
        MainWindow()->N2->trigger();
        QVERIFY(MembersWindow()->isVisible());
        QTest::mouseClick(MembersWindow()->mAdd, Qt::LeftButton);
        MembersWindow()->Edit1->setText(QStringLiteral("zhaolei"));
        MembersWindow()->Edit2->setText(QStringLiteral("pw-zhaolei"));
        MembersWindow()->Edit3->setText(QStringLiteral("赵磊"));
        saveSnapshot(MembersWindow(), QStringLiteral("TForm3-members-add"));
        MembersWindow()->Close();
    }

    void snapshotCreation() {
        MainWindow()->N1->trigger();
        QVERIFY(ProjectWindow()->isVisible());
        QTest::mouseClick(ProjectWindow()->RadioButton1, Qt::LeftButton);
        ProjectWindow()->mProFrom->setText(QStringLiteral("展会客户"));
        ProjectWindow()->mProAim->setText(QStringLiteral("第二展厅"));
        ProjectWindow()->mProContent->setText(QStringLiteral("户外LED屏"));
        QTest::keyClick(ProjectWindow()->mProPerformer, Qt::Key_F4);
        QVERIFY(ProjectWindow()->mProperFormerList->isVisible());
        const int avrilna = ProjectWindow()->mProperFormerList->Items().indexOf(QStringLiteral("Avrilna"));
        QVERIFY(avrilna >= 0);
        ProjectWindow()->mProperFormerList->item(avrilna)->setCheckState(Qt::Checked);
        saveSnapshot(ProjectWindow(), QStringLiteral("TForm4-create-checklist"));
        ProjectWindow()->Close();
    }

    void snapshotDetail() {
        doubleClickRow(MainWindow()->ProGrid, 0, kProjectId);
        QVERIFY(DetailWindow()->isVisible());
        saveSnapshot(DetailWindow(), QStringLiteral("TForm5-project"));
        DetailWindow()->mPage->setCurrentWidget(DetailWindow()->TaskSheet);
        doubleClickRow(DetailWindow()->TaskGurid, 1, QStringLiteral("技术评估"));
        QCOMPARE(DetailWindow()->nComplete->text(), QStringLiteral("领取任务"));
        saveSnapshot(DetailWindow(), QStringLiteral("TForm5-tasks"));
        DetailWindow()->mPage->setCurrentWidget(DetailWindow()->ProgressSheet);
        saveSnapshot(DetailWindow(), QStringLiteral("TForm5-progress"));
        DetailWindow()->mPage->setCurrentWidget(DetailWindow()->ProSheet);
    }

    void snapshotDispatch() {
        QTest::mouseClick(DetailWindow()->Button3, Qt::LeftButton);
        QVERIFY(DispatchWindow()->isVisible());
        QVERIFY(DispatchWindow()->Panel1->isVisible());
        saveSnapshot(DispatchWindow(), QStringLiteral("TForm6-diagram"));
        QTest::mouseDClick(DispatchWindow()->mNodes[4]->viewport(), Qt::LeftButton);  // 商务评估
        QVERIFY(DispatchWindow()->Panel2->isVisible());
        QTest::keyClick(DispatchWindow()->TaskCCList, Qt::Key_F4);
        QVERIFY(DispatchWindow()->TaskPerformerList->isVisible());
        saveSnapshot(DispatchWindow(), QStringLiteral("TForm6-form"));
        DispatchWindow()->Close();
        DetailWindow()->Close();
    }
};

QTEST_MAIN(SnapshotTest)
#include "test_snapshots.moc"
