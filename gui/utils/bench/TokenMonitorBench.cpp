// How soon the screens learn of an inserted token: a token file is dropped into the test token
// module's state directory, as an outside process inserts a token, and the time until the
// token monitor's tokenListUpdated brings the new token is measured. Target: median <= 100 ms.
#include "TokenMonitor.h"
#include "TokenRig.h"

#include "corvane/Application.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

TokenRig* rig = nullptr;
Utils::TokenMonitor* monitor = nullptr;
std::vector<double> samplesMs;
int nextSerial = 0x1000;

// Runs the event loop until the monitor's table does or does not hold the id; false on time-out.
bool waitUntilListed(const QString& id, bool listed)
{
    QTimer tick;  // wakes the loop now and then, so the time limit is seen
    tick.start(50);
    QElapsedTimer clock;
    clock.start();
    while (monitor->hasToken(id) != listed) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void TokenFileToTokenList(benchmark::State& state)
{
    for (auto _ : state) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%08X", nextSerial);
        const QString id = QString::number(nextSerial++);
        const std::string json = TokenRig::tokenJson(serial, {});

        const auto start = std::chrono::steady_clock::now();
        rig->insert(0, json);
        if (!waitUntilListed(id, true)) {
            state.SkipWithError("the token was not listed within 10 s");
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        samplesMs.push_back(elapsed.count() * 1000);

        rig->remove(0);
        if (!waitUntilListed(id, false)) {
            state.SkipWithError("the token was not removed within 10 s");
            return;
        }
        // A person takes longer than this to insert the next token; the monitor is idle again.
        QEventLoop idle;
        QTimer::singleShot(200, &idle, &QEventLoop::quit);
        idle.exec();
    }
}

BENCHMARK(TokenFileToTokenList)->UseManualTime()->Iterations(10)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    TokenRig tokenRig(1);
    rig = &tokenRig;
    tokenRig.installApplication();
    auto tokenMonitor = std::make_unique<Utils::TokenMonitor>();
    monitor = tokenMonitor.get();
    tokenMonitor->resetUser();

    benchmark::RunSpecifiedBenchmarks();

    // The main window's order: the application object first, then the monitor.
    Corvane::Application::release();
    tokenMonitor.reset();
    if (samplesMs.empty())
        return 1;
    std::sort(samplesMs.begin(), samplesMs.end());
    const double median = samplesMs[samplesMs.size() / 2];
    std::printf("token file dropped -> tokenListUpdated with the token: median %.1f ms over %zu drops "
                "(target <= 100 ms: %s)\n",
                median, samplesMs.size(), median <= 100 ? "met" : "NOT met");
    return 0;
}
