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
    Form1->Edit1->setText(QStringLiteral("，"));
    measure("search", [] { QTest::mouseClick(Form1->nSelect, Qt::LeftButton); });
    measure("reminder tick", [] { Form1->TimerShow(nullptr); });
    Form1->mPage->setCurrentWidget(Form1->TaskTab);
    measure("first reading of a task", [] { doubleClickTask(Form1->TaskGurid, "初读"); });
    measure("open the detail window", [&p] { openProject(p); });
    doubleClickTask(Form5->TaskGurid, "做完");
    Form5->TaskList->setText("已完成");
    measure("apply", [] { QTest::mouseClick(Form5->nApply, Qt::LeftButton); });
    Form5->Close();

    relay.setDelay(std::chrono::milliseconds(0));
    logInAs(*fx, GuiFixture::qm47());
    relay.setDelay(oneWay);
    watching();
    p.ProTask = QStringLiteral("4");
    openProject(p);
    doubleClickTask(Form5->TaskGurid, "审");
    GuiFixture::answerNextDialog(MsgButton::Yes);
    measure("approve", [] { QTest::mouseClick(Form5->nComplete, Qt::LeftButton); });
    doubleClickTask(Form5->TaskGurid, "待领");
    GuiFixture::answerNextDialog(MsgButton::Yes);
    measure("claim", [] { QTest::mouseClick(Form5->nComplete, Qt::LeftButton); });
    Form5->mPage->setCurrentWidget(Form5->ProSheet);
    Form5->Edit1->setText(QStringLiteral("第二个节点"));
    measure("add a process node", [] { QTest::mouseClick(Form5->Button1, Qt::LeftButton); });
    measure("open the dispatch window", [] { QTest::mouseClick(Form5->Button3, Qt::LeftButton); });
    auto* presets = Form6->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"));
    QTest::mouseDClick(presets->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    measure("dispatch a task", [] { QTest::mouseClick(Form6->nBok, Qt::LeftButton); });
    Form6->Close();
    Form5->Close();
    measure("open the creation window", [] { Form1->N1->trigger(); });
    QTest::mouseClick(Form4->RadioButton1, Qt::LeftButton);
    Form4->mProContent->setText(QStringLiteral("新项目"));
    measure("save a new project", [] { QTest::mouseClick(Form4->mAdd, Qt::LeftButton); });
    Form4->Close();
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
