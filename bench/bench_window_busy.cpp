// The window while a Poll runs against a simulated card at the wire's own
// pace, with the window's own waits: how soon a press shows the busy state,
// the longest stretch without a repaint while the command runs (the window
// is asked to repaint every 10 ms, as an expose or a resize would), and how
// many polls reach the card from 50 presses of Polling during one. Goals:
// 100 ms, 200 ms, 1. Run under Xvfb (QT_QPA_PLATFORM=xcb) or offscreen (the
// default when no display is set); BENCH_DEBUG=1 prints each gap over 100 ms.

#include <stdio.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "card_simulator.h"
#include "crc16.h"
#include "main.h"
#include "tricomm.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_window_busy";
    static char* argv[] = {name, nullptr};
    if (!getenv("DISPLAY") && !getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

// Paint events of a widget, stamped.
struct Paints : QObject {
    std::vector<Clock::time_point> at;
    QLabel* busy = nullptr;
    Clock::time_point busyShown{};
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            at.push_back(Clock::now());
            if (watched == busy && !busy->text().isEmpty() && busyShown == Clock::time_point{})
                busyShown = at.back();
        }
        return false;
    }
};

void BM_PollFromTheWindow(benchmark::State& state)
{
    App();
    CardSimulator card;  // paced as a real card at 2400 baud
    if (!card.start()) {
        state.SkipWithError("no simulated card");
        return;
    }
    setenv("RELAYCARD_COM1", card.slavePath().c_str(), 1);
    TRIComm comm;
    CRC16 crc;
    TZarnRelayCard window(comm, crc);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window never showed");
        return;
    }
    auto* poll = window.findChild<QPushButton*>(QStringLiteral("B_POLL"));
    auto* busy = window.findChild<QLabel*>(QStringLiteral("busy"));
    double worstToBusy = 0, worstGap = 0, worstPolls = 0;
    for (auto _ : state) {
        Paints paints;
        paints.busy = busy;
        if (busy)
            busy->installEventFilter(&paints);
        window.centralWidget()->installEventFilter(&paints);
        QTimer repaint;
        QObject::connect(&repaint, &QTimer::timeout, &window, [&] { window.update(); });
        repaint.start(10);
        const long before = card.requestsDealtWith();
        // 50 presses as soon as the window's loop turns, which is during the
        // poll when the window keeps its loop.
        QTimer::singleShot(0, &window, [&] {
            for (int i = 0; i < 50; ++i)
                QTest::mouseClick(poll, Qt::LeftButton);
        });
        const Clock::time_point pressed = Clock::now();
        QTest::mouseClick(poll, Qt::LeftButton);
        const Clock::time_point ended = Clock::now();
        QTest::qWait(100);  // a queued replay would have begun
        repaint.stop();
        window.centralWidget()->removeEventFilter(&paints);
        if (busy)
            busy->removeEventFilter(&paints);
        // Replays, if any, run to their end before the count.
        while (window.commandRunning())
            QTest::qWait(10);

        const double toBusy =
            paints.busyShown == Clock::time_point{} ? Ms(ended - pressed) : Ms(paints.busyShown - pressed);
        double gap = 0;
        Clock::time_point last = pressed;
        for (Clock::time_point at : paints.at) {
            if (at > ended)
                break;
            if (getenv("BENCH_DEBUG") && Ms(at - last) > 100)
                fprintf(stderr, "gap %.1f ms ending at %.1f ms\n", Ms(at - last), Ms(at - pressed));
            gap = std::max(gap, Ms(at - last));
            last = at;
        }
        gap = std::max(gap, Ms(ended - last));
        worstToBusy = std::max(worstToBusy, toBusy);
        worstGap = std::max(worstGap, gap);
        worstPolls = std::max(worstPolls, static_cast<double>(card.requestsDealtWith() - before));
        state.SetIterationTime(Ms(ended - pressed) / 1000.0);
    }
    state.counters["press_to_busy_ms"] = worstToBusy;
    state.counters["largest_repaint_gap_ms"] = worstGap;
    state.counters["polls_from_51_presses"] = worstPolls;
    unsetenv("RELAYCARD_COM1");
}
BENCHMARK(BM_PollFromTheWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
