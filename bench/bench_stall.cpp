// A link that goes dead in the middle of a save and comes back: the real windows (offscreen) against a
// real kivserver through a relay that holds every frame back by half the round-trip time, and holds
// every frame from the save's write on for the whole stall. The write reaches the server; its reply
// and everything after wait until the link is back. Printed per save: how long after the link came
// back the window answered (its box about the save, or the end of its handler when it shows none),
// as time and in round trips of the reference measured in the same run (one small read), the longest
// the window went without running its events during the stall, and what it said.
//
//   bench_stall [stall seconds, default 35] [round-trip ms, default 50]

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchCpus.h"
#include "CountingRelay.h"
#include "Endpoints.h"
#include "test_task_support.h"

using namespace tasktest;

namespace {

struct Outcome {
    std::string save;
    double answeredAfterMs = -1;  // from the link's return to the window's box
    double longestFreezeMs = 0;   // the longest time without the window's events running
    QString told;                 // the box's text
};

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// One small read through the program's connection: the reference round trip.
double oneRoundTripMs() {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        require(SelectPro("Select * From Programe Where ProId='" + kProjectId + "'").has_value(),
                "the reference read failed");
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Runs `save` (a click that writes a statement holding `marker`) with the link dead from that write
// on for `stall`; the window's first box after the link is back is its answer.
Outcome stallDuring(const std::string& name, kiv::test::CountingRelay& relay, const std::string& marker,
                    std::chrono::milliseconds stall, const std::function<void()>& save) {
    Outcome outcome;
    outcome.save = name;
    QElapsedTimer clock;
    clock.start();
    qint64 stalledAt = -1;
    qint64 restoredAt = -1;
    qint64 lastTick = -1;
    double longestGap = 0;
    // A 20 ms timer stands for the window's events: how long it goes without firing is how long the
    // window could not repaint or be moved.
    QTimer ticks;
    ticks.setInterval(20);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (stalledAt < 0 && relay.stalled()) stalledAt = now;
        if (stalledAt >= 0 && restoredAt < 0) {
            if (lastTick >= 0) longestGap = std::max(longestGap, double(now - lastTick));
            if (now - stalledAt >= stall.count()) {
                relay.restore();
                restoredAt = clock.elapsed();
            }
        }
        lastTick = now;
    });
    qint64 answeredAt = -1;
    kiv::toolkit::DialogSeam::setResponder([&](const kiv::toolkit::DialogRecord& box) {
        if (answeredAt < 0) {
            answeredAt = clock.elapsed();
            outcome.told = box.text;
        }
        return kiv::toolkit::MsgButton::Ok;
    });
    relay.stallAfter(marker);
    ticks.start();
    save();
    if (answeredAt < 0) {
        // A save that went well and shows no box (a process node appears in its list) answers when
        // its handler is done.
        answeredAt = clock.elapsed();
        outcome.told = QStringLiteral("(no box: the save went through)");
    }
    ticks.stop();
    kiv::toolkit::DialogSeam::setResponder(nullptr);
    require(stalledAt >= 0, "the save's write never went out");
    require(restoredAt >= 0, "the save ended before the link came back");
    outcome.answeredAfterMs = double(answeredAt - restoredAt);
    outcome.longestFreezeMs = longestGap;
    relay.drain();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int stallS = argc > 1 ? std::atoi(argv[1]) : 35;
    const int rtt = argc > 2 ? std::atoi(argv[2]) : 50;
    try {
        auto fx = std::make_unique<GuiFixture>(members());
        kiv::test::CountingRelay relay(fx->server().port());
        setServerEndpointsForTests({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"),
                                    QString::number(relay.port()), false, QString()});
        seedProject();
        logInAs(*fx, GuiFixture::qm47());
        relay.setDelay(std::chrono::milliseconds(rtt / 2));
        openProject();
        const double reference = oneRoundTripMs();
        std::vector<Outcome> outcomes;

        QTest::mouseClick(Form5->Button3, Qt::LeftButton);
        require(QTest::qWaitForWindowExposed(Form6), "the dispatch window was not shown");
        auto* node = Form6->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"));
        QTest::mouseDClick(node->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        outcomes.push_back(stallDuring("dispatch a task", relay, "Insert into Task",
                                       std::chrono::seconds(stallS),
                                       [] { QTest::mouseClick(Form6->nBok, Qt::LeftButton); }));
        Form6->Close();

        Form5->mPage->setCurrentWidget(Form5->ProSheet);
        Form5->Edit1->setText(QStringLiteral("断网时的节点"));
        outcomes.push_back(stallDuring("add a process node", relay, "ProList=", std::chrono::seconds(stallS),
                                       [] { QTest::mouseClick(Form5->Button1, Qt::LeftButton); }));
        Form5->Close();
        fx.reset();

        const kiv::bench::CpuAffinity cpus = kiv::bench::cpuAffinity();
        std::printf(
            "bench_stall: %d CPUs in this process's affinity (%s); simulated round trip %d ms, "
            "link dead for %d s from the save's write on; one round trip measured %.0f ms\n\n",
            cpus.count, cpus.list.c_str(), rtt, stallS, reference);
        std::printf(
            "| save | window answered after the link came back | in round trips | longest without "
            "events during the stall | what it said |\n");
        std::printf("|---|---:|---:|---:|---|\n");
        for (const Outcome& o : outcomes)
            std::printf("| %s | %.0f ms | %.1f | %.0f ms | %s |\n", o.save.c_str(), o.answeredAfterMs,
                        o.answeredAfterMs / reference, o.longestFreezeMs, qPrintable(o.told));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_stall: %s\n", failure.what());
        return 1;
    }
    return 0;
}
