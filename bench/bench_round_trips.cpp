// The requests, bytes and time of each window action for a member far away: the real windows
// (offscreen) against a real kivserver, through a relay that counts every frame and holds each one
// back by half the round-trip time in each direction. Each action runs once over a plain loopback link
// (the work of the program and the server alone) and once over a simulated link of 50 ms round-trip
// time; the ideal beside it is that work plus one round trip. The watch connection is not counted.
//
//   bench_round_trips [round-trip ms, default 50]

#include <sched.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

#include "CountingRelay.h"
#include "Endpoints.h"
#include "ProAddF.h"
#include "Startup.h"
#include "test_task_support.h"

using namespace tasktest;

namespace {

struct Measured {
    int requests = 0;
    qint64 bytes = 0;
    double ms = 0;
};

// The actions in the order they run, with what each measured.
struct Run {
    std::vector<std::string> order;
    std::map<std::string, Measured> byAction;
};

int cpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    return CPU_COUNT(&set);
}

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// One pass over every action with the relay holding each frame back by `oneWay`.
Run runActions(std::chrono::milliseconds oneWay) {
    Run run;
    auto fx = std::make_unique<GuiFixture>(members());
    kiv::test::CountingRelay relay(fx->server().port());
    setServerEndpointsForTests({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"),
                                QString::number(relay.port()), false, QString()});
    TPrograminf p = project();
    p.ProTask = QStringLiteral("4");
    p.ProList = QStringLiteral("2024-03-01 09:00:00 first---Quentin");
    seedProject(p);
    seedTask({.content = "初读", .cc = "Avrilna", .performer = "Avrilna"});
    seedTask({.content = "做完", .cc = "Avrilna", .performer = "Avrilna", .readTime = "已阅"});
    seedTask({.content = "审",
              .cc = "Avrilna",
              .flag = "1",
              .performer = "Avrilna",
              .note = "好",
              .readTime = "已阅"});
    seedTask({.content = "待领", .cc = "Bostrel", .readTime = "已阅"});
    relay.setDelay(oneWay);

    auto measure = [&](const std::string& name, const std::function<void()>& action) {
        // Whatever an earlier action's commit brings back (the refresh after its change event) first.
        QTest::qWait(int(600 + 4 * oneWay.count()));
        relay.drain();
        relay.reset();
        QElapsedTimer timer;
        timer.start();
        action();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        relay.drain();
        const kiv::test::CountingRelay::Counts counts = relay.counts();
        run.order.push_back(name);
        run.byAction[name] = {counts.requests, counts.bytesUp + counts.bytesDown, ms};
    };
    auto watching = [&relay] {
        for (int i = 0; i < 500 && relay.watchConnections() < 1; ++i) QTest::qWait(10);
    };

    measure("login and first load", [&] { logInAs(*fx, GuiFixture::avrilna()); });
    watching();
    MainWindow()->Edit1->setText(QStringLiteral("，"));
    measure("search", [] { QTest::mouseClick(MainWindow()->nSelect, Qt::LeftButton); });
    measure("reminder tick", [] { MainWindow()->TimerShow(nullptr); });
    MainWindow()->mPage->setCurrentWidget(MainWindow()->TaskTab);
    measure("first reading of a task", [] { doubleClickTask(MainWindow()->TaskGurid, "初读"); });
    measure("open the detail window", [&p] { openProject(p); });
    doubleClickTask(DetailWindow()->TaskGurid, "做完");
    DetailWindow()->TaskList->setText("已完成");
    measure("apply", [] { QTest::mouseClick(DetailWindow()->nApply, Qt::LeftButton); });
    DetailWindow()->Close();

    relay.setDelay(std::chrono::milliseconds(0));
    logInAs(*fx, GuiFixture::qm47());
    relay.setDelay(oneWay);
    watching();
    p.ProTask = QStringLiteral("4");
    openProject(p);
    doubleClickTask(DetailWindow()->TaskGurid, "审");
    GuiFixture::answerNextDialog(MsgButton::Yes);
    measure("approve", [] { QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton); });
    doubleClickTask(DetailWindow()->TaskGurid, "待领");
    GuiFixture::answerNextDialog(MsgButton::Yes);
    measure("claim", [] { QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton); });
    DetailWindow()->mPage->setCurrentWidget(DetailWindow()->ProSheet);
    DetailWindow()->Edit1->setText(QStringLiteral("第二个节点"));
    measure("add a process node", [] { QTest::mouseClick(DetailWindow()->Button1, Qt::LeftButton); });
    measure("open the dispatch window", [] { QTest::mouseClick(DetailWindow()->Button3, Qt::LeftButton); });
    auto* presets = DispatchWindow()->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"));
    QTest::mouseDClick(presets->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    measure("dispatch a task", [] { QTest::mouseClick(DispatchWindow()->nBok, Qt::LeftButton); });
    DispatchWindow()->Close();
    DetailWindow()->Close();
    measure("open the creation window", [] { MainWindow()->N1->trigger(); });
    QTest::mouseClick(ProjectWindow()->RadioButton1, Qt::LeftButton);
    ProjectWindow()->mProContent->setText(QStringLiteral("新项目"));
    measure("save a new project", [] { QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton); });
    ProjectWindow()->Close();
    require(!anyErrorBox(), "an action failed: an error box was shown");
    fx.reset();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rtt = argc > 1 ? std::atoi(argv[1]) : 50;
    try {
        const Run local = runActions(std::chrono::milliseconds(0));
        const Run far = runActions(std::chrono::milliseconds(rtt / 2));
        std::printf("bench_round_trips: %d CPUs in this process's affinity; simulated round trip %d ms\n\n",
                    cpusAvailable(), rtt);
        std::printf("| action | requests | bytes | at RTT %d ms | ideal (1 RTT) | ratio |\n", rtt);
        std::printf("|---|---:|---:|---:|---:|---:|\n");
        for (const std::string& name : far.order) {
            const Measured& m = far.byAction.at(name);
            const double ideal = local.byAction.at(name).ms + rtt;
            std::printf("| %s | %d | %lld | %.0f ms | %.0f ms | %.2f |\n", name.c_str(), m.requests,
                        static_cast<long long>(m.bytes), m.ms, ideal, m.ms / ideal);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_round_trips: %s\n", failure.what());
        return 1;
    }
    return 0;
}
