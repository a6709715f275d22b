// Opens one SQLite connection in each of many threads released at the same moment, closes them
// and ends. Threads that reach Qt's SQL driver registry for the first time together can leave
// the process unable to end (its exit clean-up keeps registering itself again); the test that
// runs this program many times expects every run to end at once.
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbconnection.h"

#include <QCoreApplication>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kThreads = 64;
    std::barrier start(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&start, &failures, i] {
            const QString name = QStringLiteral("race-%1").arg(i);
            start.arrive_and_wait();
            try {
                openDatabase(QStringLiteral("sqlite::memory:"), name).close();
            } catch (const Exception &e) {
                std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
                ++failures;
            }
            closeDatabase(name);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return failures == 0 ? 0 : 1;
}
